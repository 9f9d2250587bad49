#!/usr/bin/python3
"""The FLOP probe counts the branch of an If that ran, nested Ifs included, from the runtime's own shapes.

  flop_probe_test.py <source dir> <kestrum-packref> <libkestrum_ort.so>
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from onnx import TensorProto, helper, numpy_helper


def conv_branch(name, c_out, k, extra=None):
    w = numpy_helper.from_array(np.ones((c_out, 4, k), np.float32), f"{name}_w")
    nodes = [helper.make_node("Constant", [], [f"{name}_w"], value=w),
             helper.make_node("Conv", ["x", f"{name}_w"], [f"{name}_y"], kernel_shape=[k])]
    nodes += extra or []
    last = nodes[-1].output[0]
    nodes.append(helper.make_node("ReduceSum", [last], [f"{name}_s"], keepdims=0))
    return helper.make_graph(nodes, name, [], [helper.make_tensor_value_info(f"{name}_s", TensorProto.FLOAT, None)])


def model():
    # then: Conv 4->6, k3 on length 10 (out length 8), then an inner If on the same flag whose then-branch
    # runs a MatMul [1,6,8] x [8,5]; else: Conv 4->2, k1 (out length 10).
    mm_w = numpy_helper.from_array(np.ones((8, 5), np.float32), "mm_w")
    inner_then = helper.make_graph(
        [helper.make_node("Constant", [], ["mm_w"], value=mm_w),
         helper.make_node("MatMul", ["t_y", "mm_w"], ["mm_y"]),
         helper.make_node("ReduceSum", ["mm_y"], ["i_s"], keepdims=0)],
        "inner_then", [], [helper.make_tensor_value_info("i_s", TensorProto.FLOAT, None)])
    inner_else = helper.make_graph(
        [helper.make_node("ReduceSum", ["t_y"], ["e_s"], keepdims=0)],
        "inner_else", [], [helper.make_tensor_value_info("e_s", TensorProto.FLOAT, None)])
    inner = helper.make_node("If", ["flag"], ["t_inner"], then_branch=inner_then, else_branch=inner_else)
    then_g = conv_branch("t", 6, 3, [inner, helper.make_node("Identity", ["t_inner"], ["t_out"])])
    else_g = conv_branch("e", 2, 1)
    g = helper.make_graph(
        [helper.make_node("If", ["flag"], ["y"], then_branch=then_g, else_branch=else_g)], "probe_test",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4, 10]),
         helper.make_tensor_value_info("flag", TensorProto.BOOL, [])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    return m


def main():
    src, packref, lib = sys.argv[1:4]
    sys.path.insert(0, os.path.join(src, "packs"))
    from packgen import flops

    m = model()
    probe, plan = flops.probe_model(m)
    cases = {True: 2 * (6 * 8) * (4 * 3) + 2 * (6 * 5) * 8, False: 2 * (2 * 10) * (4 * 1)}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "probe.onnx")
        with open(path, "wb") as f:
            f.write(probe.SerializeToString())
        np.save(os.path.join(tmp, "x.npy"), np.ones((1, 4, 10), np.float32))
        jobs = {"jobs": [{"model": path, "sets": []}]}
        for flag in cases:
            np.save(os.path.join(tmp, f"flag{flag}.npy"), np.array(flag))
            jobs["jobs"][0]["sets"].append({"inputs": {"x": os.path.join(tmp, "x.npy"),
                                                       "flag": os.path.join(tmp, f"flag{flag}.npy")},
                                            "out": os.path.join(tmp, f"out{flag}")})
        with open(os.path.join(tmp, "jobs.json"), "w") as f:
            json.dump(jobs, f)
        subprocess.run([packref, "--lib", lib, "--jobs", os.path.join(tmp, "jobs.json")], check=True)
        for flag, want in cases.items():
            out = os.path.join(tmp, f"out{flag}")
            with open(os.path.join(out, "index.json")) as f:
                names = json.load(f)["outputs"]
            outputs = {n: np.load(os.path.join(out, f"{i}.npy")) for i, n in enumerate(names)}
            assert names[0] == "y", names
            got = flops.count(m, plan, outputs)
            assert got == want, f"flag {flag}: counted {got} FLOPs, want {want}"
            print(f"flag {flag}: {got} FLOPs")


if __name__ == "__main__":
    main()
