/*
 * Covers three outcomes of WindowPreview against the real HighGUI: a failed display probe, an
 * exception from imshow, and a key that ends a full extraction run. The first test points DISPLAY
 * at another server itself, while the other two skip when the variable is unset. The last one
 * combines a generated video, a loopback recognition service and a key press sent from a second
 * thread while the run blocks the test thread.
 */
#include "run/preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <sstream>

#include "common/error.h"
#include "run/run_extraction.h"
#include "testing/fake_ocr_service.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

// These tests drive the real HighGUI window; the test command runs them under Xvfb.
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(WindowPreview, NoDisplayIsAnErrorNotACrash) {
  const char* saved = std::getenv("DISPLAY");
  // The value is copied before setenv runs, because the pointer from getenv may refer to storage
  // that setenv replaces.
  const std::string previous = saved ? saved : "";
  setenv("DISPLAY", ":987", 1);
  WindowPreview preview;
  cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_THROW(preview.show(frame), Error);
  if (saved) setenv("DISPLAY", previous.c_str(), 1);
}

TEST(WindowPreview, OpenCVsRefusalIsOneLineWithoutItsSourcePaths) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  WindowPreview preview;
  try {
    // The display probe passes here, so the empty matrix reaches imshow, and its cv::Exception is
    // what show turns into an Error.
    preview.show(cv::Mat());
    ADD_FAILURE() << "an empty frame was shown";
  } catch (const Error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("cannot show the preview window: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find(".cpp"), std::string::npos) << message;
  }
  preview.close();
}

TEST(WindowPreview, AQPressedInTheWindowEndsTheRun) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  testing::TempDir dir(true);
  testing::LoopbackService loopback;
  // With interval 1 each frame is sampled and followed by a key wait of up to 20 ms, so 600 frames
  // leave about 12 seconds for the key to arrive.
  const int frames = 600;
  testing::write_test_video("video.mkv", frames, 320, 180);
  std::atomic<int> recognised{0};
  loopback.service().set_handler([&](const testing::RecordedRequest& request) {
    if (request.path == "/oauth/2.0/token") return testing::token_reply();
    ++recognised;
    return testing::words_reply({"frame " + std::to_string(testing::frame_number_of(
                                               testing::decode_snapshot(request)))});
  });

  // The key goes to the focused "image" window through the X server, as a user's would.
  auto presser = std::async(std::launch::async, [] {
    // The search waits for the window to appear, so this may start before the first frame is
    // shown; the timeout keeps get() below from blocking forever if no window comes.
    return std::system(
        "timeout 60 xdotool search --sync --onlyvisible --name '^image$' windowfocus --sync key q "
        ">/dev/null 2>&1");
  });

  RunSettings settings;
  settings.mp4Name = "video.mkv";
  settings.rectangle = WholeFrame{};
  settings.timeS = 1;
  std::ostringstream out, err;
  WindowPreview preview;
  run_extraction(settings, {"ak", "sk"}, out, err, preview,
                 OcrService{loopback.host(), loopback.ca_file()});
  EXPECT_EQ(presser.get(), 0);

  EXPECT_GT(recognised.load(), 0);
  EXPECT_LT(recognised.load(), frames) << "q must end the loop before the video ends";
  // The sample at which q came was collected: every block sent is in the transcript, each a
  // line and an empty line.
  const std::string transcript = testing::read_file("test.txt");
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 2 * recognised.load());
}

}  // namespace
}  // namespace subtext
