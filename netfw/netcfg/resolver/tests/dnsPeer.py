#!/usr/bin/env python3
"""A name server of the resolver's tests on port 53 of ADDRESS.

  dnsPeer.py tc ADDRESS LOG      every UDP question is answered truncated (TC, no records), the
                                 same question over TCP with one A record 10.9.9.9
  dnsPeer.py silent ADDRESS LOG  UDP questions are taken and never answered
  dnsPeer.py forge ADDRESS LOG   every UDP question gets two forged answers first (another id;
                                 the right id for another question), both A 10.6.6.6, then the
                                 right one, A 10.9.9.9

Each question is logged as "udp NAME" or "tcp NAME"; "ready" once both sockets listen."""
import socket
import struct
import sys
import threading


def question(message):
    at, labels = 12, []
    while at < len(message) and message[at] != 0:
        labels.append(message[at + 1:at + 1 + message[at]].decode(errors="replace"))
        at += 1 + message[at]
    return ".".join(labels), message[12:at + 5]


def answer(query, truncated, address=(10, 9, 9, 9), qid=None, q=None):
    first, flags = struct.unpack(">HH", query[:4])
    qid = first if qid is None else qid
    q = question(query)[1] if q is None else q
    flags = 0x8180 | (flags & 0x0100) | (0x0200 if truncated else 0)
    if truncated:
        return struct.pack(">HHHHHH", qid, flags, 1, 0, 0, 0) + q
    record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes(address)
    return struct.pack(">HHHHHH", qid, flags, 1, 1, 0, 0) + q + record


def forged(query):
    qid = struct.unpack(">H", query[:2])[0]
    other = b"\x05other\x04test\x00" + struct.pack(">HH", 1, 1)
    return [answer(query, False, (10, 6, 6, 6), qid ^ 1), answer(query, False, (10, 6, 6, 6), None, other)]


def main():
    mode, address, path = sys.argv[1:4]
    log = open(path, "a", buffering=1)
    lock = threading.Lock()

    def note(kind, message):
        with lock:
            log.write("%s %s\n" % (kind, question(message)[0]))

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, 53))
    tcp.listen(4)

    def serve_tcp():
        while True:
            c, _ = tcp.accept()
            with c:
                data = b""
                while len(data) < 2 or len(data) < 2 + struct.unpack(">H", data[:2])[0]:
                    more = c.recv(4096)
                    if not more:
                        break
                    data += more
                if len(data) < 14:
                    continue
                query = data[2:2 + struct.unpack(">H", data[:2])[0]]
                note("tcp", query)
                reply = answer(query, False)
                c.sendall(struct.pack(">H", len(reply)) + reply)

    threading.Thread(target=serve_tcp, daemon=True).start()
    with lock:
        log.write("ready\n")
    while True:
        query, peer = udp.recvfrom(4096)
        if len(query) < 12:
            continue
        note("udp", query)
        if mode == "tc":
            udp.sendto(answer(query, True), peer)
        elif mode == "forge":
            for reply in forged(query):
                udp.sendto(reply, peer)
            udp.sendto(answer(query, False), peer)


main()
