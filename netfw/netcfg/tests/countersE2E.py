#!/usr/bin/env python3
"""The card's interface counters against the kernel's: the printer with its own Ethernet driver
(--umac) leased by dnsmasq on the far side of a veth; snmpget from the far side reads the frames
in and out twice, from ifTable (ifInUcastPkts + ifInNUcastPkts, ifOutUcastPkts + ifOutNUcastPkts
of the card's interface) and from the private MIB's IEEE 802.3 MAC table (frames received and
sent, the port's own keys), around a known number of pings from the far side. Every reading lies
between the card's wire device's /sys/class/net/<dev>/statistics read just before and just
after it, so each change across the pings lies between the kernel's changes over the inner and
the outer window, and counts at least the pings (the far side's IPv6 is off: the card's
filter keeps frames to groups it has not joined from its counters). Runs in the two namespaces of
`netns-run --pair`; every wait has a deadline."""
import os
import socket
import subprocess
import sys

import netdevE2E as nd
import umacE2E as um
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
PINGS = 25
MAC_TABLE = "1.3.6.1.4.1.32473.2.4.1.1.1"


def kernel():
    """The wire device's frames in and out, as the kernel counts them: its statistics in a sysfs
    of this network namespace (mounted in a mount namespace of its own)."""
    files = ["/sys/class/net/%s/statistics/%s" % (DEV, name) for name in ("rx_packets", "tx_packets")]
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount -t sysfs sysfs /sys && exec cat "$@"', "sh", *files],
                       capture_output=True, text=True, timeout=30)
    values = r.stdout.split()
    if r.returncode != 0 or len(values) != 2:
        nd.fail("the statistics of %s: %r" % (DEV, r.stdout + r.stderr))
    return {"in": int(values[0]), "out": int(values[1])}


def card(address):
    """The card's frames in and out by one snmpget from the far side: {"ifTable": {...},
    "private": {...}}."""
    i = socket.if_nametoindex(um.CARD_IF)
    oids = ["1.3.6.1.2.1.2.2.1.%d.%d" % (column, i) for column in (11, 12, 17, 18)]
    oids += [MAC_TABLE + ".12.1", MAC_TABLE + ".2.1"]
    r = subprocess.run([RUN, "--far", "snmpget", "-v2c", "-c", "public", "-t", "2", "-r", "3", "-Oqv", address, *oids],
                       capture_output=True, text=True, timeout=60)
    values = r.stdout.split()
    if r.returncode != 0 or len(values) != len(oids) or not all(v.isdigit() for v in values):
        nd.fail("snmpget of the counters from %s: %r" % (address, r.stdout + r.stderr))
    v = [int(x) for x in values]
    return {"ifTable": {"in": v[0] + v[1], "out": v[2] + v[3]}, "private": {"in": v[4], "out": v[5]}}


def bracketed(address):
    """The kernel's counters, the card's reading, the kernel's counters."""
    before = kernel()
    reading = card(address)
    return before, reading, kernel()


def main():
    host = sys.argv[1]
    with run_folder("counters-e2e") as work:
        root = os.path.join(work, "card")
        dnsmasq = printer = None
        try:
            # the far side's own IPv6 (its router solicitations go on for an hour) stays off the wire
            subprocess.run([RUN, "--far", "sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=1" % um.FAR_DEV], check=True)
            dnsmasq = um.start_dnsmasq(os.path.join(work, "leases"))
            printer, address = um.leased_printer(host, root)
            card(address)  # the far side's ARP entry for the card, before the first window
            k0, c1, k1 = bracketed(address)
            r = subprocess.run([RUN, "--far", "ping", "-q", "-c", str(PINGS), "-i", "0.05", "-W", "5", address],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0 or " %d received" % PINGS not in r.stdout:
                nd.fail("ping %s: %s" % (address, r.stdout + r.stderr))
            k2, c2, k3 = bracketed(address)
            for reader in ("ifTable", "private"):
                for way in ("in", "out"):
                    low, high = k2[way] - k1[way], k3[way] - k0[way]
                    changed = c2[reader][way] - c1[reader][way]
                    print("%s frames %s: %d (the kernel: %d to %d)" % (reader, way, changed, low, high))
                    if not low <= changed <= high or changed < PINGS:
                        nd.fail("%s frames %s changed by %d across %d pings; the kernel's %s counted %d to %d"
                                % (reader, way, changed, PINGS, DEV, low, high))
        finally:
            if printer is not None:
                printer.stop()
            nd.end(dnsmasq)
    print("counters: ifTable and the MAC table follow %s's statistics across %d pings" % (DEV, PINGS))


if __name__ == "__main__":
    main()
