#!/usr/bin/env python3
"""Real network peers of memprobe's network tests, each started on the port's state:
  listen nc|socat PORT        receives one TCP stream on 127.0.0.1:PORT; "ready" once it
                              listens, "bytes N" and "head TEXT" (the first 32 bytes) at the end
  send nc|socat PORT BYTES    once something listens on PORT, sends BYTES bytes and closes;
                              "waiting" at the start, "bytes N" at the end
  udp-listen PORT             nc -u receives one datagram on 127.0.0.1:PORT; "ready", then
                              "got HEX"
  udp-send PORT HEX           once something is bound to UDP PORT, nc -u sends the bytes
  hold PORT                   keeps TCP PORT (all addresses) listening until its standard
                              input ends; "ready" once it listens
The port's state is read from /proc/net/tcp and /proc/net/udp, never by connecting."""

import subprocess
import sys
import time


def port_state(kind, port, state):
    with open(f"/proc/net/{kind}") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == state:
                return True
    return False


def wait_port(kind, port, state, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not port_state(kind, port, state):
        if time.monotonic() > deadline:
            raise SystemExit(f"nothing on {kind} port {port}")
        time.sleep(0.01)  # a poll with a deadline


def count(proc):
    n, head = 0, b""
    while True:
        data = proc.stdout.read(65536)
        if not data:
            return n, head
        if len(head) < 32:
            head += data[:32 - len(head)]
        n += len(data)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "listen":
        tool, port = args[0], int(args[1])
        cmd = (["nc", "-d", "-l", "127.0.0.1", str(port)] if tool == "nc"
               else ["socat", "-u", f"TCP-LISTEN:{port},bind=127.0.0.1", "STDOUT"])
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        wait_port("tcp", port, "0A")
        print("ready", flush=True)
        n, head = count(proc)
        print(f"bytes {n}", flush=True)
        print(f"head {head.decode(errors='replace')}", flush=True)
        sys.exit(proc.wait())
    if mode == "send":
        tool, port, size = args[0], int(args[1]), int(args[2])
        print("waiting", flush=True)
        wait_port("tcp", port, "0A")
        cmd = (["nc", "-N", "127.0.0.1", str(port)] if tool == "nc"
               else ["socat", "-u", "STDIN", f"TCP:127.0.0.1:{port}"])
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        chunk = bytes(range(256)) * 256
        left = size
        while left > 0:
            piece = chunk[:min(left, len(chunk))]
            proc.stdin.write(piece)
            left -= len(piece)
        proc.stdin.close()
        rc = proc.wait()
        print(f"bytes {size}", flush=True)
        sys.exit(rc)
    if mode == "udp-listen":
        port = int(args[0])
        proc = subprocess.Popen(["nc", "-u", "-l", "-W", "1", "127.0.0.1", str(port)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE)
        wait_port("udp", port, "07")
        print("ready", flush=True)
        data = proc.stdout.read()
        print(f"got {data.hex()}", flush=True)
        sys.exit(proc.wait())
    if mode == "udp-send":
        port, data = int(args[0]), bytes.fromhex(args[1])
        print("waiting", flush=True)
        wait_port("udp", port, "07")
        proc = subprocess.run(["nc", "-u", "-w", "1", "127.0.0.1", str(port)], input=data)
        print("sent", flush=True)
        sys.exit(proc.returncode)
    if mode == "hold":
        import socket
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("0.0.0.0", int(args[0])))
        s.listen(1)
        print("ready", flush=True)
        sys.stdin.read()
        return
    raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
