"""Writes one line "DESTINATION ID" for every DNS message that leaves the device (argv[1])
to the file argv[2], flushed at once, after a first line "ready 0"."""
import socket
import struct
import sys

# Frames a host sends reach only the packet sockets of every protocol.
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0003))
s.bind((sys.argv[1], 0x0003))
with open(sys.argv[2], "a", buffering=1) as out:
    print("ready", 0, file=out)
    while True:
        try:
            frame, address = s.recvfrom(2048)
        except OSError:  # the link going down and up again while the far side starts
            continue
        if address[1] != 0x0800 or address[2] != socket.PACKET_OUTGOING or len(frame) < 40 or frame[9] != 17:
            continue
        header = (frame[0] & 0xF) * 4
        port = struct.unpack("!H", frame[header + 2:header + 4])[0]
        if port != 53 or len(frame) < header + 8 + 12:
            continue
        dns_id = struct.unpack("!H", frame[header + 8:header + 10])[0]
        print(socket.inet_ntoa(frame[16:20]), dns_id, file=out)
