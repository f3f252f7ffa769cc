#include "pipeline/video_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "change/band_print.h"
#include "common/error.h"
#include "decode/frame_reader.h"

namespace subtext::batch {
namespace {

void check_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw Error(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Error("is a directory, not a video");
  if (info.st_size == 0 && S_ISREG(info.st_mode)) throw Error("is an empty file, not a video");
}

std::string region_text(const RegionChoice& region) {
  const auto* pixels = std::get_if<PixelRegion>(&region);
  if (pixels == nullptr || pixels->size() < 4) return "the region";
  std::string text = "the region ";
  for (size_t i = 0; i < 4; ++i) text += (i ? "," : "") + std::to_string((*pixels)[i]);
  return text;
}

// The frame between two samples where the picture of the later one began. Each cell where the
// two samples differ votes for the frame that best splits the frames into a run like the
// earlier sample followed by a run like the later one; a subtitle's cells all vote for its
// boundary, while a moving background's cells scatter their votes, so the most voted frame wins.
// A moving background's edge crossing a cell votes like a subtitle does, so over a busy
// background the boundary can land on the background's change instead.
double boundary_between(const std::vector<std::pair<double, BandPrint>>& between,
                        const BandPrint& earlier, const BandPrint& later, double later_ms) {
  const cv::Mat total = cell_changes(earlier, later);
  if (between.empty() || total.empty()) return later_ms;
  const size_t n = between.size();
  std::vector<cv::Mat> to_earlier, to_later;
  for (const auto& frame : between) {
    to_earlier.push_back(cell_changes(frame.second, earlier));
    to_later.push_back(cell_changes(frame.second, later));
    if (to_earlier.back().empty()) return later_ms;
  }
  const cv::Mat voters = total > kSameBandLimit;
  std::vector<int> votes(n + 1, 0);  // k: the first frame of the later run; n is the sample
  for (int y = 0; y < total.rows; ++y) {
    for (int x = 0; x < total.cols; ++x) {
      if (voters.at<uchar>(y, x) == 0) continue;
      // cost(k) = sum_{j<k} to_earlier + sum_{j>=k} to_later, walked from k = 0 upwards.
      double cost = 0;
      for (size_t j = 0; j < n; ++j) cost += to_later[j].at<float>(y, x);
      double best_cost = cost;
      size_t best_k = 0;
      for (size_t k = 1; k <= n; ++k) {
        cost += to_earlier[k - 1].at<float>(y, x) - to_later[k - 1].at<float>(y, x);
        if (cost < best_cost) {
          best_cost = cost;
          best_k = k;
        }
      }
      ++votes[best_k];
    }
  }
  const size_t k = std::max_element(votes.begin(), votes.end()) - votes.begin();
  return k < n ? between[k].first : later_ms;
}

// The time of the sample after one taken at `ms`: the next multiple of the interval, so that
// samples stay on the interval's grid whatever the frame rate.
double next_sample_after(double ms, double every_ms) {
  return every_ms * (std::floor(ms / every_ms + 1e-9) + 1);
}

// Reads the subtitles in the band `region` picks in each frame: one pass over the video.
VideoResult read_band(const std::string& path, const RegionChoice& region,
                      const BatchSettings& settings, OcrEngine& engine, Preview* preview,
                      ProgressLine& progress) {
  check_file(path);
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
  // Decoding runs ahead on a thread of its own while the engine reads the previous band. With
  // exact times every frame is compared, otherwise only the samples are wanted.
  const double everything = -std::numeric_limits<double>::infinity();
  FrameReadAhead frames(
      reader,
      [&](double ms) {
        return settings.exact_times ? everything : next_sample_after(ms, every_ms);
      },
      settings.exact_times ? everything : 0);

  engine.new_video();
  VideoResult result;
  std::vector<Sample> samples;
  std::optional<BandPrint> read_print;  // the band the engine read last
  std::optional<std::vector<std::string>> read_lines;
  std::optional<BandPrint> sample_print;  // the previous sample's band
  std::vector<std::pair<double, BandPrint>> between;
  double next_sample_ms = 0;
  double last_ms = -1;
  size_t decoded = 0;

  Frame frame;
  while (frames.next(frame)) {
    ++decoded;
    const double ms = frame.ms;
    last_ms = ms;
    const bool is_sample = ms + 1e-6 >= next_sample_ms;
    // With the preview, the band is a view into the whole frame; the engine reads a view as it
    // reads a copy.
    const cv::Mat band = crop == *rect ? frame.image : frame.image(band_in_crop);
    BandPrint print = band_print(band);
    if (!is_sample) {
      between.emplace_back(ms, std::move(print));
      continue;
    }
    next_sample_ms = next_sample_after(ms, every_ms);

    Sample sample;
    sample.time_ms = ms;
    sample.boundary_ms = ms;
    if (settings.exact_times && sample_print) {
      sample.boundary_ms = boundary_between(between, *sample_print, print, ms);
    }
    between.clear();
    if (read_print && same_band(print, *read_print)) {
      sample.lines = read_lines;
      ++result.reused;
    } else {
      sample.lines = engine.read(band);
      ++result.engine_calls;
      // A refused sample tells nothing, so the next one is compared with the last real reading.
      if (sample.lines) {
        read_print = print;
        read_lines = sample.lines;
      }
    }
    sample_print = std::move(print);
    samples.push_back(std::move(sample));
    ++result.samples;
    progress.update(duration_ms > 0 ? ms / duration_ms : 0);

    if (preview != nullptr) {
      preview->show(frame.image);
      if ((preview->wait_key(1) & 255) == 'q') {
        result.stopped_early = true;
        break;
      }
    }
  }
  if (decoded == 0) throw Error("holds no frame that can be decoded");
  if (!result.stopped_early) last_ms = std::max(last_ms, frames.end_ms());
  result.cues = build_cues(samples, last_ms + frame_ms);
  if (!std::holds_alternative<WholeFrame>(region)) {
    const Place place{rect->x, rect->y, rect->br().x, rect->br().y, size.width, size.height};
    for (Cue& cue : result.cues) cue.place = place;
  }
  return result;
}

}  // namespace

VideoResult read_video(const std::string& path, const BatchSettings& settings, OcrEngine& engine,
                       Preview* preview, ProgressLine& progress,
                       const std::vector<cv::Rect>& bands) {
  if (bands.empty()) return read_band(path, settings.region, settings, engine, preview, progress);
  // One pass a band: each track's samples stay apart, so that a top and a bottom layer with
  // their own timing never share a cue.
  VideoResult all;
  for (size_t track = 0; track < bands.size(); ++track) {
    const cv::Rect& b = bands[track];
    const PixelRegion region{b.x, b.y, b.br().x, b.br().y};
    VideoResult one = read_band(path, region, settings, engine, preview, progress);
    for (Cue& cue : one.cues) cue.track = static_cast<int>(track);
    all.cues.insert(all.cues.end(), one.cues.begin(), one.cues.end());
    all.samples += one.samples;
    all.engine_calls += one.engine_calls;
    all.reused += one.reused;
    if (one.stopped_early) {
      all.stopped_early = true;
      break;
    }
  }
  std::stable_sort(all.cues.begin(), all.cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start_ms < b.start_ms; });
  return all;
}

}  // namespace subtext::batch
