#!/usr/bin/env python3
"""The development host on the far side: waits for the loader's BOOTME on UDP 980, puts the
image with tftp-hpa to the sender's port 980, then sends the jump command. Prints what it saw."""
import os
import socket
import struct
import subprocess
import sys
import time

image, flags = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", 980))
s.settimeout(20)
print("ready", flush=True)
while True:
    data, (addr, port) = s.recvfrom(2048)
    if len(data) == 64 and data[:4] == b"EDBG" and data[7] == 0:
        break
name = data[37:54].split(b"\0")[0].decode()
print("bootme %d %s %d %s" % (data[6], name, port, data[10:16].hex()), flush=True)
start = time.monotonic()
r = subprocess.run(["tftp", "-m", "binary", addr, "980", "-c", "put", os.path.basename(image)],
                   cwd=os.path.dirname(image), capture_output=True, text=True, timeout=60)
print("tftp %d %s" % (r.returncode, (r.stdout + r.stderr).strip().replace("\n", " ")), flush=True)
print("seconds %.6f" % (time.monotonic() - start), flush=True)
# the jump command: debug messages and KDBG to this host
me = socket.inet_aton(s.getsockname()[0] if s.getsockname()[0] != "0.0.0.0" else "10.77.0.2")
jump = b"EDBG" + bytes([0xFF, 0, 0, 2, flags, 3]) + me + struct.pack("<H", 1111) + bytes(6) + me + \
    struct.pack("<H", 3333)
s.sendto(jump, (addr, 980))
print("jumped", flush=True)
