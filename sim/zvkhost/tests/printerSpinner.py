#!/usr/bin/env python3
"""A card task that never blocks (zvkhost --plant-spinner plants "tSpinner" at a high priority
once the test asks). Under real-time scheduling the host's limit on a real-time thread's
processor time without a block catches it: the console names the task, prints the fault report
with its frames, and the card stops in order ("zvkhost: stopped after the fault of task
tSpinner", status 3) within a few seconds of the spinner's processor time reaching the limit
(10 s, 30 s in the sanitizer builds). Under the host's ordinary scheduling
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


def processor_time(pid, name):
    """The seconds of processor time the process's thread of that name has run; None when
    there is none."""
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() != name:
                    continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                return int(f.read().split()[0]) / 1e9
    except OSError:
        pass
    return None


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
            # The spinner's processor time is sampled meanwhile: the limit counts that, not the
            # wall clock, which on a loaded machine passes it much later.
            end = planted + LIMIT_S + 30
            samples = []
            while printer.running() and time.time() < end:
                spent = processor_time(printer.p.pid, "tSpinner")
                if spent is not None:
                    samples.append((time.time(), spent))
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
            # Not before the spinner's processor time reached the limit: the first sample at it,
            # else the last sample's time plus what was left. How long after is the host's: it
            # counts the limit in scheduler ticks, which on a loaded or virtual machine fall
            # seconds behind the processor time (the hard limit that ends the process without a
            # report is 30 s of them beyond; a report at all was sent by the soft one).
            if not samples:
                fail("the spinner's processor time was never read", printer)
            at = [w for w, spent in samples if spent >= limit]
            reached = at[0] if at else samples[-1][0] + limit - samples[-1][1]
            late = printer.stamps[named[0]] - reached
            if late < -1:
                fail("the overrun was reported %.1f s before the spinner had run %d s" % (-late, limit), printer)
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
            print("realtime: tSpinner named and reported %.1f s after the plant, %.1f s after its limit, the card "
                  "stopped in order" % (seen, late))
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
