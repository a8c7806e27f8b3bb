#!/usr/bin/env python3
"""The host process as a user meets it: a start that prints no line that looks like a fault
(the language image is valid, no stand-in or debug prints), one printer per run folder (a
second start on the same folder is refused with one clear line and changes nothing), and an
orderly stop on SIGTERM and on SIGINT, even when started with SIGINT ignored as a script
without job control starts it. Runs in a network namespace of its own."""
import os
import signal
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

FAULT_LIKE = ["Part Header Format Error", "BUFFER EMPTY", "stubbed out", "REtunin", "CRC Mismatch"]


def fail(text):
    sys.exit("FAIL: " + text)


def stopped_in_order(printer, sig, what):
    printer.stopped = True  # stopped here, not by Printer.stop()
    printer.p.send_signal(sig)
    try:
        rc = printer.p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        printer.p.kill()
        printer.p.wait()
        fail("%s did not stop the printer" % what)
    printer.finish()
    out = "\n".join(printer.lines)
    if rc != 0 or "zvkhost: stopped" not in out:
        fail("%s: exit status %d, not an orderly stop:\n%s" % (what, rc, out[-3000:]))


def main():
    host = sys.argv[1]
    with run_folder("zvkhost") as root:
        printer = None
        try:
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.pump(1)
            for text in FAULT_LIKE:
                seen = [l for l in printer.lines if text in l]
                if seen:
                    fail("the start printed %r" % seen)
            if not any("NLS CRC Check is Successful" in l for l in printer.lines):
                fail("the language image was not found valid")

            # A second printer on the same run folder: refused at once, before it loads the card
            # (the running printer may write its flash meanwhile, so its files are not compared).
            try:
                second = subprocess.run([host, "--root", root], capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                fail("a second start on the folder was not refused: it ran beside the first")
            said = (second.stdout + second.stderr).decode(errors="replace").splitlines()
            if second.returncode == 0 or len(said) != 1 or "in use by another printer" not in said[0]:
                fail("a second start on the folder gave status %d and %r" % (second.returncode, said))
            if not printer.running():
                fail("the refused start stopped the running printer")
            stopped_in_order(printer, signal.SIGTERM, "SIGTERM")

            # Started with SIGINT ignored: an interrupt still stops it in order.
            old = signal.signal(signal.SIGINT, signal.SIG_IGN)
            try:
                printer = Printer(host, root)
            finally:
                signal.signal(signal.SIGINT, old)
            printer.wait_line("Finished with Netvora Startup", 120)
            stopped_in_order(printer, signal.SIGINT, "SIGINT inherited as ignored")
        finally:
            if printer is not None:
                printer.stop()  # a printer a failed check left running
    print("host: clean start, one printer per run folder, orderly stops on SIGTERM and SIGINT")


if __name__ == "__main__":
    main()
