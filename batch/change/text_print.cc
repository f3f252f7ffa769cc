#include "change/text_print.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "change/band_print.h"

namespace subtext::batch {
namespace {

constexpr int kLight = 170;  // grey level of white and yellow text over most outlines
constexpr int kDark = 90;    // grey level of an outline or shadow

}  // namespace

TextPrint text_print(const cv::Mat& band_bgr) {
  TextPrint print;
  const int shrink = std::max(1, (band_bgr.rows + kPrintRows / 2) / kPrintRows);
  if (shrink > 1) {
    const cv::Size size(std::max(1, band_bgr.cols / shrink), std::max(1, band_bgr.rows / shrink));
    cv::resize(band_bgr, print.colour, size, 0, 0, cv::INTER_AREA);
  } else {
    print.colour = band_bgr.clone();
  }
  cv::Mat grey;
  if (print.colour.channels() == 3) {
    cv::cvtColor(print.colour, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = print.colour;
    cv::cvtColor(grey, print.colour, cv::COLOR_GRAY2BGR);
  }
  cv::Mat near_dark;
  cv::dilate(grey <= kDark, near_dark, cv::Mat::ones(5, 5, CV_8U));
  print.text = (grey >= kLight) & near_dark;
  return print;
}

PrintChange print_change(const TextPrint& a, const TextPrint& b) {
  PrintChange change;
  if (a.text.size() != b.text.size() || a.text.empty()) {
    change.text_pixels = a.text.rows * a.text.cols + b.text.rows * b.text.cols;
    change.colour = 255;
    return change;
  }
  const cv::Mat near = cv::Mat::ones(3, 3, CV_8U);
  cv::Mat near_a, near_b;
  cv::dilate(a.text, near_a, near);
  cv::dilate(b.text, near_b, near);
  const cv::Mat moved = (a.text & ~near_b) | (b.text & ~near_a);
  for (int y = 0; y < moved.rows; y += kPrintCell) {
    for (int x = 0; x < moved.cols; x += kPrintCell) {
      const cv::Rect cell(x, y, std::min(kPrintCell, moved.cols - x),
                          std::min(kPrintCell, moved.rows - y));
      change.text_pixels = std::max(change.text_pixels, cv::countNonZero(moved(cell)));
      // Means over each print's own text pixels: the outline's edge, where the background
      // shows through, averages out.
      if (cv::countNonZero(a.text(cell)) >= kTextChange &&
          cv::countNonZero(b.text(cell)) >= kTextChange) {
        const cv::Scalar from = cv::mean(a.colour(cell), a.text(cell));
        const cv::Scalar to = cv::mean(b.colour(cell), b.text(cell));
        for (int c = 0; c < 3; ++c)
          change.colour = std::max(change.colour, std::abs(from[c] - to[c]));
      }
    }
  }
  const int count_a = cv::countNonZero(a.text), count_b = cv::countNonZero(b.text);
  change.count = std::abs(count_a - count_b);
  change.count_share = static_cast<double>(change.count) / std::max({count_a, count_b, 1});
  return change;
}

bool prints_differ(const TextPrint& a, const TextPrint& b) {
  const PrintChange change = print_change(a, b);
  return change.text_pixels >= kTextChange || change.colour >= kColourChange ||
         (change.count >= kTextChange && change.count_share >= kCountShare);
}

int text_pixels(const TextPrint& print) { return cv::countNonZero(print.text); }

}  // namespace subtext::batch
