#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ocr/https_client.h"
#include "ocr/ocr_service.h"

namespace subtext {

// The parsed JSON body of a recognition reply whose status counted as success.
using RecognitionResult = nlohmann::json;

// The `words` of each entry of a reply's `words_result` list, in order; an entry that is not
// an object or has no string `words` is nothing in its place. Nothing at all when there is no
// reply, it is not an object, or it holds no `words_result` list. What a caller makes of the
// gaps (pass the entry over, drop the reply) is its own rule.
std::optional<std::vector<std::optional<std::string>>> words_of_reply(
    const std::optional<RecognitionResult>& reply);

// The client of the Baidu cloud OCR service. Building it requests the access token at once;
// that never throws, and a failure leaves the instance without a token (token_failure() says
// why). The client prints nothing and writes no file.
class Baiduorc {
 public:
  static constexpr int64_t kDefaultMS = 1;

  Baiduorc(std::string AK, std::string SK, int64_t MS = kDefaultMS,
           const OcrService& service = built_in_ocr_service());
  // Leaves MS at its default; lets a test reach another service without naming MS.
  Baiduorc(std::string AK, std::string SK, const OcrService& service)
      : Baiduorc(std::move(AK), std::move(SK), kDefaultMS, service) {}

  // Reads the image at `imagePath`, sends it in Base64 to the general endpoint (MS == 1) or
  // the accurate endpoint (any other MS) and returns the reply's JSON value. Returns nothing
  // when the reply's status is 400 to 599. Throws Error when the file cannot be read, when
  // there is no access token (nothing is sent then), when the request fails, or when a
  // success reply's body is not JSON. Messages never hold a key or the token.
  std::optional<RecognitionResult> get_text(const std::string& imagePath) const;

  // As get_text(), for a picture already encoded in memory (PNG, JPEG, BMP bytes): the same
  // request and the same outcomes, without a file.
  std::optional<RecognitionResult> get_text_of_picture(const std::string& encoded) const;

  // `text` with every occurrence of the keys and the token replaced by "***", for showing
  // what the service said without showing what only the user and the service should know.
  std::string redact(std::string text) const;

  bool has_token() const { return access_token.has_value(); }
  // Why the token is absent, in words for the user; empty when there is a token.
  const std::string& token_failure() const { return token_failure_; }

 private:
  std::string AK;
  std::string Sk;
  int64_t MS;
  std::optional<std::string> access_token;
  std::string token_failure_;
  std::string api_host_;
  HttpsClient http_;
};

}  // namespace subtext
