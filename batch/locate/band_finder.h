#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace subtext::batch {

// The text boxes a detector found on each of a video's sampled frames, in time order.
using SampledBoxes = std::vector<std::vector<cv::Rect>>;

// A band: the rows of the frame where one track of subtitles appears (one or two lines), read
// as one picture.
struct Band {
  cv::Rect rect;          // inside the frame; x2 = rect.x + rect.width is exclusive
  int line_height = 0;    // typical height of one subtitle line's box
  int samples_with_text;  // sampled frames that show text in the band
  size_t typical_sample;  // the sampled frame that shows the most of the band's text
};

// Decides the subtitle bands from the boxes found on sampled frames of `frame` size, shown at
// `times` seconds (one per sample; missing ones count as a minute apart, as in a long video).
//
// Subtitles recur at one height across the whole video with changing text, so boxes are
// grouped into tracks of like height and vertical position; a track counts when at least
// three samples (and a tenth of them) show it, it shows at least two different lines about one
// centre (subtitles are centred, and a sign that other text crosses widens to one side only),
// and it is not still: one horizontal extent in three samples of four, or in half of them within
// one stretch of time. Lines aligned left or right are not found: give them --region. Scene text
// that moves leaves no track, and text that stays put (a sign, a channel logo) keeps one extent
// even when other text crosses it now and then. The strongest track is grown by the tracks just
// above or below it that appear together with it (the other line of two-line subtitles). Every
// other track of centred, changing lines in rows no band holds yet makes a band of its own (a
// second layer or language, the place of a later shot); bands that meet become one. A band spans
// its lines' full height plus a third of a line above and below, and the frame's full width (up to
// still text beside the lines, such as a logo), so that no line longer than the sampled ones is
// cut. Boxes that stay in one place for long (logos, watermarks) are left out before tracking.
//
// Returns the bands strongest first, none when no recurring text is found (including when there
// are no samples).
std::vector<Band> bands_from_boxes(const SampledBoxes& samples, const std::vector<double>& times,
                                   cv::Size frame);

// The strongest of bands_from_boxes, with samples a minute apart.
std::optional<Band> strongest_band_from_boxes(const SampledBoxes& samples, cv::Size frame);

// The band as the region text "x1,y1,x2,y2" that subtext and subtext-batch accept, with
// exclusive end bounds.
std::string region_text(const cv::Rect& rect);

}  // namespace subtext::batch
