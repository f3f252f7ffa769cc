#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

namespace subtext::testing {

// Paints frame number `n` (from 1) of a test video.
using FramePainter = std::function<void(int n, cv::Mat& frame)>;

// Paints the whole frame in one flat colour that encodes its number and survives a lossy
// codec; frame_number_of() reads it back from the frame or from any crop of it. Since a crop
// reads the same, tests tell a crop from the whole frame by its size.
void paint_frame_number(int n, cv::Mat& frame);
int frame_number_of(const cv::Mat& image);

// Writes a video of `frames` frames of width x height through OpenCV's FFmpeg back end with
// a lossless codec, painted by `painter` (paint_frame_number by default). Throws on failure.
void write_test_video(const std::string& path, int frames, int width = 640, int height = 360,
                      const FramePainter& painter = paint_frame_number);

}  // namespace subtext::testing
