#!/usr/bin/env python3
"""The printer on a device of its own (`--netdev`), managed over SNMP from the far side of a
veth with the snmp package's managers: ipRouteTable is `ip route`'s, a route made, changed or
removed with snmpset shows in `ip route` (and a refused one leaves it alone, a failed request
takes its routes back), ipForwarding and ipDefaultTTL change the namespace's settings, an
ipNetToMediaTable row made with snmpset shows in `ip neigh`, tcpConnState deleteTCB ends a
connection and ifAdminStatus takes the device down and up. Every wait has a deadline."""
import os
import re
import signal
import socket
import subprocess
import sys
import time

import printerSnmpE2E as e2e
from printerSnmpE2E import DEV, RUN, SET_COMMUNITY, Console, eventually, fail, snmp, value
from zvkPrinter import Printer, run_folder

CARD, MASK, GATEWAY, FAR = "10.77.0.10", "255.255.255.0", "10.77.0.1", "10.77.0.2"
ROUTE = ".1.3.6.1.2.1.4.21.1"
NET_TO_MEDIA = ".1.3.6.1.2.1.4.22.1"
FORWARDING, TTL = ".1.3.6.1.2.1.4.1.0", ".1.3.6.1.2.1.4.2.0"


def start(host, root, *options):
    printer = Printer(host, root, *options)
    e2e.CURRENT[:] = [printer]
    printer.wait_line("Finished with Netvora Startup", 120)
    return printer


def settled(path, since, deadline=60):
    """Waits until the card has written its flash after `since` and then left it alone."""
    end = time.time() + deadline
    while time.time() < end:
        m = os.stat(path).st_mtime if os.path.exists(path) else 0
        if m > since and time.time() - m > 2:
            return
        time.sleep(0.2)
    fail("the card did not write its flash after the save")


def sh(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


def index_of_device():
    return int(re.match(r"(\d+):", sh("ip", "-o", "link", "show", "dev", DEV)).group(1))


def prefix_mask(bits):
    n = (0xFFFFFFFF << (32 - bits)) & 0xFFFFFFFF if bits else 0
    return socket.inet_ntoa(n.to_bytes(4, "big"))


def kernel_routes():
    """{destination: (mask, next hop, type)} of the main table, as the agent should say it."""
    rows = {}
    for line in sh("ip", "-4", "route", "show", "table", "main").splitlines():
        words = line.split()
        dest, bits = ("0.0.0.0", 0) if words[0] == "default" else (words[0].split("/")[0] + "", 32)
        if "/" in words[0]:
            bits = int(words[0].split("/")[1])
        if "via" in words:
            rows[dest] = (prefix_mask(bits), words[words.index("via") + 1], "4")
        else:
            rows[dest] = (prefix_mask(bits), words[words.index("src") + 1] if "src" in words else CARD, "3")
    return rows


def agent_routes():
    found = {}
    for column in (11, 7, 8):
        status, lines = snmp("snmpwalk", CARD, "-Oq", "%s.%d" % (ROUTE, column))
        if status != 0:
            fail("snmpwalk of ipRouteTable column %d ended with %d: %r" % (column, status, lines))
        for l in lines:
            name, got = l.split(" ", 1)
            found.setdefault(name[len("%s.%d." % (ROUTE, column)):], []).append(got)
    return {dest: tuple(v) for dest, v in found.items()}


def snmpset(*varbinds, far=True):
    words = [w for v in varbinds for w in v.split()]
    return snmp("snmpset", CARD if far else "127.0.0.1", *words, community=SET_COMMUNITY, far=far)


def check_sets(cases):
    """Each case: the var-binds of one request and the reason it is refused with (None: taken)."""
    for varbinds, reason in cases:
        status, lines = snmpset(*varbinds)
        if reason is None and status != 0:
            fail("snmpset %r was refused: %r" % (varbinds, lines))
        if reason is not None and (status == 0 or not any(re.match(r"Reason: \(?%s\b" % reason, l) for l in lines)):
            fail("snmpset %r answered %r, not %s" % (varbinds, lines, reason))


def routes_by_snmp():
    eventually(lambda: agent_routes() == kernel_routes(),
               "ipRouteTable %r is not ip route's %r" % (agent_routes(), kernel_routes()))
    if "0.0.0.0" not in kernel_routes():
        fail("no default route to read:\n" + sh("ip", "route"))
    new = ["%s.7.10.99.0.0 a %s" % (ROUTE, FAR), "%s.11.10.99.0.0 a 255.255.0.0" % ROUTE, "%s.8.10.99.0.0 i 4" % ROUTE]
    check_sets([
        (new, None),
        (["%s.11.10.98.0.0 a 255.255.0.0" % ROUTE], "inconsistentValue"),  # a new route needs its next hop
        (["%s.3.10.99.0.0 i 7" % ROUTE], "inconsistentValue"),  # metrics stay the route's
        (["%s.7.10.97.0.0 a 0.0.0.0" % ROUTE], "wrongValue"),
        (["%s.8.10.97.0.0 i 2" % ROUTE], "noSuchName"),  # nothing to remove
        (["%s.8.10.99.0.0 i 5" % ROUTE], "wrongValue"),
        (["%s.7.10.96.0.0 a 192.0.2.1" % ROUTE], "commitFailed"),  # the kernel cannot reach that next hop
        # the second route fails in the set step: the first one made is taken back
        (["%s.7.10.95.0.0 a %s" % (ROUTE, FAR), "%s.7.10.94.0.0 a 192.0.2.1" % ROUTE], "commitFailed"),
    ])
    table = sh("ip", "-4", "route")
    if not re.search(r"^10\.99\.0\.0/16 via %s dev %s proto static" % (re.escape(FAR), DEV), table, re.M):
        fail("the route set by snmpset is not in ip route:\n" + table)
    if any(n in table for n in ("10.96.", "10.95.", "10.94.")):
        fail("a refused or undone route is in ip route:\n" + table)
    status, lines = snmp("snmpget", CARD, "-Oqv", "%s.8.10.99.0.0" % ROUTE, "%s.9.10.99.0.0" % ROUTE)
    if status != 0 or lines != ["4", "3"]:
        fail("the new route's type and protocol read %r, not indirect and netmgmt" % lines)
    check_sets([(["%s.7.10.99.0.0 a 10.77.0.3" % ROUTE], None)])
    if not re.search(r"^10\.99\.0\.0/16 via 10\.77\.0\.3 dev ", sh("ip", "-4", "route"), re.M):
        fail("the next hop did not change:\n" + sh("ip", "-4", "route"))
    eventually(lambda: agent_routes() == kernel_routes(), "ipRouteTable after the changes is not ip route's")
    check_sets([(["%s.8.10.99.0.0 i 2" % ROUTE], None)])
    if "10.99.0.0" in sh("ip", "-4", "route"):
        fail("ipRouteType invalid did not remove the route:\n" + sh("ip", "-4", "route"))


def ip_settings():
    def setting(name):
        with open("/proc/sys/net/ipv4/" + name) as f:
            return f.read().strip()

    before = (setting("ip_forward"), setting("ip_default_ttl"))
    check_sets([
        (["%s i 1" % FORWARDING, "%s i 77" % TTL], None),
        (["%s i 0" % TTL], "wrongValue"),
        (["%s i 3" % FORWARDING], "wrongValue"),
    ])
    if (setting("ip_forward"), setting("ip_default_ttl")) != ("1", "77"):
        fail("ipForwarding and ipDefaultTTL did not reach the namespace: %r" % [setting("ip_forward"),
                                                                                setting("ip_default_ttl")])
    if value(CARD, TTL) != "77" or value(CARD, FORWARDING) != "1":
        fail("the agent reads %r and %r after the set" % (value(CARD, FORWARDING), value(CARD, TTL)))
    check_sets([(["%s i %d" % (FORWARDING, 1 if before[0] == "1" else 2), "%s i %s" % (TTL, before[1])], None)])


def translations():
    index = index_of_device()
    row = "%d.10.77.0.50" % index
    check_sets([
        (["%s.4.%d.10.77.0.51 i 4" % (NET_TO_MEDIA, index)], "inconsistentValue"),  # a new row needs its address
        (["%s.2.%s x 0200000000" % (NET_TO_MEDIA, row), "%s.3.%s a 10.77.0.52" % (NET_TO_MEDIA, row)], "wrongValue"),
        (["%s.2.%s x 020000000050" % (NET_TO_MEDIA, row)], None),
    ])
    neigh = sh("ip", "neigh", "show", "10.77.0.50", "dev", DEV)
    if "lladdr 02:00:00:00:00:50 PERMANENT" not in neigh:
        fail("the translation set by snmpset is not in ip neigh: %r" % neigh)
    if value(CARD, "%s.4.%s" % (NET_TO_MEDIA, row)) != "4":
        fail("the new translation reads type %r, not static" % value(CARD, "%s.4.%s" % (NET_TO_MEDIA, row)))
    check_sets([(["%s.4.%s i 2" % (NET_TO_MEDIA, row)], None)])
    if "10.77.0.50" in sh("ip", "neigh", "show", "dev", DEV):
        fail("ipNetToMediaType invalid did not remove the translation")


def delete_tcb():
    listener = socket.socket()
    listener.bind((CARD, 5555))
    listener.listen(1)
    listener.settimeout(30)
    far = subprocess.Popen([RUN, "--far", "sh", "-c", "sleep 60 | nc %s 5555" % CARD], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        conn, (_, port) = listener.accept()
        instance = "%s.5555.%s.%d" % (CARD, FAR, port)
        check_sets([
            (["1.3.6.1.2.1.6.13.1.1.%s i 1" % instance], "wrongValue"),
            (["1.3.6.1.2.1.6.13.1.1.%s.5555.%s.1 i 12" % (CARD, FAR)], "noSuchName"),
            (["1.3.6.1.2.1.6.13.1.1.%s i 12" % instance], None),
        ])
        conn.settimeout(10)
        try:
            ended = conn.recv(1) == b""
        except socket.timeout:
            ended = False
        except OSError:
            ended = True
        if not ended:
            fail("deleteTCB left the connection open")
        eventually(lambda: ":15B3 " not in sh("cat", "/proc/net/tcp").replace(":15B3 00000000:0000", ""),
                   "the connection is still in /proc/net/tcp")
        conn.close()
    finally:
        os.killpg(far.pid, signal.SIGKILL)
        far.wait()
        listener.close()


def link_down_and_up():
    """From the card's own 127.0.0.1: the far side loses the card while it is down."""
    index = index_of_device()
    status, lines = snmpset("1.3.6.1.2.1.2.2.1.7.%d i 2" % index, far=False)
    if status != 0 or ",UP" in sh("ip", "-o", "link", "show", "dev", DEV):
        fail("ifAdminStatus down answered %r; the link: %s" % (lines, sh("ip", "-o", "link", "show", "dev", DEV)))
    status, lines = snmpset("1.3.6.1.2.1.2.2.1.7.%d i 1" % index, far=False)
    if status != 0 or ",UP" not in sh("ip", "-o", "link", "show", "dev", DEV):
        fail("ifAdminStatus up answered %r" % lines)
    eventually(lambda: value(CARD, ".1.3.6.1.2.1.1.7.0") == "64", "the far side does not reach the card again", 60)


def main():
    host = sys.argv[1]
    with run_folder("snmp-card") as root:
        printer = None
        try:
            printer = start(host, root)
            console = Console()
            for line in ("ip-config manual", "ip " + CARD, "subnet-mask " + MASK, "default-gw " + GATEWAY,
                         "set-cmnty-name " + SET_COMMUNITY):
                console.set(line)
            saved = time.time()
            console.save()
            settled(os.path.join(root, "flash.bin"), saved)
            printer.stop()
            printer = None
            # the card owns the device now
            printer = start(host, root, "--netdev", DEV)
            eventually(lambda: re.findall(r"inet (\S+)", sh("ip", "-4", "-o", "addr", "show", "dev", DEV)) ==
                       [CARD + "/24"], "the card's address is not on " + DEV, 60)
            eventually(lambda: value(CARD, ".1.3.6.1.2.1.1.7.0") == "64", "the agent does not answer on " + CARD, 60)
            routes_by_snmp()
            ip_settings()
            translations()
            delete_tcb()
            link_down_and_up()
        finally:
            if printer is not None:
                printer.stop()
    print("SNMP writes on the card's own device: ok")


if __name__ == "__main__":
    main()
