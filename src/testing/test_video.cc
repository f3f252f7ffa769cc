#include "testing/test_video.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace subtext::testing {
namespace {

// Each channel carries four bits of the number in steps of 16, so a codec's colour
// conversion may shift a value by several levels without changing what it reads as.
int level(int nibble) { return nibble * 16 + 8; }
int nibble(double value) { return std::clamp(static_cast<int>(value) / 16, 0, 15); }

}  // namespace

void paint_frame_number(int n, cv::Mat& frame) {
  frame.setTo(cv::Scalar(level(n & 15), level((n >> 4) & 15), level((n >> 8) & 15)));
}

int frame_number_of(const cv::Mat& image) {
  const cv::Scalar mean = cv::mean(image);
  return nibble(mean[0]) | nibble(mean[1]) << 4 | nibble(mean[2]) << 8;
}

void write_test_video(const std::string& path, int frames, int width, int height,
                      const FramePainter& painter) {
  // MP4 cannot hold FFV1; MPEG-4 Part 2 keeps the flat colours within the tolerance above.
  const bool mp4 = path.size() >= 4 && path.compare(path.size() - 4, 4, ".mp4") == 0;
  const int fourcc = mp4 ? cv::VideoWriter::fourcc('m', 'p', '4', 'v')
                         : cv::VideoWriter::fourcc('F', 'F', 'V', '1');
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, 25, cv::Size(width, height));
  if (!writer.isOpened()) throw std::runtime_error("cannot write test video " + path);
  cv::Mat frame(height, width, CV_8UC3);
  for (int n = 1; n <= frames; ++n) {
    painter(n, frame);
    writer.write(frame);
  }
}

}  // namespace subtext::testing
