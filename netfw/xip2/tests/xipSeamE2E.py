#!/usr/bin/env python3
"""The socket offload in a running printer (zvkhost --netdev --xip-control) with the test as the
printer on the run folder's "xip.sock": a printer listener on 9200 bound through the offload
takes an nc client from the far side of the veth; the client's bytes reach the printer and the
printer's bytes reach the client, compared by their sha256; both release, the card ends its
data, and the listener takes the next client. Runs in the two namespaces of
`netns-run --pair`; every wait has a deadline."""
import hashlib
import subprocess
import sys
import threading

from zvkPrinter import Xip, run_folder
from xipRoad import CARD, RUN, fail, start

STREAM = 0x34
PORT = 9200
OWNER = 0xB00
SIZE = 1 << 20


def pattern(size, seed):
    return bytes((i * 131 + seed * 7 + i // 977) & 0xFF for i in range(size))


def nc(data):
    """nc on the far side to the card's 9200: sends data, ends its side, reads to the end."""
    p = subprocess.Popen([RUN, "--far", "nc", "-N", "-w", "30", CARD, str(PORT)], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = {}

    def run():
        out["stdout"], out["stderr"] = p.communicate(data, timeout=120)

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return p, t, out


def main():
    host = sys.argv[1]
    with run_folder("xip-seam") as root:
        printer, xip = start(host, root)
        try:
            xip.map(STREAM, 8192, 4)

            opened = xip.ask(0x22, OWNER, 0, [6, 2, STREAM << 16])
            if opened[1] != 0:
                fail("the open answered %d" % opened[1], printer)
            mid = opened[4]
            bound = xip.ask(0x15, OWNER, mid, [0, 1, 16, (2 << 16) | PORT, 0, 0, 0])
            if bound[1] != 0 or bound[5][3] & 0xFFFF != PORT:
                fail("the bind to %d answered %d: %r" % (PORT, bound[1], bound), printer)

            for client in range(2):
                sent = pattern(SIZE, client)
                back = pattern(SIZE // 2, client + 10)
                base = len(xip.stream(STREAM)[0])  # before the client's first byte can come
                p, t, out = nc(sent)
                ind = xip.take()
                if ind[0] != 0x1A or ind[5][3] != 0x0A4D0002:
                    fail("no connection indication from 10.77.0.2: %r" % (ind,), printer)
                accepted = xip.ask(0x13, OWNER, mid, [ind[5][0], mid])
                if accepted[1] != 0:
                    fail("the accept answered %d" % accepted[1], printer)
                # The client to the printer; nc ends its side once it has sent everything.
                got = xip.wait(lambda _: (lambda b: b if len(b) >= SIZE else None)(xip.stream(STREAM)[0][base:]), 60,
                               "%d bytes from the client" % SIZE)
                if hashlib.sha256(got).digest() != hashlib.sha256(sent).digest():
                    fail("the printer got %d bytes, not the client's %d" % (len(got), SIZE), printer)
                released = xip.take()
                if released[0] != 0x23:
                    fail("the client's release was not indicated: %r" % (released,), printer)
                job = released[5][0]
                # The printer to the client, its end of data and its release.
                for at in range(0, len(back), 4000):
                    xip.piece(STREAM, back[at:at + 4000])
                xip.piece(STREAM, b"", 5, job)
                ack = xip.ask(0x25, OWNER, mid, [job])
                if ack[1] != 0:
                    fail("the printer's release answered %d" % ack[1], printer)
                t.join(120)
                if t.is_alive() or p.returncode != 0:
                    fail("nc did not end: %r" % (out,), printer)
                if hashlib.sha256(out["stdout"]).digest() != hashlib.sha256(back).digest():
                    fail("the client got %d bytes, not the printer's %d" % (len(out["stdout"]), len(back)), printer)
                # The card ends its data on the channel; then the listener serves the next one.
                ends = lambda _: sum(1 for r in xip.records(STREAM, Xip.PIECE) if r[2] == 2) > client or None
                xip.wait(ends, 30, "the card's end of data")

            if xip.ask(0x29, OWNER, mid)[1] != 0 or xip.ask(0x17, OWNER, mid)[1] != 0:
                fail("unbind or close refused", printer)
            printer.stop()
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
