#!/usr/bin/env python3
"""The card's syslog as an administrator sets it up: zvkhost on a fresh run folder, the syslog
server set over telnet, the receivers on addresses of their own: `socat -u UDP-RECV:514 -` on
one, rsyslog (imudp) on another. Checked: the
exact bytes of each line, rsyslog's reading of their priority, "syslog started", "powered up"
and "ready to print" after a restart, 43 for a telnet save and 58 when it changed security
settings, 45 for a refused client, "syslog ended" to the server just cleared. (The console has
no transport setting: TCP to socat and rsyslog is the client test's, syslogTest.cpp.) curl posts
the printer's events to the card's "/event_log.htm". The printer gives its roles, so the card
becomes its secondary server: the security audit switched on and off with snmpset, and a new
host name (the identity certificate renewed) in between; the audits reach the printer's event
log and rsyslog at their severities, with their sources. Runs in a network namespace of its
own; every wait has a deadline."""
import os
import re
import socket
import subprocess
import sys
import time

from zvkPrinter import Printer, give_printer_roles, printer_events, run_folder
from rsyslogPeer import Rsyslog
import telnetE2E
from telnetE2E import save

CARD, SOCAT, RSYSLOG, MANAGER, OUTSIDER = "10.9.9.1", "10.9.9.2", "10.9.9.3", "10.9.9.5", "10.8.8.8"
COMMUNITY = "privcomm"
LOGGING = ".1.3.6.1.4.1.32473.2.4.3.7.64.0"  # the control group's security audit switch
SEVERITIES = {4: "warning", 5: "notice"}
telnetE2E.CARD = CARD


def fail(text):
    sys.exit("FAIL: " + text)


class Socat:
    """One socat receiver: what it wrote to its standard output."""

    def __init__(self, address, path):
        self.path = path
        self.out = open(path, "wb")
        self.p = subprocess.Popen(["socat", "-u", address, "-"], stdout=self.out, stderr=subprocess.DEVNULL)

    def data(self):
        with open(self.path, "rb") as f:
            return f.read()

    def stop(self):
        self.p.kill()
        self.p.wait()
        self.out.close()


def wait_for(what, done, deadline=30):
    end = time.time() + deadline
    while True:
        got = done()
        if got:
            return got
        if time.time() > end:
            fail("no %s" % (what() if callable(what) else what))
        time.sleep(0.1)


def datagrams(receiver, lines, deadline=30, after=0):
    """Waits until the receiver's bytes past `after` hold the lines, in order and exactly (each
    line is one datagram or connection, with nothing around it: socat writes them back to
    back)."""
    want = b"".join(l.encode() for l in lines)

    def found():
        data = receiver.data()[after:]
        at = 0
        for l in lines:
            at = data.find(l.encode(), at)
            if at < 0:
                return False
            at += len(l)
        return True

    end = time.time() + deadline
    while not found():
        if time.time() > end:
            fail("%r did not get %r in order; it got %r" % (receiver.path, want, receiver.data()[after:]))
        time.sleep(0.1)


def rsyslog_got(r, pri, facility, severity, raw, deadline=30):
    line = "%d %s %s %s" % (pri, facility, severity, raw)
    wait_for("rsyslog line %r (it has %r)" % (line, r.lines()), lambda: line in r.lines(), deadline)


def refused_client():
    """A host outside the access list is closed without a prompt."""
    end = time.time() + 30
    while True:
        s = socket.socket()
        s.bind((OUTSIDER, 0))
        try:
            s.connect((CARD, 23))
            s.settimeout(5)
            got = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
            except socket.timeout:
                pass
            s.close()
            if b"in progress" not in got:
                return
        except ConnectionRefusedError:
            s.close()
        if time.time() > end:
            fail("the outside client was never served")
        time.sleep(0.5)


def post_event(host, body, content_type="text/xml", method="POST"):
    """What curl gets from the card's event bridge: (status code, body)."""
    command = ["curl", "-s", "-m", "20", "-o", "-", "-w", "\n%{http_code}", "http://%s/event_log.htm" % host]
    if method == "HEAD":
        command[1:1] = ["-I"]
    else:
        command[1:1] = ["-X", method, "-H", "Content-Type: " + content_type, "--data-binary", body]
    out = subprocess.run(command, capture_output=True, text=True, timeout=30).stdout
    text, _, code = out.rpartition("\n")
    return code, text


def bridge_answers():
    """The printer's events posted to the card: only from 127.0.0.1, only text/xml; with the
    security audit switched off the card answers that logging is off."""
    event = "<event><priority>4</priority><message>door open</message></event>"
    code, text = post_event("127.0.0.1", event)
    if code != "200" or "<status>ERROR_LOGGING_DISABLED</status>" not in text:
        fail("a posted event was answered %s %r" % (code, text))
    for name, host, kind in (("from another address", CARD, "text/xml"),
                             ("with a character set", "127.0.0.1", "text/xml; charset=UTF-8")):
        code, text = post_event(host, event, kind)
        if code != "404":
            fail("a posted event %s was answered %s %r" % (name, code, text))
    code, _ = post_event("127.0.0.1", "", method="HEAD")
    if code != "200":
        fail("HEAD /event_log.htm was answered %s" % code)


def snmpset(leaf, value):
    r = subprocess.run(["snmpset", "-v2c", "-m", "", "-On", "-r0", "-t5", "-c", COMMUNITY, "--clientaddr=" + MANAGER,
                        CARD, leaf, "i", value], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        fail("snmpset %s %s: %s" % (leaf, value, r.stdout + r.stderr))


def security_events(printer, rsys, device, restart):
    """The security audit switched on and off over SNMP, from the manager's address, once the
    card is the printer's secondary server, and the identity renewed and the printer restarted
    in between: each audit reaches the printer's event log (its severity as the priority) and
    rsyslog (at that severity); after the restart the card announces the audit again; the
    switch's stop is the last one delivered. Gives the printer running at the end."""
    # The card takes the printer's roles a while after the start; its pages then offer the
    # printer's sign-in.
    wait_for("the card as the printer's secondary server",
             lambda: "/qv/device/SignIn/Index" in subprocess.run(
                 ["curl", "-s", "-k", "-m", "10", "https://%s/index.html" % CARD], capture_output=True, text=True,
                 timeout=30).stdout, 120)
    source = 'source_IP="%s" outcome=success' % MANAGER
    wanted = [(5, "CCC logging started; " + source), (5, "Netvora logging started; " + source)]
    snmpset(LOGGING, "1")
    events_got(printer, rsys, device, wanted)
    # A new host name renews the card's own identity: the certificate's audit, whose source the
    # renewal makes the card's own IPv4 address (the loopback's in this namespace).
    save(["host-name audited-host"])
    wanted.append((4, 'Netvora Identity certificate modified; source_IP="127.0.0.1" outcome=success'))
    events_got(printer, rsys, device, wanted)
    # The audit stays on over a restart: once the link to the printer is ready, the start-up
    # announcement.
    printer = restart()
    wanted += [(5, "CCC logging started; outcome=success"), (5, "Netvora logging started; outcome=success")]
    events_got(printer, rsys, device, wanted)
    # Only the switch changes now ("Netvora logging started" was said); stopped, it is still said.
    snmpset(LOGGING, "0")
    wanted.append((4, "CCC logging stopped; " + source))
    events_got(printer, rsys, device, wanted)
    return printer


def events_got(printer, rsys, device, wanted):
    """The printer's event log holds exactly the events wanted, in order, and rsyslog got each."""
    wait_for(lambda: "events %r in the printer's event log: it has %r" % (wanted, printer_events(printer.root)),
             lambda: len(printer_events(printer.root)) >= len(wanted), 60)
    if printer_events(printer.root) != wanted:
        fail("the printer's event log has %r, not %r" % (printer_events(printer.root), wanted))
    for severity, text in wanted:
        rsyslog_got(rsys, 48 + severity, "lpr", SEVERITIES[severity], "<%d> %s: %s" % (48 + severity, device, text))


def main():
    host = sys.argv[1]
    for address in (CARD, SOCAT, RSYSLOG, MANAGER, OUTSIDER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("syslog") as root:
        udp = Socat("UDP-RECV:514,bind=" + SOCAT, os.path.join(root, "udp"))
        rsys = Rsyslog(root, RSYSLOG, "fields")
        give_printer_roles(root + "/card")
        printer = Printer(host, root + "/card")
        try:
            printer.wait_line("Finished with Netvora Startup")
            # Room for every message of the run within a minute.
            save(["syslog-svr " + SOCAT, "syslog-max 100"])
            # The device kind comes from the printer's peripheral class (the formatter stand-in's).
            started = wait_for("syslog started", lambda: re.search(rb"<55> ([^:]+): syslog started", udp.data()))
            device = started.group(1).decode()
            bridge_answers()
            action = {"printer": "print", "plotter": "plot", "scanner": "scan",
                      "(unknown)": "(unknown)"}.get(device, "run")

            # A restart: the summary of the start once the stack is up.
            printer.stop()
            mark = len(udp.data())
            printer = Printer(host, root + "/card")
            printer.wait_line("Finished with Netvora Startup")
            datagrams(udp, ["<55> %s: " % device + "syslog started", "<52> %s: " % device + "powered up", "<54> %s: ready to %s" % (device, action)],
                      after=mark)

            # A save says so with the visitor's address; one that changed security settings also 58.
            save(["set-cmnty-name " + COMMUNITY])
            datagrams(udp, ["<54> %s: " % device + "configuration change " + CARD,
                            "<54> %s: " % device + "Security: Security Configuration modified through the use of telnet by " + CARD],
                      after=mark)
            save(["allow: 10.9.9.0 255.255.255.0"])
            refused_client()
            datagrams(udp, ["<54> %s: " % device + "authentication failed from " + OUTSIDER], after=mark)

            # rsyslog reads the priority: lpr (6) with debug (7) and info (6).
            save(["syslog-svr " + RSYSLOG])
            rsyslog_got(rsys, 55, "lpr", "debug", "<55> %s: " % device + "syslog started")
            save([])
            rsyslog_got(rsys, 54, "lpr", "info", "<54> %s: " % device + "configuration change " + CARD)
            def restart():
                nonlocal printer
                printer.stop()
                printer = Printer(host, root + "/card")
                printer.wait_line("Finished with Netvora Startup")
                return printer

            printer = security_events(printer, rsys, device, restart)

            # Clearing the server: "syslog ended" still reaches it.
            save(["syslog-svr 0.0.0.0"])
            rsyslog_got(rsys, 55, "lpr", "debug", "<55> %s: " % device + "syslog ended")

        finally:
            printer.stop()
            for r in (udp, rsys):
                r.stop()
    print("syslog: socat and rsyslog got the card's lines as expected")


if __name__ == "__main__":
    main()
