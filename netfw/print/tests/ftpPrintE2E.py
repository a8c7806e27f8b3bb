#!/usr/bin/env python3
"""FTP printing as users print: starts zvkhost as `./run printer` does in the card's network
namespace, switches FTP printing on with the real `telnet` console ("ftp-printing 1") and prints
from a second namespace over a veth pair with the real `curl -T` and `lftp`, passive and
active, over IPv4 and IPv6. Each stored file must land in the run folder's spool byte for byte (plain text behind
the text prefix). Then the listings, and over raw control connections from the far side: a
foreign PORT or EPRT address refused with 504, the fifth session refused with 421. Runs under
tools/netns-run --pair; every wait has a deadline.

With --far-dialogue HOST it is the helper on the far side that holds the raw control
connections; it prints one line per failed check and ends with status 1 when there was one.
With --switch-on HOST it only switches FTP printing on at the printer on HOST (for the
benchmark) and waits until port 21 answers."""
import os
import re
import socket
import subprocess
import sys
import time

CARD_ADDR = "10.77.0.1"
CARD6, FAR6 = "fd77::1", "fd77::2"
UEL = b"\x1b%-12345X"
TEXT_PREFIX = UEL + b"\x1b&k2G"  # the printer's backplane type is neither 2 nor 6


def fail(text):
    sys.exit("FAIL: " + text)


class Control:
    """A raw control connection: commands and the final line of each reply."""

    def __init__(self, host):
        self.s = socket.create_connection((host, 21), timeout=10)
        self.f = self.s.makefile("rb")

    def reply(self):
        """The final line of the next reply ("ddd text"); "" when the card closed first."""
        while True:
            try:
                line = self.f.readline()
            except OSError:
                return ""
            if not line:
                return ""
            line = line.decode(errors="replace").rstrip("\r\n")
            if re.match(r"\d\d\d ", line):
                return line

    def ask(self, command):
        self.s.sendall(command.encode() + b"\r\n")
        return self.reply()

    def closed_by_card(self):
        try:
            return self.s.recv(1) == b""
        except OSError:
            return True

    def close(self):
        self.f.close()
        self.s.close()


def far_dialogue(host):
    """The control dialogue's rules as a far host meets them."""
    own = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
    problems = []

    def check(got, want, what):
        if got != want:
            problems.append("%s: %r, not %r" % (what, got, want))

    c = Control(host)
    check(c.reply(), "220 FTP Server Ready", "greeting")
    own_fields = own.replace(".", ",")
    for command, want in [
        ("LIST", "530 Authentication required."),
        ("USER anyone", "331 Enter password."),
        ("PASS anything", "230 User logged in."),
        ("PORT %s,4,5" % CARD_ADDR.replace(".", ","), "504 Only client IP allowed in PORT command."),
        ("PORT %s,256,5" % own_fields, "504 Only client IP allowed in PORT command."),
        ("PORT %s,4,5" % own_fields, "200 Port command successful."),
        ("EPRT |1|%s|1029|" % own, "200 EPRT command successful."),
    ]:
        check(c.ask(command), want, command)
    # Another host's address in EPRT ends the session.
    check(c.ask("EPRT |1|%s|1029|" % CARD_ADDR), "504 Only client IP allowed in PORT command.", "foreign EPRT")
    if not c.closed_by_card():
        problems.append("the session went on after a foreign EPRT")
    c.close()
    # Four sessions at a time; a fifth is refused and closed. The sessions of the clients before
    # end a moment after those clients left: until then one of the four may be refused too.
    end = time.time() + 20
    while True:
        clients = [Control(host) for _ in range(4)]
        greetings = [c.reply() for c in clients]
        if all(g == "220 FTP Server Ready" for g in greetings) or time.time() > end:
            break
        for c in clients:
            c.close()
        time.sleep(0.2)
    for k, g in enumerate(greetings):
        check(g, "220 FTP Server Ready", "greeting of session %d" % (k + 1))
    fifth = Control(host)
    check(fifth.reply(), "421 Too many users logged in, closing control connection.", "fifth session")
    if not fifth.closed_by_card():
        problems.append("the fifth session stayed open")
    fifth.close()
    for c in clients:
        check(c.ask("QUIT"), "221 Goodbye.", "QUIT")
        c.close()
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


def far(*command, deadline=60):
    return subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", *command], capture_output=True, timeout=deadline)


class Spool:
    """The run folder's spool: each job the printer printed, in order."""

    def __init__(self, printer, root):
        self.printer, self.root, self.count = printer, root, 0

    def next_job(self, deadline=60):
        self.count += 1
        path = os.path.join(self.root, "spool", "job-%05d.prn" % self.count)
        self.printer.wait_line("printed in %s (" % path, deadline)
        with open(path, "rb") as f:
            return f.read()

    def nothing_more(self):
        self.printer.pump(1.0)
        path = os.path.join(self.root, "spool", "job-%05d.prn" % (self.count + 1))
        if any(path in l for l in self.printer.lines):
            fail("an unexpected job was printed: " + path)


def differs(got, want):
    at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
    return "%d bytes, %d wanted, first difference at %d: %r / %r" % (len(got), len(want), at, got[at:at + 24],
                                                                     want[at:at + 24])


def here(*command, deadline=60):
    return subprocess.run(command, capture_output=True, timeout=deadline)


def switch_on(host=CARD_ADDR, console_host=None, side=far):
    """FTP printing is off on a fresh printer; the console's line switches it on."""
    from telnetConsole import CARD, PROMPT, Telnet
    r = side("curl", "-sS", "--connect-timeout", "5", "ftp://%s/" % host)
    if r.returncode != 7:  # 7: could not connect
        fail("port 21 answered while FTP printing is off: %d %r" % (r.returncode, r.stderr))
    t = Telnet(30, console_host or CARD)
    t.expect(re.escape('or "?" for help, or "/" for current settings.'))
    t.expect(PROMPT)
    got = t.command("ftp-printing 1")
    if "Invalid" in got or "try again" in got:
        fail("'ftp-printing 1' was refused: %r" % got)
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()
    # The listener opens a moment after the change takes effect.
    end = time.time() + 30
    while True:
        r = side("curl", "-sS", "--connect-timeout", "5", "-l", "ftp://%s/" % host)
        if r.returncode == 0:
            return
        if time.time() > end:
            fail("the FTP server did not come up: %d %r" % (r.returncode, r.stderr))
        time.sleep(0.2)


def print_files(spool, work):
    text = b"".join(b"line %d of a plain text job\n" % k for k in range(3000))
    binary = bytes((k * 7919 >> 3) & 0xFF for k in range(400000))
    ps = b"%!PS-Adobe-3.0\n/Courier findfont 12 scalefont setfont\nshowpage\n"
    files = {}
    for name, data in (("letter.txt", text), ("page.prn", binary), ("page.ps", ps)):
        files[name] = os.path.join(work, name)
        with open(files[name], "wb") as f:
            f.write(data)
    url = "ftp://%s/PORT1/" % CARD_ADDR
    lftp = ["lftp", "-e"]
    cases = [  # what, the far side's command, the bytes the printer must get
        ("curl, extended passive", ["curl", "-sS", "-T", files["letter.txt"], url], TEXT_PREFIX + text),
        ("curl, passive", ["curl", "-sS", "--disable-epsv", "-T", files["page.prn"], url], binary),
        ("curl, extended active", ["curl", "-sS", "-P", "-", "-T", files["page.prn"], url], binary),
        ("curl, active", ["curl", "-sS", "-P", "-", "--disable-eprt", "-T", files["page.ps"],
                          "ftp://%s/" % CARD_ADDR], ps),
        ("lftp, passive", lftp + ["set cmd:fail-exit yes; cd PORT1; put %s; quit" % files["letter.txt"],
                                  "ftp://" + CARD_ADDR], TEXT_PREFIX + text),
        ("lftp, active", lftp + ["set cmd:fail-exit yes; set ftp:passive-mode no; put %s; quit" % files["page.prn"],
                                 "ftp://" + CARD_ADDR], binary),
        # Over IPv6: EPSV, and EPRT with the client's own IPv6 address.
        ("curl over IPv6, extended passive", ["curl", "-sS", "-T", files["letter.txt"], "ftp://[%s]/PORT1/" % CARD6],
         TEXT_PREFIX + text),
        ("curl over IPv6, extended active", ["curl", "-sS", "-P", FAR6, "-T", files["page.prn"],
                                             "ftp://[%s]/PORT1/" % CARD6], binary),
    ]
    for what, command, want in cases:
        r = far("timeout", "60", *command, deadline=90)
        if r.returncode != 0:
            fail("%s failed: %d %r" % (what, r.returncode, r.stderr))
        got = spool.next_job()
        if got != want:
            fail("%s: %s" % (what, differs(got, want)))


def listings():
    cases = [  # url, curl options, the listing (curl takes it in ASCII mode: no carriage returns)
        ("ftp://%s/" % CARD_ADDR, [], b"d-w--w--w-   2 Netvora  public      512 Dec 2 2003 PORT\n"),
        ("ftp://%s/" % CARD_ADDR, ["-l"], b"PORT\n"),
        ("ftp://%s/PORT1/" % CARD_ADDR, [], b"..\n.\n"),
        ("ftp://%s/PORT1/" % CARD_ADDR, ["-P", "-"], b"..\n.\n"),  # over an active connection
    ]
    for url, options, want in cases:
        r = far("curl", "-sS", *options, url)
        if r.returncode != 0 or r.stdout != want:
            fail("curl %s %s listed %d %r, not %r" % (options, url, r.returncode, r.stdout, want))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--far-dialogue":
        far_dialogue(sys.argv[2])
        return
    if len(sys.argv) > 2 and sys.argv[1] == "--switch-on":
        switch_on(sys.argv[2], sys.argv[2], here)
        return
    from zvkPrinter import Printer, run_folder
    from telnetConsole import CARD
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "addr", "add", CARD_ADDR + "/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    subprocess.run(["ip", "-6", "addr", "add", CARD6 + "/64", "dev", os.environ["ZVK_NETNS_CARD_DEV"], "nodad"],
                   check=True)
    far("ip", "-6", "addr", "add", FAR6 + "/64", "dev", os.environ["ZVK_NETNS_FAR_DEV"], "nodad")
    with run_folder("ftpprint") as root, run_folder("ftpprint-jobs") as work:
        os.chmod(work, 0o755)
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            spool = Spool(printer, root)
            switch_on()
            print_files(spool, work)
            listings()
            r = far(sys.executable, os.path.abspath(__file__), "--far-dialogue", CARD_ADDR)
            if r.returncode != 0:
                fail("the control dialogue:\n" + r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"))
            spool.nothing_more()
        finally:
            printer.stop()
    print("FTP printing: ok")


if __name__ == "__main__":
    main()
