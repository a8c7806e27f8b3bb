#!/usr/bin/env python3
"""The management server as the agent's tests need it: TLS (python ssl) on an address and port
3329, the certificate and key given. Each connection's request is read by its length field and
checked (version, length, CRC-32 with its field zeroed, the items in their order); the outcome
goes to the folder's "requests" file, one line per request:
    <its address> ok|bad <byte count> <item>=<value>,...    (a bad one says why)
Then, by the mode in the folder's "mode" file (read at each connection):
    answer N   12 bytes with byte 2 = N
    long       12 bytes with byte 2 = 0, then 4096 more
    silent     nothing (the connection stays open)
    close      the connection is closed without an answer
A "ready.ADDRESS" file says the server listens."""
import argparse
import os
import socket
import ssl
import struct
import threading
import zlib

ORDER = [0x03F9, 0x0401, 0x0402, 0x0404, 0x0406, 0x0456]


def check(data):
    if len(data) < 12:
        return "bad", "short"
    version, crc, length = data[0], struct.unpack("<I", data[4:8])[0], struct.unpack("<I", data[8:12])[0]
    if version != 1 or data[1:4] != b"\0\0\0":
        return "bad", "header"
    if length != len(data) or length > 287:
        return "bad", "length %d of %d" % (length, len(data))
    if zlib.crc32(data[:4] + b"\0\0\0\0" + data[8:]) != crc:
        return "bad", "crc"
    at, items, last = 12, [], -1
    while at < len(data):
        kind, n = struct.unpack("<HH", data[at:at + 4])
        value = data[at + 4:at + 4 + n]
        if len(value) != n or kind not in ORDER or ORDER.index(kind) <= last:
            return "bad", "item at %d" % at
        last = ORDER.index(kind)
        items.append("%04x=%s" % (kind, value.decode("ascii", "replace")))
        at += 4 + n
    for needed in (0x03F9, 0x0401, 0x0402, 0x0404):
        if not any(i.startswith("%04x=" % needed) for i in items):
            return "bad", "no item %04x" % needed
    return "ok", ",".join(items)


def serve(conn, address, folder, lock, silent):
    try:
        data = b""
        while len(data) < 12 or len(data) < struct.unpack("<I", data[8:12])[0]:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
            if len(data) > 4096:
                break
        verdict, text = check(data)
        with lock, open(os.path.join(folder, "requests"), "a") as f:
            f.write("%s %s %d %s\n" % (address, verdict, len(data), text))
        try:
            with open(os.path.join(folder, "mode")) as f:
                mode = f.read().split()
        except FileNotFoundError:
            mode = ["answer", "0"]
        if mode[0] == "answer":
            conn.sendall(bytes([1, 0, int(mode[1])]) + bytes(9))
        elif mode[0] == "long":
            conn.sendall(bytes(12) + b"\xff" * 4096)
        elif mode[0] == "silent":
            silent.append(conn)
            return
        conn.shutdown(socket.SHUT_RDWR)
    except (OSError, ssl.SSLError):
        pass
    try:
        conn.close()
    except OSError:
        pass


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--address", required=True)
    a.add_argument("--cert", required=True)
    a.add_argument("--key", required=True)
    a.add_argument("--dir", required=True)
    args = a.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET6 if ":" in args.address else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, 3329))
    listener.listen(16)
    open(os.path.join(args.dir, "ready." + args.address), "w").close()
    lock, silent = threading.Lock(), []
    while True:
        raw, _ = listener.accept()
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn, args.address, args.dir, lock, silent), daemon=True).start()


if __name__ == "__main__":
    main()
