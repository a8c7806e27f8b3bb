#!/usr/bin/env python3
"""The card takes its address by BOOTP: the real `telnet` client sets "ip-config bootp" in host
mode; restarted with --netdev, the card's first request is answered on the far side of the
veth by a scapy peer with a reply to another hardware address, one with another xid and one
whose address the configuration refuses (the card takes none of them), and then by dnsmasq in
BOOTP mode (--bootp-dynamic, a --dhcp-host for the card, options 1, 3, 6, 12, 15 and the
card's vendor tags 144 and 150: dnsmasq's replies to BOOTP hold 64 bytes of options). The address is on the device and the telnet listing shows the
reply's values. Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
ADDRESS = "10.77.0.55"

FORGER = r"""
import sys
from scapy.all import BOOTP, IP, UDP, Ether, conf, sendp, sniff
conf.verb = 0
mac, out = sys.argv[1], sys.argv[2]
request = sniff(iface="far0", count=1, timeout=120, lfilter=lambda p: BOOTP in p and p[BOOTP].op == 1)
if not request:
    sys.exit("no BOOTREQUEST")
r = request[0][BOOTP]
cookie = bytes([99, 130, 83, 99, 1, 4, 255, 255, 255, 0, 255])
def reply(chaddr, xid, yiaddr):
    return (Ether(dst="ff:ff:ff:ff:ff:ff") / IP(src="10.77.0.2", dst="255.255.255.255") / UDP(sport=67, dport=68)
            / BOOTP(op=2, xid=xid, yiaddr=yiaddr, siaddr="10.77.0.2", chaddr=chaddr, options=cookie))
other = bytes.fromhex("025a56470099") + bytes(10)
sendp(reply(other, r.xid, "10.77.0.66"), iface="far0")
sendp(reply(r.chaddr, (r.xid + 1) & 0xFFFFFFFF, "10.77.0.67"), iface="far0")
sendp(reply(r.chaddr, r.xid, "224.0.0.68"), iface="far0")
open(out, "w").write("answered %08x\n" % r.xid)
"""


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def listing():
    console = nd.Console()
    os.write(console.fd, b"/\r")
    text, end = "", time.time() + 60
    while True:
        if not console.wait_for(r"Press RETURN to continue:|\n> $", max(1, end - time.time())):
            nd.fail("the listing did not end:\n" + text + console.text)
        m = re.search(r"Press RETURN to continue:|\n> $", console.text)
        text += console.text[:m.start()]
        console.text = console.text[m.end():]
        if not m.group(0).startswith("Press"):
            console.close()
            return text
        os.write(console.fd, b"\r")


def main():
    host = sys.argv[1]
    with run_folder("bootp-e2e") as work:
        root = os.path.join(work, "card")
        printer = forger = dnsmasq = None
        try:
            printer = nd.CardPrinter(host, root)
            printer.wait_line("Finished with Netvora Startup")
            console = nd.Console()
            console.command("ip-config bootp")
            saved = time.time()
            console.save()
            nd.settled(os.path.join(root, "flash.bin"), saved)
            printer.stop()
            printer = None
            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279].hex(":")

            script = os.path.join(work, "forger.py")
            open(script, "w").write(FORGER)
            answered = os.path.join(work, "forged.txt")
            # Debian's python3-scapy is the system interpreter's.
            forger = far("/usr/bin/python3", script, mac, answered, stderr=open(os.path.join(work, "forger.log"), "w"))
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            nd.eventually(lambda: os.path.exists(answered), "the scapy peer saw no BOOTREQUEST:\n"
                          + nd.read(os.path.join(work, "forger.log")), 90)
            forger.wait(10)
            forger = None
            # None of the three replies is taken: no address from them.
            time.sleep(1)
            bad = [a for a in nd.addresses() if a.split("/")[0] in ("10.77.0.66", "10.77.0.67", "224.0.0.68")]
            if bad:
                nd.fail("the card took a reply it must ignore: %r" % bad)

            dnsmasq = far("dnsmasq", "--no-daemon", "--port=0", "--interface=far0", "--bind-interfaces", "--no-ping",
                          "--bootp-dynamic", "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0",
                          "--dhcp-host=%s,%s,bootcard" % (mac, ADDRESS), "--dhcp-option-force=1,255.255.255.0",
                          "--dhcp-option-force=3,10.77.0.1", "--dhcp-option-force=6,10.77.0.2",
                          "--dhcp-option-force=15,lab.test", "--dhcp-option-force=144,c.cfg",
                          "--dhcp-option-force=150,10.77.0.9", "--dhcp-leasefile=" + os.path.join(work, "leases"),
                          "--log-facility=" + os.path.join(work, "dnsmasq.log"), "--log-dhcp",
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            nd.eventually(lambda: any(a.startswith(ADDRESS + "/") for a in nd.addresses()),
                          "the BOOTP address is not on %s: %r\n%s" % (DEV, nd.addresses(),
                                                                       nd.read(os.path.join(work, "dnsmasq.log"))), 120)
            if "BOOTP(far0) " + ADDRESS not in nd.read(os.path.join(work, "dnsmasq.log")):
                nd.fail("dnsmasq did not answer by BOOTP:\n" + nd.read(os.path.join(work, "dnsmasq.log")))
            shown = listing()
            for label, value in [("IP Address", ADDRESS), ("Subnet Mask", "255.255.255.0"),
                                 ("Default Gateway", "10.77.0.1"), ("Pri DNS Server", "10.77.0.2"),
                                 ("Host Name", "bootcard"), ("Domain Name", "lab.test"),
                                 ("TFTP Filename", "c.cfg"), ("TFTP Server", "10.77.0.9"),
                                 ("Config Server", "10.77.0.2"), ("IP Config Method", "BOOTP")]:
                if not re.search(r"%s\s*: %s\b" % (re.escape(label), re.escape(value)), shown):
                    nd.fail("the telnet listing lacks %s %s:\n%s" % (label, value, shown[-6000:]))
        finally:
            if printer is not None:
                printer.stop()
            for p in (forger, dnsmasq):
                nd.end(p)
    print("BOOTP: the forged replies ignored, dnsmasq's address and vendor values taken and listed")


if __name__ == "__main__":
    main()
