/*
 * Turns a region choice into a pixel rectangle of the frame and measures how alike two crops look.
 * band_print reduces a crop to a small grey picture; two of these are compared by their worst
 * cell, which same_band holds to a limit, or by their overall mean.
 */
#include "band.h"

#include <opencv2/imgproc.hpp>

#include "run/region.h"

namespace subtext::batch {

std::optional<cv::Rect> band_rect(const RegionChoice& region, cv::Size size) {
  if (std::holds_alternative<WholeFrame>(region)) return cv::Rect(0, 0, size.width, size.height);
  if (std::holds_alternative<BottomFifth>(region)) {
    // The fifth is rounded down: a height of 1084 gives 216, so top is 868 and the band still ends
    // on the last row.
    const int top = size.height - size.height / 5;
    return cv::Rect(0, top, size.width, size.height - top);
  }
  if (const auto* pixels = std::get_if<PixelRegion>(&region)) {
    const std::optional<cv::Rect> rect = crop_rect(*pixels, size.width, size.height);
    if (!rect || rect->empty()) return std::nullopt;
    return rect;
  }
  return std::nullopt;
}

BandPrint band_print(const cv::Mat& band_bgr) {
  cv::Mat small;
  // A side shorter than kShrink would divide to 0, a size resize rejects.
  const cv::Size size(std::max(1, band_bgr.cols / kShrink), std::max(1, band_bgr.rows / kShrink));
  cv::resize(band_bgr, small, size, 0, 0, cv::INTER_AREA);
  BandPrint print;
  if (small.channels() == 3) {
    cv::cvtColor(small, print.grey, cv::COLOR_BGR2GRAY);
  } else {
    print.grey = small;
  }
  return print;
}

double largest_cell_change(const BandPrint& a, const BandPrint& b) {
  // For 8-bit greys 255 is the largest possible difference, so prints that cannot be compared
  // count as wholly changed.
  if (a.grey.size() != b.grey.size() || a.grey.empty()) return 255;
  cv::Mat diff;
  cv::absdiff(a.grey, b.grey, diff);
  double largest = 0;
  for (int y = 0; y < diff.rows; y += kCell) {
    for (int x = 0; x < diff.cols; x += kCell) {
      const cv::Rect cell(x, y, std::min(kCell, diff.cols - x), std::min(kCell, diff.rows - y));
      // The worst cell decides, so a small local change is not averaged away over a wide band.
      largest = std::max(largest, cv::mean(diff(cell))[0]);
    }
  }
  return largest;
}

bool same_band(const BandPrint& a, const BandPrint& b) {
  return largest_cell_change(a, b) <= kSameBandLimit;
}

double mean_change(const BandPrint& a, const BandPrint& b) {
  if (a.grey.size() != b.grey.size() || a.grey.empty()) return 255;
  cv::Mat diff;
  cv::absdiff(a.grey, b.grey, diff);
  return cv::mean(diff)[0];
}

}  // namespace subtext::batch
