#!/usr/bin/env python3
"""Client of the card's backup and restore service (127.0.0.1:10110).

  brClient.py backup|export OUT          take a backup file into OUT
  brClient.py restore|import FILE [--version V] [--length N] [--no-data]
  brClient.py raw HEX                    send the bytes, report what comes back

Prints "reply" and the eight reply bytes in hexadecimal, then "closed" when the card closed
the connection after the reply, or "open" when it did not within a second.
"""
import argparse
import socket
import struct
import sys

COMMANDS = {"backup": 0, "restore": 2, "export": 4, "import": 6}
FILE_SIZE = 129984


def connect():
    s = socket.create_connection(("127.0.0.1", 10110), timeout=20)
    return s


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def report(reply):
    print("reply " + " ".join("%02x" % b for b in reply))


def closed_after(s):
    s.settimeout(1.0)
    try:
        return s.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command")
    p.add_argument("path")
    p.add_argument("--version", type=int, default=1)
    p.add_argument("--length", type=int)
    p.add_argument("--no-data", action="store_true")
    a = p.parse_args()

    s = connect()
    if a.command == "raw":
        s.sendall(bytes.fromhex(a.path))
        s.settimeout(1.0)
        try:
            reply = recv_exact(s, 8)
        except socket.timeout:
            reply = b""
        if reply:
            report(reply)
        print("closed" if closed_after(s) else "open")
        return 0

    command = COMMANDS[a.command]
    if command in (0, 4):
        s.sendall(struct.pack(">BBHI", 1, command, 0, 0))
        reply = recv_exact(s, 8)
        report(reply)
        length = struct.unpack(">I", reply[4:8])[0]
        body = recv_exact(s, length)
        with open(a.path, "wb") as f:
            f.write(body)
        print("received %d" % len(body))
        s.close()
        return 0 if len(body) == length == FILE_SIZE else 1

    with open(a.path, "rb") as f:
        body = f.read()
    length = len(body) if a.length is None else a.length
    s.sendall(struct.pack(">BBHI", a.version, command, 0, length))
    if not a.no_data:
        s.sendall(body[:length])
    reply = recv_exact(s, 8)
    report(reply)
    closed = closed_after(s)
    print("closed" if closed else "open")
    s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
