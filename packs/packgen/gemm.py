"""GEMM chain workload files for the cuBLASLt backend, and the chain as the device computes it.

A file is one JSON header line, padding up to "data_offset", then L row-major K x K weight matrices in the
precision's element format. The 8-bit precisions carry per-layer scales: x_scales[i] of layer i's input
(L + 1 values), w_scales[i] of layer i's weights (L values).
"""

import json

import numpy as np

PRECISIONS = ("fp16", "bf16", "tf32", "fp8", "a8w8")
ELEMENT_SIZE = {"fp16": 2, "bf16": 2, "tf32": 4, "fp8": 1, "a8w8": 1}
ACT_WEIGHTS = {"fp16": ("fp16", "fp16"), "bf16": ("bf16", "bf16"), "tf32": ("tf32", "tf32"),
               "fp8": ("fp8", "fp8"), "a8w8": ("int8", "int8")}
E4M3_MAX = 448.0
INT8_MAX = 127.0


def bf16_bits(x):
    """float32 -> bfloat16 bits, nearest even; infinities and NaN are cut, never rounded."""
    b = np.asarray(x, np.float32).view(np.uint32)
    upper = (b >> 16).astype(np.uint32)
    lower = b & 0xFFFF
    special = ((b >> 23) & 0xFF) == 0xFF
    up = ((lower > 0x8000) | ((lower == 0x8000) & ((upper & 1) == 1))) & ~special
    return (upper + up.astype(np.uint32)).astype(np.uint16)


def bf16_value(bits):
    return (np.asarray(bits, np.uint16).astype(np.uint32) << 16).view(np.float32)


def tf32_round(x):
    """float32 rounded to 10 mantissa bits, nearest even; infinities and NaN unchanged."""
    b = np.asarray(x, np.float32).view(np.uint32).copy()
    normal = ((b >> 23) & 0xFF) != 0xFF
    r = (b + np.uint32(0xFFF) + ((b >> 13) & 1)) & np.uint32(0xFFFFE000)
    return np.where(normal, r, b).astype(np.uint32).view(np.float32)


def e4m3_bits(x):
    """float32 -> FP8 E4M3 bytes: nearest even, saturating at 448, NaN 0xFF, no infinities."""
    x = np.asarray(x, np.float32)
    sign = ((x.view(np.uint32) >> 31).astype(np.uint8)) << 7
    a = np.abs(x.astype(np.float64))
    f, e = np.frexp(a)
    big_e = e + 6
    sub = big_e <= 0
    m = np.where(sub, a * 512.0, (2.0 * f - 1.0) * 8.0)
    big_e = np.where(sub, 0, big_e)
    r = np.floor(m)
    frac = m - r
    r = r + ((frac > 0.5) | ((frac == 0.5) & (np.fmod(r, 2.0) != 0))).astype(np.float64)
    code = np.minimum(r + 8 * big_e, 0x7E).astype(np.int64)
    out = np.where(a >= E4M3_MAX, 0x7E, code)
    out = np.where(a == 0, 0, out)
    out = (sign | out.astype(np.uint8)).astype(np.uint8)
    return np.where(np.isnan(x), np.uint8(0xFF), out).astype(np.uint8)


def e4m3_value(b):
    b = np.asarray(b, np.uint8).astype(np.int64)
    m = b & 7
    e = (b & 0x7F) >> 3
    v = np.where(e == 0, m * 2.0 ** -9, (8 + m) * np.power(2.0, e - 10))
    v = np.where(b & 0x80, -v, v)
    v = np.where((b & 0x7F) == 0x7F, np.nan, v)
    return v.astype(np.float32)


def encode(values, precision, scale=1.0):
    """Real values -> device-format bytes (row-major). 8-bit values are divided by the scale first."""
    v = np.asarray(values, np.float32)
    if precision == "fp16":
        return v.astype(np.float16).tobytes()
    if precision == "bf16":
        return bf16_bits(v).tobytes()
    if precision == "tf32":
        return v.tobytes()
    inv = np.float32(1.0) / np.float32(scale)
    if precision == "fp8":
        return e4m3_bits(inv * v).tobytes()
    return np.clip(np.rint(inv * v), -127, 127).astype(np.int8).tobytes()


def decode(data, precision, shape, scale=1.0):
    """Device-format bytes -> float64 values."""
    if precision == "fp16":
        v = np.frombuffer(data, np.float16).astype(np.float64)
    elif precision == "bf16":
        v = bf16_value(np.frombuffer(data, np.uint16)).astype(np.float64)
    elif precision == "tf32":
        v = np.frombuffer(data, np.float32).astype(np.float64)
    elif precision == "fp8":
        v = e4m3_value(np.frombuffer(data, np.uint8)).astype(np.float64) * scale
    else:
        v = np.frombuffer(data, np.int8).astype(np.float64) * scale
    return v.reshape(shape)


def quantise(v, precision, scale, last):
    """What the device stores after a layer, as real values."""
    if precision == "fp16":
        return v.astype(np.float32).astype(np.float16).astype(np.float64)
    if precision == "bf16":
        return bf16_value(bf16_bits(v.astype(np.float32))).astype(np.float64)
    if precision == "tf32":
        f = v.astype(np.float32)
        return (f if last else tf32_round(f)).astype(np.float64)
    if precision == "fp8":
        return e4m3_value(e4m3_bits((v / scale).astype(np.float32))).astype(np.float64) * scale
    return np.clip(np.rint(v / scale), -128, 127) * scale


def act_maxima(x, ws):
    """Largest magnitude of the input and of every layer's output of the float64 chain."""
    cur = x.astype(np.float64)
    out = [float(np.abs(cur).max())]
    for w in ws:
        cur = np.maximum(cur @ w.astype(np.float64), 0.0)
        out.append(float(cur.max()))
    return out


def scales(x, ws, precision, maxima=None):
    """Per-layer scales from the float chain on the given input: each range maps to the format's largest value."""
    if precision not in ("fp8", "a8w8"):
        return None, None
    top = E4M3_MAX if precision == "fp8" else INT8_MAX
    xs = [float(np.float32(max(a, 1e-12) / top)) for a in (maxima or act_maxima(x, ws))]
    wsc = [float(np.float32(max(np.abs(w).max(), 1e-12) / top)) for w in ws]
    return xs, wsc


def gemm_bytes(ws, m, precision, x_scales=None, w_scales=None):
    """The whole file: header line, padding to a 64-byte data offset, then the encoded weights."""
    k = ws[0].shape[0]
    header = {"shape": [m, k, len(ws)], "label": precision, "data_offset": 0}
    if x_scales is not None:
        header["x_scales"] = x_scales
        header["w_scales"] = w_scales
    offset = 64
    while True:
        header["data_offset"] = offset
        line = json.dumps(header, separators=(",", ":")).encode() + b"\n"
        if len(line) <= offset:
            break
        offset += 64
    body = b"".join(encode(w, precision, 1.0 if w_scales is None else w_scales[i]) for i, w in enumerate(ws))
    return line + b"\0" * (offset - len(line)) + body


def device_chain(x, ws, precision, x_scales=None, w_scales=None):
    """The chain as the device computes it: encoded input and weights, float64 sums, requantised layers."""
    m, k = x.shape
    cur = decode(encode(x, precision, x_scales[0] if x_scales else 1.0), precision, (m, k),
                 x_scales[0] if x_scales else 1.0)
    if precision == "tf32":
        cur = tf32_round(cur.astype(np.float32)).astype(np.float64)
    for i, w in enumerate(ws):
        wsc = w_scales[i] if w_scales else 1.0
        wd = decode(encode(w, precision, wsc), precision, (k, k), wsc)
        if precision == "tf32":
            wd = tf32_round(wd.astype(np.float32)).astype(np.float64)
        nxt = np.maximum(cur @ wd, 0.0)
        cur = quantise(nxt, precision, x_scales[i + 1] if x_scales else 1.0, i + 1 == len(ws))
    return cur
