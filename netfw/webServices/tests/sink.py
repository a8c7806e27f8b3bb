#!/usr/bin/env python3
"""An event sink: records each POST it receives (peer port, path, headers, body) as one JSON
line in a file and answers 202. With "dead" it listens and never accepts."""
import json
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

address, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
mode = sys.argv[4] if len(sys.argv) > 4 else "live"
deadline = time.time() + 120  # stops by itself

if mode == "dead":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(8)
    open(out, "a").close()
    while time.time() < deadline:
        time.sleep(0.2)
    sys.exit(0)


class Sink(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        record = {"peer": self.client_address[1], "path": self.path,
                  "type": self.headers.get("Content-Type", ""), "body": body}
        with open(out, "a") as f:
            f.write(json.dumps(record) + "\n")
        self.send_response(202)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = HTTPServer((address, port), Sink)
server.timeout = 0.2
open(out, "a").close()
while time.time() < deadline:
    server.handle_request()
