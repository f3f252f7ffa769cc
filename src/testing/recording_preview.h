#pragma once

#include <deque>
#include <vector>

#include "run/preview.h"
#include "testing/test_video.h"

namespace subtext::testing {

// A preview that records the number and size of each frame shown and the length of each key
// wait, and answers key waits from a script (-1, no key, once the script runs out).
class RecordingPreview : public Preview {
 public:
  void show(const cv::Mat& frame) override {
    shown.push_back(frame_number_of(frame));
    shown_sizes.push_back(frame.size());
  }
  int wait_key(int ms) override {
    waits.push_back(ms);
    if (keys.empty()) return -1;
    const int key = keys.front();
    keys.pop_front();
    return key;
  }
  void close() override { ++closed; }

  std::vector<int> shown;
  std::vector<cv::Size> shown_sizes;
  std::vector<int> waits;
  std::deque<int> keys;
  int closed = 0;
};

}  // namespace subtext::testing
