#!/usr/bin/env python3
"""The security reset from the telnet console, the web page and SNMP as rsyslog sees it: zvkhost
on a fresh run folder, an administrator password and the syslog server set over telnet. Each
round sets a set community and a share of the reset's settings away from their factory values
over telnet, then resets: "security-reset 1" and "save" on the console, the security reset
page's form (curl -u, with its token), snmpset of the security group's reset leaf with the set
community. rsyslog (imudp, the raw message only) gets the audit line "Security: Security
settings reset" once per reset, after its commit (the console's: not before); after each the set
community writes no more, the console is closed, and, the console opened again on the protocol
page, its export shows every one of those settings back at its factory value, while the
administrator password, which no reset list holds, still guards the pages. Runs in a network
namespace of its own, one printer for the three rounds; every wait has a deadline."""
import os
import re
import socket
import subprocess
import sys

from zvkPrinter import Printer, run_folder
from loginsE2E import CURRENT, fail, wait_for
from rsyslogPeer import Rsyslog
import webuiE2E
from webuiE2E import form_data, token

CARD, ADMIN, RSYSLOG = "10.9.9.1", "10.9.9.3", "10.9.9.4"
PASSWORD, COMMUNITY = "s3cret-Pw", "wr1te-c0mm"
AUDIT = "Security: Security settings reset"
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
RESET_LEAF = ".1.3.6.1.4.1.32473.2.4.3.20.24.0"
DONE = "The settings were applied."
# Console settings the full reset sets: the value each round sets, and the factory value.
SETTINGS = [("slp-config", "0", "1"), ("bonjour-config", "0", "1"), ("llmnr", "0", "1"),
            ("ws-discovery-conf", "0", "1"), ("9100-printing", "0", "1"), ("lpd-printing", "0", "1"),
            ("ws-printing", "0", "1"), ("xml-services-conf", "0", "1"), ("default-get-cmnty", "0", "1"),
            ("ipv4-multicast", "0", "1")]


def snmpset(community, *binding):
    r = subprocess.run(["snmpset", "-m", "", "-On", "-r0", "-t2", "-v2c", "-c", community, "--clientaddr=" + ADMIN,
                        CARD, *(binding or (SYS_CONTACT, "s", "room 9"))], capture_output=True, text=True, timeout=60)
    return r.returncode == 0


def page_code():
    r = subprocess.run(["curl", "-s", "-k", "-m", "20", "--interface", ADMIN, "-o", "/dev/null", "-w", "%{http_code}",
                        "https://" + CARD + "/snmp_creds.html"], capture_output=True, text=True, timeout=60)
    return int(r.stdout or 0)


def page(path, jar, *args):
    """Status code and body of a page over HTTPS (the card's own sign-in is not forwarded yet, so
    these pages are served only while no administrator password is set)."""
    r = subprocess.run(["curl", "-s", "-k", "-m", "20", "--interface", ADMIN, "-c", jar,
                        "-b", jar, "-o", "-", "-w", "\n%{http_code}", *args, "https://" + CARD + path],
                       capture_output=True, timeout=60)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return int(code or 0), body


def post(path, jar, fields):
    """The page first (its token), then the post to its form target."""
    code, body = page(path, jar)
    if code != 200 or token(body) is None:
        fail("%s gave %d:\n%s" % (path, code, body))
    return page(path + "/config", jar, *form_data(fields + [("CSRFToken", token(body))]))


def console(password=None):
    """A console visit from the administrator's address, logged in with the password."""
    return webuiE2E.console(password, ADMIN)


def typed(t, lines):
    for line in lines:
        if "Invalid" in t.command(line):
            fail("%r was refused" % line)


def save(t):
    t.type("save")
    t.expect("Settings will be saved.")
    t.closed()


def away_from_factory(*lines):
    """The set community and the settings set away from their factory values (and the lines
    given), and saved."""
    t = console()
    typed(t, ["set-cmnty-name " + COMMUNITY] + ["%s %s" % (name, changed) for name, changed, _ in SETTINGS] +
          list(lines))
    save(t)
    wait_for("snmpset with the set community is not taken", lambda: snmpset(COMMUNITY), 90)


def audits(rsyslog):
    return sum(AUDIT in l for l in rsyslog.lines())


def back_at_factory(rsyslog, count, jar, how):
    """After a reset: its audit (the count-th), the set community gone, the console closed; the
    console opened on the protocol page; its export shows the settings at their factory values."""
    wait_for(lambda: "rsyslog did not get the audit of the reset %s: %r" % (how, rsyslog.lines()),
             lambda: audits(rsyslog) >= count, 30)
    if snmpset(COMMUNITY):
        fail("the set community outlived the reset %s" % how)
    wait_for("the console still listens after the reset " + how, lambda: not listening(23), 30)
    # The web server sets up its TLS again after a reset.
    last = []
    wait_for(lambda: "the protocol page is not served after the reset %s: %r" % (how, last[-3:]),
             lambda: last.append(page("/all_protocols.html", jar)[0]) or last[-1] == 200, 60)
    code, body = page("/all_protocols.html", jar)
    on = re.findall(r'name="(\w+)" value="on"\s*CHECKED', body)
    code, body = post("/all_protocols.html", jar, [(name, "on") for name in on + ["Telnet"]] + [("Apply", "Apply")])
    if DONE not in body:
        fail("the protocol page gave %d:\n%s" % (code, body))
    wait_for("the console does not listen again after the reset " + how, lambda: listening(23), 30)
    t = console()
    exported = t.command("export")
    t.type("exit")
    t.closed()
    for name, _, factory in SETTINGS:
        if not re.search(r"^%s +%s\s*$" % (re.escape(name), factory), exported, re.M):
            fail("after the reset %s the export does not show %s %s:\n%s" % (how, name, factory, exported))
    if audits(rsyslog) != count:
        fail("rsyslog got the audit of the reset %s more than once: %r" % (how, rsyslog.lines()))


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
        jar = os.path.join(root, "jar")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            t = console()
            typed(t, ["syslog-svr " + RSYSLOG, "syslog-max 0"])
            save(t)
            # The first start makes the card's identity, and then serves the pages over HTTPS.
            wait_for("the pages are not served over HTTPS", lambda: page("/index.html", jar)[0] == 200, 120)

            # The console: the reset recorded in its session, no audit until its commit.
            away_from_factory()
            t = console()
            got = t.command("security-reset 1")
            if "Invalid" in got:
                fail("security-reset was refused: %r" % got)
            t.command("/")  # a round trip: what the reset posted has had its time
            if audits(rsyslog):
                fail("the audit came before the commit: %r" % rsyslog.lines())
            if not snmpset(COMMUNITY):
                fail("the set community went before the commit")
            save(t)
            back_at_factory(rsyslog, 1, jar, "on the console")

            # The web page's form, in a session of the reset's own.
            away_from_factory()
            code, body = post("/security_reset.html", jar, [("resettodef", "Restore Defaults")])
            if code != 200 or DONE not in body:
                fail("the security reset page gave %d:\n%s" % (code, body))
            back_at_factory(rsyslog, 2, jar, "on the web page")

            # SNMP: the reset leaf written with the set community, in the set's session.
            away_from_factory()
            if not snmpset(COMMUNITY, RESET_LEAF, "i", "1"):
                fail("snmpset of the reset leaf was refused")
            back_at_factory(rsyslog, 3, jar, "over SNMP")

            # No reset list holds the administrator password: it still guards the pages after one.
            away_from_factory("passwd %s %s" % (PASSWORD, PASSWORD))
            wait_for(lambda: "the pages are served without the password (%d)" % page_code(),
                     lambda: page_code() == 401, 90)
            if not snmpset(COMMUNITY, RESET_LEAF, "i", "1"):
                fail("snmpset of the reset leaf was refused")
            wait_for(lambda: "rsyslog did not get the audit of the last reset: %r" % rsyslog.lines(),
                     lambda: audits(rsyslog) == 4, 30)
            wait_for("the console still listens after the last reset", lambda: not listening(23), 30)
            if page_code() != 401:
                fail("the administrator password did not outlive the reset")
        finally:
            printer.stop()
            rsyslog.stop()
    print("security reset from the console, the web page and SNMP: one audit each at rsyslog after its commit, "
          "the set community gone, the console closed, the settings back at their factory values, the "
          "administrator password kept")


if __name__ == "__main__":
    main()
