#!/usr/bin/env python3
"""sntpForger.py ADDRESS: answers each SNTP request on ADDRESS port 123 with three forged
answers, in this order: server mode with our transmit time but a client mode byte, server mode
without the request's transmit time as originate, and leap indicator 3 (not synchronised) with
the right originate. Prints "ready" once bound."""
import socket
import struct
import sys

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 123))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(512)
    if len(data) < 48:
        continue
    transmit = data[40:48]
    now = struct.pack(">II", 0xE8000000, 0)

    def answer(first, originate):
        return bytes([first]) + bytes(23) + originate + now + now + now

    s.sendto(answer(0x23, transmit), peer)          # client mode
    s.sendto(answer(0x24, bytes(8)), peer)          # not our originate
    s.sendto(answer(0xE4, transmit), peer)          # leap indicator 3
