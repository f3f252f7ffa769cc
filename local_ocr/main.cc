#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine.h"
#include "entry/credentials.h"
#include "service.h"

namespace {

const char kUsage[] =
    "usage: subtext-local-ocr --cert FILE --key FILE --credentials FILE --models DIR [--port N]\n"
    "Serves the OCR token and recognition endpoints over HTTPS on 127.0.0.1 (default port "
    "8443).\n"
    "--credentials names a file like the program's: line 1 AK=\"...\", line 2 SK=\"...\"; the\n"
    "service grants tokens to that pair only. --models is the folder fetch_models.sh fills.\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

subtext::local_ocr::Service* running_service = nullptr;

void stop_on_signal(int) {
  if (running_service != nullptr) running_service->stop();
}

}  // namespace

int main(int argc, char** argv) {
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
      port = std::atoi(value.c_str());
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (cert.empty() || key.empty() || credentials.empty() || models.empty() || port <= 0 ||
      port > 65535) {
    std::cerr << kUsage;
    return 2;
  }
  // Bounds what one decoded picture may cost before its size is checked.
  setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "67108864", 0);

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
    running_service = &service;
    std::signal(SIGINT, stop_on_signal);
    std::signal(SIGTERM, stop_on_signal);
    std::cerr << "subtext-local-ocr: listening on https://127.0.0.1:" << service.port()
              << std::endl;
    service.serve();
    running_service = nullptr;
  } catch (const std::exception& e) {
    std::cerr << "subtext-local-ocr: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
