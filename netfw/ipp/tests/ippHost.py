#!/usr/bin/env python3
"""The card as a user starts it: zvkhost on a fresh run folder prints "IPP is UP and Running"
once the web server has started, and no fatal entry; then it stops in order. Runs in a network
namespace of its own."""
import sys

from zvkPrinter import Printer, run_folder

UP = "IPP is UP and Running"


def main():
    host = sys.argv[1]
    with run_folder("ipp-host") as root:
        printer = None
        try:
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_line(UP, 120)
            printer.pump(1)
            if not printer.running():
                sys.exit("FAIL: the printer stopped by itself")
            fatal = [l for l in printer.lines if "FATAL" in l]
            if fatal:
                sys.exit("FAIL: fatal entries:\n" + "\n".join(fatal) + "\noutput:\n" + "\n".join(printer.lines))
            ups = sum(1 for l in printer.lines if UP in l)
            if ups != 1:
                sys.exit("FAIL: %r printed %d times" % (UP, ups))
        finally:
            if printer is not None:
                printer.stop()
    print("ipp host: IPP is up, nothing fatal")


if __name__ == "__main__":
    main()
