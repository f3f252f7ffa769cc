#include "change/line_reuse.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

double shared_part(const cv::Rect& a, const cv::Rect& b) {
  const double both = (a & b).area();
  const double either = a.area() + b.area() - both;
  return either > 0 ? both / either : 0;
}

// The largest mean of a change map (largest_channel_change) over its square cells, as high as
// the map.
double largest_cell_mean(const cv::Mat& change) {
  const int cell = std::max(1, change.rows);
  double largest = 0;
  for (int x = 0; x < change.cols; x += cell) {
    const cv::Rect column(x, 0, std::min(cell, change.cols - x), change.rows);
    largest = std::max(largest, cv::mean(change(column))[0]);
  }
  return largest;
}

// Whether two pictures of the same place show the same light text (subtitles are white or
// yellow in nearly every video) whatever moved behind it: in every square cell as high as the
// pictures, about a character, hardly any light pixel of `before` changed, and hardly any light
// pixel came up away from them. Light background that moves fails this, which only costs a
// reading; a changed character fails it by hundreds of pixels, and even an added dot by dozens.
// `change` is largest_channel_change(before, now).
bool same_light_text(const cv::Mat& before, const cv::Mat& now, const cv::Mat& change) {
  constexpr int kLight = 200;       // grey level of white and yellow text, not of most scenes
  constexpr int kPixelChange = 48;  // far beyond the encoder's noise on a stroke
  cv::Mat grey_before, grey_now;
  cv::cvtColor(before, grey_before, cv::COLOR_BGR2GRAY);
  cv::cvtColor(now, grey_now, cv::COLOR_BGR2GRAY);
  const cv::Mat light = grey_before >= kLight;
  const cv::Mat lost = light & (change > kPixelChange);
  cv::Mat near_light;
  cv::dilate(light, near_light, cv::Mat::ones(3, 3, CV_8U));
  const cv::Mat gained = (grey_now >= kLight) & ~near_light;
  const int cell = std::max(1, before.rows);
  for (int x = 0; x < before.cols; x += cell) {
    const cv::Rect column(x, 0, std::min(cell, before.cols - x), before.rows);
    const int allowed = 8 + cv::countNonZero(light(column)) / 50;
    if (cv::countNonZero(lost(column)) > allowed || cv::countNonZero(gained(column)) > allowed) {
      return false;
    }
  }
  // Without light text there is nothing this test can vouch for.
  return cv::countNonZero(light) > static_cast<int>(before.total() / 20);
}

}  // namespace

const ReadLine* known_reading(const cv::Rect& box, const cv::Mat& band,
                              const std::vector<ReadLine>& known) {
  const cv::Rect inside(0, 0, band.cols, band.rows);
  for (const ReadLine& line : known) {
    if (shared_part(box, line.box) < kSameBoxShare) continue;
    if ((line.box & inside) != line.box || line.pixels.size() != line.box.size() ||
        line.pixels.type() != band.type()) {
      continue;
    }
    const cv::Mat now = band(line.box);
    const cv::Mat change = largest_channel_change(line.pixels, now);
    if (largest_cell_mean(change) <= kSameBandLimit || same_light_text(line.pixels, now, change)) {
      return &line;
    }
  }
  return nullptr;
}

std::vector<const ReadLine*> lines_still_shown(const cv::Mat& band,
                                               const std::vector<ReadLine>& known) {
  std::vector<const ReadLine*> shown;
  for (const ReadLine& line : known) {
    if (line.text.empty()) continue;
    if (known_reading(line.box, band, known) != &line) return {};
    shown.push_back(&line);
  }
  return shown;
}

double detection_scale(cv::Size size) {
  const bool band = size.width >= 4 * size.height;
  return band ? std::min(1.0, 960.0 / std::max(1, size.width)) : 1.0;
}

}  // namespace subtext::batch
