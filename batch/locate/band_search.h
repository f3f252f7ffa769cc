#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "line_finder.h"
#include "locate/band_finder.h"

namespace subtext::batch {

struct BandSearchOptions {
  // Frames sampled, spread evenly over the video: this many, or one every
  // kLongVideoSpacingSeconds of a long video; a long video's bands are also looked for in each
  // window of this many samples in a row (window_bands).
  int samples = 30;
  // Frames are shrunk to at most this many pixels a side for detection: four times fewer
  // pixels than the detector's own limit for a 1080p frame, and subtitles stay tall enough.
  int detection_side = 640;
};

// What the search of a video found: every band (one per track of subtitles) and the samples it
// was decided from.
struct BandSearch {
  cv::Size frame_size;
  std::vector<Band> bands;        // every band, strongest first; none when no recurring text
  std::optional<Band> strongest;  // bands.front(); nothing when the video shows no recurring text
  // A full-size sampled frame: the one showing the most of the band's text, or the middle
  // sample when there is no band.
  cv::Mat typical_frame;
  int samples_read = 0;
  SampledBoxes boxes;         // the text boxes of each sample read, in frame pixels
  SampledLooks looks;         // what each of those boxes showed
  std::vector<double> times;  // when each sample read is shown, in seconds
};

// Samples frames spread over `video`, finds their text boxes with `finder` and decides the
// subtitle bands (bands_from_boxes), adding those of a long video that only part of it shows
// (window_bands: a second layer for a few minutes of a film); where those bands stay silent for a
// stretch of samples, it samples that stretch more closely and adds the band of a line that moved
// there (moved_lines.h; not for a video that cannot seek). Only the sampled frames are decoded, by
// seeking; a video that cannot seek (a raw stream) is read in one pass instead, keeping frames
// spread over it. Throws subtext::Error when the video cannot be opened or yields no frame, with a
// message about the video that leaves its name to the caller.
BandSearch search_bands(const std::string& video, local_ocr::LineFinder& finder,
                        const BandSearchOptions& options = {});

// Writes `frame` as PNG to `path` with each of `bands` outlined, so that a user can check them
// before trusting them. The file is written whole or not at all; throws subtext::Error naming it
// when it cannot be written.
void write_band_picture(const std::string& path, const cv::Mat& frame,
                        const std::vector<cv::Rect>& bands);

}  // namespace subtext::batch
