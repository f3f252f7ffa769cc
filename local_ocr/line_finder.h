#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "network.h"

namespace subtext::local_ocr {

// Finds the text in a picture with PaddleOCR's PP-OCRv4 detection model.
// Not thread-safe: one caller at a time.
class LineFinder {
 public:
  // How sure the model must be that a pixel is text for it to count. Reading a line wants its
  // every stroke: at 0.1 a lone character's box takes in its thin left radical (口 of 哦, 呀),
  // which at 0.2 was left out and the rest read as another character (找, 牙;
  // bench/one_character.sh). Finding where subtitles are wants lines kept apart: at 0.1 scene
  // text and subtitles near it merged into one box, so the search keeps 0.2 (PaddleOCR: 0.3).
  static constexpr float kReadingThreshold = 0.1f;
  static constexpr float kSearchThreshold = 0.2f;

  // Throws std::runtime_error when the model cannot be loaded.
  explicit LineFinder(const std::string& model, float pixel_threshold = kSearchThreshold);

  // Boxes around the pieces of text the model finds, in no particular order; at most
  // `max_boxes` of them, the largest kept. A piece is a line or part of one. The model sees
  // the picture scaled by `scale` at most (and never more than 1920 px a side); a smaller
  // scale is faster and still finds text that stays some 16 px high. Boxes are in the
  // picture's own pixels. `text_height` is how high the caller expects the lines to be, in
  // the picture's pixels, when it knows (0 when not); it sets the margin (detection_margin).
  std::vector<cv::Rect> find(const cv::Mat& bgr, size_t max_boxes, double scale = 1.0,
                             int text_height = 0);

 private:
  Network net_;
  float pixel_threshold_;
};

// The margin the detector's input gets around a picture `height` pixels high with lines
// `text_height` pixels high (0: unknown, taken as the whole height), in the model's pixels:
// a quarter of the text's height, 8 to 32. Text touching the picture's edges is then still
// seen as text (in a low band the closing marks of large text were missed without it), while
// a tall band with small text in it is not padded to half again its height for nothing.
int detection_margin(int height, int text_height);

// One line of text: its pieces left to right. Pieces close together are joined into one
// rectangle, so that a line split by the detector is read in one piece; pieces far apart (more
// than 1.5 line heights) stay apart.
using Line = std::vector<cv::Rect>;

// Puts boxes into lines, top to bottom. A box belongs to a line when at least half of the
// lower of the two overlaps the line vertically, so a detached punctuation mark or a short
// piece of a line joins it, whatever the line's height.
std::vector<Line> group_lines(std::vector<cv::Rect> boxes);

}  // namespace subtext::local_ocr
