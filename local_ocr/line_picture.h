#pragma once

#include <opencv2/core.hpp>

namespace subtext::local_ocr {

// The pixels of a subtitle line's own text, apart from its outline, its shadow and the scene
// behind it: 255 where `bgr` (8-bit BGR, the line with some margin around it) shows the text,
// 0 elsewhere. `line` is where the line lies in `bgr`. The text's colour is the colour of the
// line's lightest pixels (subtitles are drawn light: white, yellow, pale colours), and a pixel
// is the text's when it lies closer to that colour than the threshold Otsu's method puts
// between the line's colours; pieces of that colour taller than the line, or running out of
// the margin above or below it, are the scene, not glyphs. Empty when `line` is empty.
cv::Mat text_pixels(const cv::Mat& bgr, const cv::Rect& line);

// `text` (text_pixels of `bgr` for `line`) without the pieces no outline surrounds, when the
// line is outlined (the ring just around its letters, above and below them, mostly of one
// colour that the scene beyond it is not): an outlined glyph's own marks (accents, dots,
// commas) have the outline around them, while a speck of a pale scene beside the letters, or a
// sliver of it between two outlines, has the scene, and Tesseract reads it as an accent or a
// quote. A line without an outline (a soft shadow, or an outline as dark as a calm scene)
// keeps every piece. Same size and type as `text`.
cv::Mat without_bare_pieces(const cv::Mat& bgr, const cv::Mat& text, const cv::Rect& line);

// The picture a line recogniser trained on printed text reads best, made from the line found
// at `line` in `bgr` (8-bit BGR): cut with a margin (where the picture has one), its text
// pixels dark on white, the rest white, scaled so that the line is kLineHeight pixels high,
// with a white border. With LineLook::kLightStrokes, the cut in grey with what is lighter than
// its surroundings and about as narrow as a stroke kept, the rest taken down to black, light
// and dark swapped (light text then reads dark on white), for where the text's pixels cannot
// be told by their colour (white text with a soft shadow over a pale sky). 8-bit grey; empty
// when `line` lies outside `bgr` or is too small to read.
constexpr int kLineHeight = 40;
enum class LineLook { kTextColour, kLightStrokes };
cv::Mat line_picture(const cv::Mat& bgr, const cv::Rect& line,
                     LineLook look = LineLook::kTextColour);

// Where the glyph that a detector's box `piece` lies on is drawn in `bgr` (8-bit BGR): the
// bounds of the text's pixels (text_pixels) that touch the box, looked for within one box
// height around it. The detector's box of a lone character is at times a part of it (the 口 of
// 啊, a corner of 嗯). Empty when no text pixel touches the box.
cv::Rect glyph_extent(const cv::Mat& bgr, const cv::Rect& piece);

}  // namespace subtext::local_ocr
