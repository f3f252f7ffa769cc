// How the local engine's two networks should share two cores in a batch run: the time per
// sample of finding the lines of a subtitle band and reading them, (a) one sample after the
// other on one thread, (b) the same on two threads per network, and (c) the detector of one
// sample beside the recogniser of the previous one, each on one thread. Bands are cut from
// 720p and 1080p frames; each way runs ROUNDS times in turn (the machine may be shared) and the
// median wall time and process CPU time per sample are printed, with each way's ratio to (a).
// On a loaded machine more threads win a larger share of it: compare the CPU times there.
// Usage: engine_threads_bench [ROUNDS, default 3]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "line_finder.h"
#include "network.h"
#include "recogniser.h"
#include "test_support.h"

namespace {

using namespace subtext::local_ocr;
using Clock = std::chrono::steady_clock;

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Wall and CPU milliseconds per sample.
struct Cost {
  double wall, cpu;
};

struct Models {
  LineFinder finder{std::string(LOCAL_OCR_MODELS) + "/det.onnx"};
  Recogniser recogniser{std::string(LOCAL_OCR_MODELS) + "/rec.onnx",
                        std::string(LOCAL_OCR_MODELS) + "/keys.txt"};
};

std::vector<Line> find(Models& m, const cv::Mat& band) {
  return group_lines(m.finder.find(band, Engine::kMaxBoxes));
}

size_t read(Models& m, const cv::Mat& band, const std::vector<Line>& lines) {
  size_t chars = 0;
  for (const Line& line : lines) {
    for (const cv::Rect& piece : line) chars += m.recogniser.read(band(piece)).text.size();
  }
  return chars;
}

Cost since(Clock::time_point wall, double cpu, size_t samples) {
  return {std::chrono::duration<double, std::milli>(Clock::now() - wall).count() / samples,
          (cpu_ms() - cpu) / samples};
}

// One sample after the other on `threads` threads per network.
Cost in_turn(Models& m, const std::vector<cv::Mat>& bands, int threads) {
  set_network_threads(threads);
  const auto start = Clock::now();
  const double cpu = cpu_ms();
  for (const cv::Mat& band : bands) read(m, band, find(m, band));
  return since(start, cpu, bands.size());
}

// The detector of sample i beside the recogniser of sample i - 1.
Cost side_by_side(Models& m, const std::vector<cv::Mat>& bands) {
  const auto start = Clock::now();
  const double cpu = cpu_ms();
  std::vector<Line> previous;
  for (size_t i = 0; i <= bands.size(); ++i) {
    std::vector<Line> found;
    std::thread detector([&] {
      set_network_threads(1);
      if (i < bands.size()) found = find(m, bands[i]);
    });
    set_network_threads(1);
    if (i > 0) read(m, bands[i - 1], previous);
    detector.join();
    previous = std::move(found);
  }
  return since(start, cpu, bands.size());
}

Cost median(std::vector<Cost> v) {
  Cost m;
  std::sort(v.begin(), v.end(), [](Cost x, Cost y) { return x.wall < y.wall; });
  m.wall = v[v.size() / 2].wall;
  std::sort(v.begin(), v.end(), [](Cost x, Cost y) { return x.cpu < y.cpu; });
  m.cpu = v[v.size() / 2].cpu;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::vector<std::string> lines = {"今天的天气非常好", "这部电影讲述了一个感人的故事",
                                          "小心，前面有危险", "明天早上八点在车站见面",
                                          "时间过得真快，我们已经毕业十年了"};
  Models models;
  const int cores = network_threads();  // the default
  std::printf("%-26s %10s %10s %10s %8s %8s\n", "median ms per sample", "(a) 1 thr", "(b) 2 thr",
              "(c) beside", "b / a", "c / a");
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    std::vector<cv::Mat> bands;
    const int font = height * 44 / 720, band = height * 110 / 720;
    for (const std::string& line : lines) {
      bands.push_back(testing::render_line(line, width, band, font));
    }
    // The first run of each size and thread count builds the networks.
    in_turn(models, bands, 1);
    in_turn(models, bands, 2);
    std::vector<Cost> a, b, c;
    for (int r = 0; r < rounds; ++r) {
      a.push_back(in_turn(models, bands, 1));
      b.push_back(in_turn(models, bands, 2));
      c.push_back(side_by_side(models, bands));
    }
    char label[64];
    std::snprintf(label, sizeof label, "%dx%d band of %dp", width, band, height);
    const Cost ma = median(a), mb = median(b), mc = median(c);
    std::printf("%-26s %5s %10.1f %10.1f %10.1f %8.2f %8.2f\n", label, "wall", ma.wall, mb.wall,
                mc.wall, mb.wall / ma.wall, mc.wall / ma.wall);
    std::printf("%-26s %5s %10.1f %10.1f %10.1f %8.2f %8.2f\n", "", "CPU", ma.cpu, mb.cpu, mc.cpu,
                mb.cpu / ma.cpu, mc.cpu / ma.cpu);
  }
  set_network_threads(cores);
  return 0;
}
