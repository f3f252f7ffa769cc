/*
 * Runs the whole extraction against a loopback service that refuses chosen recognitions, then
 * checks how often each sample was sent, what reached the transcript and the console, and what was
 * written to `err`. The fixture's handler counts the tries per frame and lets the test's own
 * lambda choose the answer. The last test needs no service and hands replies straight to
 * RefusalNotices.
 */
#include "run/service_refusals.h"

#include <gtest/gtest.h>

#include <sstream>

#include "run/run_extraction.h"
#include "testing/fake_ocr_service.h"
#include "testing/recording_preview.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

ScriptedReply refusal(int code, const std::string& message) {
  return {200, nlohmann::json{{"error_code", code}, {"error_msg", message}}.dump()};
}

// Runs a 130-frame video (samples at 60 and 120) whose recognitions are answered by
// `answer(frame, try)`, try counting from 1 for each frame.
class RefusalTest : public ::testing::Test {
 protected:
  void run(std::function<ScriptedReply(int frame, int attempt)> answer) {
    // The handler holds `answer` by reference, so nothing may reach the service after run() has
    // returned.
    loopback.service().set_handler([&](const RecordedRequest& request) {
      if (request.path == "/oauth/2.0/token") return testing::token_reply();
      const int n = testing::frame_number_of(testing::decode_snapshot(request));
      // Token requests have returned above and are not counted. A new map entry starts at 0, so a
      // frame's first try is numbered 1.
      return answer(n, ++tries[n]);
    });
    testing::write_test_video("video.mkv", 130);
    RunSettings settings;
    settings.mp4Name = "video.mkv";
    run_extraction(settings, {"ak", "sk"}, out, err, preview,
                   OcrService{loopback.host(), loopback.ca_file()});
  }

  testing::TempDir dir{true};
  testing::LoopbackService loopback;
  testing::RecordingPreview preview;
  std::ostringstream out, err;
  std::map<int, int> tries;
};

TEST_F(RefusalTest, ARateLimitedSampleIsSentAgainAndCollected) {
  run([](int n, int attempt) {
    if (n == 60 && attempt == 1) return refusal(18, "Open api qps request limit reached");
    return testing::words_reply({"S" + std::to_string(n)});
  });
  EXPECT_EQ(tries, (std::map<int, int>{{60, 2}, {120, 1}}));
  EXPECT_EQ(testing::read_file("test.txt"), "S60\nS120\n");
  EXPECT_EQ(out.str(), "S60\nS120\n");
  // A refusal that a repeat overcomes is not reported to the user.
  EXPECT_EQ(err.str(), "");
}

TEST_F(RefusalTest, ASampleRefusedEveryTimeIsPassedOverWithOneWarning) {
  run([](int n, int) {
    if (n == 60) return refusal(18, "Open api qps request limit reached");
    return refusal(4, "Open api request limit reached");
  });
  // Five tries are the first send and four repeats, one after each pause.
  EXPECT_EQ(tries, (std::map<int, int>{{60, 5}, {120, 5}}));
  EXPECT_EQ(testing::read_file("test.txt"), "");
  EXPECT_EQ(out.str(), "");
  const std::string warnings = err.str();
  // Ten refusals arrive but they carry two codes, hence two lines.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
  EXPECT_NE(warnings.find("error 18 (Open api qps request limit reached)"), std::string::npos);
  EXPECT_NE(warnings.find("error 4 "), std::string::npos);
}

TEST_F(RefusalTest, OtherRefusalsAreNotRepeatedAndToldOncePerCode) {
  run([](int, int) { return refusal(17, "Open api daily request limit reached"); });
  EXPECT_EQ(tries, (std::map<int, int>{{60, 1}, {120, 1}}));
  EXPECT_EQ(testing::read_file("test.txt"), "");
  const std::string warnings = err.str();
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_NE(warnings.find("daily"), std::string::npos);
  EXPECT_NE(warnings.find("error 17"), std::string::npos);
}

TEST_F(RefusalTest, AnErrorObjectWithoutACodeIsPassedOverSilently) {
  run([](int n, int) {
    // Valid JSON without an `error_code`, so there is neither a repeat nor a notice, and frame 120
    // is still collected.
    if (n == 60) return ScriptedReply{200, R"({"error_msg":"something"})"};
    return testing::words_reply({"S120"});
  });
  EXPECT_EQ(tries, (std::map<int, int>{{60, 1}, {120, 1}}));
  EXPECT_EQ(testing::read_file("test.txt"), "S120\n");
  EXPECT_EQ(err.str(), "");
}

TEST(RefusalNotices, KeepTheServiceMessageToOneLine) {
  std::ostringstream err;
  // Returns the text unchanged, so the line below shows only the cleaning done by the notice
  // itself.
  RefusalNotices notices(err, [](const std::string& text) { return text; });
  // U+0085 is a line break to some terminals, and U+009B opens a control sequence.
  notices.note(nlohmann::json{
      {"error_code", 999},
      {"error_msg", "line one\nline two\r\u0085three\u009b2J" + std::string(500, 'x')}});
  notices.note(nlohmann::json{{"error_code", 999}, {"error_msg", "again"}});
  const std::string line = err.str();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  // The line feed became one space, `\r` and U+0085 one each (two before "three"), and U+009B one
  // before "2J".
  EXPECT_NE(line.find("line one line two  three 2Jxxx"), std::string::npos) << line;
  // The 500 x's alone would exceed this, so the message has to be cut.
  EXPECT_LT(line.size(), 400u);
}

}  // namespace
}  // namespace subtext
