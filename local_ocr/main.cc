#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/file_bytes.h"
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

struct Arguments {
  std::string cert, key, credentials, models;
  int port = 8443;
};

// The arguments, or the exit status when main should end at once: 0 after --help (the usage
// on `out`), 2 after a bad command (why, then the usage, on `err`).
std::optional<Arguments> parse_arguments(int argc, char** argv, std::ostream& out,
                                         std::ostream& err, int& status) {
  Arguments arguments;
  CLI::App app;
  app.set_help_flag("-h,--help");
  app.add_option("--cert", arguments.cert)->required();
  app.add_option("--key", arguments.key)->required();
  app.add_option("--credentials", arguments.credentials)->required();
  app.add_option("--models", arguments.models)->required();
  app.add_option("--port", arguments.port)->check(CLI::Range(0, 65535));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << kUsage;
    status = 0;
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    err << "subtext-local-ocr: " << e.what() << '\n' << kUsage;
    status = 2;
    return std::nullopt;
  }
  return arguments;
}

std::string read_file(const std::string& path) {
  std::string why;
  std::optional<std::string> bytes = subtext::read_file_bytes(path, &why);
  if (!bytes) throw subtext::Error("cannot read " + path + ": " + why);
  return *bytes;
}

// Stops the service on SIGINT or SIGTERM, taken by Asio on a thread of its own, where stopping
// the service is safe. It listens from the start, so a signal that comes while the models load
// ends the program before it serves.
class StopOnSignal {
 public:
  StopOnSignal() : signals_(io_, SIGINT, SIGTERM) {
    signals_.async_wait([this](const boost::system::error_code& error, int) {
      if (error) return;
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
      if (service_ != nullptr) service_->stop();
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StopOnSignal() {
    io_.stop();
    thread_.join();
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // Who to stop, or nullptr. False when a signal has already come.
  bool watch(subtext::local_ocr::Service* service) {
    std::lock_guard<std::mutex> lock(mutex_);
    service_ = service;
    return !signalled_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::mutex mutex_;
  subtext::local_ocr::Service* service_ = nullptr;
  bool signalled_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

}  // namespace

int main(int argc, char** argv) {
  StopOnSignal signals;
  int status = 0;
  const std::optional<Arguments> arguments =
      parse_arguments(argc, argv, std::cout, std::cerr, status);
  if (!arguments) return status;
  try {
    subtext::Credentials pair = subtext::parse_credentials(read_file(arguments->credentials));
    subtext::local_ocr::ServiceOptions options;
    options.cert_pem = read_file(arguments->cert);
    options.key_pem = read_file(arguments->key);
    options.client_id = pair.AK;
    options.client_secret = pair.SK;
    options.port = arguments->port;
    subtext::local_ocr::Engine engine(subtext::local_ocr::ModelFiles::in(arguments->models));
    subtext::local_ocr::Service service(
        options, [&engine](const cv::Mat& picture) { return engine.read(picture); });
    // The service must be out of the waiter's reach before it goes, however serve() ends.
    struct Unwatch {
      StopOnSignal& signals;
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
