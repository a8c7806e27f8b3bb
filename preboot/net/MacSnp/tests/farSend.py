#!/usr/bin/python3
"""The far side of the MAC's filter test: frames made with scapy, sent on IFACE.

    farSend.py IFACE STATION

Prints "ready" once its socket is open. Each line on standard input, "CASE MAC...", sends one
frame to each MAC and then a marker to STATION. Every frame has ethertype 0x88B5 and a payload
of "zvk", the case and the frame's place in the line (255 for the marker), padded to 60 bytes."""
import sys

from scapy.all import Ether, Raw, conf, get_if_hwaddr

conf.verb = 0
iface, station = sys.argv[1], sys.argv[2]
out = conf.L2socket(iface=iface)
mine = get_if_hwaddr(iface)
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    case = int(words[0])
    for place, dest in [*enumerate(words[1:]), (255, station)]:
        payload = b"zvk" + bytes([case, place])
        out.send(Ether(dst=dest, src=mine, type=0x88B5) / Raw(payload.ljust(46, b"\0")))
