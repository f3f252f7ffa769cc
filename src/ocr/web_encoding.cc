#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "ocr/https_client.h"

namespace subtext {

std::string url_escape(const std::string& text) {
  // curl_easy_escape takes an int length, so long inputs go through in pieces; escaping is
  // byte by byte, so the pieces join up unchanged.
  constexpr size_t kPiece = 1 << 24;
  std::string out;
  out.reserve(text.size());
  for (size_t start = 0; start < text.size(); start += kPiece) {
    size_t length = std::min(kPiece, text.size() - start);
    char* escaped = curl_easy_escape(nullptr, text.data() + start, static_cast<int>(length));
    if (escaped == nullptr) throw std::bad_alloc();
    out += escaped;
    curl_free(escaped);
  }
  return out;
}

std::string base64_encode(const std::string& bytes) {
  // Pieces are a multiple of 3 bytes long, so only the last one can carry '=' padding.
  constexpr size_t kPiece = 3 * (1 << 22);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::string buffer(kPiece / 3 * 4 + 1, '\0');
  for (size_t start = 0; start < bytes.size(); start += kPiece) {
    size_t length = std::min(kPiece, bytes.size() - start);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()) + start,
                                  static_cast<int>(length));
    out.append(buffer.data(), static_cast<size_t>(written));
  }
  return out;
}

}  // namespace subtext
