#!/usr/bin/env python3
"""wstHangup.py HOST FILE: posts the start of the envelope in FILE to the web server's WS-Transfer
endpoint on port 80, announcing the whole length, and hangs up before the body is complete."""
import socket
import sys


def main():
    host, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        body = f.read()
    s = socket.create_connection((host, 80), timeout=60)
    s.sendall(b"POST /qv/xdm/netvora/wst.qvs HTTP/1.1\r\nHost: %s\r\nContent-Type: application/soap+xml\r\n"
              b"Content-Length: %d\r\n\r\n" % (host.encode(), len(body)))
    s.sendall(body[:len(body) // 2])
    s.close()


if __name__ == "__main__":
    main()
