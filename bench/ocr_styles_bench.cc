// Reads every picture of a rendered set (bench/ocr_styles/render.py) with the local OCR engine
// and prints one JSON object a picture: {"name", "ms", "lines"}, for bench/ocr_styles.sh to
// score against the ground truth and against the peer engine. The time is the wall time of
// decoding the PNG file and reading it, as the peer's is. Set OCR_STYLES_ONE_ENGINE to read
// them all, in the manifest's order, on one engine.
// Usage: ocr_styles_bench DIR (DIR holds manifest.tsv and the pictures)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ocr_styles_bench DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream manifest(dir + "/manifest.tsv");
  if (!manifest) {
    std::fprintf(stderr, "ocr_styles_bench: cannot read %s/manifest.tsv\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> names;
  for (std::string row; std::getline(manifest, row);) {
    if (!row.empty()) names.push_back(row.substr(0, row.find('\t')));
  }
  // Pictures of one size together, each size on an engine of its own: OpenCV's networks may
  // keep the shapes of the first picture they saw.
  const bool fresh_per_size = std::getenv("OCR_STYLES_ONE_ENGINE") == nullptr;
  std::vector<std::pair<cv::Size, std::string>> pictures;
  for (const std::string& name : names) {
    const cv::Mat picture = cv::imread(dir + "/" + name + ".png", cv::IMREAD_COLOR);
    pictures.emplace_back(picture.size(), name);
  }
  if (fresh_per_size) {
    std::stable_sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) {
      return std::make_pair(a.first.height, a.first.width) <
             std::make_pair(b.first.height, b.first.width);
    });
  }
  const auto models = subtext::local_ocr::ModelFiles::in(LOCAL_OCR_MODELS);
  std::unique_ptr<subtext::local_ocr::Engine> engine;
  cv::Size size;
  for (const auto& [picture_size, name] : pictures) {
    if (!engine || (fresh_per_size && picture_size != size)) {
      engine = std::make_unique<subtext::local_ocr::Engine>(models);
      // The first run of a network sets it up; the peer gets the same warm-up.
      engine->read(cv::imread(dir + "/" + name + ".png"));
      size = picture_size;
    }
    const auto start = std::chrono::steady_clock::now();
    const cv::Mat picture = cv::imread(dir + "/" + name + ".png", cv::IMREAD_COLOR);
    const std::vector<std::string> lines = engine->read(picture);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << nlohmann::json{{"name", name}, {"ms", ms}, {"lines", lines}}.dump() << "\n"
              << std::flush;
  }
  return 0;
}
