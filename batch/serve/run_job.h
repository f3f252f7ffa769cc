#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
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

// What a run has done so far, as the page polls it.
struct RunProgress {
  int64_t run = 0;  // counted from 1 by start(); 0: no run yet
  bool running = false;
  bool stopped = false;   // ended by stop(), keeping what was read
  std::string video;      // the name the page gave
  std::string languages;  // as parse_languages takes them ("eng+chi")
  int band = 0;           // the band being read
  int bands = 0;
  double fraction = 0;  // of the whole run
  std::vector<ServedCue> cues;
  std::string error;  // why the run ended early, one line
};

// The engine in front of another, keeping the lowest confidence it gave each text it read
// (lines joined by "\n"). A sample that reuses an earlier reading makes no read of its own, so
// a cue's confidence comes from the reads of its text, not from whatever was read last.
class ReadingConfidences : public OcrEngine {
 public:
  explicit ReadingConfidences(OcrEngine& engine) : engine_(engine) {}
  std::optional<std::vector<std::string>> read(const cv::Mat& picture) override;
  void new_video() override { engine_.new_video(); }
  Memory memory() const override { return engine_.memory(); }
  void recall(const Memory& memory, const std::map<size_t, cv::Mat>& pictures) override {
    engine_.recall(memory, pictures);
  }
  float last_confidence() const override { return engine_.last_confidence(); }
  const std::map<std::string, float>& lowest() const { return lowest_; }

 private:
  OcrEngine& engine_;
  std::map<std::string, float> lowest_;
};

// Reads the subtitles of one video at a time on a thread of its own, band after band, with an
// engine for the run's languages made on first use and kept (a Tesseract pack takes seconds
// to load): the last kMostEngines used. Its state can be read at any time from any thread.
class RunJob {
 public:
  using EngineMaker = std::function<std::unique_ptr<OcrEngine>(const Languages&)>;
  static constexpr size_t kMostEngines = 4;

  // `make_engine` is called on the run's thread at the first run in languages it has no engine
  // for; what it throws ends that run with its message as the error. `settings.languages` are
  // the languages of a run started without any.
  RunJob(EngineMaker make_engine, BatchSettings settings);
  ~RunJob();  // stops the run and waits for it
  RunJob(const RunJob&) = delete;
  RunJob& operator=(const RunJob&) = delete;

  // Starts reading `video` (a path) in `bands` in `languages` (checked by the caller; the
  // default ones when not given) as run number N, and returns N; 0 when a run is going.
  int64_t start(const std::string& video, const std::string& shown_name,
                const std::vector<cv::Rect>& bands,
                const std::optional<Languages>& languages = std::nullopt);
  // Asks the run to end after the sample being read; what was read is kept.
  void stop() { stop_ = true; }
  RunProgress progress() const;
  // The languages of a run started without any.
  const Languages& default_languages() const { return settings_.languages; }

 private:
  void run(std::string video, std::vector<cv::Rect> bands, Languages languages);
  // The engine for `languages`, made when there is none (on the run's thread only).
  OcrEngine& engine_for(const Languages& languages);

  EngineMaker make_engine_;
  BatchSettings settings_;
  // Used on the run's thread only; the one used last at the back.
  std::vector<std::pair<Languages, std::unique_ptr<OcrEngine>>> engines_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  RunProgress progress_;
  std::thread thread_;
};

// `cues` read in `band`, each with the lowest confidence `lowest` holds for its text (1 when
// none: a text no read gave whole, such as one the builder joined).
std::vector<ServedCue> served_cues(const std::vector<Cue>& cues,
                                   const std::map<std::string, float>& lowest, int band);

}  // namespace subtext::batch::serve
