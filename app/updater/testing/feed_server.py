#!/usr/bin/env python3
"""A loopback HTTPS release feed for the updater's Windows tests.

    feed_server.py -- COMMAND [ARGS...]

Makes a certificate for 127.0.0.1 (valid for a day), serves on a free port and
runs COMMAND with QV_TEST_FEED_PORT set; exits with its exit code. Paths:

    /manifest/VERSION/KEY/latest.json   200, a manifest offering VERSION under platform KEY
    /none/latest.json                   204 No Content
    /status/CODE/latest.json            answers CODE
    /malformed/latest.json              200 with text that is not a manifest
    /stall/latest.json                  says nothing for 20 s, then drops the connection
    /files/NAME                         the file NAME from the folder in QV_TEST_FEED_FILES
"""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

# The download tests' server serves over TLS the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "engine", "testing"))
from https_server import start_tls_server  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuelvorantTestFeed"

    def log_message(self, format, *args):  # quiet
        pass

    def answer(self, code, body=b"", content_type="application/json"):
        self.send_response(code)
        if code != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code != 204:
            self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        try:
            if parts[0] == "manifest" and len(parts) == 4:
                version, key = parts[1], parts[2]
                manifest = {
                    "version": version,
                    "notes": "## Quelvorant " + version + "\n\n- **Faster** start-up\n- Fixes",
                    "pub_date": "2026-12-01T00:00:00Z",
                    "platforms": {key: {
                        "url": f"https://127.0.0.1:{self.server.server_port}/files/quelvorant-setup-{version}.exe",
                        "signature": "c2lnbmF0dXJl"}},
                }
                self.answer(200, json.dumps(manifest).encode())
            elif parts[0] == "none":
                self.answer(204)
            elif parts[0] == "status" and len(parts) == 3:
                self.answer(int(parts[1]), b"{}")
            elif parts[0] == "malformed":
                self.answer(200, b"<html>sign in to the network</html>", "text/html")
            elif parts[0] == "stall":
                time.sleep(20)
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif parts[0] == "files" and len(parts) == 2 and os.environ.get("QV_TEST_FEED_FILES"):
                path = os.path.join(os.environ["QV_TEST_FEED_FILES"], os.path.basename(parts[1]))
                if not os.path.isfile(path):
                    self.answer(404, b"{}")
                    return
                with open(path, "rb") as f:
                    self.answer(200, f.read(), "application/octet-stream")
            else:
                self.answer(404, b"{}")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]
    folder = tempfile.mkdtemp(prefix="quelvorant-feed-")
    try:
        server = start_tls_server(Handler, folder)
        env = dict(os.environ)
        env["QV_TEST_FEED_PORT"] = str(server.server_port)
        code = subprocess.call(command, env=env)
        server.shutdown()
        return code
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
