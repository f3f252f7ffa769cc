#pragma once

#include <atomic>
#include <functional>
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
  size_t samples = 0;          // sampled frames
  size_t engine_calls = 0;     // samples the engine read
  size_t reused = 0;           // samples that took the reading of an unchanged band
  bool stopped_early = false;  // q in the preview, or RunWatch::stop
  // What the user should know about how the video was read, one sentence each, without the
  // video's name.
  std::vector<std::string> notes;
};

// What a caller watching a run sees and can do, between two samples: `on_sample` (if set) is
// called with the samples so far and the share of the video done; once `stop` (if set) is
// true the run ends there as q in the preview ends it, keeping what was read.
struct RunWatch {
  const std::atomic<bool>* stop = nullptr;
  std::function<void(const std::vector<Sample>& samples, double fraction)> on_sample;
};

// Reads the subtitles of the video at `path`: samples a frame every settings.every_s seconds
// of the stream's own timestamps (of the frames between, only those the samples depend on are
// decoded; with exact_times all are, and compared), reads each sample's band with `engine`
// unless it shows the same picture as the band read last, and builds the subtitles. Decoding
// runs ahead on a thread of its own while the engine reads. `preview` and `watch` may be null.
// Throws Error with a message about the video (without its name) when it is missing, not a video,
// holds no frame, or the region lies outside its frames; and whatever the engine throws.
// With `bands` (one per track of subtitles, as found in the video), each is read instead of
// settings.region, in a pass of its own; each cue carries its track (the index in `bands`) and
// place, and the cues of all tracks come in order of their start.
VideoResult read_video(const std::string& path, const BatchSettings& settings, OcrEngine& engine,
                       Preview* preview, ProgressLine& progress,
                       const std::vector<cv::Rect>& bands = {}, const RunWatch* watch = nullptr);

}  // namespace subtext::batch
