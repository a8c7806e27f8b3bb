#!/usr/bin/env python3
"""The printer's event log as the card reaches it: HEAD answers 200; each POST is recorded as
one JSON line (path and body) in the file and answered with a small XML reply."""
import http.server
import json
import sys

port, record = int(sys.argv[1]), sys.argv[2]


class EventLog(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": self.path, "type": self.headers.get("Content-Type", ""),
                                "body": body.decode("utf-8")}) + "\n")
        reply = b'<?xml version="1.0" encoding="UTF-8"?><response><status>OK</status></response>'
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", port), EventLog).serve_forever()
