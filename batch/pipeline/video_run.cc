#include "pipeline/video_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "change/band_changes.h"
#include "change/band_print.h"
#include "common/error.h"
#include "decode/frame_reader.h"

namespace subtext::batch {
namespace {

std::string region_text(const RegionChoice& region) {
  const auto* pixels = std::get_if<PixelRegion>(&region);
  if (pixels == nullptr || pixels->size() < 4) return "the region";
  std::string text = "the region ";
  for (size_t i = 0; i < 4; ++i) text += (i ? "," : "") + std::to_string((*pixels)[i]);
  return text;
}

// The time of the sample after one taken at `ms`: the next multiple of the interval, so that
// samples stay on the interval's grid whatever the frame rate.
double next_sample_after(double ms, double every_ms) {
  return every_ms * (std::floor(ms / every_ms + 1e-9) + 1);
}

std::string size_text(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string size_change_note(cv::Size first, cv::Size later) {
  return "the picture changes size from " + size_text(first) + " to " + size_text(later) +
         " midway; such frames were scaled to " + size_text(first);
}

// Reads the subtitles in the band `region` picks in each frame: one pass over the video.
VideoResult read_band(const std::string& path, const RegionChoice& region,
                      const BatchSettings& settings, OcrEngine& engine, Preview* preview,
                      ProgressLine& progress, const RunWatch* watch) {
  check_video_file(path);
  FrameReader reader(path);
  const double frame_ms = reader.frame_ms();
  const double duration_ms = reader.duration_ms();
  const double every_ms = settings.every_s * 1000;
  const cv::Size size = reader.size();
  const std::optional<cv::Rect> rect = band_rect(region, size);
  if (!rect) {
    throw Error(region_text(region) + " lies outside the " + std::to_string(size.width) + "x" +
                std::to_string(size.height) + " frame");
  }
  // Only the band is converted, unless the preview shows the whole frame.
  const cv::Rect crop = preview != nullptr ? cv::Rect(cv::Point(), size) : *rect;
  reader.set_crop(crop);
  const cv::Rect band_in_crop = *rect - crop.tl();
  // Decoding runs ahead on a thread of its own while the engine reads the previous band. By
  // default every frame is followed; with --every only the samples are wanted.
  const bool every_frame = settings.every_s <= 0 || settings.exact_times;
  const double everything = -std::numeric_limits<double>::infinity();
  FrameReadAhead frames(
      reader, [&](double ms) { return every_frame ? everything : next_sample_after(ms, every_ms); },
      every_frame ? everything : 0);

  engine.new_video();
  VideoResult result;
  BandChanges band_changes([&](const cv::Mat& band) { return engine.read(band); },
                           every_frame ? Follow::every_frame : Follow::samples);
  double last_ms = -1;
  size_t decoded = 0;
  size_t watched = 0;  // samples the watch has been shown
  Frame frame;
  while (frames.next(frame)) {
    if (watch != nullptr && watch->stop != nullptr && watch->stop->load()) {
      result.interrupted = true;
      break;
    }
    ++decoded;
    last_ms = frame.ms;
    // With the preview, the band is a view into the whole frame; the engine reads a view as it
    // reads a copy.
    const cv::Mat band = crop == *rect ? frame.image : frame.image(band_in_crop);
    band_changes.add(frame.ms, band);
    const double fraction = duration_ms > 0 ? frame.ms / duration_ms : 0;
    progress.update(fraction);
    if (watch != nullptr && watch->on_sample && band_changes.samples().size() > watched) {
      watched = band_changes.samples().size();
      watch->on_sample(band_changes.samples(), fraction);
    }
    if (preview != nullptr) {
      preview->show(frame.image);
      if ((preview->wait_key(1) & 255) == 'q') {
        result.stopped_early = true;
        break;
      }
    }
  }
  if (decoded == 0 && !result.interrupted) throw Error("holds no frame that can be decoded");
  // A picture still settling when a stop came is left to the resumed run, which reads it where
  // an uninterrupted run would.
  if (!result.interrupted) band_changes.finish();
  if (const std::optional<cv::Size> other = reader.scaled_from()) {
    result.notes.push_back(size_change_note(size, *other));
  }
  result.samples = band_changes.samples().size();
  result.engine_calls = band_changes.reads();
  result.reused = band_changes.reused();
  if (!result.stopped_early && !result.interrupted) last_ms = std::max(last_ms, frames.end_ms());
  result.reached_ms = last_ms < 0 ? 0 : last_ms + frame_ms;
  result.cues = build_cues(band_changes.samples(), result.reached_ms);
  if (!std::holds_alternative<WholeFrame>(region)) {
    const Place place{rect->x, rect->y, rect->br().x, rect->br().y, size.width, size.height};
    for (Cue& cue : result.cues) cue.place = place;
  }
  return result;
}

}  // namespace

void check_video_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw Error(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Error("is a directory, not a video");
  if (info.st_size == 0 && S_ISREG(info.st_mode)) throw Error("is an empty file, not a video");
}

VideoResult read_video(const std::string& path, const BatchSettings& settings, OcrEngine& engine,
                       Preview* preview, ProgressLine& progress, const std::vector<cv::Rect>& bands,
                       const RunWatch* watch) {
  if (bands.empty()) {
    return read_band(path, settings.region, settings, engine, preview, progress, watch);
  }
  // One pass a band: each track's samples stay apart, so that a top and a bottom layer with
  // their own timing never share a cue.
  VideoResult all;
  for (size_t track = 0; track < bands.size(); ++track) {
    const cv::Rect& b = bands[track];
    const PixelRegion region{b.x, b.y, b.br().x, b.br().y};
    VideoResult one = read_band(path, region, settings, engine, preview, progress, watch);
    for (Cue& cue : one.cues) cue.track = static_cast<int>(track);
    all.cues.insert(all.cues.end(), one.cues.begin(), one.cues.end());
    all.samples += one.samples;
    all.engine_calls += one.engine_calls;
    all.reused += one.reused;
    // Every pass reads the same frames, so the notes about them are the first pass's.
    if (track == 0) all.notes = one.notes;
    all.reached_ms = one.reached_ms;
    if (one.stopped_early || one.interrupted) {
      all.stopped_early = one.stopped_early;
      all.interrupted = one.interrupted;
      break;
    }
  }
  std::stable_sort(all.cues.begin(), all.cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start_ms < b.start_ms; });
  return all;
}

}  // namespace subtext::batch
