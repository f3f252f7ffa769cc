// Recognition cost of the local OCR service's engine: the median process CPU time (all of
// OpenCV's threads) and wall time of reading one 562x38 subtitle band and one 1280x720 frame.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using subtext::local_ocr::testing::render_line;
using subtext::local_ocr::testing::shared_engine;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(const char* what, const std::vector<cv::Mat>& pictures, int rounds) {
  std::vector<double> cpu, wall;
  size_t right = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const cv::Mat& picture : pictures) {
      const double c0 = cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      right += shared_engine().read(picture).empty() ? 0 : 1;
      wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
      cpu.push_back(cpu_seconds() - c0);
    }
  }
  std::printf("%-34s median CPU %7.1f ms   median wall %7.1f ms   (%zu reads)\n", what,
              median(cpu) * 1000, median(wall) * 1000, cpu.size());
}

}  // namespace

int main() {
  const std::vector<std::string> lines = {"今天的天气非常好", "这部电影讲述了一个感人的故事",
                                          "小心，前面有危险", "明天早上八点在车站见面",
                                          "时间过得真快"};
  std::vector<cv::Mat> bands, frames;
  for (const std::string& line : lines) {
    bands.push_back(render_line(line, 562, 38, 28));
    cv::Mat frame = render_line(line, 1280, 720, 44);
    render_line(lines[0], 1280, 80, 44).copyTo(frame(cv::Rect(0, 620, 1280, 80)));
    frames.push_back(frame);
  }
  shared_engine().read(bands[0]);  // the first run of a network sets it up
  shared_engine().read(frames[0]);
  measure("562x38 subtitle band (one line)", bands, 4);
  measure("1280x720 frame (two lines)", frames, 2);
  return 0;
}
