// subtext-batch --engine cloud against the fake service on loopback, on a port the system
// picks; the subtext-batch_loopback test build takes its address and trust store from the
// environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "ocr/baiduorc.h"
#include "testing/fake_ocr_service.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"
#include "testing/test_video.h"

namespace subtext::batch {
namespace {

using subtext::testing::ProcessResult;
using subtext::testing::RecordedRequest;
using subtext::testing::ScriptedReply;

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    subtext::testing::write_file(dir.file("keys.txt"),
                                 "AK=\"batchKey123\"\nSK=\"batchSecret456\"\n");
    // 150 frames at 25 fps, each band a flat colour that tells the frame's number.
    subtext::testing::write_test_video(dir.file("numbers.mp4"), 150);
  }

  ProcessResult run(const std::vector<std::string>& args,
                    std::map<std::string, std::string> environment = {}) {
    for (const auto& [name, value] : subtext::testing::program_environment(loopback)) {
      environment.emplace(name, value);
    }
    return subtext::testing::run_process(BATCH_LOOPBACK_EXE, args, dir.path(), "", environment,
                                         120);
  }

  subtext::testing::TempDir dir;
  subtext::testing::LoopbackService loopback;
};

TEST_F(CloudTest, ReadsThroughTheServiceWithTheKeysFile) {
  int refusals = 0;
  loopback.service().set_handler([&refusals](const RecordedRequest& request) -> ScriptedReply {
    if (request.path == "/oauth/2.0/token") return subtext::testing::token_reply();
    const int n = subtext::testing::frame_number_of(subtext::testing::decode_snapshot(request));
    // The rate limit passes after one refusal: the sample is sent again.
    if (n > 60 && n < 80 && refusals++ == 0) {
      return {200, R"({"error_code":18,"error_msg":"Open api qps request limit reached"})"};
    }
    if (n <= 50) return subtext::testing::words_reply({"第一句"});
    if (n <= 100) return subtext::testing::words_reply({});
    return subtext::testing::words_reply({"第二句", "两行"});
  });
  ProcessResult r = run({"--engine", "cloud", "--credentials", "keys.txt", "--precision", "2",
                         "--every", "0.5", "numbers.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the retry went through, so there is nothing to tell
  const std::vector<Cue> cues = testing::read_back_cues(dir.file("numbers.srt"));
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "第一句");
  EXPECT_EQ(cues[0].start_ms, 0);
  EXPECT_EQ(cues[0].end_ms, 2000);
  EXPECT_EQ(cues[1].text, "第二句\n两行");
  EXPECT_EQ(cues[1].start_ms, 4000);
  EXPECT_EQ(cues[1].end_ms, 6000);

  const auto token = loopback.service().requests_to("/oauth/2.0/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_NE(token[0].query.find("client_id=batchKey123"), std::string::npos);
  // Twelve samples, every band a new colour, plus the one sample sent again.
  EXPECT_EQ(loopback.service().requests_to("/rest/2.0/ocr/v1/accurate_basic").size(), 13u);
  for (const std::string& shown : {r.out, r.err}) {
    EXPECT_EQ(shown.find("batchKey123"), std::string::npos);
    EXPECT_EQ(shown.find("batchSecret456"), std::string::npos);
  }
}

// Pictures go to the service from memory: a run whose temporary directory cannot exist still
// reads, leaves no picture anywhere, and each request body is byte for byte the one the
// client sends for the same picture read from a file, as subtext sends it.
TEST_F(CloudTest, SendsPicturesFromMemoryWithTheBodyOfAFile) {
  loopback.service().set_handler([](const RecordedRequest& request) -> ScriptedReply {
    if (request.path == "/oauth/2.0/token") return subtext::testing::token_reply();
    return subtext::testing::words_reply({"第一句"});
  });
  ProcessResult r =
      run({"--engine", "cloud", "--credentials", "keys.txt", "--every", "1", "numbers.mp4"},
          {{"TMPDIR", dir.file("no-such-directory")}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Cue> cues = testing::read_back_cues(dir.file("numbers.srt"));
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "第一句");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
  }

  const auto sent = loopback.service().requests_to("/rest/2.0/ocr/v1/general_basic");
  ASSERT_EQ(sent.size(), 6u);
  const Baiduorc client("batchKey123", "batchSecret456",
                        OcrService{loopback.host(), loopback.ca_file()});
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string file = dir.file("sample" + std::to_string(i) + ".png");
    ASSERT_TRUE(cv::imwrite(file, subtext::testing::decode_snapshot(sent[i])));
    client.get_text(file);
    const auto from_file = loopback.service().requests_to("/rest/2.0/ocr/v1/general_basic");
    EXPECT_EQ(sent[i].body, from_file.back().body) << "sample " << i;
  }
}

TEST_F(CloudTest, RefusedKeysAndMissingOrBadKeysFileStopBeforeAnyVideo) {
  loopback.service().set_handler([](const RecordedRequest&) -> ScriptedReply {
    return {401, R"({"error":"invalid_client"})"};
  });
  ProcessResult refused = run({"--engine", "cloud", "--credentials", "keys.txt", "numbers.mp4"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("refused with HTTP 401"), std::string::npos) << refused.err;
  ProcessResult missing = run({"--engine", "cloud", "numbers.mp4"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot read the credentials file 百度ak和sk.txt"), std::string::npos)
      << missing.err;
  // A file given with --credentials is the one a parse error names.
  subtext::testing::write_file(dir.file("one_line.txt"), "\"batchKey123\"\n");
  ProcessResult bad = run({"--engine", "cloud", "--credentials", "one_line.txt", "numbers.mp4"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("the credentials file one_line.txt: line 2"), std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.err.find("batchKey123"), std::string::npos);
  EXPECT_FALSE(subtext::testing::file_exists(dir.file("numbers.srt")));
}

}  // namespace
}  // namespace subtext::batch
