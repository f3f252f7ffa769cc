// Reads every band of a rendered set (bench/languages/render.py) with subtext-batch's local
// engine in the band's language (or in the languages given) and prints one JSON object a band:
// {"name", "ms", "lines"}, for bench/languages.sh to score. The time is the wall time of reading
// the decoded band, each band read as the first of a video (nothing kept from the one before).
// Each band is read as the batch reads a held line: its frame and the frames after it
// (NAME.1.png, ...), kSteadyFrames in all, made one by steady_picture; --single reads its frame
// alone.
// Usage: languages_bench [--single] MANIFEST [LANGS] (the bands lie beside MANIFEST; LANGS,
// such as chi, reads every band in those languages instead of its own)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "change/steady_picture.h"
#include "common/error.h"
#include "engines/ocr_engine.h"

int main(int argc, char** argv) {
  using namespace subtext::batch;
  const bool single = argc >= 2 && std::string(argv[1]) == "--single";
  if (single) {
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: languages_bench [--single] MANIFEST [LANGS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string dir =
      path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  std::ifstream manifest(path);
  if (!manifest) {
    std::fprintf(stderr, "languages_bench: cannot read %s\n", path.c_str());
    return 1;
  }
  try {
    std::map<std::string, std::unique_ptr<OcrEngine>> engines;
    for (std::string row; std::getline(manifest, row);) {
      std::istringstream fields(row);
      std::string name, language;
      if (!std::getline(fields, name, '\t') || !std::getline(fields, language, '\t')) continue;
      if (argc == 3) language = argv[2];
      auto& engine = engines[language];
      if (!engine) {
        engine = make_local_engine(LANGUAGES_MODELS, parse_languages(language));
        engine->read(cv::imread(dir + "/" + name + ".png", cv::IMREAD_COLOR));  // warm-up
      }
      const size_t steady = single ? 1 : kSteadyFrames;
      std::vector<cv::Mat> frames;
      for (size_t i = 0; i < steady; ++i) {
        const std::string later = i == 0 ? "" : "." + std::to_string(i);
        frames.push_back(cv::imread(dir + "/" + name + later + ".png", cv::IMREAD_COLOR));
        if (frames.back().empty()) frames.pop_back();
      }
      engine->new_video();
      const auto start = std::chrono::steady_clock::now();
      const cv::Mat band = steady_picture(frames);
      const std::vector<std::string> lines =
          engine->read(band).value_or(std::vector<std::string>{});
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      std::cout << nlohmann::json{{"name", name}, {"ms", ms}, {"lines", lines}}.dump() << "\n"
                << std::flush;
    }
  } catch (const subtext::Error& e) {
    std::fprintf(stderr, "languages_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
