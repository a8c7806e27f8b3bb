#!/usr/bin/env python3
"""A security event of the card reaches the printer's event log through the socket offload of a
running printer, with the test as the printer on "xip.sock": the printer's web server listens on
80 (moved aside to 127.0.0.1:8000, the port of 0x08340150), its role service on 2709 and its web
service on 7628; each connection is handed to an idle endpoint of its own (accept on another
endpoint) and answered in HTTP. The listener on 7628 makes the card ask for the roles on 2709,
and a role with the web-services permission makes it the printer's secondary server; logging
switched on over SNMP then queues "CCC logging started", which the card posts to
"/qv/device/eventlog?update=xml" on 8000 after a HEAD there. Runs in the two namespaces of
`netns-run --pair`; every wait has a deadline."""
import re
import subprocess
import sys
import threading
import time

from zvkPrinter import run_folder
from telnetConsole import PROMPT, Telnet
from xipRoad import FAR, Streams, bind, fail, open_stream, start

OWNER = 0xB30
LOGGING = ".1.3.6.1.4.1.32473.2.4.3.7.64.0"  # the control group's logging status
COMMUNITY = "evlog-set"
EVENT_LOG = "/qv/device/eventlog?update=xml"
ROLES = (b'{"BuiltInReadOnlyRoles":[{"DeviceRole":"webServices","DeviceRoleName":"Web services",'
         b'"Permissions":["useEwsQvWebServicesPages"]}]}')
REPLY = b'<?xml version="1.0" encoding="UTF-8"?><eventlog><status>0</status></eventlog>'
ACCEPTORS = 12


def answer(status, body=b"", kind=b"text/plain", head=False):
    reason = {200: b"OK", 404: b"Not Found"}[status]
    text = b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, reason, kind, len(body))
    return text if head else text + body


def complete(data):
    """(method, path, body) of a whole request in data, or None while it is still coming."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    head = data[:end].decode("latin-1")
    length = re.search(r"(?im)^content-length:\s*(\d+)", head)
    size = int(length.group(1)) if length else 0
    if len(data) < end + 4 + size:
        return None
    method, path = head.split(" ", 2)[:2]
    return method, path, data[end + 4:end + 4 + size]


class PrinterWeb:
    """The printer's HTTP services on offloaded listeners: each connection taken by an idle
    endpoint, its request answered, both sides released; the endpoint is idle again once the
    card has ended its data on the channel."""

    def __init__(self, xip, streams, printer):
        self.xip, self.streams, self.printer = xip, streams, printer
        self.listeners = {}  # endpoint id -> port
        self.idle = []  # (endpoint id, channel)
        self.conns = {}  # endpoint id -> connection state
        self.requests = []  # (port, method, path, body)
        self.errors = []
        self.accepting = {}  # listener id -> the endpoints its accepts hand connections to, in order
        self.refused = []  # (port, error) of accepts refused
        self.stopped = False
        self.thread = None

    def acceptor(self, channel):
        self.xip.map(channel, 16384, 2)
        aid = open_stream(self.xip, OWNER, channel, self.printer)
        if bind(self.xip, OWNER, aid, 0, 0)[1] != 0:
            fail("an idle endpoint's bind was refused", self.printer)
        self.idle.append((aid, channel))

    def listen(self, port, channel):
        """A listener on port (its own channel is never opened: its connections go to idle
        endpoints)."""
        mid = open_stream(self.xip, OWNER, channel, self.printer)
        bound = bind(self.xip, OWNER, mid, port, 4)
        if bound[1] != 0 or bound[5][3] & 0xFFFF != port:
            fail("the bind to %d answered %d, port %d" % (port, bound[1], bound[5][3] & 0xFFFF), self.printer)
        self.listeners[mid] = port

    def start(self):
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopped = True
        if self.thread is not None:
            self.thread.join(30)

    def run(self):
        xip = self.xip
        while not self.stopped:
            with xip.seen:
                fresh = xip.messages()[xip.taken:]
                xip.taken += len(fresh)
                if not fresh:
                    xip.seen.wait(0.1)
            for m in fresh:
                self.message(m)
            self.serve()

    def message(self, m):
        code, error, mid = m[0], m[1], m[4]
        if code == 0x10:
            self.xip.ack_state(m)
        elif code == 0x1A and mid in self.listeners:
            if not self.idle:
                self.errors.append("no idle endpoint for a connection on %d" % self.listeners[mid])
                return
            aid, channel = self.idle.pop(0)
            self.streams.reset(channel)
            self.conns[aid] = {"channel": channel, "port": self.listeners[mid], "answered": False,
                               "peer": False, "done": False, "ends": self.ends(channel)}
            self.accepting.setdefault(mid, []).append(aid)
            self.xip.send(self.xip.message(0x13, OWNER, mid, [m[5][0], aid]))
        elif code == 0x12 and self.accepting.get(mid):
            aid = self.accepting[mid].pop(0)
            if error != 0:
                # A connection gone before its accept: the endpoint is still idle.
                c = self.conns.pop(aid)
                self.idle.append((aid, c["channel"]))
                self.refused.append((c["port"], error))
        elif code == 0x23 and mid in self.conns:
            self.conns[mid]["peer"] = True
        elif code == 0x24 and mid in self.conns:
            if error != 0:
                self.errors.append("the printer's release answered %d" % error)
            self.conns[mid]["done"] = True

    def ends(self, channel):
        return sum(1 for r in self.xip.records(channel, self.xip.PIECE) if r[2] == 2)

    def serve(self):
        for aid, c in list(self.conns.items()):
            channel = c["channel"]
            if not c["answered"]:
                with self.xip.seen:
                    request = complete(self.streams.head[channel])
                if request is None:
                    continue
                method, path, body = request
                self.requests.append((c["port"], method, path, body))
                if c["port"] == 2709 and path == "/permissions":
                    reply = answer(200, ROLES, b"application/json")
                elif c["port"] == 80 and path == EVENT_LOG:
                    reply = answer(200, REPLY, b"text/xml", head=method == "HEAD")
                else:
                    reply = answer(404, b"not here\n", head=method == "HEAD")
                self.xip.piece(channel, reply)
                job = self.streams.job.get(channel, 0x1C0)
                self.xip.piece(channel, b"", 5, job)
                self.xip.send(self.xip.message(0x25, OWNER, aid, [job]))
                c["answered"] = True
            elif c["peer"] and c["done"] and self.ends(channel) > c["ends"]:
                # Both released and the card's end of data acknowledged: idle again.
                del self.conns[aid]
                self.idle.append((aid, channel))

    def wait(self, what, done, deadline):
        end = time.time() + deadline
        while time.time() < end:
            if self.errors:
                fail("; ".join(self.errors), self.printer)
            value = done()
            if value:
                return value
            time.sleep(0.1)
        fail("%s did not come; the printer's services got %r, accepts refused %r"
             % (what, [r[:3] for r in self.requests], self.refused), self.printer)


def snmpset(value):
    r = subprocess.run(["snmpset", "-v2c", "-m", "", "-c", COMMUNITY, "-t", "5", "-r", "2", "127.0.0.1", LOGGING, "i",
                        value], capture_output=True, text=True, timeout=60)
    return r.returncode == 0, r.stdout + r.stderr


def main():
    host = sys.argv[1]
    with run_folder("xip-eventlog") as root:
        printer, xip = start(host, root)
        web = None
        try:
            # The set community and a syslog server (on the far side): the logging switch needs both.
            console = Telnet(host="127.0.0.1")
            console.expect(PROMPT)
            for line in ("set-cmnty-name " + COMMUNITY, "syslog-svr " + FAR):
                got = console.command(line)
                if "Invalid" in got:
                    fail("telnet refused %r: %r" % (line, got), printer)
            console.type("save")
            console.closed()

            streams = Streams(xip)
            web = PrinterWeb(xip, streams, printer)
            for k in range(ACCEPTORS):
                web.acceptor(0x30 + k)
            web.listen(80, 0x48)
            web.listen(2709, 0x49)
            web.listen(7628, 0x4A)  # the card's description publisher and the roles fetch follow
            web.start()
            web.wait("the card's roles request", lambda: any(r[0] == 2709 and r[2] == "/permissions"
                                                             for r in web.requests), 120)
            # Logging switched on queues the event (switched off and on again should the first
            # have been delivered before the roles took effect).
            posted = lambda: [r for r in web.requests if r[0] == 80 and r[1] == "POST" and r[2] == EVENT_LOG]
            for attempt in range(3):
                for value in (("1",) if attempt == 0 else ("0", "1")):
                    ok, text = snmpset(value)
                    if not ok:
                        fail("snmpset of the logging status %s: %s" % (value, text), printer)
                end = time.time() + 60
                while time.time() < end and not any(b"CCC logging started" in r[3] for r in posted()):
                    if web.errors:
                        fail("; ".join(web.errors), printer)
                    time.sleep(0.2)
                if any(b"CCC logging started" in r[3] for r in posted()):
                    break
            else:
                fail("no security event reached the printer's event log; its services got %r"
                     % [r[:3] for r in web.requests], printer)
            heads = [r for r in web.requests if r[0] == 80 and r[1] == "HEAD" and r[2] == EVENT_LOG]
            if not heads or web.requests.index(heads[0]) > web.requests.index(posted()[0]):
                fail("the card posted to the event log before it probed it with HEAD", printer)
            body = [r[3] for r in posted() if b"CCC logging started" in r[3]][0]
            if not body.lstrip().startswith(b"<?xml") or b"outcome=success" not in body:
                fail("the event's document: %r" % body[:300], printer)
            web.stop()
            printer.stop()
        finally:
            if web is not None:
                web.stop()
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
