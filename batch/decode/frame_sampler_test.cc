#include "decode/frame_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/videoio.hpp>
#include <utility>

#include "common/error.h"
#include "decode/frames_ahead.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext::batch {
namespace {

using subtext::testing::frame_number_of;
using subtext::testing::TempDir;
using subtext::testing::write_file;
using subtext::testing::write_test_video;

constexpr int kFrames = 100;  // at 25 frames a second

// A numbered video whose key frames lie `gop` frames apart (10: frames are reached both by
// seeking and by decoding on), in the container `extension` names, with `sound` if given (an
// ffmpeg audio encoder: its stream starts a little before the picture's). A transport stream
// gets B-frames, as broadcast ones have: its packets then start before its first frame's time.
std::string numbered_video(const TempDir& dir, const std::string& extension = ".mp4", int gop = 10,
                           const std::string& sound = "") {
  const std::string raw = dir.file("raw.mkv"), video = dir.file("numbers" + extension);
  write_test_video(raw, kFrames, 160, 96);
  const std::string audio = sound.empty() ? " -an" : " -f lavfi -i sine=d=4 -c:a " + sound;
  const std::string b_frames = extension == ".ts" ? " -bf 2" : "";
  const std::string command = "ffmpeg -v error -y -i '" + raw + "'" + audio +
                              " -c:v libx264 -preset ultrafast -qp 0 -g " + std::to_string(gop) +
                              b_frames + " -pix_fmt yuv444p '" + video + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
  return video;
}

TEST(FrameSampler, TakesTheFirstFrameAtOrAfterTheEarliestTime) {
  TempDir dir;
  FrameSampler sampler(numbered_video(dir));
  EXPECT_NEAR(sampler.duration(), kFrames / 25.0, 0.05);
  struct Case {
    double target, earliest;
    int frame;  // numbered from 1
  };
  const Case cases[] = {
      {0.0, 0.0, 1},     {0.3, 0.1, 4},  // key frame 1 lies before 0.1 s: decode on to 4
      {0.41, 0.39, 11},                  // key frame 11 (0.4 s) lies after the earliest time
      {1.0, 0.5, 21},                    // key frame 21 (0.8 s) again lies after the earliest time
      {3.5, 3.3, 84},    {0.2, 0.2, 6},  // back again: a fresh seek
      {3.96, 3.96, 100},
  };
  for (const Case& c : cases) {
    const SampledFrame frame = sampler.frame_at(c.target, c.earliest);
    ASSERT_FALSE(frame.bgr.empty()) << c.target;
    EXPECT_EQ(frame_number_of(frame.bgr), c.frame) << c.target;
    EXPECT_NEAR(frame.seconds, (c.frame - 1) / 25.0, 1e-6) << c.target;
    EXPECT_EQ(frame.bgr.size(), cv::Size(160, 96));
  }
  EXPECT_TRUE(sampler.frame_at(5.0, 4.5).bgr.empty());
  EXPECT_EQ(frame_number_of(sampler.frame_at(0.41, 0.39).bgr), 11);  // the same after the end
}

// A transport stream has no index: a seek lands by timestamps, maybe past the key frame the
// frame needs (with one key frame at the start, always). The frame found is the first at or
// after the earliest time, or a key frame between it and the target, as with an index.
TEST(FrameSampler, FindsFramesInStreamsWithoutAnIndex) {
  TempDir dir;
  const std::pair<double, double> cases[] = {{0.0, 0.0}, {0.3, 0.1}, {0.41, 0.39}, {1.0, 0.5},
                                             {2.0, 1.0}, {3.5, 3.3}, {0.2, 0.2},   {3.96, 3.96}};
  for (const auto& [gop, sound] : {std::pair{10, ""}, std::pair{250, ""}, std::pair{250, "aac"}}) {
    FrameSampler sampler(numbered_video(dir, ".ts", gop, sound));
    // The sound starts a little before the picture: the first frame is shown that late.
    const double late = sampler.frame_at(0, 0).seconds;
    for (const auto& [target, earliest] : cases) {
      const SampledFrame frame = sampler.frame_at(target, earliest);
      const std::string what = "key frames " + std::to_string(gop) + " apart" +
                               (*sound ? ", sound" : "") + ", at " + std::to_string(target);
      ASSERT_FALSE(frame.bgr.empty()) << what;
      const int number = frame_number_of(frame.bgr);
      EXPECT_NEAR(frame.seconds, late + (number - 1) / 25.0, 1e-6) << what;
      const int first = std::max(0, static_cast<int>(std::ceil((earliest - late) * 25 - 1e-9))) + 1;
      const bool key_between = (number - 1) % gop == 0 && number > first && frame.seconds <= target;
      EXPECT_TRUE(number == first || key_between) << what << ": frame " << number;
    }
    EXPECT_TRUE(sampler.frame_at(5.0, 4.5).bgr.empty());
  }
}

TEST(FrameSampler, GivesTheFramesOpenCvDecodes) {
  TempDir dir;
  const std::string video = numbered_video(dir);
  // Stored on its side, to be shown turned a quarter: both readers must turn it upright.
  const std::string turned = dir.file("turned.mp4");
  const std::string command =
      "ffmpeg -v error -y -i '" + video + "' -c copy -metadata:s:v:0 rotate=90 '" + turned + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const std::string& path : {video, turned}) {
    FrameSampler sampler(path);
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    for (int n = 1; n <= kFrames; n += 7) {
      cv::Mat expected;
      capture.set(cv::CAP_PROP_POS_FRAMES, n - 1);
      ASSERT_TRUE(capture.read(expected));
      const double t = (n - 1) / 25.0;
      const cv::Mat frame = sampler.frame_at(t, t).bgr;
      ASSERT_EQ(frame.size(), expected.size()) << path;
      EXPECT_LT(cv::norm(frame, expected, cv::NORM_L1) / frame.total(), 3.0) << path << n;
    }
  }
}

// Decoding one sample ahead on another thread must give the frames asked for in turn, each
// with the frame a little later, whether reached by seeking or by decoding on; an empty sample
// (after the end) has no later frame.
TEST(FramesAhead, GivesWhatTheSamplerGivesInTheSameOrder) {
  TempDir dir;
  const std::string video = numbered_video(dir);
  const std::vector<SampleRequest> requests = {{0.0, 0.0}, {0.3, 0.1},   {1.0, 0.5}, {0.2, 0.2},
                                               {3.5, 3.3}, {3.96, 3.96}, {5.0, 4.5}};
  FrameSampler serial(video);
  FrameSampler sampler(video);
  FramesAhead ahead(sampler, requests, 0.1);
  ASSERT_EQ(ahead.size(), requests.size());
  for (const SampleRequest& request : requests) {
    const SamplePair pair = ahead.next();
    const SampledFrame frame = serial.frame_at(request.target, request.earliest);
    const std::string what = "at " + std::to_string(request.target);
    ASSERT_EQ(pair.frame.bgr.empty(), frame.bgr.empty()) << what;
    if (frame.bgr.empty()) {
      EXPECT_TRUE(pair.later.bgr.empty()) << what;
      continue;
    }
    EXPECT_EQ(frame_number_of(pair.frame.bgr), frame_number_of(frame.bgr)) << what;
    EXPECT_DOUBLE_EQ(pair.frame.seconds, frame.seconds) << what;
    const SampledFrame later = serial.frame_at(request.target, frame.seconds + 0.1);
    ASSERT_EQ(pair.later.bgr.empty(), later.bgr.empty()) << what;
    if (!later.bgr.empty()) {
      EXPECT_EQ(frame_number_of(pair.later.bgr), frame_number_of(later.bgr)) << what;
      EXPECT_NEAR(pair.later.seconds, frame.seconds + 0.12, 1e-6) << what;
    }
  }
}

TEST(FrameSampler, RefusesWhatIsNoVideo) {
  TempDir dir;
  write_file(dir.file("empty.mp4"), "");
  write_file(dir.file("text.mp4"), "not a video at all\n");
  const std::string audio = dir.file("tone.m4a");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=d=1 '" + audio + "'").c_str()), 0);
  for (const std::string& path :
       {dir.file("missing.mp4"), dir.file("empty.mp4"), dir.file("text.mp4"), dir.path(), audio}) {
    try {
      FrameSampler sampler(path);
      ADD_FAILURE() << path << " opened";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("video"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace subtext::batch
