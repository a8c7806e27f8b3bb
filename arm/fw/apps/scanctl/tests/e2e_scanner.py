#!/usr/bin/env python3
"""End to end: the scan daemon over the scanner driver and the scan hardware simulator, in a
network namespace, with tools/imageclient as the formatter's image client.

usage: e2e_scanner.py --scanctl PATH [--shmiopeer PATH] [--zvkhost PATH] [GROUP ...]
Groups: Scanner (the scanner database, configuration replies, tickets against the scanner's
state, a cover opened), Firmware (files of "/scbfw" made with zlib), Jobs (scan jobs with a
client of this file answering REQUEST_MEMORY and TABLE_SELECTION: the messages in order,
cancels, refused tickets, the feeder), Images (tools/imageclient scan with shmiopeer as the
formatter's end of the strips: each image decoded with Pillow against the scan video),
Calibration, Detection (currency detection's result in END_IMAGE on pages with and without
the marker), Copy (tools/imageclient copy beside the virtual printer: the page in its spool),
LogSections and LogClients (the log server on TCP 5678 with nc: the options' sections after a
scan; a split admission, a wrong text, a silent client, no setting)."""
import hashlib
import shutil
import struct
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
SHMIOPEER = None
ZVKHOST = None
READY = "JC:   Wait until ICLIP accepts an image client connection"
# The serial scanner of the Brume board: its scanner database as the driver gives it.
KIND10 = "asic 0xB\nboard 0\nsysgpio 0x20\n"
KIND10_DATABASE = ("eMaxPixelsLeadFb=143, eMaxPixelsLeftFb=120, eMaxPixelsLeadAdfFront=236, eMaxPixelsLeftAdfFront=120, "
                   "eMaxPixelsLeadAdfBack=236, eMaxPixelsLeftAdfBack=120, eMaxPixelsTrailFb=0, eMinPixelsLeftFb=0, "
                   "eMaxPixelsTrailAdfFront=0, eMinPixelsLeftAdfFront=0, eMaxPixelsTrailAdfBack=0, eMinPixelsLeftAdfBack=0, "
                   "eCcdPpi=600")


class Daemon:
    def __init__(self, root, scanhw, files=None, tables=False):
        self.arm = os.path.join(root, "arm")
        os.makedirs(os.path.join(self.arm, "scbfw"), exist_ok=True)
        if tables:
            # The board's image tables, as ./run scanner installs them.
            os.makedirs(os.path.join(self.arm, "bin"), exist_ok=True)
            for board in ("brume", "ossel"):
                name = f"imageTables_{board}.dat"
                shutil.copy(os.path.join(os.path.dirname(SCANCTL), "..", "..", "..", "bin", name),
                            os.path.join(self.arm, "bin", name))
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


def message(kind, attrs=()):
    body = b"".join(struct.pack("<HHI", i, 4, v) for i, v in attrs)
    return struct.pack("<BBH", kind, 0, 4 + len(body)) + body


def attributes(body):
    """The daemon's attributes: id, length, and a 32-bit word holding values of 4 bytes or less."""
    out, at = {}, 0
    while at + 4 <= len(body):
        i, n = struct.unpack_from("<HH", body, at)
        out[i] = int.from_bytes(body[at + 4:at + 4 + min(n, 4)], "little")
        at += 4 + max(n, 4)
    return out


# Message types and attribute ids of the image-client protocol.
SCAN_TICKET, CANCEL_SCAN, IMAGE_TICKET, END_IMAGE = 1, 4, 5, 6
REQUEST_MEMORY, TABLE_SELECTION, SCANNER_STATUS, JOB_STATUS = 8, 9, 32, 33
NAMES = {IMAGE_TICKET: "IMAGE_TICKET", END_IMAGE: "END_IMAGE", REQUEST_MEMORY: "REQUEST_MEMORY",
         TABLE_SELECTION: "TABLE_SELECTION", 0x84: "CANCEL_SCAN reply"}
JOB_NAMES = {1: "eScanningPage", 2: "eScanningDone", 4: "eRejectedJobTag"}
# A flatbed page: letter at 600 dpi, 64-line strips.
FLATBED = [(2, 0), (8, 2550), (9, 3300), (10, 2550), (11, 3300), (36, 100000), (37, 100000), (22, 600), (23, 600),
           (57, 64)]


class Client:
    """The formatter's image client on 3600: answers REQUEST_MEMORY with 0x88 and
    TABLE_SELECTION with 0x89, and names what it hears."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", 3600), timeout=30)
        self.heard = []
        self.tickets = []
        self.read()  # CPB_READY

    def read(self):
        head = self.exact(4)
        kind, _, total = struct.unpack("<BBH", head)
        return kind, self.exact(total - 4)

    def exact(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise EOFError("the daemon closed the connection")
            data += piece
        return data

    def send(self, data):
        self.sock.sendall(data)

    def wait_status(self, attribute):
        """Reads until a SCANNER_STATUS carries the attribute (the scanner's page reports)."""
        while True:
            kind, body = self.read()
            if kind == SCANNER_STATUS and attribute in attributes(body):
                return

    def job(self, ticket, cancel_after=None, leave_after=None, leftovers=False):
        """Sends the ticket and follows its job until eScanningDone or a rejection (or until the
        message `leave_after`): what it heard. With `leftovers`, what comes before REQUEST_MEMORY
        is what a previous client's job still reported, and is skipped."""
        self.heard = []
        self.send(message(SCAN_TICKET, ticket))
        while True:
            kind, body = self.read()
            if leftovers and kind != REQUEST_MEMORY:
                continue
            leftovers = False
            if kind == SCANNER_STATUS:
                a = attributes(body)
                if 7 in a:  # eBoundingboxInfo
                    self.heard.append(f"eBoundingboxInfo ({len(body) + 4} bytes)")
                    self.box = struct.unpack_from("<5I", body, 4)
                continue
            if kind == JOB_STATUS:
                a = attributes(body)
                name = ", ".join(f"{JOB_NAMES.get(i, i)}={v}" for i, v in a.items())
                self.heard.append(name)
                if 2 in a or 4 in a:
                    return self.heard
                continue
            self.heard.append(f"{NAMES.get(kind, hex(kind))} ({len(body) + 4} bytes)")
            if kind == IMAGE_TICKET:
                self.tickets.append(attributes(body))
            if kind == REQUEST_MEMORY:
                self.memory = attributes(body)
            if leave_after == kind:
                return self.heard
            if cancel_after == kind:
                self.send(message(CANCEL_SCAN))
                continue
            if kind in (REQUEST_MEMORY, TABLE_SELECTION):
                self.send(bytes([0x80 | kind, 0, 4, 0]))

    def close(self):
        self.sock.close()


FLATBED_HEARD = ["REQUEST_MEMORY (12 bytes)", "TABLE_SELECTION (3020 bytes)", "eScanningPage=0",
                 "IMAGE_TICKET (204 bytes)", "END_IMAGE (44 bytes)", "eScanningDone=0"]


class Jobs(unittest.TestCase):
    def test_a_flatbed_job_reaches_the_client_in_order_and_the_next_runs(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "", tables=True)
            try:
                c = Client()
                for n in range(2):
                    self.assertEqual(c.job(FLATBED), FLATBED_HEARD, d.text()[-3000:])
                self.assertEqual(c.memory, {1031: 2550 * 64}, "a mono strip's bytes")
                t = c.tickets[0]
                self.assertEqual((t[1024], t[1025], t[1027]), (2550, 3300, 52), "width, height, strips")
                # A 50 % reduction: half the sizes, in 26 strips.
                half = dict(FLATBED)
                half.update({10: 1275, 11: 1650, 36: 50000, 37: 50000})
                self.assertEqual(c.job(list(half.items())), FLATBED_HEARD, d.text()[-3000:])
                t = c.tickets[-1]
                self.assertEqual((t[1024], t[1025], t[1027]), (1275, 1650, 26), "width, height, strips")
                self.assertEqual(c.memory, {1031: 1275 * 64})
                # In colour (eColorSpace 2): three bytes a pixel in each strip.
                colour = dict(FLATBED)
                colour[21] = 2
                self.assertEqual(c.job(list(colour.items())), FLATBED_HEARD, d.text()[-3000:])
                self.assertEqual(c.memory, {1031: 2550 * 3 * 64})
                # With a low-resolution copy (eLowResCapture) and currency detection's capture
                # (eCurrencyDetection 1): their strip buffers too.
                extra = dict(FLATBED)
                extra.update({53: 1, 61: 1})
                self.assertEqual(c.job(list(extra.items())), ["REQUEST_MEMORY (60 bytes)"] + FLATBED_HEARD[1:],
                                 d.text()[-3000:])
                self.assertEqual(c.memory, {1031: 2550 * 64, 1034: 32 * 1275, 1035: 32, 1036: 1275, 1059: 637 * 16,
                                            1060: 3300 // 4 // 16, 1061: 637})
                c.close()
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()

    def test_cancels_and_refused_tickets_leave_the_daemon_serving(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "", tables=True)
            try:
                c = Client()
                # Cancelled once the pipeline is built, before the scan: the pipe's job ends and its
                # clean-up closes the job.
                heard = c.job(FLATBED, cancel_after=TABLE_SELECTION)
                self.assertEqual(heard, ["REQUEST_MEMORY (12 bytes)", "TABLE_SELECTION (3020 bytes)", "eScanningDone=0"],
                                 d.text()[-3000:])
                # Tickets the pipeline cannot run: each refused, none stops the daemon.
                bad = [[(61, 3)], [(1, 2), (47, 2)], [(19, 0xFF), (21, 0xFF)], [(3, 2), (50, 1)], [(22, 200)],
                       [(36, 0)], [(1, 1), (24, 0)], [(51, 1), (9, 1)], [(57, 0)]]
                for extra in bad:
                    ticket = dict(FLATBED)
                    ticket.update(extra)
                    self.assertEqual(c.job(list(ticket.items())), ["eRejectedJobTag=3"], extra)
                self.assertEqual(c.job(FLATBED), FLATBED_HEARD, d.text()[-3000:])
                c.close()
                self.assertIsNone(d.proc.poll())
            finally:
                d.stop()

    def test_a_bounding_box_job_reports_its_box_after_the_calibration(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "", tables=True)
            try:
                c = Client()
                box = dict(FLATBED)
                box[1] = 5
                self.assertEqual(c.job(list(box.items())), ["eScanningPage=0", "eBoundingboxInfo (28 bytes)", "eScanningDone=0"],
                                 d.text()[-3000:])
                self.assertEqual(c.box[0], 0, "the image pipe found no box: its corners are the window's start")
                self.assertEqual((c.box[1], c.box[3]), (c.box[2], c.box[4]))
                self.assertEqual(c.job(FLATBED), FLATBED_HEARD)
                c.close()
            finally:
                d.stop()

    def test_a_client_that_leaves_mid_scan_and_comes_back_gets_a_new_job(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "line-us 1000\n", tables=True)  # a page of 3.3 s
            try:
                c = Client()
                self.assertEqual(c.job(FLATBED, leave_after=TABLE_SELECTION)[-1], "TABLE_SELECTION (3020 bytes)")
                c.send(bytes([0x89, 0, 4, 0]))
                c.close()
                c = Client()
                # The first job's pipeline may still be winding down when the next ticket comes:
                # the ticket waits for its end (what the old job still reports comes first) and
                # runs whole, and so does the next.
                self.assertEqual(c.job(FLATBED, leftovers=True), FLATBED_HEARD, d.text()[-3000:])
                self.assertEqual(c.job(FLATBED), FLATBED_HEARD, d.text()[-3000:])
                c.close()
                self.assertIsNone(d.proc.poll())
            finally:
                d.stop()

    def test_a_client_that_leaves_during_the_calibration_scan_gets_a_new_job(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "line-us 1000\n", tables=True)
            try:
                c = Client()
                c.send(message(SCAN_TICKET, FLATBED))
                # The job begins with its calibration: the pipe's calibration job is begun and
                # its scan runs when the client goes and a new one comes.
                log = os.path.join(d.arm, "imgpipe.log")
                end = time.time() + 30
                while time.time() < end:
                    with open(log) as f:
                        if any(l.startswith("0x2001 4 ") for l in f):
                            break
                    time.sleep(0.02)
                else:
                    self.fail("no calibration job:\n" + d.text()[-3000:])
                c.close()
                c = Client()
                # What the old job still reports comes first; the new ticket runs whole once
                # the old job has ended, and so does the next.
                self.assertEqual(c.job(FLATBED, leftovers=True), FLATBED_HEARD, d.text()[-3000:])
                self.assertEqual(c.job(FLATBED), FLATBED_HEARD, d.text()[-3000:])
                c.close()
                self.assertIsNone(d.proc.poll(), d.text()[-3000:])
                self.assertNotIn("PRNU_SCAN_ABORTED", d.text())
            finally:
                d.stop()

    def test_a_feeder_job_of_two_sheets_gives_two_images(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "feeder 2\n", tables=True)
            try:
                c = Client()
                c.wait_status(1)  # eADFPageLoaded: the feeder's pages are seen
                adf = dict(FLATBED)
                adf[2] = 1
                heard = c.job(list(adf.items()))
                # The first page's END_IMAGE follows with the next page's first strip.
                self.assertEqual(heard, FLATBED_HEARD[:4] + ["eScanningPage=0", "END_IMAGE (44 bytes)",
                                                             "IMAGE_TICKET (204 bytes)", "END_IMAGE (44 bytes)",
                                                             "eScanningDone=0"], d.text()[-3000:])
                self.assertEqual(c.job(FLATBED), FLATBED_HEARD)
                c.close()
            finally:
                d.stop()

    def test_a_duplex_feeder_job_of_two_sheets_gives_four_images(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "feeder 2\n", tables=True)
            try:
                c = Client()
                c.wait_status(1)
                adf = dict(FLATBED)
                adf[2] = 1
                adf[5] = 4  # eInputDuplexMode
                heard = c.job(list(adf.items()))
                self.assertEqual(heard.count("IMAGE_TICKET (204 bytes)"), 4, heard)
                self.assertEqual(heard.count("END_IMAGE (44 bytes)"), 4, heard)
                self.assertEqual(heard[-1], "eScanningDone=0")
                sides = [t.get(1041) for t in c.tickets]
                self.assertEqual(sides, [0, 1, 0, 1], "eInputDuplexSide of each image")
                c.close()
            finally:
                d.stop()


def video(line, x, plane):
    """The scanner simulator's scan video (sim/armdrv/scanhw/include/scanHw.h)."""
    return (x + 85 * plane + 3 * line) & 0xFF


def expected(width, height, factor_x, factor_y, planes, average=1):
    """The image the image pipe makes of the video at these scale factors, after averaging
    `average` pixels into one (imgpipe.h's rule)."""
    # The first of the pixels averaged, on line 0; on line y it is moved on by 3 y, and the
    # pixels after it follow it (modulo 256).
    first = bytes(video(0, average * (x * 100000 // factor_x), p) for x in range(width) for p in range(planes))

    def mean(a):
        return sum((a + k) & 0xFF for k in range(average)) // average
    shift = [bytes(mean((i + k) & 0xFF) for i in range(256)) for k in range(256)]
    return b"".join(first.translate(shift[3 * (y * 100000 // factor_y) & 0xFF]) for y in range(height))


# Pillow's view of an image file: mode, width, height and the SHA-256 of its samples.
DECODE = """import hashlib, sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode, im.size[0], im.size[1], hashlib.sha256(im.tobytes()).hexdigest())
"""


class Images(unittest.TestCase):
    def scan(self, d, root, ticket):
        """tools/imageclient scan: its lines, and the images it wrote: (side, path). The daemon
        learns of the feeder's sheets from the scanner's first status report after its start,
        which on a loaded host can come after the test's first ticket: a feeder ticket refused
        as the feeder empty (2) before the daemon's first feeder job is sent again, for 20 s."""
        ticket = list(ticket)
        feeder = dict(ticket).get(2) == 1
        end = time.time() + 20
        while True:
            out = os.path.join(root, "scans")
            shutil.rmtree(out, ignore_errors=True)
            args = [sys.executable, IMAGECLIENT, "--root", root, "--shmiopeer", SHMIOPEER, "scan"]
            args += [f"{i}={v}" for i, v in ticket]
            run = subprocess.run(args, capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr + d.text()[-3000:])
            lines = run.stdout.splitlines()
            refused = "<- JOB_STATUS (12 bytes): eRejectedJobTag=2" in lines
            if not feeder or getattr(d, "fed", False) or not refused or time.time() > end:
                break
            time.sleep(0.2)
        if feeder and not refused:
            d.fed = True
        images = []
        for l in lines:
            m = re.match(r"imageclient: image (\d+) \(side (\d)\): (\S+) \((\d+) x (\d+)\)$", l)
            if m:
                images.append((int(m.group(2)), m.group(3)))
        return lines, images

    def heard(self, lines):
        """The messages of the job in order, as the issue names them."""
        out = []
        for l in lines:
            if l.startswith("<- JOB_STATUS"):
                out.append(l.split(": ", 1)[1].split("=")[0])
            elif l.startswith("-> 8"):
                out.append(l[3:5])
            elif re.match(r"<- (REQUEST_MEMORY|TABLE_SELECTION|IMAGE_TICKET|END_IMAGE) ", l):
                out.append(l.split()[1] + (" " + l.split()[2][1:] if l.split()[1] in ("IMAGE_TICKET", "END_IMAGE") else ""))
        return out

    def check(self, d, images, width, height, colour):
        """Each image has the ticket's size and header, and is the scan video at the job's scale
        factors (those the image pipe was given with CP_BEGIN_JOB, imgpipe.log)."""
        with open(os.path.join(d.arm, "imgpipe.log")) as f:
            job = [l.split() for l in f if l.startswith("0x2001 ")][-1]
        self.assertEqual((int(job[4]), int(job[5])), (width, height), "the pipe's output size is the ticket's")
        fx, fy, average = int(job[6]), int(job[7]), 2 if job[10] == "2" else 1
        planes = 3 if colour else 1
        want = expected(width, height, fx, fy, planes, average)
        for side, path in images:
            with open(path, "rb") as f:
                data = f.read()
            header = f"{'P6' if colour else 'P5'}\n{width} {height}\n255\n".encode()
            self.assertEqual(data[:len(header)], header, path)
            # Decoded by Pillow (Debian's python3-pil, the system interpreter's).
            decoded = subprocess.run(["/usr/bin/python3", "-c", DECODE, path], capture_output=True, text=True, timeout=60)
            self.assertEqual(decoded.returncode, 0, decoded.stderr)
            self.assertEqual(decoded.stdout.split(), ["RGB" if colour else "L", str(width), str(height),
                                                      hashlib.sha256(want).hexdigest()],
                             f"side {side}: first wrong sample at byte "
                             f"{next((i for i, (a, b) in enumerate(zip(data[len(header):], want)) if a != b), None)}")

    def test_images_reach_the_client_equal_to_the_scan_video(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "feeder 2\n", tables=True)
            try:
                # Flatbed, colour, 300 dpi: a send of a letter page.
                colour = dict(FLATBED)
                colour.update({1: 1, 21: 2, 24: 300, 25: 300, 10: 1275, 11: 1650})
                lines, images = self.scan(d, root, colour.items())
                self.assertEqual(self.heard(lines), ["REQUEST_MEMORY", "88", "TABLE_SELECTION", "89", "eScanningPage",
                                                     "IMAGE_TICKET 204", "END_IMAGE 44", "eScanningDone"], "\n".join(lines))
                self.assertEqual(len(images), 1)
                # The set-up scans it at 600 x 300 (the scanner halves the lines) and the image
                # pipe averages pixel pairs: 300 x 300 dpi, 1275 x 1650.
                self.check(d, images, 1275, 1650, True)
                with open(os.path.join(d.arm, "imgpipe.log")) as f:
                    job = [l.split() for l in f if l.startswith("0x2001 ")][-1]
                self.assertEqual((job[2], job[10]), ("2550", "2"), "600 dpi in, averaged by 2")
                # Monochrome at 600 dpi.
                lines, images = self.scan(d, root, FLATBED)
                self.assertEqual(len(images), 1, "\n".join(lines))
                self.check(d, images, 2550, 3300, False)
                # A 50 % reduction.
                half = dict(FLATBED)
                half.update({10: 1275, 11: 1650, 36: 50000, 37: 50000})
                lines, images = self.scan(d, root, half.items())
                self.check(d, images, 1275, 1650, False)
                # The feeder, duplex, two sheets: four images, front and back of each.
                adf = dict(FLATBED)
                adf.update({2: 1, 5: 4})
                lines, images = self.scan(d, root, adf.items())
                self.assertEqual([s for s, _ in images], [0, 1, 0, 1], "\n".join(lines))
                self.check(d, images, 2550, 3300, False)
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()


    def test_a_jam_mid_feeder_ends_the_job_and_the_next_runs_whole(self):
        # Sheet 2 of 3 jams half a page in; the jam clears 1.5 s later. (Small pages of 1.6 s,
        # so that the image pipe has sheet 1 long done when the jam comes.)
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "feeder 3\nline-us 4000\njam 2\njam-clear-ms 1500\n", tables=True)
            try:
                adf = dict(FLATBED)
                adf.update({2: 1, 8: 600, 9: 800, 10: 600, 11: 800})
                lines, images = self.scan(d, root, adf.items())
                log = "\n".join(lines) + d.text()[-3000:]
                # Sheet 1 whole, then the jam and the flush; sheet 2's image is unusable and
                # not written; the job ends.
                self.assertEqual(self.heard(lines), ["REQUEST_MEMORY", "88", "TABLE_SELECTION", "89", "eScanningPage",
                                                     "IMAGE_TICKET 204", "eScanningPage", "END_IMAGE 44",
                                                     "IMAGE_TICKET 204", "END_IMAGE 44", "eScanningDone"], log)
                self.assertEqual(len(images), 1, log)
                self.check(d, images, 600, 800, False)
                ends = [l for l in lines if l.startswith("<- END_IMAGE")]
                self.assertTrue(ends[0].startswith("<- END_IMAGE (44 bytes): eUsableImage=1,"), log)
                self.assertTrue(ends[1].startswith("<- END_IMAGE (44 bytes): eUsableImage=0,"), log)
                self.assertIn("imageclient: image 1 unusable: not written (its strips stopped short)", lines, log)
                self.assertIn("<- EXCEPTION_STATUS (12 bytes): eJamError=1", lines)
                self.assertLess(lines.index("<- EXCEPTION_STATUS (12 bytes): eJamError=1"),
                                lines.index(ends[1]), "the jam comes before the flushed image's end")
                # The next job is whole: a flatbed page, then the sheet left in the feeder.
                later = []
                flatbed = dict(adf)
                flatbed[2] = 0
                for ticket, source in ((flatbed, "flatbed"), (adf, "feeder")):
                    more, images = self.scan(d, root, ticket.items())
                    self.assertEqual(self.heard(more)[-3:], ["IMAGE_TICKET 204", "END_IMAGE 44", "eScanningDone"],
                                     source + ":\n" + "\n".join(more))
                    self.assertEqual(len(images), 1, "\n".join(more))
                    self.check(d, images, 600, 800, False)
                    later += more
                # The jam's clearing reaches a client once the sheet is taken out.
                self.assertIn("<- EXCEPTION_STATUS (12 bytes): eJamError=0", lines + later)
                with open(os.path.join(d.arm, "kernel.log")) as f:
                    self.assertIn("FSS err 00000002 -- 02 00 00 00.", f.read(), "the driver read the jam bit")
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()

    def test_a_scanner_of_zero_line_time_scans_whole_pages(self):
        # Every page is over at once: the start of each scan (the calibration's, the page's)
        # still succeeds, the image is whole and no error reaches the client.
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "line-us 0\n", tables=True)
            try:
                for _ in range(2):
                    lines, images = self.scan(d, root, FLATBED)
                    self.assertFalse([l for l in lines if "eAppCommError" in l], "\n".join(lines))
                    self.assertEqual(self.heard(lines)[-1], "eScanningDone", "\n".join(lines))
                    self.check(d, images, 2550, 3300, False)
            finally:
                d.stop()


def capture(white, line, column, plane):
    """A calibration capture's sample (the image-pipe fake's rule, imgpipe.h)."""
    v = video(line, column, plane)
    return 160 + v // 4 if white else v // 32


def calibration(text):
    """What the last calibration printed of its parameters, and its offsets."""
    names = ["attr->mirror", "attr->inputWidth", "attr->imageWidth", "attr->avgDivisor", "prnudsnu_num_lines",
             "prnuOffsetFront", "prnuOffsetBack"]
    return {n: int(re.findall(re.escape(n) + r":(-?\d+)", text)[-1]) for n in names}


def levels(p, colour):
    """Per capture column of the table's span: (dark offsets, white levels in 1/2048) by
    channel, from the fake's captures as the tables are computed from them."""
    avg, lines = p["attr->avgDivisor"], p["prnudsnu_num_lines"]
    used, d = lines // 4, lines // 2 - 2
    out = {}
    for c in range(p["attr->inputWidth"] // avg):
        dsnu, white = [], []
        for ch in range(3 if colour else 1):
            trim = []
            for w in (False, True):
                s = [capture(w, 2 * y + k, c, ch) for y in range(used) for k in range(2)]
                trim.append(sum(s) - max(s) - min(s))
            dsnu.append(-(trim[0] // d))
            white.append(trim[1] * 2048 // d)
        out[c] = (dsnu, white)
    return out


def heads(p):
    """The capture columns where the front and back tables begin, and the table width."""
    avg, mirror, width_in, image = p["attr->avgDivisor"], p["attr->mirror"], p["attr->inputWidth"], p["attr->imageWidth"]
    fpx, bpx = p["prnuOffsetFront"], p["prnuOffsetBack"]
    if mirror in (1, 2):
        return (width_in - fpx - image) // avg, (width_in - bpx - image) // avg, image // avg
    return fpx // avg, bpx // avg, image // avg


def tables(p, colour):
    """The front and back non-uniformity tables (bytes) of the calibration, from the captures."""
    front, back, width = heads(p)
    mirror = p["attr->mirror"]
    lv = levels(p, colour)

    def entry(c):
        dsnu, white = lv[c]
        g, o = [], []
        for ch in range(len(dsnu)):
            g.append(0x3C13B000 // (white[ch] + dsnu[ch] * 2048) - 1024)
            o.append(0 if dsnu[ch] == 0 else 256 + 2 * dsnu[ch])
        w0 = g[0] | o[0] << 13
        w1 = 0
        if colour:
            w0 |= (g[1] & 0x7FF) << 21
            w1 = g[1] >> 11 | o[1] << 2 | g[2] << 10 | o[2] << 23
        return struct.pack("<II", w0, w1)

    f = b"".join(entry(front + j) for j in range(width))
    b = [entry(back + j) for j in range(width)]
    return f, b"".join(reversed(b) if mirror >= 2 else b)


def level_file(p, colour):
    """The level file of a PRNU job: per column of the tables' span its dark levels, then its
    white levels."""
    front, back, width = heads(p)
    lv = levels(p, colour)
    out = "DSNU Data\n"
    for c in range(min(front, back), min(front, back) + width + abs(back - front)):
        dsnu, white = lv[c]
        out += "".join(f"{-v} " for v in dsnu) + "".join(f"{w // 2048} " for w in white) + "\n"
    return out


class Calibration(unittest.TestCase):
    scan = Images.scan
    check = Images.check

    def test_calibration_first_jobs_give_the_scan_video(self):
        # The scanner asks for calibration: each job's pipe job is its calibration (job type
        # 4) and then the image job at the ticket's own sizes, whose images are the scan video.
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "feeder 2\n", tables=True)
            try:
                adf = dict(FLATBED)
                adf.update({2: 1, 5: 4})
                for ticket, sides in ((FLATBED, [0]), (list(adf.items()), [0, 1, 0, 1])):
                    with open(os.path.join(d.arm, "imgpipe.log")) as f:
                        before = len(f.readlines())
                    lines, images = self.scan(d, root, ticket)
                    self.assertEqual([side for side, _ in images], sides, "\n".join(lines))
                    jobs = [l[1] for l in self.pipe_log(d)[before:] if l[0] == "0x2001"]
                    self.assertEqual(len(jobs), 2, jobs)
                    self.assertEqual(jobs[0], "4", "the calibration first")
                    self.assertNotEqual(jobs[1], "4")
                    self.check(d, images, 2550, 3300, False)
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()

    def pipe_log(self, d):
        with open(os.path.join(d.arm, "imgpipe.log")) as f:
            return [l.split() for l in f]

    def test_calibration_tables_and_auto_colour_through_imageclient(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "", tables=True)
            try:
                # A flatbed job begins with its calibration scan: the table made from the
                # simulator's capture is loaded before the real scan.
                lines, images = self.scan(d, root, FLATBED)
                self.assertEqual(len(images), 1, "\n".join(lines))
                log = self.pipe_log(d)
                cal = [l for l in log if l[0] == "0x2001" and l[1] == "4"][-1]
                lut = [l for l in log if l[0] == "0x2007"][-1]
                self.assertEqual(lut[2], "7", "the table's companion word")
                p = calibration(d.text())
                front, back = tables(p, cal[9] == "1")
                with open(os.path.join(d.arm, "prnu-tables.bin"), "rb") as f:
                    loaded = f.read()
                half = len(loaded) // 2
                self.assertEqual(loaded[:len(front)], front, p)
                self.assertEqual(loaded[half:half + len(back)], back, p)

                # A PRNU job (scan type 4) leaves the levels of the same captures in the board's
                # "/tmp/mnt/dsnuprnu.txt" and ends as a job.
                c = Client()
                prnu = dict(FLATBED)
                prnu[1] = 4
                self.assertEqual(c.job(list(prnu.items())), ["eScanningDone=0"])
                c.close()
                self.assertIn("PLC:  PRNU job table made", d.text())
                p = calibration(d.text())
                colour = [l for l in self.pipe_log(d) if l[0] == "0x2001" and l[1] == "4"][-1][9] == "1"
                with open(os.path.join(d.arm, "tmp", "mnt", "dsnuprnu.txt")) as f:
                    self.assertEqual(f.read(), level_file(p, colour))

                # Auto colour sense (eColorSpace 0xFF) on the simulator's colour page, then on a
                # grey one: the IMAGE_TICKET's colour space and result.
                acs = dict(FLATBED)
                acs[21] = 0xFF
                for page, want in (("", "eColorSpace=3,.* eAcsResult=1$"), ("page grey\n", "eColorSpace=7,.* eAcsResult=2$")):
                    with open(os.path.join(d.arm, "imgpipe.conf"), "w") as f:
                        f.write(page)
                    lines, images = self.scan(d, root, acs.items())
                    self.assertEqual(len(images), 1, "\n".join(lines))
                    ticket = [l for l in lines if l.startswith("<- IMAGE_TICKET")]
                    self.assertEqual(len(ticket), 1, "\n".join(lines))
                    self.assertRegex(ticket[0], want)
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()


class Detection(unittest.TestCase):
    """Currency detection (eCurrencyDetection): the scanner simulator's page with and without
    the detection component's marker ("marker X Y" in scanhw.conf)."""
    scan = Images.scan

    def results(self, d, root, ticket):
        """The eCurrencyDetectionResult of each END_IMAGE of one job through imageclient."""
        lines, images = self.scan(d, root, ticket)
        ends = [l for l in lines if l.startswith("<- END_IMAGE")]
        self.assertEqual(len(ends), len(images), "\n".join(lines))
        out = []
        for l in ends:
            m = re.search(r"eCurrencyDetectionResult=(\d+)", l)
            self.assertIsNotNone(m, l)
            out.append(int(m.group(1)))
        return out

    def test_the_result_reaches_end_image_and_the_next_job_runs(self):
        detect = dict(FLATBED)
        detect[61] = 2
        capture = dict(FLATBED)
        capture[61] = 1
        adf = dict(detect)
        adf.update({2: 1, 5: 4})
        for scanhw, found in (("feeder 2\nmarker 1200 1500\n", 1), ("feeder 2\n", 2)):
            with self.subTest(marker=found == 1), tempfile.TemporaryDirectory() as root:
                d = Daemon(root, scanhw, tables=True)
                try:
                    # In the daemon (2): 1 found, 2 not found, for each image; the flatbed twice,
                    # then the duplex feeder (two sheets, four sides).
                    self.assertEqual(self.results(d, root, detect.items()), [found], d.text()[-3000:])
                    self.assertEqual(self.results(d, root, detect.items()), [found], d.text()[-3000:])
                    self.assertEqual(self.results(d, root, adf.items()), [found] * 4, d.text()[-3000:])
                    # The detection capture for the formatter (1): END_IMAGE at once, no result
                    # of the daemon's own.
                    self.assertEqual(self.results(d, root, capture.items()), [0], d.text()[-3000:])
                    # And a job without detection after them.
                    lines, images = self.scan(d, root, FLATBED)
                    self.assertEqual(len(images), 1, "\n".join(lines))
                    self.assertIsNone(d.proc.poll(), "the daemon runs on")
                finally:
                    d.stop()

    def test_cancelled_detection_jobs_leave_no_result_behind(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "marker 1200 1500\n", tables=True)
            try:
                detect = dict(FLATBED)
                detect[61] = 2
                c = Client()
                # Cancelled before the scan (the detection threads have the job, no strip) and
                # mid-scan (strips on their way): each image's result comes after the job's end.
                for after in (TABLE_SELECTION, IMAGE_TICKET):
                    heard = c.job(list(detect.items()), cancel_after=after)
                    self.assertEqual(heard[-1], "eScanningDone=0", d.text()[-3000:])
                c.close()
                # The next detection job gets its own result, not a cancelled job's.
                self.assertEqual(self.results(d, root, detect.items()), [1], d.text()[-3000:])
                # Cancelled again, then a job without detection while the result comes.
                c = Client()
                heard = c.job(list(detect.items()), cancel_after=IMAGE_TICKET)
                self.assertEqual(heard[-1], "eScanningDone=0", d.text()[-3000:])
                self.assertEqual(c.job(FLATBED), FLATBED_HEARD, d.text()[-3000:])
                c.close()
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()

    def test_a_job_detection_cannot_take_runs_without_it(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, "marker 1200 1500\n", tables=True)
            try:
                # A strip enlarged four times, 8000 pixels wide: reduced for detection it would
                # be wider than the detection lines. The job runs, its END_IMAGE carries no
                # result.
                wide = dict(FLATBED)
                wide.update({61: 2, 8: 2000, 9: 100, 10: 8000, 11: 400, 36: 400000, 37: 400000})
                self.assertEqual(self.results(d, root, wide.items()), [0], d.text()[-3000:])
                self.assertIn("currency detection cannot take this job's sizes", d.text())
                detect = dict(FLATBED)
                detect[61] = 2
                self.assertEqual(self.results(d, root, detect.items()), [1], d.text()[-3000:])
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()


class Copy(unittest.TestCase):
    def test_a_copy_reaches_the_printers_spool_as_it_was_scanned(self):
        from zvkPrinter import Printer
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as printer_root:
            printer = Printer(ZVKHOST, printer_root)
            d = Daemon(root, "", tables=True)
            try:
                printer.wait_line("Finished with Netvora Startup", 120)
                half = dict(FLATBED)
                half.update({10: 1275, 11: 1650, 36: 50000, 37: 50000})
                args = [sys.executable, IMAGECLIENT, "--root", root, "--shmiopeer", SHMIOPEER, "--printer",
                        "127.0.0.1:9100", "copy"] + [f"{i}={v}" for i, v in half.items()]
                run = subprocess.run(args, capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr + d.text()[-3000:])
                scanned = os.path.join(root, "scans", "image-1.pnm")
                with open(scanned, "rb") as f:
                    image = f.read()
                self.assertIn(f"imageclient: image 0 printed to 127.0.0.1:9100 ({len(image)} bytes)", run.stdout)
                spooled = os.path.join(printer_root, "spool", "job-00001.prn")
                printer.wait_line("printed in %s (%d bytes)" % (spooled, len(image)))
                with open(spooled, "rb") as f:
                    self.assertTrue(f.read() == image, "the spooled page is the scanned image byte for byte")
                self.assertTrue(image.startswith(b"P5\n1275 1650\n255\n"))
            finally:
                d.stop()
                printer.stop()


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


# The log server's client: the admission text of the daemon's setting, the board line, the MOTD.
ADMIT = "7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f853"
BOARD = "* boardID=Ossel * ASIC=TAMBER * 256MB installed\n"
MOTD = "Scan board of the lab printer.\n"
FLATBED_ARGS = [f"{i}={v}" for i, v in FLATBED]


def nc(shell):
    """What `shell | nc -N 127.0.0.1 5678` prints (the admission text is $ADMIT)."""
    run = subprocess.run(["sh", "-c", shell + " | nc -N 127.0.0.1 5678"], capture_output=True,
                         env=dict(os.environ, ADMIT=ADMIT), timeout=60)
    return run.stdout.decode("latin-1")


class LogDaemon(Daemon):
    """The daemon with the admission setting (owner-only) and the MOTD in its run folder."""

    def __init__(self, root, setting=True):
        arm = os.path.join(root, "arm")
        os.makedirs(arm)
        if setting:
            fd = os.open(os.path.join(arm, "scanctl.conf"), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, f"log-admission={ADMIT}\n".encode())
            os.close(fd)
        with open(os.path.join(arm, "motd"), "w") as f:
            f.write(MOTD)
        self.root = root
        super().__init__(root, "", tables=True)
        self.wait_text("LOGS: Entering service loop")

    def wait_count(self, what, count, timeout=60):
        end = time.time() + timeout
        while self.text().count(what) < count:
            if time.time() > end or self.proc.poll() is not None:
                raise AssertionError(f"not {count} {what!r} in:\n" + self.text()[-3000:])
            time.sleep(0.05)

    def scan(self):
        run = subprocess.run([sys.executable, IMAGECLIENT, "--root", self.root, "--shmiopeer", SHMIOPEER, "scan",
                              *FLATBED_ARGS], capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            raise AssertionError(run.stdout + run.stderr + self.text()[-3000:])


class LogSections(unittest.TestCase):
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
                d.wait_text("LOGS: option val = 8")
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
                d.wait_text("LOGS: option val = 30")
                d.wait_text("CP: log used ")
                self.assertFalse(os.path.exists(os.path.join(d.arm, "logfile")), "the temporary log is removed")
                self.assertIsNone(d.proc.poll(), "the daemon runs on")
            finally:
                d.stop()


class LogClients(unittest.TestCase):
    def test_each_client_loses_only_its_own_connection(self):
        with tempfile.TemporaryDirectory() as root:
            d = LogDaemon(root)
            try:
                # The text in two pieces a second apart.
                got = nc("(printf '%s' \"$(echo $ADMIT | cut -c1-20)\"; sleep 1; printf '%s' \"$(echo $ADMIT | cut -c21-)\"; printf 8)")
                self.assertTrue(got.startswith(MOTD + BOARD), got[:300])
                # A wrong text: nothing, and the next client is served.
                self.assertEqual(nc("printf '%s8' 7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f854"), "")
                d.wait_text("LOGS: Not Authorized!")
                # A silent client holds the server only for its wait; the one behind it is served.
                silent = socket.create_connection(("127.0.0.1", 5678))
                connected = time.time()
                d.wait_count("LOGS: accepted incoming connection", 3)
                got = nc("(printf '%s' \"$ADMIT\"; printf 8)")
                self.assertIn(BOARD, got)
                silent.settimeout(30)
                self.assertEqual(silent.recv(100), b"", "the silent one is closed")
                silent.close()
                # (The server's 5 s for the silent one began at its accept, after the connect.)
                self.assertGreater(time.time() - connected, 4.5, "it waited for the silent one first")
                d.wait_text("LOGS: tcpRead() failed")
                self.assertIsNone(d.proc.poll())
            finally:
                d.stop()

    def test_without_the_setting_nobody_is_admitted(self):
        with tempfile.TemporaryDirectory() as root:
            d = LogDaemon(root, setting=False)
            try:
                self.assertEqual(nc("(printf '%s' \"$ADMIT\"; printf 8)"), "")
                d.wait_text("LOGS: nobody is admitted: no settings file /etc/scanctl.conf")
                self.assertIsNone(d.proc.poll())
            finally:
                d.stop()


def main():
    global SCANCTL
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--scanctl":
        print(__doc__)
        return 2
    SCANCTL = args[1]
    args = args[2:]
    global SHMIOPEER, ZVKHOST
    while len(args) >= 2 and args[0] in ("--shmiopeer", "--zvkhost"):
        if args[0] == "--shmiopeer":
            SHMIOPEER = args[1]
        else:
            ZVKHOST = args[1]
        args = args[2:]
    prog = unittest.main(argv=[sys.argv[0], "-v", *args], exit=False)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
