#!/usr/bin/env python3
"""The benchmark's driver: one zvkhost process on a fresh run folder as `./run printer` starts
it; the same document of MB megabytes sent by SendDocument (wsPrintClient.py) and by nc -N to
port 9100, each timed until the printer's console says the job is printed. Prints
"wsprint RATE" and "raw RATE" (MB/s).

    wsPrintBench.py ZVKHOST MB"""
import os
import re
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

here = os.path.dirname(os.path.abspath(__file__))


def timed_print(printer, size, send):
    count = len(printer.lines)
    start = time.time()
    sender = subprocess.Popen(send, shell=True, stdout=subprocess.DEVNULL)

    def done(lines):
        return any(re.search(r"printed in .* \((\d+) bytes\)", l) for l in lines[count:])

    printer.wait_until(done, 600)
    took = time.time() - start
    sender.wait(60)
    line = next(l for l in printer.lines[count:] if "printed in" in l)
    got = int(re.search(r"\((\d+) bytes\)", line).group(1))
    if got < size:
        sys.exit("the printer printed %d bytes, not %d" % (got, size))
    return size / (1 << 20) / took


def main():
    host, megabytes = sys.argv[1], int(sys.argv[2])
    with run_folder("wsprint-bench") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("WS-Print services up", 120)
            printer.wait_line("Finished with Netvora Startup", 120)
            document = os.path.join(root, "document.pwg")
            with open(document, "wb") as f:
                for _ in range(megabytes):
                    f.write(os.urandom(1 << 20))
            size = os.path.getsize(document)
            client = "%s %s 127.0.0.1" % (sys.executable, os.path.join(here, "wsPrintClient.py"))
            # The listener opens shortly after the services are up.
            end = time.time() + 30
            while True:
                job = subprocess.run(client + " create Bench bench", shell=True, capture_output=True).stdout
                jobid = re.search(rb"JobId>(\d+)<", job)
                if jobid:
                    break
                if time.time() > end:
                    sys.exit("CreatePrintJob was not answered: %r\n%s" % (job, "\n".join(printer.lines[-40:])))
                printer.pump(0.2)
            ws = timed_print(printer, size, "%s send %s %s image/pwg-raster" % (client, jobid.group(1).decode(),
                                                                             document))
            raw = timed_print(printer, size, "nc -N 127.0.0.1 9100 < " + document)
        finally:
            printer.stop()
    print("wsprint %.3f" % ws)
    print("raw %.3f" % raw)


if __name__ == "__main__":
    main()
