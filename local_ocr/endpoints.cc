/*
 * Answers the requests of a local text recognition service in the form the cloud service uses. The
 * token path hands out signed tokens with an expiry; the two recognition paths, treated alike,
 * check the token, unpack and decode the picture and pass it to the reader given at construction.
 * answer_at_once does everything short of reading, and either returns the finished reply or leaves
 * a decoded picture for read, so the two steps can also be called apart.
 */
#include "endpoints.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "common/secrets.h"
#include "ocr/web_encoding.h"
#include "picture_header.h"

namespace subtext::local_ocr {
namespace {

using nlohmann::json;

constexpr char kTokenPath[] = "/oauth/2.0/token";
constexpr char kGeneralPath[] = "/rest/2.0/ocr/v1/general_basic";
constexpr char kAccuratePath[] = "/rest/2.0/ocr/v1/accurate_basic";
// Clients of the cloud service use a token only when its scope lists this word.
constexpr char kScope[] = "public brain_all_scope brain_ocr_general_basic brain_ocr_accurate_basic";

json error_object(int code, const std::string& message) {
  return {{"log_id", 0}, {"error_code", code}, {"error_msg", message}};
}

WireReply reply(int status, const json& body) { return {status, body.dump()}; }

}  // namespace

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::map<std::string, std::string> query_fields(const std::string& target) {
  std::map<std::string, std::string> values;
  const size_t question = target.find('?');
  if (question == std::string::npos) return values;
  // The loop ends because start moves past an end that equals the target's size. A second '?'
  // separates fields like '&' does, so "?a=1?b=2" gives a=1 and b=2. Names are compared as sent,
  // without unescaping.
  for (size_t start = question + 1; start <= target.size();) {
    size_t end = target.find_first_of("&?", start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    const size_t equals = pair.find('=');
    std::string value;
    if (equals != std::string::npos && url_unescape(pair.substr(equals + 1), false, value)) {
      // emplace leaves an existing entry alone, so the first of a repeated name wins.
      values.emplace(pair.substr(0, equals), value);
    }
    start = end + 1;
  }
  return values;
}

// The signing key is drawn anew for each object, so a token granted by another one, or before a
// restart, is not valid here.
Endpoints::Endpoints(Settings settings, LineReader reader)
    : settings_(std::move(settings)), reader_(std::move(reader)), key_(random_hex(32)) {}

WireReply Endpoints::answer(const WireRequest& request) {
  cv::Mat picture;
  if (std::optional<WireReply> now = answer_at_once(request, picture)) return *now;
  return read(picture);
}

std::optional<WireReply> Endpoints::answer_at_once(const WireRequest& request, cv::Mat& picture) {
  const std::string path = path_of(request.target);
  if (path == kTokenPath && (request.method == "GET" || request.method == "POST")) {
    return token(request);
  }
  if ((path == kGeneralPath || path == kAccuratePath) && request.method == "POST") {
    return recognise(request, picture);
  }
  // A known path with the wrong method ends here as well, just like an unknown path.
  return reply(404, error_object(3, "Unsupported openapi method"));
}

WireReply Endpoints::busy() {
  return reply(200, error_object(18, "Open api qps request limit reached"));
}

WireReply Endpoints::malformed(int status) {
  return reply(status, error_object(216100, "invalid request"));
}

// A token carries its own expiry and a signature of it under a key of this process, so the
// service keeps no list of tokens that a busy client could fill or make it forget.
std::string Endpoints::signature(const std::string& claim) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(claim.data()), claim.size(), digest, &size);
  return hex_of(digest, size);
}

std::string Endpoints::grant() {
  // With a lifetime of 60 s, a grant at second 1000 of the clock expires at 1060 and reads
  // "24.<random>.1060.<signature>". valid relies on this order of parts.
  const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
      (Clock::now() + std::chrono::seconds(settings_.token_lifetime_s)).time_since_epoch());
  // "24." as the cloud service's tokens begin; a random part makes each grant its own.
  const std::string claim = "24." + random_hex(16) + "." + std::to_string(expiry.count());
  return claim + "." + signature(claim);
}

bool Endpoints::valid(const std::string& token) const {
  const size_t dot = token.rfind('.');
  if (dot == std::string::npos || token.compare(0, 3, "24.") != 0) return false;
  const std::string claim = token.substr(0, dot);
  // The signature is checked before the expiry is read, so a changed expiry fails here. It covers
  // all that comes before the last dot.
  if (!same_secret(token.substr(dot + 1), signature(claim))) return false;
  const std::string expiry = claim.substr(claim.rfind('.') + 1);
  // Up to 18 digits always fit in a long long, so std::stoll below can neither overflow nor meet
  // text that is not a number.
  if (expiry.empty() || expiry.size() > 18 ||
      expiry.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return std::chrono::seconds(std::stoll(expiry)) > Clock::now().time_since_epoch();
}

// The fields come in the query (GET, or POST as some clients send it) or in a form body.
WireReply Endpoints::token(const WireRequest& request) {
  const auto query = query_fields(request.target);
  // Each field is looked up on its own, first in a POST body and then in the query, so a client
  // may split them between the two. A cut body is not read at all, and a missing field comes back
  // empty.
  auto get = [&](const char* key) {
    std::string value;
    if (request.method == "POST" && !request.body_cut && form_value(request.body, key, value)) {
      return value;
    }
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  if (get("grant_type") != "client_credentials") {
    return reply(400, {{"error", "unsupported_grant_type"},
                       {"error_description", "unsupported grant type"}});
  }
  // The single & makes both comparisons run even when the first fails, so the time taken does not
  // tell which of the two was wrong.
  if (!(same_secret(get("client_id"), settings_.client_id) &
        same_secret(get("client_secret"), settings_.client_secret))) {
    return reply(
        401, {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}});
  }
  return reply(
      200,
      {{"access_token", grant()}, {"expires_in", settings_.token_lifetime_s}, {"scope", kScope}});
}

// Recognition errors come back with status 200, as the cloud service sends them.
std::optional<WireReply> Endpoints::recognise(const WireRequest& request, cv::Mat& picture) {
  const auto query = query_fields(request.target);
  auto token = query.find("access_token");
  // The token comes first, so a client without a valid one gets error 110 whatever its body holds,
  // and no picture is decoded for it.
  if (token == query.end() || !valid(token->second)) {
    return reply(200, error_object(110, "Access token invalid or no longer valid"));
  }
  // A body that was cut is answered as a picture that is too large, before any field is looked for
  // in the incomplete text.
  if (request.body_cut) return reply(200, error_object(216202, "image size error"));
  std::string encoded, bytes;
  if (!form_value(request.body, "image", encoded)) {
    return reply(200, error_object(216101, "not enough param"));
  }
  if (encoded.empty()) return reply(200, error_object(216200, "empty image"));
  if (!base64_decode(encoded, bytes)) return reply(200, error_object(216201, "image format error"));
  // The size a picture declares is checked before decoding it, which costs that size: a small
  // body can declare a picture of gigabytes.
  const std::optional<cv::Size> declared = declared_size(bytes);
  if (!declared) return reply(200, error_object(216201, "image format error"));
  // Only the longer side counts, and a side of exactly max_side passes.
  if (std::max(declared->width, declared->height) > settings_.max_side) {
    return reply(200, error_object(216202, "image size error"));
  }
  try {
    // The Mat only wraps the bytes without copying them, so they must stay in place until imdecode
    // returns.
    picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()),
                           cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // An exception thus ends in the same empty picture as a plain decoding failure, and one check
    // below answers both.
    picture.release();
  }
  if (picture.empty()) return reply(200, error_object(216201, "image format error"));
  if (std::max(picture.cols, picture.rows) > settings_.max_side) {
    return reply(200, error_object(216202, "image size error"));
  }
  // No reply means success here: the picture is filled and ready for read.
  return std::nullopt;
}

WireReply Endpoints::read(const cv::Mat& picture) {
  std::vector<std::string> lines;
  try {
    lines = reader_(picture);
  } catch (const std::exception&) {
    // A reader that throws costs only this request, which gets an error reply instead of letting
    // the exception reach the caller.
    return reply(200, error_object(282000, "internal error"));
  }
  // Made an array explicitly, since a default json value is null: a picture without text must give
  // an empty list and a count of 0.
  json words = json::array();
  for (const std::string& line : lines) words.push_back({{"words", line}});
  // Shared by all Endpoints objects and atomic, so concurrent reads get different numbers.
  // Counting from 1 keeps them apart from the 0 in error replies.
  static std::atomic<unsigned long long> next_log_id{1};
  return reply(
      200,
      {{"log_id", next_log_id++}, {"words_result_num", lines.size()}, {"words_result", words}});
}

}  // namespace subtext::local_ocr
