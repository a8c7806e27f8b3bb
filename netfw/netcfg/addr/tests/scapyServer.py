#!/usr/bin/python3
# A scripted DHCP server on the far side, for the client's refusal and fault paths.
#   scapyServer.py IFACE LOG MODE [ARG]
# Every DHCP message and ARP request from the card is logged to LOG as one line: "dhcp TYPE
# [TEXT]" or "arp ADDRESS". Modes:
#   silent        answer nothing
#   lease N       OFFER and ACK with a lease of N seconds
#   nak           OFFER every DISCOVER, NAK every REQUEST
#   conflict      OFFER and ACK; an ARP request for the offered address is answered by another MAC
#   wrongtype     OFFER and ACK the first REQUEST; every later REQUEST gets an OFFER
#   forcerenew    OFFER and ACK (lease 3600); each time a file LOG.force-SOURCE-N appears, a
#                 FORCERENEW from SOURCE (server identifier 10.77.0.2) goes to the leased address
import os
import sys
import threading
import time

from scapy.all import ARP, BOOTP, DHCP, IP, UDP, Ether, conf, get_if_hwaddr, sendp, sniff

conf.verb = 0
iface, log, mode = sys.argv[1], sys.argv[2], sys.argv[3]
arg = sys.argv[4] if len(sys.argv) > 4 else ""
SERVER, OFFERED = "10.77.0.2", "10.77.0.57"
mine = get_if_hwaddr(iface)
TYPES = {1: "discover", 3: "request", 4: "decline", 7: "release", 8: "inform"}
lock = threading.Lock()
client = {"mac": None}


def note(line):
    with lock, open(log, "a") as f:
        f.write(line + "\n")


def option(p, name):
    for o in p[DHCP].options:
        if isinstance(o, tuple) and o[0] == name:
            return o[1]
    return None


def reply(p, kind, lease):
    options = [("message-type", kind), ("server_id", SERVER)]
    if kind != "nak":
        options += [("lease_time", lease), ("subnet_mask", "255.255.255.0"), ("router", "10.77.0.1")]
    yiaddr = OFFERED if kind != "nak" else "0.0.0.0"
    frame = (Ether(src=mine, dst="ff:ff:ff:ff:ff:ff") / IP(src=SERVER, dst="255.255.255.255") / UDP(sport=67, dport=68) /
             BOOTP(op=2, xid=p[BOOTP].xid, yiaddr=yiaddr, siaddr=SERVER, chaddr=p[BOOTP].chaddr) /
             DHCP(options=options + ["end"]))
    sendp(frame, iface=iface)


def handle(p):
    if p.haslayer(ARP) and p[ARP].op == 1 and p[ARP].hwsrc != mine:
        note("arp " + p[ARP].pdst)
        if mode == "conflict" and p[ARP].pdst == OFFERED:
            sendp(Ether(src="02:00:00:00:00:99", dst=p[ARP].hwsrc) /
                  ARP(op=2, hwsrc="02:00:00:00:00:99", psrc=OFFERED, hwdst=p[ARP].hwsrc, pdst="0.0.0.0"), iface=iface)
        return
    if not p.haslayer(DHCP) or p[BOOTP].op != 1:
        return
    kind = option(p, "message-type")
    text = option(p, "error_message")
    note("dhcp " + TYPES.get(kind, str(kind)) + (" " + text.decode() if text else ""))
    client["mac"] = p[Ether].src
    if mode == "silent":
        return
    lease = int(arg) if mode == "lease" else 3600
    if kind == 1:
        reply(p, "offer", lease)
    elif kind == 3:
        client["requests"] = client.get("requests", 0) + 1
        if mode == "wrongtype" and client["requests"] > 1:
            reply(p, "offer", lease)
        else:
            reply(p, "nak" if mode == "nak" else "ack", lease)


def forcer():
    sent = set()
    while True:
        for name in os.listdir(os.path.dirname(log)):
            path = os.path.join(os.path.dirname(log), name)
            prefix = os.path.basename(log) + ".force-"
            if name.startswith(prefix) and name not in sent and client["mac"]:
                sent.add(name)
                source = name[len(prefix):].split("-")[0]
                frame = (Ether(src=mine, dst=client["mac"]) / IP(src=source, dst=OFFERED) / UDP(sport=67, dport=68) /
                         BOOTP(op=2, xid=1, chaddr=bytes.fromhex(client["mac"].replace(":", ""))) /
                         DHCP(options=[("message-type", "force_renew"), ("server_id", SERVER), "end"]))
                sendp(frame, iface=iface)
                note("sent forcerenew " + source)
        time.sleep(0.02)


if mode == "forcerenew":
    threading.Thread(target=forcer, daemon=True).start()
sniff(iface=iface, filter="arp or udp port 67", prn=handle, store=False, started_callback=lambda: note("ready"))
