#!/usr/bin/python3
"""The release-data tool against Python's own gzip, tarfile, hashlib and json.
  components_tool_test.py <kestrum-components> <fixture pack>"""
import gzip
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile

tool, pack = sys.argv[1], sys.argv[2]


def run(*args):
    return subprocess.run([tool, *args], capture_output=True, text=True)


def folder_digest(root):
    entries = []
    for dirpath, _, names in os.walk(root):
        for n in names:
            full = os.path.join(dirpath, n)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            entries.append(rel.encode() + b"\0" + hashlib.sha256(open(full, "rb").read()).hexdigest().encode() + b"\n")
    return hashlib.sha256(b"".join(sorted(entries))).hexdigest()


with tempfile.TemporaryDirectory() as work:
    out, src = os.path.join(work, "objects"), os.path.join(work, "release_data.cpp")
    os.makedirs(out)
    open(os.path.join(out, "stale.gz"), "wb").write(b"from an older pack")
    r = run(pack, out, src)
    assert r.returncode == 0, r.stderr
    text = open(os.path.join(out, "components.json")).read()
    table = json.loads(text)
    assert text == json.dumps(table, separators=(",", ":")), "not compact"
    rows = table["components"]
    assert [r["sha"] for r in rows] == sorted(r["sha"] for r in rows)
    assert all(list(r) == ["gz_sha", "gz_size", "kind", "sha", "size"] for r in rows)
    assert table["nvidia"] == {}
    assert sorted(os.listdir(out)) == sorted([r["sha"] + ".gz" for r in rows] + ["components.json"]), os.listdir(out)
    kinds = set()
    for row in rows:
        raw = open(os.path.join(out, row["sha"] + ".gz"), "rb").read()
        assert hashlib.sha256(raw).hexdigest() == row["gz_sha"] and len(raw) == row["gz_size"]
        assert raw[3] == 0 and raw[4:8] == b"\0\0\0\0", "gzip header with a name or a time stamp"
        data = gzip.decompress(raw)
        kinds.add(row["kind"])
        if row["kind"] == "file":
            assert hashlib.sha256(data).hexdigest() == row["sha"] and len(data) == row["size"]
        else:
            dest = os.path.join(work, "x" + row["sha"][:8])
            with tarfile.open(fileobj=io.BytesIO(data), format=tarfile.USTAR_FORMAT) as t:
                assert all(m.isfile() for m in t.getmembers())
                t.extractall(dest)
            assert folder_digest(dest) == row["sha"]
    assert kinds == {"file", "tar"}
    manifest = open(os.path.join(pack, "manifest.json"), "rb").read()
    source = open(src).read()
    assert hashlib.sha256(manifest).hexdigest() in source

    libs = os.path.join(work, "libs", "linux-x64")
    os.makedirs(libs)
    open(os.path.join(libs, "libcublasLt.so.13"), "wb").write(b"stand-in library")
    good = hashlib.sha256(b"stand-in library").hexdigest()
    pins = os.path.join(work, "pins.json")
    json.dump({"linux-x64": {"libcublasLt.so.13": good}}, open(pins, "w"))
    r = run(pack, out, src, pins, os.path.join(work, "libs"))
    assert r.returncode == 0, r.stderr
    table = json.load(open(os.path.join(out, "components.json")))
    assert table["nvidia"] == {"linux-x64": {"libcublasLt.so.13": good}}
    assert good in [row["sha"] for row in table["components"]]

    for content, fault in [("{not json", "pins.json: not JSON"),
                           (json.dumps({"linux-x64": {"libcublasLt.so.13": "0" * 64}}), "libcublasLt.so.13: does not match its pin"),
                           (json.dumps({"linux-x64": {"../x": good}}), "not a plain file name"),
                           (json.dumps({"linux-x64": {"libcublasLt.so.13": "ABC"}}), "the pin must be 64 lower-case hex")]:
        open(pins, "w").write(content)
        r = run(pack, out, src, pins, os.path.join(work, "libs"))
        assert r.returncode == 1 and fault in r.stderr, (content, r.stderr)
print("components tool: ok")
