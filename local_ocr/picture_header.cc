#include "picture_header.h"

#include <cstdint>
#include <cstdlib>

namespace subtext::local_ocr {
namespace {

uint32_t big_endian(std::string_view b, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

uint32_t little_endian(std::string_view b, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

std::optional<cv::Size> size_of(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  return cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// The image header chunk comes first, right after the signature.
std::optional<cv::Size> png_size(std::string_view b) {
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return size_of(big_endian(b, 16, 4), big_endian(b, 20, 4));
}

// The size sits in the frame header (any SOF marker but C4, C8 and CC, which are tables),
// after segments of known length; markers without a length have none to skip.
std::optional<cv::Size> jpeg_size(std::string_view b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image end or data before a size
    const size_t length = big_endian(b, at + 2, 2);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > b.size()) return std::nullopt;
      return size_of(big_endian(b, at + 7, 2), big_endian(b, at + 5, 2));
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// The info header's size tells its kind: the old 12-byte one holds 16-bit sizes, the others
// 32-bit ones, the height negative for rows stored top down.
std::optional<cv::Size> bmp_size(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  if (little_endian(b, 14, 4) == 12)
    return size_of(little_endian(b, 18, 2), little_endian(b, 20, 2));
  const auto height = static_cast<int32_t>(little_endian(b, 22, 4));
  return size_of(little_endian(b, 18, 4), height == INT32_MIN ? 0 : std::abs(height));
}

}  // namespace

std::optional<cv::Size> declared_size(std::string_view bytes) {
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return png_size(bytes);
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return jpeg_size(bytes);
  if (bytes.substr(0, 2) == "BM") return bmp_size(bytes);
  return std::nullopt;
}

}  // namespace subtext::local_ocr
