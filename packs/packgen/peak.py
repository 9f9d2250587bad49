"""Peak tests: chains of L square K x K matrix multiplications on an M x K activation, each followed by ReLU."""

import functools

import numpy as np

from . import gemm, util
from .graph import Graph

# (M, K, L, tier). The standard shapes keep one inference of a laptop CPU well under a second; the large
# batch quadruples M of the first chain to keep a discrete GPU busy.
SHAPES = [(1024, 1024, 4, "standard"), (512, 512, 8, "standard"), (4096, 1024, 4, "large")]


def workload_id(m, k, layers):
    return f"peak_{m}x{k}x{layers}"


def flops(m, k, layers):
    # Two operations per multiply-accumulate; ReLU is not counted.
    return 2 * m * k * k * layers


def weights(m, k, layers):
    r = util.rng(f"peak-weights/{k}x{layers}")
    # He scaling keeps the activations' size steady through the ReLU chain.
    return [(r.standard_normal((k, k)) * np.sqrt(2.0 / k)).astype(np.float32) for _ in range(layers)]


def inputs(m, k, layers):
    # Post-ReLU-like, non-negative activations, so the 8-bit chain runs unsigned throughout.
    return {"x": util.rng(f"peak-input/{m}x{k}").random((m, k), dtype=np.float32)}


def build(m, k, layers, precision):
    ws = weights(m, k, layers)
    g = Graph(workload_id(m, k, layers))
    x = g.input("x", np.float32, [m, k])
    if precision in ("fp32", "fp16"):
        dt = np.float32 if precision == "fp32" else np.float16
        h = x if precision == "fp32" else g.op("Cast", [x], "x16", to=10)
        for i, w in enumerate(ws):
            h = g.op("Relu", [g.op("MatMul", [h, g.const(w.astype(dt), f"w{i}")], f"mm{i}")], f"relu{i}")
        if precision == "fp16":
            h = g.op("Cast", [h], "y32", to=1)
        g.nodes[-1].output[0] = "y"
    elif precision == "a8w8":
        # Scales from the float chain on the test's own input, rounded so numeric noise cannot move them.
        xs = [np.float32(util.round_sig(a * 1.02 / 255.0)) for a in _maxima(m, k, layers)]
        zero_u8 = g.const(np.array(0, np.uint8), "zp_u8")
        zero_s8 = g.const(np.array(0, np.int8), "zp_s8")
        h = g.op("QuantizeLinear", [x, g.const(np.array(xs[0], np.float32), "xs0"), zero_u8], "xq")
        for i, w in enumerate(ws):
            wscale = np.float32(util.round_sig(np.abs(w).max() / 127.0))
            wq = np.clip(np.round(w / wscale), -127, 127).astype(np.int8)
            # An unsigned output with zero point 0 saturates negatives to 0: the ReLU comes for free.
            h = g.op("QLinearMatMul",
                     [h, g.const(np.array(xs[i], np.float32), f"xs{i}"), zero_u8,
                      g.const(wq, f"wq{i}"), g.const(np.array(wscale, np.float32), f"ws{i}"), zero_s8,
                      g.const(np.array(xs[i + 1], np.float32), f"ys{i}"), zero_u8], f"qmm{i}")
        g.op("DequantizeLinear", [h, g.const(np.array(xs[-1], np.float32), "ysL"), zero_u8], out_names=["y"])
    else:
        raise ValueError(precision)
    g.output("y", np.float32, [m, k])
    return g.model()


@functools.lru_cache(maxsize=None)
def _maxima(m, k, layers):
    return tuple(gemm.act_maxima(inputs(m, k, layers)["x"], weights(m, k, layers)))


def gemm_variant(m, k, layers, precision, rows=None):
    """A cuBLASLt variant from the same seeded weights: the GEMM file's bytes and the output the device
    should give on the first `rows` rows of the test's input (each layer requantised as the device stores
    it; rows are independent through the chain, so a sample of them checks the gate at a fraction of the cost)."""
    ws = weights(m, k, layers)
    x = inputs(m, k, layers)["x"]
    maxima = _maxima(m, k, layers) if precision in ("fp8", "a8w8") else None
    xs, wsc = gemm.scales(x, ws, precision, maxima)
    return gemm.gemm_bytes(ws, m, precision, xs, wsc), gemm.device_chain(x[:rows], ws, precision, xs, wsc)
