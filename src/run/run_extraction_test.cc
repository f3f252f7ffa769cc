/*
 * Runs run_extraction end to end on generated videos and checks the requests, the snapshot, the
 * preview calls, the echo, the warnings and the transcript. The fixture's handler decodes the
 * frame number from each uploaded snapshot, records it in the samples list and answers from
 * replies that a test can change. Tests set the fixture's members first, then call run(), then
 * inspect what was recorded. Fixture state carries over between runs within one test, so loops
 * over cases reset whatever they compare.
 */
#include "run/run_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "common/error.h"
#include "testing/fake_ocr_service.h"
#include "testing/recording_preview.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

using testing::RecordingPreview;

struct Sample {
  int frame;
  cv::Size size;
};

// A run in a fresh working directory against the loopback service, whose "recognition" reads
// the frame number out of the snapshot and answers with subtitle_for(frame).
class RunExtractionTest : public ::testing::Test {
 protected:
  // The handler captures the fixture and reads its members at each request, so a test can replace
  // token_reply, recognition_reply or subtitle_for after SetUp.
  void SetUp() override {
    loopback.service().set_handler([this](const RecordedRequest& request) -> ScriptedReply {
      if (request.path == "/oauth/2.0/token") return token_reply;
      cv::Mat snapshot = testing::decode_snapshot(request);
      const int n = testing::frame_number_of(snapshot);
      // Recorded before the reply is chosen, so samples that get a failure status or an unreadable
      // body are counted too.
      samples.push_back({n, snapshot.size()});
      if (recognition_reply) return recognition_reply(n);
      return testing::words_reply(subtitle_for(n));
    });
  }

  // Each call writes to the same path, so a later video replaces the earlier one.
  void make_video(int frames, int width = 640, int height = 360) {
    testing::write_test_video(dir.file("video.mkv"), frames, width, height);
    settings.mp4Name = dir.file("video.mkv");
  }

  void run() {
    run_extraction(settings, {"ak", "sk"}, out, err, preview,
                   OcrService{loopback.host(), loopback.ca_file()});
  }

  std::vector<int> sampled_frames() const {
    std::vector<int> frames;
    for (const auto& s : samples) frames.push_back(s.frame);
    return frames;
  }

  size_t token_requests() { return loopback.service().requests_to("/oauth/2.0/token").size(); }

  testing::TempDir dir{true};
  testing::LoopbackService loopback;
  RunSettings settings;
  RecordingPreview preview;
  std::ostringstream out, err;
  ScriptedReply token_reply = testing::token_reply();
  std::function<std::vector<std::string>(int)> subtitle_for = [](int n) {
    return std::vector<std::string>{"frame " + std::to_string(n)};
  };
  // While this is empty, the handler builds its reply from subtitle_for; once set, it takes
  // precedence and can return any status or body.
  std::function<ScriptedReply(int)> recognition_reply;
  std::vector<Sample> samples;
};

struct SamplingCase {
  int frames;
  int64_t interval;
  std::vector<int> sampled;
};

TEST_F(RunExtractionTest, SamplesEveryIntervalthFrameUntilTheVideoEnds) {
  // Frames count from 1, and the run ends at the first sampled number past the video: with 250
  // frames and interval 60 that is 300, where no frame comes back. Interval -60 picks the same
  // frames as 60, since the remainder is zero at the same multiples.
  const SamplingCase cases[] = {
      {250, 60, {60, 120, 180, 240}},
      {120, 60, {60, 120}},
      {250, -60, {60, 120, 180, 240}},
      {5, 1, {1, 2, 3, 4, 5}},
      {50, 60, {}},
      {30, 7, {7, 14, 21, 28}},
  };
  for (const auto& c : cases) {
    make_video(c.frames);
    settings.timeS = c.interval;
    samples.clear();
    preview = RecordingPreview();
    out.str("");
    run();
    EXPECT_EQ(sampled_frames(), c.sampled) << c.frames << " frames, interval " << c.interval;
    EXPECT_EQ(preview.shown, c.sampled);
    EXPECT_EQ(preview.waits, std::vector<int>(c.sampled.size(), 20)) << "a 20 ms key wait each";
    EXPECT_EQ(preview.closed, 1);
    std::string transcript;
    for (int n : c.sampled) transcript += "frame " + std::to_string(n) + "\n";
    EXPECT_EQ(testing::read_file("test.txt"), transcript);
    EXPECT_EQ(out.str(), transcript);
    EXPECT_EQ(err.str(), "") << "the end of the video is no failure";
    if (!c.sampled.empty()) {
      // The sample past the end writes no file, so the snapshot left behind is still that of the
      // last real sample.
      EXPECT_EQ(testing::frame_number_of(cv::imread("1.png")), c.sampled.back());
    }
  }
}

TEST_F(RunExtractionTest, SnapshotIsTheRegionOrTheWholeFrameWhileThePreviewShowsTheFrame) {
  struct {
    Rectangle rectangle;
    cv::Size snapshot;
  } cases[] = {
      {std::vector<int64_t>{36, 292, 598, 330}, {562, 38}},
      {std::vector<int64_t>{0, -40, 640, 360}, {640, 40}},
      {std::vector<int64_t>{0, 300, 800, 400}, {640, 60}},
      {std::vector<int64_t>{10, 20, 30, 40, 50}, {20, 20}},
      {WholeFrame{}, {640, 360}},
  };
  make_video(20);
  // Twenty frames at interval 10 give two samples, at 10 and 20; number 30 finds no frame and ends
  // the run.
  settings.timeS = 10;
  for (const auto& c : cases) {
    settings.rectangle = c.rectangle;
    samples.clear();
    run();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].size, c.snapshot);
    EXPECT_EQ(cv::imread("1.png").size(), c.snapshot);
  }
  // The preview is not reset between the five cases, so it holds two frames for each, all at full
  // size whatever the crop was.
  EXPECT_EQ(preview.shown, (std::vector<int>{10, 20, 10, 20, 10, 20, 10, 20, 10, 20}));
  EXPECT_EQ(preview.shown_sizes, std::vector<cv::Size>(10, cv::Size(640, 360)));
}

TEST_F(RunExtractionTest, AnUnusableRegionEndsTheLoopBeforeAnySnapshot) {
  // Two lists are too short, one has y1 above y2, and in the last both y bounds clamp to 360,
  // which leaves no height.
  const std::vector<int64_t> regions[] = {
      {0}, {36, 292}, {36, 330, 598, 292}, {0, 400, 640, 500}};
  make_video(130);
  for (const auto& region : regions) {
    // Earlier content shows that the run really replaces the transcript with an empty one instead
    // of leaving it alone.
    testing::write_file("test.txt", "earlier\n");
    settings.rectangle = region;
    run();
    EXPECT_TRUE(samples.empty());
    EXPECT_FALSE(testing::file_exists("1.png"));
    EXPECT_EQ(testing::read_file("test.txt"), "");
    EXPECT_TRUE(preview.shown.empty());
  }
  // One token request for each of the four runs, although no snapshot was ever sent.
  EXPECT_EQ(token_requests(), 4u);
}

TEST_F(RunExtractionTest, AVideoThatDoesNotOpenGivesAnEmptyTranscript) {
  // A missing file, an existing video whose path is wrapped in literal quotation marks, and a
  // directory.
  const std::string paths[] = {dir.file("missing.mp4"), "\"" + dir.file("video.mkv") + "\"",
                               dir.path()};
  make_video(10);
  for (const auto& path : paths) {
    testing::write_file("test.txt", "earlier\n");
    settings.mp4Name = path;
    // Interval 0 must not throw here, because it is checked inside the read loop, which a video
    // that did not open never enters.
    settings.timeS = 0;
    err.str("");
    run();
    EXPECT_EQ(testing::read_file("test.txt"), "") << path;
    EXPECT_EQ(err.str(),
              "warning: \"" + path +
                  "\" could not be opened as a video; the transcript test.txt is empty\n");
  }
  EXPECT_EQ(token_requests(), 3u);
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(preview.shown.empty());
}

TEST_F(RunExtractionTest, StopsWithoutTranscriptWhereTheRunCannotGoOn) {
  struct {
    const char* name;
    int64_t interval;
    int token_status;
    std::function<ScriptedReply(int)> reply;
    bool snapshot_written;
    std::string echoed;
  } cases[] = {
      {"interval 0", 0, 200, nullptr, false, ""},
      {"no token", 60, 401, nullptr, true, ""},
      {"reply not JSON", 60, 200,
       [](int n) {
         if (n < 120) return testing::words_reply({"S1"});
         return ScriptedReply{200, "<html>busy</html>", "text/html"};
       },
       true, "S1\n"},
      {"empty reply body", 60, 200, [](int) { return ScriptedReply{200, ""}; }, true, ""},
  };
  make_video(250);
  for (const auto& c : cases) {
    testing::write_file("test.txt", "earlier\n");
    // Removed so that the check below tells whether this case wrote the snapshot, not an earlier
    // one.
    unlink("1.png");
    out.str("");
    settings.timeS = c.interval;
    token_reply = c.token_status == 200 ? testing::token_reply()
                                        : ScriptedReply{c.token_status, R"({"error":"invalid_client"})"};
    recognition_reply = c.reply;
    EXPECT_THROW(run(), Error) << c.name;
    EXPECT_EQ(testing::read_file("test.txt"), "earlier\n") << c.name;
    EXPECT_EQ(testing::file_exists("1.png"), c.snapshot_written) << c.name;
    EXPECT_EQ(out.str(), c.echoed) << c.name;
  }
  // Only the non-JSON case gets past a recognition, at frame 60; the others throw before their
  // first show.
  EXPECT_TRUE(preview.shown.size() <= 1u);
}

// Frame 120 gets status 500 and adds no text, but it is still previewed and the run goes on. S1 is
// written again at frame 240 because S2 came in between.
TEST_F(RunExtractionTest, AFailureStatusPassesTheSampleOver) {
  make_video(250);
  recognition_reply = [](int n) {
    if (n == 120) return ScriptedReply{500, "{}"};
    return testing::words_reply({n == 180 ? "S2" : "S1"});
  };
  run();
  EXPECT_EQ(sampled_frames(), (std::vector<int>{60, 120, 180, 240}));
  EXPECT_EQ(testing::read_file("test.txt"), "S1\nS2\nS1\n");
  EXPECT_EQ(preview.shown.size(), 4u);
}

TEST_F(RunExtractionTest, WholeFrameModeCollectsBlocks) {
  make_video(250);
  settings.rectangle = WholeFrame{};
  // The default interval 60 samples 60, 120, 180 and 240, so each block is seen twice in a row and
  // must be collected once. The transcript puts an empty line after each block; the echo does not.
  subtitle_for = [](int n) {
    if (n <= 120) return std::vector<std::string>{"第一行", "第二行"};
    return std::vector<std::string>{"第三行"};
  };
  run();
  EXPECT_EQ(testing::read_file("test.txt"), "第一行\n第二行\n\n第三行\n\n");
  EXPECT_EQ(out.str(), "第一行\n第二行\n第三行\n");
}

TEST_F(RunExtractionTest, OnlyALowerCaseQEndsTheLoop) {
  struct {
    std::deque<int> keys;
    std::vector<int> sampled;
  } cases[] = {
      {{-1, 'q'}, {10, 20}},
      {{'Q', 'x', 27, -1}, {10, 20, 30, 40, 50}},
      {{0x100000 | 'q'}, {10}},
  };
  make_video(50);
  settings.timeS = 10;
  for (const auto& c : cases) {
    samples.clear();
    preview.keys = c.keys;
    run();
    EXPECT_EQ(sampled_frames(), c.sampled);
    std::string transcript;
    for (int n : c.sampled) transcript += "frame " + std::to_string(n) + "\n";
    EXPECT_EQ(testing::read_file("test.txt"), transcript) << "the sample at q is kept";
  }
}

TEST_F(RunExtractionTest, ASnapshotThatCannotBeWrittenEndsTheLoopAndSaysWhy) {
  const std::string snapshot = dir.file("1.png");
  // Opening /dev/full succeeds but writing to it fails with ENOSPC, so the link imitates a full
  // disk at the snapshot's path.
  auto disk_full = [snapshot] {
    unlink(snapshot.c_str());
    ASSERT_EQ(symlink("/dev/full", snapshot.c_str()), 0);
  };
  struct {
    const char* name;
    std::function<void()> before_run;
    std::function<void()> after_first_sample;
    int failed_frame;
    std::string reason;
    std::string transcript;
  } cases[] = {
      {"a directory in the way", [&] { ASSERT_EQ(mkdir(snapshot.c_str(), 0755), 0); }, nullptr,
       60, std::strerror(EISDIR), ""},
      {"a full disk from the start", disk_full, nullptr, 60, std::strerror(ENOSPC), ""},
      {"the disk fills during the run", nullptr, disk_full, 120, std::strerror(ENOSPC),
       "frame 60\n"},
  };
  make_video(250);
  for (const auto& c : cases) {
    // The previous case may have left a directory or a link here; remove_all takes away either,
    // and removes the link itself rather than its target.
    std::filesystem::remove_all(snapshot);
    if (c.before_run) c.before_run();
    recognition_reply = [&](int n) {
      // The handler runs while frame 60 is being recognised, after its snapshot was written, so
      // the swapped path first fails at frame 120.
      if (n == 60 && c.after_first_sample) c.after_first_sample();
      return testing::words_reply({"frame " + std::to_string(n)});
    };
    err.str("");
    run();
    EXPECT_EQ(testing::read_file("test.txt"), c.transcript) << c.name;
    EXPECT_EQ(err.str(), "warning: the run stopped early at frame " +
                             std::to_string(c.failed_frame) +
                             ": the snapshot 1.png could not be written (" + c.reason +
                             "); test.txt holds the subtitles read until then\n")
        << c.name;
  }
}

// The sampled number is out of reach, so the run ends on 1000 empty reads in a row: after 30
// frames, that is at read 1030. INT64_MIN behaves alike, since a small count modulo it is the
// count itself, never zero.
TEST_F(RunExtractionTest, AnIntervalFarBeyondTheVideoEndsAfterItsLastFrame) {
  make_video(30);
  settings.timeS = INT64_MAX;
  run();
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(testing::read_file("test.txt"), "");
  settings.timeS = INT64_MIN;
  run();
  EXPECT_TRUE(samples.empty());
}

}  // namespace
}  // namespace subtext
