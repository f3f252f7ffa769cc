#include "change/line_reuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

// A 640x96 band with a busy, fixed texture, so that cells differ from each other.
cv::Mat textured_band() {
  cv::Mat band(96, 640, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(band, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(band, band, cv::Size(9, 9), 0);
  return band;
}

const cv::Rect kLine(200, 30, 240, 40);

struct ReuseCase {
  const char* name;
  cv::Rect box_now;                      // where the line is found now
  std::function<void(cv::Mat&)> change;  // what happens to the band after the line was read
  bool reused;
};

TEST(KnownReading, Table) {
  const std::vector<ReuseCase> cases = {
      {"the same line in the same band", kLine, [](cv::Mat&) {}, true},
      {"a box a few pixels off", cv::Rect(203, 28, 236, 44), [](cv::Mat&) {}, true},
      {"encoding noise", kLine, [](cv::Mat& b) { b += cv::Scalar(2, 2, 2); }, true},
      {"a change beside the line", kLine,
       [](cv::Mat& b) { b(cv::Rect(0, 0, 120, 96)).setTo(cv::Scalar(255, 255, 255)); }, true},
      {"a change just above the line", kLine,
       [](cv::Mat& b) { b(cv::Rect(0, 0, 640, 29)).setTo(cv::Scalar(255, 255, 255)); }, true},
      {"a line elsewhere", cv::Rect(200, 60, 240, 30), [](cv::Mat&) {}, false},
      {"a longer line in the same place", cv::Rect(120, 30, 400, 40), [](cv::Mat&) {}, false},
      {"one character changed", kLine,
       [](cv::Mat& b) {
         cv::putText(b, "X", {300, 65}, cv::FONT_HERSHEY_SIMPLEX, 1.2, {255, 255, 255}, 4);
       },
       false},
      {"only the colour changed", kLine,
       [](cv::Mat& b) { b(kLine) = b(kLine).mul(cv::Scalar(1, 1, 0)); }, false},
  };
  const cv::Mat before = textured_band();
  for (const ReuseCase& c : cases) {
    const std::vector<ReadLine> known = {{kLine, "你好", before(kLine).clone()}};
    cv::Mat now = before.clone();
    c.change(now);
    const ReadLine* found = known_reading(c.box_now, now, known);
    EXPECT_EQ(found != nullptr, c.reused) << c.name;
    if (found) {
      EXPECT_EQ(found->text, "你好") << c.name;
    }
  }
}

// A band over a textured background (dark enough not to pass for light text) with `text`
// drawn in white with a black outline, or in black.
cv::Mat band_with_text(uint64_t background, const std::string& text, bool white = true) {
  cv::Mat band(96, 640, CV_8UC3);
  cv::RNG rng(background);
  rng.fill(band, cv::RNG::UNIFORM, 0, 200);
  cv::GaussianBlur(band, band, cv::Size(5, 5), 0);
  const cv::Point at(200, 62);
  cv::putText(band, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 7);
  if (white) cv::putText(band, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(255), 3);
  return band;
}

TEST(KnownReading, LightTextKeepsItsReadingWhileTheBackgroundMoves) {
  const cv::Rect line(190, 26, 260, 46);
  struct Case {
    const char* name;
    cv::Mat now;
    bool reused;
  };
  cv::Mat dotted = band_with_text(2, "HELLO WORLD");
  dotted(cv::Rect(300, 30, 5, 5)).setTo(cv::Scalar::all(255));
  const Case cases[] = {
      {"the same text over another background", band_with_text(2, "HELLO WORLD"), true},
      {"one character changed", band_with_text(2, "HELLO WORLE"), false},
      {"a dot added", dotted, false},
  };
  const std::vector<ReadLine> known = {
      {line, "HELLO WORLD", band_with_text(1, "HELLO WORLD")(line).clone()}};
  for (const Case& c : cases) {
    EXPECT_EQ(known_reading(line, c.now, known) != nullptr, c.reused) << c.name;
  }
  // Dark text gives the test nothing to hold on to: a moving background means reading again.
  const std::vector<ReadLine> dark = {
      {line, "HELLO WORLD", band_with_text(1, "HELLO WORLD", false)(line).clone()}};
  EXPECT_EQ(known_reading(line, band_with_text(2, "HELLO WORLD", false), dark), nullptr);
}

TEST(KnownReading, ComparesWithTheBandTheLineWasReadIn) {
  // A fade in steps each too small to notice: a line kept through it is still compared with
  // the band it was read in, so the change shows once it adds up.
  const cv::Mat read_in = textured_band();
  std::vector<ReadLine> known = {{kLine, "", read_in(kLine).clone()}};
  int kept = 0;
  for (int step = 1; step <= 6; ++step) {
    cv::Mat now = read_in.clone();
    now(kLine) += cv::Scalar::all(3 * step);
    const ReadLine* found = known_reading(kLine, now, known);
    if (!found) break;
    known = {*found};
    ++kept;
  }
  EXPECT_EQ(kept, 2);
}

TEST(KnownReading, ALineOutsideTheBandIsNotCompared) {
  const cv::Mat band = textured_band();
  const std::vector<ReadLine> known = {{kLine, "你好", band(kLine).clone()}};
  EXPECT_EQ(known_reading(kLine, band(cv::Rect(0, 0, 400, 96)), known), nullptr);
}

TEST(LinesStillShown, Table) {
  // Two lines read over one background; then the band as each case has it.
  const cv::Rect top(190, 0, 260, 46), bottom(190, 46, 260, 46);
  // Each line is band_with_text's rows around its text.
  const auto two_lines = [](uint64_t background, const std::string& first,
                            const std::string& second) {
    cv::Mat band(92, 640, CV_8UC3);
    band_with_text(background, first)(cv::Rect(0, 25, 640, 46))
        .copyTo(band(cv::Rect(0, 0, 640, 46)));
    band_with_text(background + 10, second)(cv::Rect(0, 25, 640, 46))
        .copyTo(band(cv::Rect(0, 46, 640, 46)));
    return band;
  };
  const cv::Mat read_in = two_lines(1, "HELLO", "WORLD");
  struct Case {
    const char* name;
    cv::Mat now;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"both lines held while the texture behind them moves",
       two_lines(2, "HELLO", "WORLD"),
       {"HELLO", "WORLD"}},
      {"the same band", read_in.clone(), {"HELLO", "WORLD"}},
      {"one line changed", two_lines(2, "HELLO", "WORLE"), {}},
      {"the text gone", two_lines(2, "", ""), {}},
  };
  const std::vector<ReadLine> known = {{top, "HELLO", read_in(top).clone()},
                                       {bottom, "WORLD", read_in(bottom).clone()}};
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (const ReadLine* line : lines_still_shown(c.now, known)) shown.push_back(line->text);
    EXPECT_EQ(shown, c.shown) << c.name;
  }
  // Lines read as nothing (text-like scene) are not reported; lines read with none, nothing is.
  const std::vector<ReadLine> scene = {{top, "", read_in(top).clone()}};
  EXPECT_TRUE(lines_still_shown(read_in, scene).empty());
  EXPECT_TRUE(lines_still_shown(read_in, {}).empty());
}

TEST(DetectionScale, BandsAreSeenAtMost960PixelsWideAndFramesWhole) {
  struct Case {
    cv::Size size;
    double scale;
  };
  const std::vector<Case> cases = {
      {{1920, 216}, 0.5},                     // the bottom fifth of a 1080p frame
      {{1920, 96}, 0.5},                      // a tight band
      {{1280, 144}, 0.75}, {{640, 72}, 1.0},  // never enlarged
      {{1920, 1080}, 1.0},                    // a whole frame
      {{1920, 481}, 1.0},                     // not quite a band
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(detection_scale(c.size), c.scale) << c.size;
  }
}

}  // namespace
}  // namespace subtext::batch
