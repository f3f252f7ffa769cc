#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace subtext::local_ocr {

struct ServiceOptions {
  std::string cert_pem;  // server certificate chain, PEM
  std::string key_pem;   // its private key, PEM
  std::string client_id;
  std::string client_secret;
  std::string address = "127.0.0.1";
  int port = 0;                          // 0 picks a free one
  size_t max_body = size_t{10} << 20;    // bytes of form body accepted
  int max_side = 4096;                   // longest side of a picture, in pixels
  long long token_lifetime_s = 2592000;  // what a token grant promises, 30 days
};

// Reads the lines of text in a BGR picture, top to bottom.
using LineReader = std::function<std::vector<std::string>(const cv::Mat&)>;

// An HTTPS service with the OCR service's token endpoint and its two recognition endpoints.
// It logs one line per request to stderr: method, path and status, never the query, which
// carries the secret and the token.
class Service {
 public:
  // Binds at once; throws std::runtime_error on a bad certificate or key or a busy port.
  Service(const ServiceOptions& options, LineReader reader);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const;
  void serve();  // blocks until stop()
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why a recognition request is refused: the cloud service's error code and message.
struct Refusal {
  int code;
  const char* message;
};

// Reads the picture from a recognition request's form body, whose `image` field holds it in
// Base64, percent-encoded as form values are, into `bytes`. Returns the refusal when the field
// is missing or badly escaped (216101), empty (216200) or not Base64 (216201).
std::optional<Refusal> image_of_form(const std::string& body, std::string& bytes);

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace subtext::local_ocr
