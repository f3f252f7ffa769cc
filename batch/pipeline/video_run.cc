#include "pipeline/video_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "change/band_changes.h"
#include "change/band_print.h"
#include "change/steady_picture.h"
#include "common/error.h"
#include "decode/frame_reader.h"

namespace subtext::batch {
namespace {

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

// The band `region` picks in frames of `size`; throws Error when it lies outside them.
cv::Rect band_in_frame(const RegionChoice& region, cv::Size size) {
  const std::optional<cv::Rect> rect = band_rect(region, size);
  if (!rect) {
    throw Error("the region " + region_text(region) + " lies outside the " +
                std::to_string(size.width) + "x" + std::to_string(size.height) + " frame");
  }
  return *rect;
}

// When a band is read, in milliseconds of the video.
struct ReadSpan {
  double from_ms = 0;
  double to_ms = std::numeric_limits<double>::infinity();
  bool holds(double ms) const { return ms >= from_ms && ms <= to_ms; }
};

// Frames of an empty band a track is given after its stretch, so that the picture in force
// ends there: one more than a picture needs to be stable.
constexpr size_t kEmptyFrames = BandChanges::kStableFrames + 1;

// Reads the subtitles in the bands `regions` pick in each frame, all in one pass over the
// video: each frame is decoded once, and each band (track i for regions[i]) is followed by a
// BandChanges of its own, so that the tracks' samples, and so their cues, never mix. Track i is
// given its band only within spans[i]; outside, a few empty bands and then nothing.
VideoResult read_bands(const std::string& path, const std::vector<RegionChoice>& regions,
                       const std::vector<ReadSpan>& spans, const BatchSettings& settings,
                       OcrEngine& engine, Preview* preview, ProgressLine& progress,
                       const RunWatch* watch) {
  check_video_file(path);
  FrameReader reader(path);
  const double frame_ms = reader.frame_ms();
  const double duration_ms = reader.duration_ms();
  const double every_ms = settings.every_s * 1000;
  const cv::Size size = reader.size();
  std::vector<cv::Rect> rects;
  for (const RegionChoice& region : regions) rects.push_back(band_in_frame(region, size));
  // Only the bands are converted, each alone, unless the preview shows the whole frame.
  if (preview != nullptr) {
    reader.set_crop(cv::Rect(cv::Point(), size));
  } else {
    reader.set_crops(rects);
  }
  // Decoding runs ahead on a thread of its own while the engine reads the previous band. By
  // default every frame is followed; with --every only the samples are wanted.
  const bool every_frame = settings.every_s <= 0 || settings.exact_times;
  const double everything = -std::numeric_limits<double>::infinity();
  FrameReadAhead frames(
      reader, [&](double ms) { return every_frame ? everything : next_sample_after(ms, every_ms); },
      every_frame ? everything : 0);

  engine.new_video();
  VideoResult result;
  // The engine is shared by the tracks; what it remembers of the band read last is only
  // reused for a line whose pixels it matches (known_reading), so one band's reading never
  // passes to another's different text.
  std::vector<BandChanges> tracks;
  tracks.reserve(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    tracks.emplace_back([&](const cv::Mat& band) { return engine.read(band); },
                        every_frame ? Follow::every_frame : Follow::samples, static_cast<int>(i),
                        kSteadyFrames);
  }
  std::vector<size_t> watched(rects.size());  // samples of each track the watch has been shown
  std::vector<size_t> empty_given(rects.size(), kEmptyFrames);  // since each left its stretch
  double last_ms = -1;
  size_t decoded = 0;
  Frame frame;
  while (frames.next(frame)) {
    if (watch != nullptr && watch->stop != nullptr && watch->stop->load()) {
      result.interrupted = true;
      break;
    }
    ++decoded;
    last_ms = frame.ms;
    const double fraction = duration_ms > 0 ? frame.ms / duration_ms : 0;
    for (size_t i = 0; i < rects.size(); ++i) {
      // With the preview, the band is a view into the whole frame; the engine reads a view as
      // it reads a copy.
      const cv::Mat band = preview != nullptr    ? frame.image(rects[i])
                           : frame.parts.empty() ? frame.image
                                                 : frame.parts[i];
      if (spans[i].holds(frame.ms)) {
        tracks[i].add(frame.ms, band);
        empty_given[i] = 0;
      } else if (empty_given[i] < kEmptyFrames) {
        tracks[i].add(frame.ms, cv::Mat::zeros(band.size(), band.type()));
        ++empty_given[i];
      }
      if (watch != nullptr && watch->on_sample && tracks[i].samples().size() > watched[i]) {
        watched[i] = tracks[i].samples().size();
        watch->on_sample(tracks[i].samples(), fraction);
      }
    }
    progress.update(fraction);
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
  if (!result.interrupted) {
    for (BandChanges& track : tracks) track.finish();
  }
  if (const std::optional<cv::Size> other = reader.scaled_from()) {
    result.notes.push_back(size_change_note(size, *other));
  }
  if (!result.stopped_early && !result.interrupted) last_ms = std::max(last_ms, frames.end_ms());
  result.reached_ms = last_ms < 0 ? 0 : last_ms + frame_ms;
  for (size_t i = 0; i < rects.size(); ++i) {
    result.samples += tracks[i].samples().size();
    result.engine_calls += tracks[i].reads();
    result.reused += tracks[i].reused();
    std::vector<Cue> cues = build_cues(tracks[i].samples(), result.reached_ms, frame_ms);
    for (Cue& cue : cues) {
      cue.track = static_cast<int>(i);
      if (!std::holds_alternative<WholeFrame>(regions[i])) {
        const cv::Rect& r = rects[i];
        cue.place = Place{r.x, r.y, r.br().x, r.br().y, size.width, size.height};
      }
    }
    result.cues.insert(result.cues.end(), cues.begin(), cues.end());
  }
  std::stable_sort(result.cues.begin(), result.cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start_ms < b.start_ms; });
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
                       Preview* preview, ProgressLine& progress, const std::vector<Band>& bands,
                       const RunWatch* watch) {
  if (bands.empty()) {
    return read_bands(path, {settings.region}, {ReadSpan{}}, settings, engine, preview, progress,
                      watch);
  }
  std::vector<RegionChoice> regions;
  std::vector<ReadSpan> spans;
  for (const Band& band : bands) {
    const cv::Rect& b = band.rect;
    regions.push_back(PixelRegion{b.x, b.y, b.br().x, b.br().y});
    spans.push_back({band.from_s * 1000, band.to_s * 1000});
  }
  return read_bands(path, regions, spans, settings, engine, preview, progress, watch);
}

}  // namespace subtext::batch
