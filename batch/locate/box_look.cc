#include "locate/box_look.h"

#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

// A look's print: wide enough for a few characters' strokes, small enough that the encoder's
// noise and a pixel's shift of the box average out.
const cv::Size kLookSize(48, 16);

cv::Mat grey_of(const cv::Mat& picture) {
  if (picture.channels() == 1) return picture;
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace

cv::Mat print_of(const cv::Mat& picture) {
  cv::Mat small, print;
  cv::resize(grey_of(picture), small, kLookSize, 0, 0, cv::INTER_AREA);
  small.convertTo(print, CV_32F);
  print -= cv::mean(print)[0];
  const double norm = cv::norm(print);
  if (norm < 1e-3) return cv::Mat();  // one flat grey: nothing to tell texts apart by
  return print / norm;
}

BoxLook look_of(const cv::Mat& frame, const cv::Rect& box, const cv::Mat& later) {
  BoxLook look;
  const cv::Rect inside = box & cv::Rect(0, 0, frame.cols, frame.rows);
  if (inside.empty()) return look;
  look.print = print_of(frame(inside));
  if (!later.empty() && later.size() == frame.size()) {
    const cv::Mat print_later = print_of(later(inside));
    look.changing = look.print.empty() != print_later.empty() ||
                    (!look.print.empty() && look.print.dot(print_later) < kHeldLook);
  }
  return look;
}

bool same_look(const BoxLook& a, const BoxLook& b) {
  if (a.print.empty() || b.print.empty()) return true;
  return a.print.dot(b.print) >= kSameLook;
}

}  // namespace subtext::batch
