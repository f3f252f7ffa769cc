// Whether --region auto should be subtext-batch's default: on the varied renders of the band
// finder's tests, does the default band (the bottom fifth of the frame, full width) hold every
// subtitle line, what does finding the band cost once, and what does each band cost the local
// engine per sample it reads.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "locate/band_search.h"
#include "testing/band_video.h"
#include "testing/temp_dir.h"

namespace {

using namespace subtext::batch;
using subtext::local_ocr::Engine;
using subtext::local_ocr::ModelFiles;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

bool holds(const cv::Rect& band, const std::vector<cv::Rect>& lines) {
  return std::all_of(lines.begin(), lines.end(),
                     [&](const cv::Rect& line) { return (band & line) == line; });
}

struct Reading {
  double cpu_ms;  // median over a few reads
  std::string text;
};

// A fresh engine for each band, so that neither reading is timed on a network the other warmed.
Reading read_band(const cv::Mat& frame, const cv::Rect& band) {
  Engine engine(ModelFiles::in(BAND_MODELS));
  const cv::Mat crop = frame(band).clone();
  std::vector<double> costs;
  Reading reading;
  for (int i = 0; i < 4; ++i) {
    const double start = cpu_seconds();
    const std::vector<std::string> lines = engine.read(crop);
    if (i > 0) costs.push_back((cpu_seconds() - start) * 1000);  // the first sets the net up
    reading.text.clear();
    for (const std::string& line : lines)
      reading.text += (reading.text.empty() ? "" : " / ") + line;
  }
  std::sort(costs.begin(), costs.end());
  reading.cpu_ms = costs[costs.size() / 2];
  return reading;
}

}  // namespace

int main() {
  std::printf("%-36s %-5s %-5s %9s %15s %15s  %s\n", "video", "fifth", "auto", "find CPU",
              "fifth ms/read", "auto ms/read", "same reading");
  for (const testing::NamedBandVideo& c : testing::varied_band_videos()) {
    subtext::testing::TempDir dir;
    const std::string path = dir.file("video.mp4");
    const std::vector<cv::Rect> truth = testing::render_band_video(path, c.video);
    subtext::local_ocr::LineFinder finder(ModelFiles::in(BAND_MODELS).detector);
    const double start = cpu_seconds();
    const BandSearch found = search_bands(path, finder);
    const double find_cpu = cpu_seconds() - start;
    const cv::Size size = found.frame_size;
    const cv::Rect fifth(0, size.height - size.height / 5, size.width, size.height / 5);
    const bool fifth_holds = holds(fifth, truth);
    const bool auto_holds = found.strongest && holds(found.strongest->rect, truth);
    const Reading by_fifth = read_band(found.typical_frame, fifth);
    const Reading by_auto =
        found.strongest ? read_band(found.typical_frame, found.strongest->rect) : Reading{0, ""};
    std::printf(
        "%-36s %-5s %-5s %7.2f s %12.0f ms %12.0f ms  %s\n", c.name, fifth_holds ? "holds" : "MISS",
        auto_holds ? "holds" : "MISS", find_cpu, by_fifth.cpu_ms, by_auto.cpu_ms,
        by_fifth.text == by_auto.text
            ? "yes"
            : ("no: fifth \"" + by_fifth.text + "\", auto \"" + by_auto.text + "\"").c_str());
  }
  return 0;
}
