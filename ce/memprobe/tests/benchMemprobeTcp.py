#!/usr/bin/env python3
"""bench_memprobe_tcp: memprobe's TCP sender (64 KiB buffers, 3 s) into nc -l | wc -c, beside
dd if=/dev/zero bs=64k | nc into the same sink for the same time, in MB/s, with their ratio.
Run inside a network namespace (tools/netns-run).

  benchMemprobeTcp.py MEMPROBE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SECONDS = 3
PORT = 5201


def listening(port):
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "0A":
                return True
    return False


def sink():
    p = subprocess.Popen(f"nc -l 127.0.0.1 {PORT} | wc -c", shell=True, stdout=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while not listening(PORT):
        if time.monotonic() > deadline:
            raise RuntimeError("nc did not listen")
        time.sleep(0.005)  # another process's state, polled
    return p


def memprobe_rate(binary, folder):
    s = sink()
    env = dict(os.environ, WINCE_RUN_DIR=folder)
    out = subprocess.run([binary, f"-i8$1$127.0.0.1${PORT}${SECONDS}$65536$99$99"], env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120).stdout
    got = int(s.communicate(timeout=60)[0])
    m = re.search(r" Transferred (\d+) bytes in ([0-9.]+) seconds", out)
    if not m or int(m.group(1)) != got:
        raise RuntimeError("memprobe's count and the sink's differ:\n" + out[-600:])
    return got / float(m.group(2)) / 1e6


def dd_rate():
    s = sink()
    t0 = time.monotonic()
    feed = subprocess.Popen(f"dd if=/dev/zero bs=64k 2>/dev/null | nc -N 127.0.0.1 {PORT}", shell=True,
                            start_new_session=True)
    time.sleep(SECONDS)  # the peer's run: a fixed time, as memprobe's
    os.killpg(feed.pid, 15)
    feed.wait()
    got = int(s.communicate(timeout=60)[0])
    return got / (time.monotonic() - t0) / 1e6


def main():
    folder = tempfile.mkdtemp(prefix="memprobe-bench-")
    try:
        mine = memprobe_rate(os.path.abspath(sys.argv[1]), folder)
        peer = dd_rate()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    ratio = mine / peer if peer > 0 else 0
    print(f"memprobe sender {mine:.1f} MB/s, dd | nc {peer:.1f} MB/s")
    # Goal: the sender within half of what dd and nc push through the same sink.
    print(f"bench-goal: memprobe_tcp sender | {mine:.1f} MB/s | peer {peer:.1f} MB/s | ratio {ratio:.2f} | goal 0.5")
    return 0


if __name__ == "__main__":
    sys.exit(main())
