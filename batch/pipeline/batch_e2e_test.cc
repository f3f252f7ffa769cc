// The real subtext-batch on videos rendered at test time, read with the local engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch {
namespace {

using subtext::testing::ProcessResult;
using subtext::testing::TempDir;
using testing::ShownLine;
using testing::VideoLook;

constexpr double kFps = 25;

// A single-character change and a same-length replacement without a gap, and a line shown
// again after a gap.
const std::vector<ShownLine> kLines = {
    {"今天的天气非常好", 0.30, 2.10}, {"今天的天气非常坏", 2.11, 3.90},
    {"明天早上八点见面", 3.91, 5.90}, {"时间过得真快", 6.50, 8.00},
    {"时间过得真快", 9.00, 10.50},
};

struct Summary {
  int subtitles = -1, samples = -1, calls = -1, reused = -1;
};

Summary summary_of(const std::string& out) {
  std::smatch m;
  Summary s;
  static const std::regex line(
      R"((\d+) subtitles, (\d+) samples, (\d+) engine calls, (\d+) reused samples)");
  if (std::regex_search(out, m, line)) {
    s = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  }
  return s;
}

class BatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videos_ = new TempDir();
    VideoLook moving;
    moving.seconds = 12;
    testing::render_video(videos_->file("moving.mp4"), moving, kLines);
    VideoLook still = moving;
    still.background = "smptebars";
    testing::render_video(videos_->file("still.mp4"), still, kLines);
  }
  static void TearDownTestSuite() { delete videos_; }

  ProcessResult run(const std::vector<std::string>& args) {
    return subtext::testing::run_process(BATCH_EXE, args, out.path(), "",
                                         subtext::testing::current_environment(), 300);
  }
  // These tests are about reading a band, not finding it (find_region_e2e_test.cc does): they
  // read the bottom fifth of their 640x360 videos, where the lines are, without the search.
  ProcessResult run_in_bottom_fifth(std::vector<std::string> args) {
    args.insert(args.begin(), {"--region", "0,288,640,360"});
    return run(args);
  }

  // Every cue of the file matches kLines in order, texts exactly, times within `slack_ms`.
  void expect_lines(const std::string& file, double slack_ms) {
    const std::vector<Cue> cues = testing::read_back_cues(file);
    ASSERT_EQ(cues.size(), kLines.size()) << subtext::testing::read_file(file);
    for (size_t i = 0; i < cues.size(); ++i) {
      const double start = 1000 * testing::first_frame_at_or_after(kLines[i].from_s, kFps);
      const double end = 1000 * testing::first_frame_at_or_after(kLines[i].to_s + 1e-3, kFps);
      EXPECT_EQ(cues[i].text, kLines[i].text);
      EXPECT_NEAR(cues[i].start_ms, start, slack_ms) << kLines[i].text;
      EXPECT_NEAR(cues[i].end_ms, end, slack_ms) << kLines[i].text;
    }
  }

  static TempDir* videos_;
  TempDir out;
};

TempDir* BatchTest::videos_ = nullptr;

TEST_F(BatchTest, SamplesTextsAndTimesWithinOneInterval) {
  ProcessResult r = run_in_bottom_fifth({"--every", "0.5", videos_->file("moving.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // not a terminal: no progress line
  expect_lines(out.file("moving.srt"), 500 + 10);
  EXPECT_EQ(summary_of(r.out).subtitles, 5) << r.out;
  EXPECT_EQ(summary_of(r.out).samples, 24) << r.out;
}

// Over a still background; over a moving one, a background edge that crosses the band between
// two samples can draw the boundary to itself.
TEST_F(BatchTest, ExactTimesWithinOneFrame) {
  ProcessResult r = run_in_bottom_fifth(
      {"--exact-times", "--format", "vtt", "-o", "x.vtt", videos_->file("still.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_lines(out.file("x.vtt"), 1000 / kFps + 10);
}

TEST_F(BatchTest, ReusedBandsLoseNothing) {
  ProcessResult r = run_in_bottom_fifth({videos_->file("still.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_lines(out.file("still.srt"), 1000 / kFps + 10);
  const Summary s = summary_of(r.out);
  EXPECT_EQ(s.calls + s.reused, s.samples) << r.out;
  // Five subtitles and the empty bands around them need about ten readings.
  EXPECT_LE(s.calls, 12) << r.out;
}

TEST_F(BatchTest, WholeFrameKeepsTheLinesOfAFrameInOrder) {
  TempDir dir;
  VideoLook look;
  look.seconds = 4;
  look.background = "smptehdbars";
  testing::render_video(dir.file("two.mp4"), look,
                        {{"春天来了", 1.0, 3.0, 40}, {"花都开了", 1.0, 3.0, 280}});
  ProcessResult r = run({"--region", "0", "--format", "txt", dir.file("two.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(subtext::testing::read_file(out.file("two.txt")), "春天来了\n花都开了\n\n");
}

TEST_F(BatchTest, OddFrameRateKeepsTime) {
  TempDir dir;
  VideoLook look;
  look.seconds = 6;
  look.rate = "24000/1001";
  testing::render_video(dir.file("ntsc.mp4"), look, {{"我会一直等你回来", 3.0, 5.0}});
  ProcessResult r = run_in_bottom_fifth({"--exact-times", dir.file("ntsc.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Cue> cues = testing::read_back_cues(out.file("ntsc.srt"));
  ASSERT_EQ(cues.size(), 1u);
  const double fps = 24000.0 / 1001;
  EXPECT_NEAR(cues[0].start_ms, 1000 * testing::first_frame_at_or_after(3.0, fps), 1000 / fps + 10);
  EXPECT_NEAR(cues[0].end_ms, 1000 * testing::first_frame_at_or_after(5.001, fps), 1000 / fps + 10);
}

TEST_F(BatchTest, OneBadVideoDoesNotStopTheBatch) {
  ProcessResult r = run_in_bottom_fifth({"missing.mp4", videos_->file("still.mp4"), "-q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "subtext-batch: missing.mp4: No such file or directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing::read_back_cues(out.file("still.srt")).size(), kLines.size());
}

// A failure that is no error of this program's own (here a library's exception on a state
// file whose version is a number) fails that video only; the next one is read.
TEST_F(BatchTest, AnUnforeseenFailureStopsOnlyItsVideo) {
  subtext::testing::write_file(out.file("still.srt.state"),
                               "{\"subtext-batch state\":1,\"version\":5}\n");
  ProcessResult r = run_in_bottom_fifth(
      {"--resume", "-q", videos_->file("still.mp4"), videos_->file("moving.mp4")});
  EXPECT_EQ(r.exit_code, 1);
  // One line, and not the project's own error: mending that reading needs another input here.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("still.mp4: unexpected failure: "), std::string::npos) << r.err;
  EXPECT_FALSE(subtext::testing::file_exists(out.file("still.srt")));
  EXPECT_EQ(testing::read_back_cues(out.file("moving.srt")).size(), kLines.size());
}

// Two recordings joined into one transport stream, the second smaller: its subtitle is read
// in the band measured on the first, and the change of size is told once.
TEST_F(BatchTest, APictureSizeChangeMidwayKeepsTheRest) {
  TempDir dir;
  VideoLook big;
  big.seconds = 2;
  big.background = "smptebars";
  VideoLook small = big;
  small.width = 480;
  small.height = 270;
  small.font_size = 21;
  testing::render_video(dir.file("big.mp4"), big, {{"今天的天气非常好", 0.5, 1.5}});
  testing::render_video(dir.file("small.mp4"), small, {{"明天早上八点见面", 0.5, 1.5}});
  const std::string joined = dir.file("joined.ts");
  const std::string command = "ffmpeg -nostdin -v error -i '" + dir.file("big.mp4") +
                              "' -c copy -f mpegts - > '" + joined + "' && ffmpeg -nostdin -v " +
                              "error -i '" + dir.file("small.mp4") + "' -c copy -f mpegts - >> '" +
                              joined + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ProcessResult r = run({"-q", joined});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "subtext-batch: " + joined +
                       ": the picture changes size from 640x360 to 480x270 midway; such frames "
                       "were scaled to 640x360\n");
  const std::vector<Cue> cues = testing::read_back_cues(out.file("joined.srt"));
  ASSERT_EQ(cues.size(), 2u) << subtext::testing::read_file(out.file("joined.srt"));
  EXPECT_EQ(cues[0].text, "今天的天气非常好");
  EXPECT_EQ(cues[1].text, "明天早上八点见面");
}

// "-o -" writes the subtitles to standard output, and the summary to standard error, and
// nothing into the working directory (a directory in the way of "-.state" stands for one that
// cannot be written); "-o" onto a symbolic link writes the file it leads to, and the link stays.
TEST_F(BatchTest, WritesToStandardOutputAndThroughALink) {
  std::filesystem::create_directories(out.file("-.state"));
  ProcessResult r = run_in_bottom_fifth({"-o", "-", videos_->file("still.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(subtext::testing::file_exists(out.file("-")));
  EXPECT_TRUE(std::filesystem::is_empty(out.file("-.state")));
  subtext::testing::write_file(out.file("piped.srt"), r.out);
  expect_lines(out.file("piped.srt"), 500 + 10);
  EXPECT_NE(r.err.find("5 subtitles"), std::string::npos) << r.err;

  ASSERT_EQ(symlink("kept/real.srt", out.file("link.srt").c_str()), 0);
  ASSERT_EQ(mkdir(out.file("kept").c_str(), 0755), 0);
  ProcessResult linked = run_in_bottom_fifth({"-q", "-o", "link.srt", videos_->file("still.mp4")});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  struct stat info {};
  ASSERT_EQ(lstat(out.file("link.srt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(subtext::testing::read_file(out.file("kept/real.srt")), r.out);
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;  // "VIDEO" stands for a good video
  int exit_code;
  const char* message;  // part of the one error line
};

TEST_F(BatchTest, BadInputsGetOneLineAndNoFile) {
  subtext::testing::write_file(out.file("notes.txt"), "not a video at all\n");
  subtext::testing::write_file(out.file("empty.mp4"), "");
  std::filesystem::create_directories(out.file("novideos"));
  // A song with its cover art, as music files come.
  const std::string song =
      "ffmpeg -nostdin -v error -f lavfi -i sine=d=1 -f lavfi -i "
      "testsrc2=size=64x64:d=0.04 -map 0 -map 1 -c:v mjpeg "
      "-disposition:v attached_pic '" +
      out.file("song.mp3") + "'";
  ASSERT_EQ(std::system(song.c_str()), 0);
  const std::vector<BadCase> cases = {
      {"no such file", {"nothing.mp4"}, 1, "nothing.mp4: No such file or directory"},
      {"not a video", {"notes.txt"}, 1, "notes.txt: cannot be read as a video"},
      {"empty file", {"empty.mp4"}, 1, "empty.mp4: is an empty file"},
      {"a directory without videos", {"novideos"}, 1, "novideos: holds no video files"},
      {"audio with cover art",
       {"song.mp3"},
       1,
       "song.mp3: has no video stream, only a still picture attached to its audio"},
      {"unknown option", {"--speed", "9", "VIDEO"}, 2, "--speed"},
      {"bad interval", {"--every", "-1", "VIDEO"}, 2, "--every \"-1\""},
      {"no video", {}, 2, "videos is required"},
      {"region outside",
       {"--region", "700,0,800,100", "VIDEO"},
       1,
       "the region 700,0,800,100 lies outside the 640x360 frame"},
      {"unwritable output", {"--output-dir", "/nonexistent/dir", "VIDEO"}, 1, "cannot write"},
      // Found before any video is read: one line, not one a video.
      {"unwritable output for two videos",
       {"--output-dir", "/nonexistent/dir", "VIDEO", "nothing.mp4"},
       1,
       "cannot write into --output-dir /nonexistent/dir"},
      {"two videos, one output file", {"VIDEO", "VIDEO"}, 1, "would both write ./still.srt"},
      {"no models directory",
       {"--models", "/nonexistent", "VIDEO"},
       2,
       "local_ocr/fetch_models.sh"},
      {"no models in it", {"--models", "/", "VIDEO"}, 1, "local_ocr/fetch_models.sh"},
      {"a language without its pack",
       {"--lang", "eng+tha", "VIDEO"},
       1,
       "install it with: apt-get install tesseract-ocr-tha"},
  };
  for (const BadCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a == "VIDEO" ? videos_->file("still.mp4") : a);
    ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(subtext::testing::file_exists(out.file("still.srt"))) << c.name;
  }
}

TEST_F(BatchTest, HelpAndVersion) {
  ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--exact-times", "--serve"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  ProcessResult version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("subtext-batch ", 0), 0u);
}

}  // namespace
}  // namespace subtext::batch
