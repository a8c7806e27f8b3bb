#!/usr/bin/env python3
"""The far side of the offload's soak: for SECONDS, rounds of 200 simultaneous connections to
HOST:PORT, each sending random bytes and then half-closing, resetting or just closing; some
stall (they never read) until their round ends. Prints the number of connections made."""
import random
import socket
import sys
import time

host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rng = random.Random(88)
end = time.time() + seconds
made = 0
while time.time() < end:
    opened = []
    for _ in range(200):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect((host, port))
        except (BlockingIOError, OSError):
            pass
        opened.append(s)
    made += len(opened)
    time.sleep(0.2)
    for s in opened:
        try:
            s.send(rng.randbytes(rng.randrange(3000)))
            way = rng.randrange(3)
            if way == 0:
                s.shutdown(socket.SHUT_WR)  # half-open: the card's side stays
            elif way == 1:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")  # reset
        except OSError:
            pass
    time.sleep(0.3)
    for s in opened:
        s.close()
print(made)
