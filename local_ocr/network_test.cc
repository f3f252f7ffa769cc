#include "network.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "engine.h"

namespace subtext::local_ocr {
namespace {

// A blob [1, 3, H, W] of noise that depends only on its size: every network sees the same.
cv::Mat noise_blob(cv::Size size) {
  cv::Mat picture(size, CV_32FC3);
  cv::RNG rng(static_cast<uint64_t>(size.width) * 10007 + size.height);
  rng.fill(picture, cv::RNG::UNIFORM, -1, 1);
  return planar_blob(picture);
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size == b.size && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Once a network has built a size, its weights are held only in the layouts its primitives
// read; a size built after that must still give, to the bit, what a fresh network gives.
TEST(NetworkTest, ASizeBuiltLateGivesWhatAFreshNetworkGives) {
  const ModelFiles models = ModelFiles::in(LOCAL_OCR_MODELS);
  const struct {
    const char* what;
    std::string model;
    std::vector<cv::Size> sizes;  // built in turn; the last is compared
  } cases[] = {
      {"recogniser, a wider line after a narrow one", models.recogniser, {{256, 48}, {1024, 48}}},
      {"recogniser, back to the first width after others",
       models.recogniser,
       {{512, 48}, {128, 48}, {512, 48}}},
      {"detector, a band after a frame", models.detector, {{640, 352}, {992, 96}}},
  };
  for (const auto& c : cases) {
    Network used(c.model);
    cv::Mat last;
    for (const cv::Size& size : c.sizes) last = used.run(noise_blob(size));
    Network fresh(c.model);
    EXPECT_TRUE(same(last, fresh.run(noise_blob(c.sizes.back())))) << c.what;
  }
}

}  // namespace
}  // namespace subtext::local_ocr
