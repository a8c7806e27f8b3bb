#!/usr/bin/env python3
"""BusProbe as a program on the bus driver's engine model.

Usage: busProbeRun.py BUSPROBE CETOOL GOLDEN_DIR

1. The golden run: its console text equal to the golden (build stamps and handles masked).
2. The run folder's engine script: an engine that never comes up on the bus fails EngineInit
   and DownloadFail sends no download word; the dump follows the failed last test.
3. A failing test does not stop the run; BadExit ends the process with code 1; no arguments: the
   dump, the goodbye, exit 1.

The platform clock runs 8 times the host's, so the harness's pauses pass quickly.
"""
import os
import re
import subprocess
import sys
import tempfile

busprobe, cetool, golden_dir = sys.argv[1:4]
KEY = r"Drivers\QV\Print\EngBus"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(root, args, script=None):
    path = os.path.join(root, "wince", "engine.script")
    if script is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        with open(path, "w") as f:
            f.write(script)
    env = dict(os.environ, WINCE_RUN_DIR=root, WINCE_CLOCK_RATE="8")
    p = subprocess.run([busprobe] + args, env=env, capture_output=True, timeout=100)
    return p.returncode, p.stdout.decode("latin-1")


with tempfile.TemporaryDirectory() as root:
    os.makedirs(os.path.join(root, "wince"))
    subprocess.run([cetool, "--root", root, "reg", "set", KEY, "Index", "dword", "1"], check=True, capture_output=True)
    args = ("Hello Open EngineInit EngineInfo DownloadFail MsgQueues TestTOPSignalLoopBack "
            "TestPDLV_DSignalLoopBack BadIoctl HeaderCompatibility").split()
    code, out = run(root, args)
    masked = re.sub(r"  File: .*\r\n", "  File: FILE\r\n", out)
    masked = re.sub(r"  Timestamp: .*\r\n", "  Timestamp: STAMP\r\n", masked)
    masked = re.sub(r"(Handle = |handle: |handle = )[0-9a-f]{8}", r"\1HHHHHHHH", masked)
    golden = open(os.path.join(golden_dir, "busprobe-run.txt"), newline="").read()
    check(masked == golden, "golden run differs:\n%s" % masked)
    check(code == 1, "exit code %d" % code)

    # The bus never comes up: EngineInit fails after its ten state requests, no download word.
    code, out = run(root, ["Open", "EngineInit", "DownloadFail"], "bus-state-after 100000000\n")
    check(out.count("Engine not ready after 10 seconds ") == 2, "state never up: %r" % out)
    check("EEC83" not in out and code == 0, "no download: %r" % out)
    check("Engine Error Log:\r\n" in out, "dump after the failed last test: %r" % out)

    # A failure in the middle does not stop the run.
    code, out = run(root, ["Open", "Enums", "Hello"])
    check("==> Command: Enums\r\n<== Fail\r\n" in out and "==> Command: Hello\r\nBusProbe\r\n" in out, out)
    check(code == 1 and "Engine Error Log" not in out, "last passed, no dump: %r" % out)

    # BadExit: the background thread holds the device, the process ends at once with code 1.
    code, out = run(root, ["Open", "BadExit", "Hello"])
    check(code == 1 and out.endswith("  You are on your own to decide if this is a pass or failure.\r\n"),
          "BadExit: %d %r" % (code, out))
    check("Goodbye" not in out and "==> Command: Hello" not in out, "nothing after BadExit: %r" % out)

    # No arguments in a new process: the dump finds the driver not loaded (no test activates it
    # implicitly).
    code, out = run(root, [])
    check(code == 1 and out.startswith("Cannot open device driver.\r\n") and out.endswith("BusProbe - Goodbye\r\n"),
          out)

if failures:
    sys.exit("%d failures" % len(failures))
print("busProbeRun: all passed")
