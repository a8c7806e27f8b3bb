#!/usr/bin/env python3
"""The preboot boot flow's menus (preboot-boot --panel asic, a NIC at 127.0.0.1 in the test's own
network namespace, the factory service password stored by a first boot's shell) with Remote Admin
started by panel keys (DIR/preboot/panel.keys, as panelview sends them): "3:Administrator" >
"A:Remote Admin" > "1:Start Telnet" shows "IP: 127.0.0.1", "Port: 23" and the PIN on the local
console's mirror. Debian's telnet client (TERM as given) runs on a pty of 80 x 25 whose screen
python3-pyte reads:
- five wrong PINs: "Authentication failed. Incorrect pin." on the client's screen, the
  connection closed by the server, and port 23 closed (a new client is refused);
- a key on the panel, then "A:Remote Admin" > "1:Start Telnet" again, a new offer: a wrong PIN,
  then the right one; the client's keys (one at a time) drive the menus, whose four lines its screen shows at column 30 of rows 10
  to 13 (the selected one blue on white, the others white on blue), "   QV Remote Admin" on row
  0 and the key help on row 24; from the root menu "2:Sign In" with the factory service
  password ("Password Accepted", "Service Mode"). The PIN never reaches the client.
Usage: remoteAdmin.py PREBOOT_BOOT TERM"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import pexpect
import pyte

from panelKeys import Panel

HELP = b"UP     DOWN     ENTER"  # the end of the remote screen's last line
FACTORY_SERVICE = "12345678"  # the factory service password's digits (its default digest)


def check(ok, what):
    if not ok:
        raise AssertionError(what)


class Client:
    """Debian's telnet client on a pty of 80 x 25, its output read into a pyte screen. The boot's
    console is read meanwhile (into Local), so that the boot never waits on it."""

    def __init__(self, term, boot):
        self.boot = boot
        self.local = ""
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.closed = False
        env = dict(os.environ, TERM=term)
        self.tn = pexpect.spawn("telnet", ["127.0.0.1"], timeout=120, env=env, maxread=65536, dimensions=(25, 80))

    def pump(self, timeout):
        try:
            self.local += self.boot.read_nonblocking(65536, 0)
        except pexpect.TIMEOUT:
            pass
        try:
            b = self.tn.read_nonblocking(65536, timeout)
        except pexpect.TIMEOUT:
            return
        except pexpect.EOF:
            self.closed = True
            return
        self.raw += b
        self.stream.feed(b)

    def until(self, what, ready, timeout=120):
        """Reads until Ready(self) holds; fails with the screen after Timeout seconds."""
        end = time.monotonic() + timeout
        while not ready(self):
            if self.closed or time.monotonic() > end:
                raise AssertionError("the client's screen: no %s:\n%s\n%r" % (what, self.text(), self.raw[-1500:]))
            self.pump(0.2)

    def shows(self, text, timeout=120):
        self.until(repr(text), lambda c: text in c.text(), timeout)

    def text(self):
        return "\n".join(self.screen.display)

    def send(self, keys):
        self.tn.send(keys)

    def keys(self, keys):
        """Each key once the screen shows the redraw that the one before brought (its last line)."""
        for k in keys:
            n = self.raw.count(HELP)
            self.send(k)
            self.until("a redraw after %r" % k, lambda c: c.raw.count(HELP) > n)


def mirror_rows(c):
    """The menu's four lines on the client's screen, at column (80 - 19) / 2 of rows 10 to 13."""
    return [c.screen.display[r][30:49] for r in range(10, 14)]


def styles(c, row):
    """(foreground, background, bold) of the line's 19 cells."""
    line = c.screen.buffer[row]
    return {(line[x].fg, line[x].bg, line[x].bold) for x in range(30, 49)}


def check_menu(c, first, selected):
    """The client's screen holds a menu screen whose first line is First, line Selected selected."""
    c.until("menu %r" % first, lambda c: mirror_rows(c)[0].startswith(first))
    check(c.screen.display[0][30:48] == "   QV Remote Admin", "row 0: %r" % c.screen.display[0])
    check(c.screen.display[24].startswith("       h:help     c:cancel     <-:back     UP     DOWN     ENTER"),
          "row 24: %r" % c.screen.display[24])
    for i, row in enumerate(range(10, 14)):
        want = {("blue", "white", True)} if i == selected else {("white", "blue", True)}
        check(styles(c, row) == want, "line %d of %r: %r" % (i, first, styles(c, row)))
    check(c.screen.display[10][:30].strip() == "" and c.screen.display[10][49:].strip() == "",
          "the line stands alone on its row: %r" % c.screen.display[10])


def port_23_open():
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", 23))
        return True
    except OSError:
        return False
    finally:
        s.close()


def start_telnet(boot, panel):
    """"1:Start Telnet" selected on the panel: its PIN from the mirror."""
    boot.expect("1:Start Telnet")
    panel.press("S")
    boot.expect(r"IP: 127\.0\.0\.1")
    boot.expect("Port: 23")
    boot.expect(r"Pin : (\d{4})")
    return boot.match.group(1)


def wrong_pin(pin):
    return "1000" if pin != "1000" else "1001"


def five_wrong(boot, term, pin):
    c = Client(term, boot)
    w = wrong_pin(pin)
    for attempt in range(1, 6):
        c.until("Pin: prompt %d" % attempt, lambda c: c.raw.count(b"Pin:") >= attempt)
        c.send(w + "\r")
    c.shows("Authentication failed. Incorrect pin.")
    c.until("the connection's end", lambda c: c.closed or b"Connection closed" in c.raw)
    check(not port_23_open(), "port 23 still open after five wrong PINs")
    check(pin.encode() not in c.raw, "the PIN reached the client")
    c.tn.close(force=True)


def sign_in(c, digits):
    """One password entry: each digit with UP presses from the empty position, SELECT after it;
    SELECT on the empty position after the digits, then "  Accept Value   ". A key at a time, each
    once the screen was redrawn for the one before (as a user types)."""
    for d in digits:
        c.keys("U" * (int(d) + 1) + "S")
    c.keys("S")
    c.shows("Accept Value")
    c.send("S")


def drive(boot, term, pin):
    c = Client(term, boot)
    c.shows("QV Remote Admin")
    c.shows("Pin:")
    c.send(wrong_pin(pin) + "\r")
    c.until("the second Pin: prompt", lambda c: c.raw.count(b"Pin:") >= 2)
    c.send(pin + "\r")
    c.send("x")  # the console's once admitted: leaves the start screen for the Administrator menu
    check_menu(c, "+1:Download", 0)
    c.send("D")
    c.until("2:Format Disk selected", lambda c: styles(c, 11) == {("blue", "white", True)})
    check_menu(c, "+1:Download", 1)
    check(mirror_rows(c)[1].startswith(" 2:Format Disk"), "line 1: %r" % mirror_rows(c))
    c.send("B")  # the root menu
    check_menu(c, " 1:Continue", 0)
    check(mirror_rows(c)[1].startswith(" 2:Sign In"), "root menu: %r" % mirror_rows(c))
    c.send("DS")
    c.shows("Password Entry")
    sign_in(c, FACTORY_SERVICE)
    c.until("the service sign-in", lambda c: "Password" in mirror_rows(c)[1] and "Accepted" in mirror_rows(c)[2])
    check(mirror_rows(c)[3].strip() == "Service Mode", "sign-in: %r" % mirror_rows(c))
    c.until("the local console's sign-in", lambda c: "Service Mode" in c.local)
    check(b"Pin : " not in c.raw, "the PIN line reached the client")  # (the client echoes what it types)
    check(FACTORY_SERVICE.encode() not in c.raw, "the password's digits reached the client")
    c.send("S")  # a key: the root menu again
    check_menu(c, " 1:Continue", 1)
    c.send("q")  # leaves the menus
    c.tn.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=20)
    c.tn.close(force=True)


def main():
    boot_bin, term = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        os.makedirs(os.path.join(root, "preboot"))
        setup = os.path.join(tmp, "setup.nsh")
        with open(setup, "w") as f:
            f.write("setvar -p 50\n")  # the factory service password
        subprocess.run([boot_bin, "--root", root, "--panel", "none", "--shell", setup], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        boot = pexpect.spawn(boot_bin, ["--root", root, "--nic", "127.0.0.1", "--panel", "asic"],
                             encoding="latin-1", timeout=120, maxread=65536)
        boot.logfile_read = open(os.path.join(tmp, "console.log"), "w")
        panel = Panel(root)
        try:
            boot.expect("Press ESC")
            panel.press("C")
            boot.expect("1:Continue")
            panel.press("DDS")  # 3:Administrator (no administrator password: the area is open)
            boot.expect("1:Download")
            panel.press("DDDDDDDDDS")  # A:Remote Admin
            pin = start_telnet(boot, panel)
            five_wrong(boot, term, pin)
            panel.press("S")  # any key: the Administrator menu again, as after every Start
            boot.expect("1:Download")
            panel.press("DDDDDDDDDS")
            pin = start_telnet(boot, panel)
            drive(boot, term, pin)
        except (pexpect.TIMEOUT, pexpect.EOF, AssertionError) as e:
            traceback.print_exc(limit=-3, file=sys.stdout)
            boot.logfile_read.flush()
            with open(boot.logfile_read.name, errors="replace") as f:
                print(re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", f.read())[-4000:])
            print("remoteAdmin (TERM=%s): %s" % (term, e if isinstance(e, AssertionError) else type(e).__name__))
            boot.terminate(force=True)
            return 1
        boot.terminate(force=True)
    print("Remote Admin (TERM=%s): started on the panel, five wrong PINs closed port 23; the client "
          "admitted with the new PIN drove the menus and signed in" % term)
    return 0


if __name__ == "__main__":
    sys.exit(main())
