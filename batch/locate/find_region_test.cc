/*
 * Runs the region search in process on short clips rendered into a temporary directory, and checks
 * the picture's default name, the errors of a model that cannot be loaded, and the outcome with
 * and without subtitles. In the last two cases find_region and choose_bands read the same video,
 * so the printed line or error is held against the returned bands and their message. Both need the
 * models under BAND_MODELS.
 */
#include "locate/find_region.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "common/error.h"
#include "testing/band_video.h"
#include "testing/temp_dir.h"

namespace subtext::batch {
namespace {

using subtext::testing::file_exists;
using subtext::testing::TempDir;
using subtext::testing::write_file;

// Directories and the last extension go: a dot in a directory name is no extension, nor is the
// leading dot of ".hidden". A path without a file name falls back to "video".
TEST(DefaultRegionImage, IsTheVideoNameInTheWorkingDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"film.mp4", "film.region.png"},    {"/videos/电影 1.mkv", "电影 1.region.png"},
      {"dir.d/clip", "clip.region.png"},  {".hidden", ".hidden.region.png"},
      {"a.b.c.webm", "a.b.c.region.png"}, {"dir/", "video.region.png"},
  };
  for (const auto& [video, image] : cases) EXPECT_EQ(default_region_image(video), image) << video;
}

TEST(LoadLineFinder, SaysHowToFetchAMissingOrDamagedModel) {
  TempDir dir;
  try {
    load_line_finder(dir.path());
    // Reached only when nothing was thrown; without it a load that succeeds would pass the test
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "the detection model " + dir.file("det.onnx") +
                                         " is missing; fetch the models with: bash "
                                         "local_ocr/fetch_models.sh");
  }
  // The file now exists, so the load gets past the missing-file error and fails on the content.
  write_file(dir.file("det.onnx"), "not a network");
  try {
    load_line_finder(dir.path());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be loaded"), std::string::npos) << e.what();
  }
}

TEST(FindRegion, PrintsTheBandAndDrawsIt) {
  TempDir dir;
  const std::string video = dir.file("clip.mp4"), image = dir.file("clip.region.png");
  testing::BandVideo v;
  v.width = 640;
  v.height = 360;
  v.font_size = 24;
  v.edge_gap = 16;
  v.seconds = 12;
  v.captions = {{{"今天的天气非常好"}, 0.5, 3.5},
                {{"这部电影讲述了一个感人的故事"}, 4, 7},
                {{"时间过得真快"}, 7.5, 11.5}};
  const cv::Rect truth = testing::bounds_of(testing::render_band_video(video, v));
  std::ostringstream out, err;
  ASSERT_EQ(find_region(video, image, BAND_MODELS, out, err), 0) << err.str();
  int x1, y1, x2, y2;
  char end;
  // The fifth conversion takes the character after y2, so a count of 5 also proves that the output
  // goes on after the last number.
  ASSERT_EQ(std::sscanf(out.str().c_str(), "%d,%d,%d,%d%c", &x1, &y1, &x2, &y2, &end), 5);
  EXPECT_EQ(end, '\n');
  EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);  // one line
  const cv::Rect band(cv::Point(x1, y1), cv::Point(x2, y2));
  // The intersection equals the text's bounds only if the band holds all of them; the band itself
  // may be larger.
  EXPECT_EQ(band & truth, truth);
  EXPECT_EQ(cv::imread(image).size(), cv::Size(640, 360));

  const BandChoice found = choose_bands(video, BAND_MODELS);
  ASSERT_EQ(found.bands.size(), 1u);
  EXPECT_EQ(found.bands[0].rect, band);
  // The message must start with the printed coordinates, less their newline; what follows them is
  // left open.
  EXPECT_EQ(found.told.rfind("subtitle band " + out.str().substr(0, out.str().size() - 1), 0), 0u)
      << found.told;
}

TEST(FindRegion, FailsWithOneLineWithoutSubtitles) {
  TempDir dir;
  const std::string video = dir.file("plain.mp4"), image = dir.file("plain.region.png");
  testing::BandVideo v;
  v.width = 640;
  v.height = 360;
  v.seconds = 6;
  testing::render_band_video(video, v);
  std::ostringstream out, err;
  EXPECT_EQ(find_region(video, image, BAND_MODELS, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "subtext-batch: " + video +
                           ": shows no recurring text in 30 sampled frames, so no subtitle band "
                           "was found; give one with --region x1,y1,x2,y2\n");
  EXPECT_FALSE(file_exists(image));
  const BandChoice none = choose_bands(video, BAND_MODELS);
  EXPECT_TRUE(none.bands.empty());
  // The printed error is the returned message between the program and video names and the advice,
  // so a change of wording must keep both in step.
  EXPECT_EQ("subtext-batch: " + video + ": " + none.told + "; give one with --region x1,y1,x2,y2\n",
            err.str());
}

}  // namespace
}  // namespace subtext::batch
