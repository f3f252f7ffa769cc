#include "ocr/https_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stdexcept>

namespace subtext {

struct HttpsClient::TrustStore {
  X509_STORE* store = nullptr;
  std::string error;  // set when the store could not be loaded
  ~TrustStore() { X509_STORE_free(store); }
};

namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
  std::string* body;
  bool overflow = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t length = size * count;
  if (sink->body->size() + length > HttpsClient::kMaxBody) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(data, length);
  return length;
}

CURLcode install_trust_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

void ensure_curl_initialised() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
}

// "host:port" of the address the request last went to; errors name it so the user can tell
// which server failed, while the query (keys, token) stays out of every message.
std::string authority_of(CURL* curl, bool with_port = true) {
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  std::string authority = "the server";
  CURLU* url = curl_url();
  char* host = nullptr;
  char* port = nullptr;
  if (url != nullptr && effective != nullptr &&
      curl_url_set(url, CURLUPART_URL, effective, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    authority = with_port ? std::string(host) + ":" + port : std::string(host);
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  return authority;
}

std::string describe_failure(CURLcode code, const char* error_buffer, const BodySink& sink,
                             CURL* curl) {
  std::string detail = error_buffer;
  // libcurl's wording is useful but may quote an address; one with a query could hold a key.
  if (detail.find('?') != std::string::npos) detail.clear();
  std::string suffix = detail.empty() ? "" : " (" + detail + ")";
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "could not connect to " + authority_of(curl);
    case CURLE_COULDNT_RESOLVE_HOST:
      return "could not find the server " + authority_of(curl, false) +
             "; check the network connection";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "could not find the proxy server" + suffix;
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out waiting for " + authority_of(curl);
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate did not verify" + suffix;
    case CURLE_SSL_CONNECT_ERROR:
      return "the secure connection to " + authority_of(curl) + " could not be set up" + suffix;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first address is checked before sending, so this can only be a redirect target.
      return "redirect to a non-https address refused";
    case CURLE_TOO_MANY_REDIRECTS:
      return "more than " + std::to_string(HttpsClient::kMaxRedirects) + " redirects";
    case CURLE_WRITE_ERROR:
      if (sink.overflow) {
        return "the reply was larger than " + std::to_string(HttpsClient::kMaxBody >> 20) + " MiB";
      }
      break;
    case CURLE_OUT_OF_MEMORY:
      // libcurl says this also of a header line over its 100 KiB limit, which a broken server
      // sends far more often than memory runs out; a bare "Out of memory" misleads the user.
      return "the reply from " + authority_of(curl) +
             " was too large to take in (a header line over 100 KiB, or too little memory)";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "the connection to " + authority_of(curl) + " broke off" + suffix;
    default:
      break;
  }
  return std::string(curl_easy_strerror(code)) + suffix;
}

}  // namespace

HttpsClient::HttpsClient(const std::string& ca_bundle, HttpsTimeouts timeouts)
    : trust_(std::make_unique<TrustStore>()), timeouts_(timeouts) {
  ensure_curl_initialised();
  // Parsing a few hundred system roots costs more CPU than a whole request to the service,
  // so the store is built once here and every request's TLS context shares it.
  trust_->store = X509_STORE_new();
  if (trust_->store == nullptr) throw std::bad_alloc();
  bool loaded = ca_bundle.empty() ? X509_STORE_set_default_paths(trust_->store) == 1
                                  : X509_STORE_load_file(trust_->store, ca_bundle.c_str()) == 1;
  if (!loaded) {
    trust_->error = "the trusted certificates could not be loaded from \"" +
                    (ca_bundle.empty() ? std::string("the system's trust store") : ca_bundle) +
                    "\"";
  }
  // The same flags libcurl puts on the store it would have built, so verification is unchanged.
  X509_STORE_set_flags(trust_->store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
}

HttpsClient::~HttpsClient() = default;

HttpReply HttpsClient::get(const std::string& url) const { return perform(url, nullptr); }

HttpReply HttpsClient::post_form(const std::string& url, const std::string& body) const {
  return perform(url, &body);
}

HttpReply HttpsClient::perform(const std::string& url, const std::string* form_body) const {
  HttpReply reply;
  if (!trust_->error.empty()) {
    reply.error = trust_->error;
    return reply;
  }
  if (url.compare(0, 8, "https://") != 0) {
    reply.error = "only https addresses are allowed";
    return reply;
  }
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&headers](const char* line) {
    curl_slist* list = curl_slist_append(headers.get(), line);
    if (list == nullptr) throw std::bad_alloc();
    headers.release();
    headers.reset(list);
  };
  // An empty "Expect:" keeps libcurl from pausing a large POST for a 100-continue.
  add_header("Expect:");
  if (form_body != nullptr) add_header("content-type: application/x-www-form-urlencoded");

  char error_buffer[CURL_ERROR_SIZE] = "";
  BodySink sink{&reply.body};
  CURL* handle = curl.get();
  CURLcode setup = handle == nullptr ? CURLE_OUT_OF_MEMORY : CURLE_OK;
  auto set = [&setup, handle](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirected recognition request stays a POST with its body.
  set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  // The program takes its configuration from the build alone, proxy variables included.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
  set(CURLOPT_TIMEOUT_MS, timeouts_.total_ms);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // With no file or directory named, libcurl loads nothing itself; the shared store is put in
  // place of its empty one when each TLS context is made.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(trust_->store));
  set(CURLOPT_WRITEFUNCTION, &collect_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_HTTPHEADER, headers.get());
  if (form_body != nullptr) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, form_body->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body->size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (setup != CURLE_OK) {
    reply.error = std::string("the HTTPS client could not be set up: ") + curl_easy_strerror(setup);
    return reply;
  }

  CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
    reply.body.clear();
    reply.error = describe_failure(result, error_buffer, sink, handle);
    return reply;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.ok = true;
  return reply;
}

}  // namespace subtext
