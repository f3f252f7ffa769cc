#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>

#include "endpoints.h"
#include "ocr/web_encoding.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "form body: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// Kept apart from the service on purpose: an independent reading of the `image` field, by
// the letter of the form encoding and of RFC 4648, that the service's answer must agree with.
// A badly escaped field counts as missing, as the service takes it.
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
      if (high < 0 || low < 0) return std::nullopt;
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

using subtext::local_ocr::Endpoints;
using subtext::local_ocr::WireRequest;

// The service reads PNG, JPEG and BMP only (the formats whose declared size it checks before
// decoding); OpenCV would decode others, such as the one-line text formats of PBM.
bool served_format(const std::string& picture) {
  return picture.rfind(std::string("\x89PNG\r\n\x1a\n", 8), 0) == 0 ||
         picture.rfind("\xFF\xD8\xFF", 0) == 0 || picture.rfind("BM", 0) == 0;
}

// One service for the whole run, with a token granted as a client gets it; the reader stands
// in for the engine, which is not what this target is about.
struct Service {
  Endpoints endpoints{{"id", "secret"},
                      [](const cv::Mat&) { return std::vector<std::string>{"字幕"}; }};
  std::string recognition_target;

  Service() {
    const auto grant = endpoints.answer(
        {"GET", "/oauth/2.0/token?grant_type=client_credentials&client_id=id&client_secret=secret",
         ""});
    recognition_target = "/rest/2.0/ocr/v1/general_basic?access_token=" +
                         nlohmann::json::parse(grant.json).at("access_token").get<std::string>();
  }
};

// The input read as a form body: the service's answer must be the one the independent reading
// gives, and the picture it reads the bytes that reading gives.
void check_as_body(Service& service, const std::string& body) {
  const auto reply = service.endpoints.answer({"POST", service.recognition_target, body});
  const nlohmann::json answer = nlohmann::json::parse(reply.json);
  const int code = answer.value("error_code", 0);

  const std::optional<std::string> field = reference_field(body);
  std::optional<std::string> picture;
  int expected = 0;
  if (!field) {
    expected = 216101;
  } else if (field->empty()) {
    expected = 216200;
  } else if (!(picture = reference_base64(*field))) {
    expected = 216201;
  } else if (!served_format(*picture)) {
    expected = 216201;
  } else {
    cv::Mat bytes(1, static_cast<int>(picture->size()), CV_8U, picture->data());
    cv::Mat image;
    try {
      image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
    }
    if (image.empty()) {
      expected = 216201;
    } else if (std::max(image.cols, image.rows) > 4096) {
      expected = 216202;
    }
  }
  // The service refuses a picture by the size its header declares before decoding it, so a
  // damaged picture that declares a large size is refused as too large: either refusal is right.
  const bool refused_either_way = expected == 216201 && code == 216202;
  if (reply.status != 200 || (code != expected && !refused_either_way)) {
    fail("answer differs from the reference", body);
  }
  if (code == 0 && answer.at("words_result_num") != 1) fail("a picture not read", body);

  // The decoders the service uses, on their own: the very bytes of the reference.
  std::string encoded, bytes;
  if (picture && !(subtext::form_value(body, "image", encoded) &&
                   subtext::base64_decode(encoded, bytes) && bytes == *picture)) {
    fail("picture differs from the reference", body);
  }
}

// The input read as a picture: what a client sends for it must come back byte for byte.
void check_as_picture(const std::string& picture) {
  std::string back;
  if (!subtext::url_unescape(subtext::url_escape(picture), false, back) || back != picture) {
    fail("percent-encoding does not read back", picture);
  }
  const std::string body =
      "a=b&image=" + subtext::url_escape(subtext::base64_encode(picture)) + "&image=other";
  std::string encoded;
  if (!subtext::form_value(body, "image", encoded) || !subtext::base64_decode(encoded, back) ||
      back != picture) {
    fail("an encoded picture does not read back", picture);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_as_body(service, input);
  check_as_picture(input);
  return 0;
}
