#!/usr/bin/env python3
"""A stand-in for the Nexus Mods API on 127.0.0.1, for bench/run.

    https_service.py CERT KEY ARCHIVE PORT_FILE

Answers GET /v1/games/GAME/mods/ID.json with the mod's name and the address of
ARCHIVE, and GET /file.zip (or /file.zip/ANY.zip, the same bytes under other
names) with ARCHIVE itself, or the part of it a "Range: bytes=N-" asks for; GET /slow/ANY.zip
sends the same bytes at about 100 MiB/s, so a download lasts long enough to watch. Writes the port
it listens on to PORT_FILE once it accepts connections.
"""
import http.server
import json
import os
import re
import ssl
import sys
import time

CHUNK = 1 << 20
INFO = re.compile(r"^/v1/games/[a-z]+/mods/(\d+)\.json$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    archive = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        info = INFO.match(self.path)
        if info:
            port = self.server.server_address[1]
            body = json.dumps({"name": f"Bench Mod {info.group(1)}",
                               "download_url": f"https://127.0.0.1:{port}/file.zip"}).encode()
            self.answer("application/json", len(body))
            self.wfile.write(body)
        elif self.path == "/file.zip" or self.path.startswith("/file.zip/"):
            self.send_archive()
        elif self.path.startswith("/slow/"):
            self.send_archive(pause=0.01)
        else:
            self.send_error(404)

    def send_archive(self, pause=0.0):
        size = os.path.getsize(self.archive)
        first = 0
        asked = re.match(r"^bytes=(\d+)-$", self.headers.get("Range", ""))
        if asked and int(asked.group(1)) < size:
            first = int(asked.group(1))
        status = 206 if first else 200
        self.answer("application/zip", size - first, status)
        # TLS rules out sendfile; large writes keep Python out of the way.
        with open(self.archive, "rb") as source:
            source.seek(first)
            while chunk := source.read(CHUNK):
                self.wfile.write(chunk)
                if pause:
                    time.sleep(pause)

    def answer(self, content_type, length, status=200):
        self.send_response(status)
        if status == 206:
            size = os.path.getsize(self.archive)
            self.send_header("Content-Range", f"bytes {size - length}-{size - 1}/{size}")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that leaves in the middle of a download is no fault of the service's.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    cert, key, archive, port_file = sys.argv[1:5]
    Handler.archive = archive
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as file:
        file.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
