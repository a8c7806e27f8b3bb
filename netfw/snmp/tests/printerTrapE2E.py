#!/usr/bin/env python3
"""Trap destinations set by a manager: from the far side of a veth (`netns-run --pair`) a
manager adds itself as a trap destination with snmpset of the bare trapDestTable leaf, and
snmptrapd on the far side receives what the printer sends it: a test trap as an SNMPv1 trap, then
(version code 1) as an SNMPv2-Trap with the printer status object, an authentication failure and
after a restart the cold start as SNMPv2-Traps, then (version code 3) an InformRequest that
snmptrapd answers. The filter delay suppresses a repeat and 0 lets it through; once the manager
removed itself nothing more reaches it. Every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

import printerSnmpE2E as base
from printerSnmpE2E import CARD4, RUN, Console, eventually, fail, settled, snmp, value
from zvkPrinter import run_folder

SET_COMMUNITY = "tr4p-admin"
ENT = ".1.3.6.1.4.1.32473"
GROUP = ENT + ".2.13.1"
TABLE, TEST, FILTER_DELAY = GROUP + ".2", GROUP + ".3.0", GROUP + ".5.0"
UPTIME, TRAP_OID = ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.6.3.1.1.4.1.0"
STATUS_TRAP = ENT + ".2.4.3.0.2"
COLD_START, AUTH_FAILURE = ".1.3.6.1.6.3.1.1.5.1", ".1.3.6.1.6.3.1.1.5.5"
CARD6 = "fd77::1"
INET = ENT + ".2.4.3.22.1"
INET_TABLE, INET_TEST = INET + ".2.1", INET + ".3.0"
FROM_CARD = r"UDP: \[%s\]:30000->\[10\.77\.0\.2\]:162" % re.escape(CARD4)
FROM_CARD6 = r"UDP/IPv6: \[%s\]:30000" % re.escape(CARD6)


class Receiver:
    """snmptrapd on the far side: one line per SNMPv1 trap ("V1 generic specific var-binds") and per
    SNMPv2 notification ("V2 name = value| name = value..."), and its packet dump, which shows
    the Response it sends to an inform."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "traps.log")
        conf = os.path.join(folder, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\n")
            f.write("format1 V1 %b %N %w %q %V| %v\\n\n")
            f.write("format2 V2 %b %V| %v\\n\n")
        self.p = subprocess.Popen([RUN, "--far", "snmptrapd", "-f", "-d", "-m", "", "-C", "-c", conf, "-Lf", self.log,
                                   "-n", "-On", "udp:10.77.0.2:162,udp6:[fd77::2]:162"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        eventually(lambda: "NET-SNMP version" in self.text(), "snmptrapd did not start")

    def text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def v1(self, source=FROM_CARD):
        """(enterprise, generic, specific) of every SNMPv1 trap from the card."""
        return [(e, int(g), int(n)) for e, g, n in
                re.findall(r"^V1 %s (\S+) (\d+) \.?(\d+)(?: |$)" % source, self.text(), re.M)]

    def v1_varbinds(self, source=FROM_CARD):
        """(specific, [(name, value)]) of every SNMPv1 trap from the card."""
        out = []
        for n, line in re.findall(r"^V1 %s \S+ \d+ \.?(\d+) ?(.*)$" % source, self.text(), re.M):
            out.append((int(n), [tuple(vb.strip().split(" = ", 1)) for vb in line.split("|") if vb.strip()]))
        return out

    def v2(self, source=FROM_CARD):
        """The var-binds [(name, value)] of every SNMPv2 notification from the card."""
        out = []
        for line in re.findall(r"^V2 %s (.*)$" % source, self.text(), re.M):
            out.append([tuple(vb.strip().split(" = ", 1)) for vb in line.split("|")])
        return out

    def responses(self, source=FROM_CARD):
        """Responses snmptrapd sent back to the card (to informs)."""
        return len(re.findall(r"^Sending \d+ bytes to %s" % source, self.text(), re.M))

    def stop(self):
        os.killpg(self.p.pid, 9)
        self.p.wait()


def status_vbs(n):
    return [(TRAP_OID, "OID: " + STATUS_TRAP), ("%s.2.3.9.1.1.2.%d.0" % (ENT, n), "INTEGER: %d" % n)]


def shape(vbs):
    """The var-binds past sysUpTime.0, which must come first."""
    if not vbs or vbs[0][0] != UPTIME or not vbs[0][1].startswith("Timeticks: "):
        fail("a notification does not begin with sysUpTime.0: %r" % vbs)
    return vbs[1:]


def sset(*args, retries=3):
    status, lines = snmp("snmpset", CARD4, *args, community=SET_COMMUNITY, retries=retries)
    return status, lines


def must_set(*args):
    status, lines = sset(*args)
    if status != 0:
        fail("snmpset %s failed: %r" % (" ".join(args), lines))
    return lines


def test_trap(n):
    must_set(TEST, "i", str(n))


def inet_destinations(receiver):
    """An InetAddress row for the far side's IPv6 address gets the InetAddress test trap over
    IPv6; a host name with no name server configured gets error value 80."""
    count = lambda n: sum(1 for v in receiver.v2(FROM_CARD6) if shape(v) == status_vbs(n))
    lines = must_set(INET_TABLE + ".3.1", "i", "2", INET_TABLE + ".4.1", "s", "fd77::2", INET_TABLE + ".7.1", "i", "1",
                     INET_TABLE + ".2.1", "i", "1")
    if value(CARD4, INET + ".1.0") != "1" or value(CARD4, INET_TABLE + ".2.1") != "1":
        fail("the InetAddress row is not active: %r" % lines)
    must_set(INET_TEST, "i", "55")
    eventually(lambda: count(55) == 1, "no SNMPv2c test trap over IPv6:\n" + receiver.text())
    if any(shape(v) == status_vbs(55) for v in receiver.v2()):
        fail("the InetAddress test trap went to an IPv4 row:\n" + receiver.text())
    # version 0: the SNMPv1 form over IPv6
    must_set(INET_TABLE + ".7.1", "i", "0")
    must_set(INET_TEST, "i", "58")
    eventually(lambda: (ENT + ".2.3.9.1", 6, 58) in receiver.v1(FROM_CARD6),
               "no SNMPv1 test trap over IPv6:\n" + receiver.text())
    must_set(INET_TABLE + ".7.1", "i", "1")
    # An InetAddress row of the IPv4 row's address and port: the alert reaches that address once,
    # through the InetAddress row (the IPv4 row leaves it). The test trap 57 of the IPv4 row,
    # once that InetAddress row is destroyed, follows the alert and shows it was all sent.
    must_set(INET_TABLE + ".4.2", "s", "10.77.0.2", INET_TABLE + ".2.2", "i", "1")
    auth = lambda source: [v for v in receiver.v2(source) if shape(v) == [(TRAP_OID, "OID: " + AUTH_FAILURE)]]
    before, before6 = len(auth(FROM_CARD)), len(auth(FROM_CARD6))
    must_set(FILTER_DELAY, "i", "0")
    snmp("snmpget", CARD4, ".1.3.6.1.2.1.1.7.0", community="not-public", retries=0)
    eventually(lambda: len(auth(FROM_CARD6)) == before6 + 1, "no authentication failure over IPv6:\n" + receiver.text())
    must_set(INET_TABLE + ".2.2", "i", "6")
    test_trap(57)
    eventually(lambda: any(shape(v) == status_vbs(57) for v in receiver.v2()), "test trap 57 did not arrive")
    if len(auth(FROM_CARD)) != before + 1:
        fail("the shared address got %d authentication failures, not 1:\n%s" % (len(auth(FROM_CARD)) - before,
                                                                                 receiver.text()))
    # a host name, no name server
    must_set(INET_TABLE + ".3.3", "i", "16", INET_TABLE + ".4.3", "s", "traps.example", INET_TABLE + ".2.3", "i", "1")
    must_set(INET_TEST, "i", "56")
    eventually(lambda: count(56) == 1, "test trap 56 did not arrive:\n" + receiver.text())
    eventually(lambda: value(CARD4, INET_TABLE + ".10.3") == "80",
               "the host-name row's error value reads %r" % value(CARD4, INET_TABLE + ".10.3"))
    for oid in (INET_TABLE + ".2.1", INET_TABLE + ".2.3"):
        must_set(oid, "i", "6")


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD4 + "/24", "dev", base.DEV], check=True)
    subprocess.run(["ip", "-6", "addr", "add", CARD6 + "/64", "dev", base.DEV, "nodad"], check=True)
    subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", "fd77::2/64", "dev", base.FAR_DEV, "nodad"], check=True)
    with run_folder("snmp-trap") as root:
        printer = receiver = None
        try:
            printer = base.start(host, root)
            eventually(lambda: value(CARD4, ".1.3.6.1.2.1.1.7.0") == "64", "the agent does not answer on " + CARD4)
            console = Console()
            console.set("set-cmnty-name " + SET_COMMUNITY)
            console.save()
            eventually(lambda: sset(GROUP + ".4.0", "i", "0")[0] == 0, "the set community is not taken")
            receiver = Receiver(root)

            # The far side adds itself: row 1, its address, UDP 162, "public", SNMPv1 traps.
            lines = must_set(TABLE, "i", "1")
            if lines != ["%s.1.1 = INTEGER: 1" % TABLE]:
                fail("adding the far side answered %r" % lines)
            if value(CARD4, GROUP + ".1.0") != "1":
                fail("trapDestNum reads %r after the add" % value(CARD4, GROUP + ".1.0"))
            status, lines = snmp("snmpwalk", CARD4, TABLE)
            row = ["%s.%d.1 = %s" % (TABLE, c, v) for c, v in
                   [(1, "INTEGER: 1"), (2, "IpAddress: 10.77.0.2"), (3, "INTEGER: 162"), (4, 'STRING: "public"'),
                    (5, "INTEGER: 0"), (6, "INTEGER: 2"), (7, "INTEGER: 3"), (8, "INTEGER: 2")]]
            if status != 0 or lines != row:
                fail("the destination row walks as %r" % lines)
            # asking again finds the same row
            if must_set(TABLE, "i", "2") != ["%s.1.1 = INTEGER: 1" % TABLE]:
                fail("the query does not find the far side's row")

            test_trap(77)
            eventually(lambda: (ENT + ".2.3.9.1", 6, 77) in receiver.v1(), "no SNMPv1 test trap:\n" + receiver.text())

            # Version code 1: SNMPv2-Traps, and no SNMPv1 trap any more.
            since = time.time()
            must_set(TABLE + ".5.1", "i", "1")
            test_trap(78)
            eventually(lambda: any(shape(v) == status_vbs(78) for v in receiver.v2()),
                       "no SNMPv2c test trap 78:\n" + receiver.text())
            snmp("snmpget", CARD4, ".1.3.6.1.2.1.1.7.0", community="not-public", retries=0)
            eventually(lambda: any(shape(v) == [(TRAP_OID, "OID: " + AUTH_FAILURE)] for v in receiver.v2()),
                       "no SNMPv2c authentication failure:\n" + receiver.text())
            if any(n in (78, 0) or g == 4 for _, g, n in receiver.v1()):
                fail("a version 1 row got SNMPv1 traps:\n" + receiver.text())

            # Kept across a restart, which sends the cold start with two var-binds.
            settled(os.path.join(root, "flash.bin"), since)
            printer.stop()
            printer = base.start(host, root)
            eventually(lambda: any(shape(v) == [(TRAP_OID, "OID: " + COLD_START)] for v in receiver.v2()),
                       "no SNMPv2c cold start after the restart:\n" + receiver.text(), 60)
            cold = [v for v in receiver.v2() if shape(v) == [(TRAP_OID, "OID: " + COLD_START)]]
            if len(cold) != 1:
                fail("one start sent %d cold starts" % len(cold))

            # Version code 3: an inform, which snmptrapd answers.
            eventually(lambda: sset(TABLE + ".5.1", "i", "3")[0] == 0, "the version could not be set after the restart")
            test_trap(79)
            eventually(lambda: any(shape(v) == status_vbs(79) for v in receiver.v2()) and receiver.responses() >= 1,
                       "no inform 79 answered by snmptrapd:\n" + receiver.text())
            must_set(TABLE + ".5.1", "i", "1")

            # The filter: a long delay suppresses a repeat (81, sent after it, shows that the repeat
            # was handled); delay 0 lets every one through. Another number between the two writes
            # makes each a change of the test trap's value.
            def count(n):
                return sum(1 for v in receiver.v2() if shape(v) == status_vbs(n))

            # the delay, the test traps sent, and how often the repeated first one arrives
            for delay, sent, times in (("6000", (80, 86, 80, 81), 1), ("0", (82, 87, 82, 83), 2)):
                repeated, last = sent[0], sent[-1]
                must_set(FILTER_DELAY, "i", delay)
                for n in sent:
                    test_trap(n)
                eventually(lambda: count(last) == 1, "test trap %d did not arrive:\n%s" % (last, receiver.text()))
                if count(repeated) != times:
                    fail("with filter delay %s a repeat came %d times, not %d" % (delay, count(repeated), times))

            # The answered inform was not resent (unanswered, it would have come again 20, 60 and
            # 120 ms after the first send, long before now).
            if count(79) != 1:
                fail("the answered inform 79 came %d times:\n%s" % (count(79), receiver.text()))

            inet_destinations(receiver)

            # Removed: nothing more; added again: the next trap arrives, the one between never did.
            if must_set(TABLE, "i", "0") != ["%s.1.1 = INTEGER: 0" % TABLE]:
                fail("the removal does not name row 1")
            if value(CARD4, GROUP + ".1.0") != "0":
                fail("trapDestNum reads %r after the removal" % value(CARD4, GROUP + ".1.0"))
            test_trap(90)
            must_set(TABLE, "i", "1")
            must_set(TABLE + ".5.1", "i", "1")
            test_trap(91)
            eventually(lambda: count(91) == 1, "test trap 91 did not arrive:\n" + receiver.text())
            if count(90) or (ENT + ".2.3.9.1", 6, 90) in receiver.v1():
                fail("a removed destination got test trap 90:\n" + receiver.text())

            # Refusals as a manager sees them.
            for args, reason in [((TABLE + ".5.1", "i", "2"), "badValue"),
                                 ((TABLE + ".4.1", "s", "x" * 33), "badValue"),
                                 ((TABLE + ".8.1", "i", "1"), "noSuchName"),
                                 ((GROUP + ".4.0", "i", "5"), "badValue")]:
                status, lines = sset(*args)
                if status == 0 or not any(reason in l for l in lines):
                    fail("snmpset %s answered %r, not %s" % (" ".join(args), lines, reason))
        finally:
            if receiver is not None:
                receiver.stop()
            if printer is not None:
                printer.stop()
    print("Trap destinations from the far side: ok")


if __name__ == "__main__":
    main()
