#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engines/ocr_engine.h"
#include "locate/band_finder.h"
#include "options/settings.h"
#include "pipeline/progress.h"
#include "run/preview.h"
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
  bool interrupted = false;  // RunWatch::stop was set: the cues are those of the samples so far
  double reached_ms = 0;     // where the cues end: the video's end, or where reading stopped
};

// Throws Error (without the path) when `path` is missing, a directory or an empty file, the
// faults a user makes most, in words that say which.
void check_video_file(const std::string& path);

// What a caller watching a run sees and can do: `on_sample` (if set) is called with the
// samples so far and the share of the video done whenever a sample is added; once `stop` (if
// set) turns true, reading ends before the next frame is looked at, keeping what was read.
struct RunWatch {
  const std::atomic<bool>* stop = nullptr;
  std::function<void(const std::vector<Sample>& samples, double fraction)> on_sample;
};

// Reads the subtitles of the video at `path`: follows the band through every frame and reads
// each new stable picture of its text with `engine` (BandChanges), so that every subtitle of a
// few frames is found and its times fall on its frames. With settings.every_s (and not
// exact_times) it samples a frame every every_s seconds of the stream's own timestamps instead
// (of the frames between, only those the samples depend on are decoded) and reads each sample's
// band unless it shows the same picture as the band read last. Then it builds the subtitles.
// Decoding runs ahead on a thread of its own while the engine reads. `preview` and `watch` may be
// null. Throws Error with a message about the video (without its name) when it is missing, not a
// video, holds no frame, or the region lies outside its frames; and whatever the engine throws.
// With `bands` (one per track of subtitles, as found in the video), each is read instead of
// settings.region, all in the same pass (each frame is decoded once), each only between its
// from_s and to_s (outside them it shows nothing, so a cue there ends where the stretch does);
// each track's samples are kept apart, each cue carries its track (the index in `bands`) and place,
// and the cues of all tracks come in order of their start. The watch's on_sample is given the
// samples of the track that grew (each Sample carries its track).
VideoResult read_video(const std::string& path, const BatchSettings& settings, OcrEngine& engine,
                       Preview* preview, ProgressLine& progress,
                       const std::vector<Band>& bands = {}, const RunWatch* watch = nullptr);

}  // namespace subtext::batch
