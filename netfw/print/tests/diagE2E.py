#!/usr/bin/env python3
"""The diagnostics' embedded tests on the running printer, as a user runs them from the control
panel: zvkhost started as `./run printer` does, with --panel-control and the flex menus, its
clock ten times as fast; DIAGNOSTICS, EMBEDDED TESTS.

  diagE2E.py ZVKHOST datapath   DATA PATH TEST set to YES, EXECUTION TIME to 0 (until stopped),
      EXECUTE. The test's jobs come on the channel of port 9100's jobs, all of one size: the
      checker and 100000 lines, which Ghostscript reads through without a page. A job sent
      meanwhile with the real `nc -N` to port 9100 lands byte for byte in a file of its own
      between them. The HTTP test runs beside it against the card's own web server: the same
      15 pages fetched meanwhile with the real `curl` from 127.0.0.1 port 80, the statistics
      page counts as failed exactly the test's requests whose page does not answer 200 (the
      test walks the pages in order, so its count of requests says which it fetched); the
      tests go on until the card's server has answered the test's requests for all 15. EXECUTE
      again (NO) and the menu left: the statistics page counts one integrity check for each of
      the data path test's jobs and none failed.
  diagE2E.py ZVKHOST restart    802.1X switched on as an SNMP manager does (`snmpset`, with the
      write community set on the telnet console), the card's HTTPS state at its default
      ("Secure Web: HTTPS Required" on the configuration page); then the LAN and HTTP tests
      started together: while they run the page says "802.1X: Not Specified" and "HTTPS
      Optional". The printer is stopped in the middle of the tests (Ctrl-C) and started again
      on the same run folder: the page shows 802.1X on and "HTTPS Required" again.

Runs in a network namespace of its own; every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

from telnetConsole import save_settings
from zvkPrinter import Panel, Printer, run_folder

ZVKHOST = sys.argv[1]
LINES_BYTES = 100000 * 69  # the lines after the checker
# The card's 802.1X server authentication, which also switches 802.1X on (any method but none).
DOT1X_AUTH = ".1.3.6.1.4.1.32473.2.4.3.20.1.0"
DOT1X_ON = r"802\.1X: +(?!Not Specified)\S"
DOT1X_OFF = r"802\.1X: +Not Specified"
# The pages the HTTP test fetches, in its order.
HTTP_PAGES = ("/qv/device/InternalPages/Index?id=ConfigurationPage", "/qv/device/InternalPages/Index?id=SuppliesStatus",
              "/qv/device/InternalPages/Index?id=EventLogPage", "/qv/device/InternalPages/Index?id=UsagePage",
              "/qv/device/DeviceInformation/View", "/qv/device/Print/Index", "/qv/netvora/all_protocols.html",
              "/qv/netvora/application_param.htm", "/qv/netvora/configpage.htm", "/qv/netvora/index.html",
              "/qv/netvora/index_down.htm", "/qv/netvora/index_top.htm", "/qv/netvora/zv_diag.htm",
              "/qv/netvora/refresh.htm", "/qv/netvora/security_status.html")
SPOOLED = re.compile(r"formatter: job on channel (\d+) printed in (\S+) \((\d+) bytes\)")


def fail(text, printer=None):
    if printer is not None:
        text += "\n-- the printer printed:\n" + "\n".join(printer.lines[-200:])
    sys.exit("FAIL: " + text)


def spooled(printer):
    """(channel, path, bytes) of every job the printer spooled so far."""
    return [(int(m.group(1)), m.group(2), int(m.group(3))) for m in map(SPOOLED.search, list(printer.lines)) if m]


def open_embedded_tests(panel, printer):
    """The flex root, DIAGNOSTICS, EMBEDDED TESTS. The card's own start may hold the
    configuration for a moment: the menu is then the short one ("Not Available"), left and
    asked again."""
    end = time.time() + 60
    while True:
        panel.press("menu")
        got = ""
        for _ in range(14):
            got = panel.press("down")
            if 'label="DIAGNOSTICS"' in got or 'label="Not Available"' in got:
                break
        if 'label="DIAGNOSTICS"' in got:
            break
        panel.press("menu")
        if time.time() > end:
            fail("no DIAGNOSTICS page on the flex root: %r" % got, printer)
        printer.pump(0.5)
    if not panel.press("select").startswith('screen 0 title="DIAGNOSTICS"'):
        fail("DIAGNOSTICS did not open", printer)
    walk_to(panel, "EMBEDDED TESTS", printer)
    if not panel.press("select").startswith('screen 0 title="EMBEDDED TESTS"'):
        fail("EMBEDDED TESTS did not open", printer)


def walk_to(panel, label, printer):
    for _ in range(12):
        got = panel.press("down")
        if 'label="%s"' % label in got:
            return got
    fail("no %s on the page" % label, printer)


def choose(panel, label, text, want, printer):
    walk_to(panel, label, printer)
    got = panel.press("text " + text)
    if want not in got:
        fail("%s %s: %r" % (label, text, got), printer)


def page_shows(panel, pattern):
    lines, _ = panel.page()
    return any(re.search(pattern, l) for l in lines)


def wait_page(panel, pattern, printer, deadline=120):
    end = time.time() + deadline
    while not page_shows(panel, pattern):
        if time.time() > end:
            lines, _ = panel.page()
            fail("the configuration page never showed %r:\n%s" % (pattern, "\n".join(lines)), printer)
        printer.pump(0.5)


def served(path):
    """(status, bytes) of one page of the card's web server on 127.0.0.1 port 80; status 0 when
    no answer comes within the HTTP test's 30 seconds."""
    r = subprocess.run(["curl", "-s", "-m", "30", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                        "http://127.0.0.1:80" + path], capture_output=True, text=True, timeout=60)
    code, _, size = r.stdout.partition(" ")
    return int(code or 0), int(size or 0)


def answered_on_80():
    """The connections the card's web server answered and closed lately (in TIME_WAIT on
    port 80): the HTTP test's requests leave one each."""
    r = subprocess.run(["ss", "-Htan", "state", "time-wait", "( sport = :80 )"], capture_output=True, text=True,
                       timeout=30)
    return len(r.stdout.splitlines())


def restart():
    with run_folder("diagrestart") as root:
        printer = Printer(ZVKHOST, root, "--panel-control", "--menu-generation", "5", "--clock-rate", "10")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            panel = Panel(root)
            wait_page(panel, r"Secure Web: +HTTPS Required", printer)
            wait_page(panel, DOT1X_OFF, printer)
            refused = save_settings("127.0.0.1", ("set-cmnty-name diag-set",))
            if refused:
                fail("telnet refused " + refused, printer)
            r = subprocess.run(["snmpset", "-v2c", "-c", "diag-set", "-t", "5", "-r", "2", "127.0.0.1", DOT1X_AUTH,
                                "i", "128"], capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                fail("snmpset of the 802.1X authentication: %r %r" % (r.stdout, r.stderr), printer)
            wait_page(panel, DOT1X_ON, printer, 60)
            open_embedded_tests(panel, printer)
            choose(panel, "LAN HW TEST", "index=0", 'value="YES"', printer)
            choose(panel, "HTTP TEST", "index=0", 'value="YES"', printer)
            choose(panel, "EXECUTION TIME [H]", "value=0", "value=0,", printer)
            choose(panel, "EXECUTE", "index=0", 'label="EXECUTE"', printer)
            wait_page(panel, r"Secure Web: +HTTPS Optional", printer, 60)
            wait_page(panel, DOT1X_OFF, printer, 60)
            panel.close()
        finally:
            printer.stop()
        printer = Printer(ZVKHOST, root, "--panel-control", "--menu-generation", "5", "--clock-rate", "10")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            panel = Panel(root)
            wait_page(panel, r"Secure Web: +HTTPS Required", printer, 60)
            wait_page(panel, DOT1X_ON, printer, 60)
            panel.close()
        finally:
            printer.stop()
    print("ok")


def datapath():
    with run_folder("datapath") as root:
        printer = Printer(ZVKHOST, root, "--panel-control", "--menu-generation", "5", "--clock-rate", "10")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            panel = Panel(root)
            # The card's first identity made first (HTTPS is off until then).
            wait_page(panel, r"Secure Web: +HTTPS Required", printer)
            open_embedded_tests(panel, printer)
            choose(panel, "HTTP TEST", "index=0", 'value="YES"', printer)
            choose(panel, "DATA PATH TEST", "index=0", 'value="YES"', printer)
            choose(panel, "EXECUTION TIME [H]", "value=0", "value=0,", printer)
            choose(panel, "EXECUTE", "index=0", 'label="EXECUTE"', printer)
            printer.wait_until(lambda lines: any(c == 3 for c, _, _ in spooled(printer)), 180)
            # The pages as the card's server serves them while the HTTP test runs.
            wait_page(panel, r"Secure Web: +HTTPS Optional", printer, 60)
            pages = {path: served(path) for path in HTTP_PAGES}
            # The HTTP test walks all its pages at least once before the tests stop.
            walked = answered_on_80() + len(HTTP_PAGES)
            printer.wait_until(lambda lines: answered_on_80() >= walked, 240)

            # A user's job on port 9100 meanwhile: a file of its own on the same channel.
            job = os.urandom(1 << 20)
            r = subprocess.run(["nc", "-N", "127.0.0.1", "9100"], input=job, capture_output=True, timeout=120)
            if r.returncode != 0:
                fail("nc: %r" % r.stderr, printer)
            printer.wait_until(lambda lines: any(n == len(job) for _, _, n in spooled(printer)), 120)
            printer.wait_until(lambda lines: sum(n > LINES_BYTES for _, _, n in spooled(printer)) >= 3, 120)

            before = len(spooled(printer))
            choose(panel, "EXECUTE", "index=1", 'label="EXECUTE"', printer)
            if panel.press("menu") != "done":
                fail("the menu was not left", printer)
            printer.wait_until(lambda lines: any(c != 3 for c, _, _ in spooled(printer)[before:]), 240)
            # HTTPS back as it was before the HTTP test.
            wait_page(panel, r"Secure Web: +HTTPS Required", printer, 60)
            jobs = spooled(printer)
            page_path = next(p for c, p, _ in jobs[before:] if c != 3)
            with open(page_path, "rb") as f:
                page = f.read().decode("latin-1")
            ours = [(c, p, n) for c, p, n in jobs if n > LINES_BYTES]
            if any(c != 3 for c, _, _ in ours) or len(set(n for _, _, n in ours)) != 1:
                fail("the test's jobs: %s" % ours, printer)
            users = [p for _, p, n in jobs if n == len(job)]
            with open(users[0], "rb") as f:
                if f.read() != job:
                    fail("the job sent to port 9100 differs in %s" % users[0], printer)
            performed = re.search(r"Number of Integrity Checks performed: (\d+)", page)
            failed = re.search(r"Number of Integrity Checks failed: (\d+)", page)
            if "DATA PATH TEST:" not in page or performed is None or failed is None:
                fail("no data path counts on the statistics page:\n" + page, printer)
            if int(performed.group(1)) != len(ours) or int(failed.group(1)) != 0:
                fail("%s checks for %d jobs:\n%s" % (performed.group(1), len(ours), page), printer)
            issued = re.search(r"HTTP TEST:\n\t Number of GET requests issued: (\d+)\n", page)
            refused = re.search(r"\t Number of GET requests failed: (\d+)\n", page)
            if issued is None or refused is None:
                fail("no HTTP counts on the statistics page:\n" + page, printer)
            issued, refused = int(issued.group(1)), int(refused.group(1))
            want = sum(pages[HTTP_PAGES[i % len(HTTP_PAGES)]][0] != 200 for i in range(issued))
            if issued < len(HTTP_PAGES) or refused != want:
                fail("%d GET requests, %d failed, for %d failures of the pages curl fetched (status, bytes): %s\n%s" %
                     (issued, refused, want, pages, page), printer)
            print("HTTP test: %d GET requests, %d failed" % (issued, refused))

            out = os.path.join(root, "first.txt")
            gs = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=txtwrite",
                                 "-sOutputFile=" + out, ours[0][1]], capture_output=True, timeout=120)
            printed = open(out, "rb").read() if os.path.exists(out) else b""
            if gs.returncode != 0 or printed.strip():
                fail("Ghostscript on %s: %d %r %r" % (ours[0][1], gs.returncode, gs.stderr[-500:], printed[:2000]),
                     printer)
            # The spool need not keep megabytes of lines until the folder goes.
            for _, p, _ in ours:
                os.unlink(p)
            panel.close()
        finally:
            printer.stop()
    print("ok")


if __name__ == "__main__":
    {"datapath": datapath, "restart": restart}[sys.argv[2]]()
