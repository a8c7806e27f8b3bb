#!/usr/bin/env python3
"""Password guessing on the telnet console, with the real `telnet` client on the card's stepped
clock (zvkhost --clock-control): every failed login is logged on the card's console and sent to
the syslog server, each with the guesser's address; from the third failure in a row on the
guesser waits before its next try, 1 s and doubling up to 30 s (the console says how long, and
the guesser's connections are refused until then, and not a moment longer); a minute without a
failure and it starts afresh; while it waits, the administrator's good password from another
address logs in at once. Runs in a network namespace of its own; every wait has a deadline."""
import os
import re
import socket
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from telnetConsole import PROMPT, Telnet

CARD, GUESSER, ADMIN, SYSLOG = "10.9.9.1", "10.9.9.2", "10.9.9.3", "10.9.9.4"
PASSWORD = "s3cret"
WAIT_TEXT = "Too many failed logins from this address: try again in"
CURRENT = []


def fail(text):
    if CURRENT:
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


class Visitor(Telnet):
    """The telnet client from an address of its own, as it starts (the card's first words come
    only as its clock moves)."""

    def __init__(self, source):
        self.pid, self.fd = __import__("pty").fork()
        if self.pid == 0:
            os.execvp("telnet", ["telnet", "-b", source, CARD, "23"])
        self.text = ""

    def until_closed(self, deadline=20):
        """All the card sent until it closed."""
        end = time.time() + deadline
        seen = ""
        while time.time() < end:
            try:
                self.read(0.1)
            except EOFError:
                seen = self.text
                self.close()
                return seen
        fail("the connection stayed open; it printed:\n" + self.text)


class Syslog:
    """The syslog server: the lines that reached it."""

    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((SYSLOG, 514))
        self.s.setblocking(False)
        self.got = []

    def lines(self):
        while True:
            try:
                self.got.append(self.s.recv(2048).decode(errors="replace"))
            except BlockingIOError:
                return self.got


def failed_lines(printer, source):
    return [l for l in printer.lines if l.startswith("telnet: failed console login from %s (" % source)]


def logged_failures(printer, source, count, deadline=20):
    """The console's failure lines of the source once there are count of them (the card logs a
    failure a little after the visitor is told)."""
    printer.wait_until(lambda _: len(failed_lines(printer, source)) >= count, deadline)
    return failed_lines(printer, source)


def at_password_prompt(clock, source, deadline=30):
    """A visit from the source up to its password prompt (a visit that meets the last one's end
    comes again), the clock stepping meanwhile."""
    end = time.time() + deadline
    while True:
        v = Visitor(source)
        try:
            v.expect("Enter username: ")
            break
        except SystemExit:
            v.close()
            if time.time() > end:
                raise
    v.type("admin")
    v.expect("Enter password: ")
    return v


def expect_stepped(clock, v, pattern, limit_ms, step_ms=10, look=0.05, real_deadline=60):
    """Waits for the pattern in what the visitor printed, stepping the clock by step_ms only
    after look seconds in which the card sent nothing: the card's milliseconds stepped, counted
    by its own waits and not by the machine's load. Consumes up to the match; ends the test
    once limit_ms were stepped without it."""
    stepped = 0
    end = time.time() + real_deadline
    while True:
        m = re.search(pattern, v.text)
        if m:
            v.text = v.text[m.end():]
            return stepped
        if stepped >= limit_ms or time.time() > end:
            fail("no %r after %d ms of the card's clock; it printed:\n%s" % (pattern, stepped, v.text))
        had = len(v.text)
        v.read(look)
        if len(v.text) == had:
            clock.step(step_ms)
            stepped += step_ms


def login_stepped(clock, source, limit_ms):
    """A visit from the source up to its password prompt on the held clock, stepped only while
    the card is silent (a visit that meets the last one's end comes again): the card's
    milliseconds it took."""
    took = 0
    end = time.time() + 60
    while True:
        v = Visitor(source)
        try:
            took += expect_stepped(clock, v, "Enter username: ", limit_ms - took)
            break
        except EOFError:  # refused or closed: the card's clock may have to move first
            v.close()
            clock.step(10)
            took += 10
            if took >= limit_ms or time.time() > end:
                fail("%s was refused for %d ms of the card's clock:\n%s" % (source, took, v.text))
    v.type("admin")
    took += expect_stepped(clock, v, "Enter password: ", limit_ms - took)
    return v, took


def wrong_passwords(clock, source, count, closes=True):
    """count wrong passwords in one visit; held again on return. Returns what the card sent
    until it closed the connection, and the card's milliseconds since the moment before the
    last wrong password was typed (a little more than since its failure: from the typing to
    the card's answer the clock moves only while the card is silent)."""
    with clock.stepping(step_ms=5):
        v = at_password_prompt(clock, source)
    for k in range(count):
        if k > 0:
            with clock.stepping(step_ms=5):
                v.expect("Enter username: ")
                v.type("admin")
                v.expect("Enter password: ")
        typed_at = clock.now()
        v.type("wrong-guess")
        expect_stepped(clock, v, "Password incorrect.", 30000)
    with clock.stepping(step_ms=5):
        if closes:
            out = v.until_closed()
        else:  # the visitor leaves at the next prompt
            v.expect("Enter username: ")
            out = v.text
            v.close()
    return out, clock.now() - typed_at


def refused(source, patience=3):
    """A connection from the source on the held clock: the card's words when it refuses it at
    once, else None (it then waits for the clock, which is not moved here). Where a refusal is
    expected the card gets `patience` seconds of real time to give it (a loaded machine)."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(patience)
    s.connect((CARD, 23))
    got = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        s.close()
        return None
    s.close()
    text = got.decode(errors="replace")
    return text if WAIT_TEXT in text else None


def waits(text):
    m = re.search(re.escape(WAIT_TEXT) + r" (\d+) s\.", text)
    return int(m.group(1)) if m else None


def main():
    host = sys.argv[1]
    for address in (CARD, GUESSER, ADMIN, SYSLOG):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    syslog = Syslog()
    with run_folder("telnet-guess") as root:
        printer = Printer(host, root, "--clock-control")
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            # The administrator's password and the syslog server, saved.
            t = Telnet(30, CARD, ADMIN)
            t.expect(PROMPT)
            for line in ("passwd %s %s" % (PASSWORD, PASSWORD), "syslog-svr " + SYSLOG):
                got = t.command(line)
                if "Invalid" in got:
                    fail("%r was refused: %r" % (line, got))
            t.type("save")
            t.closed()
            end = time.time() + 30
            while not any("syslog started" in l or "Netvora" in l for l in syslog.lines()):
                if time.time() > end:
                    break
                time.sleep(0.2)
            clock = printer.control_clock()
            clock.hold()

            # Three wrong passwords in one visit: each logged, the third makes the guesser wait 1 s.
            out, since = wrong_passwords(clock, GUESSER, 3)
            if waits(out) != 1:
                fail("after three failures the console said %r, not a wait of 1 s" % out[-200:])
            lines = logged_failures(printer, GUESSER, 3)
            if [l.split("(")[1] for l in lines] != ["1 in a row)", "2 in a row)", "3 in a row; its next try waits 1 s)"]:
                fail("the console's log of the failures is %r" % lines)

            # Each further failure doubles the wait, up to 30 s; the guesser is refused until the
            # wait ends (the console says how long is left), and not after it.
            wait = 1
            for expected in (2, 4, 8, 16, 30, 30):
                left_ms = wait * 1000 - since  # at least what is left
                text = refused(GUESSER, 30 if left_ms > 0 else 3)
                if left_ms > 0 and (text is None or not 1 <= waits(text) - (left_ms + 999) // 1000 + 1 <= 2):
                    fail("%d ms or more before the end of its wait the guesser was told %r" % (left_ms, text))
                if left_ms > 500:
                    clock.step(left_ms - 500)
                    if refused(GUESSER, 30) is None:
                        fail("the guesser was served half a second before its wait of %d s ended" % wait)
                clock.step(1000)
                if refused(GUESSER) is not None:
                    fail("the guesser was still refused half a second after its wait of %d s" % wait)
                out, since = wrong_passwords(clock, GUESSER, 1)
                if waits(out) != expected:
                    fail("the console said %r, not a wait of %d s" % (out[-200:], expected))
                last = logged_failures(printer, GUESSER, len(lines) + 1)[-1]
                if not last.endswith("its next try waits %d s)" % expected):
                    fail("the console's log says %r" % last)
                lines = failed_lines(printer, GUESSER)
                wait = expected

            # While the guesser waits its 30 s, the administrator's good password from another
            # address is not held: the prompt within the console's own half second.
            if refused(GUESSER, 30) is None:
                fail("the guesser was not refused")
            a, took = login_stepped(clock, ADMIN, 1500)
            with clock.stepping(step_ms=5):
                a.type(PASSWORD)
                a.expect(PROMPT)
                a.type("exit")
                a.until_closed()
            print("the administrator's password prompt took %d ms of the card's clock" % took)
            if any(l.startswith("telnet: failed console login from %s" % ADMIN) for l in printer.lines):
                fail("the administrator's login was logged as a failure")

            # A quiet minute: the guesser starts afresh (a failure is the first in a row again).
            clock.step(61000)
            if refused(GUESSER) is not None:
                fail("the guesser was still refused after a quiet minute")
            wrong_passwords(clock, GUESSER, 1, closes=False)
            last = logged_failures(printer, GUESSER, len(lines) + 1)[-1]
            if not last.endswith("(1 in a row)"):
                fail("after a quiet minute the failure was logged as %r" % last)

            # The syslog server got every failure, with the guesser's address.
            clock.run()
            count = len(failed_lines(printer, GUESSER))
            end = time.time() + 20
            while True:
                got = [l for l in syslog.lines() if "password attempt failed from " + GUESSER in l]
                if len(got) == count:
                    break
                if time.time() > end:
                    fail("the syslog server got %d failures from %s, not %d:\n%s" %
                         (len(got), GUESSER, count, "\n".join(syslog.lines())))
                time.sleep(0.2)
        finally:
            printer.stop()
    print("telnet guessing: %d failures logged on the console and in syslog, waits 1 to 30 s, "
          "a good login from elsewhere served at once, afresh after a quiet minute" % count)


if __name__ == "__main__":
    main()
