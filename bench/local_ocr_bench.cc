// Recognition cost of the local OCR service's engine: the median wall time and process CPU time
// (all of the networks' threads) of reading a low subtitle band (recognition only), a band cut from
// a 720p frame (detection, then recognition) and a whole 1280x720 frame with two lines. The same
// pictures are read again on one thread, the reference the default thread count is set against.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "network.h"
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

struct Timing {
  double cpu_ms, wall_ms;
  size_t read, reads;
};

Timing measure(const std::vector<cv::Mat>& pictures, int rounds) {
  std::vector<double> cpu, wall;
  size_t read = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const cv::Mat& picture : pictures) {
      const double c0 = cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      read += shared_engine().read(picture).empty() ? 0 : 1;
      wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
      cpu.push_back(cpu_seconds() - c0);
    }
  }
  return {median(cpu) * 1000, median(wall) * 1000, read, cpu.size()};
}

}  // namespace

int main() {
  const std::vector<std::string> lines = {"今天的天气非常好", "这部电影讲述了一个感人的故事",
                                          "小心，前面有危险", "明天早上八点在车站见面",
                                          "时间过得真快"};
  std::vector<cv::Mat> bands, cut_bands, frames;
  for (const std::string& line : lines) {
    bands.push_back(render_line(line, 562, 38, 28));
    cv::Mat frame = render_line(line, 1280, 720, 44);
    render_line(lines[0], 1280, 80, 44).copyTo(frame(cv::Rect(0, 620, 1280, 80)));
    cut_bands.push_back(frame(cv::Rect(0, 600, 1280, 110)).clone());
    frames.push_back(frame);
  }
  const struct {
    const char* what;
    const std::vector<cv::Mat>& pictures;
    int rounds;
  } sets[] = {
      {"562x38 subtitle band", bands, 4},
      {"1280x110 band of a 720p frame", cut_bands, 4},
      {"1280x720 frame (two lines)", frames, 2},
  };
  // The first run of a network sets it up.
  for (const auto& set : sets) shared_engine().read(set.pictures[0]);

  const int threads = subtext::local_ocr::network_threads();
  std::printf("%-30s %22s %22s %8s\n", "", "default threads", "one thread", "wall");
  std::printf("%-30s %10s %11s %10s %11s %8s\n", "median ms", "wall", "CPU", "wall", "CPU",
              "ratio");
  for (const auto& set : sets) {
    subtext::local_ocr::set_network_threads(threads);
    const Timing parallel = measure(set.pictures, set.rounds);
    subtext::local_ocr::set_network_threads(1);
    const Timing single = measure(set.pictures, set.rounds);
    std::printf("%-30s %10.1f %11.1f %10.1f %11.1f %8.2f   (%zu of %zu read)\n", set.what,
                parallel.wall_ms, parallel.cpu_ms, single.wall_ms, single.cpu_ms,
                parallel.wall_ms / single.wall_ms, parallel.read + single.read,
                parallel.reads + single.reads);
  }
  subtext::local_ocr::set_network_threads(threads);
  std::printf("default threads: %d\n", threads);
  return 0;
}
