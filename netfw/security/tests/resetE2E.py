#!/usr/bin/env python3
"""The security reset from the telnet console as rsyslog sees it: zvkhost on a fresh run folder,
an administrator password, a set community and the syslog server set over telnet; then
"security-reset 1" and "save" on the console. rsyslog (imudp, the raw message only) gets the
audit line "Security: Security settings reset" once the console's session is committed, not
before; after it the set community is gone (it writes no more) and the console is closed, while
the administrator password, which no reset list holds, still guards the pages. Runs in a network namespace
of its own; every wait has a deadline."""
import socket
import subprocess
import sys

from zvkPrinter import Printer, run_folder
from telnetConsole import PROMPT, Telnet
from loginsE2E import CURRENT, fail, wait_for
from rsyslogPeer import Rsyslog

CARD, ADMIN, RSYSLOG = "10.9.9.1", "10.9.9.3", "10.9.9.4"
PASSWORD, COMMUNITY = "s3cret-Pw", "wr1te-c0mm"
AUDIT = "Security: Security settings reset"
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"


def snmpset(community):
    r = subprocess.run(["snmpset", "-m", "", "-On", "-r0", "-t2", "-v2c", "-c", community, "--clientaddr=" + ADMIN,
                        CARD, SYS_CONTACT, "s", "room 9"], capture_output=True, text=True, timeout=60)
    return r.returncode == 0


def page_code():
    r = subprocess.run(["curl", "-s", "-k", "-m", "20", "--interface", ADMIN, "-o", "/dev/null", "-w", "%{http_code}",
                        "https://" + CARD + "/snmp_creds.html"], capture_output=True, text=True, timeout=60)
    return int(r.stdout or 0)


def listening(port):
    try:
        with socket.create_connection((CARD, port), timeout=1):
            return True
    except OSError:
        return False


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN, RSYSLOG):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("security-reset") as root:
        rsyslog = Rsyslog(root, RSYSLOG)
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            t = Telnet(30, CARD, ADMIN)
            t.expect(PROMPT)
            for line in ("passwd %s %s" % (PASSWORD, PASSWORD), "set-cmnty-name " + COMMUNITY,
                         "syslog-svr " + RSYSLOG, "syslog-max 0"):
                if "Invalid" in t.command(line):
                    fail("%r was refused" % line)
            t.type("save")
            t.expect("Settings will be saved.")
            t.closed()
            wait_for("snmpset with the set community is not taken", lambda: snmpset(COMMUNITY), 90)
            wait_for(lambda: "the pages are served without the password (%d)" % page_code(),
                     lambda: page_code() == 401, 90)

            # The reset recorded in the console's session: no audit until its commit.
            t = Telnet(30, CARD, ADMIN)
            t.expect("Enter username: ")
            t.type("admin")
            t.expect("Enter password: ")
            t.type(PASSWORD)
            t.expect(PROMPT)
            got = t.command("security-reset 1")
            if "Invalid" in got:
                fail("security-reset was refused: %r" % got)
            t.command("/")  # a round trip: what the reset posted has had its time
            if any(AUDIT in l for l in rsyslog.lines()):
                fail("the audit came before the commit: %r" % rsyslog.lines())
            if not snmpset(COMMUNITY):
                fail("the set community went before the commit")
            t.type("save")
            t.expect("Settings will be saved.")
            t.closed()

            wait_for(lambda: "rsyslog did not get the reset's audit: %r" % rsyslog.lines(),
                     lambda: any(AUDIT in l for l in rsyslog.lines()), 30)
            if snmpset(COMMUNITY):
                fail("the set community outlived the reset")
            wait_for("the console still listens after the reset", lambda: not listening(23), 30)
            if page_code() != 401:
                fail("the administrator password did not outlive the reset")
            if sum(AUDIT in l for l in rsyslog.lines()) != 1:
                fail("rsyslog got the reset's audit more than once: %r" % rsyslog.lines())
        finally:
            printer.stop()
            rsyslog.stop()
    print("security reset from the console: the audit at rsyslog after the commit only, the set community "
          "gone, the console closed, the administrator password kept")


if __name__ == "__main__":
    main()
