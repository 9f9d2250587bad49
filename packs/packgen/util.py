"""Seeds, deterministic files and digests shared by every workload builder."""

import hashlib
import io
import os
import zipfile

import numpy as np
import onnx

PRODUCER = "kestrum-packgen"
PRODUCER_VERSION = "1"


def rng(name):
    """A generator seeded by the name alone, so every machine draws the same numbers."""
    seed = int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "little")
    return np.random.Generator(np.random.PCG64(seed))


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def save_model(model, path):
    model.producer_name = PRODUCER
    model.producer_version = PRODUCER_VERSION
    onnx.checker.check_model(model)
    write_bytes(path, model.SerializeToString())


def npy_bytes(array):
    buf = io.BytesIO()
    np.lib.format.write_array(buf, np.array(array, order="C", copy=False), version=(1, 0), allow_pickle=False)
    return buf.getvalue()


def write_npz(path, arrays):
    """A stored (uncompressed) ZIP of <name>.npy members in the given order, with fixed timestamps."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_STORED) as z:
        for name, array in arrays.items():
            info = zipfile.ZipInfo(name + ".npy", date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED
            info.external_attr = 0o644 << 16
            z.writestr(info, npy_bytes(array))
    write_bytes(path, buf.getvalue())


def read_npz(path):
    with np.load(path, allow_pickle=False) as z:
        return {k: z[k] for k in z.files}


def round_sig(x, digits=3):
    """Rounds a positive scale to a few significant digits so tiny numeric noise cannot change it."""
    x = float(x)
    if x <= 0:
        return 1.0
    e = int(np.floor(np.log10(x)))
    return float(np.round(x / 10.0 ** (e - digits + 1)) * 10.0 ** (e - digits + 1))
