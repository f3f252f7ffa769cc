/*
 * Runs the HTTPS service inside a test and draws the pictures sent to it. A RunningService writes
 * its own CA's certificate to a temporary directory, has that CA issue a loopback certificate and
 * serves from a thread until it is destroyed; unless given a reader, it reads pictures with the
 * shared engine. Subtitle lines are drawn by the ffmpeg command by way of temporary files, and
 * png_bytes encodes a picture for a request body.
 */
#include "test_support.h"

#include <chrono>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

namespace subtext::local_ocr::testing {

using subtext::testing::TempDir;
using subtext::testing::write_file;

Engine& shared_engine() {
  // Built at the first call, so a RunningService given its own reader does not make the models
  // load.
  static Engine engine(ModelFiles::in(LOCAL_OCR_MODELS));
  return engine;
}

RunningService::RunningService(int timeout_s, LineReader reader, size_t waiting_limit)
    : ca_file_(dir_.file("ca.pem")) {
  write_file(ca_file_, ca_.cert_pem());
  const subtext::testing::CertAndKey cert = ca_.issue_loopback_cert();
  ServiceOptions options;
  options.cert_pem = cert.cert_pem;
  options.key_pem = cert.key_pem;
  options.client_id = kClientId;
  options.client_secret = kClientSecret;
  // Low enough for tests to exceed cheaply: a 3 MiB body or a picture 2001 pixels wide is over the
  // limit.
  options.max_body = size_t{2} << 20;
  options.max_side = 2000;
  options.timeout_s = timeout_s;
  options.waiting_limit = waiting_limit;
  if (!reader) {
    Engine& engine = shared_engine();
    reader = [&engine](const cv::Mat& picture) { return engine.read(picture); };
  }
  service_ = std::make_unique<Service>(options, std::move(reader));
  thread_ = std::thread([this] { service_->serve(); });
  // Clients may come as soon as the constructor returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!service_->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RunningService::~RunningService() {
  // stop() makes serve() return; without it join() would not end.
  service_->stop();
  thread_.join();
}

cv::Mat render_line(const std::string& text, int width, int height, int font_size,
                    const Look& look) {
  TempDir dir;
  const std::string text_file = dir.file("line.txt");
  const std::string picture = dir.file("line.png");
  // Kept in a file, the text needs no escaping for the shell or for the filter's quoting.
  write_file(text_file, text);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string draw = "drawtext=font='" + look.font + "':textfile='" + text_file +
                     "':fontsize=" + std::to_string(font_size) + ":fontcolor=" + look.colour +
                     ":borderw=" + std::to_string(look.outline) + ":bordercolor=black";
  if (look.box) draw += ":box=1:boxcolor=black@0.5:boxborderw=" + std::to_string(font_size / 5);
  if (look.shadow > 0) {
    draw += ":shadowcolor=black@0.7:shadowx=" + std::to_string(look.shadow) +
            ":shadowy=" + std::to_string(look.shadow);
  }
  // A source's first option follows '=' and later ones ':', so smptehdbars becomes
  // smptehdbars=size=562x38, while color=c=gray becomes color=c=gray:size=562x38.
  const char* joint = look.background.find('=') == std::string::npos ? "=" : ":";
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + look.background + joint +
                              "size=" + size + " -frames:v 1 -vf \"" + draw +
                              ":x=(w-tw)/2:y=(h-th)/2\" '" + picture + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not draw a line");
  cv::Mat image = cv::imread(picture, cv::IMREAD_COLOR);
  if (image.empty()) throw std::runtime_error("ffmpeg drew no picture");
  return image;
}

std::string png_bytes(const cv::Mat& picture) {
  std::vector<unsigned char> bytes;
  cv::imencode(".png", picture, bytes);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace subtext::local_ocr::testing
