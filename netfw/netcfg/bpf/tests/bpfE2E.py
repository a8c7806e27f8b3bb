#!/usr/bin/env python3
"""The card's packet-filter devices on the wire: the printer process with --netdev on a fresh
run folder takes its address by DHCP from a scapy server on the far side of a veth
(bpfFarSide.py) while tshark records every frame there.

- What the card writes: the DHCP client's broadcasts through "/bpf/dhcpc" leave as whole
  IPv4 broadcast frames from the card's MAC (lengths and checksums right, nothing after the
  packet), and its ARP probes through "/bpf/arp" unit 0 leave byte for byte as built.
- What the card reads: the OFFER and ACK reach the client through its unit (the REQUEST names
  the offered address and the server read from them); an ARP reply from another MAC is read
  through "/bpf/arp" and the address is declined; an OFFER with another transaction id, an ARP
  reply for another address and an ARP request naming the address, all refused by the units'
  programs, are never read: the card takes the second address and keeps it.
Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import struct
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR_DEV = os.environ.get("ZVK_NETNS_FAR_DEV", "far0")
HERE = os.path.dirname(os.path.abspath(__file__))
FIRST, SECOND, DECOY = "10.77.0.60", "10.77.0.61", "10.77.0.99"
OTHER_MAC = bytes.fromhex("020000000099")
BROADCAST = b"\xff" * 6


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def ip4(text):
    return bytes(int(x) for x in text.split("."))


def frames(path):
    """The frames of a classic pcap file, in order."""
    data = open(path, "rb").read()
    magic = data[:4]
    order = "<" if magic == b"\xd4\xc3\xb2\xa1" else ">" if magic == b"\xa1\xb2\xc3\xd4" else None
    if order is None or struct.unpack(order + "I", data[20:24])[0] != 1:
        nd.fail("tshark's capture is not an Ethernet pcap file (%r)" % magic)
    at, out = 24, []
    while at + 16 <= len(data):
        captured, length = struct.unpack(order + "II", data[at + 8:at + 16])
        if captured != length:
            nd.fail("tshark cut a frame (%d of %d bytes)" % (captured, length))
        out.append(data[at + 16:at + 16 + captured])
        at += 16 + captured
    return out


def checksum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s


def dhcp_options(payload):
    options, at = {}, 240
    while at < len(payload) and payload[at] != 255:
        if payload[at] == 0:
            at += 1
            continue
        if at + 2 > len(payload) or at + 2 + payload[at + 1] > len(payload):
            nd.fail("a DHCP option runs past the message")
        options[payload[at]] = payload[at + 2:at + 2 + payload[at + 1]]
        at += 2 + payload[at + 1]
    return options


def check_dhcp(frame, mac):
    """A DHCP message the card broadcast: a whole, well-formed IPv4 broadcast frame from its
    MAC; its type, transaction id, options and client address (ciaddr)."""
    if frame[:6] != BROADCAST or frame[6:12] != mac:
        nd.fail("a DHCP frame goes from %s to %s" % (frame[6:12].hex(), frame[:6].hex()))
    ip = frame[14:]
    if ip[0] != 0x45 or checksum(ip[:20]) != 0xFFFF:
        nd.fail("a DHCP frame's IPv4 header is broken: %s" % ip[:20].hex())
    total = struct.unpack("!H", ip[2:4])[0]
    if total != len(ip):
        nd.fail("a DHCP frame of %d bytes carries an IPv4 packet of %d" % (len(frame), total))
    if ip[9] != 17 or ip[12:16] != bytes(4) or ip[16:20] != BROADCAST[:4]:
        nd.fail("a DHCP frame is not UDP from 0.0.0.0 to 255.255.255.255: %s" % ip[:20].hex())
    sport, dport, ulen, usum = struct.unpack("!HHHH", ip[20:28])
    if (sport, dport, ulen) != (68, 67, total - 20):
        nd.fail("a DHCP frame's UDP header is %d -> %d, length %d" % (sport, dport, ulen))
    if usum != 0 and checksum(ip[12:20] + b"\0\x11" + struct.pack("!H", ulen) + ip[20:]) != 0xFFFF:
        nd.fail("a DHCP frame's UDP checksum is wrong")
    bootp = ip[28:]
    if bootp[0:3] != b"\x01\x01\x06" or bootp[28:34] != mac or bootp[236:240] != b"\x63\x82\x53\x63":
        nd.fail("a DHCP message from the card is not its own request: %s" % bootp[:40].hex())
    options = dhcp_options(bootp)
    return options.get(53, b"\0")[0], struct.unpack("!I", bootp[4:8])[0], options, bootp[12:16]


def probe(mac, address):
    """The ARP probe the DHCP client builds for an address, as a frame."""
    return (BROADCAST + mac + b"\x08\x06" + b"\x00\x01\x08\x00\x06\x04\x00\x01" + mac + bytes(4) + bytes(6) +
            ip4(address))


def main():
    host = sys.argv[1]
    with run_folder("bpf-e2e") as work:
        root = os.path.join(work, "card")
        capture = os.path.join(work, "capture.pcap")
        log = os.path.join(work, "far.log")
        tshark = server = printer = None
        try:
            tlog = open(os.path.join(work, "tshark.log"), "w")
            tshark = far("tshark", "-i", FAR_DEV, "-n", "-F", "pcap", "-w", capture, stdout=subprocess.DEVNULL,
                         stderr=tlog)
            nd.eventually(lambda: "Capturing on" in nd.read(tlog.name), "tshark did not start", 30)
            server = far("/usr/bin/python3", os.path.join(HERE, "bpfFarSide.py"), FAR_DEV, log,
                         stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "far.err"), "w"))
            nd.eventually(lambda: "ready" in nd.read(log), "the scapy server did not start:\n" +
                          nd.read(os.path.join(work, "far.err")), 30)

            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "2")
            printer.wait_line("Finished with Netvora Startup")
            end = time.time() + 120
            while not any(a.startswith(SECOND + "/") for a in nd.addresses()):
                if time.time() > end:
                    nd.fail("the card did not take %s: %r; the far side saw:\n%s"
                            % (SECOND, nd.addresses(), nd.read(log)))
                time.sleep(0.2)
            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279]
            printer.stop()
            printer = None
            nd.CURRENT[:] = []
            tshark.terminate()
            tshark.wait(10)
            tshark = None

            link = subprocess.run([RUN, "--far", "ip", "-o", "link", "show", FAR_DEV], capture_output=True, text=True)
            far_mac = bytes.fromhex(link.stdout.split("link/ether ")[1].split()[0].replace(":", ""))
            # The frames of the card's side in the types the card writes (the host kernel's own
            # IPv6 traffic on the device is not the card's).
            mine = [f for f in frames(capture) if f[6:12] not in (far_mac, OTHER_MAC) and
                    f[12:14] in (b"\x08\x00", b"\x08\x06", b"\x80\x35")]
            strangers = {(f[6:12].hex(":"), f[12:14].hex()) for f in mine if f[6:12] != mac}
            if strangers:
                nd.fail("frames from %s, not from the card's MAC %s" % (sorted(strangers), mac.hex(":")))

            # The client's broadcasts (a RELEASE on the way out goes to the server through the stack).
            dhcp = [check_dhcp(f, mac) for f in mine
                    if f[:6] == BROADCAST and f[12:14] == b"\x08\x00" and f[23] == 17 and f[36:38] == b"\x00\x43"]
            kinds = [(k, o.get(50, b"").hex()) for k, _, o, _ in dhcp]
            for k, xid, o, _ in dhcp:
                if o.get(50) == ip4(DECOY) or o.get(54) == ip4("10.77.0.3"):
                    nd.fail("the card took the OFFER with another transaction id: %r" % kinds)
                if k == 3 and o.get(54) != ip4("10.77.0.2"):
                    nd.fail("a REQUEST names server %r, not the one the OFFER carried" % o.get(54))
            requests = [o.get(50) for k, _, o, _ in dhcp if k == 3]
            declines = [o.get(50) for k, _, o, _ in dhcp if k == 4]
            if ip4(FIRST) not in requests or ip4(SECOND) not in requests:
                nd.fail("the REQUESTs ask for %r, not %s then %s" % (requests, FIRST, SECOND))
            if declines != [ip4(FIRST)]:
                nd.fail("the card declined %r, not %s alone (the ARP reply from another MAC read, the refused "
                        "frames never)" % (declines, FIRST))
            # A REQUEST without an address of its own answers the last DISCOVER's OFFER, with its
            # transaction id. One with its address (ciaddr) is the card checking a lease it holds
            # (its host name or domain changed under the lease, say): an exchange of its own.
            last = None
            for k, xid, _, ciaddr in dhcp:
                if k == 1:
                    last = xid
                elif k == 3 and ciaddr == bytes(4) and xid != last:
                    nd.fail("a REQUEST has transaction id %08x, its DISCOVER %r" % (xid, last))
                elif k == 3 and ciaddr not in (bytes(4), ip4(FIRST), ip4(SECOND)):
                    nd.fail("a REQUEST checks the lease of %s, which the card was never given" % ciaddr.hex())

            arps = [f for f in mine if f[12:14] == b"\x08\x06"]
            for address in (FIRST, SECOND):
                if probe(mac, address) not in arps:
                    nd.fail("no ARP probe for %s byte for byte; the card's ARP frames: %r" % (
                        address, [f.hex() for f in arps]))
        finally:
            if printer is not None:
                printer.stop()
            for p in (tshark, server):
                nd.end(p)
    print("packet devices: DHCP broadcasts and ARP probes on the wire as written, the far side's frames read, "
          "refused frames never")


if __name__ == "__main__":
    main()
