"""The accuracy checks the benchmark applies, used here to mark which variants pass their gate on the CPU."""

import math

import numpy as np

# A sample whose top two reference probabilities lie closer than this has no settled answer: a flip
# there says nothing about the variant.
DECISIVE_MARGIN = 0.1


def _softmax(v):
    e = np.exp(v - np.max(v))
    return e / e.sum()


def _cos_rows(r, o, width):
    r, o = r.reshape(-1, width), o.reshape(-1, width)
    num = (r * o).sum(axis=1)
    den = np.maximum(np.sqrt((r * r).sum(axis=1)) * np.sqrt((o * o).sum(axis=1)), 1e-12)
    # Rows that agree exactly (all zeros on both sides, or equal tiny values under the floor) read as 1.
    same = (r == o).all(axis=1)
    return np.where(same, 1.0, num / den)


def snr_db(ref, out):
    ref, out = np.asarray(ref, np.float64).ravel(), np.asarray(out, np.float64).ravel()
    d = np.linalg.norm(out - ref)
    if d == 0:
        return 120.0
    a = np.linalg.norm(ref)
    if not a > 0 or not math.isfinite(d):
        return None
    return min(20 * math.log10(a / d), 120.0)


def output_fidelity(reference, outputs):
    """snr_db and cosine over every float output, concatenated in the reference's order."""
    names = [k for k in reference if k in outputs and reference[k].dtype.kind == "f" and reference[k].size > 0
             and outputs[k].size == reference[k].size]
    if not names:
        return None
    r = np.concatenate([reference[k].astype(np.float64).ravel() for k in names])
    o = np.concatenate([outputs[k].astype(np.float64).ravel() for k in names])
    s = snr_db(r, o)
    b = np.linalg.norm(o)
    return {"snr_db": s, "cosine": float(r @ o / (np.linalg.norm(r) * b)) if b > 0 else 0.0}


def top2_margin(p):
    """How far the most likely class leads the second in the probabilities p."""
    ps = np.sort(np.asarray(p, np.float64).ravel())
    return float(ps[-1] - ps[-2])


def decisive_margin(logits):
    """The top-2 margin of one sample's logits, the way the eval reads its reference."""
    return top2_margin(_softmax(np.asarray(logits, np.float64).ravel()))


def eval_metrics(kind, refs, outputs, inputs):
    """The eval-set metrics of one variant: refs holds all samples (sample first), outputs one map per sample."""
    scored = next(k for k in refs if "__" not in k)
    r_all = refs[scored].astype(np.float64)
    n = r_all.shape[0]
    m = r_all.size // n
    r = r_all.reshape(n, m)
    o = np.stack([outputs[i][scored].astype(np.float64).reshape(m) for i in range(n)])
    metrics = {"n": n}
    if kind in ("logits", "lm_logits"):
        kls, flips, decisive, top5_miss = [], 0, 0, 0
        for i in range(n):
            p, q = _softmax(r[i]), _softmax(o[i])
            kls.append(float(np.sum(p * (np.log(p + 1e-12) - np.log(q + 1e-12)))))
            is_decisive = top2_margin(p) >= DECISIVE_MARGIN
            a, b = int(np.argmax(r[i])), int(np.argmax(o[i]))
            decisive += is_decisive
            flips += is_decisive and a != b
            top5 = np.argsort(r[i], kind="stable")[-min(5, m):]
            top5_miss += b not in top5
        metrics.update({"mean_kl": float(np.mean(kls)), "snr_db": snr_db(r, o),
                        "mean_cosine": float(np.mean(_cos_rows(r, o, m))), "n_decisive": int(decisive),
                        "flips": int(flips), "top5_miss": int(top5_miss)})
    elif kind == "dense":
        width = r_all.shape[-1]
        cos = _cos_rows(r, o, width)
        w = inputs["attention_mask"].astype(np.float64).ravel() if "attention_mask" in inputs else np.ones(cos.size)
        metrics.update({"token_cosine": float((cos * w).sum() / max(w.sum(), 1.0)), "snr_db": snr_db(r, o)})
    elif kind == "embedding":
        cos = _cos_rows(r, o, m)
        metrics.update({"mean_cosine": float(np.mean(cos)), "p10_cosine": float(np.percentile(cos, 10)),
                        "snr_db": snr_db(r, o)})
    return metrics


_BOUNDS = {"min_snr_db": ("snr_db", 1), "max_mean_kl": ("mean_kl", -1), "max_flips": ("flips", -1),
           "max_top5_miss": ("top5_miss", -1), "min_miou": ("miou", 1), "min_token_cosine": ("token_cosine", 1),
           "min_mean_cosine": ("mean_cosine", 1), "min_p10_cosine": ("p10_cosine", 1),
           "min_cosine": ("cosine", 1)}


def check_gate(metrics, gate):
    """True when every bound of the gate that the metrics can answer holds."""
    if not metrics or not gate:
        return None
    for key, bound in gate.items():
        if key not in _BOUNDS or bound is None:
            continue
        metric, direction = _BOUNDS[key]
        value = metrics.get(metric)
        if value is None or (value - bound) * direction < 0:
            return False
    return True
