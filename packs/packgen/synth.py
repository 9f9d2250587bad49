"""Synthetic networks with seeded weights: a transformer encoder (sentence embeddings) and a small
decoder-only language model (prefill, next-token logits)."""

import numpy as np

from . import util
from .graph import Graph

ENCODER = {"vocab": 4096, "d": 256, "heads": 4, "ffn": 1024, "layers": 4, "seq": 128}
DECODER = {"vocab": 4096, "d": 256, "heads": 4, "ffn": 1024, "layers": 4, "seq": 64}


class _Weights:
    def __init__(self, name):
        self.r = util.rng(name)

    def normal(self, shape, std):
        return (self.r.standard_normal(shape) * std).astype(np.float32)


def _layer_norm(g, x, w, d, name):
    return g.op("LayerNormalization", [x, g.const(1.0 + w.normal([d], 0.02), f"{name}_g"),
                                       g.const(w.normal([d], 0.02), f"{name}_b")], name, axis=-1, epsilon=1e-5)


def _gelu(g, x):
    # Exact GELU written out: 0.5 x (1 + erf(x / sqrt 2)).
    e = g.op("Erf", [g.op("Mul", [x, g.const(np.array(1 / np.sqrt(2), np.float32), "rsqrt2")])])
    return g.op("Mul", [g.op("Mul", [x, g.const(np.array(0.5, np.float32), "half")]),
                        g.op("Add", [e, g.const(np.array(1.0, np.float32), "one")])], "gelu")


def _block(g, h, mask_add, w, cfg, i):
    d, heads, ffn, t = cfg["d"], cfg["heads"], cfg["ffn"], cfg["seq"]
    dh = d // heads
    x = _layer_norm(g, h, w, d, f"ln1_{i}")

    def heads_of(v):
        r = g.op("Reshape", [v, g.const(np.array([1, t, heads, dh], np.int64), "shp")])
        return g.op("Transpose", [r], perm=[0, 2, 1, 3])

    def proj(v, name):
        return g.op("Add", [g.op("MatMul", [v, g.const(w.normal([d, d], 1 / np.sqrt(d)), f"{name}_w")]),
                            g.const(w.normal([d], 0.02), f"{name}_b")], name)

    q, k, v = heads_of(proj(x, f"q{i}")), heads_of(proj(x, f"k{i}")), heads_of(proj(x, f"v{i}"))
    kt = g.op("Transpose", [k], perm=[0, 1, 3, 2])
    scores = g.op("Mul", [g.op("MatMul", [q, kt]), g.const(np.array(1 / np.sqrt(dh), np.float32), "rs")])
    p = g.op("Softmax", [g.op("Add", [scores, mask_add])], axis=-1)
    ctx = g.op("Reshape", [g.op("Transpose", [g.op("MatMul", [p, v])], perm=[0, 2, 1, 3]),
                           g.const(np.array([1, t, d], np.int64), "shp")])
    h = g.op("Add", [h, proj(ctx, f"o{i}")], f"res_a{i}")
    x = _layer_norm(g, h, w, d, f"ln2_{i}")
    up = g.op("Add", [g.op("MatMul", [x, g.const(w.normal([d, ffn], 1 / np.sqrt(d)), f"up{i}_w")]),
                      g.const(w.normal([ffn], 0.02), f"up{i}_b")])
    down = g.op("Add", [g.op("MatMul", [_gelu(g, up), g.const(w.normal([ffn, d], 1 / np.sqrt(ffn)), f"dn{i}_w")]),
                        g.const(w.normal([d], 0.02), f"dn{i}_b")])
    return g.op("Add", [h, down], f"res_f{i}")


def encoder():
    cfg = ENCODER
    w = _Weights("encoder-weights")
    d, t = cfg["d"], cfg["seq"]
    g = Graph("text_encoder")
    ids = g.input("input_ids", np.int64, [1, t])
    mask = g.input("attention_mask", np.int64, [1, t])
    tok = g.op("Gather", [g.const(w.normal([cfg["vocab"], d], 1.0), "wte"), ids], axis=0)
    h = g.op("Add", [tok, g.const(w.normal([1, t, d], 0.1), "wpe")], "emb")
    maskf = g.op("Cast", [mask], "maskf", to=1)
    # Padding positions get a large negative score (kept within fp16 range).
    mask_add = g.op("Reshape", [g.op("Mul", [g.op("Sub", [g.const(np.array(1.0, np.float32), "one"), maskf]),
                                             g.const(np.array(-1e4, np.float32), "neg")]),
                                g.const(np.array([1, 1, 1, t], np.int64), "mshape")], "mask_add")
    for i in range(cfg["layers"]):
        h = _block(g, h, mask_add, w, cfg, i)
    h = _layer_norm(g, h, w, d, "ln_f")
    # Masked mean over the tokens, then unit length.
    m3 = g.op("Unsqueeze", [maskf, g.const(np.array([2], np.int64), "ax")])
    summed = g.op("ReduceSum", [g.op("Mul", [h, m3]), g.const(np.array([1], np.int64), "ax1")], keepdims=0)
    count = g.op("Max", [g.op("ReduceSum", [maskf, g.const(np.array([1], np.int64), "ax1")], keepdims=1),
                         g.const(np.array(1.0, np.float32), "one")])
    pooled = g.op("Div", [summed, count])
    norm = g.op("Max", [g.op("ReduceL2", [pooled], axes=[1], keepdims=1),
                        g.const(np.array(1e-6, np.float32), "eps")])
    g.op("Div", [pooled, norm], out_names=["embedding"])
    g.output("embedding", np.float32, [1, d])
    return g.model()


def decoder():
    cfg = DECODER
    w = _Weights("decoder-weights")
    d, t, v = cfg["d"], cfg["seq"], cfg["vocab"]
    g = Graph("tiny_lm")
    ids = g.input("input_ids", np.int64, [1, t])
    tok = g.op("Gather", [g.const(w.normal([v, d], 1.0), "wte"), ids], axis=0)
    h = g.op("Add", [tok, g.const(w.normal([1, t, d], 0.1), "wpe")], "emb")
    causal = np.triu(np.full((t, t), -1e4, np.float32), 1).reshape(1, 1, t, t)
    mask_add = g.const(causal, "causal")
    for i in range(cfg["layers"]):
        h = _block(g, h, mask_add, w, cfg, i)
    last = g.op("Gather", [h, g.const(np.array(t - 1, np.int64), "last")], axis=1)
    last = _layer_norm(g, last, w, d, "ln_f")
    # A wide head spreads the logits so that next-token choices are often decisive.
    g.op("MatMul", [last, g.const(w.normal([d, v], 4.0 / np.sqrt(d)), "head")], out_names=["logits"])
    g.output("logits", np.float32, [1, v])
    return g.model()


def encoder_inputs(r, n):
    """n samples of token ids with a mask of varying lengths (stacked on a leading axis)."""
    t = ENCODER["seq"]
    ids = r.integers(1, ENCODER["vocab"], size=(n, t), dtype=np.int64)
    lengths = r.integers(t // 4, t + 1, size=n)
    mask = (np.arange(t)[None, :] < lengths[:, None]).astype(np.int64)
    return {"input_ids": ids * mask, "attention_mask": mask}


def decoder_inputs(r, n):
    return {"input_ids": r.integers(1, DECODER["vocab"], size=(n, DECODER["seq"]), dtype=np.int64)}
