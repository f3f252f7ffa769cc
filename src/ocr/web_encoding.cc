#include "ocr/web_encoding.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <new>

namespace subtext {

std::string url_escape(const std::string& text) {
  // curl_easy_escape refuses to produce more than 24,000,000 bytes at once (libcurl 7.88), and
  // each input byte may become three, so long inputs go through in pieces of 1 MiB; escaping
  // is byte by byte, so the pieces join up unchanged.
  constexpr size_t kPiece = 1 << 20;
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
  // EVP_EncodeBlock takes an int length, so long inputs go through in pieces; they are a
  // multiple of 3 bytes long, so only the last one can carry '=' padding. Each piece is
  // written in place, with room for the NUL that EVP_EncodeBlock adds after it.
  constexpr size_t kPiece = 3 * (1 << 22);
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  size_t written = 0;
  for (size_t start = 0; start < bytes.size(); start += kPiece) {
    size_t length = std::min(kPiece, bytes.size() - start);
    written += static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()) + written,
        reinterpret_cast<const unsigned char*>(bytes.data()) + start, static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool url_unescape(const std::string& text, bool plus_is_space, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return true;
}

bool form_value(const std::string& body, const std::string& name, std::string& value) {
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    if (body.compare(start, name.size() + 1, name + "=") == 0) {
      const size_t from = start + name.size() + 1;
      return url_unescape(body.substr(from, end - from), true, value);
    }
    start = end + 1;
  }
  return false;
}

bool base64_decode(const std::string& text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size() || ++padding > 2) return false;
    } else if (padding > 0 ||
               !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) {
      return false;
    }
  }
  bytes.assign(text.size() / 4 * 3, '\0');
  if (text.empty()) return true;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  bytes.resize(static_cast<size_t>(n) - padding);
  return true;
}

}  // namespace subtext
