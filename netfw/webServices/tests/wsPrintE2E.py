#!/usr/bin/env python3
"""WS-Print as a client meets it: zvkhost in a network namespace of its own, the card's manual
address 10.9.9.1 set with the real telnet client, the WS-Print client (wsPrintClient.py, the
standard library) on a second host (the far side of a veth pair, routed to the card's address).
With WS-Print on (its default), IPv4 up and the backplane ready, the console says the services
are up and 3910 listens. CreatePrintJob, then SendDocument with a 20 MB image/pwg-raster part:
the spooled job holds the PJL header, the document byte for byte and the trailer. Faults 2, 6,
10, 14 and 15 field for field (xmllint --xpath). A job without its document is aborted after
60 s of the card's stepped clock, and the next job prints; so is one whose client goes silent
inside the document, once the idle time-out (270 s) has passed. "ws-printing 0" closes 3910."""
import glob
import os
import socket
import subprocess
import sys
import time

import wsPrintClient
from telnetConsole import CARD, PROMPT, Telnet
from wsE2E import check_fault, fail, listening, local, route_card, serve_at_card_address, xpath
from zvkPrinter import Printer, run_folder

here = os.path.dirname(os.path.abspath(__file__))
UEL = b"\x1b%-12345X"


def client(*args, timeout=180):
    """The client on the far side: the reply's body."""
    r = subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", sys.executable, os.path.join(here, "wsPrintClient.py"),
                        CARD, *args], capture_output=True, timeout=timeout)
    if not r.stdout:
        fail("no reply to %s: %s" % (args, r.stderr.decode(errors="replace")))
    return r.stdout


def job_id(reply):
    text = xpath(reply, "string(%s)" % local("JobId"))
    if not text.isdigit():
        fail("CreatePrintJob did not answer a JobId:\n" + reply.decode(errors="replace"))
    return text


def spooled(printer, count, deadline=120):
    """The first count jobs the printer finished on its spool."""
    end = time.time() + deadline
    while True:
        jobs = [j for j in sorted(glob.glob(os.path.join(printer.root, "spool", "job-*.prn")))
                if any("printed in " + j in line for line in printer.lines)]
        if len(jobs) >= count:
            return jobs
        if time.time() > end:
            fail("the spool holds %d finished jobs, not %d" % (len(jobs), count))
        printer.pump(0.2)


def main():
    host = sys.argv[1]
    route_card()
    with run_folder("wsprint") as root:
        printer = Printer(host, root, "--clock-control")
        try:
            serve_at_card_address(printer)

            # One job, its 20 MB document streamed from an MTOM part.
            document = os.path.join(root, "page.pwg")
            body = b"RaS2" + os.urandom(20 * 1024 * 1024)
            with open(document, "wb") as f:
                f.write(body)
            job = job_id(client("create", "Holiday", "ann"))
            reply = client("send", job, document, "image/pwg-raster")
            if xpath(reply, "string(%s)" % local("Action")) != \
                    "http://schemas.microsoft.com/windows/2006/08/wdp/print/SendDocumentResponse":
                fail("SendDocument was not answered:\n" + reply.decode(errors="replace"))
            with open(spooled(printer, 1)[0], "rb") as f:
                printed = f.read()
            at = printed.find(body)
            if at < 0:
                fail("the document is not in the spooled job byte for byte (%d bytes spooled)" % len(printed))
            header, trailer = printed[:at], printed[at + len(body):]
            name = b'"WSP-JOB-%06d"' % int(job)
            if not header.startswith(UEL + b"@PJL USTATUSOFF \r\n") or not header.endswith(UEL):
                fail("the header is %r" % header)
            for line in [b"@PJL JOB NAME = " + name + b" \r\n", b"@PJL SET JOBNAME=Holiday\r\n",
                         b"@PJL SET USERNAME=ann\r\n", b"@PJL SET PAPER=iso_a4_210x297mm\r\n",
                         b"@PJL SET DUPLEX=OFF\r\n"]:
                if line not in header:
                    fail("the header lacks %r: %r" % (line, header))
            want = UEL + b"@PJL EOJ\r\n" + UEL + UEL + b"@PJL USTATUS JOB=ON \r\n@PJL EOJ NAME = " + name + \
                b" \r\n" + UEL
            if trailer != want:
                fail("the trailer is %r" % trailer)

            # The faults.
            check_fault(client("create", "NoUser"), "CreatePrintJob without its user", "Sender",
                        "wprt:InvalidArgs", "At least one input argument is invalid ", "The invalid argument")
            job = job_id(client("create", "First", "bob"))
            check_fault(client("create", "Second", "bob"), "a second CreatePrintJob", "Receiver",
                        "wprt:ServerErrorNotAcceptingJobs",
                        "The service is temporarily blocked and can't accept a new job request.", "")
            small = os.path.join(root, "small.pwg")
            with open(small, "wb") as f:
                f.write(b"RaS2" + b"x" * 1000)
            check_fault(client("send", str(int(job) + 1), small, "image/pwg-raster"), "SendDocument for another job",
                        "Sender", "wprt:ClientErrorJobIdNotFound", "Specified JobId not found",
                        "Jobid:Incorrect JobId")
            # The same with a document larger than the connection's buffers: the client is still
            # sending when the fault is answered, and it gets the fault, not a reset.
            large = os.path.join(root, "large.pwg")
            with open(large, "wb") as f:
                f.write(b"RaS2" + os.urandom(600 * 1024))
            check_fault(client("send", str(int(job) + 1), large, "image/pwg-raster"),
                        "SendDocument of a large document for another job", "Sender",
                        "wprt:ClientErrorJobIdNotFound", "Specified JobId not found", "Jobid:Incorrect JobId")
            check_fault(client("send", job, small, "image/pwg-raster", "gzip"), "a compressed document", "Sender",
                        "wprt:ClientErrorCompressionNotSupported", "Compression parameter value not supported", "")
            check_fault(client("add"), "AddDocument", "Receiver", "wprt:ServerErrorAddDocumentNotSupported",
                        "Print Service does not support the AddDocument operation", "")

            # The job without its document: aborted after 60 s of the card's clock (until then a
            # new job is refused).
            clock = printer.control_clock()
            clock.hold()
            clock.step_until(lambda: False, 50000, 500, 0.002)
            check_fault(client("create", "Early", "cy"), "CreatePrintJob 50 s after the last", "Receiver",
                        "wprt:ServerErrorNotAcceptingJobs",
                        "The service is temporarily blocked and can't accept a new job request.", "")
            clock.step_until(lambda: False, 15000, 500, 0.002)
            clock.run()
            job = job_id(client("create", "Next", "cy"))
            client("send", job, small, "image/pwg-raster")
            with open(spooled(printer, 2)[1], "rb") as f:
                if b"RaS2" + b"x" * 1000 not in f.read():
                    fail("the next job did not print its document")

            # A client silent inside its document: the job ends once the idle time-out has passed.
            job = job_id(client("create", "Silent", "dee"))
            head, tail = wsPrintClient.mtom_parts(CARD, job, "image/pwg-raster")
            silent = socket.create_connection((CARD, 3910), timeout=30)
            silent.sendall(b"POST / HTTP/1.1\r\nHost: %s:3910\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                           % (CARD.encode(), wsPrintClient.CONTENT_TYPE.encode(), len(head) + 100000 + len(tail)))
            silent.sendall(head + b"RaS2" + b"s" * 4000)
            printed = len(spooled(printer, 2))
            clock = printer.control_clock()
            clock.hold()
            took = clock.step_until(lambda: len([l for l in printer.lines if "formatter: job on channel 3" in l]) > printed,
                                    330000, 1000, 0.005)
            clock.run()
            silent.close()
            if took is None or took < 260000:
                fail("the silent client's job ended after %s ms of the card's clock" % took)
            with open(spooled(printer, printed + 1)[printed], "rb") as f:
                if b"EOJ NAME" in f.read():
                    fail("the silent client's job was printed as whole")
            job = job_id(client("create", "AfterSilence", "dee"))
            client("cancel", job)

            # Off: 3910 closes.
            t = Telnet()
            t.expect(PROMPT)
            t.command("ws-printing 0")
            t.type("save")
            t.expect("Settings will be saved.")
            t.close()
            printer.wait_line("WS-Print services down", 60)
            end = time.time() + 30
            while listening():
                if time.time() > end:
                    fail("3910 still listens with WS-Print off")
                printer.pump(0.2)
        finally:
            printer.stop()
    print("WS-Print: 3910 opens, a 20 MB document prints byte for byte, the faults, the 60 s abort, off")


if __name__ == "__main__":
    main()
