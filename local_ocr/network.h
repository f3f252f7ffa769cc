#pragma once

#include <dnnl.hpp>
#include <list>
#include <memory>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <vector>

#include "graph.h"

namespace subtext::local_ocr {

// A network read from an ONNX file and run with oneDNN's CPU primitives, in fp32. The graph
// is read and folded once (read_graph); for each input size it is built once into primitives
// with the memory layouts oneDNN prefers for this CPU, convolution weights reordered into
// them once (and the graph's own copy of them let go), and the primitives of the last sizes kept,
// so that a change of picture size costs one build and a size seen before none. Not thread-safe:
// one caller at a time.
class Network {
 public:
  // Throws std::runtime_error naming the file when the model cannot be read.
  explicit Network(const std::string& onnx_file);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Runs the network on `input`, an N-dimensional CV_32F blob (NCHW for a picture), and gives
  // its output as a dense CV_32F blob of its own. Throws std::runtime_error when the network
  // cannot be built for this input.
  cv::Mat run(const cv::Mat& input);

  // How many input sizes have been built so far (the kept and the dropped ones).
  int builds() const { return builds_; }

 private:
  struct Plan;
  Plan& plan_for(const dnnl::memory::dims& dims);

  Graph graph_;
  // Constants that only convolutions and products read, as their weights: their floats are
  // let go once held in weights_.
  std::set<std::string> weights_only_;
  dnnl::engine engine_;
  dnnl::stream stream_;
  // Constants reordered into the layouts primitives asked for, shared by the plans.
  std::vector<std::tuple<std::string, dnnl::memory::desc, dnnl::memory>> weights_;
  std::list<std::unique_ptr<Plan>> plans_;  // the most recently used first
  // The plans' feature maps, one plan at a time; 64-byte aligned.
  std::unique_ptr<char[]> arena_;
  size_t arena_size_ = 0;
  int builds_ = 0;
  friend class Builder;
};

// How many threads the networks use from now on (oneDNN's OpenMP threads), and how many they
// use now. One by default: on two cores shared with the video decoder, OpenCV's threads and
// other programs, a second OpenMP thread waiting at each primitive's barrier for a descheduled
// partner made a band 6 times slower (bench/engine_threads_bench, bench/ocr_styles.sh).
void set_network_threads(int threads);
int network_threads();

// Whether the networks' convolutions run in bf16 from now on (the pictures and weights they
// read; results, post-ops and every other layer stay in f32), and whether they do now. Off by
// default: only CPUs with AVX-512 bf16 or AMX have kernels for it (elsewhere oneDNN emulates it
// or falls back to slow ones), and its readings differ a little from f32 (BF16=1
// bench/ocr_styles.sh measures both).
void set_network_bf16(bool on);
bool network_bf16();

// A 3-channel CV_32F picture as the blob [1, 3, H, W] a network takes, channels in order.
cv::Mat planar_blob(const cv::Mat& picture);

}  // namespace subtext::local_ocr
