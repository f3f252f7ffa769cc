#include "locate/band_finder.h"

#include <gtest/gtest.h>

#include <functional>

namespace subtext::batch {
namespace {

const cv::Size kFrame(1280, 720);

// A centred line box of `chars` 40-pixel characters whose top is at `y`.
cv::Rect line(int y, int chars, int height = 52) {
  const int width = chars * 40 + 12;
  return {(kFrame.width - width) / 2, y, width, height};
}

// 30 samples; sample s holds what `boxes(s)` gives.
SampledBoxes samples_of(const std::function<std::vector<cv::Rect>(int)>& boxes) {
  SampledBoxes samples;
  for (int s = 0; s < 30; ++s) samples.push_back(boxes(s));
  return samples;
}

// Subtitles of changing length on two of every three samples, with their top at `y`.
std::vector<cv::Rect> subtitle(int s, int y) {
  if (s % 3 == 2) return {};
  return {line(y, 6 + s % 7)};
}

struct BandCase {
  const char* name;
  SampledBoxes samples;
  std::vector<cv::Rect> must_hold;  // lines the band must contain
  int block_height;                 // the band is at most twice this high
  std::vector<cv::Rect> must_miss;  // boxes the band must not reach into
};

TEST(BandFromBoxes, FindsTheRecurringLines) {
  const cv::Rect sign(100, 300, 200, 60);
  const BandCase cases[] = {
      {"bottom", samples_of([](int s) { return subtitle(s, 640); }), {line(640, 12)}, 52, {}},
      {"top", samples_of([](int s) { return subtitle(s, 20); }), {line(20, 12)}, 52, {}},
      {"two lines on some samples",
       samples_of([](int s) {
         auto boxes = subtitle(s, 640);
         if (s % 4 == 0) boxes.push_back(line(575, 9));
         return boxes;
       }),
       {line(640, 12), line(575, 12)},
       117,
       {}},
      {"two lines found as one box on some samples",
       samples_of([](int s) {
         if (s % 5 == 1) return std::vector<cv::Rect>{cv::Rect(300, 575, 680, 117)};
         return subtitle(s, 640);
       }),
       {line(640, 12), cv::Rect(300, 575, 680, 117)},
       117,
       {}},
      {"lines of one length in half of the samples",
       samples_of([](int s) { return std::vector<cv::Rect>{line(640, s % 2 ? 10 : 5 + s % 8)}; }),
       {line(640, 12)},
       52,
       {}},
      {"starting late",
       samples_of([](int s) { return s < 21 ? std::vector<cv::Rect>{} : subtitle(s, 640); }),
       {line(640, 12)},
       52,
       {}},
      {"a line split into words",
       samples_of([](int s) {
         if (s % 3 == 2) return std::vector<cv::Rect>{};
         const cv::Rect whole = line(640, 8 + s % 5);
         const int half = whole.width / 2;
         return std::vector<cv::Rect>{{whole.x, whole.y, half - 10, whole.height},
                                      {whole.x + half + 10, whole.y + 2, half - 10, 50}};
       }),
       {line(640, 12)},
       52,
       {}},
      {"with a sign and moving text",
       samples_of([&](int s) {
         auto boxes = subtitle(s, 640);
         boxes.push_back(sign);
         boxes.push_back(cv::Rect(50 + 20 * s, 40 + 17 * s, 160, 40));
         return boxes;
       }),
       {line(640, 12)},
       52,
       {sign}},
      // Its boxes move 16 and 24 pixels in turn, as a detector's boxes of a moving sign do:
      // each close pair is a short track that drifts, and each one that reached the band drew
      // it up after it, a whole frame high.
      {"with a sign moving down into the subtitles' rows",
       samples_of([](int s) {
         auto boxes = subtitle(s, 640);
         boxes.push_back(cv::Rect(80 + 24 * s, 40 + 20 * s - s % 2 * 4, 214, 56));
         return boxes;
       }),
       {line(640, 12)},
       52,
       {cv::Rect(0, 400, kFrame.width, 120)}},
      {"under a texture the detector takes for five lines",
       samples_of([](int s) {
         auto boxes = subtitle(s, 640);
         for (int row = 0; row < 5; ++row)
           boxes.push_back({800, 200 + 41 * row, 260 + s % 5 * 15, 40});
         return boxes;
       }),
       {line(640, 12)},
       52,
       {cv::Rect(800, 200, 260, 200)}},
      {"beside a counter in a corner that changes on every sample",
       samples_of([](int s) {
         auto boxes = subtitle(s, 640);
         boxes.push_back(cv::Rect(8, 8, 120 + s % 4 * 12, 34));
         return boxes;
       }),
       {line(640, 12)},
       52,
       {cv::Rect(8, 8, 156, 34)}},
      {"in a letterbox bar under a picture with a sign",
       samples_of([&](int s) {
         auto boxes = subtitle(s, 650);
         if (s > 10 && s < 16) boxes.push_back(cv::Rect(500, 560, 300, 56));
         return boxes;
       }),
       {line(650, 12)},
       52,
       {cv::Rect(500, 560, 300, 56)}},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Band> band = strongest_band_from_boxes(c.samples, kFrame);
    ASSERT_TRUE(band.has_value());
    for (const cv::Rect& held : c.must_hold) {
      EXPECT_EQ(band->rect & held, held & cv::Rect(0, 0, kFrame.width, kFrame.height))
          << region_text(band->rect);
    }
    EXPECT_LE(band->rect.height, 2 * c.block_height) << region_text(band->rect);
    for (const cv::Rect& missed : c.must_miss) {
      EXPECT_TRUE((band->rect & missed).empty()) << region_text(band->rect);
    }
    ASSERT_LT(band->typical_sample, c.samples.size());
    EXPECT_FALSE(c.samples[band->typical_sample].empty());
  }
}

TEST(BandFromBoxes, NothingWithoutRecurringText) {
  const cv::Rect sign(100, 300, 200, 60);
  const std::pair<const char*, SampledBoxes> cases[] = {
      {"no samples", {}},
      {"no text", SampledBoxes(30)},
      {"a sign all along", samples_of([&](int) { return std::vector<cv::Rect>{sign}; })},
      {"a sign once", samples_of([&](int s) {
         return s >= 12 && s < 18 ? std::vector<cv::Rect>{sign} : std::vector<cv::Rect>{};
       })},
      {"a sign once, crossed by moving text", samples_of([&](int s) {
         if (s < 10 || s >= 16) return std::vector<cv::Rect>{};
         // Merged with the crossing text on every other sample after the first three.
         return std::vector<cv::Rect>{s >= 13 ? sign | cv::Rect(sign.x, sign.y, 220 + 25 * s, 50)
                                              : sign};
       })},
      {"a logo all along, crossed now and then", samples_of([&](int s) {
         return std::vector<cv::Rect>{s % 5 == 0 ? sign | cv::Rect(300, 310, 100 + s, 40) : sign};
       })},
      {"a texture the detector takes for five lines", samples_of([](int s) {
         std::vector<cv::Rect> boxes;
         for (int row = 0; row < 5; ++row)
           boxes.push_back({800, 200 + 41 * row, 260 + s % 5 * 15, 40});
         return boxes;
       })},
      {"text moving down",
       samples_of([](int s) { return std::vector<cv::Rect>{line(10 + 22 * s, 5 + s % 4)}; })},
      {"two subtitles only", samples_of([](int s) {
         return s == 3 || s == 20 ? subtitle(s, 640) : std::vector<cv::Rect>{};
       })},
      {"too small to read", samples_of([](int s) {
         return std::vector<cv::Rect>{{100 + s, 700, 40 + 10 * (s % 5), 4}};
       })},
      {"boxes outside the frame", samples_of([](int s) {
         return std::vector<cv::Rect>{{2000, 800 + s, 300, 50}};
       })},
  };
  for (const auto& [name, samples] : cases) {
    const std::optional<Band> band = strongest_band_from_boxes(samples, kFrame);
    EXPECT_FALSE(band.has_value()) << name << ": " << region_text(band->rect);
  }
}

// Samples a third of a second apart, as on a ten-second clip.
std::vector<double> short_clip_times() {
  std::vector<double> times;
  for (int s = 0; s < 30; ++s) times.push_back(s / 3.0);
  return times;
}

TEST(BandsFromBoxes, TwoSubtitlesOfAShortClip) {
  // Each shown on nine samples in a row: lines held for three seconds, not a still sign.
  const SampledBoxes samples = samples_of([](int s) {
    if (s >= 3 && s < 12) return std::vector<cv::Rect>{line(640, 9)};
    if (s >= 16 && s < 25) return std::vector<cv::Rect>{line(640, 14)};
    return std::vector<cv::Rect>{};
  });
  const std::vector<Band> bands = bands_from_boxes(samples, short_clip_times(), kFrame);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].rect & line(640, 14), line(640, 14));
  // The same lines a minute apart: one of them held for nine minutes is a sign.
  EXPECT_TRUE(bands_from_boxes(samples, {}, kFrame).empty());
}

TEST(BandsFromBoxes, NoSignCrossedByMovingTextInAShortClip) {
  // As measured on a render: a sign held on six samples in a row, merged on the last three with
  // text that crosses it, which widens it to the right only. Too short to be still text, yet it
  // shows no second line about its own centre.
  const cv::Rect sign(200, 258, 302, 64);
  const SampledBoxes samples = samples_of([&](int s) {
    if (s < 10 || s >= 16) return std::vector<cv::Rect>{};
    return std::vector<cv::Rect>{s < 13 ? sign
                                        : sign | cv::Rect(300, 262, 200 + 25 * (s - 12), 60)};
  });
  EXPECT_TRUE(bands_from_boxes(samples, short_clip_times(), kFrame).empty());
}

TEST(BandsFromBoxes, ATrackEachForTwoLayersWithTheirOwnTiming) {
  const cv::Rect logo(1100, 20, 150, 40);
  const SampledBoxes samples = samples_of([&](int s) {
    std::vector<cv::Rect> boxes = subtitle(s, 640);
    if (s % 4 != 3) boxes.push_back(line(30, 5 + s / 4 % 6, 40));
    boxes.push_back(logo);
    // A sign crossing the picture at one height, on a third of the samples.
    if (s >= 10 && s < 20) boxes.push_back(cv::Rect(60 + 50 * s, 300, 240, 52));
    return boxes;
  });
  std::vector<Band> bands = bands_from_boxes(samples, short_clip_times(), kFrame);
  ASSERT_EQ(bands.size(), 2u);
  if (bands[0].rect.y > bands[1].rect.y) std::swap(bands[0], bands[1]);
  EXPECT_EQ(bands[0].rect & line(30, 12, 40), line(30, 12, 40));
  EXPECT_EQ(bands[1].rect & line(640, 12), line(640, 12));
  for (const Band& band : bands) {
    EXPECT_GE(band.rect.width, 1000);  // no line is cut, however long
    EXPECT_TRUE((band.rect & logo).empty());
    EXPECT_TRUE((band.rect & cv::Rect(0, 300, 1280, 52)).empty());
  }
}

TEST(BandFromBoxes, StaysInsideTheFrame) {
  const auto band =
      strongest_band_from_boxes(samples_of([](int s) { return subtitle(s, 680); }), kFrame);
  ASSERT_TRUE(band.has_value());
  EXPECT_EQ(band->rect, band->rect & cv::Rect(0, 0, kFrame.width, kFrame.height));
  EXPECT_EQ(band->rect.y + band->rect.height, 720);
}

TEST(RegionText, GivesExclusiveEnds) {
  EXPECT_EQ(region_text(cv::Rect(36, 292, 562, 38)), "36,292,598,330");
  EXPECT_EQ(region_text(cv::Rect(0, 0, 1, 1)), "0,0,1,1");
}

}  // namespace
}  // namespace subtext::batch
