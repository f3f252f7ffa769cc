#include "word_gaps.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "line_picture.h"

namespace subtext::local_ocr {
namespace {

// A character's middle as the recogniser places it is one of its steps, which can lie a step
// or two beside a narrow glyph (the stem of an l): its pixels are looked for this share of
// the line's height either side of it, at least one column.
constexpr double kMiddleReach = 0.1;

// The widest run of columns in [from, to) of `columns` (a row of column sums) that are 0.
int widest_empty_run(const cv::Mat& columns, int from, int to) {
  int widest = 0, run = 0;
  for (int x = std::max(0, from); x < std::min(to, columns.cols); ++x) {
    run = columns.at<int>(0, x) == 0 ? run + 1 : 0;
    widest = std::max(widest, run);
  }
  return widest;
}

}  // namespace

std::vector<int> empty_runs_between(const cv::Mat& bgr, cv::Range core,
                                    const std::vector<CharacterPair>& pairs) {
  std::vector<int> runs(pairs.size(), -1);
  if (pairs.empty() || bgr.empty()) return runs;
  if (core == cv::Range::all()) core = cv::Range(0, bgr.cols);
  const cv::Mat text = text_pixels(bgr, cv::Rect(core.start, 0, core.size(), bgr.rows));
  if (text.empty()) return runs;
  cv::Mat columns;
  cv::reduce(text, columns, 0, cv::REDUCE_SUM, CV_32S);
  const int reach = std::max(1, static_cast<int>(std::lround(kMiddleReach * bgr.rows)));
  auto has_text_near = [&](int x) {
    for (int c = std::max(0, x - reach); c <= std::min(x + reach, columns.cols - 1); ++c) {
      if (columns.at<int>(0, c) != 0) return true;
    }
    return false;
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    const int from = static_cast<int>(std::ceil(pairs[i].before));
    const int to = static_cast<int>(pairs[i].after);
    if (has_text_near(from) && has_text_near(to)) runs[i] = widest_empty_run(columns, from, to);
  }
  return runs;
}

}  // namespace subtext::local_ocr
