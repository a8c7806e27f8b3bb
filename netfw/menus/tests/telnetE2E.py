#!/usr/bin/env python3
"""The telnet configuration console as an administrator uses it: starts zvkhost on a fresh run
folder as `./run printer` does and drives the real `telnet` client on port 23 through a
terminal. Settings saved in one visit are back after Ctrl-C and a restart; the password is
asked for once set; secrets are never shown; what "export" writes, typed back into the
console, gives the same configuration. Runs in a network namespace of its own; every wait has
a deadline."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../sim/zvkhost/tests"))
from zvkPrinter import Printer  # noqa: E402


def fail(text):
    sys.exit("FAIL: " + text)


class Telnet:
    """The telnet client on a terminal of its own, driven as a user types."""

    def __init__(self, port=23, deadline=30):
        end = time.time() + deadline
        while True:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
            self.text = ""
            try:
                self.expect("Escape character", 10)
                return
            except SystemExit:
                self.close()
                if time.time() > end:
                    raise
                time.sleep(0.3)

    def read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError
        self.text += chunk.decode(errors="replace").replace("\r", "")
        return True

    def expect(self, pattern, deadline=15):
        """Waits for a regular expression in what the client printed; returns what came before
        the match and consumes both."""
        end = time.time() + deadline
        while True:
            m = re.search(pattern, self.text)
            if m:
                before = self.text[:m.start()]
                self.text = self.text[m.end():]
                return before
            if time.time() > end:
                fail("no %r from the console; it printed:\n%s" % (pattern, self.text))
            try:
                self.read(0.1)
            except EOFError:
                fail("the console closed before %r; it printed:\n%s" % (pattern, self.text))

    def command(self, line, deadline=15):
        """Types a line at the prompt and returns what the console answered up to the next one."""
        os.write(self.fd, (line + "\r").encode())
        return self.expect(r"\n> $", deadline)

    def closed(self, deadline=15):
        end = time.time() + deadline
        while time.time() < end:
            try:
                self.read(0.1)
            except EOFError:
                self.close()
                return self.text
        fail("the console stayed open; it printed:\n" + self.text)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def settled(path, since, deadline=60):
    """Waits until the card has written its flash after `since` and then left it alone."""
    end = time.time() + deadline
    while time.time() < end:
        m = os.stat(path).st_mtime
        if m > since and time.time() - m > 2:
            return
        time.sleep(0.2)
    fail("the card did not write its flash after the save")


def visit(password=None):
    t = Telnet()
    if password is not None:
        t.expect("Password: ")
        os.write(t.fd, (password + "\r").encode())
    t.expect(re.escape('Type "?" for HELP'))
    t.expect(r"\n> ")
    return t


def value(display, label):
    m = re.search(r"^%s *: (.*)$" % re.escape(label), display, re.M)
    return m.group(1) if m else None


def main():
    host = sys.argv[1]
    root = tempfile.mkdtemp(prefix="telnet-")
    flash = os.path.join(root, "flash.bin")
    printer = Printer(host, root)
    try:
        printer.wait_line("Finished with Netvora Startup")

        # A first visit: no password yet, the rules of the console, settings saved.
        t = visit()
        shown = t.command("/")
        if value(shown, "Host Name") is None:
            fail("no host name in the display:\n" + shown)
        if "host-name" not in t.command("?"):
            fail("the help lists no host-name")
        cases = [  # typed line, text the answer must hold
            ("no-such-command", "Invalid command, please try again"),
            ("tcp-msl 60", "Invalid command, please try again"),  # advanced only
            ("host-name", "Invalid value, please try again"),
            ("passwd s3cret other", "Invalid value, please try again"),
            ("menu", "not available"),
        ]
        for line, answer in cases:
            got = t.command(line)
            if answer not in got:
                fail("%r answered %r, not %r" % (line, got, answer))
        for line in ["host-name lab-printer-3", "sys-location Bench 3, room 12", "allow: 10.1.0.0 255.255.0.0",
                     "passwd s3cret s3cret", "set-cmnty-name privcomm"]:
            got = t.command(line)
            if "Invalid" in got or "Read-Only" in got:
                fail("%r was refused: %r" % (line, got))
        shown = t.command("/")
        for label, want in [("Host Name", "lab-printer-3"), ("System Location", "Bench 3, room 12"),
                            ("Allow", "10.1.0.0 255.255.0.0"), ("Admin Password", "<hidden>"),
                            ("Set Cmnty Name", "<hidden>")]:
            if value(shown, label) != want:
                fail("the display shows %s as %r, not %r:\n%s" % (label, value(shown, label), want, shown))
        exported = t.command("export")
        for secret in ["s3cret", "privcomm"]:
            if secret in shown or secret in exported:
                fail("a secret is shown in the clear")
        if "host-name: lab-printer-3" not in exported or "allow: 10.1.0.0 255.255.0.0" not in exported:
            fail("the export lacks the visit's settings:\n" + exported)
        before = time.time()
        os.write(t.fd, b"save\r")
        t.closed()
        settled(flash, before)

        # Ctrl-C and a restart: the saved settings are back and the password is asked for.
        printer.stop()
        printer = Printer(host, root)
        printer.wait_line("Finished with Netvora Startup")
        t = Telnet()
        t.expect("Password: ")
        os.write(t.fd, b"wrong\r")
        if "Wrong password" not in t.closed():
            fail("a wrong password was not refused")
        t = visit("s3cret")
        shown = t.command("/")
        for label, want in [("Host Name", "lab-printer-3"), ("System Location", "Bench 3, room 12"),
                            ("Allow", "10.1.0.0 255.255.0.0"), ("Admin Password", "<hidden>")]:
            if value(shown, label) != want:
                fail("after the restart %s is %r, not %r:\n%s" % (label, value(shown, label), want, shown))

        # A change left with "exit" and "no" is discarded.
        t.command("host-name thrown-away")
        os.write(t.fd, b"exit\r")
        t.expect(re.escape("Save settings?"))
        os.write(t.fd, b"n\r")
        if "Settings will be discarded." not in t.closed():
            fail("no discard notice")
        t = visit("s3cret")
        if value(t.command("/"), "Host Name") != "lab-printer-3":
            fail("a discarded change reached the configuration")

        # Other settings, saved with "quit" and "yes".
        for line in ["host-name changed-name", "sys-location elsewhere", "allow: 0", "sys-contact someone"]:
            t.command(line)
        os.write(t.fd, b"quit\r")
        t.expect(re.escape("Save settings?"))
        os.write(t.fd, b"yes\r")
        t.closed()
        t = visit("s3cret")
        if value(t.command("/"), "Host Name") != "changed-name":
            fail("the change saved with quit is not there")

        # The export typed back in gives the configuration it was taken from.
        refused = []
        for line in exported.splitlines():
            line = line.strip()
            if not line or line.startswith("export"):
                continue
            got = t.command(line)
            if "Invalid" in got or "Read-Only" in got or "exists" in got or "Exceeded" in got:
                refused.append(line)
        if refused:
            fail("exported lines refused on import: %r\nthe export:\n%s" % (refused, exported))
        os.write(t.fd, b"save\r")
        t.closed()
        t = visit("s3cret")
        again = t.command("export")
        # The contact, empty when the export was taken, is cleared again by it.
        extra = [l for l in again.splitlines() if l.strip() and l not in exported.splitlines()]
        missing = [l for l in exported.splitlines() if l.strip() and l not in again.splitlines()]
        if missing or extra:
            fail("export, import and export differ: missing %r, extra %r" % (missing, extra))

        # With the advanced commands on, the export holds them and says so first.
        t.command("advanced")
        advanced = [l for l in t.command("export").splitlines() if l.strip() and not l.startswith("export")]
        if "advanced" not in advanced[:2] or not any(l.startswith("tcp-msl: ") for l in advanced):
            fail("the advanced export lacks the advanced commands:\n" + "\n".join(advanced))
        t.command("general")
        answers = [(l, t.command(l)) for l in advanced if not l.startswith("#")]
        refused = [l for l, got in answers if "Invalid" in got or "Read-Only" in got]
        if refused:
            fail("advanced lines refused on import: %r" % refused)
        os.write(t.fd, b"exit\r")
        t.expect(re.escape("Save settings?"))
        os.write(t.fd, b"n\r")
        t.closed()
    finally:
        printer.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("telnet console: visits, saves, restart, password, export and import as expected")


if __name__ == "__main__":
    main()
