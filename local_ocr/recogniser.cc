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

// The UTF-8 characters of a string, one a string.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 1;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// Whether a UTF-8 character is a CJK ideograph (the three-byte blocks U+3400 to U+9FFF).
bool is_ideograph(const std::string& c) {
  if (c.size() != 3) return false;
  const unsigned code = (c[0] & 0x0F) << 12 | (c[1] & 0x3F) << 6 | (c[2] & 0x3F);
  return code >= 0x3400 && code <= 0x9FFF;
}

}  // namespace

std::string tidy_punctuation(const std::string& text) {
  static const std::vector<std::pair<std::string, std::string>> kFullWidth = {
      {"?", "？"}, {"!", "！"}, {",", "，"}, {":", "："}, {";", "；"}};
  const std::vector<std::string> chars = characters(text);
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    auto dot = [&](size_t k) {
      return k < chars.size() && (chars[k] == "·" || chars[k] == "." || chars[k] == "…");
    };
    if (dot(i) && dot(i + 1) && i > 0 && is_ideograph(chars[i - 1])) {
      while (dot(i + 1)) ++i;
      out += "……";
      continue;
    }
    if (c == "丶") {
      out += "、";
      continue;
    }
    auto wide = std::find_if(kFullWidth.begin(), kFullWidth.end(),
                             [&](const auto& pair) { return pair.first == c; });
    if (wide != kFullWidth.end() && i > 0 && is_ideograph(chars[i - 1])) {
      out += wide->second;
      continue;
    }
    out += c;
  }
  return out;
}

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
