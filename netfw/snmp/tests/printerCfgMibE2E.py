#!/usr/bin/env python3
"""The printer as `./run printer` starts it answers the private MIB's configuration, TCP, DHCP,
web and web management groups and the printer port monitor MIB: from the far side of a veth
(`netns-run --pair`) `snmpwalk -v2c` (without -Cc) of each ends cleanly with every OID above
the one before, each LPD cell once; an LPD queue and string made with `snmpset` take a job of
`rlpr` into the spool with the string before the data; the port table hands out URIs that the
card serves; an SNMPv3 account set on the SNMP page writes the telnet password with
`snmpset -v3`. Then, on the card's own device (--netdev), one `snmpset` of address, mask and
gateway moves the card: `ping` and `snmpget` reach it there; before, with dnsmasq's router
advertisements from the far side, the IP address table's IPv6 rows and the default routers
are the addresses the card's device holds and the far side's router. Every wait has a deadline."""
import ipaddress
import os
import re
import subprocess
import sys
import time

import printerPrivMibE2E as privmib
import printerSnmpE2E as e2e
import printerSnmpV3E2E as snmpv3
import ipv6E2E
import netdevE2E
from printerPrivMibE2E import arcs, walked
from printerSnmpE2E import DEV, RUN, SET_COMMUNITY, Console, eventually, fail, settled
from telnetConsole import PROMPT, Telnet
from zvkPrinter import Printer, run_folder

CARD, MOVED = "10.77.0.1", "10.77.0.30"
ENT = ".1.3.6.1.4.1.32473"
CFG, TCP, DHCP, WEB, WEBMGMT = (ENT + ".2.4.3.5", ENT + ".2.4.3.6", ENT + ".2.4.3.16", ENT + ".2.4.3.18",
                                ENT + ".2.36")
QUEUES, STRINGS = TCP + ".16", TCP + ".17"
PPM = ".1.3.6.1.4.1.2699.1.2"
ACCOUNT = ("cfgadmin", "auth-pass-cfg", "priv-pass-cfg")
OLD_PASSWORD, NEW_PASSWORD = "0ld-Pass", "n3w-Pass"
FAR = (RUN, "--far")
PREFIX6 = "2001:db8:77:"
PORT = PPM + ".1.3.1.1"


def value(oid, agent=CARD):
    return e2e.value(agent, oid)


def setting(*varbinds):
    status, lines = e2e.snmp("snmpset", CARD, *varbinds, community=SET_COMMUNITY)
    if status != 0:
        fail("snmpset %r answered %r" % (varbinds, lines))


def walks():
    got = {}
    for subtree in (CFG, TCP, DHCP, WEB, WEBMGMT, PPM):
        got.update(walked("snmpwalk", subtree))
    # the LPD queue table: the built-in rows, column by column, each cell once
    cells = [arcs(o)[len(arcs(QUEUES)):] for o in got if arcs(o)[:len(arcs(QUEUES))] == arcs(QUEUES)]
    if cells != [(c, r) for c in range(1, 6) for r in range(1, 5)]:
        fail("the LPD queue table walked %r" % cells)
    expected = {
        QUEUES + ".2.1": 'STRING: "RAW"',
        QUEUES + ".5.4": "INTEGER: 3",
        CFG + ".2.0": "IpAddress: " + CARD,
        CFG + ".53.1.3.1": "IpAddress: " + CARD,
        CFG + ".20.0": "INTEGER: 0",
        CFG + ".59.0": 'STRING: "0:1:2:3:4"',
        PPM + ".1.1.1.0": 'STRING: "en-US"',
        PPM + ".1.1.3.0": "Gauge32: 5",
        PORT + ".4.1.1": 'STRING: "socket://%s:9100"' % CARD,
        PORT + ".6.1.5": "INTEGER: 21",
    }
    for oid, text in expected.items():
        if got.get(oid) != text:
            fail("%s reads %r, not %r" % (oid, got.get(oid), text))
    ports = [o for o in got if o.startswith(PORT + ".4.")]
    if [arcs(o)[-2:] for o in ports] != [(1, p) for p in range(1, 6)]:
        fail("the port table's URIs: %r" % ports)
    if not any(o.startswith(WEBMGMT + ".1.1.1.1.0") for o in got):
        fail("the walks lack qvHttpMgDefaultURL: %r" % sorted(o for o in got if o.startswith(WEBMGMT)))
    return got


def lpd_queue(printer, root):
    """A string and a queue made with snmpset; a job of rlpr to the queue starts with the string."""
    setting(STRINGS + ".2.1", "s", "hdr")
    setting(STRINGS + ".3.1", "s", "PREPEND-")
    setting(QUEUES + ".2.5", "s", "snmpq", QUEUES + ".3.5", "s", "hdr")
    if value(QUEUES + ".2.5") != '"snmpq"' or value(QUEUES + ".3.5") != '"hdr"':
        fail("queue row 5 reads %r / %r" % (value(QUEUES + ".2.5"), value(QUEUES + ".3.5")))
    data = os.path.join(root, "job.txt")
    with open(data, "wb") as f:
        f.write(b"hello from rlpr\n")
    r = subprocess.run([RUN, "--far", "rlpr", "-H", CARD, "-P", "snmpq", data], capture_output=True, timeout=60)
    if r.returncode != 0:
        fail("rlpr to snmpq failed: %r" % r.stderr)
    path = os.path.join(root, "spool", "job-00001.prn")
    printer.wait_line("printed in %s (" % path, 60)
    with open(path, "rb") as f:
        job = f.read()
    if b"PREPEND-" not in job or job.index(b"PREPEND-") > job.index(b"hello from rlpr"):
        fail("the job of snmpq holds %r" % job[:200])
    # the printer's channels of the raw and the LPD port, as its Printer MIB lists them
    for port, kind in ((1, "11"), (2, "8")):
        channel = value(PORT + ".8.1.%d" % port)
        if channel in (None, "0") or value(".1.3.6.1.2.1.43.14.1.1.2.1." + channel) != kind:
            fail("port %d names the printer's channel %r" % (port, channel))
    lpr = value(PORT + ".4.1.2")
    if lpr != '"lpr://%s/AUTO"' % CARD:
        fail("the LPD port's URI reads %r" % lpr)


def console_login(password):
    """The telnet console's login with the password: the prompt, or None once refused."""
    t = Telnet(30, CARD)
    try:
        t.expect("Enter username: ")
        t.type("admin")
        t.expect("Enter password: ")
        t.type(password)
        t.expect(r"(?=Password incorrect\.)|(?=for current settings\.)")  # leaves what matched
        if t.text.startswith("Password incorrect"):
            return None
        return t.expect(PROMPT)
    finally:
        t.close()


def v3_password(root):
    """An SNMPv3 account set on the SNMP page from the far side; snmpset -v3 of the password
    there makes it the telnet console's, the old one refused; the verify leaf takes only it."""
    jar = os.path.join(root, "jar")
    where = dict(card=CARD, source=None, via=FAR)
    eventually(lambda: snmpv3.curl("/snmp_creds.html", jar, **where)[0] == 200,
               "the SNMP page does not answer on " + CARD, 120)
    code, body = snmpv3.post("/snmp_creds.html", jar, snmpv3.account_fields(ACCOUNT, SET_COMMUNITY), **where)
    if code != 200 or "The settings were applied." not in body:
        fail("the SNMP page did not take the account: %d\n%s" % (code, body[-2000:]))
    console = Console()
    console.set("passwd %s %s" % (OLD_PASSWORD, OLD_PASSWORD))
    saved = time.time()
    console.save()
    settled(os.path.join(root, "flash.bin"), saved)
    if console_login(OLD_PASSWORD) is None:
        fail("the console does not take the password set on it")

    def v3set(*varbinds):
        return snmpv3.v3("snmpset", ACCOUNT, *varbinds, **where)

    eventually(lambda: v3set(CFG + ".29.0", "s", NEW_PASSWORD)[0] == 0, "snmpset -v3 of the password fails", 30)
    status, lines = snmpv3.v3("snmpget", ACCOUNT, CFG + ".29.0", CFG + ".28.0", **where)
    if status != 0 or lines != [CFG + '.29.0 = STRING: "SET"', CFG + '.28.0 = ""']:
        fail("the password pair reads %r" % lines)
    status, lines = v3set(CFG + ".28.0", "s", NEW_PASSWORD)
    if status != 0:
        fail("the verify leaf refused the password: %r" % lines)
    status, lines = v3set(CFG + ".28.0", "s", OLD_PASSWORD)
    if status == 0 or not any("inconsistentName" in l for l in lines):
        fail("the verify leaf took another password: %r" % lines)
    if console_login(OLD_PASSWORD) is not None:
        fail("the console still takes the old password")
    if console_login(NEW_PASSWORD) is None:
        fail("the console refuses the password set with snmpset -v3")


def advertiser(root):
    """dnsmasq on the far side advertising PREFIX6/64 as the link's router."""
    subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX6 + ":2/64", "dev", ipv6E2E.FAR_DEV, "nodad"],
                   check=True)
    return ipv6E2E.far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + ipv6E2E.FAR_DEV, "--bind-interfaces",
                       "--enable-ra", "--dhcp-range=" + PREFIX6 + ":,ra-only,64,1h",
                       "--ra-param=" + ipv6E2E.FAR_DEV + ",4", "--pid-file=", "--conf-file=/dev/null",
                       "--dhcp-leasefile=" + root + "/leases", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def until(check, deadline=60):
    """Repeats check, which answers None when it holds or what it saw, until it holds; fails
    with the last sighting after the deadline."""
    end = time.time() + deadline
    while True:
        seen = check()
        if seen is None:
            return
        if time.time() > end:
            fail(seen)
        time.sleep(0.5)


def address_rows():
    """None when the IPv6 rows of the address table are the device's addresses that passed
    DAD, the link-local one of kind 13 and the stateless one 12; else what differs."""
    own = {ipaddress.ip_address(a.split("/")[0]) for a, flags in ipv6E2E.addresses6().items()
           if "tentative" not in flags and "dadfailed" not in flags}
    kinds = {ipaddress.ip_address(ipv6E2E.passed("fe80:")[0]): "13",
             ipaddress.ip_address(ipv6E2E.passed(PREFIX6)[0]): "12"}
    table = CFG + ".53.1"
    got = walked("snmpwalk", CFG + ".53")
    rows = sorted({arcs(o)[-1] for o in got})
    if rows != list(range(1, len(rows) + 1)) or got.get(table + ".3.1") != "IpAddress: " + CARD:
        return "the address table's rows: %r" % got
    shown = {}
    for row in rows[1:]:
        text = got.get("%s.3.%d" % (table, row), "")
        m = re.fullmatch(r'STRING: "([0-9a-f:]+)"', text)
        if m is None:
            return "row %d's address reads %r" % (row, text)
        shown[ipaddress.ip_address(m.group(1))] = got.get("%s.5.%d" % (table, row), "").replace("INTEGER: ", "")
    if set(shown) != own or any(shown[a] != kind for a, kind in kinds.items()):
        return "the address table shows %r, the device holds %r (kinds %r)" % (
            {str(a): k for a, k in shown.items()}, sorted(map(str, own)), {str(a): k for a, k in kinds.items()})
    return None


def ipv6_rows():
    """The IP address table's IPv6 rows and the default routers are the card's own: its
    link-local and stateless addresses as its device holds them, the far side's router."""
    eventually(lambda: ipv6E2E.passed("fe80:") and ipv6E2E.passed(PREFIX6),
               "the card has no link-local and stateless address: %r" % ipv6E2E.addresses6(), 90)
    until(address_rows)
    far = subprocess.run([RUN, "--far", "ip", "-6", "-o", "addr", "show", "dev", ipv6E2E.FAR_DEV, "scope", "link"],
                         capture_output=True, text=True).stdout
    router = ipaddress.ip_address(re.search(r"inet6 (fe80::\S+)/", far).group(1))

    def routers():
        got = walked("snmpwalk", CFG + ".58")
        listed = [ipaddress.ip_address(re.fullmatch(r'STRING: "(.*)"', v).group(1)) for o, v in got.items()
                  if arcs(o)[-2] == 2]
        return None if listed == [router] else "the default routers read %r, the far side's router is %s" % (
            got, router)

    # the router may come with an advertisement after the one that brought the prefix
    until(routers)


def move_address():
    """One request: address, mask and gateway; the card answers at its new address."""
    setting(CFG + ".12.0", "a", "255.255.0.0", CFG + ".2.0", "a", MOVED, CFG + ".13.0", "a", "10.77.0.2")
    eventually(lambda: re.findall(r"inet (\S+)", sh("ip", "-4", "-o", "addr", "show", "dev", DEV)) == [MOVED + "/16"],
               "the card did not move to " + MOVED, 60)
    ping = subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "2", MOVED], capture_output=True, timeout=30)
    if ping.returncode != 0:
        fail("ping of %s: %r" % (MOVED, ping.stdout))
    eventually(lambda: value(CFG + ".2.0", agent=MOVED) == MOVED, "snmpget at " + MOVED + " does not answer", 60)


def sh(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


def start(host, root, *options):
    printer = Printer(host, root, *options)
    e2e.CURRENT[:] = privmib.CURRENT[:] = [printer]
    printer.wait_line("Finished with Netvora Startup", 120)
    return printer


def main():
    host = sys.argv[1]
    with run_folder("snmp-config-mib") as root:
        printer = radvd = None
        try:
            subprocess.run(["ip", "addr", "add", CARD + "/24", "dev", DEV], check=True)
            printer = start(host, root)
            eventually(lambda: value(CFG + ".20.0") == "0", "the configuration group does not answer on " + CARD)
            console = Console()
            for line in ("ip-config manual", "ip " + CARD, "subnet-mask 255.255.255.0", "default-gw 10.77.0.2",
                         "set-cmnty-name " + SET_COMMUNITY):
                console.set(line)
            saved = time.time()
            console.save()
            settled(os.path.join(root, "flash.bin"), saved)
            # The manager takes the console's address on a task of its own, after the save.
            eventually(lambda: value(CFG + ".2.0") == CARD, "the console's address is not the card's", 60)
            walks()
            lpd_queue(printer, root)
            v3_password(root)
            printer.stop()
            printer = None
            subprocess.run(["ip", "addr", "flush", "dev", DEV], check=True)
            ipv6E2E.without_ipv6_of_its_own()
            radvd = advertiser(root)
            printer = start(host, root, "--netdev", DEV)
            eventually(lambda: value(CFG + ".2.0") == CARD, "the card does not answer on its device", 60)
            ipv6_rows()
            move_address()
        finally:
            if printer is not None:
                printer.stop()
            netdevE2E.end(radvd)
    print("PASS")


if __name__ == "__main__":
    main()
