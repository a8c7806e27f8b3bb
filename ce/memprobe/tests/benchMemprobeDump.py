#!/usr/bin/env python3
"""bench_memprobe_dump: the ASIC menu's whole-memory dump (operation 15 of a CASKEL) of 256 MiB
of the ASIC model's memory image into a file, beside dd copying the same image to a file on
the same file system, in MB/s, with their ratio.
  benchMemprobeDump.py MEMPROBE [--brief]      (--brief: 16 MiB, for ctest's run)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    binary = os.path.abspath(sys.argv[1])
    mb = 16 if "--brief" in sys.argv[2:] else 256
    folder = tempfile.mkdtemp(prefix="memprobe-bench-dump-")
    try:
        os.makedirs(os.path.join(folder, "wince"))
        os.makedirs(os.path.join(folder, "ce"))
        image = os.path.join(folder, "wince", "memory.img")
        with open(image, "wb") as f:
            block = bytes((i * 31 + 7) & 0xFF for i in range(1 << 20))
            for _ in range(mb):
                f.write(block)
        with open(os.path.join(folder, "wince", "asic.board"), "w") as f:
            f.write(f"asic 0x1131 {mb} A 1 0 0 533 0 0\nregion 1 0x1000\n"
                    f"region 2 {mb << 20:#x} image memory.img\nregion 3 0x10000\n")
        env = dict(os.environ, WINCE_RUN_DIR=folder)
        out = subprocess.run([binary, "-i5$15$dump.bin$99$99"], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=600).stdout
        m = re.search(r" Transferred (\d+) bytes in ([0-9.]+) seconds", out)
        dump = os.path.join(folder, "ce", "dump.bin")
        if not m or int(m.group(1)) != mb << 20 or os.path.getsize(dump) != mb << 20:
            raise RuntimeError("the dump did not move the whole memory:\n" + out[-800:])
        if subprocess.run(["cmp", "-s", image, dump]).returncode != 0:
            raise RuntimeError("the dump differs from the model's memory image")
        mine = (mb << 20) / max(float(m.group(2)), 1e-6) / 1e6
        os.unlink(dump)
        copy = os.path.join(folder, "ce", "copy.bin")
        t0 = time.monotonic()
        subprocess.run(["dd", f"if={image}", f"of={copy}", "bs=1M", "status=none"], check=True)
        peer = (mb << 20) / (time.monotonic() - t0) / 1e6
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    ratio = mine / peer if peer > 0 else 0
    print(f"memprobe dump {mine:.1f} MB/s, dd {peer:.1f} MB/s")
    # Goal: the dump, one request and one write per MiB, at least 0.15 of dd's copy (the image is read through its private mapping, page by page).
    print(f"bench-goal: memprobe_dump whole memory | {mine:.1f} MB/s | peer {peer:.1f} MB/s | ratio {ratio:.2f} | goal 0.15")
    return 0


if __name__ == "__main__":
    sys.exit(main())
