#!/usr/bin/env python3
"""The LPD queues as an administrator sets them up: starts zvkhost on a fresh run folder as
`./run printer` does and drives the real `telnet` client on port 23 through a terminal: a user
string and a queue that uses it are added, the changes the queue rules refuse are refused with
the console's messages, and after "save", Ctrl-C and a restart the queue and the string are
back. Runs in a network namespace of its own; every wait has a deadline."""
import re
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from dmDecode import DecodeError, decrypt
from telnetConsole import CARD, PROMPT, Telnet, fail

class Console(Telnet):
    """The console, past its greeting and at the prompt."""

    def __init__(self, deadline=30):
        super().__init__(deadline)
        self.expect(re.escape('or "?" for help, or "/" for current settings.'))
        self.expect(PROMPT)


def listing_has(shown, *texts):
    for text in texts:
        if text not in shown:
            fail("the listing lacks %r:\n%s" % (text, shown))


def saved_on_flash(root, texts, deadline=60):
    """Waits until the persistence image on the card's flash holds every one of the texts in
    some value."""
    end, why = time.time() + deadline, ""
    while time.time() < end:
        try:
            _, records = decrypt(root)
            held = [v for values_of_key in records.values() for v in values_of_key]
            missing = [t for t in texts if not any(t in h for h in held)]
            if not missing:
                return
            why = "the image lacks %r" % missing
        except DecodeError as e:  # not written yet, or being written
            why = str(e)
        time.sleep(0.2)
    fail("the saved queues did not reach the card's flash: " + why)


def prepends(shown, name, string):
    """The named queue's line of the listing shows the prepend string (the columns are padded)."""
    if not re.search(r"Queue Name: %s +Prepend String: %s " % (re.escape(name), re.escape(string)), shown):
        fail("queue %s is not listed with the prepend string %s: %r" % (name, string, shown))


def processing_is(shown, types):
    """Each named queue's line of the listing shows its processing type."""
    for name, kind in types.items():
        m = re.search(r"Queue Name: %s .*?Processing:(\w+)" % re.escape(name), shown)
        if m is None or m.group(1) != kind:
            fail("queue %s is not listed with processing %s: %r" % (name, kind, m.group(0) if m else shown))


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("lpdqueue") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            t = Console()
            shown = t.command("/")
            listing_has(shown, "Queue Name: RAW ", "Queue Name: TEXT ", "Queue Name: AUTO ", "Queue Name: BINPS ")
            processing_is(shown, {"RAW": "RAW", "TEXT": "TEXT", "AUTO": "AUTO", "BINPS": "BINPS"})
            for line in ["addstring reset \\1BE", "addq Letters reset NULL TEXT"]:
                got = t.command(line)
                if "Invalid" in got or "try again" in got:
                    fail("%r was refused: %r" % (line, got))
            cases = [  # typed line, text the answer must hold
                ("addq Letters", "This entry already exists, please try again"),
                ("addq Bad_Name", "Invalid"),
                ("deleteq AUTO", "Built in Queues cannot be deleted"),
                ("defaultq nosuch", "Invalid"),
            ]
            t.answers(cases)
            got = t.command("defaultq Letters")
            if "Invalid" in got:
                fail("defaultq Letters was refused: %r" % got)
            got = t.command("deleteq Letters")
            if "Default Queue cannot be deleted" not in got:
                fail("the default queue was deleted: %r" % got)
            shown = t.command("/")
            listing_has(shown, "LPD Default Queue  : Letters")
            prepends(shown, "Letters", "reset")
            processing_is(shown, {"Letters": "TEXT"})
            t.type("save")
            t.expect("Settings will be saved.")
            t.close()
            saved_on_flash(root, [b"Letters\0", b"\\1BE\0"])

            # Ctrl-C and a restart: the queue and its string are back.
            printer.stop()
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup")
            t = Console()
            shown = t.command("/")
            listing_has(shown, "String Name: reset", "Contents: \\1BE", "Queue Name: AUTO ")
            prepends(shown, "Letters", "reset")
            t.close()
        finally:
            printer.stop()
    print("LPD queues through the console: ok")


if __name__ == "__main__":
    main()
