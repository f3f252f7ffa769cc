/*
 * Decides whether a newly found line can keep an earlier reading, testing box positions before
 * band prints, and how far pictures shrink for detection.
 */
#include "line_reuse.h"

#include <algorithm>

namespace subtext::batch {
namespace {

// Two 100x20 boxes 10 pixels apart sideways share 1800 of 2200, 0.82, which just passes
// kSameBoxShare.
double shared_part(const cv::Rect& a, const cv::Rect& b) {
  const double both = (a & b).area();
  const double either = a.area() + b.area() - both;
  return either > 0 ? both / either : 0;
}

// The largest cell change of two prints within `box` (band pixels); 255 when the prints
// cannot be compared.
double largest_change_within(const cv::Rect& box, const BandPrint& a, const BandPrint& b) {
  const cv::Mat cells = cell_changes(a, b);
  if (cells.empty()) return 255;
  const int side = kShrink * kCell;  // band pixels a cell covers
  // Rounded outwards, so cells the box only partly covers count too.
  const cv::Rect covered(box.x / side, box.y / side, (box.br().x + side - 1) / side - box.x / side,
                         (box.br().y + side - 1) / side - box.y / side);
  const cv::Rect inside = covered & cv::Rect(0, 0, cells.cols, cells.rows);
  if (inside.empty()) return 255;
  double largest = 0;
  cv::minMaxLoc(cells(inside), nullptr, &largest);
  return largest;
}

}  // namespace

const ReadLine* known_reading(const cv::Rect& box, const BandPrint& now,
                              const std::vector<ReadLine>& known) {
  for (const ReadLine& line : known) {
    if (shared_part(box, line.box) < kSameBoxShare) continue;
    // Joining both boxes catches a change at an end that only one of them covers.
    if (largest_change_within(box | line.box, now, line.print) > kSameBandLimit) continue;
    return &line;
  }
  return nullptr;
}

double detection_scale(cv::Size size) {
  const bool band = size.width >= 4 * size.height;
  // A 1920x270 band gives 0.5, a 640x90 one stays at 1.
  return band ? std::min(1.0, 960.0 / std::max(1, size.width)) : 1.0;
}

}  // namespace subtext::batch
