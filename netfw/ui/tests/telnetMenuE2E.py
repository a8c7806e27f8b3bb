#!/usr/bin/env python3
"""The telnet menu console as an administrator uses it: zvkhost on a fresh run folder as
`./run printer` starts it, the real `telnet` client on a terminal types "menu", changes the
system location in General Settings on the line that holds its current value, goes back to the
prompt and saves, adds a trap destination in the trap table's editor; after Ctrl-C and a restart the location is back in the listing and the
export. Ctrl-C inside a section ends the connection and leaves no session behind. Runs in a
network namespace of its own; every wait has a deadline."""
import os
import re
import subprocess
import sys

import telnetE2E as e2e
from telnetE2E import CARD, OUTSIDER, PROMPT, Printer, fail, saved_on_flash, value, visit
from zvkPrinter import run_folder

SELECT = re.escape("  Enter Selection => ")
CHANGE = re.escape("  Change Settings ?(Y/[N]): ")
LOCATION = "Menu Lab 7, bay 2"
TRAP = "10.9.9.7"


def main():
    host = sys.argv[1]
    for address in (CARD, OUTSIDER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("telnet-menu") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            t = visit()
            t.command("sys-contact Menu Keeper")
            t.type("menu")
            menu = t.expect(SELECT)
            for item in ["1. General Settings", "2. TCP/IP Menu", "3. SNMP Menu", "e. Exit Menu", "0. Exit Telnet"]:
                if item not in menu:
                    fail("the main menu lacks %r:\n%s" % (item, menu))
            if "IPX/SPX" in menu or "AppleTalk" in menu:
                fail("the main menu shows a protocol the card does not have:\n" + menu)
            t.type("1")
            section = t.expect(CHANGE)
            if "GENERAL SETTINGS" not in section or value(section, "System Contact") != "Menu Keeper":
                fail("the general settings are not listed:\n" + section)
            t.type("y")
            t.expect(re.escape("Press ESCAPE to get out of Editing Mode"))
            t.expect(re.escape("Admin Password     : "))
            t.type("")  # the password line holds nothing and is kept
            t.expect(re.escape("System Location    : "))
            t.type("\b" * 80 + LOCATION)
            t.expect(re.escape("System Contact     : Menu Keeper"))
            os.write(t.fd, b"\x1b")  # the rest of the section is left as it is
            again = t.expect(CHANGE)
            if value(again, "System Location") != LOCATION or value(again, "System Contact") != "Menu Keeper":
                fail("the section after the edit:\n" + again)
            t.type("n")
            t.expect(SELECT)

            # The trap table's editor: a destination typed without its community gets "public".
            t.type("3")
            t.expect(SELECT)
            t.type("2")
            t.expect(CHANGE)
            t.type("y")
            t.expect(re.escape("Auth. Trap"))
            t.type("")
            t.expect(re.escape("  To stop adding entries press ENTER"))
            t.expect(re.escape("  trap-dest: "))
            t.type(TRAP)
            t.expect(re.escape("  trap-dest: "))
            t.type("")
            traps = t.expect(CHANGE)
            if not re.search(r"\|\s*%s\s*\|\s*public\s*\|" % re.escape(TRAP), traps):
                fail("the trap table after the edit:\n" + traps)
            t.type("n")
            t.expect(SELECT)
            t.type("0")
            t.expect(SELECT)
            # The DUID row of TCP/IP - Other as the command listing shows it.
            t.type("2")
            item = re.search(r"(\d+)\. TCP/IP - Other Settings", t.expect(SELECT))
            if item is None:
                fail("the TCP/IP menu has no other settings")
            t.type(item.group(1))
            other = t.expect(CHANGE)
            t.type("n")
            t.expect(SELECT)
            t.type("0")
            t.expect(SELECT)
            t.type("e")
            t.expect(PROMPT)
            if not re.search(r"^trap-dest +%s public" % re.escape(TRAP), t.command("export"), re.M):
                fail("the export lacks the trap destination")
            duid = value(other, "DHCP unique ID")
            if duid is None or duid != value(t.command("/"), "DHCP unique ID"):
                fail("the DUID row of the menu: %r\n%s" % (duid, other))
            t.type("save")
            if "Settings will be saved." not in t.closed():
                fail("no save notice")
            saved_on_flash(root, [LOCATION.encode() + b"\0", b"Menu Keeper\0"])

            # Ctrl-C and a restart: the location is back, in the listing and in the export.
            printer.stop()
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup")
            t = visit()
            if value(t.command("/"), "System Location") != LOCATION:
                fail("the location is not back after the restart")
            if not re.search(r"^sys-location +%s$" % re.escape(LOCATION), t.command("export"), re.M):
                fail("the export lacks the location")

            # Ctrl-C inside a section ends the connection; the next visitor can change settings.
            t.type("menu")
            t.expect(SELECT)
            t.type("2")
            t.expect(SELECT)
            t.type("1")
            t.expect(CHANGE)
            os.write(t.fd, b"\x03")
            t.closed()
            t = visit()
            got = t.command("host-name after-menu")
            if "Invalid" in got or "Another configuration method" in got:
                fail("the menu left a session behind: %r" % got)
            t.leave("n")
        finally:
            printer.stop()
    print("telnet menu: menus, an edited section saved, restart, listing and export as expected")


if __name__ == "__main__":
    e2e.sys.argv = sys.argv
    main()
