#include "line_finder.h"

#include <gtest/gtest.h>

#include <vector>

namespace subtext::local_ocr {
namespace {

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
