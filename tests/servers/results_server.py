#!/usr/bin/python3
"""A loopback stand-in for the results service, for tests.

It checks what the program sends with implementations that are not the program's own (hashlib,
json, hmac and python3-cryptography's Ed25519) and can be told how to answer each request.

  results_server.py --port-file F --log L [--lifetime S] [--script J] [--build-key-hex H]

It binds 127.0.0.1 on a free port, writes the port to F, appends one JSON line per request to L and
exits when its test does. The script J is a JSON object {"installs": [...], "submissions":
[...]} of answers used one per request, in order; when a list runs out the service answers as a
real one would. An answer is an HTTP status (the request is still checked and logged), "drop"
(close without answering), "hang" (say nothing until the client gives up), "slow" (send the head,
then one body byte every 0.2 s), "large" (200 with a 100000-byte body) or "receipt:<text>" (200
with that text as "receipt_sha256"). With --tls it speaks HTTPS with a fresh self-signed
certificate, which a client that checks certificates must refuse.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import sys
import ssl
import tempfile
import threading
import time
from datetime import datetime, timedelta
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from serving import publish_and_serve

SCHEMA = "kestrum.submission/1"
USER_AGENT = "Kestrum/3.3.0"
LARGE_BODY = ("0123456789" * 10000).encode()


def digest(obj):
    return hashlib.sha256(json.dumps(obj, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def ed25519_ok(pub_b64, message, sig_b64):
    try:
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(pub_b64, validate=True))
        key.verify(base64.b64decode(sig_b64, validate=True), message.encode("ascii"))
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


class Service:
    def __init__(self, script, build_key, log_path):
        self.script = {k: list(v) for k, v in script.items()}
        self.build_key = build_key
        self.log_path = log_path
        self.lock = threading.Lock()
        self.installs = {}  # machine_id -> install_pubkey
        self.records = set()

    def next_answer(self, kind):
        with self.lock:
            queue = self.script.get(kind) or []
            return queue.pop(0) if queue else None

    def log(self, entry):
        with self.lock:
            with open(self.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def hmac_problem(self, block, text):
        if self.build_key is None:
            return None
        want = hmac.new(self.build_key, text.encode("ascii"), hashlib.sha256).hexdigest()
        if block.get("build_hmac") != want:
            return "build_hmac does not verify"
        return None

    def check_install(self, doc):
        if not isinstance(doc, dict):
            return 400, "not an object"
        core = {k: doc.get(k) for k in ("machine_id", "machine_id_scheme", "install_pubkey")}
        if doc.get("registration_sha256") != digest(core):
            return 400, "registration_sha256 does not match"
        if not ed25519_ok(doc.get("install_pubkey"), doc["registration_sha256"], doc.get("install_sig")):
            return 400, "install_sig does not verify"
        problem = self.hmac_problem(doc, doc["registration_sha256"])
        if problem:
            return 403, problem
        with self.lock:
            bound = self.installs.get(doc["machine_id"])
            if bound is not None and bound != doc["install_pubkey"]:
                return 409, "machine is bound to another install key"
            self.installs[doc["machine_id"]] = doc["install_pubkey"]
        return 201, None

    def check_submission(self, doc):
        if not isinstance(doc, dict):
            return 400, "not an object"
        rest = {k: v for k, v in doc.items() if k not in ("payload_sha256", "signature")}
        if doc.get("payload_sha256") != digest(rest):
            return 400, "payload_sha256 does not match"
        if list(doc)[-2:] != ["payload_sha256", "signature"]:
            return 400, "payload_sha256 and signature are not the last keys"
        sig = doc.get("signature")
        if not isinstance(sig, dict) or sig.get("scheme") != "kestrum-sig/v1":
            return 400, "signature scheme"
        with self.lock:
            registered = self.installs.get(doc.get("machine_id"))
        if registered is None:
            return 403, "install not registered"
        if sig.get("install_pubkey") != registered:
            return 403, "signed with a key not registered for this machine"
        if not ed25519_ok(registered, doc["payload_sha256"], sig.get("install_sig")):
            return 400, "install_sig does not verify"
        problem = self.hmac_problem(sig, doc["payload_sha256"])
        if problem:
            return 403, problem
        with self.lock:
            if doc.get("record_id") in self.records:
                return 409, "record already received"
            self.records.add(doc.get("record_id"))
        return 200, None


class Handler(BaseHTTPRequestHandler):
    service = None

    def log_message(self, *args):
        pass

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        path = self.path.split("?")[0]
        kind = {"/v1/installs": "installs", "/v1/submissions": "submissions"}.get(path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        entry = {"method": "POST", "path": path, "query": self.path[len(path):],
                 "user_agent": self.headers.get("User-Agent"),
                 "schema": self.headers.get("X-Kestrum-Schema"),
                 "content_type": self.headers.get("Content-Type")}
        if kind is None:
            entry.update(status=404, verified=False, problem="unknown path")
            self.service.log(entry)
            return self.send(404, b'{"error": "not found"}')
        try:
            doc = json.loads(body)
        except ValueError:
            doc = None
        if entry["schema"] != SCHEMA or entry["user_agent"] != USER_AGENT:
            status, problem = 400, "headers"
        elif kind == "installs":
            status, problem = self.service.check_install(doc)
        else:
            status, problem = self.service.check_submission(doc)
        entry.update(verified=problem is None, problem=problem,
                     record_id=doc.get("record_id") if isinstance(doc, dict) else None)
        answer = self.service.next_answer(kind)
        entry["answer"] = answer
        if answer is None:
            entry["status"] = status
            self.service.log(entry)
            if problem is not None:
                return self.send(status, json.dumps({"error": problem}).encode())
            if kind == "installs":
                return self.send(201, b'{"status": "registered"}')
            receipt = hashlib.sha256(body).hexdigest()
            return self.send(200, json.dumps({"receipt_sha256": receipt, "record_id": doc.get("record_id")}).encode())
        if isinstance(answer, int):
            entry["status"] = answer
            self.service.log(entry)
            return self.send(answer, json.dumps({"error": "scripted answer"}).encode())
        self.service.log(entry)
        if answer == "drop":
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if answer == "hang":
            time.sleep(30)
            return
        if answer == "slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass  # the client gave up, as it should
            return
        if answer == "large":
            return self.send(200, LARGE_BODY)
        if answer.startswith("receipt:"):
            return self.send(200, json.dumps({"receipt_sha256": answer[len("receipt:"):]}).encode())
        raise ValueError("unknown scripted answer " + answer)


def self_signed_context():
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - timedelta(days=1))
            .not_valid_after(now + timedelta(days=1)).sign(key, hashes.SHA256()))
    with tempfile.TemporaryDirectory() as d:
        cert_path, key_path = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        with open(cert_path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert_path, key_path)
    return ctx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=60)
    ap.add_argument("--script")
    ap.add_argument("--build-key-hex")
    ap.add_argument("--tls", action="store_true")
    args = ap.parse_args()
    script = {}
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    key = bytes.fromhex(args.build_key_hex) if args.build_key_hex else None
    Handler.service = Service(script, key, args.log)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        server.socket = self_signed_context().wrap_socket(server.socket, server_side=True)
    publish_and_serve(server, args.port_file)


if __name__ == "__main__":
    sys.exit(main())
