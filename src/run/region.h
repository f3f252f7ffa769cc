#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace subtext {

// The crop that a region list (x1, y1, x2, y2, ...) names on a frame of `width` x `height`.
// Each bound is brought into the frame first: a negative one counts back from the far edge
// and stops at 0, one beyond the edge stops at the edge. The end bounds are exclusive and
// numbers after the fourth are ignored. Returns nothing for fewer than four numbers; the
// rectangle is empty when a start is not below its end.
std::optional<cv::Rect> crop_rect(const std::vector<int64_t>& region, int width, int height);

}  // namespace subtext
