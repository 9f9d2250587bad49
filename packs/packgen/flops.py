"""Exact FLOP counts of a model at its workload's input shapes.

Two operations per multiply-accumulate of MatMul, Gemm, Conv, ConvTranspose and LSTM; element-wise work is
not counted. The shapes come from the runtime itself: `probe_model` adds the shapes of every counted node's
operands as extra outputs (threaded out of If branches, with a tag naming the branch taken), the reference
step runs it once on the workload's inputs, and `count` reads the shapes back.
"""

import copy

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

COUNTED = ("MatMul", "Gemm", "Conv", "ConvTranspose", "LSTM")


def _probe_graph(graph, prefix, plan):
    """Adds shape outputs to `graph`; returns the ids (names) of the outputs it added, in order.

    plan["nodes"]: tag -> counted node; plan["desc"]: output id -> ("shape", tag, j) | ("flag", tag) |
    ("if", tag, k, then ids, else ids), the last meaning "position k of whichever branch ran".
    """
    added = []
    nodes = []
    for idx, n in enumerate(graph.node):
        nodes.append(n)
        tag = f"{prefix}{idx}"
        if n.op_type in COUNTED:
            operands = {"MatMul": [n.input[0], n.output[0]], "Gemm": [n.input[0], n.output[0]],
                        "Conv": [n.output[0]], "ConvTranspose": [n.input[0]], "LSTM": [n.input[0]]}[n.op_type]
            for j, v in enumerate(operands):
                out = f"__probe_{tag}_{j}"
                nodes.append(helper.make_node("Shape", [v], [out], name=f"__probe_shape_{tag}_{j}"))
                plan["desc"][out] = ("shape", tag, j)
                added.append(out)
            plan["nodes"][tag] = n
        elif n.op_type == "If":
            branches = {}
            for a in n.attribute:
                if a.name in ("then_branch", "else_branch"):
                    branches[a.name] = _probe_graph(a.g, f"{tag}{a.name[0]}.", plan)
            then_ids, else_ids = branches["then_branch"], branches["else_branch"]
            width = max(len(then_ids), len(else_ids))
            for a in n.attribute:
                if a.name not in ("then_branch", "else_branch"):
                    continue
                mine = then_ids if a.name == "then_branch" else else_ids
                for k in range(len(mine), width):
                    name = f"__probe_pad_{tag}{a.name[0]}_{k}"
                    a.g.node.append(helper.make_node("Constant", [], [name], name=name,
                                                     value=numpy_helper.from_array(np.zeros([0], np.int64))))
                    a.g.output.append(helper.make_tensor_value_info(name, TensorProto.INT64, None))
                flag = f"__probe_flag_{tag}{a.name[0]}"
                a.g.node.append(helper.make_node("Constant", [], [flag], name=flag,
                                                 value=numpy_helper.from_array(
                                                     np.array([1 if a.name == "then_branch" else 0], np.int64))))
                a.g.output.append(helper.make_tensor_value_info(flag, TensorProto.INT64, None))
            outs = [f"__probe_if_{tag}_{k}" for k in range(width)]
            n.output.extend(outs + [f"__probe_if_{tag}_flag"])
            for k, name in enumerate(outs):
                plan["desc"][name] = ("if", tag, k, then_ids, else_ids)
                added.append(name)
            plan["desc"][f"__probe_if_{tag}_flag"] = ("flag", tag)
            added.append(f"__probe_if_{tag}_flag")
    del graph.node[:]
    graph.node.extend(nodes)
    for name in added:
        graph.output.append(helper.make_tensor_value_info(name, TensorProto.INT64, None))
    return added


def probe_model(model):
    """(probe model, plan): the model with operand shapes as extra outputs, and what they describe."""
    m = copy.deepcopy(model)
    plan = {"nodes": {}, "desc": {}}
    plan["top"] = _probe_graph(m.graph, "", plan)
    return m, plan


def _resolve(outputs, plan):
    """Maps (node tag, operand index) -> shape from the probe run's outputs."""
    values = {name: [int(x) for x in outputs[name].reshape(-1)] for name in plan["top"]}
    flags = {plan["desc"][name][1]: v[0] for name, v in values.items() if plan["desc"][name][0] == "flag"}
    shapes = {}
    pending = list(values.items())
    while pending:
        name, value = pending.pop()
        desc = plan["desc"][name]
        if desc[0] == "shape":
            shapes[(desc[1], desc[2])] = value
        elif desc[0] == "if":
            _, tag, k, then_ids, else_ids = desc
            taken = then_ids if flags[tag] == 1 else else_ids
            if k < len(taken):
                inner = plan["desc"][taken[k]]
                if inner[0] == "flag":
                    flags[inner[1]] = value[0]
                pending.append((taken[k], value))
    return shapes


def _const_shapes(model):
    found = {}

    def walk(g):
        for t in g.initializer:
            found[t.name] = list(t.dims)
        for n in g.node:
            if n.op_type == "Constant" and n.attribute and n.attribute[0].name == "value":
                found[n.output[0]] = list(n.attribute[0].t.dims)
            for a in n.attribute:
                if a.type == onnx.AttributeProto.GRAPH:
                    walk(a.g)
    walk(model.graph)
    return found


def count(model, plan, outputs):
    """FLOPs of one inference from the probe run's outputs (name -> array)."""
    shapes = _resolve(outputs, plan)
    consts = _const_shapes(model)
    total = 0
    for tag, n in plan["nodes"].items():
        if (tag, 0) not in shapes:
            continue  # in a branch that did not run
        op = n.op_type
        if op in ("MatMul", "Gemm"):
            a, y = shapes[(tag, 0)], shapes[(tag, 1)]
            trans_a = next((x.i for x in n.attribute if x.name == "transA"), 0)
            k = a[-2] if (op == "Gemm" and trans_a) else a[-1]
            total += 2 * int(np.prod(y)) * k
        elif op == "Conv":
            w = consts[n.input[1]]
            total += 2 * int(np.prod(shapes[(tag, 0)])) * int(np.prod(w[1:]))
        elif op == "ConvTranspose":
            w = consts[n.input[1]]
            total += 2 * int(np.prod(shapes[(tag, 0)])) * int(np.prod(w[1:]))
        elif op == "LSTM":
            seq, batch = shapes[(tag, 0)][0], shapes[(tag, 0)][1]
            hidden = next(x.i for x in n.attribute if x.name == "hidden_size")
            direction = next((x.s.decode() for x in n.attribute if x.name == "direction"), "forward")
            dirs = 2 if direction == "bidirectional" else 1
            inp = shapes[(tag, 0)][2]
            total += 2 * seq * batch * dirs * 4 * hidden * (inp + hidden)
    return total
