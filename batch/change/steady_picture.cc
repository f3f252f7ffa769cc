/*
 * Folds the frames into a running per-channel minimum, kept in a clone so the caller's first frame
 * stays unchanged.
 */
#include "change/steady_picture.h"

namespace subtext::batch {

cv::Mat steady_picture(const std::vector<cv::Mat>& frames) {
  if (frames.empty()) return {};
  if (frames.size() == 1) return frames.front();
  cv::Mat darkest = frames.front().clone();
  for (size_t i = 1; i < frames.size(); ++i) cv::min(darkest, frames[i], darkest);
  return darkest;
}

}  // namespace subtext::batch
