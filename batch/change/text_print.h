#pragma once

#include <opencv2/core.hpp>

namespace subtext::batch {

// A small signature of the text in a band, cheap enough for every decoded frame: where light
// pixels lie next to dark ones (subtitles are light text with a dark outline or shadow in
// nearly every video), and the colour of those pixels, on the band shrunk to about kPrintRows
// rows. A background that moves without light-on-dark edges leaves it unchanged.
struct TextPrint {
  cv::Mat text;    // CV_8U, 255 where a pixel looks like light text
  cv::Mat colour;  // CV_8UC3, the shrunk band
};
constexpr int kPrintRows = 72;
TextPrint text_print(const cv::Mat& band_bgr);

// How two prints of the same band differ, cell by cell (kPrintCell pixels square): the most
// text pixels of one cell that have no text pixel of the other within a pixel, and the largest
// change of colour (any channel, averaged over the text pixels both share) in a cell with text.
constexpr int kPrintCell = 8;
struct PrintChange {
  int text_pixels = 0;
  double colour = 0;
};
PrintChange print_change(const TextPrint& a, const TextPrint& b);

// Whether two prints show different text: a character that came, went or changed moves
// dozens of text pixels of a cell (kTextChange), a colour change or a step of a fade moves
// the text's colour (kColourChange); the encoder's flicker on the outline does neither. Prints
// of different sizes differ.
constexpr int kTextChange = 5;
constexpr double kColourChange = 12;
bool prints_differ(const TextPrint& a, const TextPrint& b);

// Whether a print holds any text pixel at all.
bool has_text(const TextPrint& print);

}  // namespace subtext::batch
