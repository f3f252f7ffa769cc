/*
 * Checks the search for a video's subtitle band end to end, on videos rendered for each test. The
 * renderer returns the true caption rectangles, and the band found must hold them all without
 * being much taller than their common bounds. Other tests cover a video with scene text but no
 * captions, a missing file, and the picture that outlines a band. Each test works in its own
 * temporary directory, and each search gets a new line finder.
 */
#include "band_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "common/error.h"
#include "engine.h"
#include "testing/band_video.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

using subtext::testing::TempDir;
using testing::BandVideo;
using testing::bounds_of;
using testing::Caption;
using testing::render_band_video;
using testing::SceneText;

// The lines run from two characters to fourteen, so the captions of one video differ widely in
// width.
const char* const kLines[] = {"今天的天气非常好",
                              "这部电影讲述了一个感人的故事",
                              "小心",
                              "明天早上八点在车站见面",
                              "时间过得真快",
                              "我们一起去看看吧",
                              "你听说了吗？他昨天回来了",
                              "谢谢"};

// Captions of three seconds with half a second between them, from `from` to `to` seconds;
// every `two_lines`-th one (if any) has a second line.
std::vector<Caption> captions(double from, double to, int two_lines = 0) {
  std::vector<Caption> result;
  int i = 0;
  // A caption is made only if it ends by `to`: from 1 to 24 gives six, starting at 1, 4.5, 8,
  // 11.5, 15 and 18.5, since one at 22 would end at 25. From 14 to 24 gives three, the last ending
  // exactly at 24.
  for (double t = from; t + 3 <= to; t += 3.5, ++i) {
    Caption c{{kLines[i % 8]}, t, t + 3};
    // With two_lines 2, captions 0, 2 and 4 get a second line; the offset of 3 makes it differ
    // from the first.
    if (two_lines && i % two_lines == 0) c.lines.push_back(kLines[(i + 3) % 8]);
    result.push_back(c);
  }
  return result;
}

// A shop sign that shows for five seconds, and a caption of the picture that drifts across
// it the whole time.
std::vector<SceneText> scene_text() {
  // Positions are strings because they may be expressions in t: at t = 2 the second text stands at
  // 140, 88.
  return {{"银行营业中", "200", "260", 5, 10, 60}, {"出口 EXIT", "80+30*t", "40+24*t", 0, 24, 48}};
}

struct RenderCase {
  const char* name;
  BandVideo video;
};

BandVideo video(int width, int height, int font_size, int edge_gap,
                std::vector<Caption> shown = captions(1, 24)) {
  BandVideo v;
  v.width = width;
  v.height = height;
  v.font_size = font_size;
  v.edge_gap = edge_gap;
  v.captions = std::move(shown);
  return v;
}

std::vector<RenderCase> render_cases() {
  std::vector<RenderCase> cases = {
      {"bottom 360p", video(640, 360, 24, 16)},
      {"bottom 720p", video(1280, 720, 40, 30)},
      {"bottom 1080p", video(1920, 1080, 56, 50)},
      {"top 720p", video(1280, 720, 40, 24)},
      {"two lines 720p", video(1280, 720, 40, 30, captions(1, 24, 2))},
      {"letterbox 720p, in the bar", video(1280, 720, 40, 24)},
      {"letterbox 720p, over the bar's edge", video(1280, 720, 40, 40)},
      {"scene text 720p", video(1280, 720, 40, 30)},
      {"late start 720p", video(1280, 720, 40, 30, captions(14, 24))},
  };
  // These indices follow the order of the table above, so a case inserted there must shift them
  // too.
  cases[3].video.top = true;
  cases[5].video.bar = 90;
  cases[6].video.bar = 60;
  cases[7].video.scene = scene_text();
  return cases;
}

std::unique_ptr<local_ocr::LineFinder> fresh_finder() {
  // A finder per video: its network keeps the input shape of the first picture it sees.
  return std::make_unique<local_ocr::LineFinder>(local_ocr::ModelFiles::in(BAND_MODELS).detector);
}

TEST(FindBand, HoldsEverySubtitleLineOfRenderedVideos) {
  for (const RenderCase& c : render_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("video.mp4");
    const std::vector<cv::Rect> truth = render_band_video(path, c.video);
    const FoundBand found = find_band(path, *fresh_finder());
    // Stops the test here when no band was found, because the lines below dereference it.
    ASSERT_TRUE(found.band.has_value());
    const cv::Rect band = found.band->rect, block = bounds_of(truth);
    std::printf("%-36s band %-18s truth %-18s height %4d / %4d = %.2f  samples %d/%d\n", c.name,
                region_text(band).c_str(), region_text(block).c_str(), band.height, block.height,
                double(band.height) / block.height, found.band->samples_with_text,
                found.samples_read);
    // The intersection equals the line only if the band contains it whole; a line cut by even one
    // pixel fails.
    for (const cv::Rect& line : truth) EXPECT_EQ(band & line, line) << region_text(line);
    // Containment alone would be met by a band as large as the frame, so the height is limited as
    // well.
    EXPECT_LE(band.height, 2 * block.height);
    EXPECT_EQ(found.frame_size, cv::Size(c.video.width, c.video.height));
    EXPECT_EQ(found.typical_frame.size(), found.frame_size);
  }
}

TEST(FindBand, FindsNothingWithoutSubtitles) {
  TempDir dir;
  const std::string path = dir.file("video.mp4");
  // The empty list replaces the default captions, leaving the scene text as the only text in the
  // video.
  BandVideo v = video(1280, 720, 40, 30, {});
  v.scene = scene_text();
  render_band_video(path, v);
  const FoundBand found = find_band(path, *fresh_finder());
  // Runs only when a band was wrongly found, and prints the boxes of each sample beside its time.
  for (size_t i = 0; found.band && i < found.boxes.size(); ++i) {  // what misled it
    std::printf("  %8.2f s:", found.times[i]);
    for (const cv::Rect& b : found.boxes[i]) std::printf(" %s", region_text(b).c_str());
    std::printf("\n");
  }
  // The message is evaluated only when the expectation fails, so the band is dereferenced only
  // when there is one.
  EXPECT_FALSE(found.band.has_value()) << region_text(found.band->rect);
  // The sample count and typical frame must be filled in even when there is no band to report.
  EXPECT_EQ(found.samples_read, 30);
  EXPECT_EQ(found.typical_frame.size(), cv::Size(1280, 720));
}

TEST(FindBand, NamesTheVideoItCannotRead) {
  TempDir dir;
  const std::string path = dir.file("missing.mp4");
  try {
    find_band(path, *fresh_finder());
    // Reached only if find_band returns instead of throwing; without it the test would pass
    // silently.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot be read as a video");
  }
}

TEST(WriteBandPicture, OutlinesTheBandAroundItsText) {
  TempDir dir;
  // One flat colour, so any pixel that differs from it in the written picture was drawn there.
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Rect band(36, 292, 562, 38);
  const std::string path = dir.file("frame.region.png");
  write_band_picture(path, frame, band);
  const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_EQ(read.size(), frame.size());
  // PNG is lossless, so the pixels can be compared exactly; a maximum difference of 0 means no
  // channel of any pixel changed.
  EXPECT_EQ(cv::norm(read(band), frame(band), cv::NORM_INF), 0);  // the band itself untouched
  // Four rows above the band, at row 288, lies the outline, yellow in BGR order.
  EXPECT_EQ(read.at<cv::Vec3b>(band.y - 4, band.x + 100), cv::Vec3b(0, 255, 255));
  EXPECT_EQ(read.at<cv::Vec3b>(10, 10), cv::Vec3b(40, 80, 120));

  const std::string nowhere = dir.file("no/such/dir/frame.png");
  try {
    write_band_picture(nowhere, frame, band);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The message must carry both the path asked for and the system's reason, and name the final
    // path rather than the partial one.
    EXPECT_EQ(std::string(e.what()), "cannot write " + nowhere + ": No such file or directory");
    EXPECT_FALSE(subtext::testing::file_exists(nowhere + ".partial"));
  }
}

}  // namespace
}  // namespace subtext::batch
