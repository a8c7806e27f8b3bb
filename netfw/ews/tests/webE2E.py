#!/usr/bin/env python3
"""The web server as a user meets it: zvkhost on a fresh run folder as `./run printer` starts
it, in a network namespace of its own. Port 80 takes connections (until the HTTP engine lands
their data is dropped: curl connects and gets no answer); at the first start the card makes
its identity and turns HTTPS on, and `openssl s_client` on 443 sees that self-signed
certificate; the printer of sim/formatter is no class-3 printer, so 7627 stays closed; after
Ctrl-C and a restart 443 shows the same certificate. Every wait has a deadline."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../sim/zvkhost/tests"))
from zvkPrinter import Printer  # noqa: E402


def fail(text):
    sys.exit("FAIL: " + text)


def listening(port):
    s = socket.socket()
    s.settimeout(1)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def wait(done, what, deadline=60):
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what)
        time.sleep(0.2)


def certificate():
    """The PEM certificate the card shows on 443, and s_client's report."""
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:443", "-showcerts"], input=b"",
                         capture_output=True, timeout=20).stdout.decode(errors="replace")
    begin, end = out.find("-----BEGIN CERTIFICATE-----"), out.find("-----END CERTIFICATE-----")
    if begin < 0 or end < 0:
        fail("no certificate on 443:\n" + out)
    return out[begin:end + 25], out


def start(host, root):
    p = Printer(host, root)
    p.wait_line("Finished with Netvora Startup", 120)
    return p


def main():
    host = sys.argv[1]
    root = tempfile.mkdtemp(prefix="web-e2e-")
    p = None
    try:
        p = start(host, root)
        wait(lambda: listening(80), "port 80 does not listen")
        wait(lambda: listening(443), "HTTPS does not come up at the first start")
        # Connected and held: no answer until the HTTP engine, no refusal either. A connection
        # made while the stack comes up may be ended by its reconfiguration: try again.
        codes = []
        for _ in range(5):
            r = subprocess.run(["curl", "-s", "-m", "3", "-o", "/dev/null", "http://127.0.0.1/"], capture_output=True)
            codes.append(r.returncode)
            if r.returncode == 28:
                break
            time.sleep(1)
        if codes[-1] != 28:
            fail("curl on 80 should connect and wait, exits %s" % codes)
        first, report = certificate()
        if "Verification error: self-signed certificate" not in report or "Server public key is 2048 bit" not in report:
            fail("not the card's self-signed RSA-2048 identity:\n" + report)
        if listening(7627):
            fail("7627 listens for a printer that is not of class 3")
        p.stop()
        p = start(host, root)
        wait(lambda: listening(443), "HTTPS does not come back after a restart")
        again, _ = certificate()
        if again != first:
            fail("the identity changed across a restart")
        print("web end to end: ok")
    finally:
        if p is not None:
            p.stop()
        shutil.rmtree(root, ignore_errors=True)


main()
