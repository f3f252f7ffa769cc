#include "pipeline/batch_run.h"

#include <chrono>
#include <cstdio>

#include "common/error.h"
#include "common/file_bytes.h"
#include "engines/ocr_engine.h"
#include "locate/find_region.h"
#include "pipeline/outputs.h"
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
  return make_local_engine(models_dir_of(s));
}

std::string summary(const std::string& video, const VideoResult& r, double seconds,
                    const std::string& output) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  return video + ": " + std::to_string(r.cues.size()) + " subtitles, " + std::to_string(r.samples) +
         " samples, " + std::to_string(r.engine_calls) + " engine calls, " +
         std::to_string(r.reused) + " reused samples, " + time + " s" +
         (r.stopped_early ? " (stopped early)" : "") + " -> " + output;
}

// "-o -" writes to `out`, and nothing else goes there; any other path gets its file whole.
void write_subtitles(const std::string& path, const std::string& text, std::ostream& out) {
  if (path != kStandardOutput) return write_whole_file(path, text);
  out << text << std::flush;
  if (!out) throw Error("cannot write to standard output");
}

}  // namespace

int run_batch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
              bool err_is_terminal, const OcrService& service) {
  const std::map<std::string, std::string> outputs = output_paths(settings);
  std::unique_ptr<OcrEngine> engine = make_engine(settings, err, service);
  std::unique_ptr<Preview> preview;
  if (settings.preview) preview = std::make_unique<WindowPreview>();
  const bool whole_frame = std::holds_alternative<WholeFrame>(settings.region);
  int status = 0;
  for (const std::string& video : settings.videos) {
    const auto start = std::chrono::steady_clock::now();
    ProgressLine progress(err, err_is_terminal && !settings.quiet, video);
    try {
      BatchSettings for_video = settings;
      if (std::holds_alternative<FindBand>(settings.region)) {
        const AutoRegion found = find_auto_region(video, models_dir_of(settings));
        if (!found.numbers) throw Error(found.told);
        if (!settings.quiet) err << video << ": " << found.told << std::endl;
        for_video.region = PixelRegion(*found.numbers);
      }
      const VideoResult result = read_video(video, for_video, *engine, preview.get(), progress);
      if (preview) preview->close();
      const std::string& path = outputs.at(video);
      write_subtitles(path, format_subtitles(result.cues, settings.format, whole_frame), out);
      progress.clear();
      for (const std::string& note : result.notes) {
        err << "subtext-batch: " << video << ": " << note << std::endl;
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!settings.quiet) {
        (path == kStandardOutput ? err : out) << summary(video, result, seconds, path) << std::endl;
      }
      // The default band holds subtitles at the bottom only; say where to look when it held none.
      if (!settings.quiet && result.cues.empty() &&
          std::holds_alternative<BottomFifth>(settings.region)) {
        err << "subtext-batch: " << video
            << ": no subtitles in the bottom fifth of the frame; --find-region shows where they "
               "are, --region auto reads them there"
            << std::endl;
      }
    } catch (const Error& e) {
      progress.clear();
      if (preview) preview->close();
      err << "subtext-batch: " << video << ": " << e.what() << std::endl;
      status = 1;
    } catch (const std::exception& e) {
      // A failure no stage foresaw (a library's exception, memory running out) is still this
      // video's alone: the rest of the batch goes on.
      progress.clear();
      if (preview) preview->close();
      err << "subtext-batch: " << video << ": unexpected failure: " << e.what() << std::endl;
      status = 1;
    }
  }
  return status;
}

}  // namespace subtext::batch
