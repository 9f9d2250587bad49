#!/usr/bin/python3
"""Two runs of the pack generator's models step give byte-identical models, inputs and eval inputs.

  generator_determinism.py <source dir> <model sources>
"""

import hashlib
import os
import subprocess
import sys
import tempfile


def digests(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(root, f)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, folder)] = hashlib.sha256(fh.read()).hexdigest()
    return out


def main():
    src, sources = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        packs = [os.path.join(tmp, f"pack{i}") for i in range(2)]
        # Two independent processes at once: nothing may leak from one run into the other.
        procs = [subprocess.Popen(["/usr/bin/python3", os.path.join(src, "packs", "generate.py"), "models", pack,
                                   "--work", pack + ".work", "--sources", sources], stdout=subprocess.DEVNULL)
                 for pack in packs]
        for p in procs:
            assert p.wait() == 0, "the generator failed"
        runs = [digests(pack) for pack in packs]
    first, second = runs
    models = [p for p in first if p.endswith(".onnx")]
    inputs = [p for p in first if p.endswith("inputs.npz")]
    assert len(models) >= 20 and len(inputs) >= 15, f"too few files: {sorted(first)}"
    assert sorted(first) == sorted(second), f"file lists differ: {sorted(set(first) ^ set(second))}"
    differ = sorted(p for p in first if first[p] != second[p])
    assert not differ, f"files differ between two runs: {differ}"
    print(f"{len(first)} files identical over two runs")


if __name__ == "__main__":
    main()
