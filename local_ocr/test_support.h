#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>

#include "engine.h"
#include "service.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace subtext::local_ocr::testing {

// The pair the service under test grants tokens to.
inline const std::string kClientId = "local-test-id";
inline const std::string kClientSecret = "local-test-secret";

// The engine over the fetched models, loaded once for the whole test run.
Engine& shared_engine();

// A Service with the real engine on 127.0.0.1 (a free port), serving from a thread, with a
// certificate from a CA made at test time; the CA sits in ca_file() for clients.
class RunningService {
 public:
  // `timeout_s` bounds each step of a connection and `waiting_limit` the recognitions waiting
  // (see ServiceOptions); `reader`, when given, reads the pictures instead of the engine.
  explicit RunningService(int timeout_s = 10, LineReader reader = nullptr,
                          size_t waiting_limit = 8);
  ~RunningService();
  std::string host() const { return "127.0.0.1:" + std::to_string(service_->port()); }
  int port() const { return service_->port(); }
  std::string url(const std::string& path_and_query) const {
    return "https://" + host() + path_and_query;
  }
  const std::string& ca_file() const { return ca_file_; }

 private:
  subtext::testing::TestCa ca_;
  subtext::testing::TempDir dir_;
  std::string ca_file_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
};

// How a subtitle line is drawn: font, text colour, outline width, a translucent black box behind
// it, a hard shadow (offset in pixels, 0 for none), and the ffmpeg source drawn behind (a
// lavfi source with or without options; the size is added).
struct Look {
  std::string font = "Noto Sans CJK SC";
  std::string colour = "white";
  int outline = 2;
  bool box = false;
  int shadow = 0;
  std::string background = "smptehdbars";
};

// A line of text drawn by ffmpeg, centred in a picture of the given size, as burned-in
// subtitles are; by default white with a black outline over a pattern of colour bars.
cv::Mat render_line(const std::string& text, int width, int height, int font_size,
                    const Look& look = {});

// The PNG bytes of a picture.
std::string png_bytes(const cv::Mat& picture);

}  // namespace subtext::local_ocr::testing
