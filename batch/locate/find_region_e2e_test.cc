// The real subtext-batch finding the subtitle band: --find-region alone, and --region auto
// before reading, on videos rendered at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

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

// The default run finds the subtitles itself where the bottom fifth of the frame holds none:
// in the middle of a vertical video, and in two layers with their own timing beside a channel
// name that never changes.
TEST_F(FindRegionTest, DefaultRunReadsSubtitlesWhereverTheyAre) {
  VideoLook vertical;
  vertical.width = 360;
  vertical.height = 640;
  vertical.background = "smptehdbars";
  vertical.font_size = 24;
  const std::string middle = videos.file("vertical.mp4");
  testing::render_video(middle, vertical,
                        {{"今天的天气非常好", 0.5, 2.5, 400},
                         {"时间过得真快", 3.0, 5.5, 400},
                         {"明天早上八点见面", 6.0, 8.0, 400}});
  ProcessResult r = run({"--format", "txt", middle});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(middle + ": subtitle band 0,", 0), 0u) << r.err;
  EXPECT_EQ(subtext::testing::read_file(out.file("vertical.txt")),
            "今天的天气非常好\n时间过得真快\n明天早上八点见面\n");

  const std::string layers = render("layers.mp4", {{"新闻频道", 0.0, 10.0, 130},
                                                   {"今天的天气非常好", 0.5, 2.5, -1},
                                                   {"时间过得真快", 3.0, 5.5, -1},
                                                   {"明天早上八点见面", 6.0, 9.5, -1},
                                                   {"请大家注意安全", 1.5, 4.5, 20},
                                                   {"我会一直等你回来", 5.0, 8.0, 20}});
  r = run({"--format", "txt", layers});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(layers + ": subtitle bands ", 0), 0u) << r.err;
  EXPECT_EQ(subtext::testing::read_file(out.file("layers.txt")),
            "今天的天气非常好\n请大家注意安全\n时间过得真快\n我会一直等你回来\n明天早上八点见面\n");
  // In ASS each keeps its place: the top layer from the top, the bottom one from the bottom.
  r = run({"--format", "ass", layers});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string ass = subtext::testing::read_file(out.file("layers.ass"));
  EXPECT_NE(ass.find("{\\an8\\pos(320,"), std::string::npos) << ass;
  EXPECT_NE(ass.find("{\\an2\\pos(320,"), std::string::npos) << ass;
  ProcessResult probe =
      subtext::testing::run_process("/usr/bin/ffprobe",
                                    {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                     "csv=p=0", out.file("layers.ass")},
                                    out.path(), "", subtext::testing::current_environment(), 60);
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "ass\n");
}

// A line drawn higher for the last shot, after the bottom subtitles have stopped: the search
// sees it on too few samples to make a band, looks again where the bottom band stays silent, and
// finds it there.
TEST_F(FindRegionTest, DefaultRunFindsALineThatMovedUpForAShot) {
  VideoLook look;
  look.background = "smptehdbars";
  look.seconds = 12;
  const std::string video = videos.file("moved.mp4");
  testing::render_video(video, look,
                        {{"今天的天气非常好", 0.5, 2.5, -1},
                         {"时间过得真快", 3.0, 5.5, -1},
                         {"明天早上八点见面", 6.0, 8.0, -1},
                         {"小心，前面有危险", 9.0, 11.0, 150}});
  ProcessResult r = run({"--find-region", video});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  r = run({"--format", "txt", video});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(subtext::testing::read_file(out.file("moved.txt")),
            "今天的天气非常好\n时间过得真快\n明天早上八点见面\n小心，前面有危险\n");
}

// A 40-minute video whose second layer (yellow, at the top) shows for four minutes only: a
// tenth of the film's samples would be more than it has, so the search finds it window by
// window and the layer's band is read for those minutes only. The text is numbered by drawtext
// so that two filters per layer draw a new line every few seconds.
TEST_F(FindRegionTest, DefaultRunFindsALayerShownForMinutesOfALongVideo) {
  const std::string video = videos.file("long.mp4");
  const std::string bottom =
      "drawtext=font='Noto Sans CJK SC':fontsize=28:fontcolor=white:borderw=2:bordercolor=black:"
      "x=(w-tw)/2:y=h-60:text='第%{eif\\:trunc(t/10)\\:d}句 ";
  const std::string top =
      "drawtext=font='Noto Sans CJK SC':fontsize=26:fontcolor=yellow:borderw=2:"
      "bordercolor=black:x=(w-tw)/2:y=24:text='旁白%{eif\\:trunc(t/8)\\:d} ";
  const std::string filters =
      bottom + "走吧':enable='lt(mod(t\\,40)\\,7)'," + bottom +
      "我们一起回家吧':enable='between(mod(t\\,40)\\,10\\,17)'," + bottom +
      "明天早上八点在车站见面':enable='between(mod(t\\,40)\\,20\\,27)'," + bottom +
      "好的':enable='between(mod(t\\,40)\\,30\\,37)'," + top +
      "山上的花开了':enable='between(t\\,1200\\,1440)*lt(mod(t\\,16)\\,5)'," + top +
      "远方':enable='between(t\\,1200\\,1440)*between(mod(t\\,16)\\,8\\,13)'";
  const ProcessResult render = subtext::testing::run_process(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "smptehdbars=s=640x360:r=2:d=2400",
       "-vf", filters, "-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-pix_fmt", "yuv420p",
       video},
      videos.path(), "", subtext::testing::current_environment(), 300);
  ASSERT_EQ(render.exit_code, 0) << render.err;

  const ProcessResult r = run({"-o", "long.srt", video});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("subtitle bands "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" (from 0:19:"), std::string::npos) << r.err;
  // Every line of the top layer, each once, between 20:00 and 24:00.
  size_t top_lines = 0;
  for (const Cue& cue : testing::read_back_cues(out.file("long.srt"))) {
    const bool top_line = cue.text.find("远方") != std::string::npos ||
                          cue.text.find("山上的花开了") != std::string::npos;
    if (!top_line) continue;
    ++top_lines;
    EXPECT_GE(cue.start_ms, 1200 * 1000) << cue.text;
    EXPECT_LE(cue.end_ms, 1441 * 1000) << cue.text;
  }
  EXPECT_EQ(top_lines, 30u);
}

// Without recurring text the default run reads the bottom fifth, as --region has it by default
// elsewhere, and says so.
TEST_F(FindRegionTest, DefaultRunWithoutBandsReadsTheBottomFifth) {
  const std::string plain = render("plain.mp4", {});
  ProcessResult r = run({"-o", "plain.srt", plain});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("reading the bottom fifth of the frame"), std::string::npos) << r.err;
  EXPECT_EQ(subtext::testing::read_file(out.file("plain.srt")), "");
}

}  // namespace
}  // namespace subtext::batch
