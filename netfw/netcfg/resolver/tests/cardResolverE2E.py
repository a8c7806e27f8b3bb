#!/usr/bin/env python3
"""The whole card resolving a name a manager set, on a LAN where dnsmasq is the DHCP server and the
DNS: the card takes its lease, its name servers (option 6) and its search list (option 119,
"nowhere.test" then "lab.test"; no domain name) from dnsmasq, its clock stepped until the lease is
on the device. The lease names a silent name server (tests/dnsPeer.py) before dnsmasq: the first
look-up asks it first and is answered by dnsmasq in the same round. A manager on the far side makes
an InetAddress trap destination of the short name "traps" with snmpset; the card's test trap
reaches snmptrapd at the address dnsmasq holds for "traps.lab.test", and dnsmasq's query log shows
the names the card asked, in the search list's order, never "traps" alone. A second test trap
arrives with no new query (the cache). A second row names "late", which does not exist yet: its
error value reads 81, and once dnsmasq holds the name a test trap still does not ask again while
the card keeps the name as missing ("dns-cache-ttl", set to 240 s of the card's clock on the
console, from the failure); after that one reaches the name's address. The process's /etc/hosts
names "traps" elsewhere and its resolv.conf is empty (netns-run --hosts): only the card's own
resolver finds the name. Every wait has a deadline."""
import os
import re
import signal
import subprocess
import sys
import time

import dhcpE2E as dhcp
import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
LATE = "10.77.0.3"
SILENT = "10.77.0.4"
MISSING_TTL = 240
CARD = "10.77.0.50"
COMMUNITY = "r3solve-wr"
ENT = ".1.3.6.1.4.1.32473"
INET = ENT + ".2.4.3.22.1"
INET_TABLE, INET_TEST = INET + ".2.1", INET + ".3.0"
SUFFIXES = ["nowhere.test", "lab.test"]


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def snmp(tool, *args, community="public", retries=3):
    """One of the snmp package's managers from the far side: (exit status, output lines)."""
    command = [RUN, "--far", tool, "-m", "", "-On", "-r%d" % retries, "-t2", "-v2c", "-c", community, CARD, *args]
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return r.returncode, [l for l in (r.stdout + r.stderr).splitlines() if l]


def value(oid):
    status, lines = snmp("snmpget", "-Oqv", oid)
    return lines[0] if status == 0 and len(lines) == 1 else None


def must_set(*args):
    status, lines = snmp("snmpset", *args, community=COMMUNITY)
    if status != 0:
        nd.fail("snmpset %s failed: %r" % (" ".join(args), lines))


def queries(log, short):
    """(type, name) of every query for the short name (alone or with a suffix) the card sent
    dnsmasq, in order."""
    return [(t, n) for t, n in re.findall(r"query\[(\w+)\] (\S+) from %s$" % re.escape(CARD), nd.read(log), re.M)
            if n == short or n.startswith(short + ".")]


def traps(log, n, to=FAR):
    """How many test traps n from the card to the address snmptrapd logged."""
    line = r"^V2 UDP: \[%s\]:\d+->\[%s\]:162 .*INTEGER: %d\s*$" % (re.escape(CARD), re.escape(to), n)
    return len(re.findall(line, nd.read(log), re.M))


def main():
    host = sys.argv[1]
    with run_folder("resolver-card") as work:
        root = os.path.join(work, "card")
        leases = os.path.join(work, "leases")
        dns_log = os.path.join(work, "dnsmasq.log")
        trap_log = os.path.join(work, "traps.log")
        later = os.path.join(work, "later.hosts")
        open(later, "w").close()
        silent_log = os.path.join(work, "silent.log")
        for a in (LATE, SILENT):
            subprocess.run([RUN, "--far", "ip", "addr", "add", a + "/24", "dev", "far0"], check=True)
        dnsmasq = receiver = printer = silent = None
        try:
            dnsmasq = far("dnsmasq", "--no-daemon", "--listen-address=" + FAR, "--bind-interfaces", "--no-resolv",
                          "--no-hosts", "--local=/test/", "--local-ttl=600", "--dhcp-authoritative", "--no-ping",
                          "--dhcp-range=%s,%s,255.255.255.0,3600" % (CARD, CARD), "--dhcp-option=3,10.77.0.1",
                          "--dhcp-option=6,%s,%s" % (SILENT, FAR), "--dhcp-option=119," + ",".join(SUFFIXES),
                          "--host-record=traps.lab.test," + FAR, "--addn-hosts=" + later,
                          "--dhcp-leasefile=" + leases, "--log-queries", "--log-facility=" + dns_log, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            nd.eventually(lambda: os.path.exists(leases), "dnsmasq did not start", 20)
            silent = far(sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "dnsPeer.py"),
                         "silent", SILENT, silent_log, stdout=subprocess.DEVNULL, stderr=open(silent_log + ".err", "w"))
            nd.eventually(lambda: "ready" in nd.read(silent_log),
                          lambda: "the silent name server did not start: " + nd.read(silent_log + ".err"), 20)
            conf = os.path.join(work, "snmptrapd.conf")
            with open(conf, "w") as f:
                f.write("disableAuthorization yes\nformat2 V2 %b %V| %v\\n\n")
            receiver = far("snmptrapd", "-f", "-m", "", "-C", "-c", conf, "-Lf", trap_log, "-n", "-On",
                           "udp:%s:162,udp:%s:162" % (FAR, LATE), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            nd.eventually(lambda: "NET-SNMP version" in nd.read(trap_log), "snmptrapd did not start", 20)

            printer, address = dhcp.start(host, root)
            if address != CARD:
                nd.fail("the card leased %s, not %s" % (address, CARD))
            nd.eventually(lambda: value(".1.3.6.1.2.1.1.7.0") == "64", "the agent does not answer on " + CARD)
            console = nd.Console()
            console.command("set-cmnty-name " + COMMUNITY)
            # Missing names kept for 240 s of the card's clock (a minute at its rate), which leaves
            # the checks while the entry holds time enough under load.
            console.command("dns-cache-ttl %d" % MISSING_TTL)
            console.save()
            nd.eventually(lambda: snmp("snmpset", ENT + ".2.13.1.4.0", "i", "0", community=COMMUNITY)[0] == 0,
                          "the set community is not taken")

            # The short name as a manager sets it: type dns (16), SNMPv2c, made active.
            must_set(INET_TABLE + ".3.1", "i", "16", INET_TABLE + ".4.1", "s", "traps", INET_TABLE + ".7.1", "i", "1",
                     INET_TABLE + ".2.1", "i", "1")
            must_set(INET_TEST, "i", "61")
            nd.eventually(lambda: traps(trap_log, 61) == 1,
                          lambda: "the test trap did not reach %s; dnsmasq saw %r; snmptrapd logged:\n%s" %
                          (FAR, queries(dns_log, "traps"), nd.read(trap_log)), 60)
            if value(INET_TABLE + ".10.1") != "0":
                nd.fail("the row's error value reads %r after the trap" % value(INET_TABLE + ".10.1"))
            asked = queries(dns_log, "traps")
            names = [n for _, n in asked]
            want = ["traps." + s for s in SUFFIXES]
            if "traps" in names or [n for n in dict.fromkeys(names)] != want:
                nd.fail("the card asked %r, not %r in that order" % (asked, want))
            if ("A", "traps.lab.test") not in asked:
                nd.fail("the card did not ask the A record of traps.lab.test: %r" % asked)
            first = [n for n in nd.read(silent_log).split("\n") if n.startswith("udp traps")]
            if "udp traps.nowhere.test" not in first or "udp traps.lab.test" not in first:
                nd.fail("the silent first server was not asked first: %r" % first)

            # Again: the addresses from the card's cache, no packet to dnsmasq.
            must_set(INET_TEST, "i", "62")
            nd.eventually(lambda: traps(trap_log, 62) == 1, "the second test trap did not arrive", 60)
            if queries(dns_log, "traps") != asked:
                nd.fail("the second trap asked dnsmasq again: %r after %r" % (queries(dns_log, "traps"), asked))
            print("the card asked %r and sent both traps to %s" % (asked, FAR))

            # A name that does not exist yet: asked once, kept as missing, found once that ran out.
            must_set(INET_TABLE + ".3.2", "i", "16", INET_TABLE + ".4.2", "s", "late", INET_TABLE + ".7.2", "i", "1",
                     INET_TABLE + ".2.2", "i", "1")
            must_set(INET_TEST, "i", "63")
            nd.eventually(lambda: traps(trap_log, 63) == 1, "test trap 63 did not arrive", 60)
            nd.eventually(lambda: value(INET_TABLE + ".10.2") == "81",
                          lambda: "the missing name's error value reads %r" % value(INET_TABLE + ".10.2"))
            missing = queries(dns_log, "late")
            if [n for n in dict.fromkeys(n for _, n in missing)] != ["late." + s for s in SUFFIXES]:
                nd.fail("the missing name was asked as %r" % missing)
            with open(later, "w") as f:
                f.write("%s late.lab.test\n" % LATE)
            os.kill(dnsmasq.pid, signal.SIGHUP)
            nd.eventually(lambda: subprocess.run([RUN, "--far", "dig", "@" + FAR, "+short", "late.lab.test"],
                                                 capture_output=True, text=True).stdout.split() == [LATE],
                          "dnsmasq does not hold the added name", 20)
            must_set(INET_TEST, "i", "64")
            nd.eventually(lambda: traps(trap_log, 64) == 1, "test trap 64 did not arrive", 60)
            kept = queries(dns_log, "late")
            if kept != missing or traps(trap_log, 64, LATE) != 0:
                nd.fail("the name kept as missing was asked again (%r after %r) or reached" % (kept, missing))
            sent, last = [65], [time.time()]
            must_set(INET_TEST, "i", "65")

            def reached():
                if any(traps(trap_log, n, LATE) for n in sent):
                    return True
                if time.time() - last[0] > 1:
                    # A set the loaded card does not answer in time is sent again with the next.
                    sent.append(sent[-1] + 1)
                    snmp("snmpset", INET_TEST, "i", str(sent[-1]), community=COMMUNITY, retries=1)
                    last[0] = time.time()
                return False

            nd.eventually(reached, lambda: "no test trap reached %s once the name existed; dnsmasq saw %r" %
                          (LATE, queries(dns_log, "late")), 180)
            if queries(dns_log, "late")[len(missing):].count(("A", "late.lab.test")) != 1:
                nd.fail("the added name was not asked once more: %r" % queries(dns_log, "late"))
            print("the missing name reached %s after %d test traps" % (LATE, len(sent)))
            printer.stop()
            printer = None
            nd.CURRENT[:] = []
        finally:
            if printer is not None:
                printer.stop()
            for p in (receiver, dnsmasq, silent):
                if p is not None:
                    os.killpg(p.pid, 9)
                    p.wait()
    print("PASS")


if __name__ == "__main__":
    main()
