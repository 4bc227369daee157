#!/usr/bin/env python3
"""A loopback HTTPS server for the download tests and benchmark.

    https_server.py [--payload-bytes N] -- COMMAND [ARGS...]

Makes a certificate for 127.0.0.1 (valid for a day, in a temporary folder),
serves a random payload of N bytes on a free port and runs COMMAND with
QV_TEST_HTTPS_PORT, QV_TEST_PAYLOAD_BYTES and QV_TEST_PAYLOAD_SHA256 set; exits
with its exit code. Paths choose how the server behaves:

    /ok/NAME                    honours Range (206 + Content-Range), else 200
    /ignore-range/NAME          always 200 with the whole payload
    /slow/NAME                  as /ok, trickled in 16 KiB pieces every 10 ms
    /break-once/TOKEN/NAME      first request: half the range, then the connection drops
    /stall-once/TOKEN/NAME      first request: 64 KiB, then silence for 4 s, then it drops
    /stall-head/TOKEN/NAME      no answer at all: silence for 5 s, then it drops
    /silent/TOKEN               200 once a stall of TOKEN has begun its silence, else 404
    /status/CODE/NAME           answers CODE
    /redirect/N/REST            302 to /redirect/N-1/REST, and /REST at N = 0
    /to-http/REST               302 to the same server's plain http:// address
"""

import hashlib
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

PIECE = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuelvorantTestServer"

    def log_message(self, format, *args):  # quiet
        pass

    def first_time(self, token):
        with self.server.lock:
            seen = token in self.server.seen
            self.server.seen.add(token)
            return not seen

    def do_GET(self):
        parts = self.path.lstrip("/").split("/")
        kind = parts[0]
        if kind == "redirect":
            left = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{left - 1}/{rest}" if left > 0 else f"/{rest}"
            return self.answer_redirect(target)
        if kind == "to-http":
            return self.answer_redirect(f"http://127.0.0.1:{self.server.server_port}/" + "/".join(parts[1:]))
        if kind == "status":
            return self.answer_empty(int(parts[1]))
        if kind == "ok":
            return self.send_payload()
        if kind == "ignore-range":
            return self.send_payload(honour_range=False)
        if kind == "slow":
            return self.send_payload(piece=16 << 10, pause=0.01)
        if kind == "break-once":
            return self.send_payload(break_half=self.first_time(("break", parts[1])))
        if kind == "stall-once":
            return self.send_payload(stall=self.first_time(("stall", parts[1])))
        if kind == "stall-head":
            self.first_time(("silent", parts[1]))
            time.sleep(5)
            self.close_connection = True
            return
        if kind == "silent":
            with self.server.lock:
                silent = ("silent", parts[1]) in self.server.seen
            return self.answer_empty(200 if silent else 404)
        return self.answer_empty(404)

    def answer_redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def answer_empty(self, code):
        self.send_response(code)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def requested_range(self):
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes="):
            return None
        first, _, last = header[6:].partition("-")
        size = len(self.server.payload)
        start = int(first)
        end = min(int(last) if last else size - 1, size - 1)
        return start, end

    def send_payload(self, honour_range=True, piece=PIECE, pause=0.0, break_half=False, stall=False):
        payload = self.server.payload
        size = len(payload)
        wanted = self.requested_range() if honour_range else None
        if wanted:
            start, end = wanted
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        else:
            start, end = 0, size - 1
            self.send_response(200)
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        stop = end + 1
        if break_half:
            stop = start + (end + 1 - start) // 2
        if stall:
            stop = min(stop, start + (64 << 10))
        view = memoryview(payload)
        at = start
        try:
            while at < stop:
                n = min(piece, stop - at)
                self.wfile.write(view[at:at + n])
                at += n
                if pause:
                    time.sleep(pause)
            self.wfile.flush()
            if stall:
                self.first_time(("silent", self.path.split("/")[2]))
                time.sleep(4)
            if break_half or stall:
                self.close_connection = True
                # Drop the connection without a TLS close: the client sees it break.
                self.connection.shutdown(socket.SHUT_RDWR)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def start_tls_server(handler, folder, **attributes):
    """Serves `handler` over TLS on a free loopback port, with a certificate made in
    `folder`; `attributes` are set on the server before it starts."""
    cert, key = make_certificate(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    for name, value in attributes.items():
        setattr(server, name, value)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_server(payload, folder):
    return start_tls_server(Handler, folder, payload=payload, seen=set(), lock=threading.Lock())


def main(argv):
    size = 3 << 20
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    if options[:1] == ["--payload-bytes"]:
        size = int(options[1])
    payload = os.urandom(size)
    folder = tempfile.mkdtemp(prefix="quelvorant-https-")
    try:
        server = start_server(payload, folder)
        env = dict(os.environ)
        env["QV_TEST_HTTPS_PORT"] = str(server.server_port)
        env["QV_TEST_PAYLOAD_BYTES"] = str(size)
        env["QV_TEST_PAYLOAD_SHA256"] = hashlib.sha256(payload).hexdigest()
        code = subprocess.call(command, env=env)
        server.shutdown()
        return code
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
