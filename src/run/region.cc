#include "run/region.h"

namespace subtext {
namespace {

// Works for any int64_t, the extremes included: adding a small positive length to a negative
// value cannot overflow.
int clamp_bound(int64_t value, int length) {
  if (value < 0) value += length;
  if (value < 0) return 0;
  if (value > length) return length;
  return static_cast<int>(value);
}

}  // namespace

std::optional<cv::Rect> crop_rect(const std::vector<int64_t>& region, int width, int height) {
  if (region.size() < 4) return std::nullopt;
  const int x1 = clamp_bound(region[0], width);
  const int y1 = clamp_bound(region[1], height);
  const int x2 = clamp_bound(region[2], width);
  const int y2 = clamp_bound(region[3], height);
  if (x1 >= x2 || y1 >= y2) return cv::Rect();
  return cv::Rect(x1, y1, x2 - x1, y2 - y1);
}

}  // namespace subtext
