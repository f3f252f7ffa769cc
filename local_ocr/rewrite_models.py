#!/usr/bin/env python3
"""Rewrites PaddleOCR's PP-OCRv4 ONNX graphs into forms that OpenCV 4.6's dnn importer accepts.

The exported graphs compute reshape targets from Shape nodes at run time, normalise layers over
the last axis with ReduceMean and a per-channel Mul, and give Clip its bounds as inputs; OpenCV
4.6 rejects each of these. Then fold_layers.py folds the small per-element layers into the
convolutions, the detector's transposed convolutions become 1x1 convolutions giving its map as
4x4 blocks [1, 16, H/4, W/4], and the recogniser ends in logits [1, classes, 1, T]; the callers
put the blocks in place and take the softmax. None of the detector's layers is left for OpenCV
4.6 to fuse a bias into again at every change of input size, which made every map after the
first size change wrong. The rewrite keeps the arithmetic and fixes the batch to 1.
Usage: rewrite_models.py REC_IN REC_OUT DET_IN DET_OUT
"""
import sys

import numpy as np
import onnx
from onnx import helper

from fold_layers import (add_constant, constants_of, fold_scale_shift_into_convs,
                         fold_scale_shift_into_next_convs, prune, respell_hard_swish,
                         split_depthwise_5x5)


def reshape_target(graph, node, producers, consts):
    """The constant target of a Reshape whose target was assembled from Shape slices."""
    concat = producers[node.input[1]]
    if concat.op_type != "Concat":
        return None
    dims = []
    for part in concat.input:
        src = producers.get(part)
        if part in consts:
            dims.extend(int(v) for v in consts[part].reshape(-1))
        elif src.op_type == "Cast" and src.input[0] in consts:
            dims.extend(int(v) for v in consts[src.input[0]].reshape(-1))
        elif src.op_type == "Slice":
            # The leading [N, C] of the input: batch 1 and the neck's 120 channels.
            dims.extend([1, 120])
        else:
            dims.append(None)  # the sequence length, known only at run time
    if dims.count(None) + dims.count(-1) != 1:
        return None
    dims = [-1 if d is None else d for d in dims]
    if dims[0] == 0:
        dims[0] = 1
    return np.array(dims, dtype=np.int64)


def logits_by_convolution(graph):
    """Ends the recogniser with a 1x1 convolution giving logits [1, classes, 1, T].

    The export squeezes the final [1, 120, 1, T] map, transposes it to [1, T, 120], and applies
    a MatMul, a bias Add over the last axis and a Softmax; OpenCV runs the bias through two
    transposes of the whole [T, 6625] score map and the Softmax without vectorising it. One
    convolution with the bias does the same product; the caller takes the softmax.
    """
    consts = constants_of(graph)
    producers = {o: n for n in graph.node for o in n.output}
    softmax = producers[graph.output[0].name]
    add = producers[softmax.input[0]]
    matmul = producers[add.input[0]]
    transpose = producers[matmul.input[0]]
    squeeze = producers[transpose.input[0]]
    if ([n.op_type for n in (softmax, add, matmul, transpose, squeeze)]
            != ["Softmax", "Add", "MatMul", "Transpose", "Squeeze"]
            or add.input[1] not in consts or matmul.input[1] not in consts):
        raise SystemExit("unexpected end of the recognition model")
    weights = consts[matmul.input[1]].T.astype(np.float32)  # [classes, channels]
    out = [n for n in graph.node if n not in (softmax, add, matmul, transpose, squeeze)]
    w = add_constant(out, "logits.w", weights.reshape(weights.shape + (1, 1)))
    b = add_constant(out, "logits.b", consts[add.input[1]].astype(np.float32))
    out.append(helper.make_node("Conv", [squeeze.input[0], w, b], ["logits"], name="logits",
                                kernel_shape=[1, 1]))
    del graph.node[:]
    graph.node.extend(out)
    del graph.output[:]
    graph.output.append(helper.make_tensor_value_info(
        "logits", onnx.TensorProto.FLOAT, [1, weights.shape[0], 1, "steps"]))
    prune(graph)


def rewrite_recogniser(model):
    graph = model.graph
    logits_by_convolution(graph)
    fold_scale_shift_into_convs(graph)
    respell_hard_swish(graph)
    fold_scale_shift_into_next_convs(graph)
    split_depthwise_5x5(graph)
    consts = constants_of(graph)
    producers = {o: n for n in graph.node for o in n.output}
    out = []
    for node in graph.node:
        if node.op_type == "Reshape" and node.input[1] not in consts:
            target = reshape_target(graph, node, producers, consts)
            if target is None:
                raise SystemExit(f"cannot fix the target of {node.name}")
            name = add_constant(out, node.name + ".target", target)
            out.append(helper.make_node("Reshape", [node.input[0], name], node.output,
                                        name=node.name))
        elif node.op_type == "Squeeze":
            # Squeezing axis 0 of a [1, N, ...] slice, or the unit height of the final map.
            axis = helper.get_attribute_value(node.attribute[0])[0]
            target = [1, 8, -1, 15] if axis == 0 else [1, 120, -1]
            name = add_constant(out, node.name + ".target", np.array(target, dtype=np.int64))
            out.append(helper.make_node("Reshape", [node.input[0], name], node.output,
                                        name=node.name))
        elif node.op_type == "ReduceMean":
            # A mean over the last axis of [1, T, C] is a product with a column of 1/C.
            width = 120
            name = add_constant(out, node.name + ".avg",
                                np.full((width, 1), 1.0 / width, dtype=np.float32))
            out.append(helper.make_node("MatMul", [node.input[0], name], node.output,
                                        name=node.name))
        elif (node.op_type in ("Mul", "Add") and node.input[1] in consts
              and consts[node.input[1]].ndim == 1 and consts[node.input[1]].size > 1):
            # OpenCV applies a per-channel constant along axis 1, but these act on the last
            # axis of [1, T, C]: move C to axis 1 and back.
            inner, result = node.name + ".in", node.name + ".out"
            out.append(helper.make_node("Transpose", [node.input[0]], [inner], perm=[0, 2, 1]))
            out.append(helper.make_node(node.op_type, [inner, node.input[1]], [result],
                                        name=node.name))
            out.append(helper.make_node("Transpose", [result], node.output, perm=[0, 2, 1]))
        elif node.op_type in ("Mul", "Add") and scalar_operand(node, consts) is not None:
            # The learnable affine blocks multiply by a one-element tensor given first; OpenCV
            # takes a scalar as the second operand only.
            index = scalar_operand(node, consts)
            name = add_constant(out, node.name + ".scalar",
                                consts[node.input[index]].reshape(()).astype(np.float32))
            out.append(helper.make_node(node.op_type, [node.input[1 - index], name],
                                        node.output, name=node.name))
        else:
            out.append(node)
    del graph.node[:]
    graph.node.extend(out)
    prune(graph)
    fix_input(graph, [1, 3, 48, 320])


def scalar_operand(node, consts):
    for index in (0, 1):
        c = consts.get(node.input[index])
        if c is not None and c.shape == (1,):
            return index
    return None


def blocks_by_convolution(graph):
    """Ends the detector with 1x1 convolutions giving its map as 4x4 blocks [1, 16, H/4, W/4].

    The export upsamples the last quarter-resolution features with two 2x2 stride-2 transposed
    convolutions (ReLU between, sigmoid after), which OpenCV runs several times slower than
    plain convolutions. Each 2x2 output of the first depends on one input pixel, and likewise
    for the second, so output pixel (4i + 2a + c, 4j + 2b + d) is a small network of input
    pixel (i, j): a 1x1 convolution to the four (a, b) positions, a ReLU, and a grouped 1x1
    convolution to the four (c, d) of each. Channel 4 * (2a + b) + (2c + d) holds that pixel;
    the caller puts the blocks in place.
    """
    consts = constants_of(graph)
    producers = {o: n for n in graph.node for o in n.output}
    sigmoid = producers[graph.output[0].name]
    second = producers[sigmoid.input[0]]
    relu = producers[second.input[0]]
    first = producers[relu.input[0]]
    if [n.op_type for n in (sigmoid, second, relu, first)] != \
            ["Sigmoid", "ConvTranspose", "Relu", "ConvTranspose"]:
        raise SystemExit("unexpected end of the detection model")
    for node in (first, second):
        attrs = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        if (attrs.get("kernel_shape") != [2, 2] or attrs.get("strides") != [2, 2]
                or any(attrs.get("pads", [0])) or attrs.get("group", 1) != 1
                or len(node.input) != 3):
            raise SystemExit(f"unexpected transposed convolution {node.name}")
    w1, b1 = consts[first.input[1]], consts[first.input[2]]  # [in, mid, 2, 2], [mid]
    w2, b2 = consts[second.input[1]], consts[second.input[2]]  # [mid, 1, 2, 2], [1]
    mid = w1.shape[1]
    spread = np.transpose(w1, (2, 3, 1, 0)).reshape(4 * mid, w1.shape[0], 1, 1)
    blocks = np.transpose(w2[:, 0], (1, 2, 0)).reshape(4, mid)  # [(c, d), mid]
    grouped = np.tile(blocks, (4, 1)).reshape(16, mid, 1, 1)
    out = [n for n in graph.node if n not in (sigmoid, second, relu, first)]
    names = [add_constant(out, "blocks." + k, v.astype(np.float32)) for k, v in (
        ("spread_w", spread), ("spread_b", np.tile(b1, 4)),
        ("w", grouped), ("b", np.repeat(b2, 16)))]
    out += [
        helper.make_node("Conv", [first.input[0], names[0], names[1]], ["blocks.spread"],
                         name="blocks.spread", kernel_shape=[1, 1]),
        helper.make_node("Relu", ["blocks.spread"], ["blocks.relu"], name="blocks.relu"),
        helper.make_node("Conv", ["blocks.relu", names[2], names[3]], ["blocks.logits"],
                         name="blocks.logits", kernel_shape=[1, 1], group=4),
        helper.make_node("Sigmoid", ["blocks.logits"], ["blocks"], name="blocks"),
    ]
    del graph.node[:]
    graph.node.extend(out)
    del graph.output[:]
    graph.output.append(helper.make_tensor_value_info(
        "blocks", onnx.TensorProto.FLOAT, [1, 16, "height", "width"]))
    prune(graph)


def rewrite_detector(model):
    graph = model.graph
    fold_scale_shift_into_convs(graph)
    blocks_by_convolution(graph)
    respell_hard_swish(graph)
    fold_scale_shift_into_next_convs(graph)
    split_depthwise_5x5(graph)
    consts = constants_of(graph)
    out = []
    for node in graph.node:
        if node.op_type == "Clip" and len(node.input) == 3:
            lo = float(consts[node.input[1]])
            hi = float(consts[node.input[2]])
            out.append(helper.make_node("Clip", [node.input[0]], node.output, name=node.name,
                                        min=lo, max=hi))
        else:
            out.append(node)
    del graph.node[:]
    graph.node.extend(out)
    prune(graph)
    # The network takes pictures of any size. A declared size only lets OpenCV's importer see
    # that the squeeze-and-excitation products broadcast [1, C, 1, 1] over the map, which it
    # then runs as its per-channel Scale layer instead of a generic broadcasting loop many
    # times slower; the engine's tests alternate picture sizes on one network.
    fix_input(graph, [1, 3, 640, 640])


def fix_input(graph, dims):
    shape = graph.input[0].type.tensor_type.shape
    for dim, value in zip(shape.dim, dims):
        if isinstance(value, int):
            dim.Clear()
            dim.dim_value = value
        else:
            dim.Clear()
            dim.dim_param = value


def main(rec_in, rec_out, det_in, det_out):
    rec = onnx.load(rec_in)
    rewrite_recogniser(rec)
    onnx.save(rec, rec_out)
    det = onnx.load(det_in)
    rewrite_detector(det)
    onnx.save(det, det_out)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
