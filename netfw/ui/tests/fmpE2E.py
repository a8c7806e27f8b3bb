#!/usr/bin/env python3
"""The flex menu as a client of the card's loopback ports meets it: zvkhost on a fresh run
folder, a Flex Menu Protocol client on 127.0.0.1:9032 that opens a session, reads the whole
menu (well-formed for `xmllint`), sets HOST NAME and an IPv4 address and commits (the telnet
listing then shows them, and the change reaches the card's other services: the security task,
which learns of it only by its change record, makes the identity on 443 again with the new name
as its common name, read with `openssl s_client`); a session that sets and goes away no longer holds the configuration
(a telnet `host-name` set is saved); the short tree while a telnet console holds the
configuration; the test channel on 9033 with `curl` (home page, redirects, menu XML) and a
headless chromium picture of its home page. Runs in a network namespace of its own; every wait
has a deadline."""
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from zvkPrinter import Printer, run_folder
from telnetConsole import CARD, PROMPT, Telnet, fail
from pageShot import page_colours
from fmpClient import Fmp, element_of, xml_ok


def listening():
    out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
    return {line.split()[3] for line in out.splitlines() if line.strip()}


def visit():
    t = Telnet()
    t.expect("Password is not set")
    t.expect(PROMPT)
    return t


def listing_value(label):
    t = visit()
    shown = t.command("/")
    t.type("exit")
    t.closed()
    m = re.search(r"^\s+%s\s*: (.*?)\s*(\(Read-Only\))?$" % re.escape(label), shown, re.M)
    return m.group(1) if m else None


def curl(path):
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "10", "--http1.1", "-D", "-",
                        "http://127.0.0.1:9033" + path], capture_output=True, timeout=20)
    if r.returncode != 0:
        fail("curl %s: %s" % (path, r.stderr))
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    return head.decode(), body


def served_name():
    """The common name of the certificate the card shows on 443, or None."""
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:443", "-nameopt", "RFC2253"], input=b"",
                       capture_output=True, timeout=30)
    m = re.search(rb"^subject=.*?CN=([^,\n]*)", r.stdout, re.M)
    return m.group(1).decode(errors="replace").strip() if m else None


def wait_served(printer, done, what, deadline=180):
    end, name = time.time() + deadline, None
    while not done(name):
        if time.time() > end:
            fail("%s (443 shows %r)" % (what, name))
        printer.pump(0.5)
        name = served_name()


def check_protocol(printer):
    with Fmp() as c:
        # The card's own start may still hold the configuration for a moment.
        end = time.time() + 20
        while True:
            status, handle, flags, _ = c.ask(0, 0)
            if status != 0 or handle == 0 or not flags & 2 or time.time() > end:
                break
            c.ask(handle, 2)
            printer.pump(0.5)
        if status != 0 or handle == 0 or flags & 2:
            fail("open: status %d, handle %#x, flags %#x" % (status, handle, flags))
        status, _, _, menu = c.ask(handle, 5)
        if status != 0 or not xml_ok(menu):
            fail("the whole menu is no well-formed document (status %d, %d bytes)" % (status, len(menu)))
        if b"network configuration menu, root page, FMP 0.9" not in menu:
            fail("no root remark in the menu")
        root = ET.fromstring(menu)
        host, dns = element_of(root, "HOST NAME"), element_of(root, "PRIMARY DNS")
        if host is None or dns is None:
            fail("no HOST NAME or PRIMARY DNS element in the menu")
        for command, data in ((3, b""), (8, b"")):
            if c.ask(handle, command, data)[0] != 2:
                fail("command %d is not answered as unknown" % command)
        for eid, value in ((host, "fmp-lab-2"), (dns, "10.9.9.53")):
            status, _, _, got = c.ask(handle, 7, b'<elem id="%d"><value>%s</value></elem>' % (eid, value.encode()))
            if status != 0 or ("<value>%s</value>" % value).encode() not in got:
                fail("set %s: status %d, %r" % (value, status, got))
        if c.ask(handle, 7, b'<elem id="%d"><value>bad.name</value></elem>' % host)[0] != 1:
            fail("a host name with a full stop was taken")
        if c.ask(handle, 1)[0] != 0:
            fail("the commit failed")
        if c.ask(handle, 1)[0] != 1 or c.ask(handle, 7, b"<elem id=\"%d\"><value>x</value></elem>" % host)[0] != 1:
            fail("a committed session went on taking changes")
        if c.ask(handle, 2)[0] != 0 or c.ask(handle, 5)[0] != 1:
            fail("the closed session still answers")
    printer.pump(0.5)
    if listing_value("Host Name") != "fmp-lab-2":
        fail("the telnet listing does not show the host name set over the protocol")
    wait_served(printer, lambda name: name == "fmp-lab-2", "the identity did not take the host name set over the "
                "protocol: no change record reached the security task")


def check_abandoned_session(printer):
    # A session that sets, then its connection goes without a commit.
    with Fmp() as c:
        _, handle, _, menu = c.ask(0, 0)
        host = element_of(ET.fromstring(c.ask(handle, 5)[3]), "HOST NAME")
        if c.ask(handle, 7, b'<elem id="%d"><value>abandoned</value></elem>' % host)[0] != 0:
            fail("the abandoned session's set failed")
    printer.pump(0.5)
    t = visit()
    got = t.command("host-name after-fmp")
    if "Invalid" in got:
        fail("telnet refused the host name: %r" % got)
    t.type("save")
    t.closed()
    printer.pump(1)
    if listing_value("Host Name") != "after-fmp":
        fail("the telnet set after an abandoned protocol session was not saved")


def check_restricted_tree():
    # A telnet console holding the read-write configuration session: the short tree.
    t = visit()
    t.command("sys-location held by telnet")
    try:
        with Fmp() as c:
            status, handle, flags, _ = c.ask(0, 0)
            if status != 0:
                fail("open while telnet holds the configuration: status %d" % status)
            menu = c.ask(handle, 5)[3]
            if not xml_ok(menu):
                fail("the short tree is no well-formed document")
            labels = [e.text for e in ET.fromstring(menu).iter("label")]
            if not flags & 2 or "HOST NAME" in labels or "Not Available" not in labels:
                fail("not the short tree while telnet holds the configuration: flags %#x, %s" % (flags, labels))
            if c.ask(handle, 7, b'<elem id="4"><value>0</value></elem>')[0] != 1:
                fail("a set on the short tree was taken")
            c.ask(handle, 2)
    finally:
        t.type("exit")
        t.expect("Save", 10)
        t.type("n")
        t.closed()


def check_test_channel(folder):
    head, body = curl("/menu/home")
    if not head.startswith("HTTP/1.1 200") or b"<title>Flex Menus</title>" not in body or b"/menu/all" not in body:
        fail("home page: %r %r" % (head, body[:200]))
    for path in ("/", "/nothing/here", "/menu"):
        head, _ = curl(path)
        if not head.startswith("HTTP/1.1 301") or "Location: /menu/home" not in head:
            fail("%s is not sent home: %r" % (path, head))
    head, body = curl("/menu/all")
    if not head.startswith("HTTP/1.1 200") or not xml_ok(body):
        fail("menu/all: %r, %d bytes" % (head, len(body)))
    head, body = curl("/menu/sessionId=0x77")
    if b"Flex Menus - ERROR" not in body:
        fail("an unknown session gives no error page")
    head, _ = curl("/menu/sessionId=0x0")
    m = re.search(r"Location: /menu/sessionId=0x([0-9a-f]+)", head)
    if not m:
        fail("no new active session: %r" % head)
    head, body = curl("/menu/sessionId=0x%s/elementId=0x0" % m.group(1))
    if not head.startswith("HTTP/1.1 200") or not xml_ok(body):
        fail("the active session's top element: %r" % head)
    head, _ = curl("/menu/sessionId=0x2")
    if "Location: /menu/home" not in head:
        fail("the active session was not deleted: %r" % head)
    if page_colours("http://127.0.0.1:9033/menu/home", folder) < 2:
        fail("chromium shows a blank home page")


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("fmp") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            end = time.time() + 30
            while not {"127.0.0.1:9032", "127.0.0.1:9033"} <= listening():
                if time.time() > end:
                    fail("the listeners did not come up: %s" % sorted(listening()))
                printer.pump(0.2)
            # The first start's identity is made before the host name changes.
            wait_served(printer, lambda name: name is not None, "no certificate on 443")
            check_protocol(printer)
            check_abandoned_session(printer)
            check_restricted_tree()
            with tempfile.TemporaryDirectory(dir=root) as folder:
                check_test_channel(folder)
        finally:
            printer.stop()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
