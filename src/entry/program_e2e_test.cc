#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "testing/fake_ocr_service.h"
#include "testing/process.h"
#include "testing/service_variables.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

using testing::ProcessResult;
using testing::RecordedRequest;
using testing::ScriptedReply;

const std::string kNotice =
    "高精度的接口次数有限,请自己去注册https://cloud.baidu.com/product/ocr_general\n";
const std::string kAskPrecision = "请选择调用精度:1普通识别,2高精度识别\n";
const std::string kAskVideo = "请输入你的视频文件的完整目录和文件名:默认为 下载.mp4\n";
const std::string kAskRegion =
    "请输入字幕的矩形范围格式为:x1,y1,x2,y2 默认为:36,292,598,330 如果输入0则为全屏 \n"
    "矩形坐标可以先默认,然后运行显示起来用截图工具把字幕矩阵区域的坐标搞到来!\n";
const std::string kAskInterval = "请输入视频截图间隔多少帧,默认为60\n";
// What standard output holds once all four questions have been asked. Input comes from a pipe, so
// the typed answers are not echoed between the prompts.
const std::string kAllPrompts = kNotice + kAskPrecision + kAskVideo + kAskRegion + kAskInterval;
const std::string kCredentials = "AK=\"myApiKey123\"\nSK=\"mySecretKey456\"\n";
const std::string kConfirmation = "百度ak和sk myApiKey123\n";

// The real executable, built against the loopback service, started in a fresh working
// directory with its answers on standard input.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame number is read back from the uploaded snapshot, so a reply depends on which frame
    // was sent and not on the order of requests.
    loopback.service().set_handler([this](const RecordedRequest& request) -> ScriptedReply {
      if (request.path == "/oauth/2.0/token") return testing::token_reply();
      const int n = testing::frame_number_of(testing::decode_snapshot(request));
      return testing::words_reply(subtitle_for(n));
    });
    testing::write_file(dir.file("百度ak和sk.txt"), kCredentials);
    testing::write_test_video(dir.file("下载.mp4"), 250);
    // A desktop session has a runtime directory; without one Qt complains on stderr.
    environment["XDG_RUNTIME_DIR"] = runtime_dir.path();
  }

  ProcessResult run(const std::string& input) {
    return testing::run_process(SUBTEXT_LOOPBACK_EXE, dir.path(), input, environment);
  }

  // Grouped by endpoint, general ones first, so the order is not the order of arrival.
  std::vector<RecordedRequest> recognitions() {
    auto general = loopback.service().requests_to("/rest/2.0/ocr/v1/general_basic");
    auto accurate = loopback.service().requests_to("/rest/2.0/ocr/v1/accurate_basic");
    general.insert(general.end(), accurate.begin(), accurate.end());
    return general;
  }

  testing::TempDir dir;
  testing::TempDir runtime_dir;
  testing::LoopbackService loopback;
  // Declared after `loopback` because its initializer uses it, and members are initialized in
  // declaration order.
  std::map<std::string, std::string> environment = testing::program_environment(loopback);
  // The subtitle changes at frame 150. At an interval of 60, frames 60 and 120 carry the first
  // text and 180 and 240 the second.
  std::function<std::vector<std::string>(int)> subtitle_for = [](int n) {
    if (n < 150) return std::vector<std::string>{"你好,世界"};
    return std::vector<std::string>{"再见"};
  };
};

TEST_F(ProgramTest, DefaultsRunTheWholeVideoAndWriteTheTranscript) {
  // Five lines: precision 1, three empty answers for the defaults, and one for the final prompt.
  ProcessResult r = run("1\n\n\n\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kAllPrompts + kConfirmation + "你好,世界\n再见\n完成");
  // Two lines for four replies: a subtitle that stays on screen is expected in the transcript
  // once.
  EXPECT_EQ(testing::read_file(dir.file("test.txt")), "你好,世界\n再见\n");
  // The default region 36,292,598,330 gives 598 - 36 = 562 by 330 - 292 = 38.
  EXPECT_EQ(cv::imread(dir.file("1.png")).size(), cv::Size(562, 38));

  auto token = loopback.service().requests_to("/oauth/2.0/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].method, "GET");
  EXPECT_EQ(token[0].query,
            "grant_type=client_credentials&client_id=myApiKey123&client_secret=mySecretKey456");
  auto sent = loopback.service().requests_to("/rest/2.0/ocr/v1/general_basic");
  // There are four multiples of 60 up to 250: 60, 120, 180 and 240.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].query, "access_token=fake-token-123");
}

// Precision 1 must reach the general endpoint, while 2 and also -5 reach the accurate one. The
// region 10,20,30,40,50 gives a 20 by 20 snapshot, so the fifth number has no effect on the size.
// An interval of -60 samples as often as 60 would, and 120 typed in full-width digits halves the
// count to two.
TEST_F(ProgramTest, AnswersChooseEndpointVideoRegionAndInterval) {
  testing::write_test_video(dir.file("片段 一.mkv"), 40);
  struct {
    std::string answers;
    std::string path;
    size_t samples;
    cv::Size snapshot;
    std::string transcript;
  } cases[] = {
      {"2\n片段 一.mkv\n0\n1_0\n\n", "/rest/2.0/ocr/v1/accurate_basic", 4, {640, 360},
       "你好,世界\n\n"},
      {" +1\u3000\n\n36, 292, 598, 330\n１２０\n\n", "/rest/2.0/ocr/v1/general_basic", 2, {562, 38},
       "你好,世界\n再见\n"},
      {"-5\n\n10,20,30,40,50\n-60\n\n", "/rest/2.0/ocr/v1/accurate_basic", 4, {20, 20},
       "你好,世界\n再见\n"},
  };
  for (const auto& c : cases) {
    // Requests pile up over the cases, two of which share an endpoint, so only the difference
    // belongs to this run.
    const size_t before = loopback.service().requests_to(c.path).size();
    ProcessResult r = run(c.answers);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(loopback.service().requests_to(c.path).size() - before, c.samples) << c.answers;
    EXPECT_EQ(cv::imread(dir.file("1.png")).size(), c.snapshot) << c.answers;
    EXPECT_EQ(testing::read_file(dir.file("test.txt")), c.transcript) << c.answers;
  }
}

// " 0" is parsed as the list {0} instead of matching the whole-frame marker. The run still ends
// normally, but takes no snapshot, sends nothing for recognition and leaves an empty transcript.
TEST_F(ProgramTest, ARegionOfOneZeroIsNotTheWholeFrame) {
  ProcessResult r = run("1\n\n 0\n\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kAllPrompts + kConfirmation + "完成");
  EXPECT_TRUE(recognitions().empty());
  EXPECT_FALSE(testing::file_exists(dir.file("1.png")));
  EXPECT_EQ(testing::read_file(dir.file("test.txt")), "");
}

// `shown` ends with the prompt of the question that failed. Inputs that simply end early, such as
// "1\n", must fail in the same way as answers that cannot be parsed.
TEST_F(ProgramTest, BadAnswersStopAtOnceWithAOneLineError) {
  struct {
    std::string answers;
    std::string shown;
  } cases[] = {
      {"", kNotice + kAskPrecision},
      {"\n", kNotice + kAskPrecision},
      {"1.0\n", kNotice + kAskPrecision},
      {"＋1\n", kNotice + kAskPrecision},
      {"1\n", kNotice + kAskPrecision + kAskVideo},
      {"1\n\n", kNotice + kAskPrecision + kAskVideo + kAskRegion},
      {"1\n\n36,292,598,330,\n", kNotice + kAskPrecision + kAskVideo + kAskRegion},
      {"1\n\n36，292，598，330\n", kNotice + kAskPrecision + kAskVideo + kAskRegion},
      {"1\n\n36,,292,598\n", kNotice + kAskPrecision + kAskVideo + kAskRegion},
      {"1\n\n\n", kAllPrompts},
      {"1\n\n\n   \n", kAllPrompts},
      {"1\n\n\n6 0\n", kAllPrompts},
  };
  // An earlier transcript must survive a run that fails in the dialogue, so the output file may
  // not be emptied before the answers are complete.
  testing::write_file(dir.file("test.txt"), "earlier\n");
  for (const auto& c : cases) {
    ProcessResult r = run(c.answers);
    EXPECT_NE(r.exit_code, 0) << c.answers;
    // A non-zero exit code alone could also come from a crash, so death by signal is ruled out
    // separately.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.shown) << c.answers;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(loopback.service().requests().empty());
  EXPECT_EQ(testing::read_file(dir.file("test.txt")), "earlier\n");
  EXPECT_FALSE(testing::file_exists(dir.file("1.png")));
}

TEST_F(ProgramTest, CredentialFileFailuresStopBeforeAnyRequest) {
  // In turn: an empty file, a key without quotes, a missing second line, a blank line between the
  // two, and curly quotes in place of ASCII ones.
  const std::string files[] = {"", "AK=myApiKey123\nSK=\"x\"\n", "AK=\"myApiKey123\"",
                               "AK=\"myApiKey123\"\n\nSK=\"x\"\n", "AK=“myApiKey123”\nSK=\"x\"\n"};
  testing::write_file(dir.file("test.txt"), "earlier\n");
  for (const auto& content : files) {
    testing::write_file(dir.file("百度ak和sk.txt"), content);
    ProcessResult r = run("1\n\n\n\n\n");
    EXPECT_NE(r.exit_code, 0) << content;
    // The dialogue comes first, so all the prompts appear, but the confirmation line must not.
    EXPECT_EQ(r.out, kAllPrompts) << content;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // With the file gone altogether, the error has to name it so the user knows what to create.
  unlink(dir.file("百度ak和sk.txt").c_str());
  ProcessResult r = run("1\n\n\n\n\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("百度ak和sk.txt"), std::string::npos) << r.err;
  EXPECT_TRUE(loopback.service().requests().empty());
  EXPECT_EQ(testing::read_file(dir.file("test.txt")), "earlier\n");
}

// Four lines answer the questions and leave nothing for the final prompt. By then the transcript
// is complete, so it must be intact although the exit code reports a failure.
TEST_F(ProgramTest, EndedInputAtTheFinalPromptIsAnErrorAfterTheTranscript) {
  ProcessResult r = run("1\n\n\n\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, kAllPrompts + kConfirmation + "你好,世界\n再见\n完成");
  EXPECT_EQ(testing::read_file(dir.file("test.txt")), "你好,世界\n再见\n");
}

// The final line is read but not decoded, so broken UTF-8 and a line without LF are as good as an
// empty one.
TEST_F(ProgramTest, AnyLineAtTheFinalPromptEndsTheProgramNormally) {
  for (const std::string last : {"\n", "ok\r\n", "\xff\xfe\x80\n", "\xe4\xb8\n", "no line end"}) {
    ProcessResult r = run("1\n\n\n\n" + last);
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(last) << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kAllPrompts + kConfirmation + "你好,世界\n再见\n完成");
  }
}

TEST_F(ProgramTest, AMissingVideoEndsNormallyWithAnEmptyTranscriptAndSaysWhy) {
  testing::write_file(dir.file("test.txt"), "earlier\n");
  // The quotes are kept as part of the file name, so the name does not match the existing video.
  ProcessResult r = run("1\n\"下载.mp4\"\n\n0\nanything\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: \"\"下载.mp4\"\" could not be opened as a video; the transcript test.txt is "
            "empty\n")
      << "one line of its own; the video back ends' notes stay off the console";
  EXPECT_EQ(r.out, kAllPrompts + kConfirmation + "完成");
  EXPECT_EQ(testing::read_file(dir.file("test.txt")), "");
  // The token is requested even though no frame can be read.
  EXPECT_EQ(loopback.service().requests_to("/oauth/2.0/token").size(), 1u);
}


// The shipped program takes its service from the build alone; only the test build above reads
// the address from the environment.
TEST(ShippedProgram, HoldsNoTraceOfTheTestBuildsServiceVariables) {
  const std::string executable = testing::read_file(SUBTEXT_SHIPPED_EXE);
  // Searching an empty string finds nothing, so an unreadable executable would otherwise pass the
  // check below.
  ASSERT_FALSE(executable.empty());
  for (const char* variable : {testing::kServiceHostVariable, testing::kServiceCaVariable}) {
    EXPECT_EQ(executable.find(variable), std::string::npos) << variable;
    // Shows that the search does find these names in a binary that uses them, which gives the
    // negative result above its meaning.
    EXPECT_NE(testing::read_file(SUBTEXT_LOOPBACK_EXE).find(variable), std::string::npos);
  }
}

}  // namespace
}  // namespace subtext
