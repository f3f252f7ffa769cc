#pragma once

#include <opencv2/core.hpp>

#include "locate/box_look.h"

namespace subtext::batch {

// For tests of the band finder: the look of text number `text`, a picture of its own (different
// texts hardly correlate), and whether it changed a few frames later.
inline BoxLook look(int text, bool changing = false) {
  BoxLook l;
  l.print.create(16, 48, CV_32F);
  cv::RNG rng(1000 + text);
  rng.fill(l.print, cv::RNG::UNIFORM, -1, 1);
  l.print -= cv::mean(l.print)[0];
  l.print /= cv::norm(l.print);
  l.changing = changing;
  return l;
}

}  // namespace subtext::batch
