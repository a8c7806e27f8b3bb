#!/usr/bin/env python3
"""Many saves in one run: the virtual printer, started as `./run printer` does (its clock held
once it has started, and stepped whenever the test waits for the card, so that the console's
pauses take little time), gets 200 telnet visits that each set the system location and save. Past the save credits the saves wait, and both the
telnet console and the card's console say so; Ctrl-C then writes the last one, and after a
restart the last location is there. Runs in a network namespace of its own."""
import socket
import sys
import time

from zvkPrinter import Printer, run_folder

SAVES = 200
RATE = "10"  # until the clock is held
STEP_MS = 250  # a step of the card's clock each time the card has been silent for LOOK
LOOK = 0.002
CLOCK = None
DEFERRED = "written to flash once a save credit comes back"


def fail(text):
    sys.exit("FAIL: " + text)


class Console:
    """A raw telnet client: reads what the console prints, types lines."""

    def __init__(self, deadline=30):
        end = time.time() + deadline
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", 23), timeout=5)
                break
            except OSError:
                # Not listening yet: its start waits on the card's clock, which the test holds.
                if time.time() > end:
                    raise
                CLOCK.step(STEP_MS)
                time.sleep(0.01)
        self.text = b""

    def recv(self):
        """What the console sends next; None when it was silent for LOOK, and then the card's
        clock is stepped (the console's pauses run on it)."""
        return CLOCK.recv(self.s, 4096, STEP_MS, LOOK)

    def until(self, want, deadline=20):
        end = time.time() + deadline
        while want not in self.text:
            if time.time() > end:
                fail("no %r from the console; it printed %r" % (want, self.text[-400:]))
            chunk = self.recv()
            if chunk is None:
                continue
            if not chunk:
                fail("the console closed before %r; it printed %r" % (want, self.text[-400:]))
            self.text += chunk
        at = self.text.index(want) + len(want)
        before, self.text = self.text[:at], self.text[at:]
        return before.decode(errors="replace")

    def type(self, line):
        self.s.sendall(line.encode() + b"\r\n")

    def closed(self, deadline=20):
        end = time.time() + deadline
        got = self.text
        while time.time() < end:
            try:
                chunk = self.recv()
            except ConnectionResetError:
                break
            if chunk is None:
                continue
            if not chunk:
                break
            got += chunk
        else:
            fail("the console stayed open")
        self.s.close()
        return got.decode(errors="replace")


def visit(deadline=30):
    """A console session; while the last one is still ending the server says it is busy."""
    end = time.time() + deadline
    while True:
        c = Console()
        first = b""
        while b"Password is not set" not in first and b"in progress" not in first:
            if time.time() > end:
                fail("no greeting from the console: %r" % first)
            chunk = c.recv()
            if chunk is None:
                continue
            if not chunk:
                break
            first += chunk
        if b"Password is not set" in first:
            c.text = first
            c.until(b"Password is not set")
            c.until(b"> ")
            return c
        c.s.close()
        if time.time() > end:
            fail("the console stayed busy: %r" % first)
        CLOCK.step(STEP_MS)


def save_location(n):
    c = visit()
    c.type("sys-location saved-%d" % n)
    c.until(b"> ")
    c.type("save")
    return c.closed()


def location():
    c = visit()
    c.type("/")
    shown = ""
    while "System Location" not in shown:
        shown += c.until(b"\n")
    line = [l for l in shown.splitlines() if "System Location" in l][0]
    c.s.close()
    return line.split(":", 1)[1].strip()


def start(host, root):
    """The printer started, its clock then held."""
    global CLOCK
    printer = Printer(host, root, "--clock-rate", RATE, "--clock-control")
    printer.wait_line("Finished with Netvora Startup", 120)
    printer.wait_console()
    CLOCK = printer.control_clock()
    CLOCK.hold()
    return printer


def main():
    host = sys.argv[1]
    with run_folder("saves") as root:
        printer = start(host, root)
        try:
            held = CLOCK.now()
            told = []
            for n in range(1, SAVES + 1):
                out = save_location(n)
                if "Settings will be saved." not in out:
                    fail("save %d: no save notice: %r" % (n, out))
                if DEFERRED in out:
                    told.append(n)
            if not told or told[-1] != SAVES:
                fail("the console never said that a save waits (deferred saves: %r)" % told[:5])
            # Each visit pauses 1.5 s of the card's clock (login, save, disconnection); the save
            # credits come back one every 4 hours, so none came back meanwhile.
            spent = CLOCK.now() - held
            print("visits: %d ms of the card's clock" % spent)
            if not SAVES * 1500 <= spent < 4 * 3600 * 1000:
                fail("the visits took %d ms of the card's clock" % spent)
            printer.pump(1)
            if not any("no save credit left" in l for l in printer.lines):
                fail("the card's console did not say that saves wait")
            printer.stop()
            printer = start(host, root)
            got = location()
            if got != "saved-%d" % SAVES:
                fail("after Ctrl-C and a restart the location is %r, not saved-%d" % (got, SAVES))
        finally:
            printer.stop()
    print("saves: %d saves in one run, the deferred ones said so, the last one kept across Ctrl-C" % SAVES)


if __name__ == "__main__":
    main()
