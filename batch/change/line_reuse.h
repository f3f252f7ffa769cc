#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "change/band_print.h"

namespace subtext::batch {

// A line the engine found and read in an earlier band: where it lay, what it said ("" for
// text-like background that read as nothing), and the band's pixels there when it was read.
struct ReadLine {
  cv::Rect box;
  std::string text;
  cv::Mat pixels;  // BGR, box.size(); owned (a copy, not a view of the band)
};

// The line of `known` whose reading stands for the line found at `box` in `band` (BGR): one
// that lay in the same place (boxes overlapping by kSameBoxShare of their union) whose pixels
// there did not change since it was read, up to encoding noise (kSameBandLimit on average over
// any square cell as high as the line, about a character), or whose light text did not change
// while the background behind it moved. Null when the line must be read again. Only the
// line's own pixels count, so a background moving above or beside it does not; and comparing
// with the band it was read in, not with the last sample, keeps a slow fade from passing as
// noise one step at a time.
constexpr double kSameBoxShare = 0.8;
const ReadLine* known_reading(const cv::Rect& box, const cv::Mat& band,
                              const std::vector<ReadLine>& known);

// The lines of `known` read with text that `band` still shows where they lay (known_reading of
// each at its own box), in their order; none when any of them changed, or when none was read
// with text. The detector misses some held lines for a frame or two (a lone character over a
// moving texture): a line whose pixels or light text stayed as they were is still shown there,
// while a line that went away or faded changed its pixels.
std::vector<const ReadLine*> lines_still_shown(const cv::Mat& band,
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
