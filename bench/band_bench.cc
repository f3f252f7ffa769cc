// Cost of finding the subtitle band of a two-hour film against ffprobe reading its header, on
// long videos made quickly: a rendered clip with subtitles joined to itself with ffmpeg's
// concat demuxer (no re-encoding). Also the same samples read through OpenCV's own seeking,
// which decodes from each key frame up to the frame asked for.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/videoio.hpp>
#include <string>

#include "decode/frame_sampler.h"
#include "engine.h"
#include "locate/band_search.h"
#include "testing/band_video.h"
#include "testing/temp_dir.h"

namespace {

using namespace subtext::batch;
using subtext::testing::TempDir;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// A clip of `clip_seconds` at 24 frames a second with a key frame every 10 seconds, as
// encoders make them for films, repeated up to two hours. The clip's length should not divide
// the samples' spacing, or every sample shows the same moment of it.
std::string long_video(const TempDir& dir, int width, int height, int font_size, int clip_seconds,
                       cv::Rect& truth) {
  testing::BandVideo clip;
  clip.width = width;
  clip.height = height;
  clip.font_size = font_size;
  clip.edge_gap = height / 20;
  clip.fps = 24;
  clip.key_frame_every = 240;
  clip.seconds = clip_seconds;
  clip.captions = testing::captions(0, clip_seconds);
  const std::string clip_path = dir.file("clip.mp4");
  truth = testing::bounds_of(testing::render_band_video(clip_path, clip));
  std::ofstream list(dir.file("list.txt"));
  for (int i = 0; i < 7200 / clip_seconds; ++i) list << "file '" << clip_path << "'\n";
  list.close();
  const std::string path = dir.file("film.mp4");
  run("ffmpeg -v error -y -f concat -safe 0 -i '" + dir.file("list.txt") + "' -c copy '" + path +
      "'");
  return path;
}

// The band found with frames shrunk to `side` pixels for detection: cost and fit.
void sweep_detection_side(const std::string& video, const cv::Rect& truth, int side) {
  BandSearchOptions options;
  options.detection_side = side;
  subtext::local_ocr::LineFinder finder(subtext::local_ocr::ModelFiles::in(BAND_MODELS).detector);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const BandSearch found = search_bands(video, finder, options);
  const double wall = seconds_since(start), cpu = cpu_seconds() - cpu_start;
  const bool holds = found.strongest && (found.strongest->rect & truth) == truth;
  std::printf("  detection side %4d: %.2f s CPU, %.2f s wall, band %s, %s, height %.2f of truth\n",
              side, cpu, wall,
              found.strongest ? region_text(found.strongest->rect).c_str() : "none",
              holds ? "holds the text" : "MISSES text",
              found.strongest ? double(found.strongest->rect.height) / truth.height : 0.0);
}

void measure(const char* name, int width, int height, int font_size, int clip_seconds, bool sweep) {
  TempDir dir;
  cv::Rect truth;
  const std::string video = long_video(dir, width, height, font_size, clip_seconds, truth);

  auto start = std::chrono::steady_clock::now();
  run("ffprobe -v error -show_format -show_streams '" + video + "' > /dev/null");
  const double probe = seconds_since(start);

  start = std::chrono::steady_clock::now();
  subtext::local_ocr::LineFinder finder(subtext::local_ocr::ModelFiles::in(BAND_MODELS).detector);
  const double load = seconds_since(start);
  start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const BandSearch found = search_bands(video, finder);
  if (std::getenv("BAND_BENCH_BOXES")) {
    for (size_t i = 0; i < found.boxes.size(); ++i) {
      std::printf("  %8.2f s:", found.times[i]);
      for (const cv::Rect& b : found.boxes[i]) std::printf(" %s", region_text(b).c_str());
      std::printf("\n");
    }
  }
  const double find = seconds_since(start), find_cpu = cpu_seconds() - cpu_start;

  // The same samples alone, through this sampler and through OpenCV's capture.
  const int n = found.samples_read;
  start = std::chrono::steady_clock::now();
  FrameSampler sampler(video);
  const double slice = sampler.duration() / n;
  for (int i = 0; i < n; ++i) sampler.frame_at((i + 0.5) * slice, i * slice);
  const double sampling = seconds_since(start);
  start = std::chrono::steady_clock::now();
  cv::VideoCapture capture(video, cv::CAP_FFMPEG);
  const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
  cv::Mat frame;
  for (int i = 0; i < n; ++i) {
    capture.set(cv::CAP_PROP_POS_FRAMES, (i + 0.5) * frames / n);
    capture.read(frame);
  }
  const double opencv = seconds_since(start);

  std::printf(
      "%s: ffprobe %.2f s, model load %.2f s + finding the band %.2f s: %.2f s more,"
      " %.0f times as long\n",
      name, probe, load, find, load + find - probe, (load + find) / probe);
  std::printf("  finding: %.2f s CPU over all threads (wall time grows with the machine's load)\n",
              find_cpu);
  std::printf("  the %d samples alone: %.2f s at key frames, %.2f s by OpenCV's seeking (%.0fx)\n",
              n, sampling, opencv, opencv / sampling);
  std::printf("  band %s, truth %s, height %d / %d = %.2f\n",
              found.strongest ? region_text(found.strongest->rect).c_str() : "none",
              region_text(truth).c_str(), found.strongest ? found.strongest->rect.height : 0,
              truth.height,
              found.strongest ? double(found.strongest->rect.height) / truth.height : 0.0);
  if (sweep) {
    for (int side : {320, 480, 960}) sweep_detection_side(video, truth, side);
  }
}

}  // namespace

int main() {
  measure("2 h 640x360 H.264", 640, 360, 24, 70, false);
  measure("2 h 1920x1080 H.264", 1920, 1080, 56, 70, true);
  measure("2 h 1920x1080 H.264, small subtitles", 1920, 1080, 36, 70, true);
  return 0;
}
