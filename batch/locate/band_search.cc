#include "locate/band_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/error.h"
#include "common/file_bytes.h"
#include "decode/frame_sampler.h"

namespace subtext::batch {
namespace {

// Time of sample `i` of `count` and the earliest frame it may take: each sample keeps to its
// own slice of the video, so no two samples show the same frame.
struct Slot {
  double target, earliest;
};

Slot slot(int i, int count, double duration) {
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

}  // namespace

FoundBand find_band(const std::string& video, local_ocr::LineFinder& finder,
                    const BandSearchOptions& options) {
  FrameSampler sampler(video);
  const double duration = sampler.duration();
  const int count = std::max(1, options.samples);
  FoundBand found;
  SampledBoxes& boxes = found.boxes;
  std::vector<int> slots;  // the slot each kept sample came from
  for (int i = 0; i < count; ++i) {
    const Slot s = slot(i, count, duration);
    const SampledFrame frame = sampler.frame_at(s.target, s.earliest);
    if (frame.bgr.empty()) continue;
    if (found.frame_size.empty()) found.frame_size = frame.bgr.size();
    if (frame.bgr.size() != found.frame_size) continue;  // a size change mid-stream
    boxes.push_back(boxes_on(frame.bgr, finder, options.detection_side));
    slots.push_back(i);
    found.times.push_back(frame.seconds);
  }
  if (boxes.empty()) throw Error("holds no frame that can be decoded");
  found.samples_read = static_cast<int>(boxes.size());
  found.band = band_from_boxes(boxes, found.frame_size);
  const size_t typical = found.band ? found.band->typical_sample : boxes.size() / 2;
  const Slot s = slot(slots[typical], count, duration);
  found.typical_frame = sampler.frame_at(s.target, s.earliest).bgr;
  return found;
}

void write_band_picture(const std::string& path, const cv::Mat& frame, const cv::Rect& band) {
  cv::Mat picture = frame.clone();
  const int thickness = std::max(2, frame.rows / 240);
  // Drawn just outside the band, so the outline hides none of the text it holds.
  const int away = thickness + 2;
  const cv::Rect outline(band.x - away, band.y - away, band.width + 2 * away,
                         band.height + 2 * away);
  cv::rectangle(picture, outline, cv::Scalar(0, 0, 0), thickness + 2, cv::LINE_8);
  cv::rectangle(picture, outline, cv::Scalar(0, 255, 255), thickness, cv::LINE_8);
  std::vector<unsigned char> png;
  if (!cv::imencode(".png", picture, png))
    throw Error("cannot write " + path + ": cannot encode it");
  write_whole_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace subtext::batch
