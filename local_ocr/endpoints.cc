#include "endpoints.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "ocr/web_encoding.h"

namespace subtext::local_ocr {
namespace {

using nlohmann::json;

constexpr size_t kMaxTokens = 4096;
constexpr char kTokenPath[] = "/oauth/2.0/token";
constexpr char kGeneralPath[] = "/rest/2.0/ocr/v1/general_basic";
constexpr char kAccuratePath[] = "/rest/2.0/ocr/v1/accurate_basic";
// Clients of the cloud service use a token only when its scope lists this word.
constexpr char kScope[] = "public brain_all_scope brain_ocr_general_basic brain_ocr_accurate_basic";

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static const char digits[] = "0123456789abcdef";
  std::string token = "24.";
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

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
  for (size_t start = question + 1; start <= target.size();) {
    size_t end = target.find_first_of("&?", start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    const size_t equals = pair.find('=');
    std::string value;
    if (equals != std::string::npos && url_unescape(pair.substr(equals + 1), false, value)) {
      values.emplace(pair.substr(0, equals), value);
    }
    start = end + 1;
  }
  return values;
}

bool same_secret(const std::string& a, const std::string& b) {
  // Digests first, so that neither the length nor the first difference shows in the timing.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr);
  EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr);
  return la == lb && CRYPTO_memcmp(da, db, la) == 0;
}

Endpoints::Endpoints(Settings settings, LineReader reader)
    : settings_(std::move(settings)), reader_(std::move(reader)) {}

WireReply Endpoints::answer(const WireRequest& request) {
  const std::string path = path_of(request.target);
  if (path == kTokenPath && (request.method == "GET" || request.method == "POST")) {
    return token(request);
  }
  if ((path == kGeneralPath || path == kAccuratePath) && request.method == "POST") {
    return recognise(request);
  }
  return reply(404, error_object(3, "Unsupported openapi method"));
}

WireReply Endpoints::malformed(int status) {
  return reply(status, error_object(216100, "invalid request"));
}

std::string Endpoints::grant() {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    it = it->second <= now ? tokens_.erase(it) : std::next(it);
  }
  if (tokens_.size() >= kMaxTokens) {
    auto oldest = std::min_element(tokens_.begin(), tokens_.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; });
    tokens_.erase(oldest);
  }
  std::string token = random_token();
  tokens_[token] = now + std::chrono::seconds(settings_.token_lifetime_s);
  return token;
}

bool Endpoints::valid(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  return it != tokens_.end() && it->second > Clock::now();
}

// The fields come in the query (GET, or POST as some clients send it) or in a form body.
WireReply Endpoints::token(const WireRequest& request) {
  const auto query = query_fields(request.target);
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
WireReply Endpoints::recognise(const WireRequest& request) {
  const auto query = query_fields(request.target);
  auto token = query.find("access_token");
  if (token == query.end() || !valid(token->second)) {
    return reply(200, error_object(110, "Access token invalid or no longer valid"));
  }
  if (request.body_cut) return reply(200, error_object(216202, "image size error"));
  std::string encoded, bytes;
  if (!form_value(request.body, "image", encoded)) {
    return reply(200, error_object(216101, "not enough param"));
  }
  if (encoded.empty()) return reply(200, error_object(216200, "empty image"));
  if (!base64_decode(encoded, bytes)) return reply(200, error_object(216201, "image format error"));
  cv::Mat picture;
  try {
    picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()),
                           cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    picture.release();
  }
  if (picture.empty()) return reply(200, error_object(216201, "image format error"));
  if (std::max(picture.cols, picture.rows) > settings_.max_side) {
    return reply(200, error_object(216202, "image size error"));
  }
  std::vector<std::string> lines;
  try {
    lines = reader_(picture);
  } catch (const std::exception&) {
    return reply(200, error_object(282000, "internal error"));
  }
  json words = json::array();
  for (const std::string& line : lines) words.push_back({{"words", line}});
  static std::atomic<unsigned long long> next_log_id{1};
  return reply(
      200,
      {{"log_id", next_log_id++}, {"words_result_num", lines.size()}, {"words_result", words}});
}

}  // namespace subtext::local_ocr
