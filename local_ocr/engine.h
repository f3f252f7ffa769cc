#pragma once

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "line_finder.h"
#include "recogniser.h"

namespace subtext::local_ocr {

// Where the models and the character list lie (fetch_models.sh makes them).
struct ModelFiles {
  std::string recogniser;  // rec.onnx
  std::string detector;    // det.onnx
  std::string keys;        // keys.txt

  static ModelFiles in(const std::string& dir);
};

// An 8-bit BGR picture of any 8-bit or 16-bit picture with 1, 3 or 4 channels (the picture
// itself when it is one already).
cv::Mat to_bgr(const cv::Mat& picture);

// Whether a piece of a line found by the detector holds one character alone: it is no wider
// than 1.3 times its height (a square ideograph with its box grown around it).
bool is_lone_character(const cv::Rect& piece);

// Reads every line of text in a picture. Safe to call from several threads: the networks run
// one picture at a time.
class Engine {
 public:
  static constexpr size_t kMaxBoxes = 64;

  explicit Engine(const ModelFiles& files);

  // One entry per line of text, top to bottom; the pieces of a line are read left to right and
  // joined, with a space where they lie far apart. Nothing for a picture without text. Any
  // 8-bit or 16-bit picture with 1, 3 or 4 channels.
  std::vector<std::string> read(const cv::Mat& picture);

  // The two halves of read(), for callers that keep the readings of lines that did not
  // change. Both take an 8-bit BGR picture. find_lines() gives the lines top to bottom, found
  // with the picture scaled by `scale` and lines expected `text_height` high (see
  // LineFinder::find); read_line() gives the text of one of them, "" when nothing in it is
  // read with confidence.
  std::vector<Line> find_lines(const cv::Mat& bgr, double scale = 1.0, int text_height = 0);
  std::string read_line(const cv::Mat& bgr, const Line& line, float* confidence = nullptr);

  // find_lines() on the picture enlarged `factor` times (more than 1), the lines in the
  // picture's own pixels. The detector misses some lone square characters (吧 噢 啊, 40 px) at
  // one size and finds them at another; a caller that found nothing looks again this way.
  std::vector<Line> find_lines_enlarged(const cv::Mat& bgr, double factor);

 private:
  std::mutex mutex_;
  Recogniser recogniser_;
  LineFinder finder_;
};

}  // namespace subtext::local_ocr
