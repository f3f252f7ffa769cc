#include "recogniser.h"

#include <algorithm>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace subtext::local_ocr {
namespace {

constexpr int kInputHeight = 48;
constexpr int kMaxInputWidth = 3200;
// Characters this unsure are dropped at the ends of a line only, where a cut-off glyph or a
// bit of background is read as noise; inside the line they are more often right than not.
constexpr float kEdgeConfidence = 0.5f;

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

// Each row of `logits` turned into probabilities.
cv::Mat softmax_rows(const cv::Mat& logits) {
  cv::Mat result(logits.size(), CV_32F);
  for (int r = 0; r < logits.rows; ++r) {
    double top = 0;
    cv::minMaxLoc(logits.row(r), nullptr, &top);
    cv::Mat row = result.row(r);
    cv::subtract(logits.row(r), top, row);
    cv::exp(row, row);
    row /= cv::sum(row)[0];
  }
  return result;
}

}  // namespace

Recogniser::Recogniser(const std::string& model, const std::string& keys)
    : classes_(read_classes(keys)) {
  net_ = cv::dnn::readNetFromONNX(model);
  if (net_.empty()) throw std::runtime_error("cannot load the recognition model " + model);
}

cv::Range text_columns(const cv::Mat& bgr) {
  cv::Mat low, high;
  cv::Mat channels[3];
  cv::split(bgr, channels);
  cv::min(channels[0], channels[1], low);
  cv::min(low, channels[2], low);
  cv::max(channels[0], channels[1], high);
  cv::max(high, channels[2], high);
  cv::Mat bright = low > 200;
  cv::Mat dark = high < 60;
  cv::dilate(dark, dark, cv::Mat::ones(3, 3, CV_8U));
  cv::Mat text = bright & dark;
  cv::Mat columns;
  cv::reduce(text, columns, 0, cv::REDUCE_MAX);
  int first = -1, last = -1;
  for (int x = 0; x < columns.cols; ++x) {
    if (columns.at<uchar>(0, x) == 0) continue;
    if (first < 0) first = x;
    last = x;
  }
  if (first < 0) return cv::Range(0, bgr.cols);
  const int margin = std::max(4, bgr.rows / 8);
  return cv::Range(std::max(0, first - margin), std::min(bgr.cols, last + margin + 1));
}

std::string Recogniser::read_line(const cv::Mat& bgr) {
  if (bgr.empty() || bgr.rows < 4 || bgr.cols < 4) return {};
  cv::Mat line = bgr(cv::Range::all(), text_columns(bgr));
  int width = static_cast<int>(std::lround(line.cols * double(kInputHeight) / line.rows));
  width = std::clamp(width, 16, kMaxInputWidth);
  cv::Mat resized;
  cv::resize(line, resized, cv::Size(width, kInputHeight), 0, 0, cv::INTER_LINEAR);
  // (x / 255 - 0.5) / 0.5, in the BGR order the model was trained on.
  cv::Mat blob = cv::dnn::blobFromImage(resized, 2.0 / 255.0, cv::Size(),
                                        cv::Scalar(127.5, 127.5, 127.5), false, false);
  net_.setInput(blob);
  const cv::Mat logits = net_.forward();  // [1, classes, 1, T]
  const int count = logits.size[1];
  if (logits.dims != 4 || count != static_cast<int>(classes_.size())) {
    throw std::runtime_error("the recognition model and the character list do not match");
  }
  const cv::Mat probabilities = softmax_rows(logits.reshape(1, count).t());
  const int steps = probabilities.rows;
  const int dims[] = {1, steps, count};
  const cv::Mat scores(3, dims, CV_32F, const_cast<uchar*>(probabilities.data));

  struct Char {
    int cls;
    float confidence;
  };
  std::vector<Char> chars;
  int previous = 0;
  for (int t = 0; t < steps; ++t) {
    const float* row = scores.ptr<float>(0, t);
    const int best = static_cast<int>(std::max_element(row, row + count) - row);
    if (best != 0 && best != previous) chars.push_back({best, row[best]});
    previous = best;
  }
  auto sure = [](const Char& c) { return c.confidence >= kEdgeConfidence; };
  auto begin = std::find_if(chars.begin(), chars.end(), sure);
  auto end = std::find_if(chars.rbegin(), chars.rend(), sure).base();
  std::string text;
  for (auto it = begin; it < end; ++it) text += classes_[it->cls];
  return text;
}

}  // namespace subtext::local_ocr
