#pragma once

#include <memory>
#include <string>

#include "endpoints.h"

namespace subtext::local_ocr {

struct ServiceOptions {
  std::string cert_pem;  // server certificate chain, PEM
  std::string key_pem;   // its private key, PEM
  std::string client_id;
  std::string client_secret;
  std::string address = "127.0.0.1";
  int port = 0;                          // 0 picks a free one
  size_t max_body = size_t{10} << 20;    // bytes of body accepted
  int max_side = 4096;                   // longest side of a picture, in pixels
  long long token_lifetime_s = 2592000;  // what a token grant promises, 30 days
  int timeout_s = 10;  // for a handshake, a request once begun, a reply, or an idle connection
  // Recognitions waiting for the reader; one more is answered at once with the cloud
  // service's rate error (see Endpoints::busy). The reader reads one picture at a time.
  size_t waiting_limit = 8;
};

// An HTTPS service with the OCR service's token endpoint and its two recognition endpoints
// (see Endpoints), over HTTP/1.1 with keep-alive and pipelining. The reader runs on a thread
// of its own, so requests that need no reader are answered while it reads.
//
// A connection is never out of step with its client: a request that cannot be read whole (a
// malformed request line or header, a header over 16 KiB, a body over max_body, a body that
// stops short) gets one reply and the connection closes, so no header or body byte is ever
// read as a request. It logs one line per reply to stderr: method, path and status, never the
// query, which carries the secret and the token.
class Service {
 public:
  // Binds at once; throws std::runtime_error on a bad certificate or key or a port it cannot
  // listen on, with the system's reason.
  Service(const ServiceOptions& options, LineReader reader);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const;
  void serve();  // blocks until stop(); a stop() before serve() makes it return at once
  void stop();   // from any thread, not from a signal handler
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace subtext::local_ocr
