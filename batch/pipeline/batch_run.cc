#include "pipeline/batch_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "common/error.h"
#include "common/file_bytes.h"
#include "engine.h"
#include "engines/ocr_engine.h"
#include "locate/find_region.h"
#include "pipeline/video_run.h"
#include "run/preview.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch {
namespace {

bool is_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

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

// The bands where the subtitles of `video` are (find_bands), told on `err` unless quiet; none
// when the video shows no recurring text, or when the cloud engine runs without the local
// detection model: the bottom fifth is read then.
std::vector<cv::Rect> bands_to_read(const std::string& video, const BatchSettings& settings,
                                    std::ostream& err) {
  const std::string models = models_dir_of(settings);
  if (settings.engine == EngineKind::cloud && !is_file(local_ocr::ModelFiles::in(models).detector))
    return {};
  const FoundBands found = find_bands(video, models);
  if (!settings.quiet) {
    err << video << ": " << found.told
        << (found.rects.empty() ? "; reading the bottom fifth of the frame" : "") << std::endl;
  }
  return found.rects;
}

}  // namespace

int run_batch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
              bool err_is_terminal, const OcrService& service) {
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
      std::vector<cv::Rect> bands;
      if (std::holds_alternative<FindBand>(settings.region)) {
        bands = bands_to_read(video, settings, err);
        if (bands.empty()) for_video.region = BottomFifth{};
      }
      const VideoResult result =
          read_video(video, for_video, *engine, preview.get(), progress, bands);
      if (preview) preview->close();
      const std::string path =
          settings.output_file
              ? *settings.output_file
              : output_path_for(video, settings.output_dir, extension_of(settings.format));
      write_whole_file(path, format_subtitles(result.cues, settings.format, whole_frame));
      progress.clear();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!settings.quiet) out << summary(video, result, seconds, path) << std::endl;

    } catch (const Error& e) {
      progress.clear();
      if (preview) preview->close();
      err << "subtext-batch: " << video << ": " << e.what() << std::endl;
      status = 1;
    }
  }
  return status;
}

}  // namespace subtext::batch
