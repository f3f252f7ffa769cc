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
  static constexpr size_t kMaxLines = 64;

  explicit Engine(const ModelFiles& files);

  // The lines top to bottom, empty ones left out. A low picture is read as one line; a taller
  // one has its lines found first.
  std::vector<std::string> read(const cv::Mat& bgr);

 private:
  std::mutex mutex_;
  Recogniser recogniser_;
  LineFinder finder_;
};

}  // namespace subtext::local_ocr
