#!/usr/bin/python3
"""A scripted stand-in for the measurement worker: speaks the worker line protocol and misbehaves on
demand, so the process executor can be tested without a backend.

Usage: fake_worker.py <mode> [<data folder>] [marker ...]. Modes:
  ok               "ready"; a job gets 3 progress lines and "done" (its stats echo the job)
  slow             like ok, but a job runs until "stop" (then "stopped")
  never-ready      prints nothing and sleeps
  chatty-start     six non-protocol lines, 1.5 s apart, then "ready"
  fatal-start      a stderr line, "fatal", exit 70
  exit-start       a stderr line, exit 3 before "ready"
  deaf             "ready", then closes its input and exits with 5 a moment later
  segv             a job writes 3 stderr lines, then the worker dies of SIGSEGV
  partial-segv     a job sends "partial", then SIGSEGV
  exit134          a job writes a stderr line, then the worker exits with 134
  fatal-job        a job gets "fatal" and exit 70
  ignore-stop      a job sends one progress line and never ends; "stop" is ignored
  stderr30         a job writes 30 numbered stderr lines and dies of SIGSEGV
  stderr100k       a job writes 100 000 numbered stderr lines and dies of SIGSEGV
  noise            the answers are mixed with stray stdout text, "\r" and "\r\n" line ends and split writes
  error            a job gets "error" with a message; a second job "error" without one
  bad-progress     a job gets a "progress" whose fraction is a text
  raw              "done" names a raw-output file it wrote by its name alone (raw_<pid>_<n>.npz in <data>/worker)
  raw-outside      "done" names <data>/outside/raw_1_0.npz, a file the parent must leave alone
  raw-missing      "done" names a raw-output file that does not exist, by its whole path
  raw-bad          "done" names a raw-output file that is not an .npz
  exit-after-job   answers one job, then exits 0
  box              "armed", waits for "go", "done" with the window it got
  box-never-arm    a box job never arms
  box-ignore-stop  a box job arms, gets "go" and never ends; "stop" is ignored
  types            "done" with a whole float and an integer
  not-utf8         a job gets one progress line, then a "done" line holding the raw byte 0xE9
"""
import json
import os
import signal
import sys
import time

PREFIX = b"\x1eKSM "
mode = sys.argv[1]
data_dir = sys.argv[2] if len(sys.argv) > 2 else "."
out = sys.stdout.buffer
raw_count = 0


def write(data):
    out.write(data)
    out.flush()


def send(obj, end=b"\n"):
    write(PREFIX + json.dumps(obj, separators=(",", ":")).encode() + end)


def err(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def segv():
    sys.stderr.flush()
    os.kill(os.getpid(), signal.SIGSEGV)
    time.sleep(10)


def sleep_forever():
    while True:
        time.sleep(1)


def read_message():
    line = sys.stdin.buffer.readline()
    if not line:
        sys.exit(0)
    line = line.rstrip(b"\r\n")
    if not line.startswith(PREFIX):
        return {}
    try:
        return json.loads(line[len(PREFIX):])
    except ValueError:
        return {}


def write_npz(path, bad=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if bad:
        with open(path, "wb") as f:
            f.write(b"not a zip")
        return
    import numpy as np
    with open(path, "wb") as f:
        np.savez(f, y=np.arange(4, dtype=np.float32))


def job_stats(msg):
    return {"backend": msg.get("backend"), "target": msg.get("target"), "workload": msg.get("workload"),
            "variant_id": msg.get("variant_id"), "rival_variant_id": msg.get("rival_variant_id"),
            "reference_path": msg.get("reference_path"),
            "reference_exists": bool(msg.get("reference_path")) and
            os.path.exists(os.path.join(data_dir, "worker", msg["reference_path"]))}


def wait_stop():
    while True:
        msg = read_message()
        if msg.get("type") == "stop":
            return
        if msg.get("type") == "quit":
            sys.exit(0)


def on_job(msg, jobs):
    global raw_count
    if mode == "segv":
        for i in range(3):
            err("segv line %d at /home/someone/models/net.onnx" % i)
        segv()
    if mode == "partial-segv":
        send({"type": "partial", "stats": {"ips": 5.0}})
        time.sleep(0.05)
        segv()
    if mode == "exit134":
        err("terminate called after throwing an instance of 'std::bad_alloc'")
        sys.exit(134)
    if mode == "fatal-job":
        send({"type": "fatal", "message": "measuring isolate exited"})
        sys.exit(70)
    if mode == "ignore-stop":
        send({"type": "progress", "fraction": 0.1})
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sleep_forever()
    if mode in ("stderr30", "stderr100k"):
        n = 30 if mode == "stderr30" else 100000
        sys.stderr.write("".join("stderr line %d\n" % i for i in range(n)))
        segv()
    if mode == "error":
        send({"type": "error", "message": "RuntimeError: boom"} if jobs == 0 else {"type": "error"})
        return
    if mode == "bad-progress":
        send({"type": "progress", "fraction": "half"})
        sleep_forever()
    if mode == "slow":
        send({"type": "progress", "fraction": 0.0})
        wait_stop()
        send({"type": "stopped"})
        return
    if mode == "not-utf8":
        send({"type": "progress", "fraction": 0.5})
        write(PREFIX + b'{"type":"done","stats":{"raw_output_path":"/home/andr\xe9/raw_1_0.npz"}}\n')
        sleep_forever()
    if mode == "types":
        send({"type": "done", "stats": {"avg_ms": 2.0, "iterations": 2, "nan": None}})
        return
    stats = job_stats(msg)
    if mode == "noise":
        write(b"loading library...\n")
        send({"type": "progress", "fraction": 0.25}, end=b"\r")
        write(b"stray text without an end")
        write(b"\r\n")
        part = PREFIX + json.dumps({"type": "progress", "fraction": 0.5}).encode()
        write(part[:3])
        time.sleep(0.01)
        write(part[3:] + b"\r")
        time.sleep(0.01)
        write(b"\n")
        write(b"\x1eKSM {not json\n")
        write(b"\xff\xfe invalid utf-8\n")
        send({"type": "progress", "fraction": 0.75}, end=b"\r\n")
        send({"type": "done", "stats": stats}, end=b"\r")
        return
    for f in (0.25, 0.5, 1.0):
        send({"type": "progress", "fraction": f})
    if mode in ("raw", "raw-missing", "raw-bad"):
        path = os.path.join(data_dir, "worker", "raw_%d_%d.npz" % (os.getpid(), raw_count))
        raw_count += 1
        if mode != "raw-missing":
            write_npz(path, bad=(mode == "raw-bad"))
        stats["raw_output_path"] = os.path.basename(path) if mode == "raw" else path
    if mode == "raw-outside":
        path = os.path.join(data_dir, "outside", "raw_1_0.npz")
        write_npz(path)
        stats["raw_output_path"] = path
    send({"type": "done", "stats": stats})
    if mode == "exit-after-job":
        sys.exit(0)


def on_box(msg):
    if mode == "box-never-arm":
        sleep_forever()
    send({"type": "armed"})
    while True:
        go = read_message()
        if go.get("type") == "go":
            break
        if go.get("type") == "stop":
            send({"type": "stopped"})
            return
    if mode == "box-ignore-stop":
        sleep_forever()
    send({"type": "done", "stats": {"start_us": go["start_us"], "end_us": go["end_us"],
                                    "target": msg.get("target")}})


def main():
    if mode == "never-ready":
        sleep_forever()
    if mode == "chatty-start":
        for i in range(6):
            write(b"starting %d\n" % i)
            time.sleep(1.5)
    if mode == "fatal-start":
        err("cannot read manifest.json")
        send({"type": "fatal", "message": "ManifestError: no manifest"})
        sys.exit(70)
    if mode == "exit-start":
        err("bad start")
        sys.exit(3)
    send({"type": "ready"})
    if mode == "deaf":
        os.close(0)
        time.sleep(0.3)
        sys.exit(5)
    jobs = 0
    while True:
        msg = read_message()
        kind = msg.get("type")
        if kind == "job":
            on_job(msg, jobs)
            jobs += 1
        elif kind == "box":
            on_box(msg)
        elif kind == "quit":
            sys.exit(0)


main()
