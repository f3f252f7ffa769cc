#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "locate/band_finder.h"

namespace subtext::batch {

// A stretch of a video's samples where the bands found show no text: first and last sample.
struct Stretch {
  size_t first = 0, last = 0;
};

// The stretches of at least three samples in a row in which none of `bands` holds a box of a
// line's size: where the subtitles may have moved for a shot (speech then goes on elsewhere in
// the frame), so that the search looks again there, more closely. None without bands.
std::vector<Stretch> silent_stretches(const SampledBoxes& samples, const std::vector<Band>& bands,
                                      cv::Size frame);

// The band of a caption line that moved, from the dense samples of one silent stretch (`samples`
// shown at `times`, in time order, with their `looks`): a track outside `bands` whose lines are
// as high as the subtitles' own (within two fifths of the first band's line), held in the middle
// of the frame, seen on three samples or more, and that appears and leaves inside the stretch, as
// a subtitle does (text of the picture stays as long as its shot). Returns nothing when no track
// is such, or when `bands` is empty.
std::optional<Band> moved_line_band(const SampledBoxes& samples, const std::vector<double>& times,
                                    const SampledLooks& looks, cv::Size frame,
                                    const std::vector<Band>& bands);

}  // namespace subtext::batch
