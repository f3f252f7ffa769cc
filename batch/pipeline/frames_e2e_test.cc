// The real subtext-batch, with no options, on libass renders over a panning photograph: every
// subtitle of a few frames is found, and starts and ends on its frame.
#include <gtest/gtest.h>

#include "testing/frame_video.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch {
namespace {

using subtext::testing::ProcessResult;
using subtext::testing::TempDir;
using testing::FrameCue;
using testing::FrameTruth;
using testing::FrameVideo;

// The band is given, so that the test is about following it, not finding it: the bottom fifth.
constexpr char kBottomFifth[] = "0,288,640,360";

struct FramesCase {
  const char* name;
  FrameVideo video;
};

FrameVideo video(const std::string& rate, int frames, std::vector<FrameCue> cues,
                 int drop_every = 0) {
  FrameVideo v;
  v.rate = rate;
  v.frames = frames;
  v.cues = std::move(cues);
  v.drop_every = drop_every;
  return v;
}

TEST(FramesEndToEnd, EveryCueOnItsFrames) {
  const std::vector<FramesCase> cases = {
      {"3, 5 and 8 frames at 25 fps",
       video("25", 56, {{"来了吗", 8, 3}, {"试试看", 20, 5}, {"我们走吧", 35, 8}})},
      {"back to back with no gap at 29.97 fps", video("30000/1001", 52,
                                                      {{"是的呀", 6, 8},
                                                       {"好的呀", 14, 8},
                                                       {"我们走吧", 22, 8},
                                                       {"我们走了", 30, 8},
                                                       {"你好啊", 38, 8}})},
      {"the same line twice, 3 frames apart, at 23.976 fps",
       video("24000/1001", 40, {{"好的朋友", 6, 10}, {"好的朋友", 19, 10}})},
      {"fades of 10 frames at 25 fps", video("25", 64, {{"时间过得真快", 8, 40, 10}})},
      {"variable frame rate (every fourth frame of 25 fps left out)",
       video("25", 64, {{"春天来了", 8, 7}, {"花都开了", 15, 7}, {"我们回家", 36, 9}}, 4)},
  };
  for (const FramesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<FrameTruth> truth = testing::render_frame_video(dir.file("v.mp4"), c.video);
    const ProcessResult r = subtext::testing::run_process(
        BATCH_EXE, {"-q", "--region", kBottomFifth, "-o", "v.srt", dir.file("v.mp4")}, dir.path(),
        "", subtext::testing::current_environment(), 300);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Cue> cues = testing::read_back_cues(dir.file("v.srt"));
    ASSERT_EQ(cues.size(), truth.size()) << subtext::testing::read_file(dir.file("v.srt"));
    // One frame, and the centiseconds of the ASS times the file is read back through.
    const double frame = 1000 / testing::rate_of(c.video.rate) + 10;
    for (size_t i = 0; i < cues.size(); ++i) {
      const FrameTruth& t = truth[i];
      EXPECT_EQ(cues[i].text, t.text);
      // A fade starts where its text becomes readable and ends where it no longer is.
      EXPECT_GE(cues[i].start_ms, t.start_ms - frame) << t.text;
      EXPECT_LE(cues[i].start_ms, t.start_ms + t.fade_ms + frame) << t.text;
      EXPECT_GE(cues[i].end_ms, t.end_ms - t.fade_ms - frame) << t.text;
      EXPECT_LE(cues[i].end_ms, t.end_ms + frame) << t.text;
    }
  }
}

}  // namespace
}  // namespace subtext::batch
