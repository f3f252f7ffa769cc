/*
 * Runs the reading of one video on a worker thread while other threads poll a snapshot of it.
 * start() marks the run as going and launches the thread, which reads band after band, publishes
 * cues as samples arrive and clears the mark at its end. The progress is shared under the mutex,
 * the stop request is an atomic flag, and the engines belong to the worker alone.
 */
#include "serve/run_job.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "common/error.h"
#include "decode/frame_memory.h"
#include "options/options.h"
#include "pipeline/progress.h"
#include "pipeline/video_run.h"

namespace subtext::batch::serve {

RunJob::RunJob(EngineMaker make_engine, BatchSettings settings)
    : make_engine_(std::move(make_engine)), settings_(std::move(settings)) {}

RunJob::~RunJob() {
  // The flag goes first, or the join would wait for the whole video. The join is needed because
  // the thread uses this object, and destroying a joinable std::thread ends the program.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int64_t RunJob::start(const std::string& video, const std::string& shown_name,
                      const std::vector<cv::Rect>& bands,
                      const std::optional<Languages>& languages) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress_.running) return 0;
  // Joining with the mutex held cannot deadlock: run() clears running in its last locked section
  // and does not take the mutex again.
  if (thread_.joinable()) thread_.join();  // the last run has ended; its thread is done
  stop_ = false;
  // Taken before the reset below, which sets the number back to 0.
  const int64_t run = progress_.run + 1;
  progress_ = RunProgress{};
  progress_.run = run;
  progress_.running = true;
  progress_.video = shown_name;
  const Languages chosen = languages.value_or(settings_.languages);
  progress_.languages = languages_text(chosen);
  progress_.bands = static_cast<int>(bands.size());
  thread_ = std::thread(&RunJob::run, this, video, bands, chosen);
  return run;
}

RunProgress RunJob::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

std::optional<std::vector<std::string>> ReadingConfidences::read(const cv::Mat& picture) {
  std::optional<std::vector<std::string>> lines = engine_.read(picture);
  if (lines) {
    std::string text;
    for (const std::string& line : *lines) text += (text.empty() ? "" : "\n") + line;
    // emplace leaves an existing entry alone, so a text read at 0.9 and then at 0.6 ends at 0.6.
    auto [it, fresh] = lowest_.emplace(text, engine_.last_confidence());
    if (!fresh) it->second = std::min(it->second, engine_.last_confidence());
  }
  return lines;
}

std::vector<ServedCue> served_cues(const std::vector<Cue>& cues,
                                   const std::map<std::string, float>& lowest, int band) {
  std::vector<ServedCue> out;
  for (const Cue& cue : cues) {
    auto it = lowest.find(cue.text);
    out.push_back({cue, band, it == lowest.end() ? 1.0f : it->second});
  }
  return out;
}

OcrEngine& RunJob::engine_for(const Languages& languages) {
  auto it = std::find_if(engines_.begin(), engines_.end(),
                         [&](const auto& kept) { return kept.first == languages; });
  if (it != engines_.end()) {
    // Moves the engine to the back and keeps the order of the rest: using A in A, B, C gives B, C,
    // A, so the front is the one unused longest.
    std::rotate(it, it + 1, engines_.end());
  } else {
    // The oldest goes before the new one is made, so that no more than kMostEngines are held.
    if (engines_.size() >= kMostEngines) {
      engines_.erase(engines_.begin());
      // Its models lie amid the heap, which is otherwise given back only when much of its top
      // is free: without this, each language taken up after the fourth grew the server.
      give_back_freed_memory();
    }
    engines_.emplace_back(languages, make_engine_(languages));
  }
  return *engines_.back().second;
}

void RunJob::run(std::string video, std::vector<cv::Rect> bands, Languages languages) {
  std::vector<ServedCue> done;  // of the bands read whole
  std::string error;
  try {
    OcrEngine& reader = engine_for(languages);
    for (size_t b = 0; b < bands.size() && !stop_; ++b) {
      const int band = static_cast<int>(b);
      BatchSettings settings = settings_;
      settings.languages = languages;
      const cv::Rect& r = bands[b];
      // From origin and size to two corners: x 10, y 20, width 100, height 30 becomes 10, 20, 110,
      // 50.
      settings.region = PixelRegion{r.x, r.y, r.x + r.width, r.y + r.height};
      std::vector<Sample> samples;  // a copy of each sample as it comes
      // New for each band, so that the same text in another band does not lower this band's
      // confidences.
      ReadingConfidences engine(reader);
      auto last_shown = std::chrono::steady_clock::time_point();
      double done_share = 0;  // of this band
      RunWatch watch;
      watch.stop = &stop_;
      watch.on_sample = [&](const std::vector<Sample>& so_far, double fraction) {
        // Kept before the time check below, so that samples which publish nothing still count in
        // the next build.
        samples.push_back(so_far.back());
        done_share = fraction;
        // Building the cues again costs the whole list; a few times a second is enough.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_shown < std::chrono::milliseconds(300)) return;
        last_shown = now;
        std::vector<ServedCue> cues = done;
        // The last cue is taken to last one sampling step past the last sample: at 2000 ms with a
        // step of 0.5 s, until 2500.
        const double end = samples.back().time_ms + settings.every_s * 1000;
        for (ServedCue& c : served_cues(build_cues(samples, end), engine.lowest(), band)) {
          cues.push_back(std::move(c));
        }
        // Locked only once the cues are built, so that progress() waits for a short assignment and
        // not for the build.
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.band = band;
        // Halfway through the second of two bands this is (1 + 0.5) / 2 = 0.75.
        progress_.fraction = (b + fraction) / bands.size();
        progress_.cues = std::move(cues);
      };
      ProgressLine silent(std::cerr, false, video);
      const VideoResult result = read_video(video, settings, engine, nullptr, silent, {}, &watch);
      for (ServedCue& c : served_cues(result.cues, engine.lowest(), band)) {
        done.push_back(std::move(c));
      }
      // Stable, so that cues starting at the same time stay in band order.
      std::stable_sort(done.begin(), done.end(), [](const ServedCue& a, const ServedCue& b) {
        return a.cue.start_ms < b.cue.start_ms;
      });
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.cues = done;
      // A band cut short counts only as far as it got: stopped at 0.4 in the first of two, the run
      // shows 0.2.
      progress_.fraction =
          (b + (result.stopped_early || result.interrupted ? done_share : 1.0)) / bands.size();
    }
  } catch (const Error& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = std::string("unexpected failure: ") + e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Set together with the outcome under one lock, so that whoever sees the run ended also sees its
  // error.
  progress_.running = false;
  progress_.stopped = stop_;
  progress_.error = error;
}

}  // namespace subtext::batch::serve
