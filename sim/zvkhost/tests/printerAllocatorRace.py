#!/usr/bin/env python3
"""A card task of low priority and two of one higher priority allocating blocks of one size on
the card's processor (zvkhost --plant-allocator-race, in the address checker's builds). Under
real-time scheduling a higher one often wakes while the lower one holds the checker's allocator
lock and spins in it, the two higher ones taking turns;
the host's watch makes it step aside ("spun in the address checker's allocator lock") well
before the real-time limit, so the card goes on serving: for 15 s the console greets each
visitor within 5 s, no task is reported as a fault, and Ctrl-C stops the card in order. Under the
host's ordinary scheduling nothing spins and the card serves the same way. Runs in a network
namespace of its own."""
import os
import sys
import time

from zvkPrinter import Printer, run_folder

SPUN = "spun in the address checker's allocator lock"


def fail(text, printer):
    sys.exit("FAIL: " + text + "\noutput:\n" + "\n".join(printer.lines[-150:]))


def main():
    host = sys.argv[1]
    realtime = os.environ.get("ZVK_SCHEDULING") != "ordinary"
    with run_folder("zvkhost-race") as root:
        printer = Printer(host, root, "--plant-allocator-race")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            fifo = os.path.join(root, "plant.fifo")
            end = time.time() + 30
            while not os.path.exists(fifo):
                if time.time() > end:
                    fail("no " + fifo, printer)
                printer.pump(0.05)
            with open(fifo, "wb") as f:
                f.write(b"x")
            printer.wait_line("zvkhost: planting task tAllocHigh", 10)
            end = time.time() + 15
            visits = 0
            while time.time() < end:
                printer.wait_console(5)
                visits += 1
                printer.pump(0.5)
            spun = sum(SPUN in l for l in printer.lines)
            if realtime and spun == 0:
                fail("the higher task never spun in the allocator lock: the race was not staged", printer)
            if not realtime and spun:
                fail("a spin under the host's ordinary scheduling", printer)
        finally:
            printer.stop()
    print("%s: %d visits greeted, %d spins cut short, the card stopped in order"
          % ("realtime" if realtime else "ordinary", visits, spun))


if __name__ == "__main__":
    main()
