#!/usr/bin/python3
"""A loopback stand-in for the component download endpoint, for tests and benchmarks.

  component_server.py --root R --port-file F --log L [--faults J] [--lifetime S]

Serves GET <any prefix>/<name> from the folder R (the file R/<name>) with Range, If-Range and ETag
done here, binds 127.0.0.1 on a free port, writes the port to F, appends one JSON line per request to
L ({"method", "path", "headers", "connections"}: the open connections at that moment) and exits when
its test does ("silence" and "stall" hold for S seconds). The JSON file J (read anew on each request) maps an object name to a list of
faults {"mode": M, "k": bytes, "times": n}, used in turn: each spoils the next n requests of the
object (the last one without "times" spoils every later request); then the object is served. Modes:
"cut" (send k bytes of the body, then close), "ignore-range" (200 with everything), "wrong-start"
(206 whose range starts elsewhere), "range-unasked" (206 to a request without a range), "416-resume"
(416 to a range request), "404", "503", "empty" (200 with no body), "gzip-encoding" (the body with
"content-encoding: gzip"), "wrong-bytes" (the right length of other bytes), "silence" (the head,
then nothing), "stall" (k bytes of the body, then nothing), "short" (an object k bytes shorter than
the one in the folder, served consistently), "endless" (the object, then more bytes without end, with
no length in the head), "drip" (the head, then one byte every k milliseconds), "redirect" (302 to the
same address), "long-range" (206 whose content-range starts with a number of k digits), "range-part"
(a range request answered with only its next k bytes, a complete answer), "not-http" (bytes that are
no HTTP answer, then close).
"""
import argparse
import hashlib
import json
import os
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from serving import publish_and_serve


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.connections = 0
        self.used = {}  # object name -> requests spoiled so far

    def fault(self, name):
        try:
            with open(self.args.faults) as f:
                faults = json.load(f)
        except (OSError, ValueError, TypeError):
            return None
        with self.lock:
            n = self.used.get(name, 0)
            self.used[name] = n + 1
        for fault in faults.get(name, []):
            if "times" not in fault or n < fault["times"]:
                return fault
            n -= fault["times"]
        return None


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            with state.lock:
                state.connections += 1

        def finish(self):
            with state.lock:
                state.connections -= 1
            super().finish()

        def log_message(self, *args):
            pass

        def log_request_line(self):
            with state.lock:
                line = {"method": self.command, "path": self.path, "connections": state.connections,
                        "headers": {k.lower(): v for k, v in self.headers.items()}}
                with open(state.args.log, "a") as f:
                    f.write(json.dumps(line) + "\n")

        def send(self, status, body, headers=(), cut=None):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if cut is not None:
                self.wfile.write(body[:cut])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)

        def do_GET(self):
            self.log_request_line()
            name = self.path.rsplit("/", 1)[-1]
            path = os.path.join(state.args.root, name)
            if "/" in name or name.startswith(".") or not os.path.isfile(path):
                return self.send(404, b"not found")
            with open(path, "rb") as f:
                data = f.read()
            etag = '"%s"' % hashlib.sha256(data).hexdigest()[:16]
            fault = state.fault(name) or {}
            mode = fault.get("mode")
            if mode in ("404", "503"):
                return self.send(int(mode), b"spoiled")
            if mode == "redirect":
                return self.send(302, b"moved", [("Location", self.path)])
            if mode == "long-range":
                return self.send(206, data, [("Content-Range", "bytes %s-%d/%d" % ("1" * fault.get("k", 1), len(data) - 1,
                                                                                   len(data)))])
            if mode == "not-http":
                self.wfile.write(b"this is not an HTTP answer\r\n\r\n")
                self.close_connection = True
                return
            if mode == "short":
                data = data[:max(0, len(data) - fault.get("k", 1))]
            if mode == "wrong-bytes":
                data = bytes((b ^ 0x5A) for b in data)
            start, status = 0, 200
            m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
            if_range = self.headers.get("If-Range")
            if m and mode != "ignore-range" and (if_range is None or if_range == etag):
                start = int(m.group(1))
                if mode == "416-resume" or start >= len(data):
                    return self.send(416, b"", [("Content-Range", "bytes */%d" % len(data))])
                status = 206
            headers = [("ETag", etag), ("Accept-Ranges", "bytes")]
            if mode == "range-unasked" and not m:
                start, status = 1 if len(data) > 1 else 0, 206
            end = len(data)
            if mode == "range-part" and status == 206:
                end = min(end, start + fault.get("k", 1))
            if status == 206:
                shown = start + 1 if mode == "wrong-start" else start
                headers.append(("Content-Range", "bytes %d-%d/%d" % (shown, end - 1, len(data))))
            if mode == "gzip-encoding":
                headers.append(("Content-Encoding", "gzip"))
            body = data[start:end]
            if mode == "empty":
                body = b""
            if mode == "endless":
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                try:
                    self.wfile.write(body)
                    filler = b"\0" * 65536
                    deadline = time.monotonic() + state.args.lifetime
                    while time.monotonic() < deadline:
                        self.wfile.write(filler)
                except OSError:
                    pass  # the client stopped reading
                return
            if mode == "drip":
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(fault.get("k", 1000) / 1000.0)
                except OSError:
                    pass
                return
            if mode in ("silence", "stall"):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if mode == "stall":
                    self.wfile.write(body[:fault.get("k", 0)])
                self.wfile.flush()
                time.sleep(state.args.lifetime)
                return
            self.send(status, body, headers, cut=fault.get("k") if mode == "cut" else None)

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up mid-answer is part of the tests


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--faults", default="/nonexistent")
    p.add_argument("--lifetime", type=float, default=120)
    args = p.parse_args()
    state = State(args)
    server = Server(("127.0.0.1", 0), make_handler(state))
    publish_and_serve(server, args.port_file)


if __name__ == "__main__":
    main()
