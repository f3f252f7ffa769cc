/*
 * Loads an ONNX model into plain constants and operations, then shrinks the node list by merging
 * small layers into the operations they follow. Reading fills the constants first, because every
 * folding decision asks whether an input is a known constant. Folding takes two passes: the first
 * rewrites weights and biases and compacts the node list, the second gathers the following layers
 * as stages and orders the result. Both passes address nodes by position and share a table of
 * tensor readers and a set of nodes already absorbed. A tensor that disappears in a merge must
 * therefore have no reader outside it.
 */
#include "graph.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

namespace subtext::local_ocr {

// The product over no dimensions is 1, so a scalar tensor counts as one element; a dimension of 0
// gives 0.
int64_t Constant::size() const {
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  return n;
}

// Gives the first value of a list attribute, so strides of [2, 1] read as 2. An attribute that is
// present but empty counts as missing.
int64_t Operation::attr(const std::string& name, int64_t otherwise) const {
  auto it = ints.find(name);
  return it == ints.end() || it->second.empty() ? otherwise : it->second[0];
}

namespace {

// ONNX keeps the values either as packed bytes in raw_data or in a typed field, so each case looks
// at raw_data first. INT32 values are widened so that integer constants share one 64-bit vector.
Constant to_constant(const onnx::TensorProto& t) {
  Constant c;
  c.dims.assign(t.dims().begin(), t.dims().end());
  const int64_t n = c.size();
  const std::string& raw = t.raw_data();
  switch (t.data_type()) {
    case onnx::TensorProto::FLOAT:
      c.floats.resize(n);
      if (!raw.empty()) {
        // The byte count is capped by both sides, so a tensor with fewer bytes than its dimensions
        // call for keeps zeros at its end.
        std::memcpy(c.floats.data(), raw.data(), std::min<size_t>(raw.size(), n * 4));
      } else {
        std::copy(t.float_data().begin(), t.float_data().end(), c.floats.begin());
      }
      break;
    case onnx::TensorProto::INT64:
      c.is_int = true;
      c.ints.resize(n);
      if (!raw.empty()) {
        std::memcpy(c.ints.data(), raw.data(), std::min<size_t>(raw.size(), n * 8));
      } else {
        std::copy(t.int64_data().begin(), t.int64_data().end(), c.ints.begin());
      }
      break;
    case onnx::TensorProto::INT32:
      c.is_int = true;
      c.ints.resize(n);
      if (!raw.empty()) {
        for (int64_t i = 0; i < n; ++i) {
          int32_t v;
          std::memcpy(&v, raw.data() + 4 * i, 4);
          c.ints[i] = v;
        }
      } else {
        std::copy(t.int32_data().begin(), t.int32_data().end(), c.ints.begin());
      }
      break;
    default:
      throw std::runtime_error("a constant of an unsupported type");
  }
  return c;
}

// Keeps the first output only. Single integers and integer lists land in the same map, and
// attributes of other kinds, such as tensors, are dropped without an error.
Operation to_operation(const onnx::NodeProto& node) {
  Operation op;
  op.type = node.op_type();
  op.inputs.assign(node.input().begin(), node.input().end());
  op.output = node.output(0);
  for (const auto& a : node.attribute()) {
    switch (a.type()) {
      case onnx::AttributeProto::INT:
        op.ints[a.name()] = {a.i()};
        break;
      case onnx::AttributeProto::INTS:
        op.ints[a.name()].assign(a.ints().begin(), a.ints().end());
        break;
      case onnx::AttributeProto::FLOAT:
        op.floats[a.name()] = a.f();
        break;
      case onnx::AttributeProto::STRING:
        op.strings[a.name()] = a.s();
        break;
      default:
        break;
    }
  }
  return op;
}

// Folds the operations of a graph; see Graph. Works on the ONNX operators in order, with a
// count of the readers of each tensor.
class Folder {
 public:
  // The readers are counted here because the first pass of fold() needs them at once. The
  // constants are held by reference, so weights made while folding appear in the caller's map.
  Folder(std::vector<Operation> nodes, std::map<std::string, Constant>& constants,
         const std::string& output)
      : nodes_(std::move(nodes)), constants_(constants), output_(output) {
    count_readers();
  }

  std::vector<Operation> fold() {
    fold_into_weights();
    // The first pass removed nodes and moved the others up, so the positions in the reader table
    // are stale until they are counted again.
    count_readers();
    // Each operation is paired with the position of the last node it absorbed, which is its sort
    // key below.
    std::vector<std::pair<size_t, Operation>> placed;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      // Nodes absorbed by an earlier operation are skipped; what they compute is already part of
      // it.
      if (used_.count(i)) continue;
      Operation op = nodes_[i];
      size_t last = i;
      if (op.type == "ReduceMean" && layer_norm(i, op, last)) {
        placed.emplace_back(last, std::move(op));
        continue;
      }
      if (scalar_operand(op) >= 0 || is_activation(op.type)) {
        // A per-element layer on its own becomes the first stage of an Eltwise operation.
        Operation eltwise;
        eltwise.type = "Eltwise";
        // The tensor is whichever input is not the scalar: input 1 when the constant comes first,
        // otherwise input 0.
        eltwise.inputs = {op.inputs[scalar_operand(op) == 0 ? 1 : 0]};
        std::string x = eltwise.inputs[0];
        if (!stage_of(i, eltwise.stages, x)) {
          throw std::runtime_error("cannot run " + op.type + " " + op.output);
        }
        eltwise.output = x;
        op = std::move(eltwise);
      }
      if (op.type == "Conv" || op.type == "ConvTranspose" || op.type == "MatMul" ||
          op.type == "Mul" || op.type == "Add" || op.type == "Eltwise") {
        last = grow_stages(op, i);
      }
      placed.emplace_back(last, std::move(op));
    }
    // An operation that absorbed a residual sum has to run after the other operand is computed. If
    // node 0 takes the Add at 5, whose other operand comes from node 4, its key becomes 5 and it
    // moves behind node 4.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Operation> out;
    for (auto& p : placed) out.push_back(std::move(p.second));
    return out;
  }

 private:
  // A node that reads a tensor twice is listed twice, so only_reader() refuses that tensor.
  void count_readers() {
    readers_.clear();
    for (size_t i = 0; i < nodes_.size(); ++i) {
      for (const std::string& in : nodes_[i].inputs) readers_[in].push_back(i);
    }
    // The graph's output gets a reader that is no node. This keeps a merge from swallowing the
    // output tensor when another node reads it too.
    readers_[output_].push_back(SIZE_MAX);
  }

  const Constant* constant(const std::string& name) const {
    auto it = constants_.find(name);
    return it == constants_.end() ? nullptr : &it->second;
  }

  // The only reader of `tensor`, or SIZE_MAX when it has none or several.
  size_t only_reader(const std::string& tensor) const {
    auto it = readers_.find(tensor);
    if (it == readers_.end() || it->second.size() != 1) return SIZE_MAX;
    // A reader that was already absorbed is reported as no reader, so no node is merged twice.
    return used_.count(it->second[0]) ? SIZE_MAX : it->second[0];
  }

  // Accepts any shape with exactly one element, such as [] or [1, 1]. Integer constants are
  // refused.
  std::optional<float> scalar(const std::string& name) const {
    const Constant* c = constant(name);
    if (!c || c->is_int || c->size() != 1) return std::nullopt;
    return c->floats[0];
  }

  // Which input of a binary operator is a one-element constant: 0, 1 or -1 for neither.
  int scalar_operand(const Operation& op) const {
    // With Sub and Div the constant must be on the right: stage_of() turns them into x - c and x /
    // c, and c / x would not be linear at all.
    if (op.type != "Mul" && op.type != "Add" && op.type != "Sub" && op.type != "Div") return -1;
    if (op.inputs.size() != 2) return -1;
    if (scalar(op.inputs[1])) return 1;
    if (scalar(op.inputs[0]) && (op.type == "Mul" || op.type == "Add")) return 0;
    return -1;
  }

  static bool is_activation(const std::string& type) {
    return type == "Relu" || type == "Sigmoid" || type == "Clip" || type == "HardSigmoid";
  }

  // Consecutive linear stages collapse into one. Multiplying by 2, adding 3 and multiplying by 4
  // goes from (2, 0) to (2, 3) to (8, 12), which is 4 * (2x + 3).
  static void push_linear(std::vector<Stage>& stages, float alpha, float beta) {
    if (!stages.empty() && stages.back().kind == "linear") {
      Stage& s = stages.back();  // alpha2 * (alpha1 * x + beta1) + beta2
      s.beta = alpha * s.beta + beta;
      s.alpha *= alpha;
    } else {
      stages.push_back({"linear", alpha, beta, ""});
    }
  }

  // Node `i` as a stage on `x`, when it is a per-element layer of x alone (an activation, a
  // scalar operand): appends it and sets `x` to its output.
  bool stage_of(size_t i, std::vector<Stage>& stages, std::string& x) {
    const Operation& n = nodes_[i];
    // x has to be the data input. A node that reads x elsewhere, for instance as a bound of Clip,
    // is not a layer of x.
    if (n.inputs.empty() || n.inputs[scalar_operand(n) == 0 ? 1 : 0] != x) return false;
    const int s = scalar_operand(n);
    if (s >= 0) {
      const float v = *scalar(n.inputs[s]);
      if (n.type == "Mul") push_linear(stages, v, 0);
      if (n.type == "Add") push_linear(stages, 1, v);
      if (n.type == "Sub") push_linear(stages, 1, -v);
      if (n.type == "Div") push_linear(stages, 1 / v, 0);
    } else if (n.type == "Relu") {
      stages.push_back({"relu", 0, 0, ""});
    } else if (n.type == "Sigmoid") {
      stages.push_back({"logistic", 0, 0, ""});
    } else if (n.type == "HardSigmoid") {
      // HardSigmoid is alpha * x + beta clipped to [0, 1], with the ONNX defaults 0.2 and 0.5. Its
      // linear half can merge with a stage before it: after a product with 2 it becomes 0.4 * x +
      // 0.5.
      push_linear(stages, n.floats.count("alpha") ? n.floats.at("alpha") : 0.2f,
                  n.floats.count("beta") ? n.floats.at("beta") : 0.5f);
      stages.push_back({"clip", 0, 1, ""});
    } else if (n.type == "Clip") {
      // Depending on the operator set, the bounds of Clip come as attributes or as inputs 1 and 2.
      // Inputs override attributes, and a missing bound stays infinite.
      float lo = -INFINITY, hi = INFINITY;
      if (n.floats.count("min")) lo = n.floats.at("min");
      if (n.floats.count("max")) hi = n.floats.at("max");
      if (n.inputs.size() > 1 && !n.inputs[1].empty()) lo = *scalar(n.inputs[1]);
      if (n.inputs.size() > 2 && !n.inputs[2].empty()) hi = *scalar(n.inputs[2]);
      stages.push_back({"clip", lo, hi, ""});
    } else {
      return false;
    }
    // Reached only on success, so after a false result the stages, x and the absorbed set are
    // unchanged and the caller can try another match.
    used_.insert(i);
    x = n.output;
    return true;
  }

  // x * relu6(x + 3) / 6 and x * sigmoid(a * x), spelled out over the two readers of x.
  bool spelled_activation(std::vector<Stage>& stages, std::string& x, size_t& last) {
    // Both patterns use x twice, once at the start of the chain and once in the closing Mul, so
    // exactly two readers are required. A third would still need x after it is folded away.
    auto it = readers_.find(x);
    if (it == readers_.end() || it->second.size() != 2) return false;
    // The two readers may be listed in either order, so each is tried as the start of the chain
    // with the other as the Mul.
    for (int first = 0; first < 2; ++first) {
      const size_t a = it->second[first], m = it->second[1 - first];
      if (a == SIZE_MAX || m == SIZE_MAX || used_.count(a) || used_.count(m)) continue;
      const Operation& na = nodes_[a];
      const Operation& nm = nodes_[m];
      if (nm.type != "Mul" || nm.inputs.size() != 2) continue;
      const std::string other = nm.inputs[0] == x ? nm.inputs[1] : nm.inputs[0];
      // Hard-swish: Add(x, 3) -> Clip(0, 6) -> Mul(x, .) -> Div(., 6).
      if (na.type == "Add" && scalar_operand(na) >= 0 &&
          *scalar(na.inputs[scalar_operand(na)]) == 3.0f) {
        const size_t c = only_reader(na.output);
        if (c == SIZE_MAX || nodes_[c].type != "Clip" || nodes_[c].output != other) continue;
        std::vector<Stage> clip;
        std::string t = na.output;
        if (!stage_of(c, clip, t)) continue;
        // stage_of() ran only to read the bounds into a scratch list, but it also marked the Clip
        // as absorbed. The mark is taken back because the match can still fail below.
        used_.erase(c);
        if (clip[0].alpha != 0 || clip[0].beta != 6) continue;
        const size_t d = only_reader(nm.output);
        if (d == SIZE_MAX || nodes_[d].type != "Div" || scalar_operand(nodes_[d]) != 1 ||
            *scalar(nodes_[d].inputs[1]) != 6.0f) {
          continue;
        }
        used_.insert({a, c, m, d});
        stages.push_back({"hardswish", 0, 0, ""});
        x = nodes_[d].output;
        last = std::max({last, a, c, m, d});
        return true;
      }
      // Swish: [Mul(x, a) ->] Sigmoid -> Mul(x, .).
      float alpha = 1;
      // Without a scaling Mul the first reader must itself be the Sigmoid, and alpha stays 1.
      size_t sig = a;
      if (na.type == "Mul" && scalar_operand(na) >= 0) {
        alpha = *scalar(na.inputs[scalar_operand(na)]);
        sig = only_reader(na.output);
        if (sig == SIZE_MAX) continue;
      }
      if (nodes_[sig].type != "Sigmoid" || nodes_[sig].output != other) continue;
      // The Sigmoid's result vanishes in the merge, so nothing but the closing Mul may read it.
      if (only_reader(other) != m) continue;
      used_.insert({a, sig, m});
      stages.push_back({"swish", alpha, 0, ""});
      x = nm.output;
      last = std::max({last, a, sig, m});
      return true;
    }
    return false;
  }

  // Takes the per-element layers after `op` (node `i`) into its stages while its result has
  // no other reader; gives the index of the last node taken, where the operation then runs.
  size_t grow_stages(Operation& op, size_t i) {
    size_t last = i;
    std::string x = op.output;
    while (true) {
      // Tried first because x has two readers in these patterns, and only_reader() below would end
      // the loop there.
      if (spelled_activation(op.stages, x, last)) continue;
      const size_t next = only_reader(x);
      if (next == SIZE_MAX) break;
      if (stage_of(next, op.stages, x)) {
        last = std::max(last, next);
        continue;
      }
      // A sum or product with a tensor of the same size computed elsewhere (a residual).
      const Operation& n = nodes_[next];
      // Neither operand may be a constant, as a stage operand names a computed tensor. Products
      // and sums with constants of several elements stay separate operations.
      if ((n.type == "Add" || n.type == "Mul") && n.inputs.size() == 2 && !constant(n.inputs[0]) &&
          !constant(n.inputs[1]) && n.inputs[0] != n.inputs[1]) {
        const std::string other = n.inputs[0] == x ? n.inputs[1] : n.inputs[0];
        op.stages.push_back({n.type == "Add" ? "add" : "mul", 0, 0, other});
        used_.insert(next);
        x = n.output;
        // Moving the position past this node is what makes fold() place the operation after the
        // one that computes the other operand.
        last = std::max(last, next);
        continue;
      }
      break;
    }
    // The operation takes over the name of the last absorbed result, so the nodes that read that
    // tensor need no change.
    op.output = x;
    return last;
  }

  // Batch normalisation and per-channel biases after a convolution, and biases after a
  // product with a constant matrix, go into their weights and biases.
  void fold_into_weights() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      Operation& op = nodes_[i];
      if (used_.count(i)) continue;
      const bool conv = op.type == "Conv" || op.type == "ConvTranspose";
      // A product of two computed matrices has no stored weights to fold into and is left alone.
      const bool matmul = op.type == "MatMul" && constant(op.inputs[1]);
      if (!conv && !matmul) continue;
      // Repeats with the new output, so a convolution followed by a normalisation and then a bias
      // absorbs both.
      while (true) {
        const size_t next = only_reader(op.output);
        if (next == SIZE_MAX) break;
        const Operation& n = nodes_[next];
        const Constant& w = constants_.at(op.inputs[1]);
        // The output channels are the last dimension of a matrix and the first of a Conv kernel. A
        // ConvTranspose kernel holds them per group in its second, so [64, 1, 4, 4] with 64 groups
        // gives 64.
        const int64_t out_channels = matmul              ? w.dims.back()
                                     : op.type == "Conv" ? w.dims[0]
                                                         : w.dims[1] * op.attr("group", 1);
        std::vector<float> scale(out_channels, 1), shift(out_channels, 0);
        if (n.type == "BatchNormalization" && conv) {
          const Constant &g = constants_.at(n.inputs[1]), &b = constants_.at(n.inputs[2]),
                         &mean = constants_.at(n.inputs[3]), &var = constants_.at(n.inputs[4]);
          const float eps = n.floats.count("epsilon") ? n.floats.at("epsilon") : 1e-5f;
          for (int64_t c = 0; c < out_channels; ++c) {
            // g * (x - mean) / sqrt(var + eps) + b is rewritten as scale * x + shift. With g = 2,
            // var + eps = 4, mean = 3 and b = 1, the scale is 1 and the shift 1 - 3 = -2.
            scale[c] = g.floats[c] / std::sqrt(var.floats[c] + eps);
            shift[c] = b.floats[c] - mean.floats[c] * scale[c];
          }
        } else if (n.type == "Add" && n.inputs[0] == op.output && constant(n.inputs[1]) &&
                   constant(n.inputs[1])->size() == out_channels &&
                   (matmul || constant(n.inputs[1])->dims.size() != 1)) {
          // A vector of C over [1, C, H, W] would be broadcast along W, not the channels.
          shift = constant(n.inputs[1])->floats;
        } else {
          break;
        }
        scale_weights(op, matmul, out_channels, scale, shift);
        used_.insert(next);
        op.output = n.output;
      }
    }
    std::vector<Operation> kept;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (used_.count(i)) continue;
      // Done only after all the folding above, because scale_weights() relies on the ConvTranspose
      // layout that this call replaces.
      if (nodes_[i].type == "ConvTranspose") as_blocks(nodes_[i]);
      kept.push_back(std::move(nodes_[i]));
    }
    nodes_ = std::move(kept);
    // The marks refer to positions in the old list and would hide the wrong nodes in the compacted
    // one.
    used_.clear();
  }

  // Applies scale * y + shift to the result of `op` by changing its constants: each weight is
  // scaled by the factor of its output channel, and the bias is scaled and then shifted.
  void scale_weights(Operation& op, bool matmul, int64_t channels, const std::vector<float>& scale,
                     const std::vector<float>& shift) {
    Constant w = constants_.at(op.inputs[1]);  // a copy: a constant may be shared
    const int64_t n = w.size();
    for (int64_t k = 0; k < n; ++k) {
      int64_t c;
      if (matmul) {
        c = k % channels;
      } else if (op.type == "Conv") {
        // All weights of one output channel are adjacent. A kernel of [8, 4, 3, 3] has 288 / 8 =
        // 36 per channel, so weight 40 belongs to channel 1.
        c = k / (n / channels);
      } else {  // ConvTranspose: [in, out / group, kh, kw]
        const int64_t per_group = w.dims[1], spatial = w.dims[2] * w.dims[3];
        const int64_t in_per_group = w.dims[0] / op.attr("group", 1);
        // The position within the group plus the offset of the group. For [4, 3, 2, 2] with 2
        // groups, weight 30 is in kernel 30 / 4 = 7: 7 % 3 = 1 within the group, input 7 / 3 = 2,
        // group 2 / 2 = 1, so channel 1 + 3 = 4.
        c = (k / spatial) % per_group + (k / spatial / per_group / in_per_group) * per_group;
      }
      w.floats[k] *= scale[c];
    }
    // An operation without a bias starts from zeros, so the shift alone becomes its bias.
    Constant b;
    b.dims = {channels};
    b.floats.assign(channels, 0);
    if (op.inputs.size() > 2 && !op.inputs[2].empty())
      b.floats = constants_.at(op.inputs[2]).floats;
    for (int64_t c = 0; c < channels; ++c) b.floats[c] = b.floats[c] * scale[c] + shift[c];
    // The output name changes with each folded node, so a second round stores its constants under
    // new names. The replaced ones stay in the map.
    const std::string name = op.output + ".folded";
    constants_[name + ".w"] = std::move(w);
    constants_[name + ".b"] = std::move(b);
    // Makes room for a bias where there was none; this is how a MatMul gets its third input.
    op.inputs.resize(3);
    op.inputs[1] = name + ".w";
    op.inputs[2] = name + ".b";
  }

  // A transposed convolution whose kernel is its stride (2x2 by 2: each input pixel gives a
  // block of output pixels of its own) as a 1x1 convolution giving the blocks as channels,
  // [1, kh * kw * O, H, W] with channel (a * kw + b) * O + o for pixel (kh * y + a, kw * x + b)
  // of output channel o; the network puts them in place ("blocks"). oneDNN 2.6 runs such
  // transposed convolutions many times slower than convolutions.
  void as_blocks(Operation& op) {
    const Constant& w = constants_.at(op.inputs[1]);  // [I, O, kh, kw]
    const int64_t kh = w.dims[2], kw = w.dims[3];
    auto attr = [&](const char* name) {
      return op.ints.count(name) ? op.ints.at(name) : std::vector<int64_t>{};
    };
    auto zeros = [](const std::vector<int64_t>& v) {
      return std::all_of(v.begin(), v.end(), [](int64_t x) { return x == 0; });
    };
    // Absent pads and output_padding count as zero, but absent strides give an empty list that
    // never equals the kernel size, so such a node is left as it is.
    if (op.attr("group", 1) != 1 || attr("strides") != std::vector<int64_t>{kh, kw} ||
        !zeros(attr("pads")) || !zeros(attr("output_padding")) || op.attr("dilations", 1) != 1) {
      return;
    }
    const int64_t in = w.dims[0], out = w.dims[1];
    Constant blocks;
    blocks.dims = {kh * kw * out, in, 1, 1};
    blocks.floats.resize(w.floats.size());
    for (int64_t i = 0; i < in; ++i) {
      for (int64_t o = 0; o < out; ++o) {
        for (int64_t a = 0; a < kh * kw; ++a) {
          // Moves the position within the block from the innermost index to the outermost. With a
          // 2x2 kernel and 3 output channels, row 1, column 0 is a = 2, and output channel 1 goes
          // to channel 2 * 3 + 1 = 7.
          blocks.floats[(a * out + o) * in + i] = w.floats[(i * out + o) * kh * kw + a];
        }
      }
    }
    Constant bias;
    bias.dims = {kh * kw * out};
    bias.floats.assign(kh * kw * out, 0);
    if (op.inputs.size() > 2 && !op.inputs[2].empty()) {
      const Constant& b = constants_.at(op.inputs[2]);
      // Every pixel of a block shares the bias of its output channel: channel 7 with 3 outputs
      // takes b[7 % 3] = b[1].
      for (int64_t k = 0; k < kh * kw * out; ++k) bias.floats[k] = b.floats[k % out];
    }
    const std::string name = op.output + ".blocks";
    constants_[name + ".w"] = std::move(blocks);
    constants_[name + ".b"] = std::move(bias);
    op.type = "Conv";
    op.inputs = {op.inputs[0], name + ".w", name + ".b"};
    // Replaces all integer attributes, since the old strides must not apply to the 1x1
    // convolution. The block size is kept for putting the pixels in place.
    op.ints = {{"blocks", {kh, kw}}};
  }

  // ReduceMean(x) -> Sub(x, .) -> Pow(., 2) -> ReduceMean -> Add(eps) -> Sqrt -> Div ->
  // Mul(scale) -> Add(shift), over the last axis.
  bool layer_norm(size_t i, Operation& op, size_t& last) {
    // Follows the chain one reader at a time. `op`, `last` and the absorbed set change only when
    // the whole chain matches; otherwise fold() keeps the ReduceMean as an ordinary operation.
    const Operation& mean = nodes_[i];
    if (mean.ints.count("axes") == 0 || mean.ints.at("axes") != std::vector<int64_t>{-1}) {
      return false;
    }
    const std::string x = mean.inputs[0];
    // Gives null for SIZE_MAX, so a broken link in the chain simply fails the next type check.
    auto node = [&](size_t k, const char* type) {
      return k != SIZE_MAX && nodes_[k].type == type ? &nodes_[k] : nullptr;
    };
    const size_t sub = only_reader(mean.output);
    if (!node(sub, "Sub") || nodes_[sub].inputs[0] != x) return false;
    auto r = readers_.find(nodes_[sub].output);
    if (r == readers_.end() || r->second.size() != 2) return false;
    // The centred values go to both Pow and Div, which may be listed in either order.
    size_t pow = r->second[0], div = r->second[1];
    if (node(div, "Pow")) std::swap(pow, div);
    if (!node(pow, "Pow") || !node(div, "Div")) return false;
    const size_t var = only_reader(nodes_[pow].output);
    const size_t eps = node(var, "ReduceMean") ? only_reader(nodes_[var].output) : SIZE_MAX;
    if (!node(eps, "Add") || !scalar(nodes_[eps].inputs[1])) return false;
    const size_t sqrt = only_reader(nodes_[eps].output);
    // The square root has to lead back to the same Div that reads the centred values, which closes
    // the two branches.
    if (!node(sqrt, "Sqrt") || only_reader(nodes_[sqrt].output) != div) return false;
    const size_t mul = only_reader(nodes_[div].output);
    const size_t add = node(mul, "Mul") ? only_reader(nodes_[mul].output) : SIZE_MAX;
    if (!node(add, "Add") || !constant(nodes_[mul].inputs[1]) || !constant(nodes_[add].inputs[1])) {
      return false;
    }
    Operation norm;
    norm.type = "LayerNorm";
    norm.inputs = {x, nodes_[mul].inputs[1], nodes_[add].inputs[1]};
    norm.output = nodes_[add].output;
    norm.floats["epsilon"] = *scalar(nodes_[eps].inputs[1]);
    used_.insert({i, sub, pow, var, eps, sqrt, div, mul, add});
    // The merged operation takes the position of the latest node of the chain, where its result
    // was first available.
    last = std::max({sub, pow, var, eps, sqrt, div, mul, add});
    op = std::move(norm);
    return true;
  }

  // Positions in this list identify nodes in readers_ and used_, so removing or moving entries
  // invalidates both.
  std::vector<Operation> nodes_;
  std::map<std::string, Constant>& constants_;
  std::string output_;
  // Not updated during a pass: merged nodes stay listed here and are filtered out through used_.
  std::map<std::string, std::vector<size_t>> readers_;
  std::set<size_t> used_;
};

}  // namespace

// Constants are collected before folding starts, and the same map is then handed to the folder,
// which adds the rewritten weights to it.
Graph read_graph(const std::string& onnx_file) {
  std::ifstream in(onnx_file, std::ios::binary);
  onnx::ModelProto model;
  if (!in || !model.ParseFromIstream(&in)) {
    throw std::runtime_error("cannot read the ONNX model " + onnx_file);
  }
  const onnx::GraphProto& g = model.graph();
  // More than one listed input is accepted because ONNX models may list their initializers among
  // the inputs.
  if (g.input_size() < 1 || g.output_size() != 1) {
    throw std::runtime_error("the model " + onnx_file + " does not have one input and one output");
  }
  Graph graph;
  for (const auto& t : g.initializer()) graph.constants[t.name()] = to_constant(t);
  std::vector<Operation> nodes;
  for (const auto& node : g.node()) {
    // A Constant node is stored like an initializer under its output name, so folding treats both
    // alike and the node itself disappears.
    if (node.op_type() == "Constant") {
      graph.constants[node.output(0)] = to_constant(node.attribute(0).t());
    } else {
      nodes.push_back(to_operation(node));
    }
  }
  for (const auto& i : g.input()) {
    // The real input is the one that has no constant of its name. If several qualify, the last one
    // is taken.
    if (!graph.constants.count(i.name())) graph.input = i.name();
  }
  graph.output = g.output(0).name();
  graph.operations = Folder(std::move(nodes), graph.constants, graph.output).fold();
  return graph;
}

}  // namespace subtext::local_ocr
