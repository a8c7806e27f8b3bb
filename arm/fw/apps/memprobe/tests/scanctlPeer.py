#!/usr/bin/env python3
"""scanctl as the test server of memprobe's status probe: starts the daemon (its run folder
is ARMDRV_RUN_DIR), connects the image client that job control waits for (TCP 3600, the
CPB_READY greeting read), prints "ready", and when its standard input ends stops the daemon
and prints the daemon's debug-server lines.

usage: scanctlPeer.py SCANCTL"""

import signal
import socket
import subprocess
import sys
import threading
import time

READY = "JC:   Wait until ICLIP accepts an image client connection"


def main():
    proc = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    cond = threading.Condition()

    def read():
        for line in proc.stdout:
            with cond:
                lines.append(line.rstrip("\n"))
                cond.notify_all()

    threading.Thread(target=read, daemon=True).start()
    with cond:
        if not cond.wait_for(lambda: any(READY in l for l in lines), timeout=30):
            proc.kill()
            raise SystemExit("scanctl did not start:\n" + "\n".join(lines))
    client = None
    deadline = time.monotonic() + 10
    while client is None:
        try:
            client = socket.create_connection(("127.0.0.1", 3600), timeout=10)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)  # a poll with a deadline
    greeting = b""
    while len(greeting) < 108:
        chunk = client.recv(108 - len(greeting))
        if not chunk:
            raise SystemExit("no greeting from scanctl")
        greeting += chunk
    print("ready", flush=True)
    sys.stdin.read()
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)
    client.close()
    for line in lines:
        if line.startswith("DBS:") or "debug" in line.lower():
            print(line)


if __name__ == "__main__":
    main()
