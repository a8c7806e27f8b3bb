#!/usr/bin/env python3
"""filepost end to end in a network namespace of its own: filepost against itself and
against nc, both ways, byte for byte; the command line; time-outs; peers that answer, half
close or reset.

usage: e2e_filepost.py --filepost PATH [unittest names...]
"""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

FILEPOST = None

USAGE = ("usage: filepost [options]\nvalid options:\n   -s      : send the file\n   -r      : receive the file\n"
         "   -ffile  : filename to transfer\n   -hhost  : hostname or ip address to transfer to\n"
         "   -p#     : specify tcp port # to use\n   -x      : use XIP insted of INET (eg - use Netvora)\n"
         "   -v      : turn on verbose mode\n")
REPORT = re.compile(r"^Transferred (\d+) bytes in \d+\.\d{6} seconds\. rate=\d+\.\d{3} (MB|KB|B)/sec$", re.M)
STATUS = re.compile(r"^([ULACTft?]) (\d+) (\d+) (\d+) (\d+) (\d+)$")


def port_listening(port):
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "0A":
                return True
    return False


def wait_listening(port, timeout=20):
    end = time.monotonic() + timeout
    while not port_listening(port):
        if time.monotonic() > end:
            raise AssertionError(f"nothing listens on {port}")
        time.sleep(0.01)  # a poll with a deadline


class Proc:
    """A running program whose standard output is collected."""

    def __init__(self, args, **kw):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
        self.out = b""
        self.err = b""
        self.cond = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True)]
        for t in self.readers:
            t.start()

    def _read(self, stream, name):
        for chunk in iter(lambda: os.read(stream.fileno(), 65536), b""):
            with self.cond:
                setattr(self, name, getattr(self, name) + chunk)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, text, timeout=20):
        end = time.monotonic() + timeout
        with self.cond:
            while text.encode() not in self.out:
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(t.is_alive() for t in self.readers)):
                    raise AssertionError(f"no {text!r} in {self.out!r}")
                self.cond.wait(min(left, 0.2))

    def finish(self, timeout=60):
        status = self.proc.wait(timeout=timeout)
        for t in self.readers:
            t.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status, self.out.decode(errors="replace"), self.err.decode(errors="replace")


def filepost(*args, **kw):
    return Proc([FILEPOST, *args], **kw)


def run(*args, **kw):
    return filepost(*args, **kw).finish()


class Base(unittest.TestCase):
    port = 7000

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        Base.port += 1
        self.port = Base.port

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def make(self, name, size):
        data = os.urandom(size)
        with open(self.path(name), "wb") as f:
            f.write(data)
        return data

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertSame(self, a, b):
        done = subprocess.run(["cmp", self.path(a), self.path(b)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def assertReport(self, out, count):
        m = REPORT.findall(out)
        self.assertEqual(len(m), 1, out)
        self.assertEqual(int(m[0][0]), count, out)


class CommandLine(Base):
    def test_refusals_print_their_line_and_the_usage(self):
        cases = [([], "either -r or -s must be specified (and only one)\n"),
                 (["-r", "-s", "-fx"], "either -r or -s must be specified (and only one)\n"),
                 (["plain"], "unknown option plain\n"),
                 (["-s", "-fx"], "hostname must be specified in send mode\n"),
                 (["-r"], "filename must be specified\n"),
                 (["-s", "-hhost"], "filename must be specified\n"),
                 (["-r", "-fx", "-pabc"], "port 0 is not a TCP port\n"),
                 (["-?"], "")]
        for args, line in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, 1)
                self.assertEqual(out, line + USAGE)

    def test_a_file_that_does_not_open(self):
        status, out, err = run("-s", "-h127.0.0.1", "-f" + self.path("missing"), f"-p{self.port}")
        self.assertEqual(status, 2)
        self.assertEqual(out, f"filename was {self.path('missing')}\n")
        self.assertEqual(err, "Unable to open send file :: No such file or directory\n")

    def test_an_output_file_that_cannot_be_made(self):
        r = filepost("-r", "-f" + self.path("no/such/dir"), f"-p{self.port}")
        wait_listening(self.port)
        self.make("in", 10)
        s = run("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}")
        status, out, err = r.finish()
        self.assertEqual(status, 2)
        self.assertIn("Unable to create receive file :: No such file or directory", err)


class Transfers(Base):
    def pair(self, size, sender_first=False, extra=()):
        data = self.make("in", size)
        with open(self.path("out"), "wb") as f:
            f.write(b"an older and longer file " * 100000)
        recv_args = ["-r", "-f" + self.path("out"), f"-p{self.port}", "-v", *extra]
        send_args = ["-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}", "-v", *extra]
        if sender_first:
            s = filepost(*send_args)
            s.wait_for("C ")  # the first attempt has been made: nobody listens yet
            self.assertFalse(port_listening(self.port))
            r = filepost(*recv_args)
        else:
            r = filepost(*recv_args)
            wait_listening(self.port)
            s = filepost(*send_args)
        sstatus, sout, _ = s.finish()
        rstatus, rout, _ = r.finish()
        self.assertEqual((sstatus, rstatus), (1, 1), sout + rout)
        self.assertSame("in", "out")
        self.assertEqual(self.read("out"), data)
        self.assertReport(sout, size)
        self.assertReport(rout, size)
        return sout, rout

    def letters(self, out):
        seq = []
        for line in out.splitlines():
            m = STATUS.match(line)
            if m and (not seq or seq[-1] != m.group(1)):
                seq.append(m.group(1))
        return "".join(seq)

    def test_several_megabytes_arrive_whole_and_replace_the_old_file(self):
        sout, rout = self.pair(5 * 1024 * 1024 + 7)
        self.assertEqual(self.letters(sout), "CTf?")  # the start (A) is no transition
        self.assertEqual(self.letters(rout), "LA?Tf?")
        last = [STATUS.match(l) for l in sout.splitlines() if STATUS.match(l)][-1]
        self.assertEqual(int(last.group(3)), 5 * 1024 * 1024 + 7)

    def test_empty_file(self):
        sout, rout = self.pair(0)
        self.assertIn("Transferred 0 bytes in ", sout)
        self.assertIn("rate=0.000 B/sec\n", sout)
        self.assertIn("rate=0.000 B/sec\n", rout)

    def test_sender_started_first_keeps_trying(self):
        self.pair(300000, sender_first=True)

    def test_default_port_is_6666(self):
        data = self.make("in", 1000)
        r = filepost("-r", "-f" + self.path("out"))
        wait_listening(6666)
        s = run("-s", "-h127.0.0.1", "-f" + self.path("in"))
        self.assertEqual(r.finish()[0], 1)
        self.assertEqual(s[0], 1)
        self.assertEqual(self.read("out"), data)

    def test_received_file_is_not_executable(self):
        self.pair(100)
        self.assertEqual(os.stat(self.path("out")).st_mode & 0o111, 0)
        os.unlink(self.path("out"))
        old = os.umask(0)
        try:
            self.pair(100)
        finally:
            os.umask(old)
        self.assertEqual(os.stat(self.path("out")).st_mode & 0o777, 0o666)


class WithNc(Base):
    def test_filepost_to_nc(self):
        data = self.make("in", 3 * 1024 * 1024)
        with open(self.path("nc.out"), "wb") as out:
            nc = subprocess.Popen(["nc", "-d", "-l", "127.0.0.1", str(self.port)], stdout=out)
            wait_listening(self.port)
            status, sout, _ = run("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}")
            self.assertEqual(nc.wait(timeout=30), 0)
        self.assertEqual(status, 1)
        self.assertSame("in", "nc.out")
        self.assertReport(sout, len(data))

    def test_nc_to_filepost(self):
        data = self.make("in", 3 * 1024 * 1024)
        r = filepost("-r", "-f" + self.path("out"), f"-p{self.port}")
        wait_listening(self.port)
        with open(self.path("in"), "rb") as f:
            subprocess.run(["nc", "-N", "127.0.0.1", str(self.port)], stdin=f, check=True, timeout=30)
        status, rout, _ = r.finish()
        self.assertEqual(status, 1)
        self.assertSame("in", "out")
        self.assertReport(rout, len(data))

    def test_a_receiver_that_answers_bytes(self):
        # nc sends its own input back while it receives: the sender reads and drops it.
        data = self.make("in", 2 * 1024 * 1024)
        self.make("answer", 300000)
        with open(self.path("nc.out"), "wb") as out, open(self.path("answer"), "rb") as answer:
            nc = subprocess.Popen(["nc", "-l", "127.0.0.1", str(self.port)], stdin=answer, stdout=out)
            wait_listening(self.port)
            status, sout, _ = run("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}", "-v")
            self.assertEqual(nc.wait(timeout=30), 0)
        self.assertEqual(status, 1, sout)
        self.assertSame("in", "nc.out")
        self.assertGreater(int(STATUS.match(sout.splitlines()[-2]).group(5)), 0, "no answer was read")

    def test_a_receiver_that_closes_its_sending_side_at_once(self):
        data = self.make("in", 2 * 1024 * 1024)
        with open(self.path("nc.out"), "wb") as out:
            nc = subprocess.Popen(["nc", "-N", "-l", "127.0.0.1", str(self.port)], stdin=subprocess.DEVNULL, stdout=out)
            wait_listening(self.port)
            status, sout, _ = run("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}")
            nc.wait(timeout=30)
        self.assertEqual(status, 1, sout)
        self.assertSame("in", "nc.out")


class Failures(Base):
    def test_receiver_time_out(self):
        status, out, err = run("-r", "-f" + self.path("out"), f"-p{self.port}", "-t5")
        self.assertEqual(status, 2)
        self.assertEqual(out, "filepost: timeout exceeded, aborting\n")
        self.assertFalse(os.path.exists(self.path("out")))

    def test_sender_time_out(self):
        self.make("in", 10)
        status, out, _ = run("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}", "-t2")
        self.assertEqual(status, 2)
        self.assertEqual(out, "filepost: timeout exceeded, aborting\n")

    def test_time_out_covers_a_stalled_transfer(self):
        # The receiver accepts and never reads: the sender's writes stop; -t ends the wait.
        self.make("in", 64 * 1024 * 1024)
        ls = socket.socket()
        ls.bind(("127.0.0.1", self.port))
        ls.listen(1)
        s = filepost("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}", "-t2")
        conn, _ = ls.accept()
        status, out, _ = s.finish()
        conn.close()
        ls.close()
        self.assertEqual(status, 2)
        self.assertEqual(out, "filepost: timeout exceeded, aborting\n")

    def reset_after(self, conn, count):
        got = 0
        while got < count:
            got += len(conn.recv(65536))
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def test_a_receiver_that_resets_is_a_failed_transfer(self):
        self.make("in", 32 * 1024 * 1024)
        ls = socket.socket()
        ls.bind(("127.0.0.1", self.port))
        ls.listen(1)
        s = filepost("-s", "-h127.0.0.1", "-f" + self.path("in"), f"-p{self.port}")
        conn, _ = ls.accept()
        self.reset_after(conn, 1 << 20)
        status, out, _ = s.finish()
        ls.close()
        self.assertEqual(status, 2, out)
        self.assertIn("filepost: the transfer did not complete\n", out)
        self.assertEqual(len(REPORT.findall(out)), 1)

    def test_a_sender_that_resets_is_a_failed_transfer(self):
        r = filepost("-r", "-f" + self.path("out"), f"-p{self.port}")
        wait_listening(self.port)
        c = socket.create_connection(("127.0.0.1", self.port))
        c.sendall(b"x" * 100000)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        status, out, _ = r.finish()
        self.assertEqual(status, 2, out)
        self.assertIn("filepost: the transfer did not complete\n", out)

    def test_unresolvable_host(self):
        self.make("in", 10)
        status, out, _ = run("-s", "-hno.such.host.invalid", "-f" + self.path("in"), f"-p{self.port}")
        self.assertEqual(status, 2)
        self.assertEqual(out, "Error : Invalid tcp/ip hostname or IP address no.such.host.invalid")


def main():
    global FILEPOST
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--filepost":
        FILEPOST = os.path.abspath(args[1])
        args = args[2:]
    else:
        print(__doc__)
        return 2
    unittest.main(argv=[sys.argv[0], "-v", *args])


if __name__ == "__main__":
    sys.exit(main())
