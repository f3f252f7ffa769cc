#include "decode/frame_sampler.h"

#include <algorithm>

#include "decode/video_decoder.h"

namespace subtext::batch {

// OpenCV's capture seeks by decoding every frame from the key frame up to the one asked
// for, which on a film with key frames ten seconds apart costs half a second a sample; this
// reader stops at the first frame it may take.
struct FrameSampler::Decoder {
  // One thread: frame threads would decode frames ahead that are never used.
  explicit Decoder(const std::string& path) : video(path, 1) {}
  VideoDecoder video;
  double position = -1;  // time of the last decoded frame; -1 before any
};

FrameSampler::FrameSampler(const std::string& path) : decoder_(std::make_unique<Decoder>(path)) {}

FrameSampler::~FrameSampler() = default;

double FrameSampler::duration() const { return decoder_->video.duration(); }

SampledFrame FrameSampler::frame_at(double target, double earliest) {
  Decoder& d = *decoder_;
  if (!(d.position >= 0 && d.position < earliest && d.video.key_frame_behind(target, d.position))) {
    // A file without an index of key frames (a transport stream) is sought by its timestamps
    // and may land after the key frame before `target`: the decoder then shows nothing until
    // the next key frame. When that comes after `target`, seeking again further back, as far
    // as the start, finds the key frame the index would have given; when none comes at all
    // (the decoder read to the end), the start is the place to go back to at once.
    double back = 0;
    for (;;) {
      const double from = std::max(0.0, target - back);
      if (from > 0) {
        d.video.seek(from);
      } else {
        d.video.rewind();
      }
      d.position = -1;
      const bool decoded = d.video.next();
      if (decoded) d.position = d.video.frame_time().value_or(0);
      if (decoded && (d.position <= target || from == 0)) break;
      if (!decoded && from == 0) return {};
      back = decoded ? std::max(1.0, 2 * back) : target;
    }
    if (d.position >= earliest) {
      cv::Mat image = d.video.bgr();
      if (!image.empty()) return {image, d.position};
    }
  }
  // Frames before `earliest` that no other frame refers to are not decoded at all.
  while (d.video.next(earliest)) {
    d.position = d.video.frame_time().value_or(d.position + 1e-3);
    if (d.position < earliest) continue;
    cv::Mat image = d.video.bgr();
    if (!image.empty()) return {image, d.position};
  }
  return {};
}

}  // namespace subtext::batch
