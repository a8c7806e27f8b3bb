#!/usr/bin/env python3
"""QvShell as a program: records on its status channel from python, status and error messages
posted with cetool, the boot-complete event seen by cetool, the error screen's keys.

shellStatusE2e.py QVSHELL CETOOL"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shellE2e  # noqa: E402
from shellE2e import fail, read  # noqa: E402

QVSHELL, CETOOL = sys.argv[1], sys.argv[2]
CLASS = "DesktopExplorerWindow"


def cetool(root, *args, check=True):
    return shellE2e.cetool(CETOOL, root, *args, check=check)


def until(root, what, test):
    shellE2e.until(CETOOL, root, what, test)


def record(kind, length, text):
    return (struct.pack("<III", kind, 0, length) + text.encode("utf-16-le")).ljust(500, b"\0")[:500]


def main():
    with tempfile.TemporaryDirectory(prefix="qvshell-e2e-") as root:
        env = dict(os.environ, WINCE_RUN_DIR=root, WINCE_CLOCK_RATE="20", WINCE_PANEL="1", WINCE_POWER_RETURN="1")
        debug = os.path.join(root, "wince", "debug.log")
        # Verbose boot flags: channel texts become boot checkpoints too.
        cetool(root, "nv", "set", "BootFlags", "BootControlVendor", "u32", "4")
        shell = subprocess.Popen([QVSHELL, "-noexe", "-noservices"], env=env, stderr=subprocess.DEVNULL)
        try:
            sock = os.path.join(root, "wince", "shell-status.sock")
            until(root, "the shell's initialisation", lambda: "QvShell -> Initialized!" in read(debug) and os.path.exists(sock))
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            s.sendto(record(1, 5, "kind1"), sock)
            s.sendto(record(0, 0, "empty"), sock)
            s.sendto(record(0, 300, "x" * 300), sock)
            until(root, "the channel text", lambda: "CURRENT BOOT STEP: " + "x" * 243 + "\r\n" in read(debug))
            text = read(debug)
            if "kind1" in text or "empty" in text or "x" * 244 in text:
                fail("records of kind 1 or length 0, or more than 243 characters, were shown")
            for lparam in (57, 150, 255):
                cetool(root, "post", CLASS, "QV_SHELL_STATUS", "0", str(lparam))
            cetool(root, "post", CLASS, "QV_SHELL_STATUS", "0", str(5 << 24))
            until(root, "command 5", lambda: "CURRENT BOOT STEP: 0 / 7" in read(debug))
            cetool(root, "post", CLASS, "QV_SHELL_STATUS", "0", str(8 << 24))
            until(root, "command 8", lambda: "CURRENT BOOT STEP: 3 / 7" in read(debug))
            web = [json.loads(l) for l in read(os.path.join(root, "wince", "bootweb.jsonl")).splitlines()]
            if {"key": "BOOTCHKPOINT", "text": "3 / 7"}.items() > web[-1].items():
                fail("bootweb.jsonl: %s" % web[-1])
            cetool(root, "post", CLASS, "QV_SHELL_STATUS", "0", str(255 << 24))
            r = cetool(root, "event", "wait", "Global\\QV_BootComplete", "5000")
            if r.stdout.strip() != "signalled":
                fail("boot complete not signalled")
            until(root, "the boot-complete checkpoint", lambda: "BOOT CHECKPOINT: BOOT COMPLETE" in read(debug))
            try:
                s.sendto(record(0, 5, "later"), sock)
            except OSError:
                pass  # the listener already ended
            cetool(root, "post", CLASS, "QV_SHELL_ERROR", "0", "5")
            cetool(root, "post", CLASS, "QV_SHELL_ERROR", "0", "6")
            until(root, "the second failure", lambda: "(another one) CrashCode = 0 ErrCode = 6" in read(debug))
            if "later" in read(debug):
                fail("a channel text after boot complete was shown")
            if "DisplayFailure CrashCode = 0 ErrCode = 5\n" not in read(debug):
                fail("the first failure was not displayed")
            until(root, "the error screen", lambda: "ErrorDialog::OnInitDialog width = 800, height = 600" in read(debug))
            keys = os.path.join(root, "wince", "keys")
            power_file = os.path.join(root, "wince", "power.jsonl")
            # Escape and Enter in one go: the screen takes them in order, Escape does nothing.
            with open(keys, "a") as k:
                k.write("down 27\nup 27\ndown 13\nup 13\n")
            until(root, "the restart request", lambda: read(power_file))
            cetool(root, "post", CLASS, "QV_SHELL_ERROR", "0", "7")
            until(root, "a third failure", lambda: "(another one) CrashCode = 0 ErrCode = 7" in read(debug))
            power = [json.loads(l) for l in read(power_file).splitlines()]
            if len(power) != 1 or power[0].get("state") != "reboot":
                fail("power requests: %s" % power)
        finally:
            if shell.poll() is None:
                shell.kill()
                shell.wait()
    print("PASS")


main()
