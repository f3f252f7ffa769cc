// What a box looks like to the band search: whether its text changed a few frames later, told
// from the picture changing under a held line.
#include "locate/box_look.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace subtext::batch {
namespace {

const cv::Size kFrame(480, 200);
const cv::Rect kBox(100, 80, 240, 40);

// A grey frame with `text` drawn large in the box, and noise fresh for `seed` over `noisy`.
cv::Mat frame_with(const std::string& text, const cv::Rect& noisy = {}, int seed = 0) {
  cv::Mat frame(kFrame, CV_8UC3, cv::Scalar(90, 90, 90));
  if (!noisy.empty()) {
    // Blocks of 10 pixels, as coarse as a busy picture's texture.
    cv::Mat blocks(noisy.height / 10 + 1, noisy.width / 10 + 1, CV_8UC3), noise;
    cv::RNG rng(seed);
    rng.fill(blocks, cv::RNG::UNIFORM, 0, 256);
    cv::resize(blocks, noise, cv::Size(), 10, 10, cv::INTER_NEAREST);
    noise(cv::Rect(cv::Point(), noisy.size())).copyTo(frame(noisy));
  }
  cv::putText(frame, text, {kBox.x + 4, kBox.br().y - 8}, cv::FONT_HERSHEY_SIMPLEX, 1.2,
              cv::Scalar(0, 0, 0), 7);
  cv::putText(frame, text, {kBox.x + 4, kBox.br().y - 8}, cv::FONT_HERSHEY_SIMPLEX, 1.2,
              cv::Scalar(255, 255, 255), 2);
  return frame;
}

TEST(BoxLook, TextThatChangesOnAPictureThatHoldsIsChanging) {
  const struct {
    const char* name;
    cv::Mat frame, later;
    bool changing;
  } cases[] = {
      {"a held line on a still picture", frame_with("HELLO 12"), frame_with("HELLO 12"), false},
      {"a clock's digits moving on", frame_with("00:01.52"), frame_with("00:01.64"), true},
      {"a clock beside noise on one side only", frame_with("00:01.52", {100, 40, 240, 40}, 1),
       frame_with("00:01.64", {100, 40, 240, 40}, 2), true},
      // Noise over most of the line, reaching above and below it, fresh every frame.
      {"a held line over noise", frame_with("HELLO 12", {200, 50, 180, 100}, 1),
       frame_with("HELLO 12", {200, 50, 180, 100}, 2), false},
      {"a held line with a shape passing behind it", frame_with("HELLO 12", {90, 60, 60, 80}, 3),
       frame_with("HELLO 12", {110, 60, 60, 80}, 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_of(c.frame, kBox, c.later).changing, c.changing) << c.name;
  }
  EXPECT_FALSE(look_of(frame_with("00:01.52"), kBox, cv::Mat()).changing) << "no later frame";
}

}  // namespace
}  // namespace subtext::batch
