#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace subtext::batch {

// What the search saw of one text box besides its place, when it had the frame's pixels: a small
// grey picture of the box, to tell a line seen again from a different line of the same size
// (one-character lines all have one extent), and whether its text changed within a few frames
// (a running clock or a counter; subtitles hold still while shown).
struct BoxLook {
  cv::Mat print;          // CV_32F, kLookSize, zero mean and unit norm; empty when unknown or flat
  bool changing = false;  // its text changed between the sample and a frame a little later
};
// Per sample, per box of the sample (the same order as its boxes); a sample may have no looks.
using SampledLooks = std::vector<std::vector<BoxLook>>;

// A box whose print correlates less than this with its print a few frames later has changed:
// text held over a moving picture keeps nearly all of its print.
constexpr double kHeldLook = 0.9;
// ... and it changed only when its pixels changed more, on average, than the picture just above
// and below it: a held line over noise or over a passing shape changes less than its
// surroundings (its strokes hold), while a clock's digits change on a picture that holds.
// Measured on a vertical line over a test pattern's noise: about half its boxes changed less.
constexpr double kTextOverPicture = 1.0;

// The look of `box` in `frame` (8-bit BGR or grey), compared with the same box (and the picture
// just above and below it) in `later`, a frame a little later (none when empty). An empty box
// gives an empty print.
BoxLook look_of(const cv::Mat& frame, const cv::Rect& box, const cv::Mat& later);

// Whether two looks show one text: their prints correlate by at least kSameLook. Text over a
// moving picture keeps its strokes, while two different characters of one size do not. Looks
// without a print are taken for the same text, so boxes without pixels are told apart by their
// places alone.
constexpr double kSameLook = 0.6;
bool same_look(const BoxLook& a, const BoxLook& b);

}  // namespace subtext::batch
