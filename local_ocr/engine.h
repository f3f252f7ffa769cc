#pragma once

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "line_finder.h"
#include "recogniser.h"

namespace subtext::local_ocr {

// Where the rewritten models and the character list lie (fetch_models.sh makes them).
struct ModelFiles {
  std::string recogniser;  // rec.onnx
  std::string detector;    // det.onnx
  std::string keys;        // keys.txt

  static ModelFiles in(const std::string& dir);
};

// Reads every line of text in a picture. Safe to call from several threads: the networks run
// one picture at a time.
class Engine {
 public:
  static constexpr size_t kMaxBoxes = 64;

  explicit Engine(const ModelFiles& files);

  // One entry per line of text, top to bottom; the pieces of a line are read left to right and
  // joined, with a space where they lie far apart. Nothing for a picture without text.
  std::vector<std::string> read(const cv::Mat& bgr);

 private:
  std::mutex mutex_;
  Recogniser recogniser_;
  LineFinder finder_;
};

}  // namespace subtext::local_ocr
