#!/usr/bin/env python3
"""Rewrites PaddleOCR's PP-OCRv4 ONNX graphs into forms that OpenCV 4.6's dnn importer accepts.

The exported graphs compute reshape targets from Shape nodes at run time, normalise layers over
the last axis with ReduceMean and a per-channel Mul, and give Clip its bounds as inputs; OpenCV
4.6 rejects each of these. The detector's transposed convolutions take the bias and batch
normalisation after them into their own weights, since OpenCV 4.6 would fold them in again on
every change of input size. The rewrite keeps the arithmetic and fixes the batch to 1.
Usage: rewrite_models.py REC_IN REC_OUT DET_IN DET_OUT
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper


def constants_of(graph):
    return {n.output[0]: numpy_helper.to_array(n.attribute[0].t)
            for n in graph.node if n.op_type == "Constant"}


def add_constant(nodes, name, array):
    nodes.append(helper.make_node("Constant", [], [name],
                                  value=numpy_helper.from_array(array, name)))
    return name


def prune(graph):
    """Drops nodes whose outputs nothing reads any more, such as the Shape arithmetic."""
    live = {o.name for o in graph.output}
    keep = []
    for node in reversed(graph.node):
        if any(out in live for out in node.output):
            keep.append(node)
            live.update(i for i in node.input if i)
    del graph.node[:]
    graph.node.extend(reversed(keep))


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


def rewrite_recogniser(model):
    graph = model.graph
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


def consumers_of(graph):
    """How many nodes, or graph outputs, read each tensor."""
    count = {o.name: 1 for o in graph.output}
    for node in graph.node:
        for name in node.input:
            count[name] = count.get(name, 0) + 1
    return count


def fold_into_transposed_convs(graph):
    """Folds the bias Add and the BatchNormalization after each ConvTranspose into its weights.

    OpenCV 4.6 fuses such a per-channel scale and shift into a transposed convolution's weights
    again every time the network is set up for a new input size, without starting from the
    original weights, so after the first change of picture size every later map is wrong. With
    nothing left to fuse, the layer's weights stay the model's own.
    """
    consts = constants_of(graph)
    producers = {o: n for n in graph.node for o in n.output}
    readers = consumers_of(graph)
    by_input = {}
    for node in graph.node:
        for name in node.input:
            by_input.setdefault(name, []).append(node)
    dropped = set()
    out = []
    for node in graph.node:
        if id(node) in dropped:
            continue
        if node.op_type != "ConvTranspose" or any(
                a.name == "group" and a.i != 1 for a in node.attribute):
            out.append(node)
            continue
        weights = consts[node.input[1]].astype(np.float32).copy()  # [in, out, kh, kw]
        channels = weights.shape[1]
        bias = (consts[node.input[2]].astype(np.float32).copy() if len(node.input) > 2
                else np.zeros(channels, dtype=np.float32))
        result = node.output[0]
        while readers.get(result) == 1 and len(by_input.get(result, [])) == 1:
            follower = by_input[result][0]
            if (follower.op_type == "Add" and follower.input[0] == result
                    and follower.input[1] in consts
                    and consts[follower.input[1]].size in (1, channels)):
                bias += consts[follower.input[1]].reshape(-1).astype(np.float32)
            elif (follower.op_type == "BatchNormalization"
                  and all(i in consts for i in follower.input[1:])):
                gamma, beta, mean, var = (consts[i].astype(np.float32)
                                          for i in follower.input[1:])
                eps = next((a.f for a in follower.attribute if a.name == "epsilon"), 1e-5)
                k = gamma / np.sqrt(var + eps)
                weights *= k.reshape(1, -1, 1, 1)
                bias = (bias - mean) * k + beta
            else:
                break
            dropped.add(id(follower))
            result = follower.output[0]
        w = add_constant(out, node.name + ".folded_w", weights)
        b = add_constant(out, node.name + ".folded_b", bias)
        out.append(helper.make_node("ConvTranspose", [node.input[0], w, b], [result],
                                    name=node.name, **{a.name: helper.get_attribute_value(a)
                                                      for a in node.attribute}))
    del graph.node[:]
    graph.node.extend(out)
    prune(graph)


def rewrite_detector(model):
    graph = model.graph
    fold_into_transposed_convs(graph)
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
    fix_input(graph, [1, 3, "height", "width"])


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
    onnx.checker.check_model(rec)
    onnx.save(rec, rec_out)
    det = onnx.load(det_in)
    rewrite_detector(det)
    onnx.save(det, det_out)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
