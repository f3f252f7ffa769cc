#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace subtext::local_ocr {

// A constant of an ONNX graph: its dimensions and values, float or integer.
struct Constant {
  std::vector<int64_t> dims;
  std::vector<float> floats;  // for float tensors
  std::vector<int64_t> ints;  // for integer tensors (shapes, axes)
  bool is_int = false;
  int64_t size() const;
};

// An activation or a product/sum folded into the operation before it, applied in order to its
// result: `kind` is "linear" (alpha * x + beta), "clip" (to [alpha, beta]), "relu",
// "logistic", "hardswish", "swish" (x * sigmoid(alpha * x)), or "add" / "mul" with the
// tensor `operand` (of the same dimensions, computed earlier).
struct Stage {
  std::string kind;
  float alpha = 0, beta = 0;
  std::string operand;
};

// One operation of a network after folding: an ONNX operator (Conv with its batch
// normalisation and bias folded in, MatMul with its bias as a third input, ...) or one of
// these: "LayerNorm" (inputs x, scale, shift; `epsilon`), "Eltwise" (the stages alone on
// inputs[0]). `stages` follow the operation itself.
struct Operation {
  std::string type;
  std::vector<std::string> inputs;
  std::string output;
  std::map<std::string, std::vector<int64_t>> ints;  // integer attributes (one value: size 1)
  std::map<std::string, float> floats;
  std::map<std::string, std::string> strings;
  std::vector<Stage> stages;
  int64_t attr(const std::string& name, int64_t otherwise) const;
};

// A network read from an ONNX file: its constants, and its operations in an order that
// computes every input before it is read, with the small per-element layers folded into the
// operations before them (batch normalisation and biases into convolution weights,
// activations, scalar scale-and-shift and residual additions as stages, the spelled-out
// activations hard-swish and swish and layer normalisation recognised as such).
struct Graph {
  std::map<std::string, Constant> constants;
  std::vector<Operation> operations;
  std::string input, output;
};

// Reads and folds an ONNX model with one input and one output. Throws std::runtime_error
// naming the file when it cannot be read or parsed.
Graph read_graph(const std::string& onnx_file);

}  // namespace subtext::local_ocr
