#!/usr/bin/env python3
"""farListen.py DEV SRC-MAC: on the far side of the wire, waits (5 s at most) for one ARP frame
from SRC-MAC and prints its length; prints "ready" once it listens."""
import socket
import sys

dev, src = sys.argv[1], bytes.fromhex(sys.argv[2].replace(":", ""))
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind((dev, 0))
s.settimeout(5)
print("ready", flush=True)
try:
    while True:
        frame = s.recv(2048)
        if frame[6:12] == src and frame[12:14] == b"\x08\x06":
            print(len(frame), flush=True)
            break
except socket.timeout:
    print("none", flush=True)
