#include "testing/fake_ocr_service.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <thread>

#include "ocr/web_encoding.h"
#include "testing/process.h"
#include "testing/service_variables.h"

namespace subtext::testing {
namespace {

// httplib files the peer's address among the headers; those were not sent by the client.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Header names are case-insensitive in HTTP, so they are stored in one form. The lambda takes
// unsigned char because std::tolower() is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

ScriptedReply token_reply(const std::string& token) {
  ScriptedReply reply;
  reply.body = nlohmann::json{{"access_token", token}, {"expires_in", 2592000}}.dump();
  return reply;
}

ScriptedReply words_reply(const std::vector<std::string>& lines) {
  nlohmann::json words = nlohmann::json::array();
  for (const std::string& line : lines) words.push_back({{"words", line}});
  ScriptedReply reply;
  reply.body =
      nlohmann::json{{"log_id", 1}, {"words_result_num", lines.size()}, {"words_result", words}}
          .dump();
  return reply;
}

// Takes the `image` form field, undoes its base64 and decodes the picture. A missing field, bad
// base64 or no bytes gives an empty Mat, so callers should check for one before using the pixels.
cv::Mat decode_snapshot(const RecordedRequest& request) {
  std::string encoded, bytes;
  if (!form_value(request.body, "image", encoded) || !base64_decode(encoded, bytes) ||
      bytes.empty()) {
    return {};
  }
  std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
  return cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
}

// `mutex` guards `stopping`, `handler` and `requests`. The server and its thread are set up by the
// constructor and ended by the destructor.
struct FakeOcrService::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  Handler handler;
  std::vector<RecordedRequest> requests;

  void serve(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    // Taken from the raw target, so the query is recorded as the client encoded it: "/a?x=1" gives
    // "x=1".
    size_t question = req.target.find('?');
    if (question != std::string::npos) recorded.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      if (!is_pseudo_header(name)) recorded.headers.emplace(lower(name), value);
    }
    recorded.body = body;

    Handler current;
    {
      // The request is stored before the handler runs, so the handler finds it in requests().
      // Calling a copy after the lock is released lets a handler use requests() or set_handler()
      // without a deadlock and keeps a slow one from blocking other requests.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(recorded);
      current = handler;
    }
    ScriptedReply reply = current(recorded);
    if (reply.delay_ms > 0) pause(reply.delay_ms);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    if (!reply.stream) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // httplib closes the connection when the provider returns false, short of the length.
    auto stream = std::make_shared<StreamedBody>(std::move(*reply.stream));
    // httplib calls the provider after serve() has returned, so the lambda shares ownership of the
    // body. The declared length is announced whatever the pieces add up to.
    res.set_content_provider(stream->declared_length, reply.content_type,
                             [this, stream](size_t offset, size_t, httplib::DataSink& sink) {
                               if (stream->pause_ms > 0 && !pause(stream->pause_ms)) return false;
                               // `offset` counts the bytes already sent. An empty piece makes the
                               // provider return false, which is how a script cuts a body short.
                               const std::string piece = stream->piece(offset);
                               return !piece.empty() && sink.write(piece.data(), piece.size());
                             });
  }

  // False when the wait was cut short because the service is shutting down.
  bool pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for() returns the value of `stopping`, so a full wait gives true here. The predicate is
    // also checked before waiting, so a stop signalled earlier is not missed.
    return !stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }
};

namespace {

// Serves until set_handler() is called: a token for the token path, and a reply without lines for
// any other.
ScriptedReply default_reply(const RecordedRequest& request) {
  if (request.path == "/oauth/2.0/token") return token_reply();
  return words_reply({});
}

}  // namespace

// Every throw below comes before the listening thread starts; destroying a std::thread that is
// still joinable would end the program.
FakeOcrService::FakeOcrService(const CertAndKey& cert, int port) : impl_(new Impl) {
  impl_->handler = default_reply;

  BIO* cert_bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  X509* x509 = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (x509 == nullptr || key == nullptr) {
    // Both free functions accept null, so whichever of the two was read is released.
    X509_free(x509);
    EVP_PKEY_free(key);
    throw std::runtime_error("fake OCR service: unreadable certificate or key");
  }
  impl_->server = std::make_unique<httplib::SSLServer>(x509, key);
  // The server's TLS context holds its own references, so these can be dropped.
  X509_free(x509);
  EVP_PKEY_free(key);
  if (!impl_->server->is_valid()) throw std::runtime_error("fake OCR service: bad TLS setup");

  httplib::SSLServer& server = *impl_->server;
  // httplib's default, SO_REUSEPORT, lets a second server bind a port that one already
  // serves and share its connections; SO_REUSEADDR alone refuses that and still allows a
  // quick restart.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  // One request per connection; the next one needs a new connection.
  server.set_keep_alive_max_count(1);
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  server.set_payload_max_length(size_t{64} << 20);
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res, req.body);
  };
  // httplib refuses a form body over 8 KiB when it reads the body itself; reading it here
  // lifts that limit so real snapshots get through.
  auto serve_with_body = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
    std::string body;
    reader([&body](const char* data, size_t length) {
      body.append(data, length);
      return true;
    });
    impl->serve(req, res, body);
  };
  server.Get(".*", serve);
  server.Post(".*", serve_with_body);
  server.Put(".*", serve_with_body);
  server.Delete(".*", serve_with_body);

  // The bind calls report no reason for a failure. Clearing errno first keeps an older error out
  // of the message, and it is copied below before building strings can change it.
  errno = 0;
  if (port == 0) {
    port_ = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) {
    const int reason = errno;
    const std::string where = port == 0 ? "any free port" : "port " + std::to_string(port);
    throw std::runtime_error("fake OCR service: cannot listen on 127.0.0.1 at " + where + ": " +
                             (reason != 0 ? std::strerror(reason) : "the system gave no reason"));
  }
  // The port is bound already, so port_ is known before the thread starts. `server` refers to the
  // object owned by impl_, which outlives this constructor.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });

  // stop() is a no-op until the accept loop runs, so the destructor could otherwise hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeOcrService::~FakeOcrService() {
  {
    // The flag is set under the lock so that a pause cannot miss it between its check and its
    // sleep. Paused replies are woken before the server stops; otherwise join() would have to wait
    // out their delays.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeOcrService::host() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeOcrService::set_handler(Handler handler) {
  // Requests already being answered keep the handler they copied.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeOcrService::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeOcrService::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // Works on the copy that requests() returns. Taking the lock here as well would deadlock, since
  // std::mutex is not recursive.
  for (const RecordedRequest& request : requests()) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

LoopbackService::LoopbackService(int port) : ca_file_(dir_.file("ca.pem")) {
  // The service's certificate is issued by this same authority, so a client that trusts the file
  // can verify the server.
  write_file(ca_file_, ca_.cert_pem());
  service_ = std::make_unique<FakeOcrService>(ca_.issue_loopback_cert(), port);
}

LoopbackService::~LoopbackService() = default;

std::map<std::string, std::string> program_environment(const LoopbackService& loopback) {
  // Starts from the current environment so that the program keeps its other variables; the two set
  // here replace any inherited values.
  std::map<std::string, std::string> environment = current_environment();
  environment[kServiceHostVariable] = loopback.host();
  environment[kServiceCaVariable] = loopback.ca_file();
  return environment;
}

}  // namespace subtext::testing
