#!/usr/bin/env python3
"""The printer's control panel as a user presses it, through the run folder's "panel.sock" of a
printer started with --panel-control; every key reaches the card as the formatter's own
menu-data request on "menu.0", every page line as a configuration-page request on "config.0".

  panelE2E.py ZVKHOST standard   `./run printer --menu-generation 1` on a network of its own
      (dnsmasq gives the card its address): "NETVORA MENU", the gate holding the menu until YES,
      the DHCP lease entries shown only while DHCP is on, a static IPv4 address set octet by
      octet and committed (the card then answers `ping` there, and the configuration page over
      "config.0" shows it), a commit that a validator refuses (a mask of holes) leaving the
      settings as they were, IPv6 switched off (its port then refuses `nc`), a whole
      configuration page asked line by line into the spool, the replies byte for byte as the
      formatter reads them back, and PRINT making the card print its security pages.
  panelE2E.py ZVKHOST flex       zvkhost --menu-generation 5, then 3: the title, the TCP/IP page
      opened, HOST NAME set and committed; the next configuration page shows the name, and then
      the one a telnet console sets and the one `snmpset` sets.

Runs in a network namespace of its own; every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

from telnetConsole import save_settings
from zvkPrinter import Panel, Printer, run_folder

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))
ZVKHOST = sys.argv[1]
LINE = re.compile(r"^printer: the card is at (192\.0\.2\.\d+) \(through (zvkp\d+), this machine's end ([\d.]+)")


def fail(text, printer=None):
    if printer is not None:
        text += "\n-- the printer printed:\n" + "\n".join(printer.lines[-300:])
    sys.exit("FAIL: " + text)


def eventually(check, what, deadline=30, printer=None):
    end = time.time() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.time() > end:
            fail(what() if callable(what) else what, printer)
        if printer is not None:
            printer.pump(0.2)
        else:
            time.sleep(0.2)


def network_printer(root, *options):
    """`./run printer` (a network of its own) with the test's zvkhost."""
    return Printer(ZVKHOST, root, command=[os.path.join(TOP, "run"), "printer", "--root", root, "--clock-rate", "4",
                                           *options], env=dict(os.environ, ZVK_PRINTER_ZVKHOST=ZVKHOST))


def expect(panel, key, want, printer):
    got = panel.press(key)
    if got != want:
        fail("panel %r: %r, not %r" % (key, got, want), printer)
    return got


def walk_to(panel, label, printer, limit=40):
    """Presses "down" until the screen shows the label; its whole screen text."""
    seen = []
    for _ in range(limit):
        got = panel.press("down")
        seen.append(got)
        if got.split(" ", 2)[-1].startswith(label + "="):
            return got.split(" ", 2)[-1]
    fail("no %s within %d steps: %s" % (label, limit, seen), printer)


def open_tcp(panel, printer):
    """The title, the gate opened, the TCP/IP menu opened: the screen shows BOOTP next."""
    expect(panel, "menu", "screen 0 NETVORA MENU", printer)
    expect(panel, "down", "screen 7 CFG NETWORK=NO", printer)
    expect(panel, "down", "screen 7 CFG NETWORK=NO", printer)  # the gate holds the menu
    expect(panel, "plus", "screen 6 CFG NETWORK=YES", printer)
    panel.press("select")
    expect(panel, "down", "screen 1 CFG TCP/IP=NO", printer)
    panel.press("plus")
    panel.press("select")


def pings(address):
    return subprocess.run(["ping", "-c", "1", "-W", "1", address], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def refused_page(panel, printer):
    """A page of a selector the card does not serve: refused, and no file in the spool."""
    before = sorted(os.listdir(os.path.join(panel.root, "spool")))
    got = panel.ask("page 2")
    if got != "refused" or sorted(os.listdir(os.path.join(panel.root, "spool"))) != before:
        fail("a page of selector 2: %r, spool %r" % (got, os.listdir(os.path.join(panel.root, "spool"))), printer)


def page_text(panel, printer):
    lines, path = panel.page()
    if not lines or lines[0] != "Netvora Page":
        fail("the page's title is %r" % (lines[:1],), printer)
    if not os.path.dirname(path).endswith("/spool"):
        fail("the page was not written into the spool: %s" % path, printer)
    return "\n".join(lines)


def replies_byte_for_byte(panel, printer):
    """Replies as the formatter reads them back from the card's backplane: (status, length, data)."""
    def packet(code, op, word24=0, word28=0, data=b""):
        got = panel.packet(code, op, word24, word28, data)
        if got is None:
            fail("no reply to code %d operation %d" % (code, op), printer)
        return got

    title = b"\0\0\0\0NETVORA MENU\0"
    cases = [
        ((7, 0), (0, len(title), title)),  # the title needs no display parameters
        ((7, 9), (0, 0, b"")),  # a commit without a session
        ((7, 12, 0x1002), (1, 0, b"")),  # no such operation
        ((7, 2, 0x0e02), (1, 0, b"")),  # a display of 14 columns
        ((7, 1, 0x1002), (0, 19, b"\x07\0\0\0CFG NETWORK=NO\0")),
        ((5, 0, 0, 1), (0, 17, b"\x07\0\0\0Netvora Page\0")),
        ((5, 0, 400, 1), (0, 4, b"\0\0\0\0")),  # past the page's end
        ((5, 0, 0, 2), (1, 0, b"")),  # only selector 1 is served, the page toggles all the same
        ((5, 0, 0, 2), (1, 0, b"")),  # the same selector again: page 1
        ((5, 0, 0, 1), (0, 18, b"\x07\0\0\0Protocol Page\0")),  # a page start of another selector
    ]
    for request, want in cases:
        got = packet(*request)
        if got != want:
            fail("request %r: %r, not %r" % (request, got, want), printer)
    # A text command filling the packet is cut at its last byte and taken.
    status, length, data = packet(7, 11, 0x1002, 0, b"index=0" + b"x" * 249)
    if status != 0 or length != len(data) or data[-1:] != b"\0" or data[0] & 8 or b'"CFG NETWORK"' not in data:
        fail("a 256-byte text command: %r" % ((status, length, data),), printer)
    if packet(7, 9) != (0, 0, b""):  # nothing selected: the commit does nothing and ends the session
        fail("the commit after a text command was not done", printer)


def standard():
    with run_folder("panel-standard") as root:
        # the lease entries need the address from DHCP
        printer = network_printer(root, "--dhcp-only", "--panel-control", "--menu-generation", "1")
        try:
            printer.wait_until(lambda lines: any(LINE.match(l) for l in lines), 180)
            m = next(LINE.match(l) for l in printer.lines if LINE.match(l))
            card, here = m.group(1), m.group(3)
            panel = Panel(root)

            octets = card.split(".")
            # An address of the card's /28 that DHCP did not give it.
            base = int(octets[3]) // 16 * 16
            static = ".".join(octets[:3] + [str(base + (13 if int(octets[3]) != base + 13 else 12))])

            def manual_entries(address, mask):
                """DHCP in force: the lease entries shown, the manual ones closed; DHCP off, the
                address and mask set octet by octet."""
                open_tcp(panel, printer)
                expect(panel, "down", "screen 1 BOOTP=NO", printer)
                expect(panel, "down", "screen 1 DHCP=YES", printer)
                expect(panel, "down", "screen 1 CFG DHCP=NO", printer)
                expect(panel, "up", "screen 1 BOOTP=NO", printer)  # back into the manual menu, at its start
                expect(panel, "down", "screen 1 DHCP=YES", printer)
                panel.press("minus")
                expect(panel, "select", "screen 1 DHCP=NO", printer)
                # DHCP off: the lease entries are hidden, the address entries follow AUTO IP.
                expect(panel, "down", "screen 1 AUTO IP=NO", printer)
                expect(panel, "down", "screen 1 IP BYTE 1=%s" % octets[0], printer)
                got = panel.press("text value=" + address)
                if not got.startswith("screen 1 ") or "value=%s," % address not in got:
                    fail("the address was not taken: %r" % got, printer)
                walk_to(panel, "SM BYTE 1", printer)
                panel.press("text value=" + mask)
                walk_to(panel, "GW BYTE 1", printer)
                panel.press("text value=" + here)

            # The page's IPv4 section follows the stack manager's state, which a new address
            # reaches shortly after it answers.
            shown = []

            def page_shows(address):
                shown[:] = [page_text(panel, printer)]
                return re.search(r"IP Address: +%s\b" % re.escape(address), shown[0])

            # A mask of holes: the validator refuses the commit, nothing of it is written.
            manual_entries(static, "255.0.255.0")
            timeout = walk_to(panel, "TIMEOUT", printer)
            panel.press("text value=%d" % (124 if timeout == "TIMEOUT=123" else 123))
            expect(panel, "menu", "refused", printer)
            if not page_shows(card):
                fail("the refused commit changed the address:\n%s" % shown[0], printer)
            eventually(lambda: pings(card), "after the refused commit the card no longer answers at %s" % card, 30,
                       printer)
            if pings(static):
                fail("after the refused commit the card answers at %s" % static, printer)

            # A static address: committed, the card answers there.
            manual_entries(static, "255.255.255.240")
            expect(panel, "menu", "done", printer)
            eventually(lambda: pings(static), "the card does not answer ping at %s" % static, 60, printer)
            eventually(lambda: page_shows(static),
                       lambda: "the configuration page does not show %s:\n%s" % (static, shown[0]), 60, printer)

            # IPv6 off: its port refuses a connection.
            link = m.group(2)
            seen = [""]

            def neighbour():
                # The card's link-local address: from the replies to an all-nodes ping (the host's
                # own answers left out), or from the neighbour table. Asked again while the card's
                # address may still be in its duplicate check after the address change.
                own = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", link], capture_output=True,
                                     text=True).stdout
                mine = set(re.findall(r"inet6 (fe80::[0-9a-f:]+)/", own))
                got = subprocess.run(["ping", "-6", "-c", "2", "-W", "1", "ff02::1%" + link],
                                     capture_output=True, text=True).stdout
                neigh = subprocess.run(["ip", "-6", "neigh", "show", "dev", link], capture_output=True,
                                       text=True).stdout
                seen[0] = got + neigh
                found = re.findall(r"from (fe80::[0-9a-f:]+)%", got)
                found += [l.split()[0] for l in neigh.splitlines()
                          if l.startswith("fe80::") and "FAILED" not in l and "INCOMPLETE" not in l]
                return [a for a in found if a not in mine]

            six = eventually(neighbour, lambda: "the card answers no IPv6 ping on %s: %r" % (link, seen[0]), 60,
                             printer)
            target = six[0] + "%" + link

            def connects():
                return subprocess.run(["nc", "-6", "-z", "-w", "3", target, "9100"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL).returncode == 0

            eventually(connects, "port 9100 does not take a connection over IPv6 at %s" % target, 30, printer)
            open_tcp(panel, printer)
            walk_to(panel, "IPV6", printer)
            panel.press("minus")
            expect(panel, "select", "screen 1 IPV6=OFF", printer)
            expect(panel, "menu", "done", printer)
            eventually(lambda: not connects(), "port 9100 still takes IPv6 connections with IPv6 off", 60, printer)
            eventually(lambda: pings(static), "IPv6 off took the IPv4 address too", 30, printer)
            replies_byte_for_byte(panel, printer)

            # PRINT: the card's own page job prints the security pages into the spool at once,
            # with the address the panel set.
            expect(panel, "menu", "screen 0 NETVORA MENU", printer)
            expect(panel, "down", "screen 7 CFG NETWORK=NO", printer)
            panel.press("plus")
            panel.press("select")
            walk_to(panel, "PRINT", printer)
            expect(panel, "select", "screen 1 PRINT=SECURITY", printer)
            spool = os.path.join(root, "spool")

            def printed():
                jobs = [os.path.join(spool, n) for n in sorted(os.listdir(spool)) if n.startswith("job-")]
                data = b"".join(open(j, "rb").read() for j in jobs)
                return b"Security" in data and static.encode() in data

            eventually(printed, "the security pages were not printed with %s" % static, 60, printer)
            expect(panel, "menu", "done", printer)
            panel.close()
        finally:
            printer.stop()
    print("panel, standard menus: all checks passed")


def flex(generation):
    with run_folder("panel-flex") as root:
        printer = Printer(ZVKHOST, root, "--panel-control", "--menu-generation", str(generation))
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            panel = Panel(root)
            # The card's own start may still hold the configuration for a moment: the menu is
            # then the short one ("Not Available"), left and asked again.
            end = time.time() + 30
            while True:
                expect(panel, "menu", "screen 0 NETVORA MENU", printer)
                seen = []
                for _ in range(12):
                    got = panel.press("down")
                    seen.append(got)
                    if 'label="TCP/IP"' in got or 'label="Not Available"' in got:
                        break
                if 'label="TCP/IP"' in got:
                    break
                expect(panel, "menu", "done", printer)
                if time.time() > end:
                    fail("no TCP/IP page on the flex root: %s" % seen, printer)
                printer.pump(0.5)
            title = panel.press("select")
            if not title.startswith('screen 0 title="TCP/IP"'):
                fail("the TCP/IP page opened with %r" % title, printer)
            got = panel.press("down")
            for _ in range(12):
                if 'label="HOST NAME"' in got:
                    break
                got = panel.press("down")
            else:
                fail("no HOST NAME on the TCP/IP page", printer)
            name = "panel-gen%d" % generation
            got = panel.press('text value="%s"' % name)
            if not got.startswith("screen ") or int(got.split(" ")[1]) & 8 or name not in got:
                fail("HOST NAME was not taken: %r" % got, printer)
            expect(panel, "plus", "error no key plus in the flex menus", printer)
            expect(panel, "menu", "done", printer)
            page = page_text(panel, printer)
            if name not in page:
                fail("the configuration page does not show the host name %s:\n%s" % (name, page), printer)
            expect(panel, "packet 7 16 0 0", "reply 1 0 ", printer)  # no open session
            refused_page(panel, printer)
            if generation == 5:
                # A change made on the telnet console is on the next page too.
                refused = save_settings("127.0.0.1", ("host-name tn-panel", "set-cmnty-name panel-set"))
                if refused:
                    fail("telnet refused " + refused, printer)
                eventually(lambda: re.search(r"Host Name: +tn-panel\b", page_text(panel, printer)),
                           "the telnet host name is not on the next page", 30, printer)
                # And one an SNMP manager sets.
                r = subprocess.run(["snmpset", "-v2c", "-c", "panel-set", "-t", "5", "-r", "2", "127.0.0.1",
                                    ".1.3.6.1.2.1.1.5.0", "s", "snmp-panel"], capture_output=True, text=True, timeout=60)
                if r.returncode != 0:
                    fail("snmpset of the host name: %r %r" % (r.stdout, r.stderr), printer)
                eventually(lambda: re.search(r"Host Name: +snmp-panel\b", page_text(panel, printer)),
                           "the host name set over SNMP is not on the next page", 30, printer)
            panel.close()
        finally:
            printer.stop()
    print("panel, flex menus (generation %d): all checks passed" % generation)


if sys.argv[2] == "standard":
    standard()
else:
    flex(5)
    flex(3)
