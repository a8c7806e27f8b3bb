#!/usr/bin/env python3
"""The card takes its address by BOOTP: the real `telnet` client sets "ip-config bootp" in host
mode; restarted with --netdev, the card's first request is answered on the far side of the
veth by a scapy peer with a reply to another hardware address, one with another xid and one
whose address the configuration refuses (the card takes none of them, and the last posts
warning 66, "INVALID IP ADDRESS" on the status page that `snmpwalk` reads), and then by dnsmasq
in BOOTP mode (--bootp-dynamic, a --dhcp-host for the card, options 1, 3, 6, 12, 15 and the
card's vendor tags 144 and 150: dnsmasq's replies to BOOTP hold 64 bytes of options). The
address is on the device and the telnet listing shows the reply's values. Restarted, the card
is answered by ISC's dhcpd (`allow bootp`, a host entry, the card's tags 144 to 151 defined as
site options): its address, and tags 145 to 149 in the advanced listing, 148 and 151 ("BOOTP-ONLY":
RARP and DHCP off) in the persistence image on the card's flash; of tag 151's three keys only the
user-configured mark, which the card does not hold, is said on the console as not saved. Runs in
the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

import struct

import netdevE2E as nd
from dhcpE2E import listing
from dmDecode import DecodeError, decrypt
from tftpCfgE2E import STATUS_PAGE, snmp
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
ADDRESS, ISC_ADDRESS = "10.77.0.55", "10.77.0.56"

# The card's tags as dhcpd's site options, and its host entry (the MAC address filled in).
DHCPD_CONF = """ddns-update-style none;
authoritative;
option card-tftp-file code 144 = text;
option card-idle-timeout code 145 = unsigned integer 16;
option card-buffer-packing code 146 = unsigned integer 8;
option card-write-mode code 147 = unsigned integer 8;
option card-gw-disable code 148 = unsigned integer 8;
option card-interlock code 149 = unsigned integer 8;
option card-tftp-server code 150 = ip-address;
option card-bootp-mode code 151 = text;
subnet 10.77.0.0 netmask 255.255.255.0 {
  allow bootp;
}
host card {
  hardware ethernet %s;
  fixed-address """ + ISC_ADDRESS + """;
  option subnet-mask 255.255.255.0;
  option routers 10.77.0.1;
  option domain-name-servers 10.77.0.3;
  option host-name "isccard";
  option domain-name "isc.test";
  option card-tftp-file "d.cfg";
  option card-idle-timeout 300;
  option card-buffer-packing 1;
  option card-write-mode 1;
  option card-gw-disable 1;
  option card-interlock 17;
  option card-tftp-server 10.77.0.8;
  option card-bootp-mode "BOOTP-ONLY";
}
"""
GW_DISABLE, DHCP_ENABLE, RARP_ENABLE = 0x88011022, 0x8801101D, 0x8801101E
# Tag 151 also marks the configuration as the user's (0x88012022), a key no table of the card's
# creates: its set fails, said on the console.
UNSAVED_MARK = "tcpBootp: tag 151 not saved to key 0x88012022"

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


def console_listing(advanced=False):
    """The telnet listing, with the advanced values when asked."""
    console = nd.Console()
    if advanced:
        console.command("advanced")
    text = listing(console)
    console.close()
    return text


def expect_listed(shown, values):
    for label, value in values:
        if not re.search(r"%s\s*: %s\b" % (re.escape(label), re.escape(value)), shown):
            nd.fail("the telnet listing lacks %s %s:\n%s" % (label, value, shown[-6000:]))


def saved_words(root, wanted, deadline=60):
    """Waits until the persistence image on the card's flash holds the 32-bit values."""
    end, why = time.time() + deadline, ""
    while time.time() < end:
        try:
            _, records = decrypt(root)
            held = {k: records.get(k) for k in wanted}
            if all(v == [struct.pack("<I", wanted[k])] for k, v in held.items()):
                return
            why = "the image holds %r" % {hex(k): v for k, v in held.items()}
        except DecodeError as e:  # not written yet, or being written
            why = str(e)
        time.sleep(0.2)
    nd.fail("the tags' values did not reach the card's flash: " + why)


def main():
    host = sys.argv[1]
    with run_folder("bootp-e2e") as work:
        root = os.path.join(work, "card")
        printer = forger = dnsmasq = dhcpd = None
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
            # The forged replies came before dnsmasq's, and none of them was taken.
            bad = [a for a in nd.addresses() if a.split("/")[0] in ("10.77.0.66", "10.77.0.67", "224.0.0.68")]
            if bad:
                nd.fail("the card took a reply it must ignore: %r" % bad)
            expect_listed(console_listing(), [
                ("IP Address", ADDRESS), ("Subnet Mask", "255.255.255.0"), ("Default Gateway", "10.77.0.1"),
                ("Pri DNS Server", "10.77.0.2"), ("Host Name", "bootcard"), ("Domain Name", "lab.test"),
                ("TFTP Filename", "c.cfg"), ("TFTP Server", "10.77.0.9"), ("Config Server", "10.77.0.2"),
                ("IP Config Method", "BOOTP")])
            # The refused address's warning stays on the status page's IPv4 part.
            def ipv4_status():
                page = snmp("snmpwalk", ADDRESS, STATUS_PAGE)[1]
                part = re.search(r"-+ IPv4 -+(.*?)-+ IPv6 -+", page, re.S)
                return part.group(1) if part else page
            nd.eventually(lambda: "INVALID IP ADDRESS" in ipv4_status(),
                          lambda: "no warning 66 on the status page:\n" + ipv4_status(), 60)

            # ISC's dhcpd carries every tag of the card's.
            printer.stop()
            printer = None
            nd.end(dnsmasq)
            dnsmasq = None
            subprocess.run(["ip", "addr", "flush", "dev", DEV], check=True)
            conf, leases, log = (os.path.join(work, n) for n in ("dhcpd.conf", "dhcpd.leases", "dhcpd.log"))
            open(conf, "w").write(DHCPD_CONF % mac)
            open(leases, "w").close()
            dhcpd = far("dhcpd", "-4", "-f", "-d", "-cf", conf, "-lf", leases, "-pf", os.path.join(work, "dhcpd.pid"),
                        "far0", stdout=open(log, "w"), stderr=subprocess.STDOUT)
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            nd.eventually(lambda: any(a.startswith(ISC_ADDRESS + "/") for a in nd.addresses()),
                          lambda: "dhcpd's address is not on %s: %r\n%s" % (DEV, nd.addresses(), nd.read(log)), 120)
            if "BOOTREPLY for %s to card" % ISC_ADDRESS not in nd.read(log):
                nd.fail("dhcpd did not answer by BOOTP:\n" + nd.read(log))
            expect_listed(console_listing(advanced=True), [
                ("IP Address", ISC_ADDRESS), ("Pri DNS Server", "10.77.0.3"), ("Host Name", "isccard"),
                ("Domain Name", "isc.test"), ("TFTP Filename", "d.cfg"), ("TFTP Server", "10.77.0.8"),
                ("Idle Timeout", "300 Seconds"), ("Buffer Packing", "Enabled"), ("Write Mode", "Enabled"),
                ("Interlock Mode", "Enabled")])
            saved_words(root, {GW_DISABLE: 1, DHCP_ENABLE: 0, RARP_ENABLE: 0})
            printer.wait_line(UNSAVED_MARK, 60)
            unsaved = [line for line in printer.lines if "tcpBootp: tag" in line]
            if any(UNSAVED_MARK not in line for line in unsaved):
                nd.fail("a vendor tag the card holds was not saved:\n" + "\n".join(unsaved))
        finally:
            if printer is not None:
                printer.stop()
            for p in (forger, dnsmasq, dhcpd):
                nd.end(p)
    print("BOOTP: the forged replies ignored, the refused address's warning shown; dnsmasq's and dhcpd's addresses "
          "and vendor values taken")


if __name__ == "__main__":
    main()
