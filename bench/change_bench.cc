// Two measures of following a band through every frame, run by bench/batch.sh:
//   change_bench decode VIDEO   the wall time of decoding every frame converting only the bottom
//                               fifth, and of that plus the text print of each frame;
//   change_bench prints LINES   the text print's false "unchanged" rate on libass renders over a
//                               panning photograph: a one-character change, a change of colour
//                               only, and the readable frames of a fade-in must all differ from
//                               the picture before; and its false "changed" rate between the
//                               frames of one held subtitle (each costs a reading at most).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "change/band_print.h"
#include "change/text_print.h"
#include "decode/frame_reader.h"
#include "testing/frame_video.h"
#include "testing/temp_dir.h"

namespace {

using namespace subtext::batch;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every frame's bottom fifth, and its text print when `print` is set.
double decode_pass(const std::string& path, bool print, size_t& frames) {
  const auto start = std::chrono::steady_clock::now();
  FrameReader reader(path);
  reader.set_crop(*band_rect(BottomFifth{}, reader.size()));
  FrameReadAhead ahead(
      reader, [](double) { return -1e300; }, -1e300);
  Frame frame;
  frames = 0;
  while (ahead.next(frame)) {
    ++frames;
    if (print) text_print(frame.image);
  }
  return seconds_since(start);
}

int decode(const std::string& path) {
  size_t frames = 0;
  const double plain = decode_pass(path, false, frames);
  const double printed = decode_pass(path, true, frames);
  std::printf("frames %zu\n", frames);
  std::printf("decode every frame, band only   %8.1f s\n", plain);
  std::printf("  and the text print of each    %8.1f s\n", printed);
  return 0;
}

// Which frame pairs must differ, in a render of kinds of change one after another.
struct Pair {
  std::string kind;
  int before, after;  // frame numbers
};

int prints(const std::string& lines_file) {
  std::vector<std::string> lines;
  std::ifstream in(lines_file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  testing::FrameVideo video;
  video.width = 1280;
  video.height = 720;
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
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "decode") return decode(argv[2]);
  if (mode == "prints") return prints(argv[2]);
  std::fprintf(stderr, "usage: change_bench decode VIDEO | change_bench prints LINES\n");
  return 2;
}
