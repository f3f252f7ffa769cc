// The band finder on captions away from the centre, on lines that one extent cannot tell apart,
// and on text that is not a caption, with what each box showed (its look).
#include <gtest/gtest.h>

#include <functional>

#include "locate/band_finder.h"
#include "locate/moved_lines.h"
#include "locate/text_looks_for_tests.h"

namespace subtext::batch {
namespace {

const cv::Size kFrame(1280, 720);

// 30 samples, a second apart; sample s holds the boxes and looks `shown(s)` gives.
struct Shown {
  std::vector<cv::Rect> boxes;
  std::vector<BoxLook> looks;
  void add(const cv::Rect& box, const BoxLook& l) {
    boxes.push_back(box);
    looks.push_back(l);
  }
};

std::vector<Band> bands_of(const std::function<Shown(int)>& shown) {
  SampledBoxes boxes;
  SampledLooks looks;
  std::vector<double> times;
  for (int s = 0; s < 30; ++s) {
    const Shown here = shown(s);
    boxes.push_back(here.boxes);
    looks.push_back(here.looks);
    times.push_back(s);
  }
  return bands_from_boxes(boxes, times, kFrame, looks);
}

// A line of `chars` 40-pixel characters at the top `y`, starting at `x1` (aligned left), ending
// at `x2` (aligned right) or centred on `middle`.
cv::Rect left_line(int y, int chars, int x1 = 40) { return {x1, y, chars * 40 + 12, 52}; }
cv::Rect right_line(int y, int chars, int x2 = 1240) {
  return {x2 - chars * 40 - 12, y, chars * 40 + 12, 52};
}
cv::Rect centred_on(int middle, int y, int chars) {
  return {middle - (chars * 40 + 12) / 2, y, chars * 40 + 12, 52};
}

// Subtitle k of a run of subtitles two samples each, with a sample without text after each.
int subtitle_at(int s) { return s % 3 == 2 ? -1 : s / 3; }

bool holds(const std::vector<Band>& bands, const cv::Rect& line) {
  for (const Band& b : bands) {
    if ((b.rect & line) == line) return true;
  }
  return false;
}

TEST(BandPlaces, FindsCaptionsAwayFromTheCentre) {
  const std::pair<const char*, std::function<cv::Rect(int k)>> cases[] = {
      {"aligned left", [](int k) { return left_line(640, 5 + k * 3 % 7); }},
      {"aligned right", [](int k) { return right_line(640, 5 + k * 3 % 7); }},
      {"beside the speaker, two places at one height",
       [](int k) { return centred_on(k % 2 ? 300 : 900, 640, 4 + k % 5); }},
  };
  for (const auto& [name, line_of] : cases) {
    SCOPED_TRACE(name);
    const std::vector<Band> bands = bands_of([&](int s) {
      Shown shown;
      const int k = subtitle_at(s);
      if (k >= 0) shown.add(line_of(k), look(k));
      return shown;
    });
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_TRUE(holds(bands, line_of(3)));
  }
}

TEST(BandPlaces, ABandForEachHeightCaptionsTakeInTurn) {
  // Each shot of ten samples has its captions at a height and a place of its own.
  const int heights[] = {600, 120, 360};
  const int middles[] = {300, 900, 420};
  const auto caption = [&](int k, int s) {
    return centred_on(middles[s / 10], heights[s / 10], 4 + k % 5);
  };
  const std::vector<Band> bands = bands_of([&](int s) {
    Shown shown;
    const int k = subtitle_at(s);
    if (k >= 0) shown.add(caption(k, s), look(k));
    return shown;
  });
  EXPECT_EQ(bands.size(), 3u);
  for (int s : {0, 10, 20}) EXPECT_TRUE(holds(bands, caption(1, s))) << s;
}

TEST(BandPlaces, OneCharacterLinesAreToldApartByTheirLooks) {
  // Every line is one character of one size: one extent, shown on most samples.
  const cv::Rect one = centred_on(640, 620, 1);
  const std::vector<Band> bands = bands_of([&](int s) {
    Shown shown;
    if (s % 4 != 3) shown.add(one, look(s / 4 * 3 + s % 4 / 2));
    return shown;
  });
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].rect & one, one);
  // A title of one extent shown on five samples in a row, fading in and out: one line.
  EXPECT_TRUE(bands_of([&](int s) {
                Shown shown;
                if (s < 5) shown.add(centred_on(640, 300, 4), look(50 + s));
                return shown;
              }).empty());
  // The same box with one look all along is a logo.
  EXPECT_TRUE(bands_of([&](int s) {
                Shown shown;
                if (s % 4 != 3) shown.add(one, look(7));
                return shown;
              }).empty());
}

TEST(BandPlaces, TheSameLineInTwoLayersIsTwoBands) {
  const std::vector<Band> bands = bands_of([](int s) {
    Shown shown;
    const int k = subtitle_at(s);
    if (k >= 0) shown.add(centred_on(640, 640, 6 + k % 5), look(k));
    if (k >= 0 && s % 3 != 0) shown.add(centred_on(640, 570, 6 + k % 5), look(k));
    return shown;
  });
  ASSERT_EQ(bands.size(), 2u);
  for (const Band& band : bands) EXPECT_LT(band.rect.height, 2 * 52) << region_text(band.rect);
  EXPECT_TRUE(holds(bands, centred_on(640, 640, 10)));
  EXPECT_TRUE(holds(bands, centred_on(640, 570, 10)));
}

TEST(BandPlaces, NoBandForTextThatIsNoCaption) {
  const std::pair<const char*, std::function<Shown(int)>> cases[] = {
      {"a counter in a corner, changing between frames",
       [](int s) {
         Shown shown;
         shown.add({20, 20, 120 + s % 4 * 12, 34}, look(s, true));
         return shown;
       }},
      {"a running clock in the middle, changing between frames",
       [](int s) {
         Shown shown;
         if (s % 5 != 4) shown.add(centred_on(640, 620, 8 + s % 3), look(s, true));
         return shown;
       }},
      {"texture of a picture found once here, once there, at one height",
       [](int s) {
         Shown shown;
         if (s % 7 == 1) shown.add(centred_on(200 + 97 * s % 800, 400, 1 + s % 3), look(s));
         return shown;
       }},
      {"thin texture of a picture, found now and then",
       [](int s) {
         Shown shown;
         if (s % 3 == 0) shown.add(left_line(300, 1 + s % 5) & cv::Rect(0, 300, 1280, 12), look(s));
         return shown;
       }},
  };
  for (const auto& [name, shown] : cases) {
    const std::vector<Band> bands = bands_of(shown);
    EXPECT_TRUE(bands.empty()) << name << ": " << region_text(bands.front().rect);
  }
}

TEST(BandPlaces, NoBandBesideSubtitlesForShapes) {
  const std::pair<const char*, std::function<cv::Rect(int s)>> cases[] = {
      // Tall boxes of a picture's shapes, aligned left on some samples, their height moving by
      // more than a quarter line.
      {"shapes that wander up and down",
       [](int s) {
         return s % 3 == 0 ? cv::Rect(40, 200 + s % 4 * 10, 100 + s % 5 * 60, 80) : cv::Rect();
       }},
      // A test pattern's moving diagonal line, boxed three times as high as the subtitles'
      // lines on some samples, mostly from one left end: it comes and goes as captions do.
      {"shapes three times the lines' height, sharing one end",
       [](int s) {
         return s % 4 == 1 ? cv::Rect(220 + s % 2 * 30, 250 + s % 3 * 8, 160 + s % 5 * 70, 150)
                           : cv::Rect();
       }},
  };
  for (const auto& [name, shape] : cases) {
    SCOPED_TRACE(name);
    const std::vector<Band> bands = bands_of([&](int s) {
      Shown shown;
      const int k = subtitle_at(s);
      if (k >= 0) shown.add(centred_on(640, 640, 6 + k % 5), look(k));
      if (!shape(s).empty()) shown.add(shape(s), look(200 + s));
      return shown;
    });
    ASSERT_EQ(bands.size(), 1u) << region_text(bands.back().rect);
    EXPECT_TRUE(holds(bands, centred_on(640, 640, 10)));
  }
}

TEST(BandPlaces, ACounterBesideSubtitlesStaysOutOfTheirBand) {
  const cv::Rect counter(1100, 650, 140, 40);
  const std::vector<Band> bands = bands_of([&](int s) {
    Shown shown;
    const int k = subtitle_at(s);
    if (k >= 0) shown.add(centred_on(640, 640, 6 + k % 5), look(k));
    shown.add(counter, look(100 + s, true));
    return shown;
  });
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_TRUE(holds(bands, centred_on(640, 640, 10)));
  EXPECT_TRUE((bands[0].rect & counter).empty()) << region_text(bands[0].rect);
}

TEST(BandPlaces, LooksOfOneFlatGreyTellNothing) {
  // As look_of gives for a flat box, and as a caller may give: an empty print, or one of zeros
  // that correlates with nothing, not even itself.
  BoxLook zeros;
  zeros.print = cv::Mat::zeros(16, 48, CV_32F);
  for (const BoxLook& flat : {BoxLook{}, zeros}) {
    const std::vector<Band> bands = bands_of([&](int s) {
      Shown shown;
      shown.add({20, 20, 300, 40}, flat);
      const int k = subtitle_at(s);
      if (k >= 0) shown.add(centred_on(640, 640, 6 + k % 5), flat);
      return shown;
    });
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_TRUE(holds(bands, centred_on(640, 640, 10)));
  }
}

TEST(MovedLines, AStretchWithoutSubtitlesIsLookedAtAgain) {
  const Band bottom{{0, 620, 1280, 80}, 52, 20, 0};
  SampledBoxes samples(12);
  for (int s : {0, 1, 3, 4, 10}) samples[s].push_back(centred_on(640, 640, 6));
  samples[6].push_back(centred_on(640, 300, 6));  // text elsewhere does not break it
  samples[8].push_back({40, 630, 300, 400});      // nor a box higher than a line
  const std::vector<Stretch> stretches = silent_stretches(samples, {bottom}, kFrame);
  ASSERT_EQ(stretches.size(), 1u);  // the pause at sample 2 is too short
  EXPECT_EQ(stretches[0].first, 5u);
  EXPECT_EQ(stretches[0].last, 9u);
  EXPECT_TRUE(silent_stretches(samples, {}, kFrame).empty());
}

TEST(MovedLines, ALineDrawnHigherForAShotIsABand) {
  const Band bottom{{0, 620, 1280, 80}, 52, 20, 0};
  // Ten dense samples of a stretch where the bottom band is silent; `shown(s)` as in bands_of.
  const auto band_in = [&](const std::function<Shown(int)>& shown) {
    SampledBoxes boxes;
    SampledLooks looks;
    std::vector<double> times;
    for (int s = 0; s < 10; ++s) {
      const Shown here = shown(s);
      boxes.push_back(here.boxes);
      looks.push_back(here.looks);
      times.push_back(0.4 * s);
    }
    return moved_line_band(boxes, times, looks, kFrame, {bottom});
  };
  const cv::Rect high = centred_on(640, 400, 7);
  const std::optional<Band> moved = band_in([&](int s) {
    Shown shown;
    if (s >= 2 && s <= 6) shown.add(high, look(1));
    return shown;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->rect & high, high) << region_text(moved->rect);
  const std::pair<const char*, std::function<Shown(int)>> not_captions[] = {
      {"a sign there all along",
       [&](int) {
         Shown shown;
         shown.add(high, look(2));
         return shown;
       }},
      {"a title twice the subtitles' height",
       [&](int s) {
         Shown shown;
         if (s >= 2 && s <= 6) shown.add({440, 300, 400, 104}, look(3));
         return shown;
       }},
      {"a line to one side",
       [&](int s) {
         Shown shown;
         if (s >= 2 && s <= 6) shown.add(left_line(400, 7), look(4));
         return shown;
       }},
      {"a line seen twice",
       [&](int s) {
         Shown shown;
         if (s >= 2 && s <= 3) shown.add(high, look(5));
         return shown;
       }},
  };
  for (const auto& [name, shown] : not_captions) EXPECT_FALSE(band_in(shown)) << name;
}

}  // namespace
}  // namespace subtext::batch
