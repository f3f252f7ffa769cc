/*
 * Keeps at most one decoding task in flight: `next` collects its pair before launching the
 * following one, so two tasks never use the sampler at once.
 */
#include "decode/frames_ahead.h"

#include <utility>

namespace subtext::batch {

FramesAhead::FramesAhead(FrameSampler& sampler, std::vector<SampleRequest> requests,
                         double later_seconds)
    : sampler_(sampler), requests_(std::move(requests)), later_seconds_(later_seconds) {
  start(0);
}

FramesAhead::~FramesAhead() {
  // No future is left once the last pair has been taken.
  if (ahead_.valid()) ahead_.wait();
}

void FramesAhead::start(size_t i) {
  if (i >= requests_.size()) return;
  const SampleRequest request = requests_[i];
  ahead_ = std::async(std::launch::async, [this, request] {
    SamplePair pair;
    pair.frame = sampler_.frame_at(request.target, request.earliest);
    if (!pair.frame.bgr.empty()) {
      pair.later = sampler_.frame_at(request.target, pair.frame.seconds + later_seconds_);
    }
    return pair;
  });
}

SamplePair FramesAhead::next() {
  SamplePair pair = ahead_.get();
  // Not reached when `get` throws: no further sample is then started.
  start(++given_);
  return pair;
}

}  // namespace subtext::batch
