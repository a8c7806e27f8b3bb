#!/usr/bin/env python3
"""The web server against clients that misbehave: zvkhost in a network namespace of its own,
the card's manual address 10.9.9.1 set with the real telnet client, a second host on the far
side of a veth pair (10.77.0.2, routed to the card's address).

- TLS: `openssl s_client -tls1_2` from the second host negotiates an ECDHE suite with AES-GCM
  on 443 and 631; `-tls1` and `-tls1_1` are refused (the client itself allows them).
- IPPS: ipptool's shipped get-printer-attributes, print-job and get-jobs files over ipps://
  from the second host, 20 rounds in a row, every one passing; then 80, 443 and 631 answer.
- A table of TLS client orders on 631 and 443 (partial records, a close or a reset while the
  reply is queued, a close_notify before the reply, a body cut short, a handshake cut short)
  from the card's own network side; after each the printer runs and serves the next.
- Half-open connections: 300 connections from one source that never finish a request head
  (some send nothing, some the start of a head a byte at a time) while the second host reads
  the web pages and gets its IPP answer; one that trickles its head a byte a second is closed.
The printer's console holds no "No resources" flood, and no fault report (the sanitizer
build reports a use after free)."""
import os
import socket
import ssl
import struct
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer, still_running
from ippPrinterE2E import PML
from telnetE2E import save
from zvkPrinter import run_folder

CARD_SIDE = "10.77.0.1"
SHIPPED = "/usr/share/cups/ipptool/"
ROUNDS = 20
HALF_OPEN = 300


def far(command, seconds):
    """A command on the second host: its exit code and output."""
    r = subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "timeout", str(seconds)] + command,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout + r.stderr


def s_client(port, version):
    """openssl s_client from the second host with one protocol version (and every suite the
    client has, so that only the card can refuse): the negotiated suite, or None."""
    rc, out = far(["openssl", "s_client", "-connect", "%s:%d" % (CARD, port), "-" + version,
                   "-cipher", "ALL:@SECLEVEL=0", "-brief"], 20)
    for line in out.splitlines():
        if line.startswith("Ciphersuite:"):
            return line.split(":", 1)[1].strip()
    return None


def check_tls():
    for port in (443, 631):
        suite = s_client(port, "tls1_2")
        if suite is None or not suite.startswith("ECDHE-") or "GCM" not in suite:
            fail("TLS 1.2 on %d negotiated %r, not an ECDHE suite with AES-GCM" % (port, suite))
        for version in ("tls1", "tls1_1"):
            got = s_client(port, version)
            if got is not None:
                fail("%s on %d was accepted (%s)" % (version, port, got))


def wait_https():
    """Until 443 and 631 answer TLS (the identity of the first start is made after the start)."""
    end = time.time() + 120
    while time.time() < end:
        if s_client(443, "tls1_2") is not None and s_client(631, "tls1_2") is not None:
            return
        time.sleep(1)
    fail("HTTPS did not answer within 120 s")


def ipptool(uri, test, *options):
    return ippCard.ipptool(uri, test, *options, "-T", "10", seconds=60, far=True)


def check_ipps(printer, document):
    uri = "ipps://%s/ipp/print" % CARD
    for n in range(ROUNDS):
        for test, options in (("get-printer-attributes.test", ()), ("print-job.test", ("-f", document)),
                              ("get-jobs.test", ())):
            rc, out = ipptool(uri, SHIPPED + test, *options)
            if rc != 0:
                fail("round %d: ipptool %s over ipps:// failed (%d):\n%s" % (n + 1, test, rc, out))
        still_running(printer)


def check_services(printer, what):
    """80, 443 and 631 answer the second host."""
    for command in (["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "http://%s/" % CARD],
                    ["curl", "-sSk", "-o", "/dev/null", "-w", "%{http_code}", "https://%s/" % CARD]):
        rc, out = far(command, 30)
        if rc != 0 or out.strip() != "200":
            fail("%s: %s answered %r (%d)" % (what, command[-1], out, rc))
    rc, out = ipptool("ipp://%s:631/ipp/print" % CARD, SHIPPED + "get-printer-attributes.test")
    if rc != 0:
        fail("%s: Get-Printer-Attributes on 631 failed:\n%s" % (what, out))
    still_running(printer)


# ---- the TLS client orders

def ipp_request(path):
    """A Get-Printer-Attributes request as a POST with Expect: 100-continue."""
    def attribute(tag, name, value):
        return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
    body = (struct.pack(">BBHI", 2, 0, 0x000B, 7) + b"\x01" +
            attribute(0x47, b"attributes-charset", b"utf-8") +
            attribute(0x48, b"attributes-natural-language", b"en") +
            attribute(0x45, b"printer-uri", ("ipps://%s%s" % (CARD, path)).encode()) +
            attribute(0x44, b"requested-attributes", b"all") + b"\x03")
    head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\n"
            "Expect: 100-continue\r\n\r\n" % (path, CARD, len(body))).encode()
    return head, body


class Tls:
    """A TLS client over memory buffers: the test decides where the records are cut."""

    def __init__(self, port):
        self.sock = socket.create_connection((CARD, port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing)

    def wire(self, piece=0):
        """Sends what TLS wrote, in pieces of piece bytes (0: at once)."""
        data = self.outgoing.read()
        if not piece:
            self.sock.sendall(data)
            return
        for at in range(0, len(data), piece):
            self.sock.sendall(data[at:at + piece])
            time.sleep(0.002)  # separate segments

    def pull(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.incoming.write(data)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self.wire()
                return
            except ssl.SSLWantReadError:
                self.wire()
                self.pull()

    def send(self, data, piece=0):
        self.tls.write(data)
        self.wire(piece)

    def read(self, count):
        """Up to count bytes of the answer (fewer when the card closes)."""
        got = b""
        while len(got) < count:
            try:
                got += self.tls.read(count - len(got))
            except ssl.SSLWantReadError:
                try:
                    self.pull()
                except (ConnectionError, OSError):
                    break
            except (ssl.SSLError, ssl.SSLZeroReturnError):
                break
        return got

    def close_notify(self):
        try:
            self.tls.unwrap()
        except (ssl.SSLWantReadError, ssl.SSLError):
            pass
        self.wire()

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


def order_whole(t, head, body):
    t.send(head + body)
    if not t.read(4096).startswith(b"HTTP/1.1 "):
        fail("a whole request over TLS got no answer")
    t.close_notify()
    t.close()


def order_partial_records(t, head, body):
    t.send(head, piece=7)
    t.read(25)  # 100 Continue
    t.send(body, piece=3)
    t.read(1000)
    t.close()


def order_close_queued(t, head, body):
    t.send(head + body)
    t.close()  # the reply is queued for a client that is gone


def order_reset_queued(t, head, body):
    t.send(head + body)
    t.reset()


def order_notify_before_reply(t, head, body):
    t.send(head + body)
    t.close_notify()
    t.read(4096)
    t.close()


def order_close_after_head(t, head, body):
    t.send(head)
    t.close()


def order_reset_mid_body(t, head, body):
    t.send(head)
    t.read(25)
    t.send(body[:len(body) // 2])
    t.reset()


def order_read_some(t, head, body):
    t.send(head + body)
    t.read(300)
    t.close_notify()
    t.close()


def order_half_close(t, head, body):
    t.send(head + body)
    t.sock.shutdown(socket.SHUT_WR)
    t.read(4096)
    t.close()


ORDERS = [order_whole, order_partial_records, order_close_queued, order_reset_queued,
          order_notify_before_reply, order_close_after_head, order_reset_mid_body, order_read_some,
          order_half_close]


def check_orders(printer):
    for port, path in ((631, "/ipp/print"), (443, "/ipp/print")):
        head, body = ipp_request(path)
        for order in ORDERS:
            for _ in range(3):
                t = Tls(port)
                try:
                    t.handshake()
                    order(t, head, body)
                except (OSError, ssl.SSLError):
                    t.close()
            # The next client is served.
            try:
                t = Tls(port)
                t.handshake()
                order_whole(t, head, body)
            except (OSError, ssl.SSLError) as e:
                fail("after %s on %d the next request failed: %s" % (order.__name__, port, e))
            still_running(printer)
    # A handshake cut short.
    for port in (631, 443):
        t = Tls(port)
        try:
            t.tls.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = t.outgoing.read()
        t.sock.sendall(hello[:len(hello) // 2])
        t.reset()
    still_running(printer)


# ---- half-open connections

def check_half_open(printer):
    held = []
    for n in range(HALF_OPEN):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex((CARD, 80 if n % 3 else 631))
        held.append(s)
    time.sleep(1)
    for n, s in enumerate(held):
        if n % 2:
            try:
                s.send(b"GET / HTTP/1.1\r\nHo")
            except OSError:
                pass
    # The second host is served while they are held.
    end = time.time() + 20
    rc, out = far(["curl", "-sS", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}",
                   "http://%s/" % CARD], 25)
    if rc != 0 or out.strip() != "200":
        fail("with %d half-open connections the web page answered %r (%d)" % (HALF_OPEN, out, rc))
    rc, out = ipptool("ipp://%s:631/ipp/print" % CARD, SHIPPED + "get-printer-attributes.test")
    if rc != 0 or time.time() > end + 40:
        fail("with %d half-open connections IPP failed:\n%s" % (HALF_OPEN, out))
    for s in held:
        s.close()
    still_running(printer)


def check_trickled_head(printer):
    """A head sent a byte a second never completes: closed within the HTTP idle limit (15 s)
    from the accept, although every byte restarts the idle clock."""
    s = socket.create_connection((CARD, 80), timeout=5)
    opened = time.time()
    text = b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 100
    for byte in text:
        try:
            s.sendall(bytes([byte]))
            s.settimeout(1)
            if s.recv(1) == b"":
                break
        except socket.timeout:
            continue
        except OSError:
            break
    else:
        fail("a head trickled over %d s was not closed" % (time.time() - opened))
    took = time.time() - opened
    if took > 40:
        fail("a trickled head was closed only after %d s" % took)
    s.close()
    still_running(printer)


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "addr", "add", CARD_SIDE + "/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "ip", "route", "add", CARD + "/32", "via", CARD_SIDE],
                   check=True)
    with run_folder("web-hostile") as root:
        objects = os.path.join(root, "pml-objects.txt")
        with open(objects, "w") as f:
            f.write(PML)
        printer = start_printer(host, root, "--pml-objects", objects)
        try:
            bring_up(printer)
            wait_https()
            save(["ssl-state 2"])  # HTTPS optional: port 80 serves the second host's pages
            check_tls()
            document = os.path.join(root, "doc.pdf")
            with open(document, "wb") as f:
                f.write(b"%PDF-1.4\n" + os.urandom(16 * 1024) + b"\n%%EOF\n")
            # The saved address reaches the printer object's URIs shortly after the save.
            end = time.time() + 30
            while ipptool("ipps://%s/ipp/print" % CARD, SHIPPED + "get-printer-attributes.test")[0] != 0:
                if time.time() > end:
                    break
                time.sleep(0.5)
            check_ipps(printer, document)
            check_services(printer, "after %d ipps:// rounds" % ROUNDS)
            check_orders(printer)
            check_services(printer, "after the TLS client orders")
            check_half_open(printer)
            check_trickled_head(printer)
            check_services(printer, "after the half-open connections")
            printer.pump(0.5)
            flood = sum("No resources" in line for line in printer.lines)
            if flood > 8:
                fail("the console holds %d \"No resources\" lines" % flood)
        finally:
            printer.stop()
    print("web hostile: TLS 1.2 with ECDHE and AES-GCM on 443 and 631, 1.0 and 1.1 refused; %d rounds of "
          "ipptool over ipps://; %d TLS client orders; %d half-open connections; a trickled head closed"
          % (ROUNDS, len(ORDERS), HALF_OPEN))


if __name__ == "__main__":
    main()
