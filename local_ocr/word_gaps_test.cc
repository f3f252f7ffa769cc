#include "word_gaps.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace subtext::local_ocr::testing {
namespace {

// A line cut as the recogniser gets it (24 rows, over a dark grey scene): white glyphs with a
// black outline, an "o" whose ink spans columns 10 to 20 and a one-column stem (an "l") at
// column 33, 12 columns to its right, as at 720p.
cv::Mat o_and_l() {
  cv::Mat line(24, 60, CV_8UC3, cv::Scalar(70, 70, 70));
  cv::ellipse(line, cv::Point(15, 14), cv::Size(5, 6), 0, 0, 360, cv::Scalar(0, 0, 0), 3);
  cv::line(line, cv::Point(33, 3), cv::Point(33, 20), cv::Scalar(0, 0, 0), 3);
  cv::ellipse(line, cv::Point(15, 14), cv::Size(5, 6), 0, 0, 360, cv::Scalar(255, 255, 255), 1);
  cv::line(line, cv::Point(33, 3), cv::Point(33, 20), cv::Scalar(255, 255, 255), 1);
  return line;
}

TEST(EmptyRunsBetween, MeasuresTheGapWhereBothCharactersHaveTheirPixelsNearTheirMiddles) {
  struct Case {
    std::string name;
    CharacterPair pair;
    int least, most;  // the run expected; -1, -1: not measured
  };
  const Case cases[] = {
      {"middles on the glyphs", {15, 33}, 11, 12},
      // The recogniser places a narrow glyph's middle a step or two beside its stem: the run
      // between "to" and "leave" at 720p was not measured and their space was lost.
      {"middle two columns beside a one-column stem", {15, 35}, 11, 12},
      {"middle on the left glyph's far edge", {20, 33}, 11, 12},
      {"a middle over the scene", {15, 48}, -1, -1},
      {"both middles over the scene", {26, 48}, -1, -1},
  };
  const cv::Mat line = o_and_l();
  for (const Case& c : cases) {
    const std::vector<int> runs = empty_runs_between(line, cv::Range::all(), {c.pair});
    ASSERT_EQ(runs.size(), 1u) << c.name;
    EXPECT_GE(runs[0], c.least) << c.name;
    EXPECT_LE(runs[0], c.most) << c.name;
  }
}

TEST(EmptyRunsBetween, GivesOneRunAPairAndNoneForNoPairsOrNoPicture) {
  const cv::Mat line = o_and_l();
  EXPECT_EQ(empty_runs_between(line, cv::Range::all(), {{15, 33}, {33, 48}, {15, 33}}).size(), 3u);
  EXPECT_TRUE(empty_runs_between(line, cv::Range::all(), {}).empty());
  EXPECT_EQ(empty_runs_between(cv::Mat(), cv::Range::all(), {{15, 33}}), std::vector<int>{-1});
}

}  // namespace
}  // namespace subtext::local_ocr::testing
