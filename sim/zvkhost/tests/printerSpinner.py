#!/usr/bin/env python3
"""A card task that never blocks (zvkhost --plant-spinner plants "tSpinner" at a high priority
once the test asks). Under real-time scheduling the host's limit on a real-time thread's
processor time without a block catches it: the console names the task, prints the fault report
with its frames, and the card stops in order ("zvkhost: stopped after the fault of task
tSpinner", status 3) within a few seconds of the limit (10 s, 30 s in the sanitizer builds). Under the host's ordinary scheduling
there is no such limit: the card goes on serving beside the spinner (the console still greets)
and a Ctrl-C still stops it in order. Runs in a network namespace of its own."""
import os
import signal
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

LIMIT_S = 30  # the longest kRealTimeBurstUs of sim/zvkhost/main.cpp (the sanitizer builds')


def fail(text, printer=None):
    if printer is not None:
        text += "\noutput:\n" + "\n".join(printer.lines[-150:])
    sys.exit("FAIL: " + text)


def plant(printer):
    fifo = os.path.join(printer.root, "plant.fifo")
    end = time.time() + 30
    while not os.path.exists(fifo):
        if time.time() > end:
            fail("no %s" % fifo, printer)
        time.sleep(0.05)
    with open(fifo, "wb") as f:
        f.write(b"x")
    printer.wait_line("zvkhost: planting task tSpinner", 10)


def realtime(host):
    with run_folder("zvkhost-spin") as root:
        printer = Printer(host, root, "--plant-spinner")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            plant(printer)
            planted = time.time()
            # The report: fault marks are expected here, so the lines are read without pump().
            end = planted + LIMIT_S + 30
            while printer.running() and time.time() < end:
                time.sleep(0.1)
            if printer.running():
                fail("the printer still runs %d s after the spinner was planted" % (time.time() - planted), printer)
            rc = printer.p.wait()
            printer.finish()
            printer.stopped = True
            lines = printer.lines
            named = [l for l in lines if l.startswith("zvkhost: task tSpinner (thread ")
                     and "at real-time priority without a block" in l]
            if not named:
                fail("no line names the task tSpinner", printer)
            seen = printer.stamps[named[0]] - planted
            limit = int(named[0].split(" ran ")[1].split(" ms ")[0]) / 1000
            # The limit counts processor time; real-time throttling leaves 5 % of each second
            # to the host's other threads, so the wall clock passes limit / 0.95 first, and on a
            # loaded machine the reader of the console comes later still (the hard limit, which
            # ends the process, is 30 s beyond).
            if seen > limit / 0.95 + 8:
                fail("the overrun was reported %.1f s after the plant (limit %d s)" % (seen, limit), printer)
            after = lines[lines.index(named[0]):]
            for mark in ("caught signal(24)", "ARM regs : program counter", "Current Frame", "***** i() *****",
                         "tSpinner", "zvkhost: stopping the card (a real-time task did not block)",
                         "zvkhost: stopped after the fault of task tSpinner"):
                if not any(mark in l for l in after):
                    fail("the report has no %r" % mark, printer)
            if rc != 3:
                fail("status %d after the fault's stop, not 3" % rc, printer)
            if any("the card did not stop in order" in l for l in lines):
                fail("the card did not stop in order", printer)
            print("realtime: tSpinner named and reported %.1f s after the plant, the card stopped in order" % seen)
        finally:
            if printer.running():
                printer.p.kill()
                printer.p.wait()


def ordinary(host):
    with run_folder("zvkhost-spin") as root:
        printer = Printer(host, root, "--plant-spinner")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            plant(printer)
            time.sleep(5)
            printer.wait_console(60)
            if any("without a block" in l for l in printer.lines):
                fail("a report under the host's ordinary scheduling", printer)
        finally:
            printer.stop()
    print("ordinary: the card serves beside the spinner and stops in order")


def main():
    host = sys.argv[1]
    if os.environ.get("ZVK_SCHEDULING") == "ordinary":
        ordinary(host)
    else:
        realtime(host)


if __name__ == "__main__":
    main()
