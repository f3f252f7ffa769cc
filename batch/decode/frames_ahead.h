#pragma once

#include <future>
#include <vector>

#include "decode/frame_sampler.h"

namespace subtext::batch {

// Where a sample is taken: the arguments of FrameSampler::frame_at.
struct SampleRequest {
  double target, earliest;
};

// A sampled frame and the first frame `later_seconds` after it (empty when the video ends
// first, or when the sample itself is empty).
struct SamplePair {
  SampledFrame frame, later;
};

// Decodes the samples `requests` asks for, in order, one ahead of the caller on a thread of its
// own: while the caller looks at one sample (a detection, which runs on one core), the next is
// being decoded on the other. The pairs are those FrameSampler gives when asked in the same order.
// `sampler` is borrowed and used only by this object until it is destroyed (which waits for the
// sample being decoded).
class FramesAhead {
 public:
  FramesAhead(FrameSampler& sampler, std::vector<SampleRequest> requests, double later_seconds);
  ~FramesAhead();
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // The number of requests.
  size_t size() const { return requests_.size(); }
  // The pair of the next request (the first, then the second, ...); rethrows what decoding threw
  // (subtext::Error from the sampler). Call at most size() times.
  SamplePair next();

 private:
  void start(size_t i);

  FrameSampler& sampler_;
  std::vector<SampleRequest> requests_;
  double later_seconds_;
  size_t given_ = 0;
  std::future<SamplePair> ahead_;
};

}  // namespace subtext::batch
