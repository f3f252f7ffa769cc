#include "line_finder.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace subtext::local_ocr {
namespace {

// Near PaddleOCR's defaults for this model (boxes grown by 1.5 times area over perimeter), with
// these changes, measured on subtitles in many styles (bench/ocr_styles.sh): pictures up to
// 1920 px are read at full size, not scaled down to 960 px, where thin strokes over a busy
// background faded out; and a lower box score (0.5 instead of 0.6) and pixel thresholds (see
// line_finder.h) keep sparse characters such as 一 and 、 that the detector is less sure of.
constexpr int kMaxSide = 1920;
constexpr double kBoxThreshold = 0.5;
constexpr double kUnclipRatio = 1.5;
constexpr int kMinBoxSide = 3;

// The margin around the picture (see detection_margin) and the padding up to the multiple of
// 32 the network needs are both in the mean colour the model was trained to see as nothing.
constexpr int kMinMargin = 8, kMaxMargin = 32;
const cv::Scalar kMeanColour(0.406 * 255, 0.456 * 255, 0.485 * 255);  // BGR

int up_to_32(int side) { return (side + 31) / 32 * 32; }

int overlap(int a0, int a1, int b0, int b1) {
  return std::max(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

int detection_margin(int height, int text_height) {
  const int text = text_height > 0 ? std::min(height, text_height) : height;
  return std::clamp(text / 4, kMinMargin, kMaxMargin);
}

LineFinder::LineFinder(const std::string& model, float pixel_threshold)
    : net_(model), pixel_threshold_(pixel_threshold) {}

std::vector<cv::Rect> LineFinder::find(const cv::Mat& bgr, size_t max_boxes, double most,
                                       int text_height) {
  // Scaled down only beyond kMaxSide, and padded rather than stretched to the multiple of 32.
  const double scale = std::min({1.0, most, double(kMaxSide) / std::max(bgr.cols, bgr.rows)});
  const cv::Size scaled(std::max(1, static_cast<int>(std::lround(bgr.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(bgr.rows * scale))));
  cv::Mat resized;
  if (scaled == bgr.size()) {
    resized = bgr;
  } else {
    cv::resize(bgr, resized, scaled, 0, 0, cv::INTER_AREA);
  }
  const int margin =
      detection_margin(scaled.height, static_cast<int>(std::lround(text_height * scale)));
  const int right = up_to_32(scaled.width + 2 * margin) - scaled.width - margin;
  const int bottom = up_to_32(scaled.height + 2 * margin) - scaled.height - margin;
  // Isolated: a picture that is a view into a larger one gets the mean colour around it, not
  // the pixels that lie there.
  cv::copyMakeBorder(resized, resized, margin, bottom, margin, right,
                     cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, kMeanColour);
  resized.convertTo(resized, CV_32FC3, 1.0 / 255);
  cv::subtract(resized, cv::Scalar(0.485, 0.456, 0.406), resized);
  cv::divide(resized, cv::Scalar(0.229, 0.224, 0.225), resized);
  const cv::Mat map = net_.run(planar_blob(resized));  // [1, 1, H, W]
  if (map.dims != 4 || map.size[1] != 1) {
    throw std::runtime_error("the detection model does not give one map");
  }
  const cv::Mat probability(map.size[2], map.size[3], CV_32F, const_cast<uchar*>(map.data));

  cv::Mat mask = probability > pixel_threshold_;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const double sx = double(bgr.cols) / scaled.width, sy = double(bgr.rows) / scaled.height;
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
    cv::Rect2d grown(box.x - margin - grow, box.y - margin - grow, box.width + 2 * grow,
                     box.height + 2 * grow);
    cv::Rect found(cv::Point(cvFloor(grown.x * sx), cvFloor(grown.y * sy)),
                   cv::Point(cvCeil(grown.br().x * sx), cvCeil(grown.br().y * sy)));
    found &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (found.width >= kMinBoxSide && found.height >= kMinBoxSide) boxes.push_back(found);
  }
  if (boxes.size() > max_boxes) {
    std::partial_sort(boxes.begin(), boxes.begin() + max_boxes, boxes.end(),
                      [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    boxes.resize(max_boxes);
  }
  return boxes;
}

std::vector<Line> group_lines(std::vector<cv::Rect> boxes) {
  // Tallest first, so that each line is seeded by a full-height piece rather than by a comma.
  std::sort(boxes.begin(), boxes.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.height > b.height; });
  std::vector<cv::Rect> spans;  // each line's extent: the rows of its first box, all columns
  std::vector<std::vector<cv::Rect>> members;
  for (const cv::Rect& box : boxes) {
    size_t best = spans.size();
    int best_overlap = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      const int shared = overlap(box.y, box.br().y, spans[i].y, spans[i].br().y);
      if (2 * shared >= std::min(box.height, spans[i].height) && shared > best_overlap) {
        best = i;
        best_overlap = shared;
      }
    }
    if (best == spans.size()) {
      spans.push_back(box);
      members.push_back({box});
    } else {
      // The line keeps the height of its first box, so that lines do not grow into each other.
      const int top = spans[best].y, bottom = spans[best].br().y;
      spans[best] |= box;
      spans[best].y = top;
      spans[best].height = bottom - top;
      members[best].push_back(box);
    }
  }
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return spans[a].y + spans[a].height / 2 < spans[b].y + spans[b].height / 2;
  });
  std::vector<Line> lines;
  for (size_t i : order) {
    std::vector<cv::Rect>& pieces = members[i];
    std::sort(pieces.begin(), pieces.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    const int gap = spans[i].height * 3 / 2;
    Line line;
    for (const cv::Rect& piece : pieces) {
      if (!line.empty() && piece.x - line.back().br().x <= gap) {
        line.back() |= piece;
      } else {
        line.push_back(piece);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace subtext::local_ocr
