#!/usr/bin/env python3
"""IPP print jobs as a client meets them: zvkhost in a network namespace of its own, the card's
manual address 10.9.9.1 set with the real telnet client, ipptool as the client on a second host
(the far side of a veth pair, 10.77.0.2, routed to the card's address). The shipped
print-job.test prints a PDF document; the run's spool folder then holds one job: the PJL header
(USTATUS, JOBID, JOB NAME="IPP-JOB-0001", FIDELITY), the document byte for byte, the end-of-job
trailer. The printer reports the job done (job state 6) and Get-Jobs with which-jobs
"completed" and Get-Job-Attributes (our own test files) show it in state 9; Cancel-Job of the
completed job gets client-error-not-possible; Get-Printer-Attributes gives the printer's
description (its URI, state, formats, make and model). A fault report of the address checker
at the printer's end fails the test."""
import glob
import os
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer, still_running
from ippPrinterE2E import MODEL, PML  # the printer's objects with its make and model
from zvkPrinter import run_folder

CARD_SIDE = "10.77.0.1"  # the card's end of the pair
UEL = b"\x1b%-12345X"


def ipptool(uri, test, *options):
    """ipptool from the second host."""
    return ippCard.ipptool(uri, test, *options, "-v", far=True)


QUERY = """{
  NAME "%s"
  OPERATION %s
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  %s
  ATTR name requesting-user-name $user
  STATUS %s
  %s
}
"""


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    # The client's host: the far side of the pair, routed to the card's address.
    subprocess.run(["ip", "addr", "add", CARD_SIDE + "/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "ip", "route", "add", CARD + "/32", "via", CARD_SIDE],
                   check=True)
    with run_folder("ipp-jobs") as root:
        objects = os.path.join(root, "pml-objects.txt")
        with open(objects, "w") as f:
            f.write(PML)
        printer = start_printer(host, root, "--pml-objects", objects)
        uri = "ipp://%s/ipp/print" % CARD
        try:
            bring_up(printer)

            document = os.path.join(root, "doc.pdf")
            body = b"%PDF-1.4\n" + os.urandom(200 * 1024) + b"\n%%EOF\n"
            with open(document, "wb") as f:
                f.write(body)
            # The saved address reaches the printer object's URIs shortly after the save.
            end = time.time() + 30
            while True:
                rc, out = ipptool(uri, "/usr/share/cups/ipptool/print-job.test", "-f", document)
                # The card's address settles after the save; the saved address reaches the URIs.
                if rc == 0 or time.time() > end or ("client-error-not-found" not in out and "Host is down" not in out):
                    break
                time.sleep(0.5)
            if rc != 0:
                fail("ipptool print-job.test failed:\n" + out)

            # The spool: header, the document as it was sent, trailer.
            end = time.time() + 30
            jobs = []
            while not jobs and time.time() < end:
                printer.pump(0.2)
                jobs = [j for j in sorted(glob.glob(os.path.join(root, "spool", "job-*.prn")))
                        if any("printed in " + j in line for line in printer.lines)]
            if len(jobs) != 1:
                fail("the spool holds %d finished jobs, not 1: %s" % (len(jobs), jobs))
            with open(jobs[0], "rb") as f:
                printed = f.read()
            at = printed.find(body)
            if at < 0:
                fail("the document is not in the spooled job byte for byte (%d bytes spooled)" % len(printed))
            header, trailer = printed[:at], printed[at + len(body):]
            for line in [UEL + b"@PJL USTATUS JOB=ON\r\n", b"@PJL SET JOBID=ON\r\n",
                         b'@PJL JOB NAME="IPP-JOB-0001"\r\n', b"@PJL SET IPARM:IPP FIDELITY=FALSE\r\n"]:
                if line not in header:
                    fail("the header lacks %r: %r" % (line, header))
            if not header.startswith(UEL) or not header.endswith(b"\r\n"):
                fail("the header is not a PJL header before the document: %r" % header)
            if trailer != UEL + b'@PJL EOJ NAME="IPP-JOB-0001"\r\n' + UEL:
                fail("the trailer after the document is %r" % trailer)

            # The printer's job-state change completes it: Get-Jobs "completed" and
            # Get-Job-Attributes show state 9.
            completed = QUERY % ("completed jobs", "Get-Jobs", "ATTR keyword which-jobs completed\n"
                                 "  ATTR keyword requested-attributes job-id,job-state,job-name",
                                 "successful-ok", "EXPECT job-id OF-TYPE integer WITH-VALUE 1\n"
                                 "  EXPECT job-state OF-TYPE enum WITH-VALUE 9")
            end = time.time() + 30
            while True:
                rc, out = ipptool(uri, completed)
                if rc == 0 or time.time() > end:
                    break
                time.sleep(0.5)
            if rc != 0:
                fail("Get-Jobs which-jobs completed did not show job 1 in state 9:\n" + out)
            rc, out = ipptool(uri, QUERY % ("not-completed jobs", "Get-Jobs", "", "successful-ok", "EXPECT !job-id"))
            if rc != 0:
                fail("Get-Jobs without which-jobs listed a job:\n" + out)
            attributes = QUERY % ("job 1", "Get-Job-Attributes", "ATTR integer job-id 1", "successful-ok",
                                  "EXPECT job-state OF-TYPE enum WITH-VALUE 9\n"
                                  "  EXPECT job-state-reasons OF-TYPE keyword WITH-VALUE job-completed-successfully\n"
                                  "  EXPECT job-uri OF-TYPE uri WITH-VALUE \"ipp://%s/ipp/port1/job-0001\"\n"
                                  "  EXPECT job-originating-user-name OF-TYPE name\n"
                                  "  EXPECT time-at-completed OF-TYPE integer" % CARD)
            rc, out = ipptool(uri, attributes)
            if rc != 0:
                fail("Get-Job-Attributes of job 1:\n" + out)
            rc, out = ipptool(uri, QUERY % ("cancel job 1", "Cancel-Job", "ATTR integer job-id 1",
                                            "client-error-not-possible", ""))
            if rc != 0:
                fail("Cancel-Job of the completed job:\n" + out)
            rc, out = ipptool(uri, QUERY % ("job 7", "Get-Job-Attributes", "ATTR integer job-id 7",
                                            "client-error-not-found", ""))
            if rc != 0:
                fail("Get-Job-Attributes of no job:\n" + out)
            description = QUERY % ("the printer's description", "Get-Printer-Attributes",
                                   "ATTR keyword requested-attributes printer-description", "successful-ok",
                                   "EXPECT printer-uri-supported OF-TYPE uri WITH-VALUE \"ipp://%s/ipp/print\"\n"
                                   "  EXPECT printer-state OF-TYPE enum IN-GROUP printer-attributes-tag\n"
                                   "  EXPECT document-format-supported OF-TYPE mimeMediaType WITH-VALUE application/pdf\n"
                                   "  EXPECT printer-make-and-model OF-TYPE text WITH-VALUE \"%s\"" % (CARD, MODEL))
            rc, out = ipptool(uri, description)
            if rc != 0:
                fail("Get-Printer-Attributes of the printer's description:\n" + out)
            still_running(printer)
        finally:
            printer.stop()
    print("ipp jobs: print-job.test printed between header and trailer, job 1 completed in Get-Jobs and "
          "Get-Job-Attributes, Cancel-Job refused, the printer described, from a second host")


if __name__ == "__main__":
    main()
