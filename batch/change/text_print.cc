#include "change/text_print.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

constexpr int kLight = 170;  // grey level of white and yellow text over most outlines
constexpr int kDark = 90;    // grey level of an outline or shadow
// How far a stroke stands out above the least of the pixels around it, in grey levels, and the
// square those are taken from: wider than a stroke of the print, narrower than a glyph, so text
// with no outline (white over mid-grey, a soft shadow only, dark text on a light box) is told
// from its surroundings as outlined text is.
constexpr int kContrast = 60;
constexpr int kAround = 7;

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

// The largest change of the mean colour (any channel) of a cell's text pixels between two
// prints; 0 unless both hold kTextChange text pixels there. Means over each print's own text
// pixels: the outline's edge, where the background shows through, averages out.
double colour_change(const TextPrint& a, const TextPrint& b, size_t cell) {
  const int na = a.cell_text[cell], nb = b.cell_text[cell];
  double colour = 0;
  if (na < kTextChange || nb < kTextChange) return colour;
  for (int c = 0; c < 3; ++c) {
    const double from = static_cast<double>(a.cell_colour[cell][c]) / na;
    const double to = static_cast<double>(b.cell_colour[cell][c]) / nb;
    colour = std::max(colour, std::abs(from - to));
  }
  return colour;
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
  // Light strokes that stand out from their surroundings (top-hat), whatever lies around them;
  // the grey edge where a stroke meets the background is left out, as its colour moves with
  // the background. Dark text needs no rule of its own: the light gaps between its strokes, and
  // the light picture beside them, are light strokes too; while dark strokes counted as text
  // (black-hat) would take in the holes of light letters, whose colour is the background's.
  cv::Mat hat;
  cv::morphologyEx(grey, hat, cv::MORPH_TOPHAT, cv::Mat::ones(kAround, kAround, CV_8U));
  print.text |= (hat >= kContrast) & (grey >= kLight);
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
    const double colour = colour_change(a, b, cell);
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

bool text_kept(const TextPrint& before, const TextPrint& after, const CellMask* ignore) {
  if (before.text.size() != after.text.size() || before.text.empty()) return false;
  if (ignore != nullptr && ignore->size() != before.cell_text.size()) ignore = nullptr;
  // Per cell, the text pixels of `before` with no text pixel of `after` within a pixel, and the
  // colour `after` shows on them: what came beside the text does not count.
  std::vector<int> lost(before.cell_text.size(), 0);
  std::vector<cv::Vec3i> colour(before.cell_text.size(), cv::Vec3i());
  for (int y = 0; y < before.text.rows; ++y) {
    const uint8_t* t = before.text.ptr<uint8_t>(y);
    const uint8_t* n = after.near.ptr<uint8_t>(y);
    const cv::Vec3b* c = after.colour.ptr<cv::Vec3b>(y);
    const size_t row = static_cast<size_t>(y / kPrintCell) * before.cells_across;
    for (int x = 0; x < before.text.cols; ++x) {
      if (!t[x]) continue;
      const size_t cell = row + x / kPrintCell;
      if (!n[x]) ++lost[cell];
      colour[cell] += cv::Vec3i(c[x][0], c[x][1], c[x][2]);
    }
  }
  for (size_t cell = 0; cell < lost.size(); ++cell) {
    const int count = before.cell_text[cell];
    if (count == 0 || (ignore != nullptr && (*ignore)[cell])) continue;
    if (lost[cell] >= kTextChange) return false;
    if (count < kTextChange) continue;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(colour[cell][c] - before.cell_colour[cell][c]) >= kColourChange * count) {
        return false;
      }
    }
  }
  return true;
}

int text_pixels(const TextPrint& print) { return print.count; }

}  // namespace subtext::batch
