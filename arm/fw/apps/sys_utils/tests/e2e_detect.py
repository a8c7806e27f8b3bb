#!/usr/bin/env python3
"""detect_app end to end in a network namespace of its own: images made with Pillow sent in
strips over TCP 9333 (protocol 1) and in pieces through "/dev/shmiob2" (protocol 2, with
detectfeed as the formatter's end, and shmiopeer as a far end that sends and goes), refused requests with the next client served, and the log
on TCP 9444 read with nc.

usage: e2e_detect.py --app PATH --feed PATH --peer PATH [unittest names...]
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image, ImageDraw

APP = None
FEED = None
PEER = None
LIMIT = 0x230000
# Time-outs of the ARM programs' selects run at this factor: the 30 s a started record may
# take become 3 s.
SCALE = "0.1"


def grey_page(width, height, marker_at=None, seed=0):
    """A grey page with text-like strokes; the marker's 64 x 16 block at (x, y) when asked."""
    img = Image.new("L", (width, height), 150)
    draw = ImageDraw.Draw(img)
    for k in range(40):
        x = (seed * 131 + k * 97) % max(1, width - 200)
        y = (seed * 71 + k * 53) % max(1, height - 20)
        draw.rectangle([x, y, x + 150, y + 3], fill=60)
    if marker_at is not None:
        mx, my = marker_at
        for k in range(4):
            draw.rectangle([mx + 16 * k, my, mx + 16 * k + 15, my + 15], fill=20 if k % 2 == 0 else 235)
    return img


def request(rid, proto, height, width, rtype=1, image=0, piece_bytes=0, piece_lines=0):
    size = (height * width + 2**31) % 2**32 - 2**31  # the 32-bit word, as the formatter's would wrap
    words = [rid, proto, rtype, image, height, width, size, 0, piece_bytes, piece_lines]
    return struct.pack("<10i", *words) + bytes(128 - 40)


def strip_header(lines, line_bytes, last):
    return struct.pack("<8i", 0, 0, 0, 0, lines, line_bytes, 0, 1 if last else 0) + bytes(128 - 32)


def read_all(sock, timeout=60):
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def read_exact(sock, n, timeout=60):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class Output:
    """A process whose standard output is collected line by line."""

    def __init__(self, args, env, stdin=None):
        self.proc = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, text, start=0, timeout=60):
        end = time.time() + timeout
        with self.cond:
            while True:
                for i, line in enumerate(self.lines[start:], start):
                    if text in line:
                        return i
                left = end - time.time()
                if left <= 0:
                    raise AssertionError(f"no line with {text!r} in {self.lines[-20:]}")
                self.cond.wait(min(left, 0.2))

    def count(self, text):
        with self.cond:
            return sum(text in line for line in self.lines)

    def stop(self):
        """Ends the process; every line it wrote has been collected on return."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join(timeout=60)
        self.proc.stdout.close()


class DetectApp(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="detect-")
        self.run_dir = os.path.join(self.dir.name, "arm")
        os.makedirs(self.run_dir)
        with open(os.path.join(self.run_dir, "kernel.log"), "w") as f:
            f.write("kernel: board up\n")
        self.env = dict(os.environ, ARMDRV_RUN_DIR=self.run_dir, ARMDRV_TIMEOUT_SCALE=SCALE)
        self.app = Output([APP], self.env)
        self.app.wait_line("ACPs: Now do TCP accept and wait ...")
        self.feed = None
        self.ended = False

    def all_lines_in(self):
        """Stops detect_app, still running, once all it wrote is read: lines it wrote before a
        reply may not have been read yet when the reply comes."""
        self.assertIsNone(self.app.proc.poll(), "detect_app ended")
        self.app.stop()
        self.ended = True

    def tearDown(self):
        if self.feed is not None:
            self.feed.proc.stdin.close()
            self.feed.proc.wait(timeout=30)
            self.feed.stop()
        if not self.ended:
            self.assertIsNone(self.app.proc.poll(), "detect_app ended")
        self.app.stop()
        self.dir.cleanup()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", 9333), timeout=60)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def save(self, img, name):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(img.tobytes())
        return path

    def proto1(self, rid, img, strip_lines=64, header_width=None):
        """Sends the page in strips; the bytes that come back before the server closes."""
        width, height = img.size
        raw = img.tobytes()
        with self.connect() as s:
            s.sendall(request(rid, 1, height, width))
            for top in range(0, height, strip_lines):
                lines = min(strip_lines, height - top)
                s.sendall(strip_header(lines, header_width or width, top + lines >= height))
                s.sendall(raw[top * width:(top + lines) * width])
            return read_all(s)

    def assert_served(self, rid=99):
        """The next client is served: a page with the marker gives a find."""
        got = self.proto1(rid, grey_page(640, 200, marker_at=(300, 100)))
        self.assertEqual(struct.unpack("<4i", got), (1, rid, 0, 1))

    def start_feed(self):
        self.feed = Output([FEED, "shmiob", "2"], self.env, stdin=subprocess.PIPE)
        self.feed.wait_line("open")

    def feed_send(self, path, piece, last=True):
        start = len(self.feed.lines)
        self.feed.proc.stdin.write(f"send {path} {piece}{'' if last else ' nolast'}\n")
        self.feed.proc.stdin.flush()
        return start


class Protocol1(DetectApp):
    def test_pages_give_their_results(self):
        cases = [
            # page, strip lines, result
            (grey_page(1280, 1792, marker_at=(900, 1740)), 64, 1),  # the largest page, marker in its last lines
            (grey_page(1280, 1792, seed=3), 64, 0),
            (grey_page(1000, 333, marker_at=(5, 7), seed=1), 5, 1),
            (grey_page(1000, 333, marker_at=(936, 300), seed=2), 333, 1),  # one strip
            (grey_page(1000, 333, marker_at=(949, 300), seed=2), 333, 0),  # its last column cut off by the edge
        ]
        for rid, (img, strip_lines, result) in enumerate(cases, 1):
            with self.subTest(rid=rid):
                got = self.proto1(rid, img, strip_lines)
                self.assertEqual(struct.unpack("<4i", got), (1, rid, 0, result))
        self.all_lines_in()
        self.assertEqual(self.app.count("ACPs: Possible watermark @strip"), 3)

    def test_after_a_find_the_strips_are_read_and_the_find_kept(self):
        img = grey_page(1280, 640, marker_at=(64, 10))
        img.paste(grey_page(1280, 320, marker_at=(400, 100)), (0, 320))
        got = self.proto1(7, img, 64)
        self.assertEqual(struct.unpack("<4i", got), (1, 7, 0, 1))
        self.all_lines_in()
        self.assertEqual(self.app.count("ACPs: Possible watermark @strip 1"), 1)
        self.assertEqual(self.app.count("ACPs: Possible watermark"), 1)

    def test_a_failing_accelerator_gives_the_failure_not_nothing_found(self):
        conf = os.path.join(self.run_dir, "acp.conf")
        with open(conf, "w") as f:
            f.write("fail 0x3EE\n")
        got = self.proto1(8, grey_page(1280, 640, marker_at=(64, 10)), 64)
        self.assertEqual(struct.unpack("<4i", got), (1, 8, 0, -2))
        self.app.wait_line("DataReady failed")
        os.unlink(conf)
        self.assert_served()

    def test_types_other_than_one_are_closed(self):
        for rtype, line in ((2, None), (3, "ACPs: Unsupported image_type = 17")):
            with self.subTest(rtype=rtype):
                with self.connect() as s:
                    s.sendall(request(5, 1, 100, 100, rtype=rtype, image=17))
                    self.assertEqual(read_all(s), b"")
                if line:
                    self.app.wait_line(line)
        self.assertEqual(self.app.count("Unsupported image_type"), 1)
        self.assert_served()


class Refusals(DetectApp):
    """Each refused client loses its own connection, and the next is served."""

    def test_requests_refused_field_by_field(self):
        cases = [
            ("one line above the limit", request(1, 1, 1793, 1280), "Invalid image dimensions in header! (1280)x(1793)"),
            ("a width that overflows", request(2, 1, 2, 0x7FFFFFFF), "Invalid image dimensions"),
            ("a negative height", request(3, 1, -4, 100), "Invalid image dimensions"),
            ("zero width", request(4, 1, 100, 0), "Invalid image dimensions"),
            ("protocol 7", request(5, 7, 100, 100), "Unsupported protocol = 7"),
            ("zero-piece", request(6, 2, 100, 100, piece_bytes=100, piece_lines=0), "Invalid piece size in header! (100)x(0)"),
            ("piece above the limit", request(7, 2, 100, 1280, piece_bytes=1280, piece_lines=1793), "Invalid piece size"),
            ("piece lines of another width", request(8, 2, 100, 1280, piece_bytes=1000, piece_lines=10), "Invalid piece size"),
        ]
        for name, req, line in cases:
            with self.subTest(name):
                with self.connect() as s:
                    s.sendall(req)
                    self.assertEqual(read_all(s), b"")
                self.app.wait_line(line)
                self.assert_served()

    def test_strips_that_break_the_rules(self):
        width = 1280
        cases = [
            # name, the strips after the request (header lines, header bytes a line, last, data bytes), reply
            ("zero lines", [(0, width, 0, 0)], b""),
            ("short strip", [(64, width, 1, 64 * width - 1)], b""),
            ("other line bytes", [(64, width + 1, 1, 64 * (width + 1))], b""),
            ("past the buffer", [(1792, width, 0, 1792 * width), (1, width, 1, 0)], struct.pack("<4i", 1, 21, 0, -1)),
            ("negative lines", [(-1, width, 1, 0)], struct.pack("<4i", 1, 21, 0, -1)),
        ]
        for name, strips, reply in cases:
            with self.subTest(name):
                with self.connect() as s:
                    s.sendall(request(21, 1, 1792, width))
                    for lines, line_bytes, last, data in strips:
                        s.sendall(strip_header(lines, line_bytes, last))
                        if data:
                            s.sendall(bytes(data))
                    if name == "short strip":
                        s.shutdown(socket.SHUT_WR)
                    self.assertEqual(read_all(s), reply)
                self.assert_served()
        self.app.wait_line("bytesRead and stripsize does not match")

    def test_a_client_that_stops_mid_record_is_dropped(self):
        with self.connect() as s:
            s.sendall(request(31, 1, 64, 640)[:100])
            self.assertEqual(read_all(s), b"")  # dropped once the rest is late
        with self.connect() as s:
            s.sendall(request(32, 1, 64, 640) + strip_header(64, 640, 1) + bytes(1000))
            self.assertEqual(read_all(s), b"")
        self.assert_served()


class Protocol2(DetectApp):
    def test_pieces_through_the_channel(self):
        self.start_feed()
        pages = [
            (grey_page(1280, 1792, marker_at=(1000, 1700)), 64, 1),
            (grey_page(1280, 1792, seed=5), 64, 0),
            (grey_page(640, 301, marker_at=(10, 280), seed=4), 32, 1),  # a last piece of 13 lines
        ]
        with self.connect() as s:
            for rid, (img, lines, result) in enumerate(pages, 1):
                with self.subTest(rid=rid):
                    width, height = img.size
                    path = self.save(img, f"page-{rid}.raw")
                    s.sendall(request(rid, 2, height, width, piece_bytes=width, piece_lines=lines))
                    at = self.feed_send(path, width * lines)
                    got = read_exact(s, 16)
                    self.assertEqual(struct.unpack("<4i", got), (1, rid, 0, result))
                    self.feed.wait_line("sent", at)
        self.assert_served()

    def test_a_client_that_speaks_while_pieces_are_awaited_loses_its_image(self):
        self.start_feed()
        with self.connect() as s:
            s.sendall(request(41, 2, 100, 640, piece_bytes=640, piece_lines=10))
            s.sendall(b"x")
            self.assertEqual(read_all(s), b"")
        # The channel serves the next image.
        img = grey_page(640, 100, marker_at=(100, 50))
        path = self.save(img, "next.raw")
        with self.connect() as s:
            s.sendall(request(42, 2, 100, 640, piece_bytes=640, piece_lines=10))
            self.feed_send(path, 6400)
            self.assertEqual(struct.unpack("<4i", read_exact(s, 16)), (1, 42, 0, 1))

    def test_an_image_without_its_last_piece_waits_and_the_rest_is_given_back(self):
        self.start_feed()
        img = grey_page(640, 100, marker_at=(100, 50))
        path = self.save(img, "nolast.raw")
        with self.connect() as s:
            s.sendall(request(51, 2, 100, 640, piece_bytes=640, piece_lines=10))
            at = self.feed_send(path, 6400, last=False)
            self.feed.wait_line("sent 10", at)
            s.close()
        self.assert_served()
        with self.connect() as s:
            s.sendall(request(52, 2, 100, 640, piece_bytes=640, piece_lines=10))
            self.feed_send(path, 6400)
            self.assertEqual(struct.unpack("<4i", read_exact(s, 16)), (1, 52, 0, 1))


    def test_a_far_end_that_goes_away_ends_the_image_and_the_next_far_end_is_served(self):
        # shmiopeer as a source sends two pieces of its test pattern, none of them the last,
        # and closes its end.
        with self.connect() as s:
            s.sendall(request(71, 2, 100, 640, piece_bytes=640, piece_lines=10))
            peer = Output([PEER, "shmiob", "2", "source", "6400", "2", "2"], self.env)
            try:
                peer.wait_line("sent 2")
                self.assertEqual(peer.proc.wait(timeout=60), 0)
            finally:
                peer.stop()
            self.assertEqual(read_all(s), b"")
        self.app.wait_line("ACPs: ERROR: channel /dev/shmiob2 failed, image aborted")
        self.start_feed()
        path = self.save(grey_page(640, 100, marker_at=(100, 50)), "after.raw")
        with self.connect() as s:
            s.sendall(request(72, 2, 100, 640, piece_bytes=640, piece_lines=10))
            self.feed_send(path, 6400)
            self.assertEqual(struct.unpack("<4i", read_exact(s, 16)), (1, 72, 0, 1))


class Log(DetectApp):
    def nc_log(self, word):
        req = os.path.join(self.dir.name, "log-request")
        with open(req, "wb") as f:
            f.write(struct.pack("<4i", word, 0, 0, 0))
        with open(req, "rb") as f:
            out = subprocess.run(["nc", "-N", "127.0.0.1", "9444"], stdin=f, capture_output=True, timeout=60).stdout
        self.assertGreaterEqual(len(out), 16)
        head = struct.unpack("<4i", out[:16])
        return head, out[16:]

    def test_the_log_returns_both_logs_and_empties_the_app_log(self):
        self.assert_served(61)
        head, body = self.nc_log(0x1234)
        self.assertEqual(head[0], 0x1234)
        self.assertEqual(head[3], 0)
        self.assertEqual(len(body), head[1] + head[2])
        app, kernel = body[:head[1]].decode(), body[head[1]:].decode()
        self.assertIn("get socket connection, connect_fd =", app)
        self.assertIn("analyze image (1, 1, 200, 640, 128000) = (proto, type, height, width, image)", app)
        self.assertIn("write result back to client, result = 1", app)
        self.assertIn("kernel: board up", kernel)
        head, body = self.nc_log(7)
        self.assertEqual(head[:2], (7, 0))
        self.assertIn("kernel: board up", body.decode())


if __name__ == "__main__":
    args = sys.argv[1:]
    APP = os.path.abspath(args[args.index("--app") + 1])
    FEED = os.path.abspath(args[args.index("--feed") + 1])
    PEER = os.path.abspath(args[args.index("--peer") + 1])
    options = ("--app", "--feed", "--peer")
    rest = [a for i, a in enumerate(args) if a not in options and (i == 0 or args[i - 1] not in options)]
    unittest.main(argv=[sys.argv[0], "-v", *rest])
