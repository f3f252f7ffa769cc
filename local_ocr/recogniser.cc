#include "recogniser.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace subtext::local_ocr {
namespace {

constexpr int kInputHeight = 48;
constexpr int kMaxInputWidth = 3200;

std::vector<std::string> read_classes(const std::string& keys) {
  std::ifstream in(keys, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the character list " + keys);
  std::vector<std::string> classes{""};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    classes.push_back(line);
  }
  classes.push_back(" ");
  return classes;
}

}  // namespace

Recogniser::Recogniser(const std::string& model, const std::string& keys)
    : classes_(read_classes(keys)) {
  net_ = cv::dnn::readNetFromONNX(model);
  if (net_.empty()) throw std::runtime_error("cannot load the recognition model " + model);
}

Reading Recogniser::read(const cv::Mat& bgr) {
  if (bgr.empty() || bgr.rows < 4 || bgr.cols < 4) return {};
  int width = static_cast<int>(std::ceil(bgr.cols * double(kInputHeight) / bgr.rows));
  width = std::clamp(width, 16, kMaxInputWidth);
  cv::Mat resized;
  cv::resize(bgr, resized, cv::Size(width, kInputHeight), 0, 0, cv::INTER_LINEAR);
  // (x / 255 - 0.5) / 0.5, in the BGR order the model was trained on.
  cv::Mat blob = cv::dnn::blobFromImage(resized, 2.0 / 255.0, cv::Size(),
                                        cv::Scalar(127.5, 127.5, 127.5), false, false);
  net_.setInput(blob);
  cv::Mat scores = net_.forward();  // [1, T, classes] of probabilities
  const int steps = scores.size[1];
  const int count = scores.size[2];
  if (count != static_cast<int>(classes_.size())) {
    throw std::runtime_error("the recognition model and the character list do not match");
  }

  Reading reading;
  double sum = 0;
  int chars = 0;
  int previous = 0;
  for (int t = 0; t < steps; ++t) {
    const float* row = scores.ptr<float>(0, t);
    const int best = static_cast<int>(std::max_element(row, row + count) - row);
    if (best != 0 && best != previous) {
      reading.text += classes_[best];
      sum += row[best];
      ++chars;
    }
    previous = best;
  }
  if (chars > 0) reading.confidence = static_cast<float>(sum / chars);
  return reading;
}

}  // namespace subtext::local_ocr
