#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine.h"
#include "entry/credentials.h"
#include "service.h"

namespace {

const char kUsage[] =
    "usage: subtext-local-ocr --cert FILE --key FILE --credentials FILE --models DIR [--port N]\n"
    "Serves the OCR token and recognition endpoints over HTTPS on 127.0.0.1 (default port "
    "8443;\n0 lets the system choose). SIGINT or SIGTERM stops it with exit status 0.\n"
    "--credentials names a file like the program's: line 1 AK=\"...\", line 2 SK=\"...\"; the\n"
    "service grants tokens to that pair only. --models is the folder fetch_models.sh fills.\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes SIGINT and SIGTERM on a thread of its own, where stopping the service is safe, rather
// than in a handler, where almost nothing is. The signals must be blocked in every thread, so
// it is made before any other thread.
class SignalWaiter {
 public:
  SignalWaiter() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] {
      int signal = 0;
      sigwait(&signals_, &signal);
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
      if (service_ != nullptr) service_->stop();
    });
  }
  ~SignalWaiter() {
    // A signal of our own ends the wait if none came; the process-wide mask keeps it pending.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  // Who to stop, or nullptr. False when a signal has already come.
  bool watch(subtext::local_ocr::Service* service) {
    std::lock_guard<std::mutex> lock(mutex_);
    service_ = service;
    return !signalled_;
  }

 private:
  sigset_t signals_;
  std::thread thread_;
  std::mutex mutex_;
  subtext::local_ocr::Service* service_ = nullptr;
  bool signalled_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  SignalWaiter signals;
  std::string cert, key, credentials, models;
  int port = 8443;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--cert") {
      cert = value;
    } else if (arg == "--key") {
      key = value;
    } else if (arg == "--credentials") {
      credentials = value;
    } else if (arg == "--models") {
      models = value;
    } else if (arg == "--port") {
      port = value.empty() || value.size() > 5 ||
                     value.find_first_not_of("0123456789") != std::string::npos
                 ? -1
                 : std::stoi(value);
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (cert.empty() || key.empty() || credentials.empty() || models.empty() || port < 0 ||
      port > 65535) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    subtext::Credentials pair = subtext::parse_credentials(read_file(credentials));
    subtext::local_ocr::ServiceOptions options;
    options.cert_pem = read_file(cert);
    options.key_pem = read_file(key);
    options.client_id = pair.AK;
    options.client_secret = pair.SK;
    options.port = port;
    subtext::local_ocr::Engine engine(subtext::local_ocr::ModelFiles::in(models));
    subtext::local_ocr::Service service(
        options, [&engine](const cv::Mat& picture) { return engine.read(picture); });
    // The service must be out of the waiter's reach before it goes, however serve() ends.
    struct Unwatch {
      SignalWaiter& signals;
      ~Unwatch() { signals.watch(nullptr); }
    } unwatch{signals};
    if (signals.watch(&service)) {
      std::cerr << "subtext-local-ocr: listening on https://127.0.0.1:" << service.port()
                << std::endl;
      service.serve();
    }
  } catch (const std::exception& e) {
    std::cerr << "subtext-local-ocr: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
