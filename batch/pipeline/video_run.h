#pragma once

#include <string>
#include <vector>

#include "engines/ocr_engine.h"
#include "pipeline/progress.h"
#include "run/preview.h"
#include "options/settings.h"
#include "subtitles/subtitles.h"

namespace subtext::batch {

// What reading one video produced.
struct VideoResult {
  std::vector<Cue> cues;
  size_t samples = 0;          // pictures of the band (with --every: sampled frames)
  size_t engine_calls = 0;     // bands the engine read
  size_t reused = 0;           // samples that took the reading of an unchanged band
  bool stopped_early = false;  // q in the preview
  // What the user should know about how the video was read, one sentence each, without the
  // video's name.
  std::vector<std::string> notes;
};

// Reads the subtitles of the video at `path`: follows the band through every frame and reads
// each new stable picture of its text with `engine` (BandChanges), so that every subtitle of a
// few frames is found and its times fall on its frames. With settings.every_s (and not
// exact_times) it samples a frame every every_s seconds of the stream's own timestamps instead
// (of the frames between, only those the samples depend on are decoded) and reads each sample's
// band unless it shows the same picture as the band read last. Then it builds the subtitles. Decoding
// runs ahead on a thread of its own while the engine reads. `preview` may be null (no window). Throws
// Error with a message about the video (without its name) when it is missing, not a video,
// holds no frame, or the region lies outside its frames; and whatever the engine throws.
// With `bands` (one per track of subtitles, as found in the video), each is read instead of
// settings.region, in a pass of its own; each cue carries its track (the index in `bands`) and
// place, and the cues of all tracks come in order of their start.
VideoResult read_video(const std::string& path, const BatchSettings& settings, OcrEngine& engine,
                       Preview* preview, ProgressLine& progress,
                       const std::vector<cv::Rect>& bands = {});

}  // namespace subtext::batch
