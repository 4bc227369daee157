#!/usr/bin/env python3
"""A loopback HTTPS release feed for the updater's Windows tests.

    feed_server.py [--installer EXE] [--release INSTALLER] -- COMMAND [ARGS...]

Makes a certificate for 127.0.0.1 (valid for a day), serves on a free port and
runs COMMAND with QV_TEST_FEED_PORT set; exits with its exit code.

--installer EXE: makes two minisign keys at start, puts QV_TEST_UPDATE_KEY (the
first public-key file, base64) in COMMAND's environment and serves EXE as the
installer of 0.2.0 in these releases (/release/CASE/latest.json):
    good            signed with the key, "version:0.2.0 file:quelvorant-setup-0.2.0.exe"
    tampered        the same signature over a file changed afterwards
    other-key       signed with the other key
    wrong-version   signed as the installer of 0.1.0
    unstartable     not a program, signed like good

--release INSTALLER: runs scripts/release.sh on INSTALLER with a key made for the
run and this server's address, serves what it wrote under /made/ and puts
QV_TEST_RELEASE_KEY (its public-key file, base64) in COMMAND's environment.

Paths:

    /manifest/VERSION/KEY/latest.json   200, a manifest offering VERSION under platform KEY
    /none/latest.json                   204 No Content
    /status/CODE/latest.json            answers CODE
    /malformed/latest.json              200 with text that is not a manifest
    /stall/latest.json                  says nothing for 20 s, then drops the connection
    /release/CASE/latest.json           a manifest of 0.2.0 with the signed installer of CASE
    /files/CASE/NAME                    the file NAME of CASE
    /made/NAME                          the file NAME that release.sh wrote
    /big/SIZE/NAME                      SIZE bytes without a length; the end of the connection ends them
    /big-announced/SIZE/NAME            SIZE bytes with their length
    /slow-redirect/TOKEN/N/latest.json  after 1.5 s a redirect to N - 1; at 0 at once the manifest of 0.2.0
    /trickle/TOKEN/latest.json          the manifest of 0.2.0 with its length, its last 20 bytes one a second
    /probe/TOKEN                        what the requests of TOKEN saw so far:
                                        {"hops": [N of each redirect asked for], "sent": bytes, "of": bytes}
"""

import base64
import http.server
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..", "..")
# The download tests' server serves over TLS the same way.
sys.path.insert(0, os.path.join(TOP, "engine", "testing"))
from https_server import start_tls_server  # noqa: E402


INSTALLER = "quelvorant-setup-0.2.0.exe"


def plain(name):
    """A file or folder name of ours: never a path."""
    return re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", name) is not None


def minisign(*arguments):
    subprocess.run(["minisign", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_key(folder, name):
    minisign("-G", "-W", "-p", os.path.join(folder, name + ".pub"), "-s", os.path.join(folder, name + ".key"))
    with open(os.path.join(folder, name + ".pub"), "rb") as f:
        return base64.b64encode(f.read()).decode()


def sign_cases(folder, installer):
    """The releases of --installer, each in a folder of its own under `folder`."""
    keys = os.path.join(folder, "keys")
    os.mkdir(keys)
    public = make_key(keys, "good")
    make_key(keys, "other")
    with open(installer, "rb") as f:
        program = f.read()
    cases = {
        "good": (program, "good", "0.2.0"),
        "tampered": (program, "good", "0.2.0"),
        "other-key": (program, "other", "0.2.0"),
        "wrong-version": (program, "good", "0.1.0"),
        "unstartable": (b"This is not a program.\r\n" * 64, "good", "0.2.0"),
    }
    signed = os.path.join(folder, "signed")
    for case, (content, key, version) in cases.items():
        os.makedirs(os.path.join(signed, case))
        path = os.path.join(signed, case, INSTALLER)
        with open(path, "wb") as f:
            f.write(content)
        minisign("-S", "-s", os.path.join(keys, key + ".key"), "-m", path, "-x", path + ".minisig",
                 "-t", f"version:{version} file:quelvorant-setup-{version}.exe")
    with open(os.path.join(signed, "tampered", INSTALLER), "r+b") as f:
        f.seek(len(program) // 2)
        byte = f.read(1)
        f.seek(len(program) // 2)
        f.write(bytes([byte[0] ^ 0x01]))
    return signed, public


def make_release(folder, installer, port):
    """scripts/release.sh over an installer already built, with a key of its own."""
    keys = os.path.join(folder, "release-keys")
    os.mkdir(keys)
    public = make_key(keys, "release")
    made = os.path.join(folder, "made")
    subprocess.run([os.path.join(TOP, "scripts", "release.sh"), "--installer", installer, "--out", made,
                    os.path.join(keys, "release.key"), os.path.join(keys, "release.pub"),
                    f"https://127.0.0.1:{port}/made"], check=True, stdout=subprocess.DEVNULL)
    return made, public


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

    def send_file(self, path):
        if not os.path.isfile(path):
            self.answer(404, b"{}")
            return
        with open(path, "rb") as f:
            self.answer(200, f.read(), "application/octet-stream")

    def manifest(self, version, key):
        return json.dumps({
            "version": version,
            "notes": "## Quelvorant " + version + "\n\n- **Faster** start-up\n- Fixes",
            "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {key: {
                "url": f"https://127.0.0.1:{self.server.server_port}/files/quelvorant-setup-{version}.exe",
                "signature": "c2lnbmF0dXJl"}},
        }).encode()

    def record(self, token):
        with self.server.lock:
            return self.server.records.setdefault(
                token, {"hops": [], "sent": None, "of": None})

    def send_big(self, size, announced):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announced:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        block = b"\0" * (1 << 16)
        while size > 0:
            self.wfile.write(block[:min(size, len(block))])
            size -= min(size, len(block))

    def trickle(self, token):
        record = self.record(token)
        body = self.manifest("0.2.0", "windows-x86_64")
        record["of"], record["sent"] = len(body), 0
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for at in [len(body) - 20] + list(range(len(body) - 19, len(body) + 1)):
            if record["sent"]:
                time.sleep(1)
            self.wfile.write(body[record["sent"]:at])
            self.wfile.flush()
            record["sent"] = at

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        try:
            if parts[0] == "manifest" and len(parts) == 4:
                self.answer(200, self.manifest(parts[1], parts[2]))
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
            elif parts[0] == "release" and len(parts) == 3 and self.server.signed and plain(parts[1]):
                folder = os.path.join(self.server.signed, parts[1])
                with open(os.path.join(folder, INSTALLER + ".minisig"), "rb") as f:
                    signature = base64.b64encode(f.read()).decode()
                manifest = {
                    "version": "0.2.0",
                    "notes": "A signed test release",
                    "platforms": {"windows-x86_64": {
                        "url": f"https://127.0.0.1:{self.server.server_port}/files/{parts[1]}/{INSTALLER}",
                        "signature": signature}},
                }
                self.answer(200, json.dumps(manifest).encode())
            elif parts[0] == "files" and len(parts) == 3 and self.server.signed and plain(parts[1]) and plain(parts[2]):
                self.send_file(os.path.join(self.server.signed, parts[1], parts[2]))
            elif parts[0] == "made" and len(parts) == 2 and self.server.made and plain(parts[1]):
                self.send_file(os.path.join(self.server.made, parts[1]))
            elif parts[0] in ("big", "big-announced") and len(parts) == 3:
                self.send_big(int(parts[1]), parts[0] == "big-announced")
            elif parts[0] == "slow-redirect" and len(parts) == 4:
                left = int(parts[2])
                self.record(parts[1])["hops"].append(left)
                if left == 0:
                    self.answer(200, self.manifest("0.2.0", "windows-x86_64"))
                else:
                    time.sleep(1.5)
                    self.send_response(302)
                    self.send_header("Location", f"/slow-redirect/{parts[1]}/{left - 1}/latest.json")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
            elif parts[0] == "trickle" and len(parts) == 3:
                self.trickle(parts[1])
            elif parts[0] == "probe" and len(parts) == 2:
                self.answer(200, json.dumps(self.record(parts[1])).encode())
            else:
                self.answer(404, b"{}")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    folder = tempfile.mkdtemp(prefix="quelvorant-feed-")
    try:
        server = start_tls_server(Handler, folder, signed=None, made=None, records={}, lock=threading.Lock())
        env = dict(os.environ)
        env["QV_TEST_FEED_PORT"] = str(server.server_port)
        while options:
            if options[0] == "--installer" and len(options) >= 2:
                server.signed, env["QV_TEST_UPDATE_KEY"] = sign_cases(folder, options[1])
            elif options[0] == "--release" and len(options) >= 2:
                server.made, env["QV_TEST_RELEASE_KEY"] = make_release(folder, options[1], server.server_port)
            else:
                print(__doc__, file=sys.stderr)
                return 2
            options = options[2:]
        code = subprocess.call(command, env=env)
        server.shutdown()
        return code
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
