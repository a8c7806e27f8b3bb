#!/usr/bin/env python3
"""A test server of memprobe's status probe on TCP 3623 (127.0.0.1), for one connection per
argument, in turn:
  good   the exchange: {0,0} -> {0x80000000,0}; {1,0}; {2,0x1000} -> {0x80000002,0x1000}; {4,0}
  wrong  answers the first request with {0x80000001,0}
  quiet  closes the connection without answering
After each connection's last message the server waits for memprobe to close it; every
message must be the one due. Prints "listening" when ready, "done" at the end; exit 1 on a
difference."""

import socket
import struct
import sys


def take(conn, want):
    data = b""
    while len(data) < 8:
        more = conn.recv(8 - len(data))
        if not more:
            raise SystemExit(f"connection closed before {want}")
        data += more
    got = struct.unpack("<II", data)
    if got != want:
        raise SystemExit(f"got {got}, wanted {want}")


def main():
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 3623))
    ls.listen(4)
    print("listening", flush=True)
    for mode in sys.argv[1:]:
        conn, _ = ls.accept()
        take(conn, (0, 0))
        if mode == "good":
            conn.sendall(struct.pack("<II", 0x80000000, 0))
            take(conn, (1, 0))
            take(conn, (2, 0x1000))
            conn.sendall(struct.pack("<II", 0x80000002, 0x1000))
            take(conn, (4, 0))
        elif mode == "wrong":
            conn.sendall(struct.pack("<II", 0x80000001, 0))
        if mode != "quiet" and conn.recv(8) != b"":
            raise SystemExit("bytes after the exchange")
        conn.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
