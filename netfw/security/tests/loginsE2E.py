#!/usr/bin/env python3
"""Failed logins as a guesser makes them: zvkhost (--clock-control) on a fresh run folder, the
administrator's password and the syslog server set over telnet, rsyslog (imudp, the raw message
only) on an address of its own. Three wrong passwords on the telnet console and five wrong ones
for the web pages (curl -u over HTTPS): rsyslog gets one "password attempt failed from" line for
each, with the guesser's address. On the held clock each refused web login is answered after 1 s
of the card's clock, not before; a guess sent while the guesser waits is checked only when the
wait is over; the administrator's good password from another address is served at once
meanwhile. Runs in a network namespace of its own; every wait has a deadline."""
import base64
import select
import socket
import ssl
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from rsyslogPeer import Rsyslog
from telnetConsole import PROMPT, Telnet
from webuiE2E import CURRENT, fail

CARD, GUESSER, ADMIN, RSYSLOG, LAST = "10.9.9.1", "10.9.9.2", "10.9.9.3", "10.9.9.4", "10.9.9.5"
PASSWORD = "s3cret"
PAGE = "https://" + CARD + "/snmp_creds.html"
FAILED = "password attempt failed from "


class Syslog(Rsyslog):
    """rsyslog on its address, each message's raw text a line."""

    def __init__(self, folder):
        super().__init__(folder, RSYSLOG)

    def failures(self, source):
        return [l for l in self.lines() if l.endswith(FAILED + source)]


def wait_for(what, done, deadline=60):
    """Waits for done(); what (a text, or a function giving it) says why not."""
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what() if callable(what) else what)
        time.sleep(0.2)


def curl(source, user_password):
    """curl for the page from an address, under way."""
    return subprocess.Popen(["curl", "-s", "-k", "-m", "60", "--interface", source, "-u", user_password, "-o",
                             "/dev/null", "-w", "%{http_code}", PAGE], stdout=subprocess.PIPE, text=True)


def answered(clock, request, limit_ms):
    """The status code of a request under way once it came, the card's clock stepped by 10 ms
    whenever the card was silent for a moment meanwhile."""
    if clock.step_until(lambda: request.poll() is not None, limit_ms, step_ms=10, look=0.02) is None:
        if not isinstance(request, Raw):
            request.kill()
            request.wait()
        fail("no answer within %d ms of the card's clock" % limit_ms)
    return request.code() if isinstance(request, Raw) else int(request.stdout.read() or 0)


class Raw:
    """A request for the page sent whole over TLS from an address (the card holds it or
    answers it); its status code once it came."""

    def __init__(self, source, user_password):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        plain = socket.create_connection((CARD, 443), timeout=30, source_address=(source, 0))
        self.s = context.wrap_socket(plain)
        token = base64.b64encode(user_password.encode()).decode()
        self.s.sendall(("GET /snmp_creds.html HTTP/1.0\r\nHost: %s\r\nAuthorization: Basic %s\r\n\r\n" %
                        (CARD, token)).encode())

    def poll(self):
        return True if self.s.pending() or select.select([self.s], [], [], 0)[0] else None

    def code(self):
        head = self.s.recv(64).decode(errors="replace")
        self.s.close()
        return int(head.split()[1]) if head.startswith("HTTP/") else 0


def failure_seen(clock, rsyslog, count):
    """The card's clock once rsyslog holds count failures of the guesser (the clock stepped
    meanwhile)."""
    if clock.step_until(lambda: len(rsyslog.failures(GUESSER)) >= count, 5000, step_ms=10, look=0.02) is None:
        fail("rsyslog did not get failure %d: %r" % (count, rsyslog.lines()))
    return clock.now()


def telnet_failures(count):
    """count wrong passwords on the console from the guesser's address, in one visit."""
    t = Telnet(30, CARD, GUESSER)
    for _ in range(count):
        t.expect("Enter username: ")
        t.type("admin")
        t.expect("Enter password: ")
        t.type("wrong-guess")
        t.expect("Password incorrect.")
    t.close()


def main():
    host = sys.argv[1]
    for address in (CARD, GUESSER, ADMIN, RSYSLOG, LAST):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("security-logins") as root:
        rsyslog = Syslog(root)
        printer = Printer(host, root, "--clock-control")
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            t = Telnet(30, CARD, ADMIN)
            t.expect(PROMPT)
            # No limit of messages a minute: the held clock would end none.
            for line in ("passwd %s %s" % (PASSWORD, PASSWORD), "syslog-svr " + RSYSLOG, "syslog-max 0"):
                if "Invalid" in t.command(line):
                    fail("%r was refused" % line)
            t.type("save")
            t.expect("Settings will be saved.")
            t.close()
            wait_for("rsyslog got nothing from the card", lambda: rsyslog.lines(), 60)

            # Three wrong passwords on the console: one line each.
            telnet_failures(3)
            wait_for("rsyslog did not get the three console failures: %r" % rsyslog.lines(),
                     lambda: len(rsyslog.failures(GUESSER)) >= 3)

            # The pages answer the good password (the card's clock running; HTTPS comes up
            # a little after the start).
            codes = []
            wait_for("the page with the password was not served: %r" % codes,
                     lambda: codes.append(int(curl(ADMIN, "admin:" + PASSWORD).communicate(timeout=90)[0] or 0)) or
                     codes[-1] == 200, 60)

            # Five wrong passwords for the pages on the held clock: each refusal is answered
            # 1 s after the failure, not before.
            clock = printer.control_clock()
            clock.hold()
            seen = 3
            for k in range(5):
                request = curl(GUESSER, "admin:wrong%d" % k)
                seen += 1
                failed_at = failure_seen(clock, rsyslog, seen)
                code = answered(clock, request, 5000)
                took = clock.now() - failed_at
                print("wrong password %d: %d, %d ms of the card's clock after its failure" % (k + 1, code, took))
                if code != 401:
                    fail("a wrong password was answered %d" % code)
                if not 950 <= took <= 1300:
                    fail("a wrong password was answered %d ms of the card's clock after its failure, not 1 s" % took)

            # While a refusal waits: the administrator from another address is served at once; a
            # second guess of the guesser is checked only once the first one's wait is over, and
            # refused 1 s after that.
            first = curl(GUESSER, "admin:wrong-first")
            seen += 1
            failed_at = failure_seen(clock, rsyslog, seen)
            admin = curl(ADMIN, "admin:" + PASSWORD)
            code = answered(clock, admin, 600)
            if code != 200 or clock.now() - failed_at >= 600:
                fail("the administrator was answered %d after %d ms while the guesser waited" %
                     (code, clock.now() - failed_at))
            second = Raw(GUESSER, "admin:wrong-second")  # whole at the card before the clock moves
            if answered(clock, first, 5000) != 401:
                fail("the first guess was not refused")
            seen += 1
            code = answered(clock, second, 5000)
            if code != 401 or clock.now() - failed_at < 1950:
                fail("the second guess was answered %d %d ms after the first one's failure, not 2 s" %
                     (code, clock.now() - failed_at))
            clock.run()

            # rsyslog: one line for each failure, with the guesser's address; none for the
            # administrator. A failure from another address comes after every earlier line.
            curl(LAST, "admin:last").communicate(timeout=90)
            wait_for("rsyslog did not get the last failure", lambda: rsyslog.failures(LAST))
            if len(rsyslog.failures(GUESSER)) != seen or rsyslog.failures(ADMIN):
                fail("rsyslog got %r" % rsyslog.lines())
        finally:
            printer.stop()
            rsyslog.stop()
    print("failed logins: 3 on the console and 7 on the pages at rsyslog with the source, each web refusal "
          "1 s after its failure, a guess while waiting checked after the wait, the administrator served meanwhile")


if __name__ == "__main__":
    main()
