#!/usr/bin/env python3
"""The web pages' HTTPS policy as a user meets it: zvkhost on a fresh run folder in a network
namespace of its own, the card's address on the loopback device, curl as the browser and the
telnet console as the administrator. Once the card has its identity HTTPS is
required: `curl -i http://<card>/page` is redirected to the https URL of the same page (the
query kept, the Host's name without its port), and neither a spoofed Host ("localhost"), a URL
that merely holds "/ipp", nor a tool's User-Agent keeps plain HTTP; IPP by its path does. With
HTTPS optional (`ssl-state 2` on the telnet console) plain HTTP serves the pages but
"/welcome.html". (The access list's refusal is ewsFormsE2E's: no console line switches the
web pages' list check on.) Every wait has a deadline."""
import re
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
import telnetE2E
from telnetE2E import save

CARD = "10.9.9.1"
telnetE2E.CARD = CARD


def fail(text):
    sys.exit("FAIL: " + text)


def curl(url, *args):
    """(status code, Location, body) of one plain request."""
    command = ["curl", "-s", "-i", "-m", "10", *args, url]
    out = subprocess.run(command, capture_output=True, timeout=30).stdout.decode(errors="replace")
    head, _, body = out.partition("\r\n\r\n")
    status = re.match(r"HTTP/\S+ (\d+)", head)
    location = re.search(r"\r\nLocation: ([^\r]*)", head)
    return (status.group(1) if status else "", location.group(1) if location else "", body)


def wait_for(what, done, deadline=60):
    end = time.time() + deadline
    while True:
        got = done()
        if got:
            return got
        if time.time() > end:
            fail(what)
        time.sleep(0.3)


def https_required():
    base = "http://%s" % CARD
    # the card's identity turns HTTPS on (required) at the first start
    wait_for("plain HTTP never redirected", lambda: curl(base + "/status.htm")[0] == "301")
    cases = [
        ("the address reached", "/status.htm", [], "https://%s/status.htm" % CARD),
        ("the Host's name without its port", "/status.htm?Lang=en&x=1", ["-H", "Host: printer.example:80"],
         "https://printer.example/status.htm?Lang=en&x=1"),
        ("a spoofed localhost Host", "/status.htm", ["-H", "Host: localhost"], "https://localhost/status.htm"),
        ("a URL holding /ipp", "/x/ipp/y", [], "https://%s/x/ipp/y" % CARD),
        ("a tool's User-Agent", "/", ["-A", "tm Batch/5.4"], "https://%s/" % CARD),
    ]
    for name, path, args, want in cases:
        code, location, _ = curl(base + path, *args)
        if code != "301" or location != want:
            fail("%s: %s %r, not 301 to %r" % (name, code, location, want))
    code, _, _ = curl(base + "/x", "-H", "Host: bad/host")
    if code != "400":
        fail("a Host with a slash was answered %s" % code)
    # IPP by its path is the IPP service's, not redirected
    code, location, _ = curl(base + "/ipp/print", "-X", "POST", "-H", "Content-Type: application/ipp",
                             "--data-binary", "not a request")
    if code == "301":
        fail("IPP on its path was redirected to %r" % location)


def https_optional():
    """ssl-state 2: plain HTTP serves the pages, only "/welcome.html" is still redirected."""
    base = "http://%s" % CARD
    save(["ssl-state 2"])
    wait_for("plain HTTP serves no page with HTTPS optional", lambda: curl(base + "/langs.html")[0] == "200")
    code, location, _ = curl(base + "/welcome.html")
    if code != "301" or location != "https://%s/welcome.html" % CARD:
        fail("/welcome.html with HTTPS optional: %s %r" % (code, location))


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("webaccess") as root:
        printer = Printer(host, root + "/card")
        try:
            printer.wait_line("Finished with Netvora Startup")
            printer.wait_console()
            https_required()
            https_optional()
        finally:
            printer.stop()
    print("web access: plain HTTP redirected to HTTPS without a bypass; optional HTTPS serves the pages")


if __name__ == "__main__":
    main()
