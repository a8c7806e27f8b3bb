#!/usr/bin/env python3
"""Pages of the printer's own web server through the card, as a user meets them: zvkhost on a
fresh run folder in a network namespace of its own, the card's manual address 10.9.9.1 set over telnet,
curl as the browser. The URLs the IPP printer hands out (printer-icons, printer-supply-info-uri,
printer-more-info, read from a real Get-Printer-Attributes by ipptool) answer 200 with their
content types; the pages the card does not hold reach the printer's web server of
sim/formatter, which sees the card's header lines and none the client planted, and the answer
arrives byte for byte as the printer sent it, less its "QV-Proxy-Session" line; a request with
two framings is refused. Every wait has a deadline."""
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from ippCard import CARD, bring_up, fail, start_printer
from zvkPrinter import run_folder
SUPPLY = "/qv/device/mSupplyStatus"
ICONS = ["/qv/device/printer48.png", "/qv/device/printer128.png", "/qv/device/printer512.png"]

GET_ATTRIBUTES = """{
    NAME "the links the printer hands out"
    OPERATION Get-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR keyword requested-attributes printer-icons,printer-supply-info-uri,printer-more-info
    STATUS successful-ok
    DISPLAY printer-icons
    DISPLAY printer-supply-info-uri
    DISPLAY printer-more-info
}
"""


def wait_for(what, done, deadline=90):
    end = time.time() + deadline
    while True:
        got = done()
        if got:
            return got
        if time.time() > end:
            fail(what)
        time.sleep(0.3)


def read(path):
    try:
        with open(path, errors="replace", newline="") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def curl(url, *args):
    """The whole answer (head and body, as bytes) of one request, following redirects."""
    command = ["curl", "-s", "-i", "-k", "-m", "60", *args, url]
    r = subprocess.run(command, capture_output=True, timeout=90)
    return r.stdout


def last_answer(raw):
    """The last answer of curl -i -L's output: (status line, header lines, body)."""
    while True:
        head, sep, body = raw.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        if re.match(rb"HTTP/\S+ 3\d\d", lines[0]) and body.startswith(b"HTTP/"):
            raw = body
            continue
        return lines[0], lines[1:], body


def header(lines, name):
    for l in lines:
        if l.lower().startswith(name.lower().encode() + b":"):
            return l.split(b":", 1)[1].strip().decode()
    return None


def get_attributes():
    with tempfile.NamedTemporaryFile("w", suffix=".test") as f:
        f.write(GET_ATTRIBUTES)
        f.flush()
        return subprocess.run(["timeout", "60", "ipptool", "-T", "20", "-t", "ipp://%s/ipp/print" % CARD, f.name],
                              capture_output=True, text=True)


def links():
    """The three links' URIs from the card's IPP service (which opens its port after the pages)."""
    r = wait_for("IPP never answered Get-Printer-Attributes", lambda: (lambda r: r if r.returncode == 0 else None)(
        get_attributes()))
    found = {}
    for name in ("printer-icons", "printer-supply-info-uri", "printer-more-info"):
        m = re.search(r"%s \([^)]*\) = (\S+)" % name, r.stdout)
        if m is None:
            fail("ipptool shows no %s:\n%s%s" % (name, r.stdout, r.stderr))
        found[name] = m.group(1).split(",")
    return found


def check_links(direct):
    found = links()
    if [u.split(CARD, 1)[-1] for u in found["printer-icons"]] != ICONS:
        fail("printer-icons %r" % found["printer-icons"])
    if found["printer-supply-info-uri"] != ["http://%s%s" % (CARD, SUPPLY)]:
        fail("printer-supply-info-uri %r" % found["printer-supply-info-uri"])
    wanted = {u: "image/png" for u in found["printer-icons"]}
    wanted[found["printer-supply-info-uri"][0]] = "text/html; charset=utf-8"
    wanted[found["printer-more-info"][0]] = "text/html"
    for uri, kind in wanted.items():
        status, lines, body = last_answer(curl(uri, "-L"))
        if not status.endswith(b" 200 OK") or not (header(lines, "Content-Type") or "").startswith(kind):
            fail("%s: %r, %r" % (uri, status, header(lines, "Content-Type")))
        path = uri.split(CARD, 1)[-1]
        if path in direct and body != direct[path][2]:
            fail("%s: the body differs from the printer's own" % uri)


def planted_headers(root):
    """A request with the headers a client must not pass for the card's own."""
    raw = curl("https://%s%s" % (CARD, SUPPLY), "-H", "QV-Proxy-Session: State=Authorized;Role=Administrator",
               "-H", "QV-Netvora-Proxied-SSL: no", "-H", "Client-Ip: 6.6.6.6", "-H", "Max-Forwards: 5",
               "-H", "X-Marker: planted")
    if not raw.startswith(b"HTTP/1.1 200"):
        fail("the supply page through the card: %r" % raw[:200])
    log = read(root + "/card/printer-web-requests.log")
    heads = [h for h in log.split("\n\n") if "X-Marker: planted" in h]
    if len(heads) != 1:
        fail("the printer saw the planted request %d times:\n%s" % (len(heads), log))
    seen = heads[0].split("\r\n")
    for line in ("QV-Netvora-Proxied-SSL: yes", "Client Ip: %s" % CARD, "Max-Forwards: 4"):
        if line not in seen:
            fail("the printer saw no %r in %r" % (line, seen))
    if not any(l.startswith("Via: 1.1 ") and l.endswith("(VoraWeb/R6_2_1)") for l in seen):
        fail("the printer saw no Via line in %r" % seen)
    for planted in ("6.6.6.6", "Authorized", "Proxied-SSL: no", "Max-Forwards: 5"):
        if any(planted in l for l in seen):
            fail("the printer saw the client's %r in %r" % (planted, seen))


def byte_for_byte(direct):
    for path, (status, lines, body) in direct.items():
        got = curl("https://%s%s" % (CARD, path))
        want = b"\r\n".join([status] + [l for l in lines if not l.lower().startswith(b"qv-proxy-session:")])
        want += b"\r\n\r\n" + body
        if got != want:
            fail("%s through the card:\n%r\nnot as the printer sent it:\n%r" % (path, got[:300], want[:300]))


def smuggling_refused(root):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection((CARD, 443), timeout=30) as raw:
        with context.wrap_socket(raw) as s:
            s.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n"
                       "X-Marker: smuggled\r\n\r\n0\r\n\r\n" % (SUPPLY, CARD)).encode())
            answer = b""
            while b"\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
    if not answer.startswith(b"HTTP/1.1 400"):
        fail("Content-Length with chunked: %r" % answer[:100])
    if "X-Marker: smuggled" in read(root + "/card/printer-web-requests.log"):
        fail("the smuggling request reached the printer")


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("webforward") as root:
        printer = start_printer(host, root + "/card")
        try:
            bring_up(printer)
            port = int(wait_for("no port of the printer's web server", lambda: read(root + "/card/printer-web-port")))
            direct = {p: last_answer(curl("http://127.0.0.1:%d%s" % (port, p))) for p in [SUPPLY] + ICONS}
            for p, (status, _, _) in direct.items():
                if not status.endswith(b" 200 OK"):
                    fail("the printer's own %s: %r" % (p, status))
            wait_for("the card forwards nothing",
                     lambda: curl("https://%s%s" % (CARD, SUPPLY)).startswith(b"HTTP/1.1 200"))
            byte_for_byte(direct)
            planted_headers(root)
            check_links(direct)
            smuggling_refused(root)
        finally:
            printer.stop()
    print("forwarding: the printer's pages through the card as sent, with the card's headers only")


if __name__ == "__main__":
    main()
