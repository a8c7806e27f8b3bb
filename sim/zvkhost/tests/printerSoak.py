#!/usr/bin/env python3
"""A bounded soak of hostile peers: zvkhost on a fresh run folder as `./run printer` starts it
(its clock ten times faster), then for a fixed time (60 s, SOAK_SECONDS to change it) workers
on the telnet console (23), the raw print port (9100) and the backup service (10110) send
random bytes, type-ahead they never read the answers to, crafted requests, and open many
connections at once, closing or resetting them at random. Afterwards every service answers a
normal client (the console's prompt, a job printed byte for byte, a full backup), the printer
printed nothing a sanitizer reports and it stops in order. Runs in a network namespace of its
own; every wait has a deadline."""
import os
import random
import socket
import struct
import subprocess
import sys
import threading
import time

from zvkPrinter import Printer, run_folder

BACKUP_SIZE = 129984
PRINT_BYTES_LIMIT = 64 << 20  # what the workers may send to 9100 in all (the spool keeps it)
TELNET_LINES = [b"?", b"/", b"host-name soak", b"sys-location bench 3", b"save", b"menu", b"exit",
                b"no-such-command", b"host-name " + b"x" * 300, b"\x03", b"\x1b", b"\xff\xfd\x01"]
SANITIZER = ["Sanitizer", "runtime error:"]


def fail(text):
    sys.exit("FAIL: " + text)


class Soak:
    def __init__(self, seconds):
        self.end = time.time() + seconds
        self.lock = threading.Lock()
        self.printed = 0
        self.counts = {}

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def print_budget(self, n):
        with self.lock:
            if self.printed + n > PRINT_BYTES_LIMIT:
                return False
            self.printed += n
            return True


def open_to(port):
    s = socket.socket()
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


def close(s, rng):
    """Closes in order or with a reset, at random."""
    try:
        if rng.random() < 0.3:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    except OSError:
        pass


def typed(port, rng):
    """What a peer types ahead on the port: command lines, print lines or crafted requests."""
    if port == 23:
        return b"".join(rng.choice(TELNET_LINES) + b"\r\n" for _ in range(rng.randint(1, 200)))
    if port == 9100:
        return b"".join(b"line %d of a job\r\n" % i for i in range(rng.randint(1, 2000)))
    # 10110: a header with any command and length, then a body that may not match it.
    header = struct.pack(">BBHI", rng.choice([0, 1, 2, 255]), rng.randint(0, 9), rng.getrandbits(16),
                         rng.choice([0, 7, BACKUP_SIZE, BACKUP_SIZE + 1, 0xFFFFFFFF, rng.getrandbits(32)]))
    return header + rng.randbytes(rng.choice([0, 8, 1000, BACKUP_SIZE]))


def worker(soak, port, seed):
    rng = random.Random(seed)
    while time.time() < soak.end:
        mode = rng.choice(["random", "type-ahead", "many", "silent"])
        held = []
        try:
            if mode == "many":
                for _ in range(rng.randint(5, 40)):
                    held.append(open_to(port))
                for s in held:
                    if rng.random() < 0.5:
                        s.sendall(rng.randbytes(rng.randint(1, 300)))
                time.sleep(rng.random() / 2)
            else:
                s = open_to(port)
                held.append(s)
                if port == 23 and mode == "type-ahead" and rng.random() < 0.7:
                    read_until(s, [b"> ", b"in progress"], 5)  # types ahead at the prompt
                for _ in range(rng.randint(1, 3) if mode == "silent" else rng.randint(1, 20)):
                    if time.time() >= soak.end:
                        break
                    if mode == "random":
                        data = rng.randbytes(rng.choice([1, 300, 4096, 65536]))
                    elif mode == "type-ahead":
                        data = typed(port, rng)
                    else:
                        time.sleep(rng.random() / 2)
                        continue
                    if port == 9100 and not soak.print_budget(len(data)):
                        break
                    s.sendall(data)
            soak.count("%d %s" % (port, mode))
        except OSError:
            soak.count("%d refused or closed" % port)
            time.sleep(0.05)
        for s in held:
            close(s, rng)


def read_until(s, wants, deadline):
    end, got = time.time() + deadline, b""
    while not any(w in got for w in wants) and time.time() < end:
        s.settimeout(max(0.05, end - time.time()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def telnet_answers(deadline=60):
    """The console's prompt for a normal visitor (the last hostile session may still be ending)."""
    end, got = time.time() + deadline, b""
    while time.time() < end:
        try:
            s = open_to(23)
        except OSError:
            time.sleep(0.3)
            continue
        got = read_until(s, [b"> ", b"in progress"], 10)
        if b"> " in got:
            s.sendall(b"sys-location after the soak\r\n/\r\n")
            got = read_until(s, [b"after the soak"], 10)
            s.sendall(b"exit\r\n")
            s.close()
            if b"after the soak" in got:
                return None
        s.close()
        time.sleep(0.3)
    return "the telnet console did not serve a normal visitor after the soak; last answer %r" % got[-300:]


def waiting_on(port):
    """The connections to the port that the printer has not ended yet: waiting in its listen
    queue or open on its side (SYN-RECV, ESTABLISHED, CLOSE-WAIT); this namespace is the soak's
    own, so every one of them is a worker's."""
    ends = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[1].endswith(":%04X" % port) and fields[3] in ("01", "03", "08"):
                ends.append(fields[3])
    return ends


def print_answers(root, printer, deadline=60, drain=90):
    """A normal job on 9100 lands in the spool byte for byte, once the printer has taken every
    connection the workers left behind (it serves one a port at a time, and a queue of them
    closed by their clients takes it a while)."""
    end = time.time() + drain
    while waiting_on(9100) and time.time() < end:
        time.sleep(0.3)
    left = waiting_on(9100)
    if left:
        return "port 9100 still holds %d connections of the soak %d s after it (states %s)" % (
            len(left), drain, " ".join(sorted(set(left))))
    job = b"a normal job after the soak\r\n" * 100 + b"\f"
    end = time.time() + deadline
    sent = False
    while time.time() < end and not sent:
        try:
            s = socket.create_connection(("127.0.0.1", 9100), timeout=30)
            s.sendall(job)
            s.shutdown(socket.SHUT_WR)
            read_until(s, [b"\0never"], 30)
            s.close()
            sent = True
        except OSError:
            time.sleep(0.3)
    spool = os.path.join(root, "spool")
    while time.time() < end:
        for name in sorted(os.listdir(spool)) if os.path.isdir(spool) else []:
            path = os.path.join(spool, name)
            if os.path.getsize(path) == len(job):
                with open(path, "rb") as f:
                    if f.read() == job:
                        return None
        time.sleep(0.3)
    last = [l for l in printer.lines if l.startswith("formatter:")][-3:]
    return "port 9100 did not print a normal job after the soak (sent %s; the printer's last spool lines: %s)" % (
        sent, last)


def backup_answers(deadline=60):
    """A full BACKUP from 10110 (the service serves one client at a time)."""
    end, got = time.time() + deadline, b""
    while time.time() < end:
        try:
            s = socket.create_connection(("127.0.0.1", 10110), timeout=20)
            s.sendall(struct.pack(">BBHI", 1, 0, 0, 0))
            reply = b""
            while len(reply) < 8:
                chunk = s.recv(8 - len(reply))
                if not chunk:
                    break
                reply += chunk
            if len(reply) == 8:
                length = struct.unpack(">I", reply[4:8])[0]
                got = b""
                while len(got) < length:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                s.close()
                if length == BACKUP_SIZE and len(got) == length:
                    return None
            s.close()
        except OSError:
            pass
        time.sleep(0.5)
    return "the backup service did not give a normal client a backup after the soak (%d bytes)" % len(got)


def after_soak(printer, checks):
    """Runs each check (None when it passed, else why) while reading the printer's console, then
    looks for the sanitizers' reports; ends the test at the first failure."""
    for check in checks:
        result = []
        done = threading.Thread(target=lambda: result.append(check()))
        done.start()
        while done.is_alive():
            printer.pump(0.2)
        if result != [None]:
            fail(result[0] if result else "a check ended early")
    reported = [l for l in printer.lines if any(t in l for t in SANITIZER)]
    if reported:
        fail("the sanitizers reported:\n" + "\n".join(reported[:20]))


def main():
    host = sys.argv[1]
    seconds = float(os.environ.get("SOAK_SECONDS", "60"))
    with run_folder("soak") as root:
        printer = Printer(host, root, "--clock-rate", "10")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            if telnet_answers():
                fail("no console before the soak")
            soak = Soak(seconds)
            workers = [threading.Thread(target=worker, args=(soak, port, 28 * port + i))
                       for port in (23, 9100, 10110) for i in range(4)]
            for w in workers:
                w.start()
            while any(w.is_alive() for w in workers):
                printer.pump(0.2)  # keep reading its console, so that its output never blocks it
            for w in workers:
                w.join()
            if not printer.running():
                fail("the printer stopped during the soak")
            print("soak of %.0f s: %s" % (seconds, ", ".join("%s %d" % kv for kv in sorted(soak.counts.items()))))
            after_soak(printer, (telnet_answers, lambda: print_answers(root, printer), backup_answers))
            printer.stopped = True  # stopped here, not by Printer.stop()
            printer.p.send_signal(2)
            end = time.time() + 60
            while printer.p.poll() is None and time.time() < end:
                try:
                    printer.pump(0.2)
                except SystemExit:  # its output ended
                    break
            try:
                printer.p.wait(timeout=max(1, end - time.time()))
            except subprocess.TimeoutExpired:
                pass
            if printer.p.poll() is not None:
                printer.finish()
            out = "\n".join(printer.lines)
            if printer.p.poll() != 0 or "zvkhost: stopped" not in out or any(t in out for t in SANITIZER):
                fail("not an orderly stop after the soak (status %s):\n%s" % (printer.p.poll(), out[-3000:]))
        finally:
            printer.stop()
    print("soak: after hostile peers on 23, 9100 and 10110 every service serves a normal client")


if __name__ == "__main__":
    main()
