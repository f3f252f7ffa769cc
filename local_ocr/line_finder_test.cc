#include "line_finder.h"

#include <gtest/gtest.h>

#include <vector>

namespace subtext::local_ocr {
namespace {

TEST(DetectionMarginTest, AQuarterOfTheTextWithinBounds) {
  struct Case {
    int height, text_height, margin;
  };
  const Case cases[] = {
      {40, 0, 10},    // a low band, text unknown: a quarter of the band
      {108, 0, 27},   // a tall band, text unknown: still a quarter of the band
      {108, 24, 8},   // the same band with its text known: no more than the minimum
      {108, 60, 15},  // larger text, a larger margin
      {40, 60, 10},   // text never counts as higher than the picture
      {20, 0, 8},     // at least 8
      {400, 0, 32},   // at most 32
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detection_margin(c.height, c.text_height), c.margin)
        << c.height << " high, text " << c.text_height;
  }
}

struct GroupingCase {
  const char* what;
  std::vector<cv::Rect> boxes;
  std::vector<Line> lines;
};

TEST(GroupLinesTest, PutsBoxesIntoLinesTopToBottomAndPiecesLeftToRight) {
  const GroupingCase cases[] = {
      {"nothing", {}, {}},
      {"one box", {{10, 5, 300, 40}}, {{{10, 5, 300, 40}}}},
      {"a line split in two, given right to left, joins",
       {{200, 6, 100, 40}, {10, 5, 180, 40}},
       {{{10, 5, 290, 41}}}},
      {"a detached closing mark a little lower joins its line",
       {{10, 5, 300, 40}, {315, 30, 20, 20}},
       {{{10, 5, 325, 45}}}},
      {"pieces far apart stay apart, left to right",
       {{500, 5, 100, 40}, {10, 5, 100, 40}},
       {{{10, 5, 100, 40}, {500, 5, 100, 40}}}},
      {"two lines, given bottom first, top to bottom",
       {{10, 60, 300, 40}, {20, 5, 280, 40}},
       {{{20, 5, 280, 40}}, {{10, 60, 300, 40}}}},
      {"lines of different heights in a whole frame",
       {{100, 600, 800, 70}, {50, 40, 240, 20}, {300, 35, 150, 30}},
       {{{50, 35, 400, 30}}, {{100, 600, 800, 70}}}},
  };
  for (const GroupingCase& c : cases) EXPECT_EQ(group_lines(c.boxes), c.lines) << c.what;
}

}  // namespace
}  // namespace subtext::local_ocr
