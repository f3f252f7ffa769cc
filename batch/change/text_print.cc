#include "change/text_print.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

constexpr int kLight = 170;  // grey level of white and yellow text over most outlines
constexpr int kDark = 90;    // grey level of an outline or shadow

// Counts each cell's text pixels and sums their colour, in one pass over the print.
void sum_cells(TextPrint& print) {
  const cv::Mat& text = print.text;
  print.cells_across = (text.cols + kPrintCell - 1) / kPrintCell;
  const int cells_down = (text.rows + kPrintCell - 1) / kPrintCell;
  print.cell_text.assign(static_cast<size_t>(print.cells_across) * cells_down, 0);
  print.cell_colour.assign(print.cell_text.size(), cv::Vec3i());
  for (int y = 0; y < text.rows; ++y) {
    const uint8_t* t = text.ptr<uint8_t>(y);
    const cv::Vec3b* c = print.colour.ptr<cv::Vec3b>(y);
    const size_t row = static_cast<size_t>(y / kPrintCell) * print.cells_across;
    for (int x = 0; x < text.cols; ++x) {
      if (!t[x]) continue;
      const size_t cell = row + x / kPrintCell;
      ++print.cell_text[cell];
      print.cell_colour[cell] += cv::Vec3i(c[x][0], c[x][1], c[x][2]);
      ++print.count;
    }
  }
}

}  // namespace

TextPrint text_print(const cv::Mat& band_bgr) {
  TextPrint print;
  const int shrink = std::max(1, (band_bgr.rows + kPrintRows / 2) / kPrintRows);
  if (shrink > 1) {
    // Block means (INTER_AREA): cheaper shrinking (bilinear, or the pixel nearest each block's
    // centre) left the colour of a cell's few text pixels so noisy over a moving background
    // that a held subtitle's print changed on a third of its frames at 1080p.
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
  cv::dilate(print.text, print.near, cv::Mat::ones(3, 3, CV_8U));
  sum_cells(print);
  return print;
}

PrintChange print_change(const TextPrint& a, const TextPrint& b, const CellMask* ignore,
                         CellMask* changed) {
  PrintChange change;
  if (changed != nullptr) changed->assign(a.cell_text.size(), 1);
  if (a.text.size() != b.text.size() || a.text.empty()) {
    change.text_pixels = a.text.rows * a.text.cols + b.text.rows * b.text.cols;
    change.colour = 255;
    return change;
  }
  if (ignore != nullptr && ignore->size() != a.cell_text.size()) ignore = nullptr;
  // Text pixels of either print with no text pixel of the other within a pixel, by cell.
  std::vector<int> moved(a.cell_text.size(), 0);
  for (int y = 0; y < a.text.rows; ++y) {
    const uint8_t *ta = a.text.ptr<uint8_t>(y), *tb = b.text.ptr<uint8_t>(y);
    const uint8_t *na = a.near.ptr<uint8_t>(y), *nb = b.near.ptr<uint8_t>(y);
    const size_t row = static_cast<size_t>(y / kPrintCell) * a.cells_across;
    for (int x = 0; x < a.text.cols; ++x) {
      if ((ta[x] & ~nb[x]) | (tb[x] & ~na[x])) ++moved[row + x / kPrintCell];
    }
  }
  int count_a = 0, count_b = 0;
  for (size_t cell = 0; cell < moved.size(); ++cell) {
    const int na = a.cell_text[cell], nb = b.cell_text[cell];
    // Means over each print's own text pixels: the outline's edge, where the background
    // shows through, averages out.
    double colour = 0;
    if (na >= kTextChange && nb >= kTextChange) {
      for (int c = 0; c < 3; ++c) {
        const double from = static_cast<double>(a.cell_colour[cell][c]) / na;
        const double to = static_cast<double>(b.cell_colour[cell][c]) / nb;
        colour = std::max(colour, std::abs(from - to));
      }
    }
    if (changed != nullptr) {
      (*changed)[cell] = moved[cell] >= kTextChange || colour >= kColourChange;
    }
    if (ignore != nullptr && (*ignore)[cell]) continue;
    change.text_pixels = std::max(change.text_pixels, moved[cell]);
    change.colour = std::max(change.colour, colour);
    count_a += na;
    count_b += nb;
  }
  change.count = std::abs(count_a - count_b);
  change.count_share = static_cast<double>(change.count) / std::max({count_a, count_b, 1});
  return change;
}

bool prints_differ(const TextPrint& a, const TextPrint& b, const CellMask* ignore,
                   CellMask* changed) {
  const PrintChange change = print_change(a, b, ignore, changed);
  return change.text_pixels >= kTextChange || change.colour >= kColourChange ||
         (change.count >= kTextChange && change.count_share >= kCountShare);
}

int text_pixels(const TextPrint& print) { return print.count; }

}  // namespace subtext::batch
