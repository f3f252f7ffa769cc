#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "locate/band_finder.h"
#include "locate/box_look.h"

namespace subtext::batch {

// The boxes of one text line's place across samples: what the band finder weighs.
struct Track {
  std::vector<size_t> samples;               // sorted, without repeats
  std::vector<std::pair<int, int>> extents;  // per sample (same order): x1, x2 of its boxes
  int top = 0, bottom = 0, left = 0, right = 0;
  int height = 0;      // median box height
  int drift = 0;       // how far the box centres move up or down
  int distinct = 0;    // different lines about one centre (ends or looks apart)
  int aligned = 0;     // different lines sharing their left or their right end, held a while
  int held = 0;        // different lines seen on two samples or more, wherever along the row
  bool still = false;  // one line dominates: text that stays put, not changing lines
};

// Groups the boxes of `samples` (shown at `times` seconds) into tracks of one line place each.
// Boxes too small or too large for a line, vertical slivers, boxes whose text changed within a
// few frames, and text that stays in one place for long (a logo, a watermark) are left out;
// the places of the last two are added to `kept_out`, so that no band reaches into them.
// `looks` (per sample and box, or empty) tells lines of one size apart.
std::vector<Track> tracks_of(const SampledBoxes& samples, const SampledLooks& looks,
                             const std::vector<double>& times, cv::Size frame,
                             std::vector<cv::Rect>& kept_out);

// Whether the line's middle stays within a line height (or a twentieth of the frame) of the
// frame's middle in three samples of four, as subtitles' lines do; signs and scene text that
// crosses the picture lie anywhere.
bool held_centred(const Track& t, int frame_width);

// The band one track makes alone, as bands_from_boxes makes it: its lines' rows with a third of
// a line above and below, the frame's full width up to `still` text beside them.
Band band_of_track(const Track& track, const SampledBoxes& samples, cv::Size frame,
                   const std::vector<cv::Rect>& still);

}  // namespace subtext::batch
