#!/usr/bin/env python3
"""scanctl end to end over the stand-ins, in a network namespace of its own.

usage: e2e_scanctl.py --scanctl PATH [unittest names...]
"""
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SCANCTL = None
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", ".."))
IMAGECLIENT = os.path.join(TOP, "tools", "imageclient")


def _load_imageclient():
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("imageclient", IMAGECLIENT)
    found = importlib.util.spec_from_loader("imageclient", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


ic = _load_imageclient()

STARTUP_LINES = [
    "CPBS: asic = TAMBER B.1",
    "CPBS: boardid = Ossel",
    "SCANCTL:  I'm in control here.",
    "SCANCTL:  Initialize the memory manager.",
    "SCANCTL:  (1, 3874624, 3874624) = (FBC, FBB, LFBB)",
    "DBS: Open socket on port 0x00000e27.",
    "DBS: Sending safe arrival call.",
    "PLC:  spinning CDD thread",
    "PLC:  THREAD_READY -> PLC",
    "PLC:  spinning CDS thread",
    "PLC:  THREAD_READY -> PLC",
    "PLC:  cpbType =  Ossel",
    "JC:   Wait until ICLIP accepts an image client connection",
]
THREADS = {"PLC", "SIGS", "DELS", "DBS", "SC", "detect", "cds", "ICLIP", "LOGS"}
READY = "JC:   Wait until ICLIP accepts an image client connection"


class Daemon:
    """A running scanctl whose output is collected line by line."""

    def __init__(self, root, args=(), board=None, env_extra=None):
        env = dict(os.environ, ARMDRV_RUN_DIR=os.path.join(root, "arm"), **(env_extra or {}))
        os.makedirs(env["ARMDRV_RUN_DIR"], exist_ok=True)
        if board:
            with open(os.path.join(env["ARMDRV_RUN_DIR"], "cpbsys.conf"), "w") as f:
                f.write(board)
        self.root = root
        self.proc = subprocess.Popen([SCANCTL, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=env)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait_line(self, pattern, timeout=20):
        rx = re.compile(pattern)
        end = time.time() + timeout
        with self.cond:
            i = 0
            while True:
                while i < len(self.lines):
                    if self.lines[i] is None:
                        raise AssertionError(f"scanctl ended before {pattern!r}:\n" + self.text())
                    if rx.search(self.lines[i]):
                        return i
                    i += 1
                left = end - time.time()
                if left <= 0:
                    raise AssertionError(f"no line {pattern!r} in:\n" + self.text())
                self.cond.wait(left)

    def image_client(self):
        """Connects the first image client (job control waits for it) and reads CPB_READY."""
        c = connect(3600)
        c.settimeout(10)
        greeting = b""
        while len(greeting) < 108:
            chunk = c.recv(108 - len(greeting))
            if not chunk:
                raise AssertionError("no CPB_READY:\n" + self.text())
            greeting += chunk
        self.client = c
        self.wait_line(re.escape("JC:   CPB version is 1.115"))
        return greeting

    def text(self):
        return "\n".join(l for l in self.lines if l is not None)

    def threads(self):
        names = set()
        task = f"/proc/{self.proc.pid}/task"
        for t in os.listdir(task):
            try:
                with open(f"{task}/{t}/comm") as f:
                    names.add(f.read().strip())
            except OSError:
                pass
        return names

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(10)
        finally:
            self.reader.join(5)
            self.proc.stdout.close()


def request(s, rid, value):
    s.sendall(struct.pack("<II", rid, value))


def reply(s, timeout=5):
    s.settimeout(timeout)
    data = b""
    while len(data) < 8:
        chunk = s.recv(8 - len(data))
        if not chunk:
            return None
        data += chunk
    return struct.unpack("<II", data)


def closed(s, timeout=5):
    s.settimeout(timeout)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


def connect(port=3623, timeout=10):
    end = time.time() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.1)


def via_nc(hex_requests):
    """The requests through xxd and nc; the replies as hex."""
    out = subprocess.run(f"printf '%s' {hex_requests} | xxd -r -p | nc -N 127.0.0.1 3623 | xxd -p", shell=True,
                         capture_output=True, text=True, timeout=20)
    return out.stdout.replace("\n", "")


def hexreq(rid, value):
    return struct.pack("<II", rid, value).hex()


class StartUp(unittest.TestCase):
    def test_lines_threads_image_pipe_and_interrupt(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root)
            try:
                d.wait_line(re.escape(READY))
                at = 0
                for want in STARTUP_LINES:
                    found = [i for i, l in enumerate(d.lines[at:], at) if l == want]
                    self.assertTrue(found, f"{want!r} missing or out of order:\n{d.text()}")
                    at = found[0] + 1
                time.sleep(0.3)
                self.assertEqual(d.threads(), THREADS)
                with open(os.path.join(root, "arm", "imgpipe.log")) as f:
                    log = f.read()
                self.assertEqual(log, "0x2000 14 " + " ".join(f"{i} 0" for i in range(14)) + "\n0x2019 1 0 1\n")
            finally:
                status = d.stop(signal.SIGINT)
            self.assertEqual(status, -signal.SIGINT, "Ctrl-C ends the daemon")

    def test_board_from_the_run_folder(self):
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root, board="asicId=0x2600\nboardId=7\n")
            try:
                d.wait_line(re.escape("PLC:  cpbType =  unknown"))
            finally:
                self.assertEqual(d.stop(), -signal.SIGTERM)


class Debug(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory()
        cls.d = Daemon(cls.root.name)
        cls.d.wait_line(re.escape(READY))
        cls.d.image_client()

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()
        cls.root.cleanup()

    def test_requests_through_nc(self):
        cases = [
            ("attach, or, xor, detach",
             [(0, 0), (1, 0), (2, 0x20), (3, 0x20), (4, 0)],
             [(0x80000000, 0), (0x80000002, 0x20), (0x80000003, 0)]),
            ("id 2 unattached", [(2, 0x20), (0, 0)], []),
            ("id 7 is unrecognized", [(0, 0), (1, 0), (7, 1), (2, 1)], [(0x80000000, 0)]),
        ]
        for name, reqs, replies in cases:
            with self.subTest(name):
                got = via_nc("".join(hexreq(*r) for r in reqs))
                self.assertEqual(got, "".join(struct.pack("<II", *r).hex() for r in replies))
        self.d.wait_line(re.escape("DBS:   invalid client request id = 2 in state = 0"))
        self.d.wait_line(re.escape("DBS:   unrecognized client request: (0x00000007, 0x00000001) = (id, value)"))

    def test_a_second_client_waits_for_the_first(self):
        a = connect()
        request(a, 0, 0)
        self.assertEqual(reply(a), (0x80000000, 0))
        request(a, 1, 0)
        request(a, 2, 0x100)
        self.assertEqual(reply(a), (0x80000002, 0x100))
        b = connect()
        request(b, 0, 0)
        with self.assertRaises(socket.timeout):
            reply(b, timeout=0.5)
        request(a, 4, 0)  # detach: pipeline control sees it, then the connection closes
        self.assertTrue(closed(a))
        self.assertEqual(reply(b), (0x80000000, 0), "served once the first has gone")
        request(b, 1, 0)
        request(b, 3, 0x100)
        self.assertEqual(reply(b), (0x80000003, 0))
        b.close()
        a.close()

    def test_a_client_that_goes_away_mid_request(self):
        c = connect()
        c.sendall(b"\x00\x00\x00")
        c.close()
        # The server goes on serving.
        self.assertEqual(via_nc(hexreq(0, 0) + hexreq(1, 0) + hexreq(2, 0) + hexreq(4, 0)),
                         struct.pack("<IIII", 0x80000000, 0, 0x80000002, 0).hex())


class PortHeld(unittest.TestCase):
    def test_startup_completes_and_listens_later(self):
        holder = subprocess.Popen(["nc", "-l", "3623"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        try:
            end = time.time() + 5
            while time.time() < end:  # until nc holds the port
                with socket.socket() as s:
                    try:
                        s.bind(("0.0.0.0", 3623))
                    except OSError:
                        break
                time.sleep(0.05)
            with tempfile.TemporaryDirectory() as root:
                d = Daemon(root)
                try:
                    d.wait_line(re.escape("DBS:  Failed to serve socket."), timeout=45)
                    d.wait_line(re.escape(READY), timeout=10)
                    d.image_client()
                    reuse = [l for l in d.lines if l and l.startswith("FS: 98: Address already in use")]
                    self.assertGreaterEqual(len(reuse), 25)
                    holder.kill()
                    holder.wait()
                    c = connect(timeout=15)
                    request(c, 0, 0)
                    self.assertEqual(reply(c), (0x80000000, 0))
                    c.close()
                    cpu = open(f"/proc/{d.proc.pid}/stat").read().rsplit(")", 1)[1].split()
                    self.assertLess((int(cpu[11]) + int(cpu[12])) / os.sysconf("SC_CLK_TCK"), 10,
                                    "no spinning while the port was taken")
                finally:
                    self.assertEqual(d.stop(), -signal.SIGTERM)
        finally:
            holder.kill()
            holder.wait()


# CPB_READY over the scan-mode support stand-in's scanner database.
CPB_READY = ic.message(35, [(i, struct.pack("<i", v)) for i, v in zip(
    [55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 1], [0, -1, 236, 120, 236, 143, 0, 120, 0, 0, 0, 0, 600])])


def ticket(**values):
    return ic.message(1, [(ic.NAMES[k], ic.word(v)) for k, v in values.items()])


def status(t, aid, value, length=1):
    return struct.pack("<BBHHHI", t, 0, 12, aid, length, value)


class ImageClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory()
        cls.d = Daemon(cls.root.name)
        cls.d.wait_line(re.escape(READY))

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()
        cls.root.cleanup()

    def client(self):
        s = connect(3600)
        r = ic.Reader(s)
        self.assertEqual(r.next(10), CPB_READY, "CPB_READY byte for byte")
        return s, r

    def test_probe_version_and_invalid_requests(self):
        s, r = self.client()
        cases = [
            ("a probe comes back as it went", ic.message(36, [(1, ic.word(0xCAFE))]), ic.message(36, [(1, ic.word(0xCAFE))])),
            ("a bare probe", ic.message(36), ic.message(36)),
            ("the version", ic.message(127, [(1, ic.word(1))]), b"\xff\x00\x10\x00\x01\x00\x06\x001.115\x00\x00\x00"),
            ("first attribute 9", ic.message(127, [(9, ic.word(0))]), struct.pack("<BBHHHI", 255, 0, 12, 255, 1, 9)),
        ]
        for name, sent, want in cases:
            with self.subTest(name):
                s.sendall(sent)
                self.assertEqual(r.next(), want)
        s.close()

    def test_rejections_whole_in_pieces_and_long(self):
        cases = [
            ("ADF without paper", ticket(eScanSource=1), 2),
            ("flatbed duplex", ticket(eScanSource=0, eInputDuplexMode=4), 1),
            ("too wide", ticket(eXScanSizeFront=6000), 7),
            # Accepted by job control, refused by the pipeline: it would stop the thread.
            ("currency detection 3", ticket(eScanSource=0, eXScanSizeFront=5100, eScaleFactorX=100000,
                                            eScaleFactorY=100000, eCurrencyDetection=3), 3),
            ("no scale factors", ticket(eScanSource=0, eXScanSizeFront=5100), 3),
        ]
        s, r = self.client()
        for name, t, code in cases:
            for form in ("whole", "one byte at a time", "long form"):
                with self.subTest(f"{name}, {form}"):
                    data = t
                    if form == "long form":
                        data = ic.message(1, [(a, v[:l]) for a, l, v in ic.attributes(t)], long_form=True)
                    if form == "one byte at a time":
                        for b in data:
                            s.sendall(bytes([b]))
                            time.sleep(0.001)
                    else:
                        s.sendall(data)
                    self.assertEqual(r.next(), status(33, 4, code))
        self.d.wait_line(re.escape("JC: requested eXScanSizeFront 6000 is larger than scanner supported width 5340"))
        self.d.wait_line(re.escape("PLC:  ticket refused: eCurrencyDetection is not 0, 1 or 2"))
        s.close()

    def test_a_second_client_waits_and_a_new_one_is_greeted_first(self):
        a, ra = self.client()
        b = connect(3600)
        rb = ic.Reader(b)
        self.assertIsNone(rb.next(0.5), "not greeted while the first is served")
        a.sendall(ticket(eScanSource=1))
        self.assertEqual(ra.next(), status(33, 4, 2))
        a.close()
        self.assertEqual(rb.next(10), CPB_READY)
        b.sendall(ic.message(36))
        self.assertEqual(rb.next(), ic.message(36))
        b.close()

    def test_bad_headers_drop_only_that_client(self):
        cases = [("length 0", "01000000"), ("length 3", "01000300"), ("long length 7", "0100ffff07000000"),
                 ("long length 0xFFFFFFFF", "0100ffffffffffff")]
        for name, hexbytes in cases:
            with self.subTest(name):
                tool = ["socat", "-t", "5", "-", "TCP:127.0.0.1:3600"] if "long" in name else ["nc", "-q", "5",
                                                                                             "127.0.0.1", "3600"]
                out = subprocess.run(tool, input=bytes.fromhex(hexbytes), capture_output=True, timeout=20)
                self.assertEqual(out.stdout, CPB_READY, "greeted, then dropped")
                self.d.wait_line(re.escape("ICLIP: connection broken"))
        s, r = self.client()
        s.sendall(ic.message(36))
        self.assertEqual(r.next(), ic.message(36), "the service goes on")
        s.close()

    def test_the_command_line_client(self):
        out = subprocess.run([sys.executable, IMAGECLIENT, "--wait", "0.3", "probe", "7", "--", "version", "--", "ticket",
                              "eScanSource=1", "--", "config", "11=0"], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertTrue(lines[0].startswith("<- CPB_READY (108 bytes): eMaxPixelsLeadFb=0, eMaxPixelsLeftFb=4294967295"),
                        lines[0])
        self.assertIn("<- STATUS_PROBE (12 bytes): 1=7", lines)
        self.assertIn("<- SCANNER_CONFIG_REPLY (16 bytes): eCPBfwver='1.115'", lines)
        self.assertIn("<- JOB_STATUS (12 bytes): eRejectedJobTag=2", lines)
        self.assertIn("-> SCANNER_CONFIG_REQUEST (12 bytes): eScannerFBDoor=0", lines)


class Death(unittest.TestCase):
    def test_a_dead_thread_reaches_the_client(self):
        with tempfile.TemporaryDirectory() as root:
            # The scanner control stand-in stops when asked to park the head.
            d = Daemon(root, env_extra={"SCANCTL_STANDIN_SC_STOP_ON": "06050005"})
            try:
                d.wait_line(re.escape(READY))
                s = connect(3600)
                r = ic.Reader(s)
                self.assertEqual(r.next(10), CPB_READY)
                s.sendall(ic.message(127, [(5, ic.word(0))]))
                m = r.next(10)
                self.assertIsNotNone(m, d.text())
                self.assertEqual(m[0], 34)
                (aid, length, value), = ic.attributes(m)
                self.assertEqual(aid, 7, "eCPBDead")
                self.assertRegex(value[:length].decode(), r"^sn \d+\x00$")
                self.assertEqual(len(m), 8 + ((length + 3) & ~3))
                # Once the client has heard, the process ends at once, not after the 5 s delay.
                self.assertEqual(d.proc.wait(3), 70, "the process ends once the client has heard")
            finally:
                d.stop()


class Soak(unittest.TestCase):
    """Hostile peers on both listeners for a bounded time (fixed seeds): random bytes, bad and cut
    headers, attribute lists of random ids and lengths, slow senders, floods of connections and
    of half-open ones; afterwards both services answer a normal client, the daemon runs on and
    printed no sanitizer report."""
    SECONDS = 25

    def image_peer(self, rng, end):
        while time.time() < end:
            kind = rng.randrange(5)
            try:
                with socket.create_connection(("127.0.0.1", 3600), timeout=2) as s:
                    if kind == 0:
                        s.sendall(rng.randbytes(rng.randrange(1, 4096)))
                    elif kind == 1:  # a header that promises more than comes
                        s.sendall(struct.pack("<BBH", rng.randrange(256), 0, rng.randrange(4, 65536)))
                    elif kind == 2:  # a message of random attributes
                        attrs = [(rng.randrange(1, 200), rng.randbytes(rng.randrange(0, 40))) for _ in range(8)]
                        s.sendall(ic.message(rng.choice([1, 36, 127, rng.randrange(256)]), attrs))
                    elif kind == 3:  # a slow sender
                        for b in rng.randbytes(20):
                            s.sendall(bytes([b]))
                            time.sleep(0.1)
                    else:  # connected and gone, or left half-open for a while
                        time.sleep(rng.random())
                    s.settimeout(0.2)
                    try:
                        s.recv(4096)
                    except OSError:
                        pass
            except OSError:
                time.sleep(0.05)

    def debug_peer(self, rng, end):
        while time.time() < end:
            try:
                with socket.create_connection(("127.0.0.1", 3623), timeout=2) as s:
                    # Requests of unknown ids (the known ones change the debug flags, as they
                    # should), then a cut one.
                    records = b"".join(struct.pack("<II", rng.randrange(16, 1 << 32), rng.randrange(1 << 32))
                                       for _ in range(rng.randrange(1, 64)))
                    s.sendall(records + rng.randbytes(rng.randrange(8)))
            except OSError:
                time.sleep(0.05)

    def flood(self, end):
        while time.time() < end:
            held = []
            for _ in range(100):
                try:
                    held.append(socket.create_connection(("127.0.0.1", 3600), timeout=0.5))
                except OSError:
                    break
            time.sleep(0.5)
            for h in held:
                h.close()

    def test_hostile_peers_then_normal_clients(self):
        import random
        with tempfile.TemporaryDirectory() as root:
            d = Daemon(root)
            try:
                d.wait_line(re.escape(READY))
                end = time.time() + self.SECONDS
                peers = [threading.Thread(target=self.image_peer, args=(random.Random(seed), end)) for seed in (1, 2, 3)]
                peers += [threading.Thread(target=self.debug_peer, args=(random.Random(4), end)),
                          threading.Thread(target=self.flood, args=(end,))]
                for t in peers:
                    t.start()
                for t in peers:
                    t.join(self.SECONDS + 30)
                self.assertIsNone(d.proc.poll(), "the daemon ended under the soak:\n" + d.text()[-4000:])
                s = connect(3600, timeout=20)
                r = ic.Reader(s)
                # the proxy keeps what the hostile peers' requests still got for the next client:
                # their job statuses and configuration replies may come before the greeting
                first, leftovers = r.next(20), []
                while first is not None and first[:1] in (bytes([33]), bytes([255])) and len(leftovers) < 16:
                    leftovers.append(first)
                    first = r.next(20)
                self.assertEqual(first, CPB_READY, "a normal image client is greeted (after %r)" % leftovers)
                s.sendall(ic.message(36, [(1, ic.word(0xBEEF))]))
                self.assertEqual(r.next(10), ic.message(36, [(1, ic.word(0xBEEF))]))
                s.close()
                self.assertEqual(via_nc(hexreq(0, 0) + hexreq(4, 0)), struct.pack("<II", 0x80000000, 0).hex(),
                                 "the debug server answers")
                for mark in ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"):
                    self.assertNotIn(mark, d.text())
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
