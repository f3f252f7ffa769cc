#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "network.h"

namespace subtext::local_ocr {

// What the recogniser made of one line: its text and the mean probability of its characters
// (0 when there are none).
struct Reading {
  std::string text;
  float confidence = 0;
  // For a reading of one character, or of none where the model saw one character only and was
  // unsure of it, the characters the model weighed at its place, each with its probability,
  // most likely first; otherwise empty.
  std::vector<std::pair<std::string, float>> choices;
};

// Reads one line of Chinese text with PaddleOCR's PP-OCRv4 recognition model. Not thread-safe:
// one caller at a time.
class Recogniser {
 public:
  // `model` is the recognition model, `keys` the model's character list, one a line.
  // Throws std::runtime_error when either cannot be loaded.
  Recogniser(const std::string& model, const std::string& keys);

  // The line in a BGR image cropped around it, decoded as PaddleOCR does (the most likely
  // class at each step, repeats and blanks dropped), less the unsure characters at its ends.
  // Spaces are kept as drawn: one between Latin words (where the blank between them looks like
  // the space class), one for a wide gap between ideographs; none at the ends, never two.
  // `core` is the columns where the line was found; beside them the model must be surer.
  // The model sees the line padded on the right to at least `min_width` of its columns.
  Reading read(const cv::Mat& bgr, cv::Range core = cv::Range::all(), int min_width = 0);

 private:
  Network net_;
  std::vector<std::string> classes_;  // class k of the model's output; 0 is the CTC blank
};

// Whether `text` (UTF-8) holds an ideograph (Unicode's Ideographic property: the CJK blocks
// and their extensions, compatibility ideographs, 〇).
bool has_ideograph(const std::string& text);

// Puts right the punctuation the model confuses in Chinese text: an ASCII ? ! , : ; after a
// Chinese character becomes its full-width form, a run of dots (· . …) after a Chinese
// character becomes the ellipsis "……", and the radical 丶 becomes the enumeration comma 、.
// Other text is left as it is.
std::string tidy_punctuation(const std::string& text);

// Puts right what a reader of Latin text makes of text written without spaces (Japanese,
// Chinese): a space beside a full-width character goes, and an ASCII ? ! , : ; after one
// becomes its full-width form ("はい ?" -> "はい？"). Other text is left as it is.
std::string tidy_wide_text(const std::string& text);

}  // namespace subtext::local_ocr
