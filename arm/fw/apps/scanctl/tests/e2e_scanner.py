#!/usr/bin/env python3
"""End to end: the scan daemon over the scanner driver and the scan hardware simulator, in a
network namespace, with tools/imageclient as the formatter's image client.

usage: e2e_scanner.py --scanctl PATH [GROUP ...]
Groups: Scanner (the scanner database, configuration replies, tickets against the scanner's
state, a cover opened), Firmware (files of "/scbfw" made with zlib)."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", "..", "..", ".."))
IMAGECLIENT = os.path.join(TOP, "tools", "imageclient")
SCANCTL = None
READY = "JC:   Wait until ICLIP accepts an image client connection"
# The serial scanner of the Brume board: its scanner database as the driver gives it.
KIND10 = "asic 0xB\nboard 0\nsysgpio 0x20\n"
KIND10_DATABASE = ("eMaxPixelsLeadFb=143, eMaxPixelsLeftFb=120, eMaxPixelsLeadAdfFront=236, eMaxPixelsLeftAdfFront=120, "
                   "eMaxPixelsLeadAdfBack=236, eMaxPixelsLeftAdfBack=120, eMaxPixelsTrailFb=0, eMinPixelsLeftFb=0, "
                   "eMaxPixelsTrailAdfFront=0, eMinPixelsLeftAdfFront=0, eMaxPixelsTrailAdfBack=0, eMinPixelsLeftAdfBack=0, "
                   "eCcdPpi=600")


class Daemon:
    def __init__(self, root, scanhw, files=None):
        self.arm = os.path.join(root, "arm")
        os.makedirs(os.path.join(self.arm, "scbfw"), exist_ok=True)
        with open(os.path.join(self.arm, "scanhw.conf"), "w") as f:
            f.write(scanhw)
        for name, data in (files or {}).items():
            with open(os.path.join(self.arm, "scbfw", name), "wb") as f:
                f.write(data)
        env = dict(os.environ, ARMDRV_RUN_DIR=self.arm)
        self.log = open(os.path.join(root, "scanctl.out"), "w+")
        self.proc = subprocess.Popen([SCANCTL], stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=root)
        self.wait_text(READY)

    def text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def wait_text(self, what, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if what in self.text():
                return
            if self.proc.poll() is not None:
                raise AssertionError(f"scanctl ended before {what!r}:\n" + self.text())
            time.sleep(0.05)
        raise AssertionError(f"no {what!r} in:\n" + self.text())

    def client(self, *commands, wait="1"):
        """Runs imageclient with the commands (a list each) on one connection: its lines."""
        args = [sys.executable, IMAGECLIENT, "--wait", wait]
        for i, c in enumerate(commands):
            args += (["--"] if i else []) + c
        out = subprocess.run(args, capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise AssertionError(out.stdout + out.stderr + self.text())
        return out.stdout.splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class Scanner(unittest.TestCase):
    def test_database_replies_and_tickets_from_the_scanner(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, KIND10 + "sensors 0x0101\n")
            try:
                lines = d.client(["version"], ["config", "eRequestAttrID=3"], ["config", "eRequestAttrID=4", "eSCBdevice=14"],
                                 ["config", "eRequestAttrID=4", "eSCBdevice=99"], ["config", "eSensorDiagnosticInfo=0"],
                                 ["ticket", "eScanSource=1", "eXScanSizeFront=5100"])
                self.assertEqual(lines[0], "<- CPB_READY (108 bytes): " + KIND10_DATABASE)
                self.assertIn("<- SCANNER_CONFIG_REPLY (20 bytes): eScannerVer='SCBSIM 2.7'", lines)
                self.assertTrue(any(re.match(r"<- SCANNER_CONFIG_REPLY \(20 bytes\): eSCBdevice=14, eSCBdeviceData=\d+$", l)
                                    for l in lines), "\n".join(lines))
                self.assertIn("<- SCANNER_CONFIG_REPLY (12 bytes): eInvalidAttributeId=99", lines)
                self.assertTrue(any(l.startswith("<- SCANNER_CONFIG_REPLY (12 bytes): ePaperSensor=") for l in lines))
                # The feeder holds no page: the scanner's own state refuses the ADF ticket.
                at = lines.index("-> SCAN_TICKET (20 bytes): eScanSource=1, eXScanSizeFront=5100")
                self.assertEqual(lines[at + 1:], ["<- JOB_STATUS (12 bytes): eRejectedJobTag=2"])
                self.assertIn("SC:   ADF NOT Installed", d.text())
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()

    def test_a_wake_the_board_never_finishes_is_answered(self):
        # The simulator does not model the wake's power state: the driver's wait for it is
        # bounded (10 s), the refusal is answered and the daemon serves on.
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "")
            try:
                lines = d.client(["config", "eEnterPowerSave=0"], ["config", "eExitPowerSave=0"],
                                 ["config", "eRequestAttrID=3"], wait="14")
                replies = [l for l in lines if l.startswith("<- SCANNER_CONFIG_REPLY")]
                self.assertEqual(replies, ["<- SCANNER_CONFIG_REPLY (12 bytes): ePowerSave=1",
                                           "<- SCANNER_CONFIG_REPLY (12 bytes): eInvalidAttributeId=7",
                                           "<- SCANNER_CONFIG_REPLY (20 bytes): eScannerVer='SCBSIM 2.7'"],
                                 "\n".join(lines) + d.text())
                with open(os.path.join(d.arm, "kernel.log")) as f:
                    self.assertIn("SCNR: Power state 3 not reached", f.read())
            finally:
                d.stop()

    def test_a_cover_opened_reaches_the_client(self):
        with tempfile.TemporaryDirectory() as root:
            # (Status byte 2 bit 7: the feeder is fitted, without which this scanner's lid bit
            # is not read.)
            d = Daemon(root, KIND10 + "status 0x00 0x00 0x80\ncover-open-ms 4000\n")
            try:
                lines = d.client(["listen"], wait="8")
                self.assertIn("<- EXCEPTION_STATUS (12 bytes): eCoverStatusFB=1", lines, d.text())
            finally:
                d.stop()


def firmware(image, announced=None):
    size = len(image) if announced is None else announced
    return size.to_bytes(4, "big") + zlib.compress(image, 9)


def image(n, seed):
    return bytes((i * 7 + seed + (i >> 8)) & 0xFF for i in range(n))


class Firmware(unittest.TestCase):
    def test_the_newest_right_file_is_flashed(self):
        newest = image(3 * 4096, 5)
        files = {
            "fw_2_SCBSIM_2_5.bin": firmware(image(4096, 1)),  # older than the running 2.7
            "fw_2_SCBSIM_2_9.bin": firmware(image(4096, 2)),  # newer, not the newest
            "fw_12_SCBSIM_3_1.bin": firmware(newest),
            "fw_7_SCBSIM_9_9.bin": firmware(image(4096, 3)),  # another board
        }
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, KIND10 + "capture scb-download.bin\n", files)
            try:
                lines = d.client(["listen"], wait="25")
                status = [l for l in lines if l.startswith("<- SCANNER_STATUS (12 bytes): eSCBfw")]
                self.assertEqual(status[0], "<- SCANNER_STATUS (12 bytes): eSCBfwUpgrade=1", "\n".join(lines) + d.text())
                self.assertIn("<- SCANNER_STATUS (12 bytes): eSCBfwUpgradePercentage=100", status)
                self.assertIn("<- SCANNER_STATUS (12 bytes): eSCBfwUpgradeComplete=1", status)
                with open(os.path.join(root, "newest.bin"), "wb") as f:
                    f.write(newest)
                subprocess.run(["cmp", os.path.join(root, "newest.bin"), os.path.join(d.arm, "scb-download.bin")], check=True)
            finally:
                d.stop()

    def test_bad_files_give_the_failed_report(self):
        good = firmware(image(4096, 9))
        for name, data in (("truncated", good[:len(good) // 2]), ("size mismatch", firmware(image(4096, 9), 4000)),
                           ("shorter than its size", b"\x00\x00")):
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                d = Daemon(root, KIND10 + "capture scb-download.bin\n", {"fw_2_SCBSIM_3_0.bin": data})
                try:
                    lines = d.client(["listen"], wait="3")
                    self.assertIn("<- SCANNER_STATUS (12 bytes): eSCBfwUpgradeComplete=0", lines, d.text())
                    self.assertFalse(os.path.exists(os.path.join(d.arm, "scb-download.bin")), "nothing was flashed")
                    self.assertIsNone(d.proc.poll(), "the daemon runs on")
                finally:
                    d.stop()


def main():
    global SCANCTL
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--scanctl":
        print(__doc__)
        return 2
    SCANCTL = args[1]
    prog = unittest.main(argv=[sys.argv[0], "-v", *args[2:]], exit=False)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
