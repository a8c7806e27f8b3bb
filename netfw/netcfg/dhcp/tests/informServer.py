#!/usr/bin/env python3
"""A DHCP server for DHCPINFORM on the far side: every INFORM is logged (its transaction id);
the first ones named by --wrong get an ACK with another transaction id, the next an ACK with
DNS server 10.77.0.53 and domain "lab.test"; each goes to the sender's ciaddr, port 68."""
import socket
import struct
import sys
import time

log, wrong = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", 67))
seen = 0
while True:
    m, source = s.recvfrom(2048)
    if len(m) < 244 or m[0] != 1 or m[240:243] != bytes([53, 1, 8]):
        continue
    xid = m[4:8]
    with open(log, "a") as f:
        f.write("%s %s\n" % (xid.hex(), time.time()))
    seen += 1
    reply = bytearray(240)
    reply[0], reply[1], reply[2] = 2, 1, 6
    answer = xid if seen > wrong else bytes(b ^ 0xFF for b in xid)
    reply[4:8] = answer
    reply[12:16] = m[12:16]
    reply[28:34] = m[28:34]
    reply[236:240] = bytes([99, 130, 83, 99])
    reply += bytes([53, 1, 5, 54, 4, 10, 77, 0, 2, 6, 4, 10, 77, 0, 53, 15, 8]) + b"lab.test" + bytes([255])
    s.sendto(bytes(reply), (socket.inet_ntoa(m[12:16]), 68))
