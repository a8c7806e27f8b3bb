#!/usr/bin/env python3
"""A capture from the card's debug console: the printer with its own Ethernet driver (--umac)
leased by dnsmasq on the far side of a veth; "pcap_start 1 RING" at the console, then more
numbered UDP datagrams from the far side than the ring holds, a ping that the card answers once
it has taken them, and "pcap_dump". The file under the run root opens in capinfos (Ethernet,
RING packets, strict time order) and tshark -r, whose numbered datagrams rise and end with the
last one sent, the first ones overwritten. Runs in the two namespaces of `netns-run --pair`;
every wait has a deadline."""
import os
import re
import subprocess
import sys

import netdevE2E as nd
import umacE2E as um
from zvkPrinter import run_folder

RUN = nd.RUN
RING, SENT, PORT = 32, 80, 9
SENDER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for n in range(1, int(sys.argv[3]) + 1):
    s.sendto(b"frame %04d" % n, (sys.argv[1], int(sys.argv[2])))
"""


def tool(*command):
    r = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        nd.fail("%s: %s" % (" ".join(command), r.stdout + r.stderr))
    return r.stdout


def main():
    host = sys.argv[1]
    with run_folder("capture-e2e") as work:
        root = os.path.join(work, "card")
        dnsmasq = printer = None
        try:
            dnsmasq = um.start_dnsmasq(os.path.join(work, "leases"))
            printer, address = um.leased_printer(host, root, "--debug-console", console_input=True)
            console = nd.DebugConsole(printer, root)
            if console.call("pcap_start 1 %d" % RING) != 0:
                nd.fail("pcap_start was refused")
            subprocess.run([RUN, "--far", sys.executable, "-c", SENDER, address, str(PORT), str(SENT)], check=True,
                           timeout=60)
            # the driver passes frames up in order: the echo's answer follows the datagrams
            nd.eventually(lambda: subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "10", address],
                                                 capture_output=True).returncode == 0,
                          "the card did not answer a ping after the datagrams", 60)
            if console.call("pcap_dump") != 0:
                nd.fail("pcap_dump failed")
            dumped = [l for l in printer.lines if "Dumped " in l and "capture file" in l]
            if not dumped or "Dumped %d packets" % RING not in dumped[-1]:
                nd.fail("the dump did not keep the ring's %d packets: %r" % (RING, dumped))
            path = os.path.join(root, "tmp", "zvk_wlan.pcap")

            fields = tool("tshark", "-n", "-r", path, "-Y", "udp.dstport == %d && !icmp" % PORT, "-T", "fields",
                          "-e", "data.data")
            numbers = [int(bytes.fromhex(h)[6:]) for h in fields.split()]
            if not numbers or numbers != sorted(set(numbers)) or numbers[-1] != SENT or numbers[0] == 1:
                nd.fail("the datagrams in the dump, oldest first after the wrap, should rise to %d from after 1: %r"
                        % (SENT, numbers))
            info = tool("capinfos", "-E", "-c", "-o", path)
            for want in ("File encapsulation:  Ethernet", "Number of packets:   %d" % RING,
                         "Strict time order:   True"):
                if want not in info:
                    nd.fail("capinfos of %s lacks %r:\n%s" % (path, want, info))
            print("capture: %d packets, datagrams %d to %d in order" % (RING, numbers[0], numbers[-1]))
        finally:
            if printer is not None:
                printer.stop()
            nd.end(dnsmasq)
    print("capture: started and dumped at the debug console, read by capinfos and tshark, oldest first")


if __name__ == "__main__":
    main()
