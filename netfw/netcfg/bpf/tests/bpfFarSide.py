#!/usr/bin/python3
"""The far side of the packet-device test: a DHCP server written with scapy that answers the
card in two rounds, and writes every step to LOG as one line.

    bpfFarSide.py IFACE LOG

Round 1: a DISCOVER gets an OFFER with another transaction id (10.77.0.99 from 10.77.0.3,
which the card's filter must refuse) and then the real OFFER of 10.77.0.60; the REQUEST gets
an ACK; the card's ARP probe for 10.77.0.60 is answered from another MAC (a conflict the card
must read and decline). Round 2: the next DISCOVER gets 10.77.0.61; its probe is met only by
frames the card's filter refuses (a reply for another address, a request naming the address),
so the card keeps the address."""
import sys
import threading

from scapy.all import ARP, BOOTP, DHCP, IP, UDP, Ether, conf, get_if_hwaddr, sniff

conf.verb = 0
iface, log = sys.argv[1], sys.argv[2]
SERVER, DECOY_SERVER = "10.77.0.2", "10.77.0.3"
FIRST, SECOND, DECOY = "10.77.0.60", "10.77.0.61", "10.77.0.99"
OTHER_MAC = "02:00:00:00:00:99"
mine = get_if_hwaddr(iface)
out = conf.L2socket(iface=iface)  # kept open: a reply leaves at once
lock = threading.Lock()
state = {"round": 1, "declined": set()}
TYPES = {1: "discover", 3: "request", 4: "decline", 7: "release", 8: "inform"}


def note(line):
    with lock, open(log, "a") as f:
        f.write(line + "\n")


def option(p, name):
    for o in p[DHCP].options:
        if isinstance(o, tuple) and o[0] == name:
            return o[1]
    return None


def answer(p, kind, address, xid=None, server=SERVER):
    options = [("message-type", kind), ("server_id", server), ("lease_time", 3600),
               ("subnet_mask", "255.255.255.0"), ("router", "10.77.0.1"), "end"]
    out.send(Ether(src=mine, dst="ff:ff:ff:ff:ff:ff") / IP(src=server, dst="255.255.255.255") / UDP(sport=67, dport=68) /
             BOOTP(op=2, xid=p[BOOTP].xid if xid is None else xid, yiaddr=address, siaddr=server,
                   chaddr=p[BOOTP].chaddr) / DHCP(options=options))


def offered():
    return FIRST if state["round"] == 1 else SECOND


def handle(p):
    if p.haslayer(ARP):
        a = p[ARP]
        if a.op != 1 or a.hwsrc == mine:
            return
        if a.pdst == FIRST and state["round"] == 1:
            out.send(Ether(src=OTHER_MAC, dst=a.hwsrc) /
                     ARP(op=2, hwsrc=OTHER_MAC, psrc=FIRST, hwdst=a.hwsrc, pdst="0.0.0.0"))
            note("arp %s answered" % a.pdst)
        elif a.pdst == SECOND:
            out.send(Ether(src=OTHER_MAC, dst=a.hwsrc) /
                     ARP(op=2, hwsrc=OTHER_MAC, psrc="10.77.0.77", hwdst=a.hwsrc, pdst="0.0.0.0"))
            out.send(Ether(src=OTHER_MAC, dst="ff:ff:ff:ff:ff:ff") /
                     ARP(op=1, hwsrc=OTHER_MAC, psrc=SECOND, pdst="10.77.0.1"))
            note("arp %s refused-frames" % a.pdst)
        else:
            note("arp %s" % a.pdst)
        return
    if not p.haslayer(DHCP) or p[BOOTP].op != 1:
        return
    kind = option(p, "message-type")
    asked = option(p, "requested_addr")
    note("dhcp %s %08x %s" % (TYPES.get(kind, str(kind)), p[BOOTP].xid, asked or "-"))
    if kind == 1:
        answer(p, "offer", DECOY, xid=p[BOOTP].xid ^ 0x5A5A5A5A, server=DECOY_SERVER)
        answer(p, "offer", offered())
    elif kind == 3 and asked == offered():
        answer(p, "ack", asked)
    elif kind == 4:
        if asked == FIRST:
            state["round"] = 2


sniff(iface=iface, filter="arp or udp port 67", prn=handle, store=False, started_callback=lambda: note("ready"))
