#!/usr/bin/env python3
"""A fresh card senses the link before it falls back to a default address: a scapy peer on the
far side of the veth broadcasts IPv4 and ARP frames from several routable sources, so when no
server answers the card takes the legacy 192.0.0.192/24 (never a link-local address) and keeps
that kind. Restarted on a quiet link it takes 192.0.0.192 again: the choice was made once.
There, a neighbour with a static ARP entry for the card's MAC pings the address it wants the
card to have (ARP-ping): the card takes it and answers.
Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN

# IPv4 broadcasts and ARP requests from routable sources, one pair every 0.3 s, for argv[1] s.
CHATTER = r"""
import sys, time
from scapy.all import ARP, Ether, IP, UDP, sendp
sources = ["10.77.0.3", "10.77.0.4", "172.16.4.9", "192.168.5.9"]
end, n = time.time() + float(sys.argv[1]), 0
while time.time() < end:
    s, mac = sources[n % len(sources)], "02:00:00:77:01:%02x" % (n % len(sources))
    n += 1
    sendp([Ether(src=mac, dst="ff:ff:ff:ff:ff:ff") / IP(src=s, dst="255.255.255.255") / UDP(sport=5000, dport=5001),
           Ether(src=mac, dst="ff:ff:ff:ff:ff:ff") / ARP(op=1, hwsrc=mac, psrc=s, pdst="10.77.0.1")],
          iface="far0", verbose=False)
    if n == 1:
        print("on the wire", flush=True)
    time.sleep(0.3)
"""

LEGACY = "192.0.0.192/24"
WANTED = "10.77.0.99"


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def fallback(host, root, what):
    """Starts the card on its device and waits for its default address, which must be the
    legacy one with no link-local address on the way."""
    printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
    # The card clears its device as it starts: the address of an earlier run is not the answer.
    printer.wait_line("Finished with Netvora Startup", 120)
    nd.eventually(lambda: LEGACY not in nd.addresses(), "%s: the earlier address stays on %s" % (what, DEV), 60)
    started = time.time()
    seen = []

    def legacy():
        now = nd.addresses()
        seen.extend(a for a in now if a.startswith("169.254.") and a not in seen)
        return LEGACY in now

    nd.eventually(legacy, lambda: "%s: no legacy default address on %s: %r" % (what, DEV, nd.addresses()), 150)
    if seen:
        nd.fail("%s: the card took a link-local address first: %r" % (what, seen))
    print("%s: %s after %.1f s" % (what, LEGACY, time.time() - started))
    return printer


def main():
    host = sys.argv[1]
    with run_folder("sense-e2e") as work:
        root = os.path.join(work, "card")
        printer = chatter = None
        try:
            # The card never ran before: sensing is on from its first start.
            log = os.path.join(work, "chatter.log")
            with open(log, "w") as out:
                chatter = far("/usr/bin/python3", "-c", CHATTER, "240", stdout=out, stderr=subprocess.STDOUT)
            # The card senses from its start: the chatter is on the wire first (scapy's import
            # alone takes seconds on a loaded machine).
            nd.eventually(lambda: "on the wire" in nd.read(log), lambda: "the chatter did not start: " + nd.read(log), 60)
            printer = fallback(host, root, "a link of routable sources")
            printer.stop()
            printer = None
            nd.end(chatter)
            chatter = None

            printer = fallback(host, root, "restarted on a quiet link")

            # ARP-ping: a neighbour with a static ARP entry for the card's MAC pings the address
            # it wants the card to have; the card takes it and answers there.
            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279].hex(":")
            subprocess.run([RUN, "--far", "ip", "neigh", "replace", WANTED, "lladdr", mac, "dev", "far0"], check=True)
            answered = lambda: subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "1", WANTED],
                                              capture_output=True).returncode == 0
            nd.eventually(answered, lambda: "no answer from %s after pings to the card's MAC: %r" % (
                WANTED, nd.addresses()), 60)
            if not any(a.startswith(WANTED + "/") for a in nd.addresses()) or LEGACY in nd.addresses():
                nd.fail("ARP-ping: the card holds %r" % nd.addresses())
        finally:
            nd.end(chatter)
            if printer is not None:
                printer.stop()
    print("sensing: routable sources chose the legacy address, kept after a restart on a quiet link; "
          "ARP-ping moved the card to " + WANTED)


if __name__ == "__main__":
    main()
