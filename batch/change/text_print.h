#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace subtext::batch {

// A small signature of the text in a band, cheap enough for every decoded frame: where light
// pixels lie next to dark ones (light text with a dark outline or shadow) or stand out from the
// pixels around them as thin light strokes do (text with no outline over a mid-grey picture, a
// box, a glow; the light gaps between dark letters), and the colour of those pixels, on the
// band shrunk to about kPrintRows rows. A background that moves without light edges or thin
// light strokes leaves it unchanged.
struct TextPrint {
  cv::Mat text;    // CV_8U, 255 where a pixel looks like light text
  cv::Mat near;    // CV_8U, 255 within a pixel of a text pixel
  cv::Mat colour;  // CV_8UC3, the shrunk band; only text_kept reads it (of `after`)
  // Per cell of kPrintCell pixels square (row by row, cells_across a row): the number of text
  // pixels, and the sums of their colour's channels, so that comparing two prints costs one
  // pass over their pixels.
  int cells_across = 0;
  std::vector<int> cell_text;
  std::vector<cv::Vec3i> cell_colour;
  int count = 0;  // text pixels in all
};
constexpr int kPrintRows = 72;
TextPrint text_print(const cv::Mat& band_bgr);

// How two prints of the same band differ: cell by cell (kPrintCell pixels square), the most
// text pixels of one cell that have no text pixel of the other within a pixel, and the largest
// change of the mean colour of the text pixels (any channel) in a cell with text in both; and
// over the band, the change in the number of text pixels, also as a share of the larger number.
constexpr int kPrintCell = 8;
struct PrintChange {
  int text_pixels = 0;
  double colour = 0;
  int count = 0;
  double count_share = 0;
};
// Cells of a print, row by row (TextPrint::cells_across a row), 1 for each cell meant.
using CellMask = std::vector<uint8_t>;
// With `ignore`, its cells are left out of every measure; with `changed`, it is filled with the
// cells whose text moved (kTextChange pixels or more) or whose colour changed (kColourChange),
// ignored or not.
PrintChange print_change(const TextPrint& a, const TextPrint& b, const CellMask* ignore = nullptr,
                         CellMask* changed = nullptr);

// Whether two prints show different text: a character that came, went or changed moves
// dozens of text pixels of a cell (kTextChange), a colour change moves the text's colour
// (kColourChange), and a step of a fade moves both its colour and the number of its pixels
// that pass for text (kCountShare); the encoder's flicker on the outline does none of these.
// Prints of different sizes differ.
constexpr int kTextChange = 5;
constexpr double kColourChange = 20;
constexpr double kCountShare = 0.04;
bool prints_differ(const TextPrint& a, const TextPrint& b, const CellMask* ignore = nullptr,
                   CellMask* changed = nullptr);

// Whether the text of `before` is all still there in `after`, as when a held subtitle is
// crossed by something behind it, its background moves, or a fade goes on: no cell (but those
// `ignore` names) lost kTextChange or more text pixels (with no text pixel of `after` within a
// pixel), and in none did the mean colour on those pixels change by kColourChange. Text or
// shapes that came beside it keep it; a character replaced or gone, or recoloured, does not. Prints
// of different sizes keep nothing.
bool text_kept(const TextPrint& before, const TextPrint& after, const CellMask* ignore = nullptr);

// The number of text pixels of a print.
int text_pixels(const TextPrint& print);

}  // namespace subtext::batch
