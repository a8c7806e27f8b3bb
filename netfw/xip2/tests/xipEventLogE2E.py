#!/usr/bin/env python3
"""The printer's own web services through the socket offload of a running printer as `./run
printer` runs it (zvkhost without the seam, in the two namespaces of `netns-run --pair`): the
printer's web server listens on 80 (moved aside to 127.0.0.1:8000, the port of 0x08340150), its
web service on 7628 and its role service on 2709. curl in the card's namespace reaches the three
through the offload, and not from the far side; the listener on 7628 makes the card's description
publisher put its data contract to "/netvora" ("WS Post Result[Success]"); the roles from 2709
make the card the printer's secondary server, and logging switched on over SNMP queues "CCC
logging started", which reaches the printer's event log (the run folder's printer-eventlog.log).
The run folder's printer-roles.json gives the printer a role with the web-services permission.
Every wait has a deadline."""
import json
import os
import subprocess
import sys
import time

from zvkPrinter import Printer, give_printer_roles, run_folder
from telnetConsole import PROMPT, Telnet
from xipRoad import CARD, DEV, FAR, MASK, far

LOGGING = ".1.3.6.1.4.1.32473.2.4.3.7.64.0"  # the control group's logging status
COMMUNITY = "evlog-set"
EVENT_LOG = "/qv/device/eventlog?update=xml"
ADMIN = "admin:"


def fail(text, printer):
    printer.pump(0.5)
    sys.exit("FAIL: " + text + "\nthe printer printed:\n" + "\n".join(printer.lines[-80:]))


def curl(*arguments, client=None):
    """curl's (exit status, output) in the card's namespace (or through client, a far one)."""
    command = ["curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code}"] + list(arguments)
    if client is not None:
        p = client(*command)
        out, _ = p.communicate(timeout=60)
        return p.returncode, out.decode("latin-1")
    r = subprocess.run(command, capture_output=True, timeout=60)
    return r.returncode, r.stdout.decode("latin-1")


def eventually(what, check, printer, deadline=120):
    end = time.time() + deadline
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    fail(what + " did not come", printer)


def snmpset(value):
    r = subprocess.run(["snmpset", "-v2c", "-m", "", "-c", COMMUNITY, "-t", "5", "-r", "2", "127.0.0.1", LOGGING, "i",
                        value], capture_output=True, text=True, timeout=60)
    return r.returncode == 0, r.stdout + r.stderr


def events(root):
    try:
        with open(os.path.join(root, "printer-eventlog.log"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def main():
    host = sys.argv[1]
    with run_folder("xip-eventlog") as root:
        # The card's fixed address, the set community and a syslog server (on the far side):
        # the logging switch needs both.
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            console = Telnet(host="127.0.0.1")
            console.expect(PROMPT)
            for line in ("ip-config manual", "ip " + CARD, "subnet-mask " + MASK, "set-cmnty-name " + COMMUNITY,
                         "syslog-svr " + FAR):
                got = console.command(line)
                if "Invalid" in got:
                    fail("telnet refused %r: %r" % (line, got), printer)
            console.type("save")
            console.closed()
        finally:
            printer.stop()

        give_printer_roles(root)
        printer = Printer(host, root, "--netdev", DEV)
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            eventually("the printer's listeners", lambda: any(
                "the printer's web services listen through the card (3 ports" in l for l in printer.lines), printer)
            # The printer's web server moved aside to the loopback, its role service and its web
            # service, each through the offload.
            status, out = curl("-I", "http://127.0.0.1:8000" + EVENT_LOG)
            if status != 0 or not out.startswith("HTTP/1.1 200"):
                fail("HEAD of the printer's event log on 8000: %d %r" % (status, out), printer)
            status, out = curl("http://127.0.0.1:2709/permissions")
            roles = out.rsplit("\n", 1)
            if status != 0 or roles[-1] != "200" or "useEwsQvWebServicesPages" not in json.dumps(json.loads(roles[0])):
                fail("the roles on 2709: %d %r" % (status, out), printer)
            status, out = curl("-u", ADMIN, "-H", "Content-Type: application/soap+xml", "--data-binary",
                               '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header>'
                               '<a:Action xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing">'
                               'http://schemas.example/netvora/Put</a:Action></s:Header><s:Body/></s:Envelope>',
                               "http://127.0.0.1:7628/netvora")
            if status != 0 or not out.endswith("\n200") or "Result" not in out:
                fail("a put to the printer's web service on 7628: %d %r" % (status, out), printer)
            # The printer's own services are the loopback's: not reached from the far side.
            for port in (2709, 7628, 8000):
                status, out = curl("http://%s:%d/" % (CARD, port), client=far)
                if status == 0:
                    fail("the far side reached %d: %r" % (port, out), printer)
            eventually("the card's data contract put to /netvora",
                       lambda: any("WS Post Result[Success]" in l for l in printer.lines), printer)

            # Logging switched on queues the event (switched off and on again should the first
            # have gone before the roles took effect).
            for attempt in range(3):
                for value in (("1",) if attempt == 0 else ("0", "1")):
                    ok, text = snmpset(value)
                    if not ok:
                        fail("snmpset of the logging status %s: %s" % (value, text), printer)
                end = time.time() + 60
                while time.time() < end and b"CCC logging started" not in events(root):
                    time.sleep(0.2)
                if b"CCC logging started" in events(root):
                    break
            else:
                fail("no security event reached the printer's event log", printer)
            body = events(root)
            if not body.lstrip().startswith(b"<?xml") or b"outcome=success" not in body:
                fail("the event's document: %r" % body[:300], printer)
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
