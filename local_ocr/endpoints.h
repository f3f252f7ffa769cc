#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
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
// that take a request and give its reply. Tokens are signed, not stored: any number of
// them stay valid until they expire or the process ends. Safe to call from several threads.
class Endpoints {
 public:
  struct Settings {
    std::string client_id;
    std::string client_secret;
    int max_side = 4096;                   // longest side of a picture, in pixels
    long long token_lifetime_s = 2592000;  // what a token grant promises, 30 days
  };

  Endpoints(Settings settings, LineReader reader);

  // The reply to `request`, reading its picture with the reader when it carries one.
  WireReply answer(const WireRequest& request);

  // answer() in two halves, so that the transport can run the reader apart from its own
  // threads. The first gives the reply at once when the request needs no reader (a token, any
  // error); otherwise it gives nothing and sets `picture`, whose reply read() gives.
  std::optional<WireReply> answer_at_once(const WireRequest& request, cv::Mat& picture);
  WireReply read(const cv::Mat& picture);

  // The reply to a recognition refused because as many are waiting as the service allows:
  // the cloud service's error for requests over its rate, which its clients retry.
  static WireReply busy();

  // The reply to a request that cannot be read as one: `status` with an error object.
  static WireReply malformed(int status);

 private:
  using Clock = std::chrono::steady_clock;

  WireReply token(const WireRequest& request);
  std::optional<WireReply> recognise(const WireRequest& request, cv::Mat& picture);
  std::string signature(const std::string& claim) const;
  std::string grant();
  bool valid(const std::string& token) const;

  Settings settings_;
  LineReader reader_;
  const std::string key_;  // signs the tokens; random, so tokens last as long as the process
};

}  // namespace subtext::local_ocr
