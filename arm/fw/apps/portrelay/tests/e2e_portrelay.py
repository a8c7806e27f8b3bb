#!/usr/bin/env python3
"""portrelay end to end, with real peers, in a network namespace of its own.

usage: e2e_portrelay.py --portrelay PATH [unittest names...]
"""
import hashlib
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PORTRELAY = None
PYTHON = sys.executable

USAGE = ("usage: portrelay [options] host1 -psocket1 -psocket2 ... host2 -psocketn ...\n"
         "       where socketx can be single or a pair (eg -p8888 or -p8888:7777)\n"
         "       options:\n"
         "         -x : bind to xip (lynxos only)\n"
         "         -j : bind to WCX address family (windows only)\n")

STATUS = re.compile(r"^([ULACTft]) (\d+):(\d+) (\d+) (\d+) (\d+) (\d+)$")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise AssertionError(f"nothing listens on {port}")


class Relay:
    """A running portrelay whose standard output is collected line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([PORTRELAY, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
            self.lines.append(None)  # end of output
            self.cond.notify_all()

    def wait_line(self, pattern, timeout=10, start=0):
        """Index of the first line from `start` on that matches."""
        rx = re.compile(pattern)
        end = time.time() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    if self.lines[i] is None:
                        raise AssertionError(f"portrelay ended before {pattern!r}; output:\n" + self.text())
                    if rx.search(self.lines[i]):
                        return i
                    i += 1
                left = end - time.time()
                if left <= 0:
                    raise AssertionError(f"no line {pattern!r} within {timeout}s; output:\n" + self.text())
                self.cond.wait(left)

    def status(self, port):
        """(letter, counters) of every status line of the channel listening on `port`."""
        out = []
        with self.cond:
            for line in self.lines:
                m = STATUS.match(line or "")
                if m and int(m.group(2)) == port:
                    out.append((m.group(1), tuple(int(g) for g in m.groups()[3:])))
        return out

    def wait_sessions(self, port, n, timeout=10):
        """Waits until the channel on `port` has come back to L after `n` sessions."""
        end = time.time() + timeout
        while sum(1 for l, _ in self.status(port) if l == "L") < n + 1:
            if time.time() > end or not self.alive():
                raise AssertionError(f"channel {port}: not {n} sessions; output:\n" + self.text())
            time.sleep(0.05)
        last = [x for x in self.status(port) if x[0] == "L"][-1]
        assert last[1] == (0, 0, 0, 0), last

    def text(self):
        return "\n".join(l for l in self.lines if l is not None)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        return self.proc.returncode


class Peers(unittest.TestCase):
    """Common set-up: a temporary folder with random files and an HTTP server on 8000."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.files = {}
        for name, size in (("small.bin", 200000), ("big.bin", 16 << 20)):
            data = os.urandom(size)
            with open(os.path.join(cls.dir.name, name), "wb") as f:
                f.write(data)
            cls.files[name] = hashlib.sha256(data).hexdigest()
        cls.http = subprocess.Popen([PYTHON, "-m", "http.server", "8000", "--bind", "127.0.0.1",
                                     "--directory", cls.dir.name],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(8000)

    @classmethod
    def tearDownClass(cls):
        cls.http.kill()
        cls.http.wait()
        cls.dir.cleanup()

    def setUp(self):
        self.relays = []
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        for r in self.relays:
            r.stop()

    def relay(self, *args):
        r = Relay(*args)
        self.relays.append(r)
        return r

    def fetch(self, port, name="small.bin", extra=()):
        out = os.path.join(self.dir.name, f"out-{port}-{time.monotonic_ns()}")
        rc = subprocess.run(["curl", "-sS", "--max-time", "60", "-o", out, *extra,
                             f"http://127.0.0.1:{port}/{name}"], timeout=90).returncode
        self.assertEqual(rc, 0)
        with open(out, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        os.unlink(out)
        self.assertEqual(digest, self.files[name], f"{name} through {port} differs")

    def assert_idle(self, relay, seconds=1.5, limit=0.25):
        """The relay uses (almost) no processor time while nothing moves."""
        before = cpu_seconds(relay.proc.pid)
        time.sleep(seconds)
        used = cpu_seconds(relay.proc.pid) - before
        self.assertLess(used, limit, f"portrelay used {used:.2f}s of processor in {seconds}s")


class CommandLine(unittest.TestCase):
    def run_relay(self, *args):
        p = subprocess.run([PORTRELAY, *args], capture_output=True, text=True, timeout=10)
        return p.returncode, p.stdout, p.stderr

    def test_usage_and_exit_status(self):
        long = "h" * 255
        cases = [
            ([], 1, USAGE),
            (["127.0.0.1"], 1, USAGE),
            (["-p8888"], 1, USAGE),
            (["127.0.0.1", "-p0"], 1, USAGE),
            (["127.0.0.1", "-p70000"], 1, USAGE),
            (["h", *[f"-p{p}" for p in range(1, 10)]], 1, USAGE),
            ([long, "-p1"], 1, "hostname is too long!\n" + USAGE),
            (["-h"], 0, USAGE),
            (["-?"], 0, USAGE),
            (["127.0.0.1", "-p8888", "/H"], 0, USAGE),
        ]
        for args, rc, out in cases:
            with self.subTest(args=[a[:12] for a in args]):
                self.assertEqual(self.run_relay(*args), (rc, out, ""))

    def test_banner_and_listening(self):
        host254 = "h" * 254
        r = Relay("-p8888", "hostA", "-j", "-zz", "hostB", "-p1:2", host254, "-p3:0")
        try:
            r.wait_line(r"^L 3:3 0 0 0 0$")
            self.assertEqual(r.lines[:5], ["portrelay", "  *:8888 -> hostA:8888", "  *:1 -> hostB:2",
                                           f"  *:3 -> {host254}:3", ""])
            self.assertEqual(r.lines[5:8], ["L 8888:8888 0 0 0 0", "L 1:2 0 0 0 0", "L 3:3 0 0 0 0"])
        finally:
            r.stop()

    def test_xip_has_no_address_family_here(self):
        rc, out, err = self.run_relay("-x", "127.0.0.1", "-p9000")
        self.assertEqual(rc, 1)
        self.assertEqual(out, "portrelay\n  *:9000 -> 127.0.0.1:9000\n\n")
        self.assertEqual(err, "creating listening socket: : Address family not supported by protocol\n")


class Http(Peers):
    def test_curl_fetches_byte_for_byte(self):
        r = self.relay("127.0.0.1", "-p8080:8000", "localhost", "-p8081:8000")
        r.wait_line(r"^L 8081:8000 ")
        self.fetch(8080, "big.bin")
        self.fetch(8081, "big.bin")  # destination by name
        self.fetch(8080, "small.bin")  # the channel serves the next client
        r.wait_sessions(8080, 2)
        letters = "".join(l for l, _ in r.status(8080))
        self.assertRegex(letters, r"^LACT+[ft]+LACT+[ft]+L$")
        read_from_dest = max(c[2] for l, c in r.status(8080) if l in "Tft")
        self.assertGreaterEqual(read_from_dest, 16 << 20)
        self.assertRegex(r.text(), r"receive socket sizes: \d+ \d+\n")
        self.assertRegex(r.text(), r"connect socket sizes: \d+ \d+\n")
        self.assertTrue(r.alive())

    def test_quiet_mode_prints_states_only(self):
        r = self.relay("-q", "127.0.0.1", "-p8082:8000")
        r.wait_line(r"^L 8082:8000 ")
        self.fetch(8082, "big.bin")
        r.wait_sessions(8082, 1)
        st = r.status(8082)
        self.assertEqual("".join(l for l, _ in st), "LACT" + st[4][0] + "L")
        self.assertTrue(all(c == (0, 0, 0, 0) for _, c in st))

    def test_half_closed_client_gets_the_whole_reply(self):
        reply = os.urandom(4 << 20)
        got_request = []

        def serve(ls):
            c, _ = ls.accept()
            with c:
                req = b""
                while chunk := c.recv(65536):
                    req += chunk
                got_request.append(req)
                c.sendall(reply)

        ls = socket.create_server(("127.0.0.1", 9197))
        t = threading.Thread(target=serve, args=(ls,), daemon=True)
        t.start()
        r = self.relay("127.0.0.1", "-p9107:9197")
        r.wait_line(r"^L 9107:9197 ")
        req = os.path.join(self.dir.name, "request")
        with open(req, "wb") as f:
            f.write(b"send me everything\n")
        with open(req, "rb") as stdin:
            out = subprocess.run(["nc", "-N", "127.0.0.1", "9107"], stdin=stdin, capture_output=True,
                                 timeout=30).stdout
        t.join(timeout=10)
        ls.close()
        self.assertEqual(got_request, [b"send me everything\n"])
        self.assertEqual(len(out), len(reply))
        self.assertTrue(out == reply)
        r.wait_line(r"^L 9107:9197 0 0 0 0$", start=r.wait_line(r"^f 9107"))

    def test_half_closed_destination_gets_the_whole_upload(self):
        upload = os.urandom(4 << 20)
        received = []

        def serve(ls):
            c, _ = ls.accept()
            with c:
                c.sendall(b"ready\n")
                c.shutdown(socket.SHUT_WR)
                data = b""
                while chunk := c.recv(65536):
                    data += chunk
                received.append(data)

        ls = socket.create_server(("127.0.0.1", 9196))
        t = threading.Thread(target=serve, args=(ls,), daemon=True)
        t.start()
        r = self.relay("127.0.0.1", "-p9108:9196")
        r.wait_line(r"^L 9108:9196 ")
        with socket.create_connection(("127.0.0.1", 9108), timeout=20) as c:
            greeting = b""
            while chunk := c.recv(100):
                greeting += chunk
            c.sendall(upload)
            c.shutdown(socket.SHUT_WR)
            self.assertEqual(c.recv(100), b"")
        t.join(timeout=20)
        ls.close()
        self.assertEqual(greeting, b"ready\n")
        self.assertEqual(len(received[0]), len(upload))
        self.assertTrue(received[0] == upload)
        r.wait_line(r"^L 9108:9196 0 0 0 0$", start=r.wait_line(r"^t 9108"))


class Tls(Peers):
    def test_openssl_client_and_server_through_the_relay(self):
        key = os.path.join(self.dir.name, "key.pem")
        cert = os.path.join(self.dir.name, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost", "-days", "1"],
                       check=True, capture_output=True, timeout=30)
        server = subprocess.Popen(["openssl", "s_server", "-accept", "4433", "-cert", cert, "-key", key, "-rev"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(server)
        wait_port(4433)
        r = self.relay("127.0.0.1", "-p4434:4433")
        r.wait_line(r"^L 4434:4433 ")
        client = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:4434", "-CAfile", cert,
                                   "-verify_return_error", "-verify_hostname", "localhost",
                                   "-servername", "localhost", "-quiet"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(client)
        lines = [f"line {i} through the relay {'x' * (i % 97)}" for i in range(300)]
        client.stdin.write("".join(l + "\n" for l in lines).encode())
        client.stdin.flush()
        want = "".join(l[::-1] + "\n" for l in lines).encode()
        got = b""
        end = time.time() + 20
        while len(got) < len(want) and time.time() < end:
            ready, _, _ = select.select([client.stdout], [], [], 1)
            if ready:
                chunk = os.read(client.stdout.fileno(), 65536)
                if not chunk:
                    break
                got += chunk
        got = got.decode().split("\n")[:-1]
        self.assertEqual(got, [l[::-1] for l in lines])
        client.kill()
        client.wait()
        r.wait_sessions(4434, 1)
        self.assertIn("verify return:1", client.stderr.read().decode())


class EightRelays(Peers):
    def test_eight_channels_transfer_at_once(self):
        ports = list(range(9001, 9009))
        r = self.relay("127.0.0.1", *[f"-p{p}:8000" for p in ports])
        r.wait_line(r"^L 9008:8000 ")
        errors = []

        def one(port):
            try:
                self.fetch(port, "big.bin", extra=("--limit-rate", "4M"))
            except AssertionError as e:
                errors.append(str(e))

        threads = [threading.Thread(target=one, args=(p,)) for p in ports]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        self.assertEqual(errors, [])
        # all eight were transferring at the same time
        busy, most = set(), 0
        with r.cond:
            for line in r.lines:
                m = STATUS.match(line or "")
                if not m:
                    continue
                port = int(m.group(2))
                if m.group(1) == "T":
                    busy.add(port)
                elif m.group(1) == "L":
                    busy.discard(port)
                most = max(most, len(busy))
        self.assertEqual(most, 8)
        for p in ports:
            r.wait_sessions(p, 1)


class Failures(Peers):
    def test_refusing_and_unreachable_destinations_wait_without_spinning(self):
        r = self.relay("127.0.0.1", "-p9101:9199", "-p9102:8000", "10.255.255.1", "-p9103:80")
        r.wait_line(r"^L 9103:80 ")
        early = socket.create_connection(("127.0.0.1", 9101), timeout=5)
        early.sendall(b"sent while the destination refuses")
        lost = socket.create_connection(("127.0.0.1", 9103), timeout=5)
        r.wait_line(r"^C 9101:9199 0 0 0 0$", start=r.wait_line(r"^A 9101:9199 0 0 0 0$"))
        r.wait_line(r"^C 9103:80 0 0 0 0$", start=r.wait_line(r"^A 9103:80 0 0 0 0$"))
        self.fetch(9102, "big.bin")
        self.assert_idle(r)
        self.assertEqual([l for l, _ in r.status(9101)], ["L", "A", "C"])
        self.assertEqual([l for l, _ in r.status(9103)], ["L", "A", "C"])
        # the destination comes up: the relay's own retries connect the waiting client, with
        # nothing else happening (the wait's deadline only ends a relay that stopped retrying)
        got = []

        def serve(ls):
            c, _ = ls.accept()
            with c:
                got.append(c.recv(1000))

        ls = socket.create_server(("127.0.0.1", 9199))
        t = threading.Thread(target=serve, args=(ls,), daemon=True)
        t.start()
        r.wait_line(r"^T 9101:9199 0 0 0 0$")
        t.join(timeout=5)
        self.assertEqual(got, [b"sent while the destination refuses"])
        early.close()
        lost.close()
        ls.close()
        self.assertTrue(r.alive())

    def test_client_that_vanishes_mid_transfer(self):
        r = self.relay("127.0.0.1", "-p9111:8000", "-p9112:8000")
        r.wait_line(r"^L 9112:8000 ")
        # curl killed in the middle of a slow download
        curl = subprocess.Popen(["curl", "-sS", "--limit-rate", "500k", "-o", "/dev/null",
                                 "http://127.0.0.1:9111/big.bin"])
        self.procs.append(curl)
        r.wait_line(r"^T 9111:8000 [1-9]")
        time.sleep(0.5)
        curl.kill()
        r.wait_line(r"^L 9111:8000 0 0 0 0$", start=r.wait_line(r"^f 9111:8000 ", timeout=5))
        # a client that resets its connection
        c = socket.create_connection(("127.0.0.1", 9112))
        c.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
        c.recv(10000)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        c.close()
        r.wait_line(r"^L 9112:8000 0 0 0 0$", start=r.wait_line(r"^f 9112:8000 ", timeout=5))
        # both channels go on serving
        self.fetch(9111, "big.bin")
        self.fetch(9112, "small.bin")
        self.assertTrue(r.alive())

    def test_port_in_use_is_retried(self):
        holder = socket.create_server(("0.0.0.0", 9121))
        r = self.relay("127.0.0.1", "-p9121:8000", "-p9122:8000")
        r.wait_line(r"^L 9122:8000 ")
        self.fetch(9122)
        self.assert_idle(r)
        self.assertEqual(r.status(9121), [])
        holder.close()
        r.wait_line(r"^L 9121:8000 0 0 0 0$", timeout=2)
        self.fetch(9121)

    def test_destination_that_stops_reading(self):
        held = []

        def serve(ls):
            c, _ = ls.accept()
            held.append(c)  # never read

        ls = socket.create_server(("127.0.0.1", 9195))
        threading.Thread(target=serve, args=(ls,), daemon=True).start()
        r = self.relay("127.0.0.1", "-p9131:9195", "-p9132:8000")
        r.wait_line(r"^L 9132:8000 ")
        c = socket.create_connection(("127.0.0.1", 9131))
        c.setblocking(False)
        chunk = b"z" * 65536
        end = time.time() + 1
        while time.time() < end:  # fill everything the relay and the kernel will hold
            try:
                c.send(chunk)
            except BlockingIOError:
                time.sleep(0.01)
        self.assert_idle(r)
        self.fetch(9132)
        c.close()
        for h in held:
            h.close()
        ls.close()
        r.wait_sessions(9131, 1)


class DeadDestination(Peers):
    """A destination host that vanishes: the connection times out; only its channel ends."""

    def test_timed_out_destination_ends_its_channel(self):
        with open("/proc/sys/net/ipv4/tcp_retries2", "w") as f:  # this namespace only
            f.write("2\n")
        server = subprocess.Popen(["unshare", "--net", PYTHON, "-c", (
            "import socket,time\n"
            "ls=socket.create_server(('0.0.0.0',9000))\n"
            "c,_=ls.accept()\n"
            "while c.recv(65536): pass\n")])
        self.procs.append(server)
        end = time.time() + 10  # until unshare has made the server's namespace
        while os.readlink(f"/proc/{server.pid}/ns/net") == os.readlink("/proc/self/ns/net"):
            self.assertLess(time.time(), end)
            time.sleep(0.01)
        ns = f"--net=/proc/{server.pid}/ns/net"
        for cmd in (["ip", "link", "add", "pra", "type", "veth", "peer", "name", "prb", "netns", str(server.pid)],
                    ["ip", "addr", "add", "10.77.0.1/24", "dev", "pra"],
                    ["ip", "link", "set", "pra", "up"],
                    ["nsenter", ns, "ip", "addr", "add", "10.77.0.2/24", "dev", "prb"],
                    ["nsenter", ns, "ip", "link", "set", "prb", "up"]):
            subprocess.run(cmd, check=True, timeout=10)
        r = self.relay("10.77.0.2", "-p9141:9000", "127.0.0.1", "-p9142:8000")
        r.wait_line(r"^L 9142:8000 ")
        c = socket.create_connection(("127.0.0.1", 9141), timeout=10)
        c.sendall(b"a" * 100000)
        r.wait_line(r"^T 9141:9000 \d+ 0 0 [1-9]")
        subprocess.run(["ip", "link", "set", "pra", "down"], check=True, timeout=10)
        c.setblocking(False)
        end = time.time() + 20
        while time.time() < end and r.alive() and r.status(9141)[-1][0] != "L":
            try:
                c.send(b"b" * 4096)
            except BlockingIOError:
                pass
            time.sleep(0.05)
        r.wait_sessions(9141, 1, timeout=1)
        self.assertIn("t", [l for l, _ in r.status(9141)])
        self.fetch(9142)
        self.assertTrue(r.alive())
        c.close()


class History(Peers):
    def test_fatal_error_prints_the_last_199_operations(self):
        r = self.relay("nosuch.invalid", "-p9151", "127.0.0.1", "-p9152:8000")
        r.wait_line(r"^L 9152:8000 ")
        self.fetch(9152, "big.bin")
        with socket.create_connection(("127.0.0.1", 9151)):
            self.assertEqual(r.proc.wait(timeout=20), 1)
        r.reader.join(timeout=10)
        out = r.text()
        head, sep, hist = out.partition("Error : Invalid tcp/ip hostname or IP address nosuch.invalid")
        self.assertTrue(sep, out)
        records = hist.split("\n")
        records = [l for l in records if l]
        self.assertEqual(len(records), 199)
        stamps = []
        for line in records:
            m = re.match(r"^(\d+):(\d{6}) : (read|write|close|listen|connect)\(", line)
            self.assertTrue(m, line)
            stamps.append(int(m.group(1)) * 1000000 + int(m.group(2)))
        self.assertEqual(stamps, sorted(stamps))
        self.assertRegex(records[-1], r" : listen\(0x[0-9A-F]+\)=0x[0-9A-F]+ err:0x[0-9A-F]+$")
        self.assertEqual(r.proc.stderr.read(), "")


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--portrelay":
        sys.exit(__doc__)
    PORTRELAY = args[1]
    signal.alarm(170)  # never outlive the test's time
    unittest.main(argv=[sys.argv[0], "-v", *args[2:]])
