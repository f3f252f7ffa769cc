"""Graph rewrites that fold PP-OCRv4's small per-element layers into the convolutions around them.

Each leaves the arithmetic as it was (up to float rounding) in layers that OpenCV 4.6 runs
faster: fewer passes over the feature maps, and its vectorised paths rather than generic loops.
"""
import numpy as np
from onnx import helper, numpy_helper


def constants_of(graph):
    return {n.output[0]: numpy_helper.to_array(n.attribute[0].t)
            for n in graph.node if n.op_type == "Constant"}


def add_constant(nodes, name, array):
    nodes.append(helper.make_node("Constant", [], [name],
                                  value=numpy_helper.from_array(array, name)))
    return name


def prune(graph):
    """Drops nodes whose outputs nothing reads any more."""
    live = {o.name for o in graph.output}
    keep = []
    for node in reversed(graph.node):
        if any(out in live for out in node.output):
            keep.append(node)
            live.update(i for i in node.input if i)
    del graph.node[:]
    graph.node.extend(reversed(keep))


def splice(graph, replaced, dropped):
    """Puts each node's replacement (by id) in its place and leaves out the dropped ones."""
    out = []
    for node in graph.node:
        if id(node) not in dropped:
            out.extend(replaced.get(id(node), [node]))
    del graph.node[:]
    graph.node.extend(out)


def attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def readers_of(graph):
    """The nodes that read each tensor; a graph output counts as one more reader."""
    readers = {o.name: [None] for o in graph.output}
    for node in graph.node:
        for name in node.input:
            readers.setdefault(name, []).append(node)
    return readers


def only_reader(readers, name):
    found = readers.get(name, [])
    return found[0] if len(found) == 1 else None


def constant_operand(node, consts):
    """(constant, other input) of a binary node with one constant operand, else None."""
    a, b = node.input[0], node.input[1]
    if b in consts and a not in consts:
        return consts[b].astype(np.float32), a
    if a in consts and b not in consts:
        return consts[a].astype(np.float32), b
    return None


def per_channel(value, channels):
    """A constant that broadcasts over the channels of an NCHW map as a vector, else None."""
    if value.size == 1:
        return np.full(channels, value.reshape(-1)[0], dtype=np.float32)
    if value.size == channels and value.ndim >= 3 and value.shape[-1] == value.shape[-2] == 1:
        return value.reshape(-1).astype(np.float32)
    return None


def fold_scale_shift_into_convs(graph):
    """Folds the Mul, Add and BatchNormalization that follow a convolution into its weights.

    Besides sparing passes, this matters for correctness with transposed convolutions: OpenCV
    4.6 fuses a following scale and shift into a deconvolution's weights again each time the
    network is set up for a new input size, without starting from the original weights, so
    after the first change of picture size every later map would be wrong.
    """
    consts = constants_of(graph)
    readers = readers_of(graph)
    dropped = set()
    out = []
    for node in graph.node:
        if id(node) in dropped:
            continue
        transposed = node.op_type == "ConvTranspose"
        if (node.op_type not in ("Conv", "ConvTranspose") or node.input[1] not in consts
                or (transposed and attributes(node).get("group", 1) != 1)
                or (len(node.input) > 2 and node.input[2] not in consts)):
            out.append(node)
            continue
        weights = consts[node.input[1]].astype(np.float32).copy()
        axis = 1 if transposed else 0  # where the output channels lie in the weights
        channels = weights.shape[axis]
        shape = [1, 1, 1, 1]
        shape[axis] = channels
        bias = (consts[node.input[2]].astype(np.float32).copy() if len(node.input) > 2
                else np.zeros(channels, dtype=np.float32))
        result = node.output[0]
        while True:
            follower = only_reader(readers, result)
            if follower is None:
                break
            operand = (constant_operand(follower, consts)
                       if follower.op_type in ("Mul", "Add") else None)
            vector = per_channel(operand[0], channels) if operand else None
            if follower.op_type == "Mul" and vector is not None:
                weights *= vector.reshape(shape)
                bias *= vector
            elif follower.op_type == "Add" and vector is not None:
                bias += vector
            elif (follower.op_type == "BatchNormalization"
                  and all(i in consts for i in follower.input[1:])):
                gamma, beta, mean, var = (consts[i].astype(np.float32)
                                          for i in follower.input[1:])
                k = gamma / np.sqrt(var + attributes(follower).get("epsilon", 1e-5))
                weights *= k.reshape(shape)
                bias = (bias - mean) * k + beta
            else:
                break
            dropped.add(id(follower))
            result = follower.output[0]
        w = add_constant(out, node.name + ".w", weights)
        b = add_constant(out, node.name + ".b", bias)
        out.append(helper.make_node(node.op_type, [node.input[0], w, b], [result],
                                    name=node.name, **attributes(node)))
    del graph.node[:]
    graph.node.extend(out)
    prune(graph)


def respell_hard_swish(graph):
    """Spells hard-swish, x * clip(x + 3, 0, 6) / 6 in the export, as x * clip(x / 6 + 0.5, 0, 1).

    OpenCV merges the scale and shift into one vectorised pass and runs the clip and product
    vectorised too. Its own HardSwish layer, fused into a convolution or not, costs several
    times more: it works element by element with branches that real feature maps mispredict.
    """
    consts = constants_of(graph)
    readers = readers_of(graph)

    def scalar(node, value):
        operand = constant_operand(node, consts) if len(node.input) == 2 else None
        return operand if operand and operand[0].size == 1 and operand[0].item() == value else None

    def clip_bounds(node):
        attrs = attributes(node)
        if len(node.input) == 3:
            return float(consts[node.input[1]]), float(consts[node.input[2]])
        return attrs.get("min"), attrs.get("max")

    replaced = {}  # id of the Div ending the pattern -> the nodes in its place
    dropped = set()
    for add in graph.node:
        if add.op_type != "Add" or not scalar(add, 3.0):
            continue
        x = scalar(add, 3.0)[1]
        clip = only_reader(readers, add.output[0])
        if clip is None or clip.op_type != "Clip" or clip_bounds(clip) != (0.0, 6.0):
            continue
        mul = only_reader(readers, clip.output[0])
        if mul is None or mul.op_type != "Mul" or set(mul.input) != {x, clip.output[0]}:
            continue
        div = only_reader(readers, mul.output[0])
        if div is None or div.op_type != "Div" or div.input[0] != mul.output[0] \
                or not scalar(div, 6.0):
            continue
        name = div.name
        nodes = []
        sixth = add_constant(nodes, name + ".sixth", np.array(1 / 6, dtype=np.float32))
        half = add_constant(nodes, name + ".half", np.array(0.5, dtype=np.float32))
        nodes += [
            helper.make_node("Mul", [x, sixth], [name + ".scaled"], name=name + ".scaled"),
            helper.make_node("Add", [name + ".scaled", half], [name + ".shifted"],
                             name=name + ".shifted"),
            helper.make_node("Clip", [name + ".shifted"], [name + ".gate"], name=name + ".gate",
                             min=0.0, max=1.0),
            helper.make_node("Mul", [x, name + ".gate"], div.output, name=name),
        ]
        replaced[id(div)] = nodes
        dropped.update({id(add), id(clip), id(mul)})
    splice(graph, replaced, dropped)


def split_depthwise_5x5(graph):
    """Spells each 5x5 depthwise convolution as the sum of four 3x3 ones.

    OpenCV 4.6 has a vectorised path for 3x3 depthwise convolutions only; the 5x5 ones take a
    generic loop that is several times slower than the four 3x3 passes and their sums. Each 3x3
    part covers a corner of the 5x5 kernel (its taps assigned to exactly one part), shifted into
    place by asymmetric padding.
    """
    consts = constants_of(graph)
    out = []
    for node in graph.node:
        attrs = attributes(node)
        weights = consts.get(node.input[1]) if node.op_type == "Conv" else None
        if (weights is None or weights.shape[1:] != (1, 5, 5)
                or attrs.get("group") != weights.shape[0] or attrs.get("pads") != [2, 2, 2, 2]
                or any(d != 1 for d in attrs.get("dilations", [1, 1]))):
            out.append(node)
            continue
        parts = []
        for dy, dx in ((0, 0), (0, 2), (2, 0), (2, 2)):
            part = np.zeros((weights.shape[0], 1, 3, 3), dtype=np.float32)
            rows = range(0, 3) if dy == 0 else range(3, 5)
            cols = range(0, 3) if dx == 0 else range(3, 5)
            for y in rows:
                for x in cols:
                    part[:, 0, y - dy, x - dx] = weights[:, 0, y, x]
            name = f"{node.name}.{dy}{dx}"
            inputs = [node.input[0], add_constant(out, name + ".w", part)]
            if not parts and len(node.input) > 2:
                inputs.append(node.input[2])
            out.append(helper.make_node(
                "Conv", inputs, [name], name=name, group=attrs["group"], kernel_shape=[3, 3],
                pads=[2 - dy, 2 - dx, dy, dx], strides=attrs.get("strides", [1, 1])))
            parts.append(name)
        total = parts[0]
        for index, part in enumerate(parts[1:], 1):
            result = node.output[0] if index == len(parts) - 1 else f"{node.name}.sum{index}"
            out.append(helper.make_node("Add", [total, part], [result], name=result))
            total = result
    del graph.node[:]
    graph.node.extend(out)


def fold_scale_shift_into_next_convs(graph):
    """Folds a scalar Mul and Add just before a convolution into its weights.

    The export ends each activation with a learnable scale and shift. Before a convolution
    without padding both fold in exactly; before a padded one only the scale does (the padding
    must stay zero), and the shift stays as one Add of shift / scale.
    """
    consts = constants_of(graph)
    readers = readers_of(graph)
    producers = {o: n for n in graph.node for o in n.output}
    replaced, dropped = {}, set()
    for conv in graph.node:
        if (conv.op_type != "Conv" or conv.input[1] not in consts or len(conv.input) < 3
                or conv.input[2] not in consts):
            continue
        add = producers.get(conv.input[0])
        operand = constant_operand(add, consts) if add and add.op_type == "Add" else None
        if not operand or operand[0].size != 1 or only_reader(readers, add.output[0]) is None:
            continue
        shift = operand[0].item()
        mul = producers.get(operand[1])
        operand = constant_operand(mul, consts) if mul and mul.op_type == "Mul" else None
        if not operand or operand[0].size != 1 or only_reader(readers, mul.output[0]) is None \
                or operand[0].item() == 0:
            continue
        scale, source = operand[0].item(), operand[1]
        weights = consts[conv.input[1]].astype(np.float32) * scale
        bias = consts[conv.input[2]].astype(np.float32).copy()
        nodes = []
        padded = any(p != 0 for p in attributes(conv).get("pads", [0]))
        if padded:
            shifted = add_constant(nodes, conv.name + ".shift",
                                   np.array(shift / scale, dtype=np.float32))
            nodes.append(helper.make_node("Add", [source, shifted], [conv.name + ".in"],
                                          name=conv.name + ".in"))
            source = conv.name + ".in"
        else:
            bias += shift * weights.sum(axis=(1, 2, 3)) / scale
        w = add_constant(nodes, conv.name + ".prescaled_w", weights)
        b = add_constant(nodes, conv.name + ".prescaled_b", bias)
        nodes.append(helper.make_node("Conv", [source, w, b], conv.output, name=conv.name,
                                      **attributes(conv)))
        replaced[id(conv)] = nodes
        dropped.update({id(add), id(mul)})
    splice(graph, replaced, dropped)
