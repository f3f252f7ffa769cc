#include "service.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "ocr/web_encoding.h"

namespace subtext::local_ocr {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t kMaxTokens = 4096;

// The client sends its query unescaped, so a value is taken as it stands up to the next '&',
// with only percent escapes undone.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> values;
  const size_t question = target.find('?');
  if (question == std::string::npos) return values;
  const std::string query = target.substr(question + 1);
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    std::string value;
    if (equals != std::string::npos && url_unescape(pair.substr(equals + 1), false, value)) {
      values.emplace(pair.substr(0, equals), value);
    }
    start = end + 1;
  }
  return values;
}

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

}  // namespace

std::optional<Refusal> image_of_form(const std::string& body, std::string& bytes) {
  std::string encoded;
  if (!form_value(body, "image", encoded)) return Refusal{216101, "not enough param"};
  if (encoded.empty()) return Refusal{216200, "empty image"};
  if (!base64_decode(encoded, bytes)) return Refusal{216201, "image format error"};
  return std::nullopt;
}

bool same_secret(const std::string& a, const std::string& b) {
  // Digests first, so that neither the length nor the first difference shows in the timing.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr);
  EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr);
  return la == lb && CRYPTO_memcmp(da, db, la) == 0;
}

struct Service::Impl {
  ServiceOptions options;
  LineReader reader;
  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  std::mutex mutex;
  std::map<std::string, Clock::time_point> tokens;  // token -> expiry

  std::string grant() {
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    for (auto it = tokens.begin(); it != tokens.end();) {
      it = it->second <= now ? tokens.erase(it) : std::next(it);
    }
    if (tokens.size() >= kMaxTokens) {
      auto oldest = tokens.begin();
      for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (it->second < oldest->second) oldest = it;
      }
      tokens.erase(oldest);
    }
    std::string token = random_token();
    tokens[token] = now + std::chrono::seconds(options.token_lifetime_s);
    return token;
  }

  bool valid(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tokens.find(token);
    return it != tokens.end() && it->second > Clock::now();
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    const auto query = query_of(req.target);
    auto get = [&query](const char* key) {
      auto it = query.find(key);
      return it == query.end() ? std::string() : it->second;
    };
    json reply;
    if (get("grant_type") != "client_credentials") {
      res.status = 400;
      reply = {{"error", "unsupported_grant_type"},
               {"error_description", "unsupported grant type"}};
    } else if (!(same_secret(get("client_id"), options.client_id) &
                 same_secret(get("client_secret"), options.client_secret))) {
      res.status = 401;
      reply = {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}};
    } else {
      reply = {{"access_token", grant()}, {"expires_in", options.token_lifetime_s}};
    }
    res.set_content(reply.dump(), "application/json");
  }

  // Recognition errors come back with status 200, as the cloud service sends them.
  json recognise(const httplib::Request& req, const httplib::ContentReader& content) {
    // The body is read (up to the bound) before anything is refused: httplib would take what
    // is left unread for the next request on the connection.
    std::string body;
    bool too_large = false;
    content([&](const char* data, size_t length) {
      if (body.size() + length > options.max_body) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    const auto query = query_of(req.target);
    auto token = query.find("access_token");
    if (token == query.end() || !valid(token->second)) {
      return error_object(110, "Access token invalid or no longer valid");
    }
    if (too_large) return error_object(216202, "image size error");
    std::string bytes;
    if (auto refusal = image_of_form(body, bytes)) {
      return error_object(refusal->code, refusal->message);
    }
    cv::Mat picture;
    try {
      picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()),
                             cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
      picture.release();
    }
    if (picture.empty()) return error_object(216201, "image format error");
    if (std::max(picture.cols, picture.rows) > options.max_side) {
      return error_object(216202, "image size error");
    }
    std::vector<std::string> lines;
    try {
      lines = reader(picture);
    } catch (const std::exception&) {
      return error_object(282000, "internal error");
    }
    json words = json::array();
    for (const std::string& line : lines) words.push_back({{"words", line}});
    static std::atomic<unsigned long long> next_log_id{1};
    return {{"log_id", next_log_id++}, {"words_result_num", lines.size()}, {"words_result", words}};
  }
};

Service::Service(const ServiceOptions& options, LineReader reader) : impl_(new Impl) {
  impl_->options = options;
  impl_->reader = std::move(reader);

  BIO* cert_bio =
      BIO_new_mem_buf(options.cert_pem.data(), static_cast<int>(options.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(options.key_pem.data(), static_cast<int>(options.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (cert == nullptr || key == nullptr) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw std::runtime_error("unreadable certificate or key");
  }
  impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!impl_->server->is_valid()) throw std::runtime_error("the certificate does not fit the key");

  httplib::SSLServer& server = *impl_->server;
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  Impl* impl = impl_.get();
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // The rest of a body cut short reaches here as a request without a method.
    if (req.method.empty()) return;
    std::cerr << req.method << ' ' << req.path << ' ' << res.status << '\n';
  });
  server.Get("/oauth/2.0/token", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->token(req, res);
  });
  // Reading the body here lifts httplib's 8 KiB limit on forms and bounds it by max_body.
  server.Post(R"(/rest/2\.0/ocr/v1/(general_basic|accurate_basic))",
              [impl](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& content) {
                json reply = impl->recognise(req, content);
                // A body cut short leaves httplib's status of 400 in place.
                res.status = 200;
                res.set_content(reply.dump(), "application/json");
              });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(error_object(3, "Unsupported openapi method").dump(), "application/json");
    }
  });

  if (options.port == 0) {
    impl_->port = server.bind_to_any_port(options.address);
  } else if (server.bind_to_port(options.address, options.port)) {
    impl_->port = options.port;
  }
  if (impl_->port <= 0) {
    throw std::runtime_error("cannot listen on " + options.address + ":" +
                             std::to_string(options.port));
  }
}

Service::~Service() { stop(); }

int Service::port() const { return impl_->port; }

void Service::serve() { impl_->server->listen_after_bind(); }

void Service::stop() { impl_->server->stop(); }

bool Service::running() const { return impl_->server->is_running(); }

}  // namespace subtext::local_ocr
