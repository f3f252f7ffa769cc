// Two measures of following a band through every frame, run by bench/batch.sh:
//   change_bench decode VIDEO   the wall time of decoding every frame converting nothing, then
//                               converting only the bottom fifth, then that plus the text
//                               print of each frame, then plus comparing it with the last;
//   change_bench cost VIDEO     the print and its comparison alone, per frame, on frames
//                               decoded beforehand;
//   change_bench prints LINES [HEIGHT]
//                               the text print's false "unchanged" rate on libass renders over a
//                               panning photograph: a one-character change, a change of colour
//                               only, and the readable frames of a fade-in must all differ from
//                               the picture before; and its false "changed" rate between the
//                               frames of one held subtitle (each costs a reading at most).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "change/band_print.h"
#include "change/text_print.h"
#include "decode/frame_reader.h"
#include "decode/video_decoder.h"
#include "testing/frame_video.h"
#include "testing/temp_dir.h"

namespace {

using namespace subtext::batch;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a pass does with each frame's bottom fifth besides decoding it.
enum class Work { decode, print, compare };

// Every frame's bottom fifth; its text print with Work::print, and that print compared with the
// previous frame's, as BandChanges does on every frame, with Work::compare.
double decode_pass(const std::string& path, Work work, size_t& frames) {
  const auto start = std::chrono::steady_clock::now();
  FrameReader reader(path);
  reader.set_crop(*band_rect(BottomFifth{}, reader.size()));
  FrameReadAhead ahead(
      reader, [](double) { return -1e300; }, -1e300);
  Frame frame;
  frames = 0;
  TextPrint before;
  size_t differ = 0;
  while (ahead.next(frame)) {
    ++frames;
    if (work == Work::decode) continue;
    TextPrint print = text_print(frame.image);
    if (work == Work::compare && !before.text.empty()) differ += prints_differ(before, print);
    before = std::move(print);
  }
  if (work == Work::compare)
    std::printf("frames whose print differs from the one before %zu\n", differ);
  return seconds_since(start);
}

// Every frame decoded and none converted, with as many frame threads as FrameReader uses.
double bare_decode_pass(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  VideoDecoder video(path, 0);
  while (video.next()) {
  }
  return seconds_since(start);
}

int decode(const std::string& path) {
  size_t frames = 0;
  const double bare = bare_decode_pass(path);
  const double plain = decode_pass(path, Work::decode, frames);
  const double printed = decode_pass(path, Work::print, frames);
  const double compared = decode_pass(path, Work::compare, frames);
  std::printf("frames %zu\n", frames);
  std::printf("decode every frame, nothing converted %4.1f s\n", bare);
  std::printf("decode every frame, band only   %8.1f s\n", plain);
  std::printf("  and the text print of each    %8.1f s\n", printed);
  std::printf("  and comparing it with the last %7.1f s\n", compared);
  return 0;
}

// The print's own cost, without decoding: the first kept frames' bottom fifth are decoded
// into memory, then printed and compared with the frame before, each timed apart.
int cost(const std::string& path) {
  constexpr size_t kKept = 150;
  FrameReader reader(path);
  reader.set_crop(*band_rect(BottomFifth{}, reader.size()));
  std::vector<cv::Mat> bands;
  Frame frame;
  while (bands.size() < kKept && reader.next(-1, frame)) bands.push_back(frame.image);
  if (bands.empty()) return 1;
  std::vector<TextPrint> prints;
  auto start = std::chrono::steady_clock::now();
  for (const cv::Mat& band : bands) prints.push_back(text_print(band));
  const double printing = seconds_since(start);
  start = std::chrono::steady_clock::now();
  size_t differ = 0;
  for (size_t i = 1; i < prints.size(); ++i) differ += prints_differ(prints[i - 1], prints[i]);
  const double comparing = seconds_since(start);
  std::printf("band %dx%d, %zu frames: print %.2f ms, compare %.2f ms a frame (%zu differ)\n",
              bands[0].cols, bands[0].rows, bands.size(), 1000 * printing / bands.size(),
              1000 * comparing / (bands.size() - 1), differ);
  return 0;
}

// Which frame pairs must differ, in a render of kinds of change one after another.
struct Pair {
  std::string kind;
  int before, after;  // frame numbers
};

int prints(const std::string& lines_file, int height) {
  std::vector<std::string> lines;
  std::ifstream in(lines_file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  testing::FrameVideo video;
  video.width = height * 16 / 9;
  video.height = height;
  std::vector<Pair> pairs;
  std::vector<std::pair<int, int>> held;  // frames [first, last] of one unchanged picture
  int at = 10;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& a = lines[i];
    // One character replaced, in the middle of the line (code points of three bytes).
    std::string b = a;
    const size_t middle = a.size() / 6 * 3;
    b.replace(middle, 3, a.compare(middle, 3, "好") == 0 ? "坏" : "好");
    video.cues.push_back({a, at, 8});
    video.cues.push_back({b, at + 8, 8});
    pairs.push_back({"one character", at + 7, at + 8});
    held.push_back({at, at + 7});
    at += 22;
    video.cues.push_back({a, at, 8});
    video.cues.push_back({"{\\c&H00FFFF&}" + a, at + 8, 8});
    pairs.push_back({"colour only", at + 7, at + 8});
    at += 22;
    // A fade of 10 frames: from its 5th frame on (half the alpha) a reader reads it.
    video.cues.push_back({a, at, 24, 10});
    for (int f = 5; f <= 10; ++f) {
      pairs.push_back({"fade-in " + std::to_string(f) + "/10", at - 1, at + f});
    }
    held.push_back({at + 11, at + 13});
    at += 30;
  }
  video.frames = at + 5;
  subtext::testing::TempDir dir;
  testing::render_frame_video(dir.file("v.mp4"), video);

  FrameReader reader(dir.file("v.mp4"));
  reader.set_crop(*band_rect(BottomFifth{}, reader.size()));
  std::vector<TextPrint> printed;
  Frame frame;
  while (reader.next(-1, frame)) printed.push_back(text_print(frame.image));

  struct Count {
    std::string kind;
    int pairs = 0, missed = 0;
  };
  std::vector<Count> counts = {{"one character"}, {"colour only"}};
  for (int f = 5; f <= 10; ++f) counts.push_back({"fade-in " + std::to_string(f) + "/10"});
  for (const Pair& p : pairs) {
    for (Count& c : counts) {
      if (c.kind != p.kind) continue;
      ++c.pairs;
      if (!prints_differ(printed.at(p.before), printed.at(p.after))) ++c.missed;
    }
  }
  int total = 0, missed = 0;
  for (const Count& c : counts) {
    std::printf("%-14s false unchanged %3d of %3d\n", c.kind.c_str(), c.missed, c.pairs);
    total += c.pairs;
    missed += c.missed;
  }
  std::printf("%-14s false unchanged %3d of %3d (%.1f%%)\n", "all", missed, total,
              100.0 * missed / total);
  int steps = 0, changed = 0;
  for (const auto& [first, last] : held) {
    for (int f = first + 1; f <= last; ++f, ++steps) {
      changed += prints_differ(printed.at(first), printed.at(f));
    }
  }
  std::printf("held subtitle, false changed     %3d of %3d frames\n", changed, steps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 || argc == 4 ? argv[1] : "";
  if (mode == "decode") return decode(argv[2]);
  if (mode == "prints") return prints(argv[2], argc == 4 ? std::atoi(argv[3]) : 720);
  if (mode == "cost") return cost(argv[2]);
  std::fprintf(stderr,
               "usage: change_bench decode|cost VIDEO | change_bench prints LINES [HEIGHT]\n");
  return 2;
}
