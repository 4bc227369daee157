#!/usr/bin/env python3
"""A loopback HTTP server for scripts/fetch-model-test.sh.

    fetch-model-test-server.py FOLDER PORT_FILE

Serves the files of FOLDER on a free port of 127.0.0.1, writes the port to
PORT_FILE and runs until it is ended. The first part of a path chooses how it
answers:

    /ok/NAME            honours Range (206 + Content-Range), else 200
    /slow/NAME          as /ok, in 20 KB pieces every 20 ms
    /ignore-range/NAME  always 200 with the whole file
    /html/NAME          always 200 with a small HTML page
    /endless/NAME       200 without a length, then bytes until the client goes
"""
import http.server
import os
import re
import sys
import time
from pathlib import Path


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet
        pass

    def do_GET(self):
        kind, _, name = self.path.lstrip("/").partition("/")
        if kind == "html":
            return self.answer(200, b"<!doctype html><title>Sign in</title><p>Sign in to continue.</p>\n",
                               "text/html")
        if kind == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = b"x" * 65536
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                return
        path = Path(self.server.folder) / name
        if kind not in ("ok", "slow", "ignore-range") or not path.is_file():
            return self.answer(404, b"not found\n", "text/plain")
        data = path.read_bytes()
        ranged = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if kind == "ignore-range" or not ranged:
            return self.answer(200, data, "application/octet-stream", slow=kind == "slow")
        first = int(ranged[1])
        last = min(int(ranged[2]) if ranged[2] else len(data) - 1, len(data) - 1)
        if first >= len(data):
            return self.answer(416, b"", "text/plain", extra={"Content-Range": f"bytes */{len(data)}"})
        return self.answer(206, data[first:last + 1], "application/octet-stream", slow=kind == "slow",
                           extra={"Content-Range": f"bytes {first}-{last}/{len(data)}"})

    def answer(self, code, body, kind, slow=False, extra=None):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        step = 20000 if slow else len(body) or 1
        try:
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                if slow:
                    time.sleep(0.02)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # a client that goes away is no fault here
        pass


def main():
    folder, port_file = sys.argv[1:3]
    server = Server(("127.0.0.1", 0), Handler)
    server.folder = folder
    # Written whole, then renamed: the test reads the port as soon as the file exists.
    Path(port_file + ".tmp").write_text(str(server.server_port))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


main()
