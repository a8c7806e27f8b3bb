#!/usr/bin/env python3
"""The printer-UI application's loopback side as a client meets it: zvkhost on a fresh run
folder, the listeners 127.0.0.1:9032 and 9033 seen by `ss`, out of reach from another address
of the host, two connections held while a third (`nc`, then `curl`) gets the refusal page byte
for byte and is closed, and a place freed by a client that goes. Runs in a network namespace of
its own; every wait has a deadline."""
import socket
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

OTHER = "10.9.9.9"  # a second address of the host
PAGE = (b"<HTML>\n<HEAD>\n<TITLE>PRUI</TITLE>\n</HEAD>\n<BODY>\n<B>PRUI Connection Manager</B><BR /><BR />\n"
        b"<B>Busy.  Max connections exceeded.  Try again later.</B><BR /><BR />\n<BR />\n</BODY>\n</HTML>\n")
REFUSAL = (b"HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: %d\r\nPragma: no-cache\r\n\r\n" % len(PAGE)
           + PAGE)


def fail(text):
    sys.exit("FAIL: " + text)


def listening():
    out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
    return {line.split()[3] for line in out.splitlines() if line.strip()}


def connect(address, port):
    s = socket.create_connection((address, port), timeout=3)
    s.settimeout(3)
    return s


def open_and_quiet(s):
    """Still open, nothing sent: a read waits."""
    s.settimeout(0.3)
    try:
        data = s.recv(1)
    except socket.timeout:
        return True
    finally:
        s.settimeout(3)
    return False


def refused(address, port):
    try:
        socket.create_connection((address, port), timeout=3).close()
    except ConnectionRefusedError:
        return True
    return False


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", OTHER + "/32", "dev", "lo"], check=True)
    with run_folder("prui") as root:
        printer = Printer(host, root)
        held = []
        try:
            printer.wait_line("Finished with Netvora Startup")
            end = time.time() + 30
            # The printer-UI listeners, and the raw print server that shows the other address is
            # reachable.
            while not {"127.0.0.1:9032", "127.0.0.1:9033"} <= listening() or \
                    not any(p.endswith(":9100") for p in listening()):
                if time.time() > end:
                    fail("the listeners did not come up: %s" % sorted(listening()))
                printer.pump(0.2)
            ports = listening()
            for port in (9032, 9033):
                wild = [p for p in ports if p.endswith(":%d" % port) and not p.startswith("127.0.0.1:")]
                if wild:
                    fail("port %d listens beyond loopback: %s" % (port, wild))
                if not refused(OTHER, port):
                    fail("port %d answered on %s" % (port, OTHER))
            connect(OTHER, 9100).close()  # the other address itself is reachable

            held = [connect("127.0.0.1", 9032), connect("127.0.0.1", 9033)]
            time.sleep(0.3)  # the card accepts both before the third comes
            for peer, port in (("nc", 9032), ("nc", 9033), ("curl", 9033), ("curl", 9032)):
                if peer == "nc":
                    got = subprocess.run(["nc", "-w", "5", "127.0.0.1", str(port)], stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=20).stdout
                    if got != REFUSAL:
                        fail("nc on %d got %r" % (port, got))
                else:
                    r = subprocess.run(["curl", "-s", "-S", "--max-time", "10", "--http1.1", "-D", "-",
                                        "http://127.0.0.1:%d/" % port], capture_output=True, timeout=20)
                    if r.returncode != 0 or r.stdout != REFUSAL:
                        fail("curl on %d: status %d, got %r (%s)" % (port, r.returncode, r.stdout, r.stderr))
                for s in held:
                    if not open_and_quiet(s):
                        fail("a held connection was closed when the third came")
            # A client that goes frees its place: the next one is kept, not refused.
            held.pop(0).close()
            end = time.time() + 10
            while True:
                s = connect("127.0.0.1", 9032)
                if open_and_quiet(s):
                    held.append(s)
                    break
                s.close()
                if time.time() > end:
                    fail("the place of the closed client was not freed")
                time.sleep(0.1)
            for s in held:
                s.close()
            printer.pump(0.5)
        finally:
            for s in held:
                s.close()
            printer.stop()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
