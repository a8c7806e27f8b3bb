#!/usr/bin/env python3
"""Starts the virtual printer as `./run printer` does, checks its first lines and that it keeps
running until interrupted, then starts it again on the same run folder."""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

EXPECTED = [
    "zvkhost: run folder ",
    "ezvStartup : tid(",
    "set_processor_affinity() :  using CPU ",
    "vslLaunch: entry",
    "vslLaunch: sem initialized",
    "vslLaunch: mem initialized",
    "vslLaunch: vxwIface initialized",
    "vslLaunch: vxwDriverIfaceInit initialized",
    "Early initialization of VxwDriver",
    "vslLaunch: tasks initialized",
    "vslLaunch: wdog initialized",
    "vslLaunch: mfginfo initialized",
    " ******** set_manager_affinity() :  using CPU-",
    "CTORS: __CTOR_LIST__(",
    "vslLaunch: OS Abstration Layer initialized",
    "Select Library Initialized",
    "vslLaunch: Calling zvStartup()",
]


def run_once(host, root):
    p = subprocess.Popen([host, "--root", root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = []
    pending = b""
    deadline = time.time() + 30
    try:
        while not any(l.startswith(EXPECTED[-1]) for l in seen):
            if time.time() > deadline:
                sys.exit("timed out; output so far:\n" + "\n".join(seen))
            ready, _, _ = select.select([p.stdout], [], [], 1)
            if ready:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    sys.exit("the printer ended early; output:\n" + "\n".join(seen))
                pending += chunk
                *done, pending = pending.split(b"\n")
                seen.extend(l.decode(errors="replace") for l in done)
        at = 0
        for want in EXPECTED:
            while at < len(seen) and not seen[at].startswith(want):
                at += 1
            if at == len(seen):
                sys.exit(f"missing or out of order: {want!r}\n" + "\n".join(seen))
        time.sleep(1)
        if p.poll() is not None:
            sys.exit("the printer stopped by itself")
        p.send_signal(signal.SIGINT)
        p.wait(timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        run_once(host, root)
        for name in ("flash.bin", "mfginfo.bin", "engine-nvram.bin"):
            if not os.path.exists(os.path.join(root, name)):
                sys.exit(f"the run folder lacks {name}")
        mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279]
        run_once(host, root)
        if open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279] != mac:
            sys.exit("the second start did not keep the manufacturing record")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
