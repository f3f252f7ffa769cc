#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "locate/band_finder.h"

namespace subtext::batch {

// How far apart, at most, the search's samples of a long video lie: a second layer or a later
// shot's place shown for a few minutes of a film is then seen often enough to count.
constexpr double kLongVideoSpacingSeconds = 30;

// The samples the search takes of a video `duration` seconds long: `at_least`, or one every
// kLongVideoSpacingSeconds when that is more. A video of unknown length gets `at_least`.
int samples_for(double duration, int at_least);

// The bands that only part of a long video shows: bands_from_boxes over each window of `window`
// samples in a row (windows overlap by half, so that a track across two of them is whole in one),
// each kept when its rows meet none of `bands` nor another kept one. A window is judged as a
// video of its own is, so a track shown for minutes of a film (a second layer, a later shot's
// place) needs its share of the window's samples, not of the film's. Each band's typical_sample
// indexes `samples`, and it is read from the sample before the first that shows a line in its
// rows to the sample after the last (from_s, to_s; the video's start or end when there is none):
// the layer may begin and end anywhere between them. Returns nothing when `samples` holds no more
// than `window` samples.
std::vector<Band> window_bands(const SampledBoxes& samples, const std::vector<double>& times,
                               const SampledLooks& looks, cv::Size frame, size_t window,
                               const std::vector<Band>& bands);

}  // namespace subtext::batch
