#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "band.h"

namespace subtext::batch {

// A line the engine found and read in an earlier band: where it lay, what it said ("" for
// text-like background that read as nothing), and the print of the band it was read in.
struct ReadLine {
  cv::Rect box;
  std::string text;
  BandPrint print;
};

// The line of `known` whose reading stands for the line found at `box` in the band printed
// `now`: one that lay in the same place (boxes overlapping by kSameBoxShare of their union) and no
// cell of the prints within the box changed by more than kSameBandLimit since that line was
// read. Null when the line must be read again. Comparing with the band it was read in,
// not with the last sample, keeps a slow fade from passing as noise one step at a time.
constexpr double kSameBoxShare = 0.8;
const ReadLine* known_reading(const cv::Rect& box, const BandPrint& now,
                              const std::vector<ReadLine>& known);

// The scale the detector sees a picture of `size` at. A band (at least four times as wide as
// high) is seen at most 960 pixels wide, as PaddleOCR sees pictures; anything else at full
// size. Measured on the rendered styles of bench/ocr_styles.sh: bands read at 960 pixels came
// out better than at full size (61 of 72 exact, 2.7% character errors, against 58 and 3.3%) at
// a quarter of the detector's cost for 1080p, while whole frames came out worse (7.9% against
// 4.2%). Scaling by the height of the text read so far was cheaper still, but its looser boxes
// cost accuracy (4.2% on bands, and a lost first character on a 640 px band).
double detection_scale(cv::Size size);

}  // namespace subtext::batch
