#include "line_picture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "test_support.h"

namespace subtext::local_ocr {
namespace {

using testing::Look;
using testing::render_line;

// Where a speck of a pale scene is painted beside a line's letters, if anywhere.
enum class Speck { kNone, kAbove, kBelow };

struct BarePieceCase {
  const char* what;
  std::string text;
  Look look;
  Speck speck;
  bool speck_dropped;  // with a speck: whether it leaves the text's pixels
};

// The bounds of what differs from the plain background in a rendered line: the detector's box.
cv::Rect drawn_bounds(const cv::Mat& bgr) {
  cv::Mat difference;
  cv::absdiff(bgr, cv::Scalar(bgr.at<cv::Vec3b>(0, 0)), difference);
  cv::Mat grey;
  cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
  return cv::boundingRect(grey > 40);
}

// Sizes as the text-colour picture sees a 720p line (told at twice its size): 72-pixel letters
// with a 4-pixel outline, specks of a few pixels.
TEST(WithoutBarePiecesTest, DropsScenesSpecksOfOutlinedLinesAndKeepsGlyphsOwnMarks) {
  const std::string pale = "color=c=0xB9C4CC";  // a pale sky
  const Look outlined{"Noto Sans", "white", 4, false, 0, pale};
  const Look serif{"Noto Serif", "white", 4, false, 0, pale};
  const Look yellow{"Noto Sans", "yellow", 4, false, 0, "color=c=0xC8B48C"};
  const Look shadowed{"Noto Sans", "white", 0, false, 4, pale};
  const BarePieceCase cases[] = {
      {"French accents", "réçoît", outlined, Speck::kNone, false},
      {"Vietnamese marks", "ơư ắậ đ", outlined, Speck::kNone, false},
      {"Spanish and German marks, serif", "ñÖü ¿?", serif, Speck::kNone, false},
      {"dots and commas", "i, j. ...", outlined, Speck::kNone, false},
      {"a speck above outlined letters", "nous", outlined, Speck::kAbove, true},
      {"a speck below outlined letters", "nous", outlined, Speck::kBelow, true},
      {"a speck above outlined accents", "ré", serif, Speck::kAbove, true},
      {"a speck above yellow letters", "nous", yellow, Speck::kAbove, true},
      {"a line without an outline keeps everything", "nous", shadowed, Speck::kAbove, false},
  };
  for (const BarePieceCase& c : cases) {
    cv::Mat bgr = render_line(c.text, 640, 200, 72, c.look);
    const cv::Rect line = drawn_bounds(bgr);
    ASSERT_FALSE(line.empty()) << c.what;
    cv::Mat speck = cv::Mat::zeros(bgr.size(), CV_8U);
    if (c.speck != Speck::kNone) {
      // Between two letters, clear of their outlines, as a light leaf or a cloud's edge is.
      const int y = c.speck == Speck::kAbove ? line.y - 12 : line.br().y + 12;
      const cv::Point centre(line.x + line.width / 2, y);
      cv::ellipse(speck, centre, cv::Size(5, 3), 0, 0, 360, 255, cv::FILLED);
      // Of the text's own colour, which the scene's pale parts come near.
      const cv::Scalar colour =
          c.look.colour == "yellow" ? cv::Scalar(0, 255, 255) : cv::Scalar(255, 255, 255);
      bgr.setTo(colour, speck);
    }
    // The cut's margin, as line_picture takes it, so that the speck lies inside it.
    const cv::Rect cut = cv::Rect(line.x - 30, line.y - 25, line.width + 60, line.height + 50) &
                         cv::Rect(0, 0, bgr.cols, bgr.rows);
    const cv::Rect at = line - cut.tl();
    const cv::Mat text = text_pixels(bgr(cut), at);
    const cv::Mat kept = without_bare_pieces(bgr(cut), text, at);
    const cv::Mat dropped = text & ~kept;
    const cv::Mat on_speck = text & speck(cut);
    if (c.speck != Speck::kNone) ASSERT_GT(cv::countNonZero(on_speck), 10) << c.what;
    if (c.speck_dropped) {
      EXPECT_EQ(cv::countNonZero(on_speck & kept), 0) << c.what;
    }
    EXPECT_EQ(cv::countNonZero(dropped & ~speck(cut)), 0) << c.what << ": a glyph's pixels";
    if (!c.speck_dropped) EXPECT_EQ(cv::countNonZero(dropped), 0) << c.what;
  }
}

}  // namespace
}  // namespace subtext::local_ocr
