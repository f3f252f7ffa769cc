#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace subtext::batch {

// One decoded frame and when the video shows it.
struct SampledFrame {
  cv::Mat bgr;  // empty when the video ended first
  double seconds = 0;
};

// Reads single frames at chosen times from a video file without decoding the rest: each
// read starts at the key frame before its time and decodes only as far as it must, so a
// few dozen frames of a two-hour film cost about as much as a few dozen frames. Frames come
// as OpenCV's capture gives them (8-bit BGR, turned upright by the stream's rotation), so
// regions measured on them fit the frames subtext decodes.
class FrameSampler {
 public:
  // Throws subtext::Error when the file cannot be opened or has no video stream that can be
  // decoded; the message is about the video, without its name (callers put it first).
  explicit FrameSampler(const std::string& path);
  ~FrameSampler();
  FrameSampler(const FrameSampler&) = delete;
  FrameSampler& operator=(const FrameSampler&) = delete;

  // Length of the video in seconds; 0 when the file does not tell.
  double duration() const;

  // The first frame shown at `earliest` seconds or later, decoded from the key frame at or
  // before `target` (>= earliest); when that key frame lies after `earliest`, it is the key
  // frame itself. The same arguments always give the same frame. Frames that fail to decode
  // are skipped; after the end of the video the frame is empty.
  SampledFrame frame_at(double target, double earliest);

 private:
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace subtext::batch
