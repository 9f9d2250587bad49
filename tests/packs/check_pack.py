#!/usr/bin/python3
"""Checks the built default pack: every file the manifest names exists with its SHA-256, every variant runs
on the CPU through the backend library, every fp32 variant reproduces its reference above its gate, and
every other variant either passes its gate or is marked "validated": false.

  check_pack.py <pack> <kestrum-packref> <libkestrum_ort.so>     (exit 77: the pack has no references)
"""

import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

SKIP = 77


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def load_npz(path):
    with np.load(path, allow_pickle=False) as z:
        return {k: z[k] for k in z.files}


def snr_db(ref, out):
    r = np.concatenate([ref[k].astype(np.float64).ravel() for k in ref if ref[k].dtype.kind == "f"])
    o = np.concatenate([out[k].astype(np.float64).ravel() for k in ref if ref[k].dtype.kind == "f"])
    d = np.linalg.norm(o - r)
    return 120.0 if d == 0 else min(20 * math.log10(np.linalg.norm(r) / d), 120.0)


def preprocess(images, pre):
    """Channels-last uint8 pictures to the model's float32 layout, in float32 arithmetic."""
    x = images.astype(np.float32) * np.float32(pre.get("scale", 1 / 255))
    if "mean" in pre:
        x = (x - np.array(pre["mean"], np.float32)) / np.array(pre["std"], np.float32)
    return x.transpose(0, 3, 1, 2) if pre.get("layout", "nchw") == "nchw" else x


def eval_samples(w, pack, main):
    ev = w["eval"]
    arrays = load_npz(os.path.join(pack, ev["inputs"]))
    for k, a in arrays.items():
        if "preprocess" in ev and a.dtype == np.uint8 and a.ndim == 4:
            arrays[k] = preprocess(a, ev["preprocess"])
    samples = []
    for i in range(ev["n"]):
        s = {}
        for k, a in arrays.items():
            model_in = main.get(k)
            x = a[i] if model_in is not None and a.ndim == model_in.ndim + 1 else a[i:i + 1]
            if model_in is not None:
                x = x.reshape(model_in.shape).astype(model_in.dtype)
            s[k] = np.array(x, order="C")
        samples.append(s)
    return samples


def run(packref, lib, jobs, tmp):
    path = os.path.join(tmp, "jobs.json")
    with open(path, "w") as f:
        json.dump({"jobs": jobs}, f)
    subprocess.run([packref, "--lib", lib, "--jobs", path], check=True)


def read_outputs(folder):
    with open(os.path.join(folder, "index.json")) as f:
        names = json.load(f)["outputs"]
    return {n: np.load(os.path.join(folder, f"{i}.npy")) for i, n in enumerate(names)}


def main():
    pack, packref, lib = sys.argv[1:4]
    with open(os.path.join(pack, "manifest.json"), "rb") as f:
        manifest = json.loads(f.read().decode("utf-8"))
    workloads = manifest["workloads"]
    if not all("reference" in w for w in workloads):
        print("the pack was built without references")
        return SKIP
    assert os.path.getsize(os.path.join(pack, "LICENSES")) > 0
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        jobs, checks = [], []
        for w in workloads:
            assert w.get("license"), f"{w['id']}: no license"
            files = [(w["inputs"], w["inputs_sha256"]), (w["reference"], w["reference_sha256"])]
            if "eval" in w:
                files += [(w["eval"]["inputs"], w["eval"]["sha256"]["inputs"]),
                          (w["eval"]["reference"], w["eval"]["sha256"]["reference"])]
            files += [(v["path"], v["sha256"]) for v in w["variants"]]
            for rel, digest in files:
                assert not os.path.isabs(rel) and ".." not in rel.split("/"), f"{w['id']}: path {rel}"
                got = sha256(os.path.join(pack, rel))
                assert got == digest, f"{w['id']}: {rel}: SHA-256 {got}, manifest says {digest}"
            main_in = load_npz(os.path.join(pack, w["inputs"]))
            sets = [main_in] + (eval_samples(w, pack, main_in) if "eval" in w else [])
            set_files = []
            for i, s in enumerate(sets):
                names = {}
                for k, a in s.items():
                    p = os.path.join(tmp, w["id"], f"in{i}_{k}.npy")
                    os.makedirs(os.path.dirname(p), exist_ok=True)
                    np.save(p, a)
                    names[k] = p
                set_files.append(names)
            # The CPU reference tool runs the ONNX variants; the GPU-only cuBLASLt files are checked by digest.
            for v in (v for v in w["variants"] if v["format"] == "onnx"):
                outs = [os.path.join(tmp, w["id"], v["precision"], f"set{i}") for i in range(len(sets))]
                jobs.append({"model": os.path.join(pack, v["path"]),
                             "sets": [{"inputs": f, "out": o} for f, o in zip(set_files, outs)]})
                checks.append((w, v, outs))
        run(packref, lib, jobs, tmp)
        for w, v, outs in checks:
            ref = load_npz(os.path.join(pack, w["reference"]))
            got = snr_db(ref, read_outputs(outs[0]))
            ok = got >= w["gate"].get("min_snr_db", 12.0)
            if "eval" in w:
                eref = load_npz(os.path.join(pack, w["eval"]["reference"]))
                scored = next(k for k in eref if "__" not in k)
                stacked = {scored: np.stack([read_outputs(o)[scored] for o in outs[1:]])}
                esnr = snr_db({scored: eref[scored]}, stacked)
                ok = ok and esnr >= w["gate"].get("min_snr_db", 12.0)
                got = min(got, esnr)
            line = f"{w['id']} {v['precision']}: SNR {got:.1f} dB, validated {v.get('validated', True)}"
            print(line)
            if v["precision"] == "fp32" and not ok:
                failures.append("fp32 misses its reference: " + line)
            if v["precision"] != "fp32" and not ok and v.get("validated", True):
                failures.append("fails its gate but is not marked: " + line)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
