#!/usr/bin/env python3
"""The web server as a user meets it: zvkhost on a fresh run folder as `./run printer` starts
it, in a network namespace of its own. Port 80 answers curl and python's http.client: "/" is
the index page through its alias (not cached: it sets the language cookie), the style sheet comes with its
length, date and a public cache time, headless chromium renders "/" to a screenshot that is not
blank, an unknown page is "404 Not Found"; OPTIONS * answers 200 and keeps the connection, a
body left unread is skipped before the next request, 413, 414 and 400 at their limits; at
the first start the card makes its identity and turns HTTPS on, and `openssl s_client` on 443
sees that self-signed certificate; the printer of sim/formatter is no class-3 printer, so 7627
stays closed; after Ctrl-C and a restart 443 shows the same certificate. Every wait has a
deadline."""
import http.client
import os
import re
import socket
import subprocess
import sys
import time

from pageShot import page_colours
from zvkPrinter import Printer, run_folder
from telnetE2E import save
from telnetConsole import CARD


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


def certificate(deadline=30):
    """The PEM certificate the card shows on 443, and s_client's report. A handshake made while
    the stack comes up may be ended by its reconfiguration: it is tried again until the deadline."""
    end = time.time() + deadline
    while True:
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:443", "-showcerts"], input=b"",
                           capture_output=True, timeout=20)
        out = r.stdout.decode(errors="replace")
        first, last = out.find("-----BEGIN CERTIFICATE-----"), out.find("-----END CERTIFICATE-----")
        if first >= 0 and last >= 0:
            return out[first:last + 25], out
        if time.time() > end:
            fail("no certificate on 443:\n" + out + r.stderr.decode(errors="replace"))
        time.sleep(1)


def curl(*args):
    """curl's status code and connections made, and the headers and body, for its requests."""
    r = subprocess.run(["curl", "-s", "-m", "10", "-D", "-", "-w", "\n%{http_code} %{num_connects}", *args],
                       capture_output=True, timeout=30)
    out = r.stdout.decode(errors="replace")
    text, _, codes = out.rpartition("\n")
    return codes, text


def check(what, got, want):
    if got != want:
        fail("%s: %r, not %r" % (what, got, want))


def http_answers():
    base = "http://127.0.0.1"
    codes, text = curl(base + "/nothere.html")
    check("GET of an unknown page: status", codes, "404 1")
    check("GET of an unknown page: answer", text, "HTTP/1.1 404 Not Found\r\nServer: VoraWeb/R6_2_1\r\n"
          "X-Frame-Options: SAMEORIGIN\r\nConnection: close\r\n\r\n404 Not Found\r\n")
    codes, text = curl("-0", base + "/x")
    check("HTTP/1.0 status", codes, "404 1")
    if "Connection:" in text:
        fail("an HTTP/1.0 answer without Connection header names one:\n" + text)
    codes, text = curl("-X", "OPTIONS", "--request-target", "*", base + "/")
    check("OPTIONS * status", codes, "200 1")
    if "Public: HEAD, GET, POST, PUT, UPGRADE, OPTIONS\r\n" not in text or "Content-Length: 0\r\n" not in text:
        fail("OPTIONS * answer:\n" + text)
    # connection reuse: the second OPTIONS goes over the first one's connection
    codes, text = curl("-X", "OPTIONS", "--request-target", "*", base + "/", base + "/")
    check("second OPTIONS * over the same connection", codes, "200 0")
    for size, status in ((4096, "404"), (4097, "413")):
        codes, _ = curl("-H", "X-Long: " + "v" * size, base + "/x")
        check("header value of %d" % size, codes.split()[0], status)
    for size, status in ((1024, "404"), (1025, "414")):
        codes, _ = curl(base + "/" + "u" * (size - 1))
        check("url of %d" % size, codes.split()[0], status)

    c = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
    try:
        c.putrequest("GET", "/", skip_host=True)
        c.endheaders()
        r = c.getresponse()
        check("HTTP/1.1 without Host", (r.status, r.read()), (400, b"400 Bad Request\r\n"))
    finally:
        c.close()
    # bodies left unread (ten bytes, chunked) are skipped before the next request
    c = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
    try:
        c.request("OPTIONS", "*", body=b"0123456789")
        r = c.getresponse()
        check("OPTIONS * with a body", (r.status, r.read()), (200, b""))
        first = c.sock
        c.request("OPTIONS", "*", body=iter([b"hello", b"chunked world"]), encode_chunked=True)
        r = c.getresponse()
        check("OPTIONS * after a ten-byte body", (r.status, r.read()), (200, b""))
        c.request("OPTIONS", "*")
        r = c.getresponse()
        check("OPTIONS * after a chunked body", (r.status, r.getheader("Public")),
              (200, "HEAD, GET, POST, PUT, UPGRADE, OPTIONS"))
        r.read()
        if c.sock is not first:
            fail("http.client opened a new connection: the first was not kept")
    finally:
        c.close()


def pages():
    base = "http://127.0.0.1"
    here = os.path.dirname(os.path.abspath(__file__))
    pages = os.path.join(here, "../../webui/pages/ew")
    r = subprocess.run(["curl", "-v", "-s", "-m", "10", base + "/"], capture_output=True, timeout=30)
    lines = [ln for ln in r.stderr.decode(errors="replace").splitlines() if ln.startswith("< ")]
    # A request without a session cookie gets a session: a 32-character Base64 id.
    sessions = [ln for ln in lines if re.fullmatch(r"< Set-Cookie: sessionId=[A-Za-z0-9+/]{32}; path=/;", ln)]
    check("the new session's cookie", len(sessions), 1)
    lines = [ln for ln in lines if ln not in sessions]
    # The home page's values are filled in at every view: sent in chunks, never cached.
    check("the index page's header lines", lines, [
        "< HTTP/1.1 200 OK", "< Server: VoraWeb/R6_2_1", "< X-Frame-Options: SAMEORIGIN",
        "< Transfer-Encoding: chunked", "< Content-Type: text/html; charset=utf-8",
        "< Expires: Thu, 01 Jan 1970 00:00:00 GMT", "< Cache-Control: no-cache", "< "])
    check("the index page's ends", (r.stdout[:53], r.stdout[-8:]),
          (b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html', b"</html>\n"))
    with open(os.path.join(pages, "defaultnew.css"), "rb") as f:
        sheet = f.read()
    codes, text = curl(base + "/defaultnew.css")
    check("style sheet status", codes, "200 1")
    head, _, got = text.partition("\r\n\r\n")
    check("style sheet bytes", got.encode(), sheet)
    if "\r\nLast-Modified: Thu, 21 Jul 2022 08:00:01 GMT\r\n" not in head + "\r\n":
        fail("not the archive's date on the style sheet:\n" + head)
    for line in ("Content-Length: %d" % len(sheet), "Content-Type: text/css", "Cache-Control: max-age=3600, public"):
        if "\r\n" + line + "\r\n" not in head + "\r\n":
            fail("the style sheet lacks %r:\n%s" % (line, head))
    screenshot(base + "/")


def screenshot(url):
    """Headless chromium renders the page; the picture is not one colour."""
    with run_folder("web-shot") as folder:
        colours = page_colours(url, folder)
        if colours == 0:
            fail("chromium made no screenshot of " + url)
        if colours < 3:
            fail("the screenshot of %s is blank (%d colours)" % (url, colours))


def start(host, root):
    p = Printer(host, root)
    p.wait_line("Finished with Netvora Startup", 120)
    return p


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("web-e2e") as root:
        p = None
        try:
            p = start(host, root)
            wait(lambda: listening(80), "port 80 does not listen")
            wait(lambda: listening(443), "HTTPS does not come up at the first start")
            # HTTPS is required once the identity is made: optional, so that port 80 serves pages.
            p.wait_console()
            save(["ssl-state 2"])
            # A connection made while the stack comes up may be ended by its reconfiguration: the
            # first answer is waited for, then every request must get its answer at once.
            codes = []
            for _ in range(10):
                r = subprocess.run(["curl", "-s", "-m", "5", "-o", "/dev/null", "-w", "%{http_code}",
                                    "http://127.0.0.1/"], capture_output=True)
                codes.append(r.stdout.decode())
                if codes[-1] == "200":
                    break
                time.sleep(1)
            if codes[-1] != "200":
                fail("curl on 80 gets no answer: %s" % codes)
            http_answers()
            pages()
            first, report = certificate()
            if ("Verification error: self-signed certificate" not in report
                    or "Server public key is 2048 bit" not in report):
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


main()
