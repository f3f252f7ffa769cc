#pragma once

#include <memory>
#include <string>

namespace subtext {

// Outcome of one HTTPS exchange. `ok` is false when the request failed as a whole
// (connection, TLS, certificate, time-out, refused redirect, oversized body); `error` then
// says why in words a user can act on, and holds no part of the URL's query.
struct HttpReply {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string error;
};

// Bounds on the waits of one request; a wait that runs out fails the request.
struct HttpsTimeouts {
  long connect_ms = 15'000;
  long total_ms = 60'000;
};

// A thin layer over libcurl. Every request uses a fresh easy handle (no connection, TLS
// session or cookie carried over); peer and host name are always verified against a trust
// store that is loaded once, when the client is built, and shared by all its requests.
// Redirects are followed (at most kMaxRedirects times) only to https URLs. Waits are bounded
// (see HttpsTimeouts). A body larger than kMaxBody fails the request.
class HttpsClient {
 public:
  static constexpr size_t kMaxBody = 16 * 1024 * 1024;
  static constexpr long kMaxRedirects = 5;

  // `ca_bundle`: PEM file of trusted roots, or empty for the system's trust store.
  // When the trust store cannot be loaded, every request fails without being sent and says so.
  // Tests shorten `timeouts`; the program keeps the defaults.
  explicit HttpsClient(const std::string& ca_bundle, HttpsTimeouts timeouts = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // GET with no body and no header of the caller's.
  HttpReply get(const std::string& url) const;

  // POST of an application/x-www-form-urlencoded body; the only header set here is
  // "content-type", besides those libcurl adds (Host, Content-Length, Accept).
  HttpReply post_form(const std::string& url, const std::string& body) const;

 private:
  struct TrustStore;
  HttpReply perform(const std::string& url, const std::string* form_body) const;

  std::unique_ptr<TrustStore> trust_;
  HttpsTimeouts timeouts_;
};

}  // namespace subtext
