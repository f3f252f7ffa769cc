// Client CPU per HTTPS request against the fake service: libcurl loading the CA file itself on
// every request, against HttpsClient's store loaded once, for a system-sized bundle and for a
// one-certificate file. Run by bench/run.sh, or as https_request_bench [requests].

#include <curl/curl.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ocr/https_client.h"
#include "testing/fake_ocr_service.h"

namespace {

using subtext::HttpsClient;
using subtext::testing::LoopbackService;

// The fake service answers on its own thread, so only this thread's time is the client's.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool curl_loads_file_each_time(const std::string& url, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok;
}

double measure(const char* label, int requests, const std::function<bool()>& request) {
  request();  // warm-up: first-use costs of libcurl and OpenSSL are not per request
  double start = thread_cpu_ms();
  for (int i = 0; i < requests; ++i) {
    if (!request()) {
      std::printf("%-44s request failed\n", label);
      return 0;
    }
  }
  const double per_request = (thread_cpu_ms() - start) / requests;
  std::printf("%-44s %7.2f ms CPU per request\n", label, per_request);
  return per_request;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 50;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  LoopbackService loopback;
  const std::string url = "https://" + loopback.host() + "/oauth/2.0/token";

  subtext::testing::TempDir dir;
  const std::string big = dir.file("system-plus-test-ca.pem");
  subtext::testing::write_file(big,
                               subtext::testing::read_file("/etc/ssl/certs/ca-certificates.crt") +
                                   subtext::testing::read_file(loopback.ca_file()));

  const std::pair<const char*, std::string> bundles[] = {{"system store + test CA", big},
                                                         {"test CA only", loopback.ca_file()}};
  double shared[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const auto& [name, file] = bundles[i];
    const double per_request =
        measure((std::string(name) + ", file loaded per request").c_str(), requests,
                [&, file = file] { return curl_loads_file_each_time(url, file); });
    HttpsClient client(file);
    shared[i] = measure((std::string(name) + ", store shared").c_str(), requests,
                        [&] { return client.get(url).ok; });
    if (shared[i] > 0)
      std::printf("  loaded per request / shared: %.1f\n", per_request / shared[i]);
  }
  if (shared[1] > 0) {
    std::printf("shared system store - test CA only: %+.2f ms per request\n",
                shared[0] - shared[1]);
  }
  curl_global_cleanup();
  return 0;
}
