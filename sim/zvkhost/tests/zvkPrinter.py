"""The virtual printer as a test runs it: zvkhost on a run folder, as `./run printer` starts it,
with its console lines collected (and the time each was first seen) and Ctrl-C to stop it."""
import os
import select
import signal
import subprocess
import sys
import time


class Printer:
    def __init__(self, host, root, *options):
        self.p = subprocess.Popen([host, "--root", root, *options], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines, self.stamps, self.pending = [], {}, b""

    def pump(self, seconds):
        """Reads what the printer printed within the time; ends the test if it stopped."""
        ready, _, _ = select.select([self.p.stdout], [], [], seconds)
        if ready:
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                sys.exit("the printer ended early; output:\n" + "\n".join(self.lines))
            self.pending += chunk
            *done, self.pending = self.pending.split(b"\n")
            for l in done:
                text = l.decode(errors="replace")
                self.stamps.setdefault(text, time.time())
                self.lines.append(text)

    def wait_until(self, done, deadline=60):
        """Reads until done(lines) holds; ends the test when the deadline passes first."""
        end = time.time() + deadline
        while not done(self.lines):
            if time.time() > end:
                sys.exit("timed out; output so far:\n" + "\n".join(self.lines))
            self.pump(0.1)

    def wait_line(self, text, deadline=60):
        self.wait_until(lambda lines: any(text in l for l in lines), deadline)

    def running(self):
        return self.p.poll() is None

    def stop(self):
        """Ctrl-C, as a user stops `./run printer`; killed when it does not end within 10 s."""
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGINT)
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
