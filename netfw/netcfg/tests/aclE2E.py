#!/usr/bin/env python3
"""The card's access list of ten hosts from the telnet console as a user types it: zvkhost on a
fresh run folder as `./run printer` starts it, in a network namespace of the test's own. Ten
"allow:" lines are taken (the first the console's own network), the listing shows all ten; an
eleventh and a loopback address are refused and the listing is unchanged; the list saved and read
again after a new visit; "allow: 0" clears it."""
import subprocess
import sys

from telnetConsole import CARD, fail
from telnetE2E import value, visit
from zvkPrinter import Printer, run_folder

ENTRIES = ["10.9.9.0 255.255.255.0"] + ["10.20.%d.0 255.255.255.0" % n for n in range(2, 11)]


def listed(t):
    shown = t.command("/")
    return [value(shown, "Allow[%d]" % i) for i in range(1, 12)], shown


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("acl") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            t = visit()
            for entry in ENTRIES:
                got = t.command("allow: " + entry)
                if "Invalid" in got or "full" in got:
                    fail("allow: %s was refused: %r" % (entry, got))
            rows, shown = listed(t)
            if rows[:10] != ENTRIES or rows[10] is not None:
                fail("the listing after ten entries:\n" + shown)
            for line in ["allow: 10.30.1.0 255.255.255.0", "allow: 127.0.0.1"]:
                got = t.command(line)
                if "Invalid" not in got and "full" not in got:
                    fail("%r was taken: %r" % (line, got))
            rows, shown = listed(t)
            if rows[:10] != ENTRIES or rows[10] is not None:
                fail("the listing after the refused lines:\n" + shown)
            t.leave("y")

            t = visit()
            rows, shown = listed(t)
            if rows[:10] != ENTRIES:
                fail("the saved list reads:\n" + shown)
            got = t.command("allow: 0")
            rows, shown = listed(t)
            if any(rows):
                fail("allow: 0 left %r:\n%s" % (rows, shown))
            t.leave("y")
        finally:
            printer.stop()
    print("access list: ten entries taken from the console, an eleventh and a loopback address refused")


main()
