/*
 * Runs search_bands end to end on small videos rendered into a temporary directory, with the
 * detector loaded from BAND_MODELS, and compares the band found with the rectangles where the text
 * was drawn. A video without subtitles and a missing file cover the outcomes with no band. The
 * picture writer is tested separately on a plain frame, by reading its PNG back and comparing
 * pixels.
 */
#include "locate/band_search.h"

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
using testing::render_band_video;
using testing::scene_text;
using testing::varied_band_videos;

std::unique_ptr<local_ocr::LineFinder> fresh_finder() {
  // A finder per video, as subtext-batch loads one for each video it finds the band of.
  return std::make_unique<local_ocr::LineFinder>(local_ocr::ModelFiles::in(BAND_MODELS).detector);
}

TEST(SearchBands, HoldsEverySubtitleLineOfRenderedVideos) {
  for (const testing::NamedBandVideo& c : varied_band_videos()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("video.mp4");
    const std::vector<cv::Rect> truth = render_band_video(path, c.video);
    const BandSearch found = search_bands(path, *fresh_finder());
    // Must hold before the lines below dereference strongest; a failure here ends the whole test,
    // so the remaining videos are not tried.
    ASSERT_TRUE(found.strongest.has_value());
    const cv::Rect band = found.strongest->rect, block = bounds_of(truth);
    std::printf("%-36s band %-18s truth %-18s height %4d / %4d = %.2f  samples %d/%d\n", c.name,
                region_text(band).c_str(), region_text(block).c_str(), band.height, block.height,
                double(band.height) / block.height, found.strongest->samples_with_text,
                found.samples_read);
    // The intersection equals the line only when the band contains it entirely, so a band that
    // clips one pixel of a line fails.
    for (const cv::Rect& line : truth) EXPECT_EQ(band & line, line) << region_text(line);
    // The band keeps a third of a line above and below the detected boxes, which are themselves
    // a little taller than the drawn text: it still hugs the subtitle block.
    EXPECT_LE(band.height, 2.4 * block.height);
    EXPECT_EQ(found.frame_size, cv::Size(c.video.width, c.video.height));
    EXPECT_EQ(found.typical_frame.size(), found.frame_size);
  }
}

TEST(SearchBands, FindsNothingWithoutSubtitles) {
  TempDir dir;
  const std::string path = dir.file("video.mp4");
  BandVideo v;
  v.scene = scene_text();
  render_band_video(path, v);
  const BandSearch found = search_bands(path, *fresh_finder());
  for (size_t i = 0; found.strongest && i < found.boxes.size(); ++i) {  // what misled it
    std::printf("  %8.2f s:", found.times[i]);
    for (const cv::Rect& b : found.boxes[i]) std::printf(" %s", region_text(b).c_str());
    std::printf("\n");
  }
  // The message dereferences strongest, which is fine because gtest evaluates it only on failure,
  // when a band is present.
  EXPECT_FALSE(found.strongest.has_value()) << region_text(found.strongest->rect);
  // 30 is the default of BandSearchOptions::samples; a sample whose frame came back empty would
  // lower the count.
  EXPECT_EQ(found.samples_read, 30);
  EXPECT_EQ(found.typical_frame.size(), cv::Size(1280, 720));
}

TEST(SearchBands, NamesTheVideoItCannotRead) {
  TempDir dir;
  const std::string path = dir.file("missing.mp4");
  try {
    search_bands(path, *fresh_finder());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // search_bands swallows the sampler's Error and tries one pass from the start, so the message
    // checked here comes from that second attempt.
    EXPECT_EQ(std::string(e.what()), "cannot be read as a video");
  }
}

TEST(WriteBandPicture, OutlinesTheBandAroundItsText) {
  TempDir dir;
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Rect band(36, 292, 562, 38);
  const std::string path = dir.file("frame.region.png");
  write_band_picture(path, frame, {band});
  const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_EQ(read.size(), frame.size());
  // PNG is lossless, so the difference must be exactly 0.
  EXPECT_EQ(cv::norm(read(band), frame(band), cv::NORM_INF), 0);  // the band itself untouched
  // For 360 rows the thickness is max(2, 360 / 240) = 2 and the outline sits 2 + 2 = 4 pixels out,
  // on row 292 - 4 = 288.
  EXPECT_EQ(read.at<cv::Vec3b>(band.y - 4, band.x + 100), cv::Vec3b(0, 255, 255));
  EXPECT_EQ(read.at<cv::Vec3b>(10, 10), cv::Vec3b(40, 80, 120));

  const std::string nowhere = dir.file("no/such/dir/frame.png");
  try {
    write_band_picture(nowhere, frame, {band});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + nowhere + ": No such file or directory");
    // A failed write must leave no partial file behind.
    EXPECT_FALSE(subtext::testing::file_exists(nowhere + ".partial"));
  }
}

}  // namespace
}  // namespace subtext::batch
