#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace subtext::local_ocr {

// Two neighbouring characters of a line, by the columns of their middles as the recogniser
// placed them (from left to right).
struct CharacterPair {
  double before, after;
};

// For each pair, the widest run of columns between the two middles where the line's picture
// `bgr` (8-bit BGR, cut to the line's rows) shows none of the text's pixels (text_pixels within
// the columns `core`), or -1 where the picture tells nothing: one of the two characters has
// none of the text's pixels near its middle (the text's colour was missed).
std::vector<int> empty_runs_between(const cv::Mat& bgr, cv::Range core,
                                    const std::vector<CharacterPair>& pairs);

}  // namespace subtext::local_ocr
