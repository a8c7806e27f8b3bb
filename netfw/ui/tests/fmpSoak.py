#!/usr/bin/env python3
"""A bounded soak of hostile peers on the printer-UI loopback ports: zvkhost on a fresh run
folder, then for a fixed time (60 s, SOAK_SECONDS to change it) workers on 9032 send random
frames, headers announcing up to 4 GB, sessions opened and never closed, random sets, half
headers and silence, and on 9033 random bytes, endless requests without their blank line and
many connections at once, closing or resetting them at random. Afterwards a normal client gets
the whole menu (well-formed for xmllint) over the protocol and the home page over the test
channel, and nothing a sanitizer reports was printed. Runs in a network namespace of its own;
every wait has a deadline."""
import os
import random
import socket
import struct
import subprocess
import sys
import threading
import time

from zvkPrinter import Printer, run_folder
from fmpClient import Fmp, xml_ok
from printerSoak import Soak, after_soak
from telnetConsole import fail


def frame(rng):
    kind = rng.randrange(6)
    command = rng.randrange(12)
    handle = rng.choice([0, 1, 2, rng.getrandbits(32)])
    if kind == 0:  # announces far more than it sends
        return struct.pack(">IIBBBBI", 0, handle, command, 0, 0, 0, rng.choice([16385, 1 << 20, 0xFFFFFFFF]))
    if kind == 1:  # half a header
        return os.urandom(rng.randrange(1, 16))
    if kind == 2:
        return os.urandom(rng.randrange(1, 4000))
    data = rng.choice([b"", b"id=0", b"<elem id=\"8\"><value>1</value></elem>", b"<locale languageID=\"20\"/>",
                       os.urandom(rng.randrange(1, 200))])
    return struct.pack(">IIBBBBI", 0, handle, command, 0, 0, 0, len(data)) + data


def request(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return b"GET /" + os.urandom(rng.randrange(1, 300)) + b"\r\n\r\n"
    if kind == 1:
        return b"GET /" + b"a" * rng.randrange(1, 30000)  # never ends its request
    if kind == 2:
        return os.urandom(rng.randrange(1, 5000))
    path = rng.choice(["/menu/all", "/menu/top", "/menu/home", "/menu/sessionId=0x0", "/menu/sessionId=0x1",
                       "/menu/sessionId=0x2", "/menu/sessionId=%x/elementId=%d" % (rng.getrandbits(16), rng.getrandbits(8))])
    return ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode()


def worker(soak, port, seed):
    rng = random.Random(seed)
    while time.time() < soak.end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            soak.count("refused %d" % port)
            time.sleep(0.01)
            continue
        s.settimeout(0.5)
        try:
            if port == 9032 and rng.random() < 0.3:
                # A well-formed session that sets and then goes away.
                s.sendall(struct.pack(">IIBBBBI", 0, 0, 0, 0, 0, 0, 0))
                soak.count("opens")
            for _ in range(rng.randrange(1, 8)):
                s.sendall(frame(rng) if port == 9032 else request(rng))
                soak.count("sent %d" % port)
                try:
                    s.recv(65536)
                except socket.timeout:
                    pass
            if rng.random() < 0.2:
                time.sleep(rng.random())  # silence
        except OSError:
            soak.count("reset %d" % port)
        finally:
            if rng.random() < 0.5:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()


def menu_answers(deadline=60):
    end = time.time() + deadline
    last = "nothing"
    while time.time() < end:
        try:
            with Fmp() as c:
                status, handle, _, _ = c.ask(0, 0)
                if status == 0:
                    status, _, _, menu = c.ask(handle, 5)
                    c.ask(handle, 2)
                    if status == 0 and xml_ok(menu) and b"HOST NAME" in menu:
                        return None
                    last = "status %d, %d bytes" % (status, len(menu))
                else:
                    last = "open: status %d" % status
        except (OSError, EOFError) as e:
            last = str(e)
        time.sleep(0.5)
    return "no whole menu after the soak: " + last


def home_answers(deadline=60):
    end = time.time() + deadline
    r = None
    while time.time() < end:
        r = subprocess.run(["curl", "-s", "--max-time", "5", "http://127.0.0.1:9033/menu/home"], capture_output=True,
                           timeout=20)
        if r.returncode == 0 and b"<title>Flex Menus</title>" in r.stdout:
            return None
        time.sleep(0.5)
    return "no home page after the soak: %r" % (r.stdout[:200] if r else b"")


def main():
    host = sys.argv[1]
    seconds = float(os.environ.get("SOAK_SECONDS", "60"))
    with run_folder("fmpsoak") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            if menu_answers():
                fail("no menu before the soak")
            soak = Soak(seconds)
            workers = [threading.Thread(target=worker, args=(soak, port, 7 * port + i))
                       for port in (9032, 9033) for i in range(3)]
            for w in workers:
                w.start()
            while any(w.is_alive() for w in workers):
                printer.pump(0.2)
            for w in workers:
                w.join()
            if not printer.running():
                fail("the printer stopped during the soak")
            print("soak of %.0f s: %s" % (seconds, ", ".join("%s %d" % kv for kv in sorted(soak.counts.items()))))
            after_soak(printer, (menu_answers, home_answers))
        finally:
            printer.stop()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
