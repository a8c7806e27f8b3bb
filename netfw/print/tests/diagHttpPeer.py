#!/usr/bin/env python3
"""The web server the HTTP test loads, on 127.0.0.1:80 of the test's namespace: 200 for every
page, 500 for /qv/netvora/refresh.htm, and no answer at all for /qv/netvora/zv_diag.htm. Each
request's path is appended to the log file given as the argument."""
import http.server
import sys
import threading
import time

log = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        if self.path == "/qv/netvora/zv_diag.htm":
            time.sleep(120)  # the peer that never answers
            return
        code = 500 if self.path == "/qv/netvora/refresh.htm" else 200
        body = b"<html>page</html>"
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
open(log + ".ready", "w").close()
threading.Event().wait()
