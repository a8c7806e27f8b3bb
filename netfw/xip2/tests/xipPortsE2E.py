#!/usr/bin/env python3
"""Binds and connects of the printer through the socket offload of a running printer, with the
test as the printer on "xip.sock" (the test runs in the card's namespace, so the card's loopback
is its own): a bind to 80, which the card's web server holds, lands on 127.0.0.1:8000 and
answers the requested port (the card's own 80 still serves the LAN); 443, whose port object the
card's web server keeps, lands on 8001 though it is free; 8080 in use answers 49; connects to an
nc on the far side and to the card's own port 80 (its web server through the loopback); a
connection accepted on another endpoint. Runs in the two namespaces of `netns-run --pair`."""
import hashlib
import os
import socket
import subprocess
import sys
import time

from zvkPrinter import run_folder
from xipRoad import CARD, FAR, Streams, bind, fail, far, inet, ipv4, open_stream, start

OWNER = 0xB20
LOOPBACK = 0x7F000001


def pattern(size, seed):
    return hashlib.sha256(b"%d" % seed).digest() * (size // 32) + b"x" * (size % 32)


def connect_local(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.settimeout(30)
    return s


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        chunk = s.recv(n - len(b))
        if not chunk:
            break
        b += chunk
    return b


def take(xip, code, printer, what):
    m = xip.take(60)
    if m[0] != code:
        fail("%s: 0x%x came, not 0x%x: %r" % (what, m[0], code, m[:5]), printer)
    return m


def relay(xip, streams, channel, peer, printer, what, seed):
    """Bytes from the peer to the printer and back, compared."""
    up, back = pattern(70000, seed), pattern(50000, seed + 1)
    streams.reset(channel)
    peer.sendall(up)
    streams.wait(channel, len(up), 60, what + ": the peer's bytes")
    if streams.digest(channel) != hashlib.sha256(up).digest():
        fail(what + ": the printer got other bytes than the peer's", printer)
    for at in range(0, len(back), 16000):
        xip.piece(channel, back[at:at + 16000])
    got = recv_exact(peer, len(back))
    if got != back:
        fail(what + ": the peer got %d bytes, not the printer's %d" % (len(got), len(back)), printer)


def disconnect(xip, mid, printer, what):
    xip.send(xip.message(0x1E, OWNER, mid, [0, 0]))
    if take(xip, 0x1C, printer, what + ": the disconnect")[1] != 0:
        fail(what + ": the disconnect was refused", printer)


def listen_remapped(xip, streams, channel, port, loopback_port, printer):
    """A printer listener on port lands on 127.0.0.1:loopback_port; a peer there is relayed."""
    xip.map(channel, 32768, 4)
    mid = open_stream(xip, OWNER, channel, printer)
    bound = bind(xip, OWNER, mid, port, 2)
    if bound[1] != 0 or bound[5][3] & 0xFFFF != port:
        fail("the bind to %d answered %d, port %d" % (port, bound[1], bound[5][3] & 0xFFFF), printer)
    peer = connect_local(loopback_port)
    ind = take(xip, 0x1A, printer, "port %d on %d" % (port, loopback_port))
    if ind[4] != mid or ind[5][3] != LOOPBACK:
        fail("port %d: the indication is not the listener's from the loopback: %r" % (port, ind[:6]), printer)
    if xip.ask(0x13, OWNER, mid, [ind[5][0], mid])[1] != 0:
        fail("port %d: the accept was refused" % port, printer)
    relay(xip, streams, channel, peer, printer, "port %d on %d" % (port, loopback_port), port)
    disconnect(xip, mid, printer, "port %d" % port)
    peer.close()
    return mid


def main():
    host = sys.argv[1]
    with run_folder("xip-ports") as root:
        printer, xip = start(host, root)
        try:
            streams = Streams(xip)
            # 80: the card's web server holds it; the printer's listener lands on 8000.
            web = listen_remapped(xip, streams, 0x30, 80, 8000, printer)
            page = far("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30",
                       "http://%s/" % CARD).communicate(timeout=60)[0]
            if not page or page.decode()[0] not in "23":
                fail("the card's own port 80 no longer answers the LAN: %r" % page, printer)
            # 443: the card's web server keeps its port object; it moves aside though it is free.
            ipp = listen_remapped(xip, streams, 0x31, 443, 8001, printer)
            # 8080 in use: no remapping at or above 8000.
            held = socket.socket()
            held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            held.bind(("0.0.0.0", 8080))
            held.listen(1)
            xip.map(0x32, 32768, 4)
            other = open_stream(xip, OWNER, 0x32, printer)
            if bind(xip, OWNER, other, 8080, 1)[1] != 1:
                fail("a bind to 8080 in use was not refused as not available", printer)
            held.close()

            # A connect to an nc listening on the far side.
            listener = far("nc", "-l", "-p", "9300", stdin=subprocess.PIPE)
            if bind(xip, OWNER, other, 0, 0)[1] != 0:
                fail("the bind to any port was refused", printer)
            for attempt in range(50):
                xip.send(xip.message(0x1B, OWNER, other, [16] + inet(9300, ipv4(FAR)), word2=attempt + 1))
                m = xip.take(60)
                if m[0] == 0x18:
                    break
                if m[0] != 0x1D:
                    fail("the connect to nc answered 0x%x" % m[0], printer)
                time.sleep(0.1)  # nc is not listening yet
            else:
                fail("nc on the far side never took the connect", printer)
            if m[5][2] != ipv4(FAR):
                fail("the confirmation names %x, not nc" % m[5][2], printer)
            streams.reset(0x32)
            listener.stdin.write(b"from nc\n")
            listener.stdin.flush()
            streams.wait(0x32, 8, 30, "nc's line")
            if streams.head[0x32] != b"from nc\n":
                fail("the printer got %r from nc" % streams.head[0x32], printer)
            xip.piece(0x32, b"to nc\n")
            xip.piece(0x32, b"", 5, 0x2C0)
            xip.send(xip.message(0x25, OWNER, other, [0x2C0]))
            listener.stdin.close()
            out = listener.stdout.read()
            listener.wait(60)
            if out != b"to nc\n":
                fail("nc got %r" % out, printer)
            codes = sorted(xip.take(60)[0] for _ in range(2))
            if codes != [0x23, 0x24]:
                fail("nc's release and the release's answer, not %r" % codes, printer)

            # A connect to the card's own port 80 reaches its web server through the loopback.
            xip.map(0x33, 32768, 4)
            own = open_stream(xip, OWNER, 0x33, printer)
            if bind(xip, OWNER, own, 0, 0)[1] != 0:
                fail("the bind to any port was refused", printer)
            xip.send(xip.message(0x1B, OWNER, own, [16] + inet(80, ipv4(CARD))))
            conf = take(xip, 0x18, printer, "the connect to the card's own 80")
            if conf[5][2] != LOOPBACK:
                fail("the connect to the card's own 80 went to %x, not the loopback" % conf[5][2], printer)
            streams.reset(0x33)
            xip.piece(0x33, b"GET / HTTP/1.0\r\nHost: %s\r\n\r\n" % CARD.encode())
            xip.wait(lambda _: streams.head[0x33] if b"\r\n" in streams.head[0x33] else None, 60,
                     "the card's web server's answer")
            if not streams.head[0x33].startswith(b"HTTP/1."):
                fail("the card's web server answered %r" % streams.head[0x33][:40], printer)
            # The web server closes after its answer (HTTP/1.0); then the printer lets go.
            take(xip, 0x23, printer, "the web server's release")
            disconnect(xip, own, printer, "the card's own 80")

            # Accept on another endpoint: a listener on 9201 hands its connection to an idle one.
            xip.map(0x34, 32768, 4)
            xip.map(0x35, 32768, 4)
            lid = open_stream(xip, OWNER, 0x34, printer)
            aid = open_stream(xip, OWNER, 0x35, printer)
            if bind(xip, OWNER, lid, 9201, 2)[1] != 0 or bind(xip, OWNER, aid, 0, 0)[1] != 0:
                fail("the binds for the accept on another endpoint were refused", printer)
            client = far("nc", "-w", "30", CARD, "9201", stdin=subprocess.PIPE)
            ind = take(xip, 0x1A, printer, "the connection on 9201")
            accepted = xip.ask(0x13, OWNER, lid, [ind[5][0], aid])
            if accepted[1] != 0:
                fail("the accept on another endpoint answered %d" % accepted[1], printer)
            streams.reset(0x35)
            streams.reset(0x34)
            client.stdin.write(b"to the acceptor\n")
            client.stdin.flush()
            streams.wait(0x35, 16, 30, "the client's line on the acceptor's channel")
            if streams.head[0x35] != b"to the acceptor\n" or streams.count[0x34] != 0:
                fail("the acceptor got %r, the listener %d bytes" % (streams.head[0x35], streams.count[0x34]), printer)
            info = xip.ask(0x20, OWNER, lid)
            if info[5][8] != 0x800:
                fail("the listener is in state 0x%x, not listening" % info[5][8], printer)
            disconnect(xip, aid, printer, "the acceptor")
            client.kill()
            client.wait()

            for mid in (web, ipp):
                if xip.ask(0x29, OWNER, mid)[1] != 0:
                    fail("the unbind was refused", printer)
            try:
                connect_local(8000).close()
                fail("127.0.0.1:8000 still listens after the unbind", printer)
            except OSError:
                pass
            printer.stop()
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
