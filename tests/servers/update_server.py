#!/usr/bin/python3
"""A loopback stand-in for the update feed and its package host, for tests.

  update_server.py --root DIR --log L [--port P] [--port-file F] [--lifetime S] [--script J]
                   [--watch W]

It serves the files below DIR on 127.0.0.1 (GET only, byte ranges honoured), appends one JSON
line per request to L ({"path", "user_agent", "range", and "watched": whether the file W
existed when the request came}) and exits when its test does ("hang" holds S seconds). The
script J maps a request path to how it is answered instead: an HTTP status (an empty body),
"slow" (the head, then one byte every 2 s), "hang" (nothing until the client gives up),
"big:<n>" (200 with n bytes of "x"), "drip:<ms>" (the file at that path, one byte every <ms>
milliseconds) or "endless" (200 without a length, then bytes without end).
"""
import argparse
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from serving import publish_and_serve


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        path = self.path.split("?", 1)[0]
        with server.lock:
            with open(server.log_path, "a") as log:
                entry = {"path": path, "user_agent": self.headers.get("User-Agent", ""),
                         "range": self.headers.get("Range", "")}
                if server.watch:
                    entry["watched"] = os.path.exists(server.watch)
                log.write(json.dumps(entry) + "\n")
        answer = server.script.get(path)
        if isinstance(answer, int):
            return self.send_body(answer, b"")
        if answer == "hang":
            time.sleep(server.lifetime)
            return
        if answer == "slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            for _ in range(1000):
                time.sleep(2)
                self.wfile.write(b"x")
                self.wfile.flush()
            return
        if isinstance(answer, str) and answer.startswith("big:"):
            return self.send_body(200, b"x" * int(answer[4:]))
        if isinstance(answer, str) and answer.startswith("drip:"):
            return self.send_file(path, drip=int(answer[5:]) / 1000.0)
        if answer == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            deadline = time.monotonic() + server.lifetime
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass  # the client stopped reading
            return
        self.send_file(path)

    def send_body(self, status, body, extra=(), drip=None):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if drip is None:
            return self.wfile.write(body)
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(drip)
        except OSError:
            pass  # the client gave up

    def send_file(self, path, drip=None):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return self.send_body(404, b"")
        with open(full, "rb") as f:
            data = f.read()
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes=") and wanted.endswith("-"):
            start = int(wanted[6:-1])
            if start >= len(data):
                return self.send_body(416, b"", [("Content-Range", "bytes */%d" % len(data))])
            return self.send_body(206, data[start:],
                                  [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))], drip)
        self.send_body(200, data, drip=drip)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--lifetime", type=float, default=60)
    parser.add_argument("--script")
    parser.add_argument("--watch")
    args = parser.parse_args()

    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.root = args.root
    server.log_path = args.log
    server.lifetime = args.lifetime
    server.lock = threading.Lock()
    server.watch = args.watch
    server.script = {}
    if args.script:
        with open(args.script) as f:
            server.script = json.load(f)
    open(args.log, "a").close()
    publish_and_serve(server, args.port_file)


if __name__ == "__main__":
    main()
