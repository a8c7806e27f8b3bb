#!/usr/bin/env python3
"""DrovlinkTest as a program on the link driver's engine model.

Usage: drovlinkRun.py DROVLINKTEST CETOOL GOLDEN_DIR

1. The golden run of device 0: its console text equal to the golden (build stamps and handles
   masked).
2. BadExit ends the process at once with exit code 1 after its three lines, the device left
   open: no result line, no goodbye.
3. "5 Hello": the unknown device, 5 run as a test name, the run stopped and the dump after it.
4. Events without the driver's key: it passes without the driver.
"""
import os
import re
import subprocess
import sys
import tempfile

program, cetool, golden_dir = sys.argv[1:4]
KEY = r"Drivers\QV\Print\Drovlink"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(root, args):
    env = dict(os.environ, WINCE_RUN_DIR=root, WINCE_CLOCK_RATE="8")
    p = subprocess.run([program] + args, env=env, capture_output=True, timeout=100)
    return p.returncode, p.stdout.decode("latin-1")


with tempfile.TemporaryDirectory() as root:
    subprocess.run([cetool, "--root", root, "reg", "set", KEY, "Index", "dword", "1"], check=True, capture_output=True)
    args = ("0 Hello Open ProcID TitleCap AdvFeats AdvFeats Power1On TerminationOn ResetCANErrors Baudrate "
            "MsgQueue Setup SetupFlowCtrl BadIoctl HeaderCompatibility Close").split()
    code, out = run(root, args)
    masked = re.sub(r"  File: .*\r\n", "  File: FILE\r\n", out)
    masked = re.sub(r"  Timestamp: .*\r\n", "  Timestamp: STAMP\r\n", masked)
    masked = re.sub(r"(Handle = )[0-9a-f]{8}", r"\1HHHHHHHH", masked)
    golden = open(os.path.join(golden_dir, "drovlink-run.txt"), newline="").read()
    check(masked == golden, "golden run differs:\n%s" % masked)
    check(code == 1, "exit code %d" % code)

    code, out = run(root, ["0", "Open", "BadExit", "Hello"])
    check(code == 1, "BadExit exit code %d" % code)
    check(out.endswith("  You are on your own to decide if this is a pass or failure.\r\n"), "BadExit end: %r" % out)
    check("Goodbye" not in out and "==> Command: Hello" not in out, "nothing after BadExit: %r" % out)

    code, out = run(root, ["5", "Hello"])
    check(code == 0 and out.startswith("Unknown Drovlink device\r\n==> Command: 5\r\n\r\nNo test specificed\r\n"),
          "unknown device: %r" % out)
    check("==> Command: Hello" not in out and out.endswith("DrovlinkTest - Goodbye\r\n"), "stopped: %r" % out)

with tempfile.TemporaryDirectory() as root:
    # No driver key: Events passes without the driver, the Open after it cannot load one.
    code, out = run(root, ["Events", "Open"])
    check(out.startswith("\r\n==> Command: Events\r\n<== Pass\r\n\r\n==> Command: Open\r\n"
                         "Activate failed. Handle = 00000000\r\nSystem Error 2: File Not Found. \r\n<== Fail\r\n")
          and code == 0, "Events without a driver: %r" % out)

if failures:
    sys.exit("%d failures" % len(failures))
print("drovlinkRun: all passed")
