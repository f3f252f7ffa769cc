#include "line_finder.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace subtext::local_ocr {
namespace {

// PaddleOCR's defaults for this model: the longer side scaled to at most 960 px, probability
// threshold 0.3, box score 0.6, boxes grown by 1.5 times area over perimeter.
constexpr int kMaxSide = 960;
constexpr float kPixelThreshold = 0.3f;
constexpr double kBoxThreshold = 0.6;
constexpr double kUnclipRatio = 1.5;
constexpr int kMinBoxSide = 3;

int round_to_32(double side) { return std::max(32, static_cast<int>(std::lround(side / 32)) * 32); }

// The rewritten detector gives its text probabilities as 4x4 blocks [1, 16, H / 4, W / 4]:
// channel 4 * (2a + b) + (2c + d) holds pixel (4i + 2a + c, 4j + 2b + d) of the [H, W] map.
cv::Mat probability_map(const cv::Mat& blocks) {
  if (blocks.dims != 4 || blocks.size[1] != 16) {
    throw std::runtime_error("the detection model does not give 4x4 blocks");
  }
  const int rows = blocks.size[2], cols = blocks.size[3];
  cv::Mat map(rows * 4, cols * 4, CV_32F);
  for (int channel = 0; channel < 16; ++channel) {
    const int dy = 2 * (channel / 8) + channel % 4 / 2;
    const int dx = 2 * (channel / 4 % 2) + channel % 2;
    const float* in = blocks.ptr<float>(0, channel);
    for (int i = 0; i < rows; ++i, in += cols) {
      float* out = map.ptr<float>(4 * i + dy) + dx;
      for (int j = 0; j < cols; ++j) out[4 * j] = in[j];
    }
  }
  return map;
}

}  // namespace

LineFinder::LineFinder(const std::string& model) {
  net_ = cv::dnn::readNetFromONNX(model);
  if (net_.empty()) throw std::runtime_error("cannot load the detection model " + model);
}

bool is_single_line(const cv::Mat& bgr) { return bgr.rows <= 64 && bgr.cols >= bgr.rows; }

std::vector<cv::Rect> LineFinder::find(const cv::Mat& bgr, size_t max_lines) {
  const double scale = std::min(1.0, double(kMaxSide) / std::max(bgr.cols, bgr.rows));
  const cv::Size size(round_to_32(bgr.cols * scale), round_to_32(bgr.rows * scale));
  cv::Mat resized;
  cv::resize(bgr, resized, size);
  resized.convertTo(resized, CV_32FC3, 1.0 / 255);
  cv::subtract(resized, cv::Scalar(0.485, 0.456, 0.406), resized);
  cv::divide(resized, cv::Scalar(0.229, 0.224, 0.225), resized);
  net_.setInput(cv::dnn::blobFromImage(resized));
  const cv::Mat probability = probability_map(net_.forward());

  cv::Mat mask = probability > kPixelThreshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const double sx = double(bgr.cols) / size.width, sy = double(bgr.rows) / size.height;
  std::vector<cv::Rect> boxes;
  for (const auto& contour : contours) {
    cv::Rect box = cv::boundingRect(contour);
    if (box.width < kMinBoxSide || box.height < kMinBoxSide) continue;
    cv::Mat inside = cv::Mat::zeros(box.size(), CV_8U);
    cv::drawContours(inside, std::vector<std::vector<cv::Point>>{contour}, 0, 255, cv::FILLED,
                     cv::LINE_8, cv::noArray(), 0, -box.tl());
    if (cv::mean(probability(box), inside)[0] < kBoxThreshold) continue;
    const double grow =
        cv::contourArea(contour) * kUnclipRatio / std::max(1.0, cv::arcLength(contour, true));
    cv::Rect2d grown(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow);
    cv::Rect scaled(cv::Point(cvFloor(grown.x * sx), cvFloor(grown.y * sy)),
                    cv::Point(cvCeil(grown.br().x * sx), cvCeil(grown.br().y * sy)));
    scaled &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (scaled.width >= kMinBoxSide && scaled.height >= kMinBoxSide) boxes.push_back(scaled);
  }
  if (boxes.size() > max_lines) {
    std::partial_sort(boxes.begin(), boxes.begin() + max_lines, boxes.end(),
                      [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    boxes.resize(max_lines);
  }
  sort_reading_order(boxes);
  return boxes;
}

void sort_reading_order(std::vector<cv::Rect>& boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return a.y + a.height / 2 < b.y + b.height / 2;
  });
  // Group into rows by the first box of each, then order each row left to right.
  for (size_t start = 0; start < boxes.size();) {
    size_t end = start + 1;
    const int centre = boxes[start].y + boxes[start].height / 2;
    while (end < boxes.size() &&
           boxes[end].y + boxes[end].height / 2 - centre <= boxes[start].height / 2) {
      ++end;
    }
    std::sort(boxes.begin() + start, boxes.begin() + end,
              [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    start = end;
  }
}

}  // namespace subtext::local_ocr
