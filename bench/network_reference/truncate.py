#!/usr/bin/env python3
"""Cuts an ONNX graph at one tensor: the tensor becomes the only output, and nodes it does not
need are dropped. Usage: truncate.py MODEL TENSOR OUT.onnx"""
import sys

import onnx
from onnx import helper

model = onnx.load(sys.argv[1])
graph, name = model.graph, sys.argv[2]
del graph.output[:]
graph.output.append(helper.make_tensor_value_info(name, onnx.TensorProto.FLOAT, None))
live, keep = {name}, []
for node in reversed(graph.node):
    if any(o in live for o in node.output):
        keep.append(node)
        live.update(i for i in node.input if i)
del graph.node[:]
graph.node.extend(reversed(keep))
onnx.save(model, sys.argv[3])
