"""Our own fp16 conversion and dynamic 8-bit quantization of float32 ONNX models."""

import copy

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper, version_converter

# Inputs that stay float32 whatever the model computes in (Resize's roi and scales, Upsample's scales).
_FLOAT32_SLOTS = {("Resize", 1), ("Resize", 2), ("Upsample", 1)}
# Ops computed in float32 between casts: the CPU provider's fp16 BatchNormalization is not accurate.
_FLOAT32_OPS = {"BatchNormalization"}


def _subgraphs(node):
    for a in node.attribute:
        if a.type == onnx.AttributeProto.GRAPH:
            yield a.g
        for g in a.graphs:
            yield g


def _rename_uses(graph, old, new):
    """Points every use of `old` in the graph and its subgraphs (outer-scope reads) at `new`."""
    for n in graph.node:
        for i, name in enumerate(n.input):
            if name == old:
                n.input[i] = new
        for sg in _subgraphs(n):
            if not any(old == v.name for v in sg.input):
                _rename_uses(sg, old, new)
    for o in graph.output:
        if o.name == old:
            o.name = new


def _tensor_to_fp16(t):
    # Values beyond fp16's range become its largest finite value rather than infinity (an infinite clip
    # bound or mask value would turn into NaN on the first multiplication by zero).
    a = np.clip(numpy_helper.to_array(t), -65504.0, 65504.0)
    return numpy_helper.from_array(a.astype(np.float16), t.name)


def _fp16_graph(graph, counter):
    # Parameters of the float32 ops stay float32 (batch-norm variances can exceed fp16's range).
    keep32 = {x for n in graph.node if n.op_type in _FLOAT32_OPS for x in n.input[1:] if x}
    for i, t in enumerate(graph.initializer):
        if t.data_type == TensorProto.FLOAT and t.name not in keep32:
            graph.initializer[i].CopyFrom(_tensor_to_fp16(t))
    del graph.value_info[:]
    for v in list(graph.input) + list(graph.output):
        tt = v.type.tensor_type
        if tt.elem_type == TensorProto.FLOAT:
            tt.elem_type = TensorProto.FLOAT16
    new_nodes = []
    for n in graph.node:
        if n.op_type == "Constant" and n.output[0] not in keep32:
            for a in n.attribute:
                if a.name == "value" and a.t.data_type == TensorProto.FLOAT:
                    a.t.CopyFrom(_tensor_to_fp16(a.t))
                elif a.name == "value_float":
                    a.CopyFrom(helper.make_attribute("value", numpy_helper.from_array(np.array(a.f, np.float16))))
                elif a.name == "value_floats":
                    a.CopyFrom(helper.make_attribute("value", numpy_helper.from_array(np.array(a.floats, np.float16))))
        elif n.op_type == "Cast":
            for a in n.attribute:
                if a.name == "to" and a.i == TensorProto.FLOAT:
                    a.i = TensorProto.FLOAT16
        elif n.op_type == "ConstantOfShape":
            for a in n.attribute:
                if a.name == "value" and a.t.data_type == TensorProto.FLOAT:
                    a.t.CopyFrom(_tensor_to_fp16(a.t))
        for sg in _subgraphs(n):
            _fp16_graph(sg, counter)
        if n.op_type in _FLOAT32_OPS:
            for i, name in enumerate(n.input):
                if name and name not in keep32:
                    counter[0] += 1
                    cast_out = f"{name}__f32_{counter[0]}"
                    new_nodes.append(helper.make_node("Cast", [name], [cast_out], name=f"fp16_keep32_{counter[0]}",
                                                      to=TensorProto.FLOAT))
                    n.input[i] = cast_out
            new_nodes.append(n)
            for i, name in enumerate(n.output):
                if name and i == 0:
                    counter[0] += 1
                    wide = f"{name}__f32_{counter[0]}"
                    n.output[i] = wide
                    new_nodes.append(helper.make_node("Cast", [wide], [name], name=f"fp16_back_{counter[0]}",
                                                      to=TensorProto.FLOAT16))
            continue
        for i, name in enumerate(n.input):
            if name and (n.op_type, i) in _FLOAT32_SLOTS:
                counter[0] += 1
                cast_out = f"{name}__f32_{counter[0]}"
                new_nodes.append(helper.make_node("Cast", [name], [cast_out], name=f"fp16_keep32_{counter[0]}",
                                                  to=TensorProto.FLOAT))
                n.input[i] = cast_out
        new_nodes.append(n)
    del graph.node[:]
    graph.node.extend(new_nodes)


def to_fp16(model):
    """fp16 weights and arithmetic; the graph's float inputs and outputs stay float32 (cast at the edges)."""
    m = copy.deepcopy(model)
    g = m.graph
    float_inputs = [v.name for v in g.input if v.type.tensor_type.elem_type == TensorProto.FLOAT]
    float_outputs = [v.name for v in g.output if v.type.tensor_type.elem_type == TensorProto.FLOAT]
    init_names = {t.name for t in g.initializer}
    float_inputs = [n for n in float_inputs if n not in init_names]
    counter = [0]
    _fp16_graph(g, counter)
    head, tail = [], []
    for name in float_inputs:
        _rename_uses(g, name, name + "__fp16")
        head.append(helper.make_node("Cast", [name], [name + "__fp16"], name=f"fp16_in_{name}", to=TensorProto.FLOAT16))
    for v in g.input:
        if v.name in float_inputs:
            v.type.tensor_type.elem_type = TensorProto.FLOAT
    for name in float_outputs:
        for n in g.node:
            for i, o in enumerate(n.output):
                if o == name:
                    n.output[i] = name + "__fp16"
        for n in g.node:
            for i, x in enumerate(n.input):
                if x == name:
                    n.input[i] = name + "__fp16"
        tail.append(helper.make_node("Cast", [name + "__fp16"], [name], name=f"fp16_out_{name}", to=TensorProto.FLOAT))
    for v in g.output:
        if v.name in float_outputs:
            v.type.tensor_type.elem_type = TensorProto.FLOAT
    nodes = head + list(g.node) + tail
    del g.node[:]
    g.node.extend(nodes)
    return m


def _constants(graph):
    """name -> numpy array of every initializer and Constant-node value in the graph."""
    found = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    for n in graph.node:
        if n.op_type == "Constant" and len(n.attribute) == 1 and n.attribute[0].name == "value":
            found[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
    return found


def _use_count(graph):
    uses = {o.name: 1 for o in graph.output}
    for n in graph.node:
        for x in n.input:
            uses[x] = uses.get(x, 0) + 1
        for sg in _subgraphs(n):
            for k, v in _use_count(sg).items():
                uses[k] = uses.get(k, 0) + v
    return uses


def quantize_dynamic(model, conv=True, depthwise=True, keep=()):
    """a8w8: MatMul and Conv with constant float weights run on 8-bit integers, in If branches too.

    Activations are quantized per inference to uint8 (DynamicQuantizeLinear), weights ahead of time per output
    channel: int8 for MatMulInteger, uint8 around 128 for ConvInteger. Results are rescaled to float32.
    Nodes named in keep stay float32. Returns (model, number of quantized nodes).
    """
    m = copy.deepcopy(model)
    opset = next(o.version for o in m.opset_import if o.domain in ("", "ai.onnx"))
    if opset < 11:  # DynamicQuantizeLinear needs opset 11
        m = version_converter.convert_version(m, 11)
    state = {"count": 0, "dq": 0}
    _quantize_graph(m.graph, {}, state, conv, depthwise, frozenset(keep))
    return m, state["count"]


def _quantize_graph(g, outer_consts, state, conv, depthwise, keep):
    consts = dict(outer_consts)
    consts.update(_constants(g))
    out_nodes, inits = [], []
    dq_of = {}  # activation name -> (q, scale, zero point), per graph: a branch cannot see its sibling's

    def dyn_quant(x):
        if x not in dq_of:
            k = state["dq"]
            state["dq"] += 1
            names = [f"{x}__q{k}", f"{x}__qs{k}", f"{x}__qz{k}"]
            out_nodes.append(helper.make_node("DynamicQuantizeLinear", [x], names, name=f"dq_{k}"))
            dq_of[x] = names
        return dq_of[x]

    def init(array, name):
        inits.append(numpy_helper.from_array(np.array(array, order="C", copy=False), name))
        return name

    for n in g.node:
        for sg in _subgraphs(n):
            _quantize_graph(sg, consts, state, conv, depthwise, keep)
        w = consts.get(n.input[1]) if len(n.input) > 1 and n.name not in keep else None
        if n.op_type == "MatMul" and w is not None and w.dtype == np.float32 and w.ndim == 2:
            k = state["count"]
            scale = np.abs(w).max(axis=0) / 127.0
            scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
            wq = np.clip(np.round(w / scale), -127, 127).astype(np.int8)
            xq, xs, xz = dyn_quant(n.input[0])
            acc = f"{n.output[0]}__acc{k}"
            out_nodes.append(helper.make_node("MatMulInteger", [xq, init(wq, f"mmw_q{k}"), xz], [acc], name=f"mmi_{k}"))
            accf = acc + "_f"
            out_nodes.append(helper.make_node("Cast", [acc], [accf], name=f"mmi_cast_{k}", to=TensorProto.FLOAT))
            s = f"{n.output[0]}__s{k}"
            out_nodes.append(helper.make_node("Mul", [xs, init(scale, f"mmw_s{k}")], [s], name=f"mmi_s_{k}"))
            out_nodes.append(helper.make_node("Mul", [accf, s], [n.output[0]], name=f"mmi_out_{k}"))
            state["count"] += 1
            continue
        if (conv and n.op_type == "Conv" and w is not None and w.dtype == np.float32 and w.ndim in (3, 4)):
            group = next((a.i for a in n.attribute if a.name == "group"), 1)
            if group > 1 and not depthwise:
                out_nodes.append(n)
                continue
            k = state["count"]
            c_out = w.shape[0]
            scale = np.abs(w.reshape(c_out, -1)).max(axis=1) / 127.0
            scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
            per_channel = [1, -1] + [1] * (w.ndim - 2)
            wq = (np.clip(np.round(w / scale.reshape([-1] + [1] * (w.ndim - 1))), -127, 127) + 128).astype(np.uint8)
            xq, xs, xz = dyn_quant(n.input[0])
            acc = f"{n.output[0]}__acc{k}"
            attrs = {a.name: helper.get_attribute_value(a) for a in n.attribute}
            out_nodes.append(helper.make_node("ConvInteger", [xq, init(wq, f"cw_q{k}"), xz,
                                                              init(np.array(128, np.uint8), f"cw_z{k}")],
                                              [acc], name=f"ci_{k}", **attrs))
            accf = acc + "_f"
            out_nodes.append(helper.make_node("Cast", [acc], [accf], name=f"ci_cast_{k}", to=TensorProto.FLOAT))
            s = f"{n.output[0]}__s{k}"
            out_nodes.append(helper.make_node("Mul", [xs, init(scale.reshape(per_channel), f"cw_s{k}")], [s],
                                              name=f"ci_s_{k}"))
            has_bias = len(n.input) > 2 and n.input[2]
            scaled = n.output[0] if not has_bias else f"{n.output[0]}__nobias{k}"
            out_nodes.append(helper.make_node("Mul", [accf, s], [scaled], name=f"ci_out_{k}"))
            if has_bias:
                b = consts.get(n.input[2])
                bias = init(b.reshape(per_channel).astype(np.float32), f"cb_{k}") if b is not None else n.input[2]
                out_nodes.append(helper.make_node("Add", [scaled, bias], [n.output[0]], name=f"ci_bias_{k}"))
            state["count"] += 1
            continue
        out_nodes.append(n)
    del g.node[:]
    g.node.extend(out_nodes)
    g.initializer.extend(inits)
    # Float weights that only fed quantized nodes are dead now.
    uses = _use_count(g)
    keep_init = [t for t in g.initializer if uses.get(t.name, 0) > 0]
    del g.initializer[:]
    g.initializer.extend(keep_init)
    live = [n for n in g.node if not (n.op_type == "Constant" and uses.get(n.output[0], 0) == 0)]
    del g.node[:]
    g.node.extend(live)
    del g.value_info[:]
