#!/usr/bin/env python3
"""The paths the XMPP relay gives cloud jobs, as the card's own IPP server on zvkhost takes them:
ipptool from 127.0.0.1 port 80 (where the relay connects) prints a document to
"/ipp/port1/cloud_secure" and another to "/ipp/port1/cloud_nonsecure"; each lands in the spool
byte for byte, as a job of printer 1. The same path of a second port this one-port printer does
not have is not found. Runs in a network namespace of its own; every wait has a deadline."""
import glob
import os
import sys
import time

from ippCard import fail, ipptool, start_printer
from ippPrinterE2E import PML
from zvkPrinter import run_folder

PRINT = """{
    NAME "cloud job"
    OPERATION Print-Job
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR name requesting-user-name cloud
    ATTR mimeMediaType document-format application/octet-stream
    FILE $filename
    STATUS successful-ok
    EXPECT job-uri WITH-VALUE "/^ipp:\\/\\/[^/]+\\/ipp\\/port1\\/job-/"
}
"""

MISSING = """{
    NAME "no second port"
    OPERATION Get-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    STATUS client-error-not-found
}
"""


def spooled(root, printer, count, deadline=60):
    """The finished jobs of the spool once there are count of them."""
    end = time.time() + deadline
    while True:
        printer.pump(0.2)
        jobs = [j for j in sorted(glob.glob(os.path.join(root, "spool", "job-*.prn")))
                if any("printed in " + j in line for line in printer.lines)]
        if len(jobs) >= count or time.time() > end:
            return jobs


def main():
    host = sys.argv[1]
    with run_folder("pellor-cloud-ipp") as root:
        objects = os.path.join(root, "pml-objects.txt")
        with open(objects, "w") as f:
            f.write(PML)
        printer = start_printer(host, root, "--pml-objects", objects)
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_line("IPP is UP and Running", 120)
            for n, path in enumerate(["/ipp/port1/cloud_secure", "/ipp/port1/cloud_nonsecure"], 1):
                document = os.path.join(root, "doc-%d.bin" % n)
                body = os.urandom(64 * 1024)
                with open(document, "wb") as f:
                    f.write(body)
                uri = "ipp://127.0.0.1:80" + path
                rc, out = ipptool(uri, PRINT, "-f", document)
                if rc != 0:
                    fail("the job to %s was not taken:\n%s" % (path, out))
                jobs = spooled(root, printer, n)
                if len(jobs) != n:
                    fail("the spool holds %d finished jobs, not %d: %s" % (len(jobs), n, jobs))
                with open(jobs[-1], "rb") as f:
                    if body not in f.read():
                        fail("the job to %s is not in the spool byte for byte" % path)
            rc, out = ipptool("ipp://127.0.0.1:80/ipp/port2/cloud_secure", MISSING)
            if rc != 0:
                fail("a second port's cloud path was served:\n" + out)
            print("PASS")
        finally:
            printer.stop()


if __name__ == "__main__":
    main()
