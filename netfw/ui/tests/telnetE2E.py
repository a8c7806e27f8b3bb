#!/usr/bin/env python3
"""The telnet console as an administrator uses it: starts zvkhost on a fresh run folder as
`./run printer` does, checks the server's protocol with a raw socket (option answers, "Are You
There", the one-session rule) and drives the real `telnet` client on port 23 through a
terminal: settings saved in one visit are back after Ctrl-C and a restart, the password is
asked for once set, secrets are never shown, and what "export" writes, typed back into the
console, gives the same configuration. Runs in a network namespace of its own; every wait has
a deadline."""
import re
import socket
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from dmDecode import DecodeError, decrypt
from telnetConsole import CARD, PROMPT, Telnet, fail

IAC, DONT, DO, WONT, WILL, AYT = 255, 254, 253, 252, 251, 246
# The administrator reaches the card from an address of its own (the access list cannot hold
# a loopback address); OUTSIDER is a host the access list leaves out once it is set.
OUTSIDER = "10.8.8.8"


def visit(password=None):
    t = Telnet()
    if password is None:
        t.expect("Password is not set")
    else:
        t.expect("Enter username: ")
        t.type("admin")
        t.expect("Enter password: ")
        t.type(password)
    t.expect(re.escape('or "?" for help, or "/" for current settings.'))
    t.expect(PROMPT)
    return t


def save(lines, password=None):
    """Types the setting lines in one visit and saves them; ends the test on a refused line."""
    t = visit(password)
    for line in lines:
        got = t.command(line)
        if "Invalid" in got or "Read-Only" in got:
            fail("%r was refused: %r" % (line, got))
    t.type("save")
    t.closed()


def value(listing, label):
    m = re.search(r"^\s+%s\s*: (.*?)\s*(\(Read-Only\))?$" % re.escape(label), listing, re.M)
    return m.group(1) if m else None


def refused_on_import(t, export):
    """The lines of an export, typed back in, that the console refused: (line, answer) each."""
    refused = []
    for line in export.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        got = t.command(line)
        if "Invalid" in got or "Read-Only" in got or "exists" in got or "Exceeded" in got:
            refused.append((line, got))
    return refused


def saved_on_flash(root, values, absent=(), deadline=60):
    """Waits until the persistence image on the card's flash (flash.bin of the run folder,
    decoded and decrypted on its own) holds every one of the values; no value of the image may
    contain one of the absent texts."""
    end, why = time.time() + deadline, ""
    while time.time() < end:
        try:
            _, records = decrypt(root)
            held = [v for values_of_key in records.values() for v in values_of_key]
            missing = [v for v in values if not any(h == v for h in held)]
            if not missing:
                for text in absent:
                    if any(text in h for h in held):
                        fail("the persistence image holds %r in the clear" % text)
                return
            why = "the image lacks %r" % missing
        except DecodeError as e:  # not written yet, or being written
            why = str(e)
        time.sleep(0.2)
    fail("the saved settings did not reach the card's flash: " + why)


def strip_text(data):
    """The bytes of a server's answer without the console's own text (the banner and its line
    ends arrive among the option answers): its option commands, in order."""
    out, at = b"", 0
    while at < len(data):
        if data[at] == IAC and at + 1 < len(data) and data[at + 1] in (DO, DONT, WILL, WONT):
            out += data[at:at + 3]
            at += 3
        elif data[at] == IAC:
            out += data[at:at + 2]
            at += 2
        else:
            at += 1
    return out


def recv_until(s, want, deadline=10):
    end, got = time.time() + deadline, b""
    s.settimeout(0.2)
    while want not in got and time.time() < end:
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            break
        got += chunk
    return got


def connect(deadline=30):
    end = time.time() + deadline
    while True:
        try:
            return socket.create_connection((CARD, 23), timeout=5)
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.3)


def check_protocol():
    """The server's side of the protocol as wire bytes."""
    s = connect()
    offer = bytes([IAC, WILL, 1, IAC, WILL, 3])
    got = recv_until(s, offer)
    if not got.startswith(offer):
        fail("the server did not offer ECHO and SUPPRESS-GO-AHEAD: %r" % got)
    # Each option is followed by "Are You There": the server's option commands before its
    # "[yes]" are the option's answer, exactly (none at all for an option already agreed).
    yes = b"\r\n[yes]\r\n"
    cases = [  # sent, answer
        (bytes([IAC, DO, 24]), bytes([IAC, WONT, 24])),
        (bytes([IAC, WILL, 31]), bytes([IAC, DONT, 31])),
        (bytes([IAC, DO, 1]), b""),  # already agreed
        (bytes([IAC, DONT, 1]), bytes([IAC, WONT, 1])),
        (bytes([IAC, WILL, 3]), bytes([IAC, DO, 3])),
        (b"", b""),  # "Are You There" alone
    ]
    rest = got[len(offer):]
    for sent, want in cases:
        s.sendall(sent + bytes([IAC, AYT]))
        got = rest
        while yes not in got:
            more = recv_until(s, yes)
            if not more:
                fail("no answer to %r after %r" % (sent, got))
            got += more
        answer, rest = got.split(yes, 1)
        if strip_text(answer) != want:
            fail("%r answered %r, not %r" % (sent, answer, want))
    second = connect()
    got = recv_until(second, b"progress.")
    if b"Another telnet session is in progress." not in got:
        fail("a second session was not refused: %r" % got)
    second.close()
    s.close()


def check_refused_host():
    """A host outside the access list (10.9.9.0/24 now) is closed without a prompt."""
    end = time.time() + 30
    while True:
        s = socket.socket()
        s.bind((OUTSIDER, 0))
        try:
            s.connect((CARD, 23))
        except ConnectionRefusedError:  # not listening yet
            s.close()
            if time.time() > end:
                raise
            time.sleep(0.3)
            continue
        got = recv_until(s, b"QV Netvora", 5)
        s.close()
        if b"in progress" not in got:
            break
        if time.time() > end:
            fail("the console stayed busy")
        time.sleep(0.5)
    if b"QV Netvora" in got or b"Password" in got:
        fail("a refused host got the login: %r" % got)


def wait_https(deadline=120):
    end = time.time() + deadline
    while time.time() < end:
        for address in ("127.0.0.1", CARD):
            s = socket.socket()
            s.settimeout(1)
            try:
                s.connect((address, 443))
                return
            except OSError:
                pass
            finally:
                s.close()
        time.sleep(0.2)
    fail("HTTPS did not come up after the first start")


def main():
    host = sys.argv[1]
    for address in (CARD, OUTSIDER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("telnet") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            # The first start's identity (its key takes a few seconds) turns HTTPS on: the settings
            # below are taken once the card has settled.
            wait_https()
            check_protocol()

            # A first visit: no password yet, the rules of the console, settings saved.
            t = visit()
            shown = t.command("/")
            if "===Netvora Telnet Configuration===" not in shown or value(shown, "Host Name") is None:
                fail("no settings listing:\n" + shown)
            if "host-name" not in t.command("?"):
                fail("the help lists no host-name")
            cases = [  # typed line, text the answer must hold
                ("no-such-command", "Invalid command, please try again"),
                ("tcp-msl 60", "Invalid command, please try again"),  # advanced only
                ("tftp-server 1.2.3.4", "Invalid command, please try again"),  # read-only
                ("host-name", "Invalid value, please try again"),
                ("passwd s3cret other", "Invalid value, please try again"),
            ]
            t.answers(cases)
            for line in ["host-name lab-printer-3", "sys-location Bench 3, room 12", "allow: 10.9.9.0 255.255.255.0",
                         "passwd s3cret s3cret", "set-cmnty-name privcomm"]:
                got = t.command(line)
                if "Invalid" in got or "Read-Only" in got:
                    fail("%r was refused: %r" % (line, got))
            shown = t.command("/")
            for label, want in [("Host Name", "lab-printer-3"), ("System Location", "Bench 3, room 12"),
                                ("Allow[1]", "10.9.9.0 255.255.255.0"), ("Admin Password", "Specified"),
                                ("Set Cmnty Name", "Specified")]:
                if value(shown, label) != want:
                    fail("the listing shows %s as %r, not %r:\n%s" % (label, value(shown, label), want, shown))
            # The first start makes the card's identity and then turns HTTPS on (ssl-state 1): a key
            # made on a loaded host can take a while, and the export taken before shows state 0.
            for _ in range(120):
                exported = t.command("export")
                if not re.search(r"^ssl-state\s+0\s*$", exported, re.M):
                    break
                time.sleep(0.5)
            for secret in ["s3cret", "privcomm"]:
                if secret in shown or secret in exported:
                    fail("a secret is shown in the clear")
            if not re.search(r"^host-name +lab-printer-3$", exported, re.M) or \
                    not re.search(r"^allow +10\.9\.9\.0 255\.255\.255\.0$", exported, re.M):
                fail("the export lacks the visit's settings:\n" + exported)
            t.type("save")
            out = t.closed()
            if "Settings will be saved." not in out:
                fail("no save notice: " + out)
            saved_on_flash(root, [b"lab-printer-3\0", b"Bench 3, room 12\0"], absent=[b"s3cret"])

            # Ctrl-C and a restart: the saved settings are back and the password is asked for.
            printer.stop()
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup")
            check_refused_host()
            t = Telnet()
            for _ in range(3):
                t.expect("Enter username: ")
                t.type("admin")
                t.expect("Enter password: ")
                t.type("wrong")
            if "Password incorrect." not in t.closed():
                fail("a wrong password was not refused")
            t = visit("s3cret")
            shown = t.command("/")
            for label, want in [("Host Name", "lab-printer-3"), ("System Location", "Bench 3, room 12"),
                                ("Allow[1]", "10.9.9.0 255.255.255.0"), ("Admin Password", "Specified")]:
                if value(shown, label) != want:
                    fail("after the restart %s is %r, not %r:\n%s" % (label, value(shown, label), want, shown))

            # A change left with "exit" and "no" is discarded.
            t.command("host-name thrown-away")
            if "Settings will be discarded." not in t.leave("n"):
                fail("no discard notice")
            t = visit("s3cret")
            if value(t.command("/"), "Host Name") != "lab-printer-3":
                fail("a discarded change reached the configuration")

            # Other settings, saved with "quit" and the default answer.
            for line in ["host-name changed-name", "sys-location elsewhere", "allow: 0", "sys-contact someone"]:
                t.command(line)
            t.type("quit")
            t.expect(re.escape("Save settings?"))
            t.type("")
            t.closed()
            t = visit("s3cret")
            if value(t.command("/"), "Host Name") != "changed-name":
                fail("the change saved with quit is not there")

            # The export typed back in gives the configuration it was taken from.
            refused = refused_on_import(t, exported)
            if refused:
                fail("exported lines refused on import: %r\nthe export:\n%s" % (refused, exported))
            t.type("save")
            t.closed()
            t = visit("s3cret")
            again = t.command("export")

            def settings(text):
                return [l for l in text.splitlines() if l.strip() and not l.startswith("# System Up Time")]
            missing = [l for l in settings(exported) if l not in settings(again)]
            extra = [l for l in settings(again) if l not in settings(exported)]
            if missing or extra:
                fail("export, import and export differ: missing %r, extra %r" % (missing, extra))

            # With the advanced commands on, the export holds them and says so first; typed back,
            # it gives the configuration it was taken from (a value changed since is set back).
            t.command("advanced")
            got = t.command("tcp-msl 47")
            if "Invalid" in got:
                fail("tcp-msl 47 was refused: %r" % got)
            advanced = t.command("export")
            if not re.search(r"^advanced$", advanced, re.M) or not re.search(r"^tcp-msl +47$", advanced, re.M):
                fail("the advanced export lacks the advanced commands or tcp-msl 47:\n" + advanced)
            t.command("tcp-msl 33")
            t.command("general")
            refused = refused_on_import(t, advanced)
            if refused:
                fail("advanced lines refused on import: %r" % refused)
            again = t.command("export")
            missing = [l for l in settings(advanced) if l not in settings(again)]
            extra = [l for l in settings(again) if l not in settings(advanced)]
            if missing or extra:
                fail("advanced export, import and export differ: missing %r, extra %r" % (missing, extra))
            t.leave("n")
        finally:
            printer.stop()
    print("telnet console: protocol, visits, saves, restart, password, export and import as expected")


if __name__ == "__main__":
    main()
