#include "locate/band_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/error.h"
#include "common/file_bytes.h"
#include "decode/frame_reader.h"
#include "decode/frame_sampler.h"
#include "decode/frames_ahead.h"
#include "locate/long_videos.h"
#include "locate/moved_lines.h"

namespace subtext::batch {
namespace {

// How much later than a sample the frame is that tells text that changes every frame or two
// (a running clock, a frame counter) from text that holds: three frames at 25 per second.
constexpr double kLaterSeconds = 0.1;

// Time of sample `i` of `count` and the earliest frame it may take: each sample keeps to its
// own slice of the video, so no two samples show the same frame.
SampleRequest slot(int i, int count, double duration) {
  if (duration <= 0) return {i + 0.5, double(i)};  // length unknown: one a second from the start
  const double slice = duration / count;
  return {(i + 0.5) * slice, i * slice};
}

std::vector<cv::Rect> boxes_on(const cv::Mat& frame, local_ocr::LineFinder& finder, int side) {
  const double scale = std::min(1.0, double(side) / std::max(frame.cols, frame.rows));
  cv::Mat small = frame;
  if (scale < 1.0) cv::resize(frame, small, cv::Size(), scale, scale, cv::INTER_AREA);
  std::vector<cv::Rect> boxes = finder.find(small, 64);
  const cv::Rect whole(0, 0, frame.cols, frame.rows);
  for (cv::Rect& box : boxes) {
    box = cv::Rect(cv::Point(cvFloor(box.x / scale), cvFloor(box.y / scale)),
                   cv::Point(cvCeil(box.br().x / scale), cvCeil(box.br().y / scale))) &
          whole;
  }
  return boxes;
}

// The looks of `boxes` (in `frame`'s pixels) against `later`, a frame a little later.
std::vector<BoxLook> looks_of(const cv::Mat& frame, const std::vector<cv::Rect>& boxes,
                              const cv::Mat& later) {
  std::vector<BoxLook> looks;
  for (const cv::Rect& box : boxes) looks.push_back(look_of(frame, box, later));
  return looks;
}

// Frames taken in each silent stretch when the search looks there again: with the stretch's own
// three samples or more, a subtitle shown there for a couple of seconds is seen three times.
constexpr int kLookAgainSamples = 8;
// Only the longest silent stretches are looked at again, so that the search costs at most about
// half as much again as its own samples, however sparse a long film's subtitles are.
constexpr size_t kLookAgainStretches = 2;

// Looks again, closer, where the bands found show no text for a stretch of samples (the longest
// silent_stretches), and adds the band of a caption line that moved there (moved_line_band).
// `slots` gives the slot of each of `found`'s samples, of `count` over `duration` seconds.
void look_again(FrameSampler& sampler, local_ocr::LineFinder& finder, int side, double duration,
                int count, const std::vector<int>& slots, BandSearch& found) {
  std::vector<Stretch> stretches = silent_stretches(found.boxes, found.bands, found.frame_size);
  std::stable_sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
    return a.last - a.first > b.last - b.first;
  });
  if (stretches.size() > kLookAgainStretches) stretches.resize(kLookAgainStretches);
  for (const Stretch& stretch : stretches) {
    const double from = slot(slots[stretch.first], count, duration).earliest;
    const double to = slot(slots[stretch.last] + 1, count, duration).earliest;
    SampledBoxes boxes(found.boxes.begin() + stretch.first, found.boxes.begin() + stretch.last + 1);
    SampledLooks looks(found.looks.begin() + stretch.first, found.looks.begin() + stretch.last + 1);
    std::vector<double> times(found.times.begin() + stretch.first,
                              found.times.begin() + stretch.last + 1);
    // Any frame of a sample's own part of the stretch will do, so the last key frame in it is
    // taken where there is one: a frame decoded on its own, rather than up to a few seconds of
    // frames decoded to reach a chosen time.
    std::vector<SampleRequest> requests;
    for (int j = 0; j < kLookAgainSamples; ++j) {
      const double start = from + j * (to - from) / kLookAgainSamples;
      const double end = from + (j + 1) * (to - from) / kLookAgainSamples;
      requests.push_back({std::max(start, end - 1e-3), start});
    }
    FramesAhead ahead(sampler, requests, kLaterSeconds);
    for (size_t j = 0; j < ahead.size(); ++j) {
      const SamplePair pair = ahead.next();
      const SampledFrame& frame = pair.frame;
      if (frame.bgr.empty() || frame.bgr.size() != found.frame_size) continue;
      boxes.push_back(boxes_on(frame.bgr, finder, side));
      looks.push_back(looks_of(frame.bgr, boxes.back(), pair.later.bgr));
      times.push_back(frame.seconds);
    }
    // In time order, as the tracks are built.
    std::vector<size_t> order(times.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return times[a] < times[b]; });
    SampledBoxes sorted_boxes;
    SampledLooks sorted_looks;
    std::vector<double> sorted_times;
    for (size_t i : order) {
      sorted_boxes.push_back(boxes[i]);
      sorted_looks.push_back(looks[i]);
      sorted_times.push_back(times[i]);
    }
    std::optional<Band> band =
        moved_line_band(sorted_boxes, sorted_times, sorted_looks, found.frame_size, found.bands);
    if (!band) continue;
    band->typical_sample = stretch.first;  // a sample of the search's own
    found.bands.push_back(*band);
  }
}

}  // namespace

namespace {

// The frames of a video that cannot seek (a raw stream, a long-GOP transport stream), read in one
// pass from the start: a frame every `step` seconds, at most 2 * count of them, shrunk for
// detection; when more come, every other one is dropped and the step doubles, so that the kept
// frames stay spread over the whole video whatever its length.
struct Kept {
  std::vector<cv::Mat> small;
  std::vector<double> seconds;
  cv::Size size;
  cv::Mat middle;  // a full-size frame from the second half of the video
};

Kept frames_in_one_pass(const std::string& video, int count, int side) {
  FrameReader reader(video);
  Kept kept;
  kept.size = reader.size();
  double step_ms = 500;
  double next_ms = 0;
  Frame frame;
  size_t taken = 0;
  while (reader.next(next_ms, frame)) {
    if (frame.image.size() != kept.size) continue;
    ++taken;
    if ((taken & (taken - 1)) == 0) kept.middle = frame.image.clone();  // 1, 2, 4, 8...
    const double scale = std::min(1.0, double(side) / std::max(frame.image.cols, frame.image.rows));
    cv::Mat small;
    cv::resize(frame.image, small, cv::Size(), scale, scale, cv::INTER_AREA);
    kept.small.push_back(small);
    kept.seconds.push_back(frame.ms / 1000);
    if (static_cast<int>(kept.small.size()) >= 2 * count) {
      for (size_t i = 0; 2 * i < kept.small.size(); ++i) {
        kept.small[i] = kept.small[2 * i];
        kept.seconds[i] = kept.seconds[2 * i];
      }
      kept.small.resize((kept.small.size() + 1) / 2);
      kept.seconds.resize(kept.small.size());
      step_ms *= 2;
    }
    next_ms = frame.ms + step_ms;
  }
  return kept;
}

}  // namespace

BandSearch search_bands(const std::string& video, local_ocr::LineFinder& finder,
                        const BandSearchOptions& options) {
  BandSearch found;
  SampledBoxes& boxes = found.boxes;
  std::vector<int> slots;  // the slot each kept sample came from
  int count = std::max(1, options.samples);
  double duration = 0;
  std::unique_ptr<FrameSampler> sampler;
  try {
    sampler = std::make_unique<FrameSampler>(video);
    duration = sampler->duration();
    count = samples_for(duration, count);
    std::vector<SampleRequest> requests;
    for (int i = 0; i < count; ++i) requests.push_back(slot(i, count, duration));
    // A few frames after each sample, a subtitle still shows the same text, while a clock or a
    // counter has moved on; decoding on from the sample costs little beside the detection.
    FramesAhead ahead(*sampler, requests, kLaterSeconds);
    for (int i = 0; i < count; ++i) {
      const SamplePair pair = ahead.next();
      const SampledFrame& frame = pair.frame;
      if (frame.bgr.empty()) continue;
      if (found.frame_size.empty()) found.frame_size = frame.bgr.size();
      if (frame.bgr.size() != found.frame_size) continue;  // a size change mid-stream
      boxes.push_back(boxes_on(frame.bgr, finder, options.detection_side));
      found.looks.push_back(looks_of(frame.bgr, boxes.back(), pair.later.bgr));
      slots.push_back(i);
      found.times.push_back(frame.seconds);
    }
  } catch (const Error&) {
    boxes.clear();  // read in one pass below
    found.looks.clear();
  }
  // Too few frames by seeking for a video longer than a few seconds: it cannot seek.
  if (boxes.size() < std::min<size_t>(count, 3)) {
    Kept kept = frames_in_one_pass(video, options.samples, options.detection_side);
    if (kept.small.empty()) throw Error("holds no frame that can be decoded");
    boxes.clear();
    found.looks.clear();
    found.frame_size = kept.size;
    found.times = kept.seconds;
    for (const cv::Mat& small : kept.small) {
      boxes.push_back(boxes_on(small, finder, options.detection_side));
      found.looks.push_back(looks_of(small, boxes.back(), cv::Mat()));
      const double scale = double(kept.size.width) / small.cols;
      for (cv::Rect& box : boxes.back()) {
        box = cv::Rect(cv::Point(cvFloor(box.x * scale), cvFloor(box.y * scale)),
                       cv::Point(cvCeil(box.br().x * scale), cvCeil(box.br().y * scale))) &
              cv::Rect(cv::Point(), kept.size);
      }
    }
    sampler.reset();
    found.samples_read = static_cast<int>(boxes.size());
    found.bands = bands_from_boxes(boxes, found.times, found.frame_size, found.looks);
    if (!found.bands.empty()) found.strongest = found.bands.front();
    found.typical_frame = kept.middle;
    return found;
  }
  found.samples_read = static_cast<int>(boxes.size());
  found.bands = bands_from_boxes(boxes, found.times, found.frame_size, found.looks);
  for (const Band& band : window_bands(boxes, found.times, found.looks, found.frame_size,
                                       std::max(1, options.samples), found.bands)) {
    found.bands.push_back(band);
  }
  look_again(*sampler, finder, options.detection_side, duration, count, slots, found);
  if (!found.bands.empty()) found.strongest = found.bands.front();
  const size_t typical = found.strongest ? found.strongest->typical_sample : boxes.size() / 2;
  const SampleRequest s = slot(slots[typical], count, duration);
  found.typical_frame = sampler->frame_at(s.target, s.earliest).bgr;
  return found;
}

void write_band_picture(const std::string& path, const cv::Mat& frame,
                        const std::vector<cv::Rect>& bands) {
  cv::Mat picture = frame.clone();
  const int thickness = std::max(2, frame.rows / 240);
  // Drawn just outside the band, so the outline hides none of the text it holds.
  const int away = thickness + 2;
  for (const cv::Rect& band : bands) {
    const cv::Rect outline(band.x - away, band.y - away, band.width + 2 * away,
                           band.height + 2 * away);
    cv::rectangle(picture, outline, cv::Scalar(0, 0, 0), thickness + 2, cv::LINE_8);
    cv::rectangle(picture, outline, cv::Scalar(0, 255, 255), thickness, cv::LINE_8);
  }
  std::vector<unsigned char> png;
  if (!cv::imencode(".png", picture, png))
    throw Error("cannot write " + path + ": cannot encode it");
  write_whole_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace subtext::batch
