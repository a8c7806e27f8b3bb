#!/usr/bin/env python3
"""End to end: the scan daemon's log server on TCP 5678, with nc (netcat-openbsd) as the service
client, the daemon over the scanner driver and the scan hardware simulator in a network
namespace of its own, after a flatbed scan by tools/imageclient.

usage: e2e_logs.py --scanctl PATH --shmiopeer PATH [GROUP ...]
Groups: Sections (the options' sections: the application events only, then all four),
Clients (a split admission, a wrong text and a silent client each lose only their own
connection; a missing setting admits nobody)."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", "..", "..", "..", ".."))
IMAGECLIENT = os.path.join(TOP, "tools", "imageclient")
ADMIT = "7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f853"
BOARD = "* boardID=Ossel * ASIC=TAMBER * 256MB installed\n"
MOTD = "Scan board of the lab printer.\n"
SCANCTL = SHMIOPEER = None
# A flatbed letter page at 600 dpi (attribute ids of the image-client protocol).
FLATBED = ["2=0", "8=2550", "9=3300", "10=2550", "11=3300", "36=100000", "37=100000", "22=600", "23=600", "57=64"]


def nc(shell):
    """What `shell | nc -N 127.0.0.1 5678` prints (the admission text is $ADMIT)."""
    run = subprocess.run(["sh", "-c", shell + " | nc -N 127.0.0.1 5678"], capture_output=True,
                         env=dict(os.environ, ADMIT=ADMIT), timeout=60)
    return run.stdout.decode("latin-1")


class LogDaemon:
    """scanctl on a run folder of its own: image tables, the admission setting and the MOTD."""

    def __init__(self, root, setting=True):
        self.arm = os.path.join(root, "arm")
        os.makedirs(os.path.join(self.arm, "bin"))
        os.makedirs(os.path.join(self.arm, "scbfw"))
        tables = os.path.join(os.path.dirname(SCANCTL), "..", "..", "..", "bin")
        for name in ("imageTables_brume.dat", "imageTables_ossel.dat"):
            shutil.copy(os.path.join(tables, name), self.arm)
            shutil.move(os.path.join(self.arm, name), os.path.join(self.arm, "bin", name))
        open(os.path.join(self.arm, "scanhw.conf"), "w").close()
        if setting:
            conf = os.path.join(self.arm, "scanctl.conf")
            fd = os.open(conf, os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, f"log-admission={ADMIT}\n".encode())
            os.close(fd)
        with open(os.path.join(self.arm, "motd"), "w") as f:
            f.write(MOTD)
        self.root = root
        self.out = open(os.path.join(root, "scanctl.out"), "w+")
        self.proc = subprocess.Popen([SCANCTL], stdout=self.out, stderr=subprocess.STDOUT, cwd=root,
                                     env=dict(os.environ, ARMDRV_RUN_DIR=self.arm))
        self.wait("LOGS: Entering service loop")
        self.wait("JC:   Wait until ICLIP accepts an image client connection")

    def text(self):
        self.out.flush()
        with open(self.out.name, errors="replace") as f:
            return f.read()

    def wait(self, what, count=1, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if self.text().count(what) >= count:
                return
            if self.proc.poll() is not None:
                raise AssertionError(f"scanctl ended before {what!r}:\n{self.text()}")
            time.sleep(0.05)
        raise AssertionError(f"no {what!r} in:\n{self.text()[-3000:]}")

    def scan(self):
        run = subprocess.run([sys.executable, IMAGECLIENT, "--root", self.root, "--shmiopeer", SHMIOPEER, "scan", *FLATBED],
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            raise AssertionError(run.stdout + run.stderr + self.text()[-3000:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class Sections(unittest.TestCase):
    def test_the_options_choose_the_sections(self):
        with tempfile.TemporaryDirectory() as root:
            d = LogDaemon(root)
            try:
                d.scan()
                # "8": the MOTD, the board line and the application events only.
                got = nc("(printf '%s' \"$ADMIT\"; printf 8)")
                self.assertTrue(got.startswith(MOTD + BOARD + "\nCPB APP events:\n"), got[:500])
                events = re.findall(r"^LOGS: \d{2,}:\d\d:\d\d\.\d{3} (\S+) (.*)$", got, re.M)
                self.assertIn(("JC", "JOB_TAG(SCAN_TICKET)"), events, got[:3000])
                self.assertIn(("SC", "SC_SCAN_COMPLETE"), events)
                self.assertEqual(events[-1], ("ICLIP", "CONNECTION_BROKEN"), "the client of the scan left last")
                self.assertIn("\nPLC:  scan attributes:\n", got)
                self.assertIn("PLC:    inputWidth   = 2550\n", got, "the scan's attributes")
                self.assertIn("\nCurrent PipeTag Info\n", got)
                for other in ("Scanner Driver events", "Shmio events", "CP: crash dump"):
                    self.assertNotIn(other, got)
                d.wait("LOGS: option val = 8")
                # The text alone: all four sections.
                got = nc("printf '%s' \"$ADMIT\"")
                self.assertTrue(got.startswith(MOTD + BOARD + "\nCPB APP events:\n"), got[:500])
                scanner = got.find("\nScanner Driver events:\n")
                shmio = got.find("\nShmio events:\n")
                self.assertGreater(scanner, 0, got[-3000:])
                self.assertGreater(shmio, scanner)
                self.assertIn("Scan complete", got[scanner:shmio], "the driver's history of the scan")
                self.assertIn("SHMIO driver history log", got[shmio:])
                self.assertIn("CP: job begun: 2550 x 3300, scale 100000/100000\n", got[shmio:], "the image pipe's log")
                self.assertIn("CP: crash dump: job active 0", got[shmio:])
                d.wait("LOGS: option val = 30")
                d.wait("CP: log used ")
                self.assertFalse(os.path.exists(os.path.join(d.arm, "logfile")), "the temporary log is removed")
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()


class Clients(unittest.TestCase):
    def test_each_client_loses_only_its_own_connection(self):
        with tempfile.TemporaryDirectory() as root:
            d = LogDaemon(root)
            try:
                # The text in two pieces a second apart.
                got = nc("(printf '%s' \"$(echo $ADMIT | cut -c1-20)\"; sleep 1; printf '%s' \"$(echo $ADMIT | cut -c21-)\"; printf 8)")
                self.assertTrue(got.startswith(MOTD + BOARD), got[:300])
                # A wrong text: nothing, and the next client is served.
                self.assertEqual(nc("printf '%s8' 7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f854"), "")
                d.wait("LOGS: Not Authorized!")
                # A silent client holds the server only for its wait; the one behind it is served.
                silent = socket.create_connection(("127.0.0.1", 5678))
                d.wait("LOGS: accepted incoming connection", 3)
                started = time.time()
                got = nc("(printf '%s' \"$ADMIT\"; printf 8)")
                self.assertIn(BOARD, got)
                silent.settimeout(30)
                self.assertEqual(silent.recv(100), b"", "the silent one is closed")
                silent.close()
                self.assertGreater(time.time() - started, 2, "it waited for the silent one first")
                d.wait("LOGS: tcpRead() failed")
                self.assertIsNone(d.proc.poll())
            finally:
                d.stop()

    def test_without_the_setting_nobody_is_admitted(self):
        with tempfile.TemporaryDirectory() as root:
            d = LogDaemon(root, setting=False)
            try:
                self.assertEqual(nc("(printf '%s' \"$ADMIT\"; printf 8)"), "")
                d.wait("LOGS: nobody is admitted: no settings file /etc/scanctl.conf")
                self.assertIsNone(d.proc.poll())
            finally:
                d.stop()


if __name__ == "__main__":
    args = sys.argv[1:]
    while args and args[0].startswith("--"):
        name, value = args[0], args[1]
        args = args[2:]
        if name == "--scanctl":
            SCANCTL = value
        elif name == "--shmiopeer":
            SHMIOPEER = value
    unittest.main(argv=[sys.argv[0], "-v", *args])
