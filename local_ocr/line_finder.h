#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

namespace subtext::local_ocr {

// Finds the text lines of a larger picture with PaddleOCR's PP-OCRv4 detection model.
// Not thread-safe: one caller at a time.
class LineFinder {
 public:
  // Throws std::runtime_error when the model cannot be loaded.
  explicit LineFinder(const std::string& model);

  // Boxes around the lines of text, top to bottom and, within a row, left to right; at most
  // `max_lines` of them, the largest kept.
  std::vector<cv::Rect> find(const cv::Mat& bgr, size_t max_lines);

 private:
  cv::dnn::Net net_;
};

// Whether a picture is low enough to hold a single line, so that detection can be skipped.
bool is_single_line(const cv::Mat& bgr);

// Puts boxes in reading order: rows top to bottom (boxes whose centres lie within half a
// line height of each other share a row), left to right within a row.
void sort_reading_order(std::vector<cv::Rect>& boxes);

}  // namespace subtext::local_ocr
