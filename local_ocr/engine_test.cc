#include "engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "test_support.h"
#include "testing/temp_dir.h"

namespace subtext::local_ocr::testing {
namespace {

// A service reads pictures of every size in turn for days: each reading must be the same as on
// a fresh engine, whatever sizes came before. The engine here is its own, so that the first
// picture it sees is the first of the table.
TEST(EngineTest, ReadsEveryPictureWhateverSizesCameBefore) {
  cv::Mat frame = render_line("我会一直等你回来", 1280, 720, 44);
  render_line("故事到这里就结束了", 1280, 80, 44).copyTo(frame(cv::Rect(0, 620, 1280, 80)));
  const cv::Mat band = frame(cv::Rect(0, 620, 1280, 80)).clone();
  const std::vector<std::string> in_band = {"故事到这里就结束了"};
  const std::vector<std::string> in_frame = {"我会一直等你回来", "故事到这里就结束了"};
  const struct {
    const char* what;
    cv::Mat picture;
    std::vector<std::string> lines;
  } cases[] = {
      {"band cut from a 720p frame", band, in_band},
      {"the whole 720p frame", frame, in_frame},
      {"the same band again", band, in_band},
      {"a 1080p band", render_line("春天来了，花都开了", 1920, 120, 64), {"春天来了，花都开了"}},
      {"a tall band", render_line("时间过得真快", 1280, 240, 48), {"时间过得真快"}},
      {"a low band", render_line("小心，前面有危险", 562, 38, 28), {"小心，前面有危险"}},
      {"the first band once more", band, in_band},
      {"the whole frame once more", frame, in_frame},
  };
  Engine engine(ModelFiles::in(LOCAL_OCR_MODELS));
  for (const auto& c : cases) {
    EXPECT_EQ(engine.read(c.picture), c.lines) << c.what;
  }
}

// A caller may hand over a part of a larger picture without copying it: what lies around that
// part in memory must not change what is found in it.
TEST(EngineTest, APartOfALargerPictureReadsAsItsCopy) {
  cv::Mat frame = render_line("我会一直等你回来", 1280, 720, 44);
  render_line("故事到这里就结束了", 1280, 80, 44).copyTo(frame(cv::Rect(0, 620, 1280, 80)));
  // Just above the band lies the lower half of another line, where its margin would be.
  const cv::Rect band(0, 386, 1280, 300);
  Engine engine(ModelFiles::in(LOCAL_OCR_MODELS));
  const cv::Mat view = frame(band), copy = frame(band).clone();
  for (double scale : {1.0, 0.5}) {
    const std::vector<Line> from_view = engine.find_lines(view, scale);
    EXPECT_EQ(from_view, engine.find_lines(copy, scale)) << "scale " << scale;
    EXPECT_EQ(from_view.size(), 1u) << "scale " << scale;
  }
}

// ffmpeg's moving test pattern holds a checker of noise. In this 360p H.264 render, with a
// subtitle shown now and then, the checker's edge lies in the bottom band at 36.52 s, where it
// once read as a one-character line, "5" (at 0.59).
TEST(EngineTest, NoiseReadsAsNothingEvenWhereItLooksLikeACharacter) {
  subtext::testing::TempDir dir;
  const std::string video = dir.file("noise.mp4"), png = dir.file("noise.png");
  std::string subtitles = "null";
  for (const char* shown : {"第一句:0.3:5", "第二句:10:15", "第三句:30:35"}) {
    const std::string line(shown);
    const size_t at = line.find(':'), to = line.rfind(':');
    subtitles += ",drawtext=font='Noto Sans CJK SC':text='" + line.substr(0, at) +
                 "':fontsize=28:fontcolor=white:borderw=2:bordercolor=black:x=(w-tw)/2:"
                 "y=h-h/10-th/2:enable='between(t," +
                 line.substr(at + 1, to - at - 1) + "," + line.substr(to + 1) + ")'";
  }
  const std::string render =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 40 -vf \"" +
      subtitles + "\" -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p '" + video + "'";
  const std::string cut = "ffmpeg -nostdin -v error -y -ss 36.52 -i '" + video +
                          "' -frames:v 1 -vf crop=640:72:0:288 '" + png + "'";
  ASSERT_EQ(std::system(render.c_str()), 0);
  ASSERT_EQ(std::system(cut.c_str()), 0);
  Engine engine(ModelFiles::in(LOCAL_OCR_MODELS));
  EXPECT_EQ(engine.read(cv::imread(png)), std::vector<std::string>{});
}

}  // namespace
}  // namespace subtext::local_ocr::testing
