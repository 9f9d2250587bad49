#!/usr/bin/python3
"""Writes the seed inputs of the fuzz harnesses that no test fixture provides, one folder per harness
under tests/fuzz/seeds/: small valid files for each parser to start from, plus a few near misses.
The update signature is made with python3-cryptography from the harness's fixed key seed (bytes 0..31).

Run: /usr/bin/python3 tests/fuzz/seeds/make_seeds.py
"""
import base64
import gzip
import io
import json
import os
import shutil
import tarfile

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

here = os.path.dirname(os.path.abspath(__file__))
NAMES = ("tar", "gzip", "update_feed", "update_sig", "update_stamp", "leftovers", "component_table",
         "bundle_table", "algo_cache", "settings", "history", "journal", "update_journal", "http_answer")


def put(name, file, data):
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(here, name, file), "wb") as f:
        f.write(data)


def tar_bytes(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def gz(data):
    return gzip.compress(data, compresslevel=6, mtime=0)


FEED = ('<rss><channel><item><sparkle:shortVersionString>9.0.0</sparkle:shortVersionString>'
        '<enclosure url="https://kestrum.app/u.tar" length="10"/></item></channel></rss>\n')


def main():
    for name in NAMES:
        shutil.rmtree(os.path.join(here, name), ignore_errors=True)
        os.makedirs(os.path.join(here, name))

    put("tar", "file_and_folder.tar", tar_bytes([("a", None), ("a/b.bin", bytes(range(40))), ("c.txt", b"hi\n")]))
    put("tar", "long_name.tar", tar_bytes([("d/" * 60 + "e.txt", b"x" * 600)]))
    put("tar", "empty_file.tar", tar_bytes([("z", b"")]))
    put("tar", "end_only.tar", bytes(1024))

    put("gzip", "one.gz", gz(b"kestrum " * 50))
    put("gzip", "two_members.gz", gz(b"first\n") + gz(b"second\n"))
    put("gzip", "empty.gz", gz(b""))
    put("gzip", "tar.gz", gz(tar_bytes([("a.txt", b"abc")])))

    put("update_feed", "two_items.xml",
        '<?xml version="1.0"?><rss><channel><item><title>3.4</title>'
        '<enclosure url="https://h/k-3.4.0.tar" sparkle:shortVersionString="3.4.0" length="10" '
        'sparkle:edSignature="AAA=" type="application/octet-stream"/></item>'
        '<item><sparkle:shortVersionString> 3.5.1 </sparkle:shortVersionString>'
        '<enclosure url="https://h/k.tar?a=1&amp;b=2" length="123456"/></item></channel></rss>\n')
    put("update_feed", "fixed.xml", FEED)

    key = Ed25519PrivateKey.from_private_bytes(bytes(range(32)))
    sig = base64.b64encode(key.sign(FEED.encode())).decode()
    put("update_sig", "valid.sig", sig + "\n")
    put("update_sig", "other.sig", base64.b64encode(key.sign(b"other")).decode())

    put("update_stamp", "millis.txt", "2026-12-20T05:40:17.123Z")
    put("update_stamp", "micros.txt", "2026-12-20T05:40:17.123456Z")
    put("update_stamp", "zone.txt", " 2026-02-28 23:59:59-05:30\n")

    put("leftovers", "mixed.json", json.dumps([
        "@/install/a.old-1", "@/install/sub/../b.old-22", "@/install/sub/c.old-3", "@/install/sub.old-4",
        "@/install/keep.txt", "@/install/link/d.old-5", "@/outside/e.old-6", "@/install/to_d.old-7",
        "@/install/missing.old-9", 7, None]))
    put("leftovers", "empty.json", "[]")

    def swap(dest, staged, aside=None):
        return {"dest": dest, "staged": staged, "aside": aside}

    put("update_journal", "swapping.json", json.dumps({"state": "swapping", "swaps": [
        swap("@/install/a", "@/install/a.new-7", "@/install/a.old-7"), swap("@/install/b", "@/install/b.new-7"),
        swap("@/install/sub/d", "@/install/sub/d.new-7")], "folders": ["@/install/sub"]}))
    put("update_journal", "undoing.json", json.dumps({"state": "undoing", "swaps": [
        swap("@/install/a", "@/install/a.new-7", "@/install/a.old-7"), swap("@/install/b", "@/install/b.new-7")],
        "folders": ["@/install/new"]}))
    put("update_journal", "elsewhere.json", json.dumps({"state": "undoing", "swaps": [
        swap("@/outside/victim", "@/outside/victim.new-7"), swap("@/install/escape/victim", "@/install/escape/victim.new-7"),
        swap("@/install/a", "@/outside/victim", "@/outside/victim.old-7")], "folders": ["@/outside/empty"]}))
    put("update_journal", "truncated.json", '{"state": "swapping", "swaps": [{"dest": "@/install/a", "sta')

    sha = "ab" * 32
    put("component_table", "rows.json", json.dumps({
        "components": [
            {"gz_sha": "cd" * 32, "gz_size": 12.9, "kind": "tar", "sha": sha, "size": 4096},
            {"gz_sha": "ef" * 32, "gz_size": 10, "kind": "file", "sha": "01" * 32, "size": 1500000000}],
        "nvidia": {"linux-x64": {"libcublas.so.12": sha, "libcudart.so.12": "02" * 32}, "win": {}}},
        separators=(",", ":")))
    put("component_table", "no_pins.json", '{"components":[],"nvidia":null}')

    put("bundle_table", "platforms.json", json.dumps({
        "platforms": {"linux-x64": {"onnx": ["fp32", "fp16"], "cublaslt": ["fp8"]}, "ios": {"coreml": []}},
        "large_peak": ["linux-x64", 3]}))

    put("algo_cache", "entry.json", json.dumps({
        "path": "epilogue", "algo_id": 21, "algo": "0f" * 64,
        "candidates": json.dumps([{"path": "epilogue", "id": 21, "s": 0.00125}], separators=(",", ":"))},
        separators=(",", ":")))
    put("algo_cache", "no_candidates.json", '{"path":"host","algo":"00"}')

    put("settings", "chosen.json", json.dumps({
        "share_results": False, "terms_accepted": "2026-11-04", "quick": True, "extras": False,
        "auto_update": True, "open_report": False, "all_variants": True, "notice_seen_trt-rtx": True,
        "unknown": [1, 2]}, indent=1))
    put("settings", "odd_values.json", '{"quick": "yes", "extras": 1e400, "auto_update": null, "open_report": [] }')

    put("history", "rows.json", json.dumps([
        {"id": "a", "created": "2026-12-01T10:00:00+01:00", "score_version": "3.3", "score": 12.5,
         "npu": None, "gpu": 3.25, "cpu": 1, "quick": False, "path": "/data/results/a.json"},
        {"id": "b", "score": None, "targets": {"cpu:0": 0.5}}], indent=1))
    put("history", "unusable_row.json", '[{"id": "c", "gpu": NaN}, 3, {"id": "d"}]')

    config = {"backends": None, "workloads": ["text_encoder"], "roles": ["cpu", "gpu"], "targets": None,
              "measure": {"min_seconds": 1.0, "min_iters": 10, "max_iters": 1000, "warmup_iters": 2,
                          "probes": "auto", "eval": True, "rotate_k": 4},
              "quick": False, "isolation": "process", "extras": False, "repeats": 1, "repeat_seconds": 0.5,
              "network_seconds": None, "peak": True, "include_known_crashes": False, "variants": None,
              "mode": "normal", "ladder": "all", "large_peak": False}
    # An answer to a download of "0123456789", after one byte of how much of it is there already.
    def answer(present, status, fields, body=b""):
        head = "HTTP/1.1 %s\r\n" % status + "".join("%s: %s\r\n" % f for f in fields) + "\r\n"
        return bytes([present]) + head.encode() + body

    put("http_answer", "whole.bin", answer(0, "200 OK", [("Content-Length", 10), ("ETag", '"a1"')], b"0123456789"))
    put("http_answer", "resumed.bin", answer(5, "206 Partial Content",
                                             [("Content-Range", "bytes 5-9/10"), ("Content-Length", 5)], b"56789"))
    put("http_answer", "long_range.bin", answer(5, "206 Partial Content",
                                                [("Content-Range", "bytes %s-9/10" % ("1" * 60000)),
                                                 ("Content-Length", 5)], b"56789"))
    put("http_answer", "unknown_length.bin", answer(3, "206 Partial Content",
                                                    [("Content-Range", "bytes 3-9/*"), ("Transfer-Encoding", "chunked")],
                                                    b"7\r\n3456789\r\n0\r\n\r\n"))
    put("http_answer", "range_refused.bin", answer(4, "416 Range Not Satisfiable",
                                                   [("Content-Range", "bytes */10"), ("Content-Length", 0)]))
    put("http_answer", "continue.bin", answer(0, "100 Continue", []) +
        answer(0, "200 OK", [("Content-Length", 10)], b"0123456789")[1:])
    put("http_answer", "short.bin", answer(0, "200 OK", [("Content-Length", 4)], b"0123"))
    put("http_answer", "too_long.bin", answer(0, "200 OK", [("Content-Length", 12)], b"0123456789ab"))
    put("http_answer", "length_short_of_body.bin", answer(0, "200 OK", [("Content-Length", 3)], b"0123456789"))
    put("http_answer", "encoded.bin", answer(0, "200 OK", [("Content-Encoding", "gzip"), ("Content-Length", 10)],
                                             b"0123456789"))
    put("http_answer", "gone.bin", answer(2, "404 Not Found", [("Content-Length", 0)]))
    put("http_answer", "moved.bin", answer(0, "302 Found", [("Location", "/object"), ("Content-Length", 0)]))
    put("http_answer", "head_unended.bin", bytes([0]) + b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n")
    put("http_answer", "not_http.bin", bytes([0]) + b"0123456789\r\n\r\n")

    put("journal", "journal.json", json.dumps({"version": 1, "config": config, "steps": [], "started": 1.5,
                                               "pass": 0, "attempts": {}, "in_flight": None}))


if __name__ == "__main__":
    main()
