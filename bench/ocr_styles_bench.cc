// Reads every picture of a rendered set (bench/ocr_styles/render.py) with the local OCR engine
// and prints one JSON object a picture: {"name", "ms", "lines"}, for bench/ocr_styles.sh to
// score against the ground truth and against the peer engine. The time is the wall time of
// decoding the PNG file and reading it, as the peer's is.
// Usage: ocr_styles_bench DIR [--bf16] (DIR holds manifest.tsv and the pictures; --bf16 runs
// the networks' convolutions in bf16)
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
#include "network.h"

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--bf16")) {
    std::fprintf(stderr, "usage: ocr_styles_bench DIR [--bf16]\n");
    return 2;
  }
  subtext::local_ocr::set_network_bf16(argc == 3);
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
  // One engine reads them all in the manifest's order, sizes mixed, as a service would.
  subtext::local_ocr::Engine engine(subtext::local_ocr::ModelFiles::in(LOCAL_OCR_MODELS));
  // The first run of a network sets it up; the peer gets the same warm-up.
  if (!names.empty()) engine.read(cv::imread(dir + "/" + names.front() + ".png"));
  for (const std::string& name : names) {
    const auto start = std::chrono::steady_clock::now();
    const cv::Mat picture = cv::imread(dir + "/" + name + ".png", cv::IMREAD_COLOR);
    const std::vector<std::string> lines = engine.read(picture);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << nlohmann::json{{"name", name}, {"ms", ms}, {"lines", lines}}.dump() << "\n"
              << std::flush;
  }
  return 0;
}
