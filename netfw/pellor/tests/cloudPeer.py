#!/usr/bin/env python3
"""The cloud print service's offramp interface as the REST client's tests need it: HTTPS with
the test's certificate, Basic credentials checked against the printer id in the path (the key
is "key-" and the id), and every request written whole into the folder (req-N.txt: request line,
headers, a blank line, the body).

Printer ids that steer the answers: one that begins "unauth-once" gets 401 on its first
request, "unauth" on every one.

Registration (POST /offramp/Printers...): each POST takes the first line of DIR/register-script:
"503 [SECONDS]" (with Retry-After when given), "301 URL", "302 URL" or "307 URL" (Location),
"401", or "200 ID" (the printer configuration of printer ID, key "key-" and the ID).

cloudPeer.py --cert PEM --key PEM --port N --dir DIR [--bind ADDRESS (127.0.0.1)]
"""
import argparse
import base64
import http.server
import os
import ssl
import sys
import threading

NS = "http://www.qvimaging.example/schemas/qvimaging/con/cloud/offramp/printerregistration/2009/11/11"

ANSWERS = {
    "CloudConfiguration": ('<?xml version="1.0" encoding="UTF-8"?><ns1:cloudConfiguration ns1:version="1.02" '
                           'xmlns:ns1="%s"><ns1:allowsSips>false</ns1:allowsSips><ns1:allowsMobileApps>true'
                           '</ns1:allowsMobileApps><ns1:allowsEmail>true</ns1:allowsEmail>'
                           '</ns1:cloudConfiguration>' % NS),
    "EmailAddress": ('<?xml version="1.0" encoding="UTF-8"?><ns1:printerEmailAddress ns1:version="1.02" '
                     'xmlns:ns1="%s">printer-4100@print.cloud.example</ns1:printerEmailAddress>' % NS),
    "XMPPConfiguration": ('<?xml version="1.0" encoding="UTF-8"?><ns1:xmppConfig xmlns:ns1="%s">'
                          '<ns1:xmppVersion>1.0</ns1:xmppVersion><ns1:serverHostname>xmpp.cloud.example'
                          '</ns1:serverHostname><ns1:serverDomainName>cloud.example</ns1:serverDomainName>'
                          '<ns1:serverNodeName>offramp</ns1:serverNodeName><ns1:printerNodeName>prn-7'
                          '</ns1:printerNodeName><ns1:qdmResourceName>qdm</ns1:qdmResourceName><ns1:tcpPorts>'
                          '<ns1:tcpPort><ns1:value>5222</ns1:value></ns1:tcpPort><ns1:tcpPort><ns1:value>443'
                          '</ns1:value></ns1:tcpPort></ns1:tcpPorts><ns1:whitespaceInterval>45'
                          '</ns1:whitespaceInterval></ns1:xmppConfig>' % NS),
}

lock = threading.Lock()
state = {"count": 0, "seen": {}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        with lock:
            state["count"] += 1
            n = state["count"]
        head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        with open(os.path.join(args.dir, "req-%d.txt.part" % n), "wb") as f:
            f.write(head.encode() + b"\r\n" + body)
        os.rename(os.path.join(args.dir, "req-%d.txt.part" % n), os.path.join(args.dir, "req-%d.txt" % n))

    def answer(self, status, body=b"", content_type="text/xml; charset=UTF-8", extra=()):
        self.send_response(status)
        if body:
            self.send_header("Content-Type", content_type)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        parts = self.path.split("/")
        if self.command == "POST" and len(parts) == 3 and parts[1] == "offramp" and parts[2].startswith("Printers"):
            return self.register()
        # /offramp/Printers/<id>/<resource...>
        if len(parts) < 5 or parts[1] != "offramp" or parts[2] != "Printers":
            return self.answer(404)
        printer, resource = parts[3], "/".join(parts[4:])
        with lock:
            seen = state["seen"].get(printer, 0)
            state["seen"][printer] = seen + 1
        expected = "Basic " + base64.b64encode(("%s:key-%s" % (printer, printer)).encode()).decode()
        refused = printer == "unauth" or (printer.startswith("unauth-once") and seen == 0)
        if refused or self.headers.get("Authorization") != expected:
            return self.answer(401, extra=[("WWW-Authenticate", 'Basic realm="offramp"')])
        if self.command == "GET" and resource in ANSWERS:
            return self.answer(200, ANSWERS[resource].encode())
        if self.command == "PUT" and resource in ("CloudConfiguration", "StateReport"):
            return self.answer(204)
        if self.command == "POST" and resource == "PrintJobs/Instructions":
            return self.answer(201, extra=[("Location", '"https://offramp.prodxn.cloud.example/jobs/1"')])
        if self.command == "DELETE":
            return self.answer(200)
        return self.answer(404)

    def register(self):
        script = os.path.join(args.dir, "register-script")
        with lock:
            lines = open(script).read().split("\n") if os.path.exists(script) else []
            line = lines[0].split() if lines and lines[0] else ["404"]
            with open(script, "w") as f:
                f.write("\n".join(lines[1:]))
        status = int(line[0])
        if status == 503:
            return self.answer(503, extra=[("Retry-After", line[1])] if len(line) > 1 else [])
        if status in (301, 302, 307):
            return self.answer(status, extra=[("Location", line[1])])
        if status == 200:
            pid = line[1]
            body = ('<?xml version="1.0" encoding="UTF-8"?><ns1:printerConfiguration xmlns:ns1="%s">'
                    '<ns1:printerID>%s</ns1:printerID><ns1:printerKey>key-%s</ns1:printerKey>%s'
                    '</ns1:printerConfiguration>' % (NS, pid, pid, ANSWERS["XMPPConfiguration"]
                                                     .split("?>", 1)[1].replace(' xmlns:ns1="%s"' % NS, "")))
            return self.answer(200, body.encode())
        return self.answer(status)

    do_GET = do_PUT = do_POST = do_DELETE = serve


parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--port", type=int, default=443)
parser.add_argument("--dir", required=True)
parser.add_argument("--bind", default="127.0.0.1")
args = parser.parse_args()

server = http.server.ThreadingHTTPServer((args.bind, args.port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(args.dir, "ready"), "w") as f:
    f.write("%d\n" % os.getpid())
sys.stdout.flush()
server.serve_forever()
