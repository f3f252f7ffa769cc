#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

namespace subtext::local_ocr {

// Reads one line of Chinese text with PaddleOCR's PP-OCRv4 recognition model (rewritten for
// OpenCV's dnn module by rewrite_models.py). Not thread-safe: one caller at a time.
class Recogniser {
 public:
  // `model` is the rewritten recognition model, `keys` the model's character list, one a line.
  // Throws std::runtime_error when either cannot be loaded.
  Recogniser(const std::string& model, const std::string& keys);

  // The text of the one line in a BGR image; empty when nothing readable is there.
  std::string read_line(const cv::Mat& bgr);

 private:
  cv::dnn::Net net_;
  std::vector<std::string> classes_;  // class k of the model's output; 0 is the CTC blank
};

// The columns of a line that hold outlined text (bright pixels beside dark ones), with a small
// margin; the whole width when there are none. Cropping to them keeps the busy background at
// the ends of a subtitle band from being read as characters.
cv::Range text_columns(const cv::Mat& bgr);

}  // namespace subtext::local_ocr
