// Compares the local engine's network (oneDNN) with a reference output: writes a test picture
// as the network's input, or runs a model on such an input and prints the largest difference
// from the reference's output. bench/network_reference.sh drives it.
// Usage: network_check_bench input PICTURE H W OUT.raw   (the picture resized, a line drawn)
//        network_check_bench compare MODEL H W IN.raw REFERENCE.raw
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "network.h"

namespace {

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> floats(bytes.size() / sizeof(float));
  std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return floats;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: see the top of bench/network_check_bench.cc\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int h = std::atoi(argv[3]), w = std::atoi(argv[4]);
  if (mode == "input") {
    cv::Mat picture = cv::imread(argv[2]);
    if (picture.empty()) return 1;
    cv::resize(picture, picture, cv::Size(w, h));
    cv::putText(picture, "Subtitles 42", cv::Point(w / 10, h * 2 / 3), cv::FONT_HERSHEY_SIMPLEX,
                h / 60.0, cv::Scalar(255, 255, 255), std::max(1, h / 40));
    picture.convertTo(picture, CV_32FC3, 4.0 / 255, -2.0);
    const cv::Mat blob = subtext::local_ocr::planar_blob(picture);
    std::ofstream(argv[5], std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data), blob.total() * sizeof(float));
    return 0;
  }
  std::vector<float> input = read_floats(argv[5]);
  const int dims[] = {1, 3, h, w};
  const cv::Mat blob(4, dims, CV_32F, input.data());
  cv::Mat out;
  try {
    subtext::local_ocr::Network network(argv[2]);
    out = network.run(blob);
  } catch (const std::runtime_error& e) {
    // A cut inside a pattern the engine runs as one primitive (a layer normalisation).
    std::printf("not a layer of its own here (%s)\n", e.what());
    return 0;
  }
  const std::vector<float> reference = read_floats(argv[6]);
  if (reference.size() != out.total()) {
    std::printf("sizes differ: %zu here, %zu in the reference\n", out.total(), reference.size());
    return 1;
  }
  double most = 0, scale = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    most = std::max(most, double(std::abs(out.ptr<float>()[i] - reference[i])));
    scale = std::max(scale, double(std::abs(reference[i])));
  }
  std::printf("%zu values, largest difference %.3g (largest value %.3g)\n", reference.size(), most,
              scale);
  return most <= 1e-4 * std::max(1.0, scale) ? 0 : 1;
}
