#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace subtext::testing {

// One request as the fake service received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;                                // raw, without the '?', exactly as sent
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;                                 // raw
};

// A body sent piece by piece, for replies that are huge, arrive slowly or break off; the
// pieces are made as they are sent, so a huge body costs the service no memory.
struct StreamedBody {
  size_t declared_length = 0;  // sent as Content-Length
  // The next piece, at most declared_length - offset bytes, after `offset` bytes sent; an
  // empty piece closes the connection there.
  std::function<std::string(size_t offset)> piece;
  int pause_ms = 0;  // wait before each piece
};

// What the fake service answers to one request.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "..."}
  int delay_ms = 0;                                          // wait before answering
  std::optional<StreamedBody> stream;                        // sent instead of `body`
};

// The default token reply: {"access_token":"fake-token-123","expires_in":2592000}.
ScriptedReply token_reply(const std::string& token = "fake-token-123");

// A recognition reply {"log_id":1,"words_result_num":n,"words_result":[{"words":...},...]}.
ScriptedReply words_reply(const std::vector<std::string>& lines);

// The picture a recognition request carries: form field `image`, Base64, decoded with
// cv::imdecode. Empty when the body holds no decodable picture.
cv::Mat decode_snapshot(const RecordedRequest& request);

// An OCR service over real HTTPS on 127.0.0.1, for tests. It records every request and
// answers each through the handler (set before requests arrive). Reads and writes time out
// after 5 s, and a reply's delay_ms and a stream's pauses end early when the service is
// destroyed, so a test that goes wrong fails instead of hanging. The default handler answers the
// token path with token_reply() and the recognition paths with words_reply({}).
class FakeOcrService {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Serves with `cert` on 127.0.0.1:`port`; port 0 picks a free one. Returns once listening.
  // Throws std::runtime_error naming the port and the system's reason when it cannot listen.
  explicit FakeOcrService(const CertAndKey& cert, int port = 0);
  ~FakeOcrService();  // stops the server and joins its thread
  FakeOcrService(const FakeOcrService&) = delete;
  FakeOcrService& operator=(const FakeOcrService&) = delete;

  int port() const { return port_; }
  std::string host() const;  // "127.0.0.1:<port>"

  void set_handler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A CA, a loopback certificate and a running fake service, plus the CA written to a file in
// a temp directory so clients can trust it. The usual fixture of tests that talk HTTPS.
class LoopbackService {
 public:
  explicit LoopbackService(int port = 0);
  ~LoopbackService();
  FakeOcrService& service() { return *service_; }
  const FakeOcrService& service() const { return *service_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string host() const { return service_->host(); }

 private:
  TestCa ca_;
  TempDir dir_;
  std::string ca_file_;
  std::unique_ptr<FakeOcrService> service_;
};

// This process's environment plus the variables that point the program's test build
// (SUBTEXT_LOOPBACK_EXE) at `loopback`.
std::map<std::string, std::string> program_environment(const LoopbackService& loopback);

}  // namespace subtext::testing
