#!/usr/bin/env python3
"""Prints to the virtual printer as a user does: starts zvkhost on a fresh run folder as
`./run printer` does, sends a 5 MB job with the real `nc -N` to port 9100 and checks that it
lands byte for byte in the run folder's spool and that the printer says so; then a second job
lands in the next file, and a third one sent over IPv6 (`nc -6 -N ::1 9100`) in the one after. Runs in a network namespace of its own; every wait has a deadline."""
import os
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder


def send(data, port=9100, deadline=60, host="127.0.0.1"):
    """Sends data with nc -N, retrying while the listener is not up yet."""
    end = time.time() + deadline
    family = ["-6"] if ":" in host else []
    while True:
        r = subprocess.run(["nc", "-N"] + family + [host, str(port)], input=data, capture_output=True,
                           timeout=deadline)
        if r.returncode == 0:
            return
        if time.time() > end:
            sys.exit("nc failed: %r" % r.stderr)
        time.sleep(0.2)


def main():
    host = sys.argv[1]
    with run_folder("rawprint") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            job = os.urandom(5 * 1024 * 1024)
            send(job)
            first = os.path.join(root, "spool", "job-00001.prn")
            printer.wait_line("printed in %s (%d bytes)" % (first, len(job)))
            with open(first, "rb") as f:
                got = f.read()
            if got != job:
                sys.exit("the spooled job differs: %d bytes, first difference at %d" %
                         (len(got), next((i for i in range(min(len(got), len(job))) if got[i] != job[i]), -1)))
            # A second, small job: the next file, the first one untouched.
            second_job = b"\x1b%-12345X@PJL\r\nhello printer\r\n\x1b%-12345X"
            send(second_job)
            second = os.path.join(root, "spool", "job-00002.prn")
            printer.wait_line("printed in %s (%d bytes)" % (second, len(second_job)))
            with open(second, "rb") as f:
                if f.read() != second_job:
                    sys.exit("the second job differs")
            if os.path.getsize(first) != len(job):
                sys.exit("the first job changed")
            # The listener takes IPv6 peers too.
            six = os.urandom(2 * 1024 * 1024)
            send(six, host="::1")
            third = os.path.join(root, "spool", "job-00003.prn")
            printer.wait_line("printed in %s (%d bytes)" % (third, len(six)))
            with open(third, "rb") as f:
                if f.read() != six:
                    sys.exit("the job sent over IPv6 differs")
        finally:
            printer.stop()
    print("ok")


if __name__ == "__main__":
    main()
