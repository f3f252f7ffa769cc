#include "serve/run_job.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "common/error.h"
#include "pipeline/progress.h"
#include "pipeline/video_run.h"

namespace subtext::batch::serve {

RunJob::RunJob(std::function<std::unique_ptr<OcrEngine>()> make_engine, BatchSettings settings)
    : make_engine_(std::move(make_engine)), settings_(std::move(settings)) {}

RunJob::~RunJob() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool RunJob::start(const std::string& video, const std::string& shown_name,
                   const std::vector<cv::Rect>& bands) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.running) return false;
  if (thread_.joinable()) thread_.join();  // the last run has ended; its thread is done
  stop_ = false;
  state_ = RunState{};
  state_.running = true;
  state_.video = shown_name;
  state_.bands = static_cast<int>(bands.size());
  thread_ = std::thread(&RunJob::run, this, video, bands);
  return true;
}

RunState RunJob::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<ServedCue> served_cues(const std::vector<Cue>& cues, const std::vector<Sample>& samples,
                                   const std::vector<float>& confidences, int band) {
  std::vector<ServedCue> out;
  for (const Cue& cue : cues) {
    ServedCue served{cue, band, 1};
    for (size_t i = 0; i < samples.size() && i < confidences.size(); ++i) {
      const Sample& s = samples[i];
      if (s.boundary_ms < cue.start_ms || s.boundary_ms >= cue.end_ms || !s.lines) continue;
      std::string text;
      for (const std::string& line : *s.lines) text += (text.empty() ? "" : "\n") + line;
      if (text == cue.text) served.confidence = std::min(served.confidence, confidences[i]);
    }
    out.push_back(std::move(served));
  }
  return out;
}

void RunJob::run(std::string video, std::vector<cv::Rect> bands) {
  std::vector<ServedCue> done;  // of the bands read whole
  std::string error;
  try {
    if (!engine_) engine_ = make_engine_();
    for (size_t b = 0; b < bands.size() && !stop_; ++b) {
      const int band = static_cast<int>(b);
      BatchSettings settings = settings_;
      const cv::Rect& r = bands[b];
      settings.region = PixelRegion{r.x, r.y, r.x + r.width, r.y + r.height};
      std::vector<Sample> samples;  // a copy of each sample as it comes
      std::vector<float> confidences;
      auto last_shown = std::chrono::steady_clock::time_point();
      double done_share = 0;  // of this band
      RunWatch watch;
      watch.stop = &stop_;
      watch.on_sample = [&](const std::vector<Sample>& so_far, double fraction) {
        samples.push_back(so_far.back());
        confidences.push_back(engine_->last_confidence());
        done_share = fraction;
        // Building the cues again costs the whole list; a few times a second is enough.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_shown < std::chrono::milliseconds(300)) return;
        last_shown = now;
        std::vector<ServedCue> cues = done;
        const double end = samples.back().time_ms + settings.every_s * 1000;
        for (ServedCue& c : served_cues(build_cues(samples, end), samples, confidences, band)) {
          cues.push_back(std::move(c));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        state_.band = band;
        state_.fraction = (b + fraction) / bands.size();
        state_.cues = std::move(cues);
      };
      ProgressLine silent(std::cerr, false, video);
      const VideoResult result = read_video(video, settings, *engine_, nullptr, silent, {}, &watch);
      for (ServedCue& c : served_cues(result.cues, samples, confidences, band)) {
        done.push_back(std::move(c));
      }
      std::stable_sort(done.begin(), done.end(), [](const ServedCue& a, const ServedCue& b) {
        return a.cue.start_ms < b.cue.start_ms;
      });
      std::lock_guard<std::mutex> lock(mutex_);
      state_.cues = done;
      state_.fraction =
          (b + (result.stopped_early || result.interrupted ? done_share : 1.0)) / bands.size();
    }
  } catch (const Error& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = std::string("unexpected failure: ") + e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  state_.running = false;
  state_.stopped = stop_;
  state_.error = error;
}

}  // namespace subtext::batch::serve
