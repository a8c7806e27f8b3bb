"""What the IPP end-to-end tests share: the printer they start (its last lines in a failure),
its bring-up with the card's manual address set over telnet, and ipptool runs."""
import os
import subprocess
import sys
import tempfile
import time

from zvkPrinter import Printer
from telnetConsole import CARD, PROMPT, Telnet

PRINTER = []
# The console line of the printer's own web services once they listen through the card.
LISTENING = "the printer's web services listen through the card"


def fail(text):
    if PRINTER:
        PRINTER[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(PRINTER[0].lines[-40:])
    sys.exit("FAIL: " + text)


def start_printer(host, root, *args):
    """zvkhost started in root (its output kept for fail)."""
    printer = Printer(host, root, *args)
    PRINTER.append(printer)
    return printer


def still_running(printer):
    """Fails when the printer has stopped by itself (what it printed last read first)."""
    printer.pump(0.5)
    if not printer.running():
        fail("the printer stopped")


def bring_up(printer, *settings):
    """Waits for the card and its IPP server, then gives the card its manual address (and the
    further console settings)."""
    printer.wait_line("Finished with Netvora Startup", 120)
    printer.wait_line("IPP is UP and Running", 120)
    t = Telnet()
    t.expect(PROMPT)
    for line in [*settings, "ip-config manual", "ip " + CARD, "subnet-mask 255.255.255.0"]:
        got = t.command(line)
        if "Invalid" in got:
            fail("%r was refused: %r" % (line, got))
    listening = sum(1 for l in printer.lines if LISTENING in l)
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()
    # The new address takes IPv4 down and up on the card, and the printer's own web service
    # (reached through the card's offload) with it: back once the printer listens again.
    end = time.time() + 60
    while time.time() < end and sum(1 for l in printer.lines if LISTENING in l) <= listening:
        printer.pump(0.2)


def ipptool(uri, test, *options, seconds=30, far=False):
    """ipptool's exit code and output; test is a file or the text of one; far: from the far
    side of the namespace pair."""
    path = test
    if "\n" in test:
        path = os.path.join(tempfile.gettempdir(), "ipp-test-%d.test" % os.getpid())
        with open(path, "w") as f:
            f.write(test)
    command = ["timeout", str(seconds), "ipptool", *options, "-t", uri, path]
    if far:
        command = [os.environ["ZVK_NETNS_RUN"], "--far"] + command
    try:
        r = subprocess.run(command, capture_output=True, text=True)
    finally:
        if path != test:
            os.unlink(path)
    return r.returncode, r.stdout + r.stderr
