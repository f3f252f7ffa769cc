#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace subtext::batch {

// The text boxes a detector found on each of a video's sampled frames, in time order.
using SampledBoxes = std::vector<std::vector<cv::Rect>>;

// Where a video's subtitles appear.
struct Band {
  cv::Rect rect;          // inside the frame; x2 = rect.x + rect.width is exclusive
  int line_height = 0;    // typical height of one subtitle line's box
  int samples_with_text;  // sampled frames that show text in the band
  size_t typical_sample;  // the sampled frame that shows the most of the band's text
};

// Decides the subtitle band from the boxes found on sampled frames of `frame` size.
//
// Subtitles recur at one height across the whole video with changing text, so boxes are
// grouped into tracks of like height and vertical position; a track counts when at least
// three samples (and a tenth of them) show it, and it is not still: one horizontal extent in
// three samples of four, or in half of them within one stretch of time. Scene text that moves
// leaves no track, and text that stays put (a sign, a channel logo) keeps one extent even
// when other text crosses it now and then. The strongest track is grown by the tracks just above or
// below it that appear together with it (the other line of two-line subtitles). The band spans
// their full height plus a small margin, and their full width plus room for a longer line than any
// sampled one.
//
// Returns nothing when no recurring text is found (including when there are no samples).
std::optional<Band> band_from_boxes(const SampledBoxes& samples, cv::Size frame);

// The band as the region text "x1,y1,x2,y2" that subtext and subtext-batch accept, with
// exclusive end bounds.
std::string region_text(const cv::Rect& rect);

}  // namespace subtext::batch
