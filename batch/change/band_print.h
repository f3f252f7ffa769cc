#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "options/options.h"

namespace subtext::batch {

// The rectangle of a frame of `size` that a region choice names: the bottom fifth at full
// width, the whole frame, or a pixel region brought into the frame by crop_rect. Nothing when
// the region lies wholly outside the frame (an empty crop). FindBand is resolved before
// this is called and yields nothing here.
std::optional<cv::Rect> band_rect(const RegionChoice& region, cv::Size size);

// A small picture of a band, enough to tell whether its text changed: the band shrunk by
// kShrink on each side (pixel areas averaged), colours kept. Cheap enough for every frame.
struct BandPrint {
  cv::Mat pixels;  // CV_8UC3 (or CV_8U for a grey band)
};
constexpr int kShrink = 4;
BandPrint band_print(const cv::Mat& band_bgr);

// The largest mean absolute difference (of the colour channel that changed most) over the cells
// (kCell x kCell pixels of the prints) of two prints of the same size; 255 when the sizes differ. A
// character is several cells wide even in a small video, so changing one moves its cells far while
// the encoder's noise moves every cell only a little.
constexpr int kCell = 8;
double largest_cell_change(const BandPrint& a, const BandPrint& b);

// Whether two bands show the same picture up to encoding noise (largest_cell_change at most
// kSameBandLimit): a reading of one then stands for the other.
constexpr double kSameBandLimit = 6.0;
bool same_band(const BandPrint& a, const BandPrint& b);

// Per pixel, the largest absolute difference of any colour channel of two pictures of the same
// size and type, as one CV_8U channel: a change of hue alone must not pass for noise.
cv::Mat largest_channel_change(const cv::Mat& a, const cv::Mat& b);

// The mean absolute difference of each cell of two prints, as a CV_32F picture with one pixel
// per cell; empty when the prints differ in size.
cv::Mat cell_changes(const BandPrint& a, const BandPrint& b);

}  // namespace subtext::batch
