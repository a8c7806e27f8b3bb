#!/usr/bin/env python3
"""The printer's description as a desktop sees it, from the printer's own web service: zvkhost
in a network namespace of its own (its printer's web service on 127.0.0.1:7628 answering as an
office monochrome laser printer), the card's manual address 10.9.9.1. The real ipptool runs
the get-printer-attributes.test and ipp-2.0.test that it ships, then our own file reads the
values (defaults, ready media, up-time, the URI schemes, the whole media-col database, the
printer's UUID, its firmware, trays and bin, the scaling and identify defaults);
identify-printer.test reaches the printer's service with the action and the message sent, an
action the printer does not list is refused and reaches nothing; a printed job's job-uuid is the
one the printer's service gives, not the zero UUID."""
import os
import re
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer
from zvkPrinter import run_folder

SHIPPED = "/usr/share/cups/ipptool/"
ZERO = "00000000-0000-0000-0000-000000000000"

VALUES = """{
  NAME "the printer's description"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes all,media-col-database
  STATUS successful-ok
  EXPECT printer-make-and-model OF-TYPE text WITH-VALUE "QV LaserPrinter 4100"
  EXPECT copies-default OF-TYPE integer WITH-VALUE >0
  EXPECT media-default OF-TYPE keyword WITH-VALUE iso_a4_210x297mm
  EXPECT media-ready OF-TYPE keyword WITH-VALUE iso_a4_210x297mm
  EXPECT media-supported OF-TYPE keyword WITH-VALUE na_letter_8.5x11in
  EXPECT media-source-supported OF-TYPE keyword WITH-VALUE tray-2
  EXPECT sides-default OF-TYPE keyword WITH-VALUE one-sided
  EXPECT orientation-requested-default OF-TYPE enum WITH-VALUE 3
  EXPECT print-quality-default OF-TYPE enum WITH-VALUE 4
  EXPECT print-quality-supported OF-TYPE enum WITH-VALUE 3,4,5
  EXPECT printer-up-time OF-TYPE integer WITH-VALUE >0
  EXPECT reference-uri-schemes-supported OF-TYPE uriScheme WITH-VALUE http
  EXPECT marker-names OF-TYPE name WITH-VALUE "Black Toner Cartridge"
  EXPECT marker-levels OF-TYPE integer WITH-VALUE 80
  EXPECT urf-supported OF-TYPE keyword WITH-VALUE RS600
  EXPECT output-bin-supported OF-TYPE keyword WITH-VALUE face-Down
  EXPECT document-format-supported OF-TYPE mimeMediaType WITH-VALUE image/urf
  EXPECT identify-actions-supported OF-TYPE keyword WITH-VALUE sound
  EXPECT identify-actions-default OF-TYPE keyword COUNT 1 WITH-VALUE sound
  EXPECT print-scaling-default OF-TYPE keyword COUNT 1 WITH-VALUE auto
  EXPECT printer-firmware-name OF-TYPE name COUNT 2 WITH-VALUE Engine
  EXPECT printer-firmware-string-version OF-TYPE text COUNT 2 WITH-VALUE "2.14.3"
  EXPECT printer-firmware-version OF-TYPE octetString COUNT 2
  EXPECT printer-input-tray OF-TYPE octetString COUNT 2
  EXPECT printer-output-tray OF-TYPE octetString COUNT 1
  EXPECT media-col-database OF-TYPE collection
  EXPECT printer-uuid OF-TYPE uri
}
"""

# The octetString values, as ipptool prints them (values joined by commas).
OCTETS = {
    "printer-firmware-version": ["20261128", "0x0412"],
    "printer-input-tray": [
        "type=sheetFeedManual;mediafeed=279400;mediaxfeed=215900;maxcapacity=100;level=0;status=0;name=Tray1;",
        "type=sheetFeedAutoRemovableTray;mediafeed=297000;mediaxfeed=210000;maxcapacity=250;level=-3;status=0;"
        "name=Tray2;"],
    "printer-output-tray": [
        "type=unRemovableBin;maxcapacity=150;remaining=-3;status=0;name=Face-Down;stackingorder=firstToLast;"
        "pagedelivery=faceDown;"],
}

IDENTIFY = """{
  NAME "Identify-Printer %s"
  OPERATION Identify-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  %s
  STATUS %s
}
"""

# Twice the requests a description parse left on the heap each time took to exhaust it.
POLLS = 600
POLL = """{
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  STATUS successful-ok
}
"""

JOB = """{
  NAME "job 1"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id 1
  ATTR name requesting-user-name $user
  STATUS successful-ok
  EXPECT job-uuid OF-TYPE uri
}
"""


def retry(uri, test, *options, seconds=30):
    """ipptool until it passes or the time is up (the saved address reaches the URIs late)."""
    end = time.time() + seconds
    while True:
        rc, out = ippCard.ipptool(uri, test, *options, seconds=60)
        if rc == 0 or time.time() > end:
            return rc, out
        time.sleep(0.5)


def identified(root):
    try:
        with open(os.path.join(root, "printer-ws-identify.log")) as f:
            return [line.rstrip("\n").split("\t") for line in f]
    except FileNotFoundError:
        return []


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("ipp-service") as root:
        printer = start_printer(host, root)
        uri = "ipp://%s/ipp/print" % CARD
        try:
            bring_up(printer)
            for shipped in ["get-printer-attributes.test", "ipp-2.0.test"]:
                rc, out = retry(uri, SHIPPED + shipped, "-v")
                if rc != 0:
                    fail("ipptool %s failed:\n%s" % (shipped, out))
            rc, out = retry(uri, VALUES, "-v")
            if rc != 0:
                fail("the printer's description is not the printer's:\n" + out)
            uuid = re.search(r"printer-uuid \(uri\) = urn:uuid:([0-9a-f-]{36})", out)
            if not uuid or uuid.group(1) == ZERO:
                fail("printer-uuid is missing or zero:\n" + out)
            # The printer's firmware and trays as its service describes them, value for value.
            for name, values in OCTETS.items():
                line = re.search(r"\n\s*%s \((?:1setOf )?octetString\) = (.*)" % name, out)
                if not line or line.group(1) != ",".join(values):
                    fail("%s is not the printer's %r:\n%s" % (name, values, line.group(0) if line else out))
            # The database whole: every collection closed, a size in each.
            database = re.search(r"media-col-database \((?:1setOf )?collection\) = (.*)", out)
            database = database.group(1) if database else ""
            if database.count("media-size={") < 10 or database.count("{") != database.count("}"):
                fail("media-col-database is not one whole list: %s" % database[:400])

            # Each request refreshes the description from the printer's service.
            rc, out = ippCard.ipptool(uri, POLL * POLLS, "-T", "10", seconds=240)
            if rc != 0:
                failed = [line for line in out.splitlines() if not line.endswith("[PASS]")]
                fail("%d Get-Printer-Attributes did not all pass:\n%s" % (POLLS, "\n".join(failed[-30:])))
            rc, out = ippCard.ipptool(uri, VALUES, "-v")
            if rc != 0:
                fail("after %d Get-Printer-Attributes the description is not the printer's:\n%s" % (POLLS, out))
            printer.pump(0.5)
            short = [line for line in printer.lines if "Not able to" in line]
            if short:
                fail("the card ran short of memory:\n" + "\n".join(short[:5]))

            rc, out = retry(uri, SHIPPED + "identify-printer.test")
            if rc != 0:
                fail("ipptool identify-printer.test failed:\n" + out)
            rc, out = ippCard.ipptool(uri, IDENTIFY % ("with a message",
                                                       "ATTR keyword identify-actions display,sound\n"
                                                       "  ATTR text message \"Paper is ready\"", "successful-ok"))
            if rc != 0:
                fail("Identify-Printer with a message failed:\n" + out)
            end = time.time() + 30
            while len(identified(root)) < 2 and time.time() < end:
                printer.pump(0.2)
            got = identified(root)
            if got != [["sound,", ""], ["display,sound,", "Paper is ready"]]:
                fail("the printer's service was handed %r" % got)
            rc, out = ippCard.ipptool(uri, IDENTIFY % ("with an action not listed",
                                                       "ATTR keyword identify-actions flash",
                                                       "client-error-bad-request"))
            if rc != 0:
                fail("Identify-Printer with flash was not refused:\n" + out)
            printer.pump(1.0)
            if len(identified(root)) != 2:
                fail("a refused action reached the printer's service: %r" % identified(root))

            document = os.path.join(root, "doc.pdf")
            with open(document, "wb") as f:
                f.write(b"%PDF-1.4\n" + os.urandom(4096) + b"\n%%EOF\n")
            rc, out = retry(uri, SHIPPED + "print-job.test", "-f", document)
            if rc != 0:
                fail("ipptool print-job.test failed:\n" + out)
            end = time.time() + 30
            while True:
                rc, out = ippCard.ipptool(uri, JOB, "-v")
                job = re.search(r"job-uuid \(uri\) = urn:uuid:([0-9a-f-]{36})", out)
                if (job and job.group(1) != ZERO) or time.time() > end:
                    break
                time.sleep(0.5)
            if not job or job.group(1) == ZERO:
                fail("the printed job's job-uuid is missing or zero:\n" + out)
        finally:
            printer.stop()
    print("ipp service: ipptool's own tests pass, the description is the printer's, after %d polls too, "
          "identify reaches the printer's service, job-uuid %s" % (POLLS, job.group(1)))


if __name__ == "__main__":
    main()
