#!/usr/bin/env python3
"""A hostile soak of an offloaded listener in a running printer, with the test as the printer on
"xip.sock" (XIP_SOAK_SECONDS, default 60): from the far side, rounds of 200 simultaneous
connections sending random bytes, half-closing, resetting or stalling; on the control channel,
random and cut messages; the printer refuses every connection it is told of. Then an ordinary
client's bytes reach the printer exactly, and once the endpoint is closed the card holds no
socket of the port any more. Runs in the two namespaces of `netns-run --pair`."""
import hashlib
import os
import random
import subprocess
import sys
import threading
import time

from zvkPrinter import run_folder
from xipRoad import CARD, Streams, bind, fail, far, open_stream, start

STREAM = 0x34
PORT = 9200
OWNER = 0xB30
SECONDS = float(os.environ.get("XIP_SOAK_SECONDS", "60"))
HERE = os.path.dirname(os.path.abspath(__file__))


def held(printer):
    """The card's sockets on the listener's port (the card's namespace is this one): each a
    descriptor the card still holds, listening, connected or half-closed."""
    out = subprocess.run(["ss", "-tanpH", "sport = :%d" % PORT], capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if "pid=%d," % printer.p.pid in line]


def refuse(xip, mid, at):
    """Refuses the connections told since message number at; the next number."""
    messages = xip.messages()
    for m in messages[at:]:
        if m[0] == 0x1A and m[4] == mid:
            xip.send(xip.message(0x1E, OWNER, mid, [m[5][0], 0]))
    return len(messages)


def main():
    host = sys.argv[1]
    with run_folder("xip-soak") as root:
        printer, xip = start(host, root)
        try:
            streams = Streams(xip)
            xip.map(STREAM, 32768, 8)
            mid = open_stream(xip, OWNER, STREAM, printer)
            if bind(xip, OWNER, mid, PORT, 4)[1] != 0:
                fail("the bind to %d was refused" % PORT, printer)

            hostile = far(sys.executable, os.path.join(HERE, "xipHostile.py"), CARD, str(PORT), str(SECONDS))
            stop = threading.Event()

            def control():
                rng = random.Random(89)
                while not stop.is_set():
                    m = bytearray(rng.randbytes(rng.randrange(80)))
                    # Now and then a real request cut short; never an endpoint id of ours.
                    if m and rng.randrange(4) == 0:
                        m[0] = 0x13 + rng.randrange(0x18)
                    if len(m) >= 12 and m[0] != 0x11:
                        m[8:12] = b"\xee" * 4
                    if m:
                        xip.send(bytes(m))
                    time.sleep(0.005)

            sender = threading.Thread(target=control, daemon=True)
            sender.start()
            at = len(xip.messages())
            end = time.time() + SECONDS
            while time.time() < end:
                at = refuse(xip, mid, at)
                time.sleep(0.05)
            stop.set()
            sender.join(10)
            out, err = hostile.communicate(timeout=60)
            if hostile.returncode != 0:
                fail("the hostile side ended with %d: %s" % (hostile.returncode, err.decode(errors="replace")), printer)
            # Quiet again: the last indications refused until nothing comes for five seconds.
            quiet = time.time() + 5
            while time.time() < quiet:
                n = refuse(xip, mid, at)
                if n != at:
                    at, quiet = n, time.time() + 5
                time.sleep(0.05)
            xip.taken = at
            print("%s hostile connections, %d messages" % (out.decode().strip(), at), flush=True)
            if not printer.running():
                fail("the printer ended during the soak", printer)

            # Still serving: the listener listens and an ordinary client's bytes arrive exactly.
            # What a loaded machine tells later still is passed over: a hostile connection
            # (refused), its end, and the answers to the control thread's requests, which are
            # another endpoint's (the card answers in order: ours comes after them).
            xip.send(xip.message(0x20, OWNER, mid))
            answer = xip.take(30)
            while answer[0] != 0x1F or answer[3:5] != (OWNER, mid):
                if answer[0] == 0x10:
                    xip.ack_state(answer)
                elif answer[3:5] == (OWNER, mid):
                    if answer[0] == 0x1A:
                        xip.send(xip.message(0x1E, OWNER, mid, [answer[5][0], 0]))
                    elif answer[0] not in (0x1C, 0x1D):
                        fail("the listener's state request was answered by 0x%x (error %d)" % (answer[0], answer[1]),
                             printer)
                answer = xip.take(30)
            state = answer[5][8]
            if state != 0x800:
                fail("the listener no longer listens (state 0x%x)" % state, printer)
            data = random.Random(7).randbytes(1 << 20)
            streams.reset(STREAM)
            client = far("nc", "-N", "-w", "30", CARD, str(PORT), stdin=subprocess.PIPE)
            ind = xip.take(60)
            while ind[0] != 0x1A:
                ind = xip.take(60)
            if xip.ask(0x13, OWNER, mid, [ind[5][0], mid])[1] != 0:
                fail("the ordinary client's accept was refused", printer)
            client.stdin.write(data)
            client.stdin.close()
            streams.wait(STREAM, len(data), 60, "the ordinary client's bytes")
            if streams.digest(STREAM) != hashlib.sha256(data).digest() or streams.count[STREAM] != len(data):
                fail("the ordinary client's bytes did not arrive exactly", printer)
            xip.send(xip.message(0x1E, OWNER, mid, [0, 0]))
            while xip.take(60)[0] != 0x1C:
                pass
            client.wait(60)
            if not any("LISTEN" in line for line in held(printer)):
                fail("the card's listener on %d is not among its sockets" % PORT, printer)
            if xip.ask(0x29, OWNER, mid, deadline=60)[1] != 0:
                fail("the unbind was refused", printer)
            if xip.ask(0x17, OWNER, mid)[1] != 0:
                fail("the close was refused", printer)
            # Descriptors back: no socket of the port is left with the card.
            deadline = time.time() + 30
            while held(printer) and time.time() < deadline:
                time.sleep(0.5)
            if held(printer):
                fail("the card still holds sockets of port %d:\n%s" % (PORT, "\n".join(held(printer))), printer)
            printer.stop()
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
