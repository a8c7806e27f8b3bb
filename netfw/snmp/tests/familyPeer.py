#!/usr/bin/python3
"""A manager of the agent's IPX, AppleTalk and link-level transports, on the far side of the
veth: sends one SNMPv2c Get of sysServices.0 (scapy builds and decodes the messages and the
802.2 frames) and prints what came back:
  "answer VALUE lead=0|1 to=ADDRESS from=ADDRESS" or "none" when nothing came.

  familyPeer.py llc IFACE CARD_MAC [--lead]  802.2 UI frame to CARD_MAC, SAP 0xF8 (--lead: the
                                             message is led by the 7-byte canonical header)
  familyPeer.py ipx CARD_IP                  IPX in UDP: to socket 0x900F (UDP port 36879)
  familyPeer.py atalk CARD_IP                AppleTalk in UDP: to DDP socket 8 (UDP port 0x9108)
  --wait S: how long to wait for the answer (default 3 s)
  --size N: the message padded with zeros to N bytes (the agent drops a datagram over 2048)
The carriage headers are those of sim/rtos/include/sockLib.h."""
import random
import socket
import struct
import sys

from scapy.asn1.asn1 import ASN1_OID
from scapy.layers.l2 import LLC, Dot3
from scapy.layers.snmp import SNMP, SNMPget, SNMPvarbind

LEAD = bytes([0x00, 0x00, 0x00, 0x16, 0x5A, 0x16, 0x5A])
SYS_SERVICES = "1.3.6.1.2.1.1.7.0"
ETH_P_802_2 = 0x0004


def request(rid):
    return bytes(SNMP(version=1, community=b"public",
                      PDU=SNMPget(id=rid, varbindlist=[SNMPvarbind(oid=ASN1_OID(SYS_SERVICES))])))


def answer(data, rid):
    lead = data.startswith(LEAD)
    if lead:
        data = data[len(LEAD):]
    reply = SNMP(data)
    if reply.PDU.id.val != rid or reply.PDU.error.val != 0:
        return None
    return reply.PDU.varbindlist[0].value.val, lead


def main():
    args = sys.argv[1:]
    size = 0
    if "--size" in args:
        i = args.index("--size")
        size = int(args[i + 1])
        del args[i:i + 2]
    wait = 3.0
    if "--wait" in args:
        i = args.index("--wait")
        wait = float(args[i + 1])
        del args[i:i + 2]
    lead = "--lead" in args
    args = [a for a in args if a != "--lead"]
    kind = args[0]
    rid = random.randint(1, 1 << 30)
    message = request(rid)
    message += bytes(max(0, size - len(message)))
    if kind == "llc":
        iface, card = args[1], args[2]
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_802_2))
        s.bind((iface, 0))
        s.settimeout(wait)
        mine = ":".join("%02x" % b for b in s.getsockname()[4][:6])
        frame = Dot3(dst=card, src=mine) / LLC(dsap=0xF8, ssap=0xF8, ctrl=3) / ((LEAD if lead else b"") + message)
        s.send(bytes(frame))
        while True:
            try:
                got = Dot3(s.recv(65536))
            except socket.timeout:
                print("none")
                return
            if got.src != card.lower() or LLC not in got or got[LLC].dsap != 0xF8:
                continue
            r = answer(bytes(got[LLC].payload)[:got.len - 3], rid)
            if r is not None:
                print("answer %s lead=%d to=%s from=%s ssap=%#x ctrl=%d" %
                      (r[0], r[1], "self" if got.dst == mine else got.dst, got.src, got[LLC].ssap, got[LLC].ctrl))
                return
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 0))
    s.settimeout(wait)
    card = args[1]
    me = s.getsockname()[1]
    if kind == "ipx":
        # destination network, node, socket; then the source
        header = struct.pack(">I4sHHI4sHH", 0, socket.inet_aton(card), 0, 0x900F, 0, bytes(4), 0, me)
        s.sendto(header + message, (card, 0x900F))
        size = 24
    else:
        header = struct.pack(">HBBHBB", 0, 0, 8, 0x1234, 42, 200)
        s.sendto(header + message, (card, 0x9100 + 8))
        size = 8
    try:
        data, source = s.recvfrom(65536)
    except socket.timeout:
        print("none")
        return
    r = answer(data[size:], rid)
    if r is None:
        print("no answer to the request: %r" % data)
        return
    if kind == "ipx":
        dnet, dnode, dzero, dsock, snet, snode, szero, ssock = struct.unpack(">I4sHHI4sHH", data[:size])
        to = "%d/%s/%d" % (dnet, socket.inet_ntoa(dnode), dsock)
        frm = "%d/%s/%d" % (snet, socket.inet_ntoa(snode), ssock)
    else:
        dnet, dnode, dsock, snet, snode, ssock = struct.unpack(">HBBHBB", data[:size])
        to, frm = "%d/%d/%d" % (dnet, dnode, dsock), "%d/%d/%d" % (snet, snode, ssock)
    print("answer %s lead=0 to=%s from=%s udp=%d" % (r[0], to, frm, source[1]))


if __name__ == "__main__":
    main()
