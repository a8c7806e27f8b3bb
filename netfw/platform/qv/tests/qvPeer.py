#!/usr/bin/env python3
"""Peer of the portability API's socket tests.

serve PORT           TCP and UDP echo ("echo:" + data) on 127.0.0.1 and ::1; prints "ready",
                     serves until its standard input closes.
connect HOST PORT    TCP client: sends "ping from python", expects "pong"; exit 0 when it came.
"""
import selectors
import socket
import sys


def serve(port):
    sel = selectors.DefaultSelector()
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        tcp = socket.socket(family, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            tcp.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        tcp.bind((host, port))
        tcp.listen(8)
        sel.register(tcp, selectors.EVENT_READ, "listen")
        udp = socket.socket(family, socket.SOCK_DGRAM)
        if family == socket.AF_INET6:
            udp.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        udp.bind((host, port))
        sel.register(udp, selectors.EVENT_READ, "udp")
    sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
    print("ready", flush=True)
    while True:
        for key, _ in sel.select():
            s = key.fileobj
            if key.data == "stdin":
                if not sys.stdin.readline():
                    return
            elif key.data == "listen":
                c, _ = s.accept()
                sel.register(c, selectors.EVENT_READ, "tcp")
            elif key.data == "udp":
                data, peer = s.recvfrom(2048)
                s.sendto(b"echo:" + data, peer)
            else:
                data = s.recv(2048)
                if not data:
                    sel.unregister(s)
                    s.close()
                else:
                    s.sendall(b"echo:" + data)


def connect(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect((host, port))
        s.sendall(b"ping from python")
        reply = s.recv(64)
    return 0 if reply == b"pong" else 1


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(int(sys.argv[2]))
    else:
        sys.exit(connect(sys.argv[2], int(sys.argv[3])))
