#include "change/band_changes.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

constexpr double kFrameMs = 40;
const std::vector<std::string> kTexts = {"", "HELLO", "JELLO", "GOOD"};

// One frame of a test band: the text kTexts[text] at `alpha`, in `colour`, over a dark texture
// that slides `frame` * 3 pixels, with the truth in the top-left pixel (blue: the text, green:
// the alpha, red: whether a shape crosses it), which is too dark to pass for text. With `busy`,
// a light checkerboard with dark edges moves in the band's right end, a background that looks
// like text and changes on every frame. With `grey` (0 to 255), the background is that flat
// grey with a little noise, and with `outlined` false the text has no dark outline. With
// `crossing`, a light disc passes behind the text from left to right, a step every two frames.
// With `sign`, a still light sign with a dark border stands at the band's left end. With
// `busy_everywhere`, the light checkerboard moves behind the whole band, text and all, like a
// pale photograph panned under the text: the print never holds still.
struct Shown {
  int text = 0;
  double alpha = 1;
  cv::Scalar colour = cv::Scalar::all(255);
  bool busy = false;
  int grey = -1;
  bool outlined = true;
  bool crossing = false;
  bool sign = false;
  bool busy_everywhere = false;
};

cv::Mat band_frame(int frame, const Shown& shown) {
  static const cv::Mat texture = [] {
    cv::Mat t(96, 1200, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(t, cv::RNG::UNIFORM, 0, 150);
    cv::GaussianBlur(t, t, cv::Size(7, 7), 0);
    return t;
  }();
  cv::Mat band = texture(cv::Rect((frame * 3) % 500, 0, 640, 96)).clone();
  if (shown.grey >= 0) {
    cv::Mat noise(band.size(), CV_8UC3);
    cv::RNG(frame).fill(noise, cv::RNG::UNIFORM, 0, 6);
    band = cv::Scalar::all(shown.grey);
    band += noise;
  }
  if (shown.sign) {
    cv::rectangle(band, cv::Rect(20, 20, 120, 56), cv::Scalar::all(0), cv::FILLED);
    cv::putText(band, "EXIT", cv::Point(30, 62), cv::FONT_HERSHEY_SIMPLEX, 1.1,
                cv::Scalar::all(240), 3);
  }
  if (shown.busy_everywhere) {
    for (int y = 0; y < band.rows; y += 12) {
      for (int x = -24 + (frame * 5) % 24; x < band.cols; x += 24) {
        const cv::Rect square =
            cv::Rect(x + (y / 12 % 2) * 12, y, 12, 12) & cv::Rect(0, 0, band.cols, band.rows);
        if (square.empty()) continue;
        band(square).setTo(cv::Scalar::all(30));
        band(square - cv::Size(4, 4) + cv::Point(2, 2) & square).setTo(cv::Scalar::all(230));
      }
    }
  }
  if (shown.crossing) {
    cv::circle(band, cv::Point(200 + frame / 2 % 8 * 30, 48), 30, cv::Scalar::all(225), cv::FILLED);
  }
  if (shown.text > 0) {
    cv::Mat drawn = band.clone();
    const cv::Point at(220, 62);
    const std::string& text = kTexts[shown.text];
    if (shown.outlined) {
      cv::putText(drawn, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 7);
    }
    cv::putText(drawn, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.2, shown.colour, 3);
    cv::addWeighted(drawn, shown.alpha, band, 1 - shown.alpha, 0, band);
  }
  if (shown.busy) {
    for (int y = 0; y < band.rows; y += 12) {
      for (int x = 520 - 12 + (frame * 5) % 24; x < band.cols; x += 24) {
        const cv::Rect square =
            cv::Rect(x + (y / 12 % 2) * 12, y, 12, 12) & cv::Rect(520, 0, 120, 96);
        if (square.empty()) continue;
        band(square).setTo(cv::Scalar::all(30));
        band(square - cv::Size(4, 4) + cv::Point(2, 2) & square).setTo(cv::Scalar::all(230));
      }
    }
  }
  band.at<cv::Vec3b>(0, 0) =
      cv::Vec3b(shown.text * 10, static_cast<uchar>(shown.alpha * 60), shown.crossing ? 20 : 0);
  return band;
}

// Reads what the truth pixel says; a text is readable from half its alpha on. While a shape
// crosses it, its last letter is misread as a digit.
std::optional<std::vector<std::string>> read_truth(const cv::Mat& band) {
  const cv::Vec3b truth = band.at<cv::Vec3b>(0, 0);
  const int text = (truth[0] + 5) / 10;
  if (text == 0 || truth[1] < 30) return std::vector<std::string>{};
  std::string line = kTexts[text];
  if (truth[2] >= 10) line.back() = '0';
  return std::vector<std::string>{line};
}

std::vector<Shown> repeat(size_t n, Shown shown) { return std::vector<Shown>(n, shown); }
std::vector<Shown> operator+(std::vector<Shown> a, const std::vector<Shown>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Shown> fade(size_t n, int text) {
  std::vector<Shown> frames;
  for (size_t i = 1; i <= n; ++i) frames.push_back({text, static_cast<double>(i) / (n + 1)});
  return frames;
}

struct Expected {
  std::string text;
  int first_frame;
};

struct ChangeCase {
  const char* name;
  std::vector<Shown> frames;
  std::vector<Expected> samples;
  // The most readings allowed beyond about two a picture: a band that is busy and blank is
  // never stable, so each picture after it is placed by bisection over all its frames, and
  // every fourth of those frames is read for a line shown within them.
  size_t extra_reads = 0;
};

TEST(BandChanges, Table) {
  const Shown blank{0}, hello{1}, jello{2}, good{3};
  const cv::Scalar white = cv::Scalar::all(255), black = cv::Scalar::all(25);
  const Shown yellow_hello{1, 1, cv::Scalar(0, 255, 255)};
  const Shown busy_blank{0, 1, cv::Scalar::all(255), true},
      busy_hello{1, 1, cv::Scalar::all(255), true};
  Shown busy_everywhere_blank = blank, busy_everywhere_hello = hello, busy_everywhere_good = good;
  busy_everywhere_blank.busy_everywhere = busy_everywhere_hello.busy_everywhere =
      busy_everywhere_good.busy_everywhere = true;
  const std::vector<ChangeCase> cases = {
      {"a subtitle of three frames",
       repeat(5, blank) + repeat(3, hello) + repeat(5, blank),
       {{"", 0}, {"HELLO", 5}, {"", 8}}},
      {"back to back, one character changed",
       repeat(4, hello) + repeat(4, jello) + repeat(4, good),
       {{"HELLO", 0}, {"JELLO", 4}, {"GOOD", 8}}},
      {"a one-frame glitch does not split",
       repeat(5, hello) + repeat(1, blank) + repeat(5, hello) + repeat(1, good) + repeat(4, hello),
       {{"HELLO", 0}}},
      {"the same line after a blank of two frames is read again",
       repeat(5, hello) + repeat(2, blank) + repeat(5, hello),
       {{"HELLO", 0}, {"", 5}, {"HELLO", 7}}},
      {"a fade starts where the text becomes readable",
       repeat(4, blank) + fade(10, 1) + repeat(5, hello),
       {{"", 0}, {"HELLO", 9}}},
      {"a colour change is read, and the same text goes on",
       repeat(4, hello) + repeat(4, yellow_hello) + repeat(4, jello),
       {{"HELLO", 0}, {"JELLO", 8}}},
      {"white text with no outline over mid-grey, after a blank start",
       repeat(5, {0, 1, white, false, 128, false}) + repeat(6, {1, 1, white, false, 128, false}) +
           repeat(4, {0, 1, white, false, 128, false}) +
           repeat(6, {3, 1, white, false, 128, false}),
       {{"", 0}, {"HELLO", 5}, {"", 11}, {"GOOD", 15}}},
      {"dark text with no outline over light grey",
       repeat(5, {0, 1, black, false, 215, false}) + repeat(6, {2, 1, black, false, 215, false}) +
           repeat(4, {0, 1, black, false, 215, false}),
       {{"", 0}, {"JELLO", 5}, {"", 11}}},
      {"a corner busy on every frame keeps no short line from being read",
       repeat(10, busy_blank) + repeat(5, busy_hello) + repeat(12, busy_blank),
       {{"HELLO", 10}, {"", 15}},
       4},
      {"a short line over a background that moves everywhere, whose print never holds still",
       repeat(20, busy_everywhere_blank) + repeat(5, busy_everywhere_hello) +
           repeat(20, busy_everywhere_blank),
       {{"", 0}, {"HELLO", 20}, {"", 25}},
       12},
      {"a short line right before a long one, over a background that moves everywhere",
       repeat(20, busy_everywhere_blank) + repeat(6, busy_everywhere_hello) +
           repeat(30, busy_everywhere_good),
       {{"", 0}, {"HELLO", 20}, {"GOOD", 26}},
       12},
  };
  // Reading a held picture from three of its frames (as for Tesseract's languages) waits for
  // them, or reads what there is when the picture goes sooner, and moves no time.
  for (const size_t steady : {1, 3}) {
    for (const ChangeCase& c : cases) {
      const std::string name = std::string(c.name) + ", " + std::to_string(steady) + " frame(s)";
      BandChanges changes(read_truth, Follow::every_frame, 0, steady);
      for (size_t i = 0; i < c.frames.size(); ++i) {
        changes.add(i * kFrameMs, band_frame(static_cast<int>(i), c.frames[i]));
      }
      changes.finish();
      const std::vector<Sample>& samples = changes.samples();
      ASSERT_EQ(samples.size(), c.samples.size()) << name;
      for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i].lines) << name;
        const std::string text = samples[i].lines->empty() ? "" : samples[i].lines->front();
        EXPECT_EQ(text, c.samples[i].text) << name << " sample " << i;
        EXPECT_DOUBLE_EQ(samples[i].boundary_ms, c.samples[i].first_frame * kFrameMs)
            << name << " sample " << i;
      }
      // About two readings a picture, whatever the number of frames.
      EXPECT_LE(changes.reads(), 2 * samples.size() + 4 + c.extra_reads) << name;
    }
  }
}

// Pixels of `band` (BGR) in `area` brighter than 200 in every channel.
int light_pixels(const cv::Mat& band, const cv::Rect& area) {
  cv::Mat light;
  cv::inRange(band(area), cv::Scalar::all(201), cv::Scalar::all(255), light);
  return cv::countNonZero(light);
}

// A held line read from three of its frames keeps its light strokes, while the light squares of
// a pattern moving beside it mostly go dark.
TEST(BandChanges, AHeldLineIsReadWithTheMovingSceneDarkened) {
  const Shown busy_hello{1, 1, cv::Scalar::all(255), true};
  const cv::Rect text_area(215, 30, 200, 40), busy_area(520, 0, 120, 96);
  cv::Mat read;
  BandChanges changes(
      [&](const cv::Mat& band) {
        if (read.empty()) read = band.clone();
        return read_truth(band);
      },
      Follow::every_frame, 0, 3);
  for (int i = 0; i < 20; ++i) changes.add(i * kFrameMs, band_frame(i, busy_hello));
  changes.finish();
  ASSERT_FALSE(read.empty());
  const cv::Mat first = band_frame(0, busy_hello);
  EXPECT_GE(light_pixels(read, text_area), light_pixels(first, text_area) * 9 / 10);
  EXPECT_LE(light_pixels(read, busy_area), light_pixels(first, busy_area) / 3);
}

// The last step of a fade-out is too faint for the print, so it opens the blank picture's run;
// the picture read for that run must not keep its dark outline, which a reader finds as a line.
TEST(BandChanges, AFadesLastStepIsLeftOutOfTheHeldPicture) {
  const Shown grey_hello{1, 1, cv::Scalar::all(255), false, 128},
      last_step{1, 0.2, cv::Scalar::all(255), false, 128},
      grey_blank{0, 1, cv::Scalar::all(255), false, 128};
  const std::vector<Shown> frames =
      repeat(8, grey_hello) + repeat(1, last_step) + repeat(12, grey_blank);
  const cv::Rect text_area(215, 30, 200, 40);
  std::vector<cv::Mat> read;
  BandChanges changes(
      [&](const cv::Mat& band) {
        read.push_back(band.clone());
        return read_truth(band);
      },
      Follow::every_frame, 0, 3);
  for (size_t i = 0; i < frames.size(); ++i) {
    changes.add(i * kFrameMs, band_frame(static_cast<int>(i), frames[i]));
  }
  changes.finish();
  ASSERT_FALSE(read.empty());
  double darkest = 0;
  cv::Mat grey;
  cv::cvtColor(read.back()(text_area), grey, cv::COLOR_BGR2GRAY);
  cv::minMaxLoc(grey, &darkest);
  EXPECT_GE(darkest, 120) << "the fade's trace is read with the blank picture";
}

TEST(BandChanges, EncoderNoiseOverAMovingBackgroundReadsOnce) {
  BandChanges changes(read_truth);
  cv::RNG rng(5);
  for (int i = 0; i < 50; ++i) {
    cv::Mat band = band_frame(i, {1});
    cv::Mat noise(band.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    band.convertTo(band, CV_16SC3);
    band += noise;
    band.convertTo(band, CV_8UC3);
    band.at<cv::Vec3b>(0, 0) = cv::Vec3b(10, 60, 0);
    changes.add(i * kFrameMs, band);
  }
  changes.finish();
  EXPECT_EQ(changes.samples().size(), 1u);
  EXPECT_EQ(changes.reads(), 1u);
}

// The subtitles of `frames` followed one by one and read by read_truth.
std::vector<Cue> cues_of(const std::vector<Shown>& frames) {
  BandChanges changes(read_truth);
  for (size_t i = 0; i < frames.size(); ++i) {
    changes.add(i * kFrameMs, band_frame(static_cast<int>(i), frames[i]));
  }
  changes.finish();
  return build_cues(changes.samples(), frames.size() * kFrameMs);
}

// A held line that something crosses behind, misread while it passes, is one subtitle with the
// reading it shows most of the time; a character that really changes is another subtitle.
TEST(BandChanges, AHeldLineCrossedBySomethingIsOneSubtitle) {
  Shown crossed{1};
  crossed.crossing = true;
  const std::vector<Shown> frames = repeat(4, {0}) + repeat(12, {1}) + repeat(8, crossed) +
                                    repeat(12, {1}) + repeat(10, {2}) + repeat(4, {0});
  const std::vector<Cue> cues = cues_of(frames);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "HELLO");
  EXPECT_DOUBLE_EQ(cues[0].start_ms, 4 * kFrameMs);
  EXPECT_DOUBLE_EQ(cues[0].end_ms, 36 * kFrameMs);
  EXPECT_EQ(cues[1].text, "JELLO");
  EXPECT_DOUBLE_EQ(cues[1].start_ms, 36 * kFrameMs);
}

// A still sign beside the subtitles keeps its pixels through a gap between two equal lines: the
// gap's picture holds no subtitle to keep, so the second line is a subtitle of its own.
TEST(BandChanges, TheSameLineAfterAGapBesideASignIsTwoSubtitles) {
  Shown blank{0}, hello{1};
  blank.sign = hello.sign = true;
  const std::vector<Shown> frames = repeat(4, blank) + repeat(10, hello) + repeat(8, blank) +
                                    repeat(10, hello) + repeat(4, blank);
  const std::vector<Cue> cues = cues_of(frames);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_DOUBLE_EQ(cues[0].end_ms, 14 * kFrameMs);
  EXPECT_DOUBLE_EQ(cues[1].start_ms, 22 * kFrameMs);
}

}  // namespace
}  // namespace subtext::batch
