#!/usr/bin/env python3
"""Starts the virtual printer as `./run printer` does, checks its first lines and that it keeps
running until interrupted, then starts it again on the same run folder."""
import os
import sys
import time

from zvkPrinter import Printer, run_folder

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
    printer = Printer(host, root)
    try:
        printer.wait_until(lambda seen: any(l.startswith(EXPECTED[-1]) for l in seen), 30)
        seen = printer.lines
        at = 0
        for want in EXPECTED:
            while at < len(seen) and not seen[at].startswith(want):
                at += 1
            if at == len(seen):
                sys.exit(f"missing or out of order: {want!r}\n" + "\n".join(seen))
        time.sleep(1)
        if not printer.running():
            sys.exit("the printer stopped by itself")
    finally:
        printer.stop()


def main():
    host = sys.argv[1]
    with run_folder("printer-start") as root:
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
