#!/usr/bin/env python3
"""The identity certificate as a user meets it: zvkhost on an empty run folder, as `./run
printer` starts it, in a network namespace of its own. At the first start the card makes its
self-signed identity; `openssl s_client` on 443 shows it and the openssl tool reads it: the
device's subject (common name "QV Netvora " and the last four MAC bytes, organisation "QV Inc.",
units MAC and product), server and client authentication, SHA-256, RSA-2048, five years from the
build date, its own anchor. The run folder's flash holds it only encrypted; after Ctrl-C and a
restart 443 shows the same certificate. Every wait has a deadline."""
import os
import re
import socket
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from telnetConsole import CARD
from telnetE2E import save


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


def wait(done, what, deadline=120):
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what)
        time.sleep(0.2)


def certificate():
    """The PEM certificate the card shows on 443."""
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:443", "-showcerts"], input=b"",
                         capture_output=True, timeout=20).stdout.decode(errors="replace")
    begin, end = out.find("-----BEGIN CERTIFICATE-----"), out.find("-----END CERTIFICATE-----")
    if begin < 0 or end < 0:
        return None
    return out[begin:end + 25] + "\n"


def shown_certificate(when):
    """The certificate on 443 once the card serves one; when: the start, for a failure."""
    wait(lambda: listening(443), "HTTPS does not come up " + when)
    shown = [None]

    def one():
        shown[0] = certificate()
        return shown[0] is not None
    wait(one, "no certificate on 443 " + when)
    return shown[0]


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=20)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def start(host, root):
    p = Printer(host, root)
    p.wait_line("Finished with Netvora Startup", 120)
    return p


def check(pem, root):
    with run_folder("identity") as folder:
        path = os.path.join(folder, "id.pem")
        with open(path, "w") as f:
            f.write(pem)
        rc, text = openssl("x509", "-in", path, "-noout", "-text", "-nameopt", "RFC2253")
        if rc != 0:
            fail("openssl x509 cannot read it:\n" + text)
        subject = re.search(r"Subject: (.*)", text).group(1)
        issuer = re.search(r"Issuer: (.*)", text).group(1)
        m = re.fullmatch(r"OU=([0-9A-Za-z]{1,7}),OU=([0-9A-F]{12}),O=QV Inc\.,CN=QV Netvora ([0-9A-F]{8})", subject)
        if m is None:
            fail("not the device's subject: " + subject)
        if m.group(2)[4:] != m.group(3):
            fail("the common name does not carry MAC bytes 3 to 6: " + subject)
        if issuer != subject:
            fail("not self-signed: issuer " + issuer)
        for want in ("TLS Web Server Authentication, TLS Web Client Authentication",
                     "Signature Algorithm: sha256WithRSAEncryption", "Public-Key: (2048 bit)", "Version: 3 (0x2)"):
            if want not in text:
                fail("missing %r:\n%s" % (want, text))
        begin = re.search(r"Not Before: (\w+ +\d+ [\d:]+ \d{4}) GMT", text)
        after = re.search(r"Not After : (\w+ +\d+ [\d:]+ \d{4}) GMT", text)
        if begin is None or after is None:
            fail("no validity:\n" + text)
        b, a = begin.group(1).split(), after.group(1).split()
        if b[2] != "00:00:00" or int(a[3]) != int(b[3]) + 5 or a[:3] != b[:3]:
            fail("not five years from a day's start: %s to %s" % (begin.group(1), after.group(1)))
        rc, text = openssl("verify", "-CAfile", path, path)
        if rc != 0:
            fail("openssl verify does not take it as its own anchor:\n" + text)
        rc, der = 0, subprocess.run(["openssl", "x509", "-in", path, "-outform", "DER"], capture_output=True).stdout
        with open(os.path.join(root, "flash.bin"), "rb") as f:
            flash = f.read()
        if der[:64] in flash or der[-64:] in flash:
            fail("the certificate lies in the clear in flash.bin")


def common_name(pem):
    rc, text = openssl("x509", "-noout", "-subject", "-nameopt", "RFC2253", data=pem.encode())
    m = re.search(r"CN=([^,\n]*)", text)
    return m.group(1).strip() if rc == 0 and m else None


def main():
    host = sys.argv[1]
    # The administrator's telnet comes from an address of its own.
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("identity-e2e") as root:
        p = None
        try:
            p = start(host, root)
            first = shown_certificate("at the first start")
            check(first, root)
            p.stop()
            p = start(host, root)
            again = shown_certificate("after a restart")
            if again != first:
                fail("the identity changed across a restart")
            check(again, root)
            # A new host name: the card's own identity is made again with it as its common name.
            save(["host-name renamed-host"])
            shown = [None]

            def renamed():
                shown[0] = certificate()
                return shown[0] is not None and common_name(shown[0]) == "renamed-host"
            wait(renamed, "the identity does not take the new host name", 180)
            p.stop()
            print("identity end to end: ok")
        finally:
            if p is not None:
                p.stop()


main()
