/*
 * Runs a batch of videos one after another, turning each into a subtitle file with one OCR engine
 * shared by the whole run. The batch loop checks for a stop signal, then skips, fails or reads
 * each input, and a per-video report carries the outcome back from the reading step. That step
 * picks the bands, restores earlier readings from a state file, reads the video and writes the
 * output. The order of state file and output matters: an output beside a state file counts as
 * unfinished, both when skipping complete videos and when resuming.
 */
#include "pipeline/batch_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "common/file_bytes.h"
#include "decode/frame_memory.h"
#include "engine.h"
#include "engines/ocr_engine.h"
#include "locate/find_region.h"
#include "pipeline/inputs.h"
#include "pipeline/outputs.h"
#include "pipeline/report.h"
#include "pipeline/run_state.h"
#include "pipeline/video_run.h"
#include "run/preview.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch {
namespace {

std::string models_dir_of(const BatchSettings& s) {
  return s.models_dir.empty() ? default_models_dir() : s.models_dir;
}

std::unique_ptr<OcrEngine> make_engine(const BatchSettings& s, std::ostream& err,
                                       const OcrService& service) {
  if (s.engine == EngineKind::cloud) {
    return make_cloud_engine(s.credentials_file, s.precision, err, service);
  }
  return make_local_engine(models_dir_of(s), s.languages);
}

// `seconds` runs from before the band search, so the time shown covers that search as well as the
// reading.
std::string summary(const std::string& video, const VideoResult& r, double seconds,
                    const std::string& output) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  return video + ": " + std::to_string(r.cues.size()) + " subtitles, " + std::to_string(r.samples) +
         " samples, " + std::to_string(r.engine_calls) + " engine calls, " +
         std::to_string(r.reused) + " reused samples, read in " + time + " s" +
         (r.stopped_early ? " (stopped early)" : "") + " -> " + output;
}

// The bands where the subtitles of `video` are (choose_bands), told on `err` unless quiet; none
// when the video shows no recurring text, or when the cloud engine runs without the local
// detection model: the bottom fifth is read then.
std::vector<Band> bands_to_read(const std::string& video, const BatchSettings& settings,
                                std::ostream& err) {
  const std::string models = models_dir_of(settings);
  // Without the detector file the search is not tried and nothing is told; the empty result makes
  // read_one fall back to the bottom fifth.
  if (settings.engine == EngineKind::cloud &&
      !is_regular_file(local_ocr::ModelFiles::in(models).detector))
    return {};
  const BandChoice found = choose_bands(video, models);
  if (!settings.quiet) {
    err << video << ": " << found.told
        << (found.bands.empty() ? "; reading the bottom fifth of the frame" : "") << std::endl;
  }
  return found.bands;
}

std::string not_started(size_t count) {
  if (count == 0) return "";
  return "; " + std::to_string(count) + (count == 1 ? " video" : " videos") + " not started";
}

// "0:42.5" for a time in milliseconds.
std::string video_time(double ms) {
  // 83200 ms gives 83.2 s, so 1 whole minute and a rest of 23.2: "1:23.2". The width of 4 pads
  // short rests with a zero, so 5000 ms gives "0:05.0".
  char text[32];
  const double seconds = ms / 1000;
  std::snprintf(text, sizeof text, "%d:%04.1f", static_cast<int>(seconds / 60),
                seconds - 60 * static_cast<int>(seconds / 60));
  return text;
}

// "-o -" writes to `out`, and nothing else goes there; any other path gets its file whole.
void write_subtitles(const std::string& path, const std::string& text, std::ostream& out) {
  if (path != kStandardOutput) return write_whole_file(path, text);
  // The flush comes before the check so that a failure to deliver buffered text shows up here as
  // an Error, while the state file still exists.
  out << text << std::flush;
  if (!out) throw Error("cannot write to standard output");
}

// Everything one video of the batch needs from the run.
struct Run {
  // Borrowed from run_batch, which keeps everything alive for the whole loop. `preview` is null
  // without --preview, and `signals` is null when the caller passes none.
  const BatchSettings& settings;
  std::ostream& out;
  std::ostream& err;
  OcrEngine& engine;
  Preview* preview;
  StopSignals* signals;
};

// Reads one video into its output, filling `report`; the run's state file keeps its readings
// until the output is written whole. Throws Error about the video when it fails.
void read_one(const Run& run, const Input& input, std::chrono::steady_clock::time_point start,
              ProgressLine& progress, VideoReport& report) {
  const BatchSettings& settings = run.settings;
  const std::string& video = input.video;
  check_video_file(video);
  // A copy, because falling back to the bottom fifth concerns this video only; the next one must
  // search for its band again. The fallback has to be settled before the state key is computed
  // from this copy.
  BatchSettings for_video = settings;
  std::vector<Band> bands;
  if (std::holds_alternative<FindBand>(settings.region)) {
    bands = bands_to_read(video, settings, run.err);
    give_back_freed_memory();
    if (bands.empty()) for_video.region = BottomFifth{};
  }
  if (input.key != input.video) {  // found in a directory: its subfolder below --output-dir
    // An error here is dropped on purpose: a directory that could not be made comes to light when
    // a file is written into it.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(input.output).parent_path(), ignored);
  }
  RunState state(run.engine, state_path_for(input.output), state_key(video, for_video),
                 settings.resume);
  if (state.restored() > 0 && !settings.quiet) {
    run.err << video << ": resuming after " << state.restored() << " readings from "
            << state_path_for(input.output) << std::endl;
  }
  RunWatch watch;
  if (run.signals) watch.stop = &run.signals->requested();
  const VideoResult result =
      read_video(video, for_video, state, run.preview, progress, bands, &watch);
  if (run.preview) run.preview->close();
  // A video read to its end must have used up all restored readings: 40 restored but 30 replayed
  // means the state does not fit the video. An interrupted run is exempt, as it may stop while
  // still replaying. Throwing here leaves the output unwritten and the state file in place.
  if (!result.interrupted && state.replayed() < state.restored()) {
    throw Error("the state file " + state_path_for(input.output) + " holds " +
                std::to_string(state.restored()) +
                " readings, more than the video gives; remove "
                "it, or run without --resume, to start the video again");
  }
  const bool whole_frame = std::holds_alternative<WholeFrame>(settings.region);
  const std::string text = format_subtitles(result.cues, settings.format, whole_frame);
  {
    // A second signal waits for the file to be there whole. An interrupted video's state file
    // is there before its output, so that an output without one is always complete.
    std::unique_lock<std::mutex> hold;
    // Without signals the lock stays empty and guards nothing; otherwise it is held to the end of
    // this block, over both the output and the state file's removal.
    if (run.signals) hold = run.signals->hold_exit();
    if (result.interrupted) state.note_stop(result.reached_ms);
    write_subtitles(input.output, text, run.out);
    // Comes after the write, so that if writing throws, the readings survive for --resume.
    if (!result.interrupted) state.remove();
  }
  progress.clear();
  for (const std::string& note : result.notes) {
    run.err << "subtext-batch: " << video << ": " << note << std::endl;
  }
  report.subtitles = result.cues.size();
  if (result.interrupted) {
    report.status = "interrupted";
    // run_batch dereferences reached_s for the status "interrupted", so the two must be set
    // together.
    report.reached_s = result.reached_ms / 1000;
    return;
  }
  report.status = "done";
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!settings.quiet) {
    (input.output == kStandardOutput ? run.err : run.out)
        << summary(video, result, seconds, input.output) << std::endl;
  }
}

}  // namespace

// Returns 0 when no video failed, 1 when at least one did, and the signals' own exit status when
// stopped, even if a video failed earlier. Exceptions from checking the inputs, opening the report
// or making the engine are not caught here and end the run before any video is read.
int run_batch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
              bool err_is_terminal, const OcrService& service, StopSignals* signals) {
  const std::vector<Input> inputs = checked_inputs(settings);
  std::optional<ReportFile> report_file;
  if (!settings.report.empty()) report_file.emplace(settings.report);
  std::unique_ptr<OcrEngine> engine = make_engine(settings, err, service);
  std::unique_ptr<Preview> preview;
  if (settings.preview) preview = std::make_unique<WindowPreview>();
  const Run run{settings, out, err, *engine, preview.get(), signals};
  int status = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    // Video i has not begun yet, so it counts as not started: at i = 2 of 5 inputs, 3 are left.
    // The message after an interrupted video subtracts one more, giving 2.
    if (signals && signals->requested()) {
      err << "subtext-batch: stopped by " << signal_name(signals->signal())
          << not_started(inputs.size() - i) << std::endl;
      return signals->exit_status();
    }
    const auto start = std::chrono::steady_clock::now();
    ProgressLine progress(err, err_is_terminal && !settings.quiet, input.video);
    VideoReport report{input.video, input.output};
    if (!input.error.empty()) {
      report.status = "failed";
      report.error = input.error;
    } else if (settings.skip_existing && input.output != kStandardOutput &&
               path_exists(input.output) && !path_exists(state_path_for(input.output))) {
      // An output whose state file still exists is partial, so it does not get here and is read
      // instead.
      report.status = "skipped";
      if (!settings.quiet)
        out << input.video << ": " << input.output << " is complete" << std::endl;
    } else {
      try {
        read_one(run, input, start, progress, report);
      } catch (const Error& e) {
        // The progress line and preview window may still be up when read_one throws, so both are
        // cleared away before the error is printed.
        progress.clear();
        if (preview) preview->close();
        report.status = "failed";
        report.error = e.what();
      } catch (const std::exception& e) {
        // A failure no stage foresaw (a library's exception, memory running out) is still this
        // video's alone: the rest of the batch goes on.
        progress.clear();
        if (preview) preview->close();
        report.status = "failed";
        report.error = std::string("unexpected failure: ") + e.what();
      }
    }
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (report.status == "failed") {
      err << "subtext-batch: " << input.video << ": " << report.error << std::endl;
      status = 1;
    }
    // Added before the interrupted case returns, so a stopped video still gets its report entry.
    if (report_file) report_file->add(report);
    if (report.status == "interrupted") {
      err << "subtext-batch: " << input.video << ": stopped by " << signal_name(signals->signal())
          << " at " << video_time(*report.reached_s * 1000) << "; " << report.subtitles
          << " subtitles so far in " << input.output
          << (input.output == kStandardOutput
                  ? ""
                  : ", --resume continues from " + state_path_for(input.output))
          << not_started(inputs.size() - i - 1) << std::endl;
      return signals->exit_status();
    }
  }
  return status;
}

}  // namespace subtext::batch
