/*
 * Works out which part of a frame to watch and decides whether two such bands show the same
 * picture. Each band is shrunk to a print; two prints are differenced per pixel, the differences
 * averaged per cell, and the largest cell mean held against a limit.
 */
#include "change/band_print.h"

#include <opencv2/imgproc.hpp>

#include "run/region.h"

namespace subtext::batch {

std::optional<cv::Rect> band_rect(const RegionChoice& region, cv::Size size) {
  if (std::holds_alternative<WholeFrame>(region)) return cv::Rect(0, 0, size.width, size.height);
  if (std::holds_alternative<BottomFifth>(region)) {
    // Integer division rounds the fifth down: 1080 rows give a top of 864 and a band of 216.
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
  // At least one pixel each way, since cv::resize rejects an empty target size.
  const cv::Size size(std::max(1, band_bgr.cols / kShrink), std::max(1, band_bgr.rows / kShrink));
  cv::resize(band_bgr, small, size, 0, 0, cv::INTER_AREA);
  return BandPrint{small};
}

cv::Mat largest_channel_change(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  if (diff.channels() == 1) return diff;
  std::vector<cv::Mat> planes;
  cv::split(diff, planes);
  for (size_t i = 1; i < planes.size(); ++i) planes[0] = cv::max(planes[0], planes[i]);
  return planes[0];
}

cv::Mat cell_changes(const BandPrint& a, const BandPrint& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return cv::Mat();
  const cv::Mat diff = largest_channel_change(a.pixels, b.pixels);
  // Rounds up so edge pixels get a cell too: a 480x54 print gives 60x7 cells, the last row 6
  // pixels high.
  cv::Mat cells(cv::Size((diff.cols + kCell - 1) / kCell, (diff.rows + kCell - 1) / kCell), CV_32F);
  for (int y = 0; y < cells.rows; ++y) {
    for (int x = 0; x < cells.cols; ++x) {
      const cv::Rect cell(x * kCell, y * kCell, std::min(kCell, diff.cols - x * kCell),
                          std::min(kCell, diff.rows - y * kCell));
      cells.at<float>(y, x) = static_cast<float>(cv::mean(diff(cell))[0]);
    }
  }
  return cells;
}

double largest_cell_change(const BandPrint& a, const BandPrint& b) {
  const cv::Mat cells = cell_changes(a, b);
  // 255 is above kSameBandLimit, so prints that cannot be compared, two empty ones included, count
  // as changed.
  if (cells.empty()) return 255;
  double largest = 0;
  cv::minMaxLoc(cells, nullptr, &largest);
  return largest;
}

bool same_band(const BandPrint& a, const BandPrint& b) {
  return largest_cell_change(a, b) <= kSameBandLimit;
}

}  // namespace subtext::batch
