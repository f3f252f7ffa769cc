/*
 * Runs an ONNX graph on the CPU with oneDNN, building the primitives anew for each input size,
 * thread count and bf16 setting. Network::run asks plan_for for a plan; on a miss Builder walks
 * the graph, turning operations into steps or folding them, then assign_offsets packs the feature
 * maps into one arena. run then points the plan's memories at the arena, copies the input in,
 * executes the steps and copies the output out. Plans share the network's arena, stream and
 * reordered weights, and run takes no lock, so runs of one Network must not overlap.
 */
#include "network.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace subtext::local_ocr {

using dnnl::algorithm;
using dnnl::memory;
using Tag = memory::format_tag;
using Dims = memory::dims;

namespace {

// plan_for keeps this many plans in order of last use; building a 49th drops the one unused for
// longest.
constexpr size_t kKeptPlans = 48;
// In bytes. Buffer sizes are rounded up to it and run rounds the arena's base up to it, so every
// buffer starts on such a boundary.
constexpr size_t kAlign = 64;
constexpr auto kInference = dnnl::prop_kind::forward_inference;

// Indexed by rank. Rank 0 is refused, so the undef entry only fills the first place and is never
// returned.
Tag plain_tag(size_t rank) {
  static const Tag tags[] = {Tag::undef, Tag::a, Tag::ab, Tag::abc, Tag::abcd, Tag::abcde};
  if (rank == 0 || rank > 5) throw std::runtime_error("a tensor of unsupported rank");
  return tags[rank];
}

// Dense row-major f32, the order of the graph's constants and of a continuous cv::Mat, which is
// why run can copy input and output with memcpy.
memory::desc plain(const Dims& dims) {
  return memory::desc(dims, memory::data_type::f32, plain_tag(dims.size()));
}
// Leaves the layout to oneDNN. The one it chose must then be read from the primitive descriptor,
// since a memory cannot be made from this description.
memory::desc any(const Dims& dims) { return memory::desc(dims, memory::data_type::f32, Tag::any); }

// The number of elements; empty dims give 1, as for a scalar.
int64_t volume(const Dims& dims) {
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  return n;
}

// `small` broadcasts over `big` (same rank, each side equal or 1).
bool broadcasts(const Dims& small, const Dims& big) {
  if (small.size() != big.size()) return false;
  for (size_t i = 0; i < big.size(); ++i) {
    if (small[i] != big[i] && small[i] != 1) return false;
  }
  return true;
}

// Lines shapes up at their last axes, as numpy does: {16, 1, 1} at rank 4 becomes {1, 16, 1, 1}.
// Dims already longer than `rank` come back unchanged, and broadcasts() then rejects them by their
// size.
Dims with_rank(Dims dims, size_t rank) {
  while (dims.size() < rank) dims.insert(dims.begin(), 1);
  return dims;
}

// A negative axis counts from the end: -1 at rank 4 gives 3. The sum is unsigned and wraps round
// to the right value; an axis below -rank is not caught.
size_t axis_of(int64_t axis, size_t rank) { return axis < 0 ? axis + rank : axis; }

// Alpha and beta go to oneDNN beside the result, with its meaning for each kind: linear is alpha *
// x + beta, clip limits x to alpha..beta. A new activation in the graph needs a line here, or the
// build throws.
algorithm eltwise_algorithm(const std::string& kind) {
  if (kind == "linear") return algorithm::eltwise_linear;
  if (kind == "clip") return algorithm::eltwise_clip;
  if (kind == "relu") return algorithm::eltwise_relu;
  if (kind == "logistic") return algorithm::eltwise_logistic;
  if (kind == "hardswish") return algorithm::eltwise_hardswish;
  if (kind == "swish") return algorithm::eltwise_swish;
  throw std::runtime_error("an unknown activation " + kind);
}

}  // namespace

// One input size's primitives, in order, with the feature maps they read and write as places
// in the network's arena.
struct Network::Plan {
  // With the two fields below, the key plan_for compares; a plan is reused only when all three
  // match.
  Dims input_dims;
  int threads;  // oneDNN splits the work of a primitive by the thread count it was built for
  bool bf16;    // convolutions read bf16 pictures and weights (set_network_bf16)
  struct Step {
    dnnl::primitive primitive;
    // Keyed by oneDNN argument number. Copies of a dnnl::memory share one underlying object, so
    // setting the address through `bound` also changes it here.
    std::unordered_map<int, memory> args;
  };
  std::vector<Step> steps;
  std::vector<std::pair<memory, size_t>> bound;  // arena memories and their offsets
  // In bytes from the arena's aligned base; known only once assign_offsets has run.
  size_t input_offset = 0, output_offset = 0, arena_size = 0;
  Dims output_dims;
  // The arena base the memories point at now. run compares it with the current base and sets the
  // addresses again when the arena has moved since this plan last ran.
  const char* bound_to = nullptr;
  // A list, because memories in the steps hold the addresses of its elements, and a vector would
  // move them as it grew.
  std::list<float> scalars;  // one-element operands of post-ops
};

// Builds a Plan for one input size, operation by operation.
class Builder {
 public:
  Builder(Network& net, Network::Plan& plan) : net_(net), plan_(plan) {}

  // The order matters: the input is registered before any operation looks it up, the output's
  // reorder to plain layout is pushed before offsets are assigned, and offsets are read only after
  // that.
  void build() {
    const Graph& g = net_.graph_;
    Value input;
    input.md = plain(plan_.input_dims);
    input.buffer = new_buffer(input.md);
    values_[g.input] = input;
    for (const Operation& op : g.operations) add(op);
    Value out = dense(value(g.output));
    plan_.output_dims = out.md.dims();
    assign_offsets();
    plan_.input_offset = buffers_[values_.at(g.input).buffer].offset;
    plan_.output_offset = buffers_[out.buffer].offset;
  }

 private:
  // What a tensor name stands for while building: a constant, or a buffer index with the layout
  // its data has there. Several values may share a buffer with different dimensions, as after a
  // Reshape.
  struct Value {
    bool is_const = false;
    const Constant* constant = nullptr;  // the graph's, or one folded here
    memory::desc md;
    int buffer = -1;
    Dims dims() const { return is_const ? constant->dims : md.dims(); }
  };
  struct Buffer {
    size_t size, offset = 0;
    int first, last;  // the steps that write it first and read it last
  };

  // Finds a name among the values made so far, then among the graph's constants, which it
  // registers on first use. A name in neither means an operation came before the one that makes
  // its input. The reference stays good while other names are added, because std::map does not
  // move its entries; callers rely on that.
  const Value& value(const std::string& name) {
    auto it = values_.find(name);
    if (it != values_.end()) return it->second;
    auto c = net_.graph_.constants.find(name);
    if (c == net_.graph_.constants.end()) throw std::runtime_error("no tensor " + name);
    Value v;
    v.is_const = true;
    v.constant = &c->second;
    return values_[name] = v;
  }

  // The buffer counts as written by the step pushed next, so call this before that push. Sizes are
  // rounded up to kAlign: 100 bytes take (100 + 63) / 64 * 64 = 128.
  int new_buffer(const memory::desc& md) {
    const int step = static_cast<int>(plan_.steps.size());
    buffers_.push_back({(md.get_size() + kAlign - 1) / kAlign * kAlign, 0, step, step});
    return static_cast<int>(buffers_.size()) - 1;
  }

  // A memory over `v`'s place in the arena, bound when the plan runs; read by the next step.
  memory arena_memory(const Value& v, const memory::desc& md) {
    // Made without storage, as neither the offset nor the arena's address is known yet; run sets
    // the pointer before the first step executes.
    memory m(md, net_.engine_, DNNL_MEMORY_NONE);
    pending_.push_back({m, v.buffer});
    Buffer& b = buffers_[v.buffer];
    // The index the next push will take, so this too must come before the push. A buffer with
    // several readers keeps the latest.
    b.last = std::max(b.last, static_cast<int>(plan_.steps.size()));
    return m;
  }
  memory arena_memory(const Value& v) { return arena_memory(v, v.md); }

  // A constant as a plain memory of the given dimensions (same number of elements).
  memory constant_memory(const Value& v, const Dims& dims) {
    if (v.constant->is_int) throw std::runtime_error("an integer constant used as data");
    // The memory points into the constant's own vector and copies nothing, so those floats must
    // outlive the plan. weights() frees only names in weights_only_, which excludes constants used
    // as bias, operand or scale. The const_cast is there because oneDNN takes a plain void
    // pointer; primitives only read these arguments.
    return memory(plain(dims), net_.engine_, const_cast<float*>(v.constant->floats.data()));
  }

  // The constant `name` in the layout `want`, reordered once for all plans. Weights only
  // primitives read are then held once: their graph copy is let go once they are held in f32
  // in some layout, and a later layout is reordered from that one (the same values).
  memory weights(const std::string& name, const memory::desc& given, const memory::desc& want) {
    const memory* held = nullptr;
    for (auto& [n, md, m] : net_.weights_) {
      if (n == name && md == want) return m;
      // An f32 copy of the same dimensions in another layout can serve as the source if the
      // graph's floats are gone. The dimensions must match because a reorder changes layout, not
      // shape.
      if (n == name && md.data_type() == memory::data_type::f32 && md.dims() == want.dims()) {
        held = &m;
      }
    }
    Constant& c = net_.graph_.constants.at(name);
    if (c.floats.empty() && held == nullptr) {
      throw std::runtime_error("the weights " + name + " in a shape not held");
    }
    // `given` describes how the graph's floats lie; it is needed only while they are still there.
    memory src = c.floats.empty() ? *held : memory(given, net_.engine_, c.floats.data());
    memory dst(want, net_.engine_);
    dnnl::reorder(src, dst).execute(net_.stream_, src, dst);
    // The reorder must be finished before its source may be freed below.
    net_.stream_.wait();
    net_.weights_.emplace_back(name, want, dst);
    // Only an f32 copy lets the original go. bf16 drops mantissa bits, so weights kept in bf16
    // alone could not give back the exact values for a later f32 plan.
    if (want.data_type() == memory::data_type::f32 && net_.weights_only_.count(name)) {
      std::vector<float>().swap(c.floats);
    }
    return dst;
  }

  void push(dnnl::primitive p, std::unordered_map<int, memory> args) {
    plan_.steps.push_back({std::move(p), std::move(args)});
  }

  // A runtime value in the layout `md`, reordered into a new buffer when it is not in it.
  Value in_layout(const Value& v, const memory::desc& md) {
    // Already in the wanted layout: the same buffer is passed on and no step is added.
    if (v.md == md) return v;
    Value out;
    out.md = md;
    memory src = arena_memory(v);
    out.buffer = new_buffer(md);
    memory dst = arena_memory(out);
    push(dnnl::reorder(src, dst), {{DNNL_ARG_FROM, src}, {DNNL_ARG_TO, dst}});
    return out;
  }
  // For code that works out strides itself, changes the dimensions in place or copies the data
  // out; each of these needs plain row-major data.
  Value dense(const Value& v) { return in_layout(v, plain(v.md.dims())); }

  // The stages as post-ops; binary operands must broadcast over `dims`.
  dnnl::primitive_attr post_ops(const std::vector<Stage>& stages, const Dims& dims,
                                std::unordered_map<int, memory>& args) {
    // Operand memories are put into the caller's `args`, which must go to the same primitive as
    // the returned attributes.
    dnnl::post_ops ops;
    bool had_linear = false;
    for (size_t i = 0; i < stages.size(); ++i) {
      const Stage& s = stages[i];
      if (s.kind == "linear" && had_linear) {
        // oneDNN 2.6 applies a second linear post-op with the first one's factors: a product
        // and a sum with one-element tensors instead.
        for (const auto& [alg, v] : {std::pair{algorithm::binary_mul, s.alpha},
                                     std::pair{algorithm::binary_add, s.beta}}) {
          // alpha * x + beta becomes a product, then a sum: with alpha 2 and beta 3, x is
          // multiplied by [2], then [3] is added. The tensors have a 1 on every axis and so
          // broadcast over any result of that rank.
          memory m(plain(Dims(dims.size(), 1)), net_.engine_, &plan_.scalars.emplace_back(v));
          args[DNNL_ARG_ATTR_MULTIPLE_POST_OP(ops.len()) | DNNL_ARG_SRC_1] = m;
          ops.append_binary(alg, m.get_desc());
        }
        continue;
      }
      if (s.operand.empty()) {
        had_linear = had_linear || s.kind == "linear";
        ops.append_eltwise(1.0f, eltwise_algorithm(s.kind), s.alpha, s.beta);
        continue;
      }
      const Value& operand = value(s.operand);
      memory m;
      if (operand.is_const) {
        m = constant_memory(operand, with_rank(operand.dims(), dims.size()));
      } else {
        m = arena_memory(operand);
      }
      // ops.len() is the index the append below will take, so the argument must be stored before
      // appending.
      args[DNNL_ARG_ATTR_MULTIPLE_POST_OP(ops.len()) | DNNL_ARG_SRC_1] = m;
      ops.append_binary(s.kind == "add" ? algorithm::binary_add : algorithm::binary_mul,
                        m.get_desc());
    }
    dnnl::primitive_attr attr;
    attr.set_post_ops(ops);
    return attr;
  }

  // How many of `stages` from `from` can be post-ops of a result of `dims`.
  size_t fusable(const std::vector<Stage>& stages, size_t from, const Dims& dims) {
    // Stops at the first stage that does not fit, since skipping it would change the order of the
    // arithmetic. On a result of [1, 16, 40, 40] an operand of [1, 16, 1, 1] fits; the other way
    // round it does not, as a post-op cannot enlarge its result.
    size_t n = from;
    while (n < stages.size() &&
           (stages[n].operand.empty() ||
            broadcasts(with_rank(value(stages[n].operand).dims(), dims.size()), dims))) {
      ++n;
    }
    return n - from;
  }

  // Turns one operation into steps, or into a folded constant, and records the value under its
  // output name. It relies on the graph listing operations after those that make their inputs.
  void add(const Operation& op) {
    const std::string& t = op.type;
    if (t == "Shape" || t == "Cast" || t == "Concat" || t == "Slice" || t == "Squeeze" ||
        t == "Unsqueeze" || t == "Reshape") {
      if (fold_constant(op)) return;
    }
    // The operation itself, with as many of its stages as can be post-ops; a product with a
    // larger tensor (squeeze-and-excitation) then runs as a binary primitive of its own.
    size_t done = 0;
    Value result;
    const Dims out_dims = output_dims(op);
    // Eltwise has no primitive of its own to attach post-ops to, so it starts from its input and
    // the loop below runs its stages.
    const size_t first = t == "Eltwise" ? 0 : fusable(op.stages, 0, out_dims);
    const std::vector<Stage> head(op.stages.begin(), op.stages.begin() + first);
    if (t == "Conv" || t == "ConvTranspose") {
      result = convolution(op, out_dims, head);
    } else if (t == "MatMul") {
      result = matmul(op, out_dims, head);
    } else if (t == "Add" || t == "Mul" || t == "Sub" || t == "Div") {
      result = binary(op.type, value(op.inputs[0]), value(op.inputs[1]), head);
    } else if (t == "Eltwise") {
      result = value(op.inputs[0]);
    } else {
      result = single(op, out_dims);
    }
    done = first;
    while (done < op.stages.size()) {
      const Stage& s = op.stages[done];
      // Reached only in an Eltwise, before its first binary stage. Elsewhere fusable() stops only
      // at a stage with an operand, so any activations before that are already post-ops.
      if (s.operand.empty()) {
        result = eltwise(result, s);
        ++done;
        continue;
      }
      // A binary stage: the larger side first, and the stages after it that fit as post-ops.
      const Value& other = value(s.operand);
      // The shape binary() will produce, needed here to tell which later stages fit it. If the
      // result is [1, 16, 1, 1] and the other [1, 16, 40, 40], it is the latter; on equal volumes
      // the result's own shape is taken.
      const Dims big = volume(other.dims()) > volume(result.dims()) ? other.dims() : result.dims();
      const size_t n = fusable(op.stages, done + 1, big);
      const std::vector<Stage> tail(op.stages.begin() + done + 1, op.stages.begin() + done + 1 + n);
      result = binary(s.kind == "add" ? "Add" : "Mul", other, result, tail);
      done += 1 + n;
    }
    if (op.ints.count("blocks")) result = unblock(result, op.ints.at("blocks"));
    values_[op.output] = result;
  }

  // Puts the blocks of a convolution standing for a transposed one in place (see Graph): a
  // reorder from its output seen as [N, O, H, kh, W, kw].
  Value unblock(const Value& x, const std::vector<int64_t>& block) {
    // Channel c of the input holds output channel c % o at block position c / o, counted row by
    // row. With a 2 x 2 block and o = 3 there are 12 channels, and channel 8 is output channel 2
    // at row 1, column 0 of the block. The strides below express this: o * h * w for a step in kw,
    // and kw times that for a step in kh.
    const Value d = dense(x);
    const Dims xd = d.md.dims();
    const int64_t kh = block[0], kw = block[1], o = xd[1] / (kh * kw), h = xd[2], w = xd[3];
    const Dims dims{xd[0], o, h, kh, w, kw};
    const Dims strides{xd[1] * h * w, h * w, w, kw * o * h * w, 1, o * h * w};
    const memory src = arena_memory(d, memory::desc(dims, memory::data_type::f32, strides));
    Value out;
    out.md = memory::desc(dims, memory::data_type::f32, Tag::abcdef);
    out.buffer = new_buffer(out.md);
    const memory dst = arena_memory(out);
    push(dnnl::reorder(src, dst), {{DNNL_ARG_FROM, src}, {DNNL_ARG_TO, dst}});
    // The layout is dense and kh follows H, kw follows W, so each pair merges into one axis
    // without moving data: pixel (y, x) with block place (i, j) is at (y * kh + i, x * kw + j).
    out.md = out.md.reshape({xd[0], o, h * kh, w * kw});
    return out;
  }

  // The result's shape, needed before the primitive exists so that fusable() can judge the stages.
  // Types handled by single() get empty dims and work out their own shape there.
  Dims output_dims(const Operation& op) {
    if (op.type == "Conv") {
      const Dims x = value(op.inputs[0]).dims(), w = value(op.inputs[1]).dims();
      Dims out{x[0], w[0]};
      for (size_t i = 0; i < 2; ++i) {
        // The extent of the dilated kernel: 3 weights with dilation 2 span (3 - 1) * 2 + 1 = 5
        // pixels. The division below rounds down: 40 pixels, padding 1 + 1, kernel 3 and stride 2
        // give 39 / 2 + 1 = 20.
        const int64_t k = (w[2 + i] - 1) * dilation(op, i) + 1;
        out.push_back((x[2 + i] + pad(op, i) + pad(op, i + 2) - k) / stride(op, i) + 1);
      }
      return out;
    }
    if (op.type == "ConvTranspose") {
      const Dims x = value(op.inputs[0]).dims(), w = value(op.inputs[1]).dims();
      Dims out{x[0], w[1] * op.attr("group", 1)};
      for (size_t i = 0; i < 2; ++i) {
        const int64_t k = (w[2 + i] - 1) * dilation(op, i) + 1;
        // The inverse of the convolution's formula: 20 pixels, stride 2, padding 1 + 1 and kernel
        // 4 give 19 * 2 - 2 + 4 = 40.
        out.push_back((x[2 + i] - 1) * stride(op, i) - pad(op, i) - pad(op, i + 2) + k);
      }
      return out;
    }
    if (op.type == "Add" || op.type == "Mul" || op.type == "Sub" || op.type == "Div") {
      Dims a = value(op.inputs[0]).dims(), b = value(op.inputs[1]).dims();
      const size_t rank = std::max(a.size(), b.size());
      a = with_rank(a, rank), b = with_rank(b, rank);
      // Right when the sides are equal or one of them is 1; for other shapes binary() throws.
      for (size_t i = 0; i < rank; ++i) a[i] = std::max(a[i], b[i]);
      return a;
    }
    if (op.type == "MatMul") {
      const Dims a = value(op.inputs[0]).dims(), b = value(op.inputs[1]).dims();
      Dims out = a;
      out.back() = b.back();
      return out;
    }
    return {};
  }

  // Entry i of an integer attribute, or the default when the attribute is absent or shorter than
  // that.
  static int64_t pick(const Operation& op, const char* name, size_t i, int64_t otherwise) {
    auto it = op.ints.find(name);
    return it == op.ints.end() || it->second.size() <= i ? otherwise : it->second[i];
  }
  static int64_t stride(const Operation& op, size_t i) { return pick(op, "strides", i, 1); }
  static int64_t dilation(const Operation& op, size_t i) { return pick(op, "dilations", i, 1); }
  // ONNX lists the starts of all axes before the ends: top, left, bottom, right. So i is the
  // padding before axis i, and i + 2 the padding after it.
  static int64_t pad(const Operation& op, size_t i) { return pick(op, "pads", i, 0); }

  // Source, weights and result are described without a layout, so oneDNN picks the fastest for
  // this size. The layouts are then read from the primitive descriptor, and the picture and
  // weights are brought into them where they differ.
  Value convolution(const Operation& op, const Dims& out_dims, const std::vector<Stage>& stages) {
    const bool transposed = op.type == "ConvTranspose";
    const Value& x = value(op.inputs[0]);
    // Taken from the graph directly, so the weights must be a graph constant. Only dims may be
    // read here: weights() may already have freed the floats for an earlier plan.
    const Constant& w = net_.graph_.constants.at(op.inputs[1]);
    const int64_t groups = op.attr("group", 1);
    // oneDNN's weights are [O, I, kh, kw], or [G, O/G, I/G, kh, kw]; ONNX gives a transposed
    // convolution's as [I, O/G, kh, kw].
    Dims wdims;
    Tag wtag;
    if (!transposed) {
      wdims = groups == 1 ? Dims{w.dims[0], w.dims[1], w.dims[2], w.dims[3]}
                          : Dims{groups, w.dims[0] / groups, w.dims[1], w.dims[2], w.dims[3]};
      wtag = groups == 1 ? Tag::oihw : Tag::goihw;
    } else {
      // Only the description changes, not the data: ONNX weights of [64, 32, 2, 2] are declared as
      // {32, 64, 2, 2}, and the tag says that the input axis comes first in memory.
      wdims = groups == 1 ? Dims{w.dims[1], w.dims[0], w.dims[2], w.dims[3]}
                          : Dims{groups, w.dims[1], w.dims[0] / groups, w.dims[2], w.dims[3]};
      wtag = groups == 1 ? Tag::iohw : Tag::giohw;
    }
    // An optional ONNX input may be missing from the end of the list or be present as an empty
    // name.
    const bool has_bias = op.inputs.size() > 2 && !op.inputs[2].empty();
    const memory::desc bias_md = has_bias ? plain({out_dims[1]}) : memory::desc();
    const Dims strides{stride(op, 0), stride(op, 1)};
    // oneDNN counts the gaps between weights, ONNX their distance, so an undilated kernel is 0
    // here and 1 there.
    const Dims dilates{dilation(op, 0) - 1, dilation(op, 1) - 1};
    const Dims pad_l{pad(op, 0), pad(op, 1)}, pad_r{pad(op, 2), pad(op, 3)};
    std::unordered_map<int, memory> args;
    const dnnl::primitive_attr attr = post_ops(stages, out_dims, args);
    // In bf16, the picture is converted before the convolution and the weights once; the
    // result and the post-ops stay in f32.
    const memory::data_type in_type = plan_.bf16 ? memory::data_type::bf16 : memory::data_type::f32;
    const memory::desc src_any(x.dims(), in_type, Tag::any), w_any(wdims, in_type, Tag::any),
        dst_any = any(out_dims);
    dnnl::primitive primitive;
    memory::desc src_md, w_md, dst_md;
    if (!transposed) {
      dnnl::convolution_forward::desc d(kInference, algorithm::convolution_direct, src_any, w_any,
                                        bias_md, dst_any, strides, dilates, pad_l, pad_r);
      dnnl::convolution_forward::primitive_desc pd(d, attr, net_.engine_);
      src_md = pd.src_desc(), w_md = pd.weights_desc(), dst_md = pd.dst_desc();
      primitive = dnnl::convolution_forward(pd);
    } else {
      dnnl::deconvolution_forward::desc d(kInference, algorithm::deconvolution_direct, src_any,
                                          w_any, bias_md, dst_any, strides, dilates, pad_l, pad_r);
      dnnl::deconvolution_forward::primitive_desc pd(d, attr, net_.engine_);
      src_md = pd.src_desc(), w_md = pd.weights_desc(), dst_md = pd.dst_desc();
      primitive = dnnl::deconvolution_forward(pd);
    }
    args[DNNL_ARG_WEIGHTS] =
        weights(op.inputs[1], memory::desc(wdims, memory::data_type::f32, wtag), w_md);
    if (has_bias) args[DNNL_ARG_BIAS] = constant_memory(value(op.inputs[2]), {out_dims[1]});
    return unary(primitive, in_layout(x, src_md), dst_md, std::move(args));
  }

  Value matmul(const Operation& op, const Dims& out_dims, const std::vector<Stage>& stages) {
    const Value a = dense(value(op.inputs[0]));
    const Value& b = value(op.inputs[1]);
    const size_t rank = out_dims.size();
    std::unordered_map<int, memory> args;
    const dnnl::primitive_attr attr = post_ops(stages, out_dims, args);
    const Dims bdims = with_rank(b.dims(), rank);
    const bool has_bias = op.inputs.size() > 2 && !op.inputs[2].empty();
    // One bias per element of the last axis, with 1 on the others so that it broadcasts over every
    // row.
    Dims bias_dims(rank, 1);
    bias_dims.back() = out_dims.back();
    // A constant factor may take any layout oneDNN likes, since weights() reorders it once and
    // keeps it; a runtime factor is read as it lies in its buffer.
    const memory::desc b_md = b.is_const ? any(bdims) : b.md;
    dnnl::matmul::desc d = has_bias
                               ? dnnl::matmul::desc(a.md, b_md, plain(bias_dims), plain(out_dims))
                               : dnnl::matmul::desc(a.md, b_md, plain(out_dims));
    dnnl::matmul::primitive_desc pd(d, attr, net_.engine_);
    args[DNNL_ARG_SRC] = arena_memory(a);
    args[DNNL_ARG_WEIGHTS] =
        b.is_const ? weights(op.inputs[1], plain(bdims), pd.weights_desc()) : arena_memory(b);
    if (has_bias) args[DNNL_ARG_BIAS] = constant_memory(value(op.inputs[2]), bias_dims);
    Value out;
    out.md = pd.dst_desc();
    out.buffer = new_buffer(out.md);
    args[DNNL_ARG_DST] = arena_memory(out);
    push(dnnl::matmul(pd), std::move(args));
    return out;
  }

  // a (op) b with numpy broadcasting; the larger side first for a sum or product.
  Value binary(const std::string& type, Value a, Value b, const std::vector<Stage>& stages) {
    const size_t rank = std::max(a.dims().size(), b.dims().size());
    // Sub and Div keep their order because swapping would change the answer, so their left side
    // must already have the full output shape.
    if ((type == "Add" || type == "Mul") && volume(a.dims()) < volume(b.dims())) std::swap(a, b);
    // After any swap the first operand must be a runtime value, as its layout and arena buffer are
    // used below.
    if (a.is_const) throw std::runtime_error("a binary operation on two constants");
    const Dims dims = a.dims();
    // One side must cover the other completely. [1, 16, 1] with [1, 1, 40] would need both to
    // stretch, and throws.
    if (dims.size() != rank || !broadcasts(with_rank(b.dims(), rank), dims)) {
      throw std::runtime_error("a broadcast oneDNN cannot run");
    }
    std::unordered_map<int, memory> args;
    const dnnl::primitive_attr attr = post_ops(stages, dims, args);
    memory mb = b.is_const ? constant_memory(b, with_rank(b.dims(), rank)) : arena_memory(b);
    const algorithm alg = type == "Add"   ? algorithm::binary_add
                          : type == "Mul" ? algorithm::binary_mul
                          : type == "Sub" ? algorithm::binary_sub
                                          : algorithm::binary_div;
    dnnl::binary::desc d(alg, a.md, mb.get_desc(), any(dims));
    dnnl::binary::primitive_desc pd(d, attr, net_.engine_);
    args[DNNL_ARG_SRC_0] = arena_memory(a);
    args[DNNL_ARG_SRC_1] = mb;
    Value out;
    out.md = pd.dst_desc();
    out.buffer = new_buffer(out.md);
    args[DNNL_ARG_DST] = arena_memory(out);
    push(dnnl::binary(pd), std::move(args));
    return out;
  }

  // Keeps the layout of `x`, so no reorder is needed, and writes to a new buffer because `x` may
  // have other readers.
  Value eltwise(const Value& x, const Stage& s) {
    dnnl::eltwise_forward::desc d(kInference, eltwise_algorithm(s.kind), x.md, s.alpha, s.beta);
    dnnl::eltwise_forward::primitive_desc pd(d, net_.engine_);
    memory src = arena_memory(x);
    Value out;
    out.md = pd.dst_desc();
    out.buffer = new_buffer(out.md);
    push(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, arena_memory(out)}});
    return out;
  }

  // Pushes a primitive reading `x` and writing a new value in `dst_md`.
  Value unary(const dnnl::primitive& p, const Value& x, const memory::desc& dst_md,
              std::unordered_map<int, memory> args = {}) {
    args[DNNL_ARG_SRC] = arena_memory(x);
    Value out;
    out.md = dst_md;
    out.buffer = new_buffer(dst_md);
    args[DNNL_ARG_DST] = arena_memory(out);
    push(p, std::move(args));
    return out;
  }

  // Operations without stages.
  Value single(const Operation& op, const Dims&) {
    const std::string& t = op.type;
    const Value& x = value(op.inputs[0]);
    const Dims xd = x.dims();
    if (t == "GlobalAveragePool" || t == "AveragePool" || t == "MaxPool") {
      // Global pooling is pooling with a kernel the size of the picture, so the formula below
      // gives 1 on both axes.
      Dims kernel{xd[2], xd[3]}, strides{1, 1}, pad_l{0, 0}, pad_r{0, 0};
      if (t != "GlobalAveragePool") {
        kernel = {pick(op, "kernel_shape", 0, 1), pick(op, "kernel_shape", 1, 1)};
        strides = {stride(op, 0), stride(op, 1)};
        pad_l = {pad(op, 0), pad(op, 1)};
        pad_r = {pad(op, 2), pad(op, 3)};
      }
      Dims out{xd[0], xd[1]};
      for (size_t i = 0; i < 2; ++i) {
        out.push_back((xd[2 + i] + pad_l[i] + pad_r[i] - kernel[i]) / strides[i] + 1);
      }
      const algorithm alg = t == "MaxPool" ? algorithm::pooling_max
                            : op.attr("count_include_pad", 0)
                                ? algorithm::pooling_avg_include_padding
                                : algorithm::pooling_avg_exclude_padding;
      dnnl::pooling_forward::desc d(kInference, alg, x.md, any(out), strides, kernel, pad_l, pad_r);
      dnnl::pooling_forward::primitive_desc pd(d, net_.engine_);
      return unary(dnnl::pooling_forward(pd), x, pd.dst_desc());
    }
    if (t == "Resize") {
      const Constant& scales = *value(op.inputs[2]).constant;
      Dims out = xd;
      std::vector<float> factors;
      for (size_t i = 2; i < xd.size(); ++i) {
        // Rounds down: 25 pixels at a scale of 1.5 give 37. The scales for batch and channels are
        // not looked at.
        out[i] = static_cast<int64_t>(xd[i] * scales.floats[i]);
        factors.push_back(scales.floats[i]);
      }
      const std::string mode = op.strings.count("mode") ? op.strings.at("mode") : "nearest";
      // A missing mode counts as nearest. Nearest is accepted only if the graph names asymmetric
      // coordinates, and below only with whole factors such as 2; the rest is refused here, not
      // run with different sampling.
      if (mode == "nearest" && (op.strings.count("coordinate_transformation_mode") == 0 ||
                                op.strings.at("coordinate_transformation_mode") != "asymmetric")) {
        throw std::runtime_error("an unsupported Resize");
      }
      for (float f : factors) {
        if (mode == "nearest" && f != static_cast<int>(f))
          throw std::runtime_error("an unsupported Resize");
      }
      dnnl::resampling_forward::desc d(
          kInference,
          mode == "nearest" ? algorithm::resampling_nearest : algorithm::resampling_linear, factors,
          x.md, any(out));
      dnnl::resampling_forward::primitive_desc pd(d, net_.engine_);
      return unary(dnnl::resampling_forward(pd), x, pd.dst_desc());
    }
    if (t == "Concat") {
      const size_t axis = axis_of(op.attr("axis", 0), xd.size());
      std::vector<memory::desc> mds;
      std::vector<Value> parts;
      for (const std::string& in : op.inputs) {
        parts.push_back(value(in));
        // A constant has no buffer in the arena. Concatenations of integer constants never get
        // here, as fold_constant takes them.
        if (parts.back().is_const) throw std::runtime_error("a concatenation with a constant");
        mds.push_back(parts.back().md);
      }
      dnnl::concat::primitive_desc pd(static_cast<int>(axis), mds, net_.engine_);
      std::unordered_map<int, memory> args;
      for (size_t i = 0; i < parts.size(); ++i)
        args[DNNL_ARG_MULTIPLE_SRC + i] = arena_memory(parts[i]);
      Value out;
      out.md = pd.dst_desc();
      out.buffer = new_buffer(out.md);
      args[DNNL_ARG_DST] = arena_memory(out);
      push(dnnl::concat(pd), std::move(args));
      return out;
    }
    if (t == "Softmax") {
      const Value d = dense(x);
      const int axis = static_cast<int>(axis_of(op.attr("axis", -1), xd.size()));
      dnnl::softmax_forward::desc desc(kInference, d.md, axis);
      dnnl::softmax_forward::primitive_desc pd(desc, net_.engine_);
      return unary(dnnl::softmax_forward(pd), d, pd.dst_desc());
    }
    // Normalises over the last axis, with one scale and one shift for each of its elements. Both
    // must be constants, and a missing epsilon throws.
    if (t == "LayerNorm") {
      const Value d = dense(x);
      dnnl::layer_normalization_forward::desc desc(
          kInference, d.md, op.floats.at("epsilon"),
          dnnl::normalization_flags::use_scale | dnnl::normalization_flags::use_shift);
      dnnl::layer_normalization_forward::primitive_desc pd(desc, net_.engine_);
      const Dims c{xd.back()};
      return unary(dnnl::layer_normalization_forward(pd), d, pd.dst_desc(),
                   {{DNNL_ARG_SCALE, constant_memory(value(op.inputs[1]), c)},
                    {DNNL_ARG_SHIFT, constant_memory(value(op.inputs[2]), c)}});
    }
    if (t == "Transpose") {
      // A reorder from the input seen with its axes permuted.
      const Value d = dense(x);
      const std::vector<int64_t>& perm = op.ints.at("perm");
      Dims strides(xd.size()), inner(xd.size()), out(xd.size());
      int64_t s = 1;
      // From the last axis backwards: [2, 3, 4] has strides {12, 4, 1}. With perm {0, 2, 1} the
      // view has dims {2, 4, 3} and strides {12, 1, 4}, and the reorder writes it out densely.
      for (size_t i = xd.size(); i-- > 0;) strides[i] = s, s *= xd[i];
      for (size_t i = 0; i < xd.size(); ++i) out[i] = xd[perm[i]], inner[i] = strides[perm[i]];
      const memory::desc view(out, memory::data_type::f32, inner);
      const memory src = arena_memory(d, view);
      Value o;
      o.md = plain(out);
      o.buffer = new_buffer(o.md);
      const memory dst = arena_memory(o);
      push(dnnl::reorder(src, dst), {{DNNL_ARG_FROM, src}, {DNNL_ARG_TO, dst}});
      return o;
    }
    if (t == "Slice") {
      const Value d = dense(x);
      Dims out = xd, offsets(xd.size(), 0);
      const std::vector<int64_t> starts = slice_list(op, "starts", 1),
                                 ends = slice_list(op, "ends", 2), axes = slice_list(op, "axes", 3);
      for (size_t i = 0; i < starts.size(); ++i) {
        const size_t a = axes.empty() ? i : axis_of(axes[i], xd.size());
        int64_t b = starts[i] < 0 ? starts[i] + xd[a] : starts[i];
        // A large end means "to the end" and is cut to the axis: with 10 elements, start -3 and a
        // huge end give 7 to 10, so 3 elements.
        int64_t e = ends[i] < 0 ? ends[i] + xd[a] : std::min(ends[i], xd[a]);
        offsets[a] = b;
        out[a] = e - b;
      }
      // A window onto the input's buffer; the reorder then copies just that part into a dense
      // buffer.
      const memory src = arena_memory(d, d.md.submemory_desc(out, offsets));
      Value o;
      o.md = plain(out);
      o.buffer = new_buffer(o.md);
      const memory dst = arena_memory(o);
      push(dnnl::reorder(src, dst), {{DNNL_ARG_FROM, src}, {DNNL_ARG_TO, dst}});
      return o;
    }
    if (t == "Reshape" || t == "Squeeze" || t == "Unsqueeze" || t == "Flatten") {
      // In plain layout the elements lie in logical order, so new dimensions need no step. Reads
      // through either name extend the life of the one shared buffer.
      Value d = dense(x);
      d.md = d.md.reshape(reshaped(op, xd));
      return d;  // the same buffer, seen with other dimensions
    }
    throw std::runtime_error("an operation oneDNN does not run here: " + t);
  }

  // Some ONNX versions give these lists as attributes and others as inputs; the attribute wins. An
  // input must be constant by now. An empty list for the axes means 0, 1, 2 and so on.
  std::vector<int64_t> slice_list(const Operation& op, const char* name, size_t input) {
    if (op.ints.count(name)) return op.ints.at(name);
    if (op.inputs.size() > input && !op.inputs[input].empty()) {
      return value(op.inputs[input]).constant->ints;
    }
    return {};
  }

  Dims reshaped(const Operation& op, const Dims& xd) {
    Dims out;
    if (op.type == "Reshape") {
      out = value(op.inputs[1]).constant->ints;
      int64_t known = 1, unknown = -1;
      for (size_t i = 0; i < out.size(); ++i) {
        // 0 keeps the input's dimension at that place, and -1 is worked out from what is left: [2,
        // 3, 4] reshaped to {0, -1} gives 2 and 24 / 2 = 12.
        if (out[i] == 0) out[i] = xd[i];
        if (out[i] == -1) {
          unknown = static_cast<int64_t>(i);
        } else {
          known *= out[i];
        }
      }
      if (unknown >= 0) out[unknown] = volume(xd) / known;
    } else if (op.type == "Squeeze") {
      std::vector<int64_t> axes =
          op.ints.count("axes") ? op.ints.at("axes") : std::vector<int64_t>{};
      for (auto& a : axes) a = axis_of(a, xd.size());
      for (size_t i = 0; i < xd.size(); ++i) {
        const bool dropped =
            axes.empty() ? xd[i] == 1 : std::count(axes.begin(), axes.end(), int64_t(i)) > 0;
        if (!dropped) out.push_back(xd[i]);
      }
    } else if (op.type == "Unsqueeze") {
      out = xd;
      std::vector<int64_t> axes = op.ints.at("axes");
      // The axes count in the output's shape, so they are inserted in ascending order: [3, 4] with
      // axes {0, 3} becomes [1, 3, 4], then [1, 3, 4, 1].
      std::sort(axes.begin(), axes.end());
      for (int64_t a : axes) out.insert(out.begin() + axis_of(a, xd.size() + axes.size()), 1);
    } else {  // Flatten
      // Folds the axes before `axis` into one and the rest into another: [2, 3, 4] with axis 1
      // becomes {2, 12}.
      const size_t axis = axis_of(op.attr("axis", 1), xd.size());
      int64_t left = 1;
      for (size_t i = 0; i < axis; ++i) left *= xd[i];
      out = {left, volume(xd) / left};
    }
    if (volume(out) != volume(xd)) throw std::runtime_error("a reshape that changes the size");
    return out;
  }

  // Shape arithmetic, known once the input's size is: computed here, not at run time.
  bool fold_constant(const Operation& op) {
    // Needs only the dimensions, which are fixed for a plan, so it folds even for a runtime input.
    // This starts the chains of Slice, Concat and Reshape folded below.
    if (op.type == "Shape") {
      Constant& c = folded_.emplace_back();
      c.is_int = true;
      c.ints = value(op.inputs[0]).dims();
      c.dims = {static_cast<int64_t>(c.ints.size())};
      Value v;
      v.is_const = true;
      v.constant = &c;
      values_[op.output] = v;
      return true;
    }
    for (const std::string& in : op.inputs) {
      // One runtime input is enough to send the operation to single() instead.
      if (!in.empty() && !value(in).is_const) return false;
    }
    const Constant& x = *value(op.inputs[0]).constant;
    Constant c;
    if (op.type == "Cast") {
      c = x;
      const int64_t to = op.attr("to", 1);
      // 1 is ONNX's number for float. Every other target type is held as int64, and floats going
      // there lose their fraction.
      if (to == 1 && x.is_int) {
        c.is_int = false;
        c.floats.assign(x.ints.begin(), x.ints.end());
        c.ints.clear();
      } else if (to != 1 && !x.is_int) {
        c.is_int = true;
        c.ints.assign(x.floats.begin(), x.floats.end());
        c.floats.clear();
      }
    } else if (op.type == "Concat" && x.is_int && x.dims.size() == 1) {
      c.is_int = true;
      for (const std::string& in : op.inputs) {
        const auto& part = value(in).constant->ints;
        c.ints.insert(c.ints.end(), part.begin(), part.end());
      }
      c.dims = {static_cast<int64_t>(c.ints.size())};
    } else if (op.type == "Slice" && x.is_int && x.dims.size() == 1) {
      const auto starts = slice_list(op, "starts", 1), ends = slice_list(op, "ends", 2);
      const int64_t n = x.dims[0];
      int64_t b = starts[0] < 0 ? starts[0] + n : std::min(starts[0], n);
      int64_t e = ends[0] < 0 ? ends[0] + n : std::min(ends[0], n);
      c.is_int = true;
      // The max turns an end before the start into an empty list instead of an invalid range.
      c.ints.assign(x.ints.begin() + b, x.ints.begin() + std::max(b, e));
      c.dims = {static_cast<int64_t>(c.ints.size())};
    } else if (op.type == "Reshape" || op.type == "Squeeze" || op.type == "Unsqueeze") {
      c = x;
      c.dims = reshaped(op, x.dims);
    } else {
      return false;
    }
    Value v;
    v.is_const = true;
    v.constant = &folded_.emplace_back(std::move(c));
    values_[op.output] = v;
    return true;
  }

  // Places each buffer in the arena, reusing the places of buffers no step reads any more.
  void assign_offsets() {
    const int end = static_cast<int>(plan_.steps.size());
    // One past the last step: run copies the output out after all steps, so no step may reuse its
    // place.
    buffers_[values_.at(net_.graph_.output).buffer].last = end;
    std::vector<int> order(buffers_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return buffers_[a].first < buffers_[b].first; });
    std::vector<int> live;
    size_t top = 0;
    for (int i : order) {
      Buffer& b = buffers_[i];
      // Strictly less: a buffer read by the very step that writes `b` is still live, so a step's
      // result never overlaps an input whose last read is that step.
      live.erase(std::remove_if(live.begin(), live.end(),
                                [&](int k) { return buffers_[k].last < b.first; }),
                 live.end());
      std::sort(live.begin(), live.end(),
                [&](int x, int y) { return buffers_[x].offset < buffers_[y].offset; });
      // Takes the lowest gap that is large enough. With 0-128 and 256-320 taken, a buffer of 128
      // goes to 128; one of 192 does not fit there and goes to 320.
      size_t at = 0;
      for (int k : live) {
        if (buffers_[k].offset >= at + b.size) break;
        at = std::max(at, buffers_[k].offset + buffers_[k].size);
      }
      b.offset = at;
      top = std::max(top, at + b.size);
      live.push_back(i);
    }
    plan_.arena_size = top;
    // Only now are the offsets final, so the memories collected while building can be paired with
    // them.
    for (auto& [m, buffer] : pending_) plan_.bound.emplace_back(m, buffers_[buffer].offset);
  }

  Network& net_;
  Network::Plan& plan_;
  std::map<std::string, Value> values_;
  std::vector<Buffer> buffers_;
  // Each arena memory with its buffer's index, kept until the offsets are known.
  std::vector<std::pair<memory, int>> pending_;
  // A list, since values hold pointers to its elements while more are added.
  std::list<Constant> folded_;
};

namespace {

// The constants that are the weights of convolutions or products and nothing else.
std::set<std::string> weights_only(const Graph& graph) {
  // Starts with the graph's output, so a constant that is also the output is not listed. A name
  // used both as weights and in any other place lands in both sets and is left out: its floats
  // must stay for constant_memory().
  std::set<std::string> weights, other{graph.output};
  for (const Operation& op : graph.operations) {
    const bool weighted = op.type == "Conv" || op.type == "ConvTranspose" || op.type == "MatMul";
    for (size_t i = 0; i < op.inputs.size(); ++i) {
      (weighted && i == 1 ? weights : other).insert(op.inputs[i]);
    }
    for (const Stage& stage : op.stages) other.insert(stage.operand);
  }
  std::set<std::string> only;
  for (const std::string& name : weights) {
    if (!other.count(name) && graph.constants.count(name)) only.insert(name);
  }
  return only;
}

}  // namespace

// weights_only_ is computed from graph_ and stream_ is made from engine_. Members are initialised
// in the order of their declaration, so the header must declare each source first.
Network::Network(const std::string& onnx_file)
    : graph_(read_graph(onnx_file)),
      weights_only_(weights_only(graph_)),
      engine_(dnnl::engine::kind::cpu, 0),
      stream_(engine_) {}

// Defined here because destroying the plans needs the complete Plan type, which only this file
// has.
Network::~Network() = default;

// Looks for a plan of this size built under the current settings and moves it to the front, so the
// list stays in order of last use. The reference is good until later builds push the plan off the
// end.
Network::Plan& Network::plan_for(const Dims& dims) {
  for (auto it = plans_.begin(); it != plans_.end(); ++it) {
    if ((*it)->input_dims == dims && (*it)->threads == network_threads() &&
        (*it)->bf16 == network_bf16()) {
      plans_.splice(plans_.begin(), plans_, it);
      return *plans_.front();
    }
  }
  auto plan = std::make_unique<Plan>();
  plan->input_dims = dims;
  plan->threads = network_threads();
  plan->bf16 = network_bf16();
  try {
    Builder(*this, *plan).build();
  } catch (const dnnl::error& e) {
    // A failed build adds no plan, so the next call with this size tries again; weights already
    // reordered stay held.
    throw std::runtime_error(std::string("oneDNN cannot build the network: ") + e.what());
  }
  ++builds_;
  plans_.push_front(std::move(plan));
  if (plans_.size() > kKeptPlans) plans_.pop_back();
  return *plans_.front();
}

namespace {
// Settings for all networks in the process, atomic so that any thread may change them. A change
// applies from a network's next run, which finds or builds a matching plan.
std::atomic<int> network_thread_count{1};
std::atomic<bool> network_bf16_on{false};
}  // namespace

void set_network_bf16(bool on) { network_bf16_on = on; }
bool network_bf16() { return network_bf16_on; }

void set_network_threads(int threads) { network_thread_count = std::max(1, threads); }
int network_threads() { return network_thread_count; }

cv::Mat planar_blob(const cv::Mat& picture) {
  CV_Assert(picture.type() == CV_32FC3);
  const int dims[] = {1, 3, picture.rows, picture.cols};
  cv::Mat blob(4, dims, CV_32F);
  // Each plane is a header over one channel of the blob, already of the right size and type, so
  // split writes straight into the blob and keeps the channel order.
  std::vector<cv::Mat> planes;
  for (int c = 0; c < 3; ++c)
    planes.emplace_back(picture.rows, picture.cols, CV_32F, blob.ptr<float>(0, c));
  cv::split(picture, planes);
  return blob;
}

cv::Mat Network::run(const cv::Mat& input) {
  // Single-channel floats without gaps between rows, because the data is copied as one block. An
  // interleaved picture has to go through planar_blob first.
  CV_Assert(input.type() == CV_32F && input.isContinuous());
  // Set for the calling thread, before a build too: oneDNN splits work by the thread count.
  omp_set_num_threads(network_thread_count);
  Dims dims(input.size.p, input.size.p + input.dims);
  Plan& plan = plan_for(dims);
  // The arena only grows, and its old contents need not be kept because every run writes its input
  // and intermediate results afresh. The extra kAlign bytes leave room to round the base up.
  if (plan.arena_size > arena_size_) {
    arena_.reset(new char[plan.arena_size + kAlign]);
    arena_size_ = plan.arena_size;
  }
  char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(arena_.get()) + kAlign - 1) /
                                       kAlign * kAlign);
  if (plan.bound_to != base) {
    for (auto& [m, offset] : plan.bound) m.set_data_handle(base + offset);
    plan.bound_to = base;
  }
  std::memcpy(base + plan.input_offset, input.data, input.total() * sizeof(float));
  for (Plan::Step& step : plan.steps) step.primitive.execute(stream_, step.args);
  // The steps may still be running until this returns, so the output must not be read before it.
  stream_.wait();
  std::vector<int> sizes(plan.output_dims.begin(), plan.output_dims.end());
  cv::Mat out(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
  // The result gets its own storage, because the next run overwrites the arena.
  std::memcpy(out.data, base + plan.output_offset, out.total() * sizeof(float));
  return out;
}

}  // namespace subtext::local_ocr
