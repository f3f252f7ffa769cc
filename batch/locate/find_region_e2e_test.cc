// The real subtext-batch finding the subtitle band: --find-region alone, and --region auto
// before reading, on videos rendered at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "testing/test_support.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

using subtext::testing::file_exists;
using subtext::testing::ProcessResult;
using subtext::testing::TempDir;
using testing::ShownLine;
using testing::VideoLook;

// Subtitles at `y` (-1: the bottom fifth) over colour bars. (Over testsrc2, the detection
// model takes its checkerboard for lines of text and its timecode recurs in every frame.)
std::vector<ShownLine> lines_at(int y) {
  return {{"今天的天气非常好", 0.5, 2.5, y},
          {"这部电影讲述了一个感人的故事", 3.0, 5.5, y},
          {"明天早上八点在车站见面", 6.0, 8.0, y},
          {"时间过得真快", 8.5, 9.8, y}};
}

class FindRegionTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args) {
    return subtext::testing::run_process(BATCH_EXE, args, out.path(), "",
                                         subtext::testing::current_environment(), 300);
  }
  std::string render(const std::string& name, const std::vector<ShownLine>& lines) {
    const std::string path = videos.file(name);
    VideoLook look;
    look.background = "smptehdbars";
    testing::render_video(path, look, lines);
    return path;
  }
  TempDir videos, out;
};

TEST_F(FindRegionTest, PrintsOneLineAndDrawsTheBand) {
  const std::string video = render("bottom.mp4", lines_at(-1));
  ProcessResult r = run({"--find-region", video});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int x1, y1, x2, y2;
  char end;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%d,%d,%d,%d%c", &x1, &y1, &x2, &y2, &end), 5) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  // The lines' middle is 36 rows above the bottom; 28-pixel text with its outline.
  EXPECT_LE(y1, 360 - 36 - 16);
  EXPECT_GE(y2, 360 - 36 + 16);
  EXPECT_LE(y2 - y1, 2 * 36);
  EXPECT_EQ(cv::imread(out.file("bottom.region.png")).size(), cv::Size(640, 360));

  ProcessResult named = run({"--find-region", video, "--find-region-image", "band.png"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.out, r.out);
  EXPECT_TRUE(file_exists(out.file("band.png")));
}

TEST_F(FindRegionTest, NoRecurringTextIsOneLineAndExitOne) {
  const std::string video = render("plain.mp4", {});
  ProcessResult r = run({"--find-region", video});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "subtext-batch: " + video +
                       ": shows no recurring text in 30 sampled frames, so no subtitle band was "
                       "found; give one with --region x1,y1,x2,y2\n");
  EXPECT_FALSE(file_exists(out.file("plain.region.png")));

  ProcessResult missing = run({"--find-region", "missing.mp4"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "subtext-batch: missing.mp4: cannot be read as a video\n");
}

TEST_F(FindRegionTest, AutoRegionReadsSubtitlesTheDefaultBandMisses) {
  const std::string video = render("top.mp4", lines_at(40));
  ProcessResult bottom = run({"--format", "txt", "-o", "bottom.txt", video});
  ASSERT_EQ(bottom.exit_code, 0) << bottom.err;
  EXPECT_EQ(subtext::testing::read_file(out.file("bottom.txt")), "");
  EXPECT_EQ(bottom.err, "subtext-batch: " + video +
                            ": no subtitles in the bottom fifth of the frame; --find-region shows "
                            "where they are, --region auto reads them there\n");

  ProcessResult found = run({"--region", "auto", "--format", "txt", video});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.err.rfind(video + ": subtitle band ", 0), 0u) << found.err;
  EXPECT_EQ(std::count(found.err.begin(), found.err.end(), '\n'), 1) << found.err;
  EXPECT_EQ(
      subtext::testing::read_file(out.file("top.txt")),
      "今天的天气非常好\n这部电影讲述了一个感人的故事\n明天早上八点在车站见面\n时间过得真快\n");

  ProcessResult none = run({"--region", "auto", "-o", "none.srt", render("plain.mp4", {})});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no subtitle band was found"), std::string::npos) << none.err;
  EXPECT_FALSE(file_exists(out.file("none.srt")));
}

}  // namespace
}  // namespace subtext::batch
