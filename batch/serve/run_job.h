#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engines/ocr_engine.h"
#include "options/settings.h"
#include "subtitles/subtitles.h"

namespace subtext::batch::serve {

// A cue as the page shows it: which band it was read in and how sure the engine was.
struct ServedCue {
  Cue cue;
  int band = 0;
  float confidence = 1;  // the lowest of its readings' confidences; 1 when unknown
};

// What a run has done so far.
struct RunState {
  bool running = false;
  bool stopped = false;  // ended by stop(), keeping what was read
  std::string video;
  int band = 0;  // the band being read
  int bands = 0;
  double fraction = 0;  // of the whole run
  std::vector<ServedCue> cues;
  std::string error;  // why the run ended early, one line
};

// Reads the subtitles of one video at a time on a thread of its own, band after band, with
// one engine made on first use and kept. Its state can be read at any time from any thread.
class RunJob {
 public:
  // `make_engine` is called on the run's thread once, at the first run; what it throws ends
  // that run with its message as the error.
  RunJob(std::function<std::unique_ptr<OcrEngine>()> make_engine, BatchSettings settings);
  ~RunJob();  // stops the run and waits for it
  RunJob(const RunJob&) = delete;
  RunJob& operator=(const RunJob&) = delete;

  // Starts reading `video` (a path) in `bands`; false when a run is going.
  bool start(const std::string& video, const std::string& shown_name,
             const std::vector<cv::Rect>& bands);
  // Asks the run to end after the sample being read; what was read is kept.
  void stop() { stop_ = true; }
  RunState state() const;

 private:
  void run(std::string video, std::vector<cv::Rect> bands);

  std::function<std::unique_ptr<OcrEngine>()> make_engine_;
  BatchSettings settings_;
  std::unique_ptr<OcrEngine> engine_;  // used on the run's thread only
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  RunState state_;
  std::thread thread_;
};

// `cues` built from one band's `samples`, each with the lowest of `confidences` (one per
// sample) of the samples within it that read its text, and with `band` put on each.
std::vector<ServedCue> served_cues(const std::vector<Cue>& cues, const std::vector<Sample>& samples,
                                   const std::vector<float>& confidences, int band);

}  // namespace subtext::batch::serve
