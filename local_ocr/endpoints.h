#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace subtext::local_ocr {

// Reads the lines of text in a BGR picture, top to bottom.
using LineReader = std::function<std::vector<std::string>(const cv::Mat&)>;

// One request as the connection has read it: the request line's method and target, and the
// body, which is whole unless it was longer than the service accepts.
struct WireRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string body;
  bool body_cut = false;  // the body went past the bound; `body` holds none of it
};

struct WireReply {
  int status = 200;
  std::string json;  // the reply body
};

// The fields of a target's query, percent escapes undone; the first of a repeated name wins.
// Fields end at '&' and also at a further '?': the cloud service's own SDK appends a second
// "?name=value" to a query that already carries the token, and a token never holds a '?'.
std::map<std::string, std::string> query_fields(const std::string& target);

// The path of a target: what comes before its query.
std::string path_of(const std::string& target);

// The token endpoint and the two recognition endpoints, without the transport: plain calls
// that take a request and give its reply. Tokens live in memory. Safe to call from several
// threads.
class Endpoints {
 public:
  struct Settings {
    std::string client_id;
    std::string client_secret;
    int max_side = 4096;                   // longest side of a picture, in pixels
    long long token_lifetime_s = 2592000;  // what a token grant promises, 30 days
  };

  Endpoints(Settings settings, LineReader reader);

  WireReply answer(const WireRequest& request);

  // The reply to a request that cannot be read as one: `status` with an error object.
  static WireReply malformed(int status);

 private:
  using Clock = std::chrono::steady_clock;

  WireReply token(const WireRequest& request);
  WireReply recognise(const WireRequest& request);
  std::string grant();
  bool valid(const std::string& token);

  Settings settings_;
  LineReader reader_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> tokens_;  // token -> expiry
};

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace subtext::local_ocr
