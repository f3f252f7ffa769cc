/*
 * Exchanges a key pair for an access token over HTTPS, then posts pictures with that token and
 * hands back the parsed JSON. A failed exchange is stored as text instead of thrown, and reaches
 * the caller as an Error once recognition is tried. Both exchanges judge a reply in the same
 * order: transport failure, HTTP status, then the body through parse_json. words_of_reply draws
 * the text out of such a value, and redact masks the keys and token in anything about to be shown.
 */
#include "ocr/baiduorc.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/file_bytes.h"
#include "ocr/web_encoding.h"

namespace subtext {
namespace {

constexpr const char* kTokenPath = "/oauth/2.0/token";
constexpr const char* kGeneralPath = "/rest/2.0/ocr/v1/general_basic";
constexpr const char* kAccuratePath = "/rest/2.0/ocr/v1/accurate_basic";
constexpr int kMaxJsonDepth = 512;

bool is_failure_status(long status) { return status >= 400 && status <= 599; }

// Deeply nested JSON is never a real reply, and building and destroying such a value recurses
// once per level; a cheap scan turns it away before the parser sees it.
bool nested_too_deeply(const std::string& text) {
  int depth = 0;
  // Brackets inside a string are text and do not count, so the scan has to know where strings end;
  // an escaped quote, as in "a\"[", does not end one.
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 512th open level passes and the 513th is refused.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The JSON value of a reply body, or nothing when the body is not JSON.
std::optional<nlohmann::json> parse_json(const std::string& body) {
  if (nested_too_deeply(body)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<std::optional<std::string>>> words_of_reply(
    const std::optional<RecognitionResult>& reply) {
  if (!reply || !reply->is_object()) return std::nullopt;
  auto list = reply->find("words_result");
  if (list == reply->end() || !list->is_array()) return std::nullopt;
  std::vector<std::optional<std::string>> words;
  words.reserve(list->size());
  for (const auto& entry : *list) {
    // For an entry that is not an object, end() stands for "not found", so one comparison below
    // covers both that and an absent member.
    auto member = entry.is_object() ? entry.find("words") : entry.end();
    if (member != entry.end() && member->is_string()) {
      words.push_back(member->get<std::string>());
    } else {
      words.push_back(std::nullopt);
    }
  }
  return words;
}

// Each early return leaves access_token unset and a reason in token_failure_. The query reads
// this->AK because the parameter of the same name has been moved from.
Baiduorc::Baiduorc(std::string AK, std::string SK, int64_t MS, const OcrService& service)
    : AK(std::move(AK)),
      Sk(std::move(SK)),
      MS(MS),
      api_host_(service.api_host),
      http_(service.ca_bundle) {
  // Escaping leaves ordinary alphanumeric keys byte for byte as they are and keeps a key with
  // '&', '#' or a space from breaking the query apart.
  std::string url = "https://" + api_host_ + kTokenPath +
                    "?grant_type=client_credentials&client_id=" + url_escape(this->AK) +
                    "&client_secret=" + url_escape(Sk);
  HttpReply reply = http_.get(url);
  if (!reply.ok) {
    token_failure_ = "the token request failed: " + reply.error;
    return;
  }
  if (is_failure_status(reply.status)) {
    token_failure_ = "the token request was refused with HTTP " + std::to_string(reply.status) +
                     "; check the keys in the credentials file";
    return;
  }
  std::optional<nlohmann::json> value = parse_json(reply.body);
  if (!value || !value->is_object()) {
    token_failure_ = "the token reply was not a JSON object";
    return;
  }
  auto member = value->find("access_token");
  // An empty string passes as a token; only absence or another type is a failure.
  if (member == value->end() || !member->is_string()) {
    token_failure_ = "the token reply held no access token";
    return;
  }
  access_token = member->get<std::string>();
}

std::optional<RecognitionResult> Baiduorc::get_text(const std::string& imagePath) const {
  std::string why;
  // Reading comes first, so an unreadable file is reported even when there is no token either.
  const std::optional<std::string> bytes = read_file_bytes(imagePath, &why);
  if (!bytes) throw Error("could not read the image file \"" + imagePath + "\": " + why);
  return get_text_of_picture(*bytes);
}

std::optional<RecognitionResult> Baiduorc::get_text_of_picture(const std::string& encoded) const {
  const char* path = MS == 1 ? kGeneralPath : kAccuratePath;
  std::string body = "image=" + url_escape(base64_encode(encoded));
  if (!access_token) throw Error("no access token was obtained: " + token_failure_);

  std::string url = "https://" + api_host_ + path + "?access_token=" + url_escape(*access_token);
  HttpReply reply = http_.post_form(url, body);
  if (!reply.ok) throw Error("the recognition request failed: " + reply.error);
  // The status decides before the body is parsed, so an error page that is not JSON still gives
  // nothing instead of an Error.
  if (is_failure_status(reply.status)) return std::nullopt;
  std::optional<nlohmann::json> value = parse_json(reply.body);
  if (!value) {
    throw Error("the recognition reply (HTTP " + std::to_string(reply.status) + ") was not JSON" +
                (reply.body.empty() ? ": its body was empty" : ""));
  }
  return value;
}

std::string Baiduorc::redact(std::string text) const {
  // Longest first: a key may be part of another secret, and masking it first would leave
  // the rest of that secret in view.
  std::vector<const std::string*> secrets = {&AK, &Sk};
  if (access_token) secrets.push_back(&*access_token);
  std::stable_sort(secrets.begin(), secrets.end(), [](const std::string* a, const std::string* b) {
    return a->size() > b->size();
  });
  for (const std::string* secret : secrets) {
    // An empty string is found at every position, and each replacement adds three characters, so
    // the loop would never end.
    if (secret->empty()) continue;
    // Searching resumes after the three characters just written, so a pass never matches its own
    // mask: with "k", "kkk" becomes "***kk", then "******k", then nine asterisks.
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

}  // namespace subtext
