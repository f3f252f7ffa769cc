#pragma once

#include <opencv2/core.hpp>

namespace subtext {

// The preview window, behind a small interface so tests can record what was shown and
// script the keys.
class Preview {
 public:
  virtual ~Preview() = default;
  // Shows `frame` in the window (created at first use, at the frame's size).
  // Throws Error when no window can be opened (no display).
  virtual void show(const cv::Mat& frame) = 0;
  // Waits up to `ms` milliseconds for a key in the window; -1 when none came.
  virtual int wait_key(int ms) = 0;
  // Closes every window that was opened.
  virtual void close() = 0;
};

// The real window "image" of OpenCV's HighGUI.
class WindowPreview : public Preview {
 public:
  void show(const cv::Mat& frame) override;
  int wait_key(int ms) override;
  void close() override;

 private:
  bool display_checked_ = false;
};

}  // namespace subtext
