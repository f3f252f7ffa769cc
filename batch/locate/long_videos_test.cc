// The search of a long video: how many samples it takes, and the bands only part of it shows.
#include "locate/long_videos.h"

#include <gtest/gtest.h>

#include <functional>

#include "locate/text_looks_for_tests.h"

namespace subtext::batch {
namespace {

const cv::Size kFrame(1920, 1080);

TEST(SamplesFor, OneEveryHalfMinuteOfALongVideo) {
  const struct {
    double duration;
    int samples;
  } cases[] = {{0, 30}, {-1, 30}, {60, 30}, {900, 30}, {901, 31}, {7200, 240}};
  for (const auto& c : cases) EXPECT_EQ(samples_for(c.duration, 30), c.samples) << c.duration;
}

cv::Rect centred(int y, int chars) { return {960 - chars * 24, y, chars * 48, 52}; }

// A two-hour film sampled every 30 s: subtitles at the bottom on two samples of three all along,
// and on samples `from` to `to` whatever `extra(s)` adds.
struct Film {
  SampledBoxes boxes;
  SampledLooks looks;
  std::vector<double> times;
};

Film film(const std::function<void(int s, std::vector<cv::Rect>&, std::vector<BoxLook>&)>& extra) {
  Film f;
  for (int s = 0; s < 240; ++s) {
    std::vector<cv::Rect> boxes;
    std::vector<BoxLook> looks;
    if (s % 3 != 2) {
      boxes.push_back(centred(960, 6 + s % 7));
      looks.push_back(look(s));
    }
    extra(s, boxes, looks);
    f.boxes.push_back(boxes);
    f.looks.push_back(looks);
    f.times.push_back(30.0 * s);
  }
  return f;
}

std::vector<Band> added(const Film& f) {
  const std::vector<Band> bands = bands_from_boxes(f.boxes, f.times, kFrame, f.looks);
  EXPECT_FALSE(bands.empty());
  return window_bands(f.boxes, f.times, f.looks, kFrame, 30, bands);
}

TEST(WindowBands, ALayerShownForMinutesOfAFilm) {
  // A second layer at the top for six minutes (samples 130 to 141), changing line each sample.
  // A channel logo at the layer's height all along is no reason to read it all along.
  const Film f = film([](int s, auto& boxes, auto& looks) {
    boxes.push_back({40, 50, 150, 52});
    looks.push_back(look(9));
    if (s < 130 || s > 141 || s % 4 == 3) return;
    boxes.push_back(centred(60, 4 + s % 5));
    looks.push_back(look(1000 + s));
  });
  const std::vector<Band> whole = bands_from_boxes(f.boxes, f.times, kFrame, f.looks);
  ASSERT_EQ(whole.size(), 1u);  // a twentieth of the film's samples: too few for the whole
  const std::vector<Band> bands = added(f);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_TRUE((bands[0].rect & centred(60, 8)) == centred(60, 8));
  EXPECT_GE(bands[0].typical_sample, 130u);
  EXPECT_LE(bands[0].typical_sample, 141u);
  // Read from the sample before the layer's first to the one after its last.
  EXPECT_EQ(bands[0].from_s, 30.0 * 129);
  EXPECT_EQ(bands[0].to_s, 30.0 * 142);
}

TEST(WindowBands, NoBandForTextThatIsNoCaption) {
  const std::pair<const char*,
                  std::function<void(int s, std::vector<cv::Rect>&, std::vector<BoxLook>&)>>
      cases[] = {
          {"a sign held through a ten-minute scene",
           [](int s, auto& boxes, auto& looks) {
             if (s < 60 || s >= 80) return;
             boxes.push_back({200, 400, 300, 56});
             looks.push_back(look(7));
           }},
          {"text crossing the picture once in a while",
           [](int s, auto& boxes, auto& looks) {
             if (s % 11 != 0) return;
             boxes.push_back({(s * 97) % 1500, 100 + (s * 53) % 700, 260, 50});
             looks.push_back(look(3000 + s));
           }},
          {"the bottom line a little higher for a scene",
           [](int s, auto& boxes, auto& looks) {
             if (s < 100 || s >= 120 || s % 3 == 2) return;
             boxes.back() = centred(940, 6 + s % 7);
             (void)looks;
           }},
      };
  for (const auto& [name, extra] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(added(film(extra)).empty());
  }
}

TEST(WindowBands, NothingForAVideoOfOneWindow) {
  SampledBoxes boxes(30, {centred(960, 6)});
  EXPECT_TRUE(window_bands(boxes, {}, {}, kFrame, 30, {}).empty());
}

}  // namespace
}  // namespace subtext::batch
