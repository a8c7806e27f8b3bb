#!/usr/bin/env python3
"""The card on an interface of its own, as an administrator sets it up: in host mode the real
`telnet` client sets a manual address, mask and gateway; restarted with --netdev the card
owns the device (the address and the routes are on it, the card's MAC address is its own), a
job sent with `nc -N` from the far side of a veth lands byte for byte in the spool, and the
console's "ip" command moves the card: the old address is gone and printing works at the new
one. Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
FIRST, MOVED, MASK, GATEWAY = "10.77.0.10", "10.77.0.20", "255.255.255.0", "10.77.0.1"
BUSY = "Another configuration method in use"
PROMPT = r"\n> $"


CURRENT = []  # the printer running now, whose output a failure shows


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


class CardPrinter(Printer):
    """The printer started as `./run printer` starts it, with further options."""

    def __init__(self, host, root, *options, **keywords):
        super().__init__(host, root, *options, **keywords)
        CURRENT[:] = [self]


class Console:
    """The telnet client on a terminal of its own, as a user types into it."""

    def __init__(self, deadline=60, command=("telnet", "127.0.0.1", "23")):
        self.args = (deadline, command)
        end = time.time() + deadline
        while True:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                os.execvp(command[0], list(command))
            self.text = ""
            if self.wait_for("Password is not set", 10):
                break
            self.close()
            if time.time() > end:
                fail("no console within %d s" % deadline)
            time.sleep(0.5)
        self.expect(PROMPT)

    def wait_for(self, pattern, deadline):
        end = time.time() + deadline
        while not re.search(pattern, self.text):
            if time.time() > end:
                return False
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                self.text += chunk.decode(errors="replace").replace("\r", "")
        return True

    def expect(self, pattern, deadline=20):
        if not self.wait_for(pattern, deadline):
            fail("no %r from the console; it printed:\n%s" % (pattern, self.text))
        m = re.search(pattern, self.text)
        before, self.text = self.text[:m.start()], self.text[m.end():]
        return before

    def command(self, line):
        os.write(self.fd, (line + "\r").encode())
        return self.command_output(line)

    def change(self, line, deadline=60):
        """A setting's command, which the card must take."""
        out = self.answer(line, deadline)
        if "Invalid" in out or "Read-Only" in out:
            fail("%r was refused: %r" % (line, out))
        return out

    def answer(self, line, deadline=60):
        """The card's answer to a setting's command. While another configurator holds the
        card's session, the card says so and ends the console: a user connects again and tries
        again."""
        end = time.time() + deadline
        while True:
            os.write(self.fd, (line + "\r").encode())
            if not self.wait_for(BUSY + "|" + PROMPT, 20):
                fail("no %r from the console; it printed:\n%s" % (PROMPT, self.text))
            if not re.search(BUSY, self.text):
                return self.expect(PROMPT)
            self.close()
            if time.time() > end:
                fail("%r still refused after %d s: another configuration method in use" % (line, deadline))
            self.__init__(*self.args)  # a new connection, whose login paces the tries

    def command_output(self, line):
        out = self.expect(PROMPT)
        if "Invalid" in out or "Read-Only" in out:
            fail("%r was refused: %r" % (line, out))
        return out

    def save(self):
        os.write(self.fd, b"save\r")
        if not self.wait_for("Settings will be saved.", 20):
            fail("no save notice; the console printed:\n" + self.text)
        self.close()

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


class DebugConsole:
    """The card's debug console of a printer started with --debug-console and console_input:
    opened through the run folder's "console.fifo"; call() types a call by name and waits for its
    return value."""

    DONE = "g_console_buffer return value (0x"

    def __init__(self, printer, root, deadline=30):
        self.printer, self.done = printer, 0
        with open(os.path.join(root, "console.fifo"), "wb") as fifo:
            fifo.write(b"1")
        printer.wait_line("vslLaunch: Launched DBG Console", deadline)

    def call(self, line, deadline=30):
        """The call's return value (as the console prints it, unsigned)."""
        self.done += 1
        self.printer.type(line)
        self.printer.wait_until(lambda lines: sum(self.DONE in l for l in lines) >= self.done, deadline)
        said = [l for l in self.printer.lines if self.DONE in l][self.done - 1]
        return int(said.split(self.DONE)[1].split(")")[0], 16)


def end(process):
    """Ends a helper the test started (None: none): SIGTERM, SIGKILL when it is still there
    after 10 s."""
    if process is None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()


def first_start_mac(host, root):
    """Starts the card once in host mode, which makes its manufacturing record; its MAC
    address as "aa:bb:..."."""
    printer = CardPrinter(host, root)
    try:
        printer.wait_line("Finished with Netvora Startup")
    finally:
        printer.stop()
    return open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279].hex(":")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def addresses():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", DEV], capture_output=True, text=True).stdout
    return re.findall(r"inet (\S+)", out)


def routes():
    return subprocess.run(["ip", "-4", "route", "show"], capture_output=True, text=True).stdout


def within(check, deadline):
    """Whether check() comes to hold within deadline seconds (looked at every 0.2 s)."""
    end = time.time() + deadline
    while not check():
        if time.time() > end:
            return False
        time.sleep(0.2)
    return True


def eventually(check, what, deadline=60):
    """Waits until check() holds; what is the failure's text, or a function that gives it then."""
    if not within(check, deadline):
        fail(what() if callable(what) else what)


def settled(path, since, deadline=60):
    """Waits until the card has written its flash after `since` and then left it alone."""
    end = time.time() + deadline
    while time.time() < end:
        m = os.stat(path).st_mtime
        if m > since and time.time() - m > 2:
            return
        time.sleep(0.2)
    fail("the card did not write its flash after the save")


def print_from_far_side(address, job, deadline=60):
    """Sends the job with nc -N from the far side, retrying while the card is not listening."""
    end = time.time() + deadline
    while True:
        r = subprocess.run([RUN, "--far", "nc", "-N", "-w", "5", address, "9100"], input=job, capture_output=True,
                           timeout=deadline)
        if r.returncode == 0:
            return
        if time.time() > end:
            fail("nc to %s failed: %r" % (address, r.stderr))
        time.sleep(0.3)


def printed(printer, root, number, job):
    path = os.path.join(root, "spool", "job-%05d.prn" % number)
    printer.wait_line("printed in %s (%d bytes)" % (path, len(job)))
    with open(path, "rb") as f:
        if f.read() != job:
            fail("the spooled job %s differs from the one sent" % path)


def main():
    host = sys.argv[1]
    with run_folder("netdev") as root:
        printer = None
        try:
            # Host mode: the card serves on the host's stack; its device is left alone.
            before = subprocess.run(["ip", "-o", "link", "show", "dev", DEV], capture_output=True, text=True).stdout
            printer = CardPrinter(host, root)
            printer.wait_line("Finished with Netvora Startup")
            console = Console()
            for line in ["ip-config manual", "ip " + FIRST, "subnet-mask " + MASK, "default-gw " + GATEWAY]:
                console.command(line)
            saved = time.time()
            console.save()
            settled(os.path.join(root, "flash.bin"), saved)
            if addresses():
                fail("host mode put an address on %s: %r" % (DEV, addresses()))
            printer.stop()
            after = subprocess.run(["ip", "-o", "link", "show", "dev", DEV], capture_output=True, text=True).stdout
            if after != before:
                fail("host mode changed %s" % DEV)

            # The card's own interface: the manual settings are on the device.
            printer = CardPrinter(host, root, "--netdev", DEV)
            eventually(lambda: addresses() == [FIRST + "/24"], "the address is not on %s: %r" % (DEV, addresses()))
            eventually(lambda: re.search(r"^default via %s dev %s" % (re.escape(GATEWAY), DEV), routes(), re.M),
                       "no default route through the gateway:\n" + routes())
            if not re.search(r"^169\.254\.0\.0/16 dev %s" % DEV, routes(), re.M):
                fail("no link-local route on the card's device:\n" + routes())
            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279].hex(":")
            link = subprocess.run(["ip", "-o", "link", "show", "dev", DEV], capture_output=True, text=True).stdout
            if "link/ether " + mac not in link or ",UP" not in link:
                fail("the device does not carry the card's MAC address %s or is down: %s" % (mac, link))
            eventually(lambda: read(os.path.join(root, "tmp", "myipzvk.txt")) == FIRST,
                       "the card did not raise IPv4 with its address")
            job = os.urandom(256 * 1024)
            print_from_far_side(FIRST, job)
            printed(printer, root, 1, job)

            # The console moves the card.
            console = Console()
            console.command("ip " + MOVED)
            console.save()
            eventually(lambda: addresses() == [MOVED + "/24"], "the card did not move: %r" % addresses())
            job = b"\x1b%-12345X@PJL\r\nprinted at the new address\r\n\x1b%-12345X"
            print_from_far_side(MOVED, job)
            printed(printer, root, 2, job)
            r = subprocess.run([RUN, "--far", "nc", "-N", "-w", "2", FIRST, "9100"], input=b"x", capture_output=True)
            if r.returncode == 0:
                fail("the old address still takes jobs")
        finally:
            if printer is not None:
                printer.stop()
    print("card device: host mode, --netdev, printing from the far side and a move as expected")


if __name__ == "__main__":
    main()
