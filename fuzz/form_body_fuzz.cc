#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "ocr/web_encoding.h"
#include "service.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "form body: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// Kept apart from the service on purpose: an independent reading of the `image` field, by
// the letter of the form encoding and of RFC 4648, that the service's answer must agree with.
std::optional<std::string> reference_field(const std::string& body) {
  const std::string key = "image=";
  size_t start = 0;
  while (body.compare(start, key.size(), key) != 0) {
    start = body.find('&', start);
    if (start == std::string::npos) return std::nullopt;
    ++start;
  }
  std::string value;
  for (size_t i = start + key.size(); i < body.size() && body[i] != '&'; ++i) {
    if (body[i] == '+') {
      value += ' ';
    } else if (body[i] != '%') {
      value += body[i];
    } else {
      auto hex = [&](size_t at) -> int {
        if (at >= body.size()) return -1;
        const char c = body[at];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int high = hex(i + 1), low = hex(i + 2);
      if (high < 0 || low < 0) return std::nullopt;  // the service takes it as no field
      value += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return value;
}

std::optional<std::string> reference_base64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (size_t group = 0; group < text.size(); group += 4) {
    // Only the last group may end in "=" or "==".
    size_t padding = 0;
    if (group + 4 == text.size() && text[group + 3] == '=') {
      padding = text[group + 2] == '=' ? 2 : 1;
    }
    uint32_t bits = 0;
    for (size_t i = group; i < group + 4; ++i) {
      size_t digit = 0;
      if (i < group + 4 - padding) {
        digit = alphabet.find(text[i]);
        if (digit == std::string::npos) return std::nullopt;
      }
      bits = bits << 6 | static_cast<uint32_t>(digit);
    }
    bytes += static_cast<char>(bits >> 16);
    if (padding < 2) bytes += static_cast<char>(bits >> 8 & 0xff);
    if (padding < 1) bytes += static_cast<char>(bits & 0xff);
  }
  return bytes;
}

// The input read as a form body: the service's answer, refusal or picture, must be the one
// the independent reading gives.
void check_as_body(const std::string& body) {
  std::string bytes;
  const std::optional<subtext::local_ocr::Refusal> refusal =
      subtext::local_ocr::image_of_form(body, bytes);
  const std::optional<std::string> field = reference_field(body);
  int expected = 0;
  std::optional<std::string> picture;
  if (!field) {
    expected = 216101;
  } else if (field->empty()) {
    expected = 216200;
  } else if (!(picture = reference_base64(*field))) {
    expected = 216201;
  }
  if ((refusal ? refusal->code : 0) != expected) fail("refusal differs from the reference", body);
  if (!refusal && bytes != *picture) fail("picture differs from the reference", body);
}

// The input read as a picture: what a client sends for it must come back byte for byte.
void check_as_picture(const std::string& picture) {
  std::string back;
  if (!subtext::url_unescape(subtext::url_escape(picture), false, back) || back != picture) {
    fail("percent-encoding does not read back", picture);
  }
  const std::string body =
      "a=b&image=" + subtext::url_escape(subtext::base64_encode(picture)) + "&image=other";
  const std::optional<subtext::local_ocr::Refusal> refusal =
      subtext::local_ocr::image_of_form(body, back);
  if (picture.empty() ? !refusal || refusal->code != 216200 : refusal || back != picture) {
    fail("an encoded picture does not read back", picture);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_as_body(input);
  check_as_picture(input);
  return 0;
}
