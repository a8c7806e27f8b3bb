#!/usr/bin/env python3
"""The home and status pages as a visitor sees them: zvkhost on a fresh run folder in a network
namespace of its own, curl from a second address. The home page (over HTTPS, and over plain
HTTP, which redirects) names the printer's model, serial and status as the virtual printer holds
them, and the card's address and MAC as the telnet console lists them; headless chromium
renders it in more than one colour. With the printer silent (its fault switch), the page still
answers, and a second view within two seconds with the fall-back texts. Every status page
renders with its frame: tabs, menu with its own item on, help banner; the configuration page
holds the card's lines (its address and MAC as the console lists them) to its end, and the
memory page is refused in the card's default execution mode. Once "passwd" is set on
the console, the protected pages are refused without the password and the home page no longer
shows the Networking tab to a visitor without it.

    statusE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from pageShot import page_colours
from webuiE2E import ADMIN, CARD, CURRENT, PASSWORD, fail, listening, listing, set_password, timed_curl, wait
from zvkPrinter import Printer, run_folder

JAR = []
PAGES = ["/index.html", "/authredirect.html", "/tcp_summary.htm", "/tcp_diag.htm", "/zv_diag.htm", "/configpage.htm",
         "/support.htm"]
UNKNOWN = "<th>Black cartridge</th><td>Unknown</td>"
PROTECTED = ["/authredirect.html", "/tcp_summary.htm", "/tcp_diag.htm", "/zv_diag.htm", "/configpage.htm"]


def curl(path, *args, base="https://" + CARD, limit=10, jar=None):
    """Status code, body and seconds of one request (with the cookie jar of its session)."""
    return timed_curl(path, jar or JAR[0], *args, base=base, limit=limit)


def listed(text, label):
    m = re.search(r"(?im)^\s*" + re.escape(label) + r"\s*:?\s*(\S+)", text)
    return m.group(1) if m else None


def printer_fault(root, line):
    with open(os.path.join(root, "printer-pml.fifo"), "w") as f:
        f.write(line + "\n")


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-status") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        JAR[:] = [os.path.join(root, "jar")]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            printer.wait_console(60)
            text = listing()
            ip, mac = listed(text, "IP Address"), listed(text, "Hardware Address")
            if ip is None or mac is None:
                fail("the console lists no address or MAC:\n" + text)
            mac = re.sub(r"[^0-9A-Fa-f]", "", mac).upper()

            end = time.time() + 60
            while True:
                code, home, _ = curl("/index.html")
                if code == 200 or time.time() > end:
                    break
                time.sleep(1)
            for what, want in (("model", "QV LaserPrinter 4100"), ("serial", "QV41000001"), ("status", "Ready"),
                               ("black cartridge", "65&#37;"), ("page count", "12345"), ("address", ip),
                               ("MAC", mac), ("Home tab", 'class= "tabOn"><a href="/"'),
                               ("Networking tab", 'href="/tcp_summary.htm"'), ("help banner", "/support.htm")):
                if want not in home:
                    fail("the home page (%d) lacks the %s %r:\n%s" % (code, what, want, home))
            code, plain, _ = curl("/index.html", "-L", base="http://" + CARD)
            if code != 200 or "QV41000001" not in plain:
                fail("the home page over HTTP (redirected) gave %d:\n%s" % (code, plain[:2000]))
            with run_folder("webui-shot") as folder:
                colours = page_colours("https://%s/index.html" % CARD, folder)
                if colours < 3:
                    fail("the home page's screenshot has %d colours" % colours)

            for path in PAGES:
                code, body, _ = curl(path)
                if code != 200 or "</html>" not in body:
                    fail("%s gave %d:\n%s" % (path, code, body[:2000]))
            code, summary, _ = curl("/tcp_summary.htm")
            if ('<div class="navigationControlOn"><a href="/tcp_summary.htm"' not in summary
                    or 'class= "tabOn"><a href="/tcp_summary.htm"' not in summary):
                fail("/tcp_summary.htm lacks its menu item or its tab:\n" + summary)
            code, diag, _ = curl("/tcp_diag.htm")
            if '<div class="navigationControlOn"><a href="/tcp_diag.htm"' not in diag or "snmp_diag.htm" not in diag:
                fail("/tcp_diag.htm lacks its menu item or its tabs:\n" + diag)
            code, config, _ = curl("/configpage.htm")
            lines = re.search(r'<div class="configpage"><font face="Courier" size="3"><pre>\n(.*)</pre></font>\n</div>',
                              config, re.S)
            for label, value in (("Status", "I/O Card Ready"), ("Hardware Address", mac), ("IP Address", ip)):
                if lines is None or not re.search(r"(?m)^(.{50})?%s:\s+%s\s" % (re.escape(label), re.escape(value)),
                                                  lines.group(1)):
                    fail("/configpage.htm lacks its lines to the end, or %s %s:\n%s" % (label, value, config))
            code, memory, _ = curl("/memory.htm")
            if code != 404:
                fail("/memory.htm gave %d in the default execution mode:\n%s" % (code, memory[:2000]))

            # The printer silent: the page answers with the fall-back texts, at once the second time.
            printer_fault(root, "silent 1")
            printer.wait_line("fault switch: silent 1", 10)
            # (a view within a second of the last one shows the values it read)
            end = time.time() + 150
            while True:
                code, first, _ = curl("/index.html", limit=150)
                if code != 200 or "QV41000001" not in first or time.time() > end:
                    break
            if code != 200 or "QV41000001" in first or "<th>Status</th><td>Ready</td>" not in first:
                fail("with the printer silent the home page gave %d:\n%s" % (code, first))
            code, second, took = curl("/index.html")
            if code != 200 or took > 2 or "QV41000001" in second:
                fail("a second view of a silent printer took %.1f s (%d):\n%s" % (took, code, second))
            printer_fault(root, "silent 0")
            printer_fault(root, "2.11.1.1.9.1.1 int -2")
            printer.wait_line("fault switch: 2.11.1.1.9.1.1 int -2", 10)
            end = time.time() + 30
            while True:
                code, home, _ = curl("/index.html")
                if ("QV41000001" in home and UNKNOWN in home) or time.time() > end:
                    break
                time.sleep(1)
            if "QV41000001" not in home or UNKNOWN not in home:
                fail("the printer answering again, the home page does not show it (or the unknown level):\n" + home)

            # The administrator's password: the protected pages only with it.
            set_password(PASSWORD)
            listing(PASSWORD)
            for path in PROTECTED:
                code, body, _ = curl(path, jar=os.path.join(root, "stranger"))
                if code == 200:
                    fail("%s was served without the password" % path)
            code, home, _ = curl("/index.html")
            if code != 200 or 'href="/tcp_summary.htm"' in home:
                fail("without the password the home page (%d) shows the Networking tab:\n%s" % (code, home))
            print("home and status pages end to end: ok")
        finally:
            printer.stop()


main()
