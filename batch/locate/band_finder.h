#pragma once

#include <limits>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "locate/box_look.h"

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
  // When the band is read, in seconds of the video: all of it, unless the search found the band
  // in a stretch of a long video only (window_bands).
  double from_s = 0;
  double to_s = std::numeric_limits<double>::infinity();
};

// Decides the subtitle bands from the boxes found on sampled frames of `frame` size, shown at
// `times` seconds (one per sample; missing ones count as a minute apart, as in a long video), with
// what each box showed (`looks`, per sample and box; boxes without one are told apart by their
// places alone).
//
// Subtitles recur at one height with changing text, hold still while shown, and come and go, so
// boxes are grouped into tracks of like height and vertical position (tracks_of, which leaves
// out logos, watermarks and counters); a track counts when at least three samples (and a tenth
// of them) show it, its lines are at least a 45th of the frame high, it shows at least two
// different lines (ends or looks apart) about one centre or, held a while each, sharing one end
// (lines aligned left or right, or centred lines whose other end the detector loses on a light or
// busy picture; a sign that other text crosses widens to one side on close samples only), and it
// is not still: one line in three samples of four, or in half of them within one
// stretch of time. Scene text that moves leaves no track. The strongest track, centred ones first,
// is grown by the tracks just above or below it that appear together with it (the other line of
// two-line subtitles, but not the same line drawn again in a second layer). Every other track of
// changing lines in rows no band holds yet that stays centred, or comes and goes, with lines
// between half and twice as high as the strongest track's, makes a band of its own (a second layer
// or language, the place of a later shot); bands that meet become one unless they show text at the
// same time (two layers, which share the rows between them). A band spans its lines' full height
// plus a third of a line above and below, and the frame's full width (up to still text or a counter
// beside the lines), so that no line longer than the sampled ones is cut.
//
// Returns the bands strongest first, none when no recurring text is found (including when there
// are no samples).
std::vector<Band> bands_from_boxes(const SampledBoxes& samples, const std::vector<double>& times,
                                   cv::Size frame, const SampledLooks& looks = {});

// The strongest of bands_from_boxes, with samples a minute apart.
std::optional<Band> strongest_band_from_boxes(const SampledBoxes& samples, cv::Size frame);

// The band as the region text "x1,y1,x2,y2" that subtext and subtext-batch accept, with
// exclusive end bounds.
std::string region_text(const cv::Rect& rect);

}  // namespace subtext::batch
