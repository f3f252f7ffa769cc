#include "locate/box_look.h"

#include <algorithm>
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

// The mean grey change between `a` and `b` over `rect` (inside both), 0 when it is empty.
double mean_change(const cv::Mat& a, const cv::Mat& b, const cv::Rect& rect) {
  if (rect.empty()) return 0;
  cv::Mat change;
  cv::absdiff(grey_of(a(rect)), grey_of(b(rect)), change);
  return cv::mean(change)[0];
}

// How much the picture changed just above and just below `box` (strips half a line high over its
// columns): the lesser of the two, so that other text changing on one side (a counter under a
// clock) is not taken for the picture's own motion. Nothing changed when neither strip fits in
// the frame.
double change_around(const cv::Mat& frame, const cv::Mat& later, const cv::Rect& box) {
  const cv::Rect whole(0, 0, frame.cols, frame.rows);
  const int strip = std::max(2, box.height / 2);
  const cv::Rect above = cv::Rect(box.x, box.y - strip, box.width, strip) & whole;
  const cv::Rect below = cv::Rect(box.x, box.br().y, box.width, strip) & whole;
  if (above.empty() || below.empty()) {
    return above.empty() ? mean_change(frame, later, below) : mean_change(frame, later, above);
  }
  return std::min(mean_change(frame, later, above), mean_change(frame, later, below));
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
    const bool changed = look.print.empty() != print_later.empty() ||
                         (!look.print.empty() && look.print.dot(print_later) < kHeldLook);
    // Text that changed changes more than the picture around it; a held line over noise or a
    // passing shape changes less, as its strokes hold (the picture's own texture, changing as
    // much as around it, counts as changing, as it did before).
    look.changing = changed && mean_change(frame, later, inside) >
                                   kTextOverPicture * change_around(frame, later, inside);
  }
  return look;
}

bool same_look(const BoxLook& a, const BoxLook& b) {
  if (a.print.empty() || b.print.empty()) return true;
  return a.print.dot(b.print) >= kSameLook;
}

}  // namespace subtext::batch
