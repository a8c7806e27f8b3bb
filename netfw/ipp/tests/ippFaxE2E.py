#!/usr/bin/env python3
"""The fax-out service end to end: zvkhost in a network namespace of its own, the card's manual
address 10.9.9.1, the virtual printer with its fax-out web service ("/IPPFaxOut") and fax PML
objects. Fax-out is switched on with snmpset (the set community typed on the telnet console);
then the real ipptool runs the get-printer-attributes.test it ships against
ipp://10.9.9.1/ipp/faxout and our own file reads the fax-out values (image/urf, 200 dpi, "tel",
the modem's name from the service, its number and the company from PML); the fax-job.test it
ships (Create-Job to a number and to an ipp: printer, Send-Document) and our file to one number
each reach the printer with the number in their job's PJL header; a number with letters or a
pre-dial string with a quote is refused, and so is Print-URI."""
import os
import re
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer
from zvkPrinter import run_folder

SHIPPED = "/usr/share/cups/ipptool/"
SET_COMMUNITY = "ipp-fax-wr"
FAX_OUT = "1.3.6.1.4.1.32473.2.4.3.7.80.0"  # the fax-out switch of the card's control group

VALUES = """{
  NAME "the fax-out description"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes all
  STATUS successful-ok
  EXPECT printer-uri-supported OF-TYPE uri WITH-ALL-VALUES "/faxout$$/"
  EXPECT document-format-supported OF-TYPE mimeMediaType WITH-VALUE image/urf
  EXPECT document-format-default OF-TYPE mimeMediaType WITH-VALUE image/urf
  EXPECT printer-resolution-supported OF-TYPE resolution WITH-VALUE 200dpi
  EXPECT destination-uri-schemes-supported OF-TYPE uriScheme WITH-VALUE tel
  EXPECT printer-fax-modem-name OF-TYPE name WITH-VALUE "QV Fax Modem"
  EXPECT printer-fax-modem-number OF-TYPE uri WITH-VALUE "tel:+1-555-0100"
  EXPECT printer-organization OF-TYPE text WITH-VALUE "QV Office"
  EXPECT urf-supported OF-TYPE keyword WITH-VALUE RS200
  EXPECT media-supported OF-TYPE keyword WITH-VALUE na_legal_8.5x14in
  EXPECT ipp-features-supported OF-TYPE keyword WITH-VALUE faxout
  EXPECT !pages-per-minute
  EXPECT !marker-levels
}
"""

# The shipped fax-job.test names two destinations, the number and an ipp: printer; the card
# dials one (multiple-destination-uris-supported false): the first, the rest ignored
# (successful-ok-ignored-or-substituted-attributes). Ours sends the same Create-Job and
# Send-Document to the number alone.
FAX_JOB = """{
  NAME "Create-Job to 405-555-1212"
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  GROUP job-attributes-tag
  ATTR collection destination-uris {
    MEMBER uri destination-uri tel:4055551212
  }
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer WITH-VALUE >0
}
{
  NAME "Send-Document of the page"
  OPERATION Send-Document
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name $user
  ATTR mimeMediaType document-format image/urf
  ATTR boolean last-document true
  FILE $filename
  STATUS successful-ok
}
"""

REFUSED = """{
  NAME "%s"
  OPERATION %s
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  %s
  STATUS %s
}
"""


def passed(rc, out):
    return rc == 0 and "[PASS]" in out and "[FAIL]" not in out


def snmpset(*varbind):
    r = subprocess.run(["snmpset", "-m", "", "-On", "-r3", "-t2", "-v2c", "-c", SET_COMMUNITY, CARD, *varbind],
                       capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("ipp-fax") as root:
        printer = start_printer(host, root)
        uri = "ipp://%s/ipp/faxout" % CARD
        try:
            bring_up(printer, "set-cmnty-name " + SET_COMMUNITY)
            # The switch takes 1 once the card knows the printer can fax (the fax-out reads).
            end = time.time() + 60
            while True:
                rc, out = snmpset(FAX_OUT, "i", "1")
                if rc == 0 or time.time() > end:
                    break
                printer.pump(1.0)
            if rc != 0:
                fail("fax-out could not be switched on: %s" % out)
            end = time.time() + 30
            while True:
                rc, out = ippCard.ipptool(uri, SHIPPED + "get-printer-attributes.test", "-v")
                if passed(rc, out) or time.time() > end:
                    break
                time.sleep(0.5)
            if not passed(rc, out):
                fail("ipptool get-printer-attributes.test on fax-out failed:\n" + out)
            rc, out = ippCard.ipptool(uri, VALUES, "-v")
            if not passed(rc, out):
                fail("the fax-out description is not the printer's:\n" + out)

            document = os.path.join(root, "page.urf")
            body = b"UNIRAST\0" + os.urandom(8192)
            with open(document, "wb") as f:
                f.write(body)
            for count, (what, test) in enumerate([("the shipped fax-job.test", SHIPPED + "fax-job.test"),
                                                   ("our fax job to one number", FAX_JOB)], 1):
                rc, out = ippCard.ipptool(uri, test, "-v", "-f", document)
                if not passed(rc, out):
                    fail("%s failed:\n%s" % (what, out))
                end = time.time() + 30
                jobs = []
                while len(jobs) < count and time.time() < end:
                    printer.pump(0.2)
                    jobs = [m.group(1) for line in printer.lines
                            for m in [re.search(r"formatter: job on channel 8 printed in (\S+)", line)] if m]
                if len(jobs) != count:
                    fail("after %s the printer got %d fax jobs, not %d" % (what, len(jobs), count))
                with open(jobs[-1], "rb") as f:
                    printed = f.read()
                at = printed.find(body)
                if at < 0 or b"@PJL SET IPPFAXNUMBER=4055551212\r\n" not in printed[:at]:
                    fail("the job of %s lacks the number in its header, or the page: %r" %
                         (what, printed[:max(at, 0)]))

            for name, operation, attributes, status in [
                    ("a number with letters", "Create-Job",
                     "GROUP job-attributes-tag\n  ATTR collection destination-uris {\n"
                     "    MEMBER uri destination-uri tel:555CALLNOW\n  }",
                     "client-error-attributes-or-values-not-supported"),
                    ("a pre-dial string with a quote", "Create-Job",
                     "GROUP job-attributes-tag\n  ATTR collection destination-uris {\n"
                     "    MEMBER uri destination-uri tel:5550100\n    MEMBER text pre-dial-string \"9\\\"\"\n  }",
                     "client-error-attributes-or-values-not-supported"),
                    ("Print-URI", "Print-URI", "ATTR uri document-uri http://10.9.9.2/a.urf",
                     "server-error-operation-not-supported")]:
                rc, out = ippCard.ipptool(uri, REFUSED % (name, operation, attributes, status))
                if not passed(rc, out):
                    fail("%s was not refused with %s:\n%s" % (name, status, out))
        finally:
            printer.stop()
    print("ipp fax-out: the shipped get-printer-attributes.test passes, the fax-out values are the printer's, "
          "the number is in the fax job's header, bad numbers and Print-URI are refused")


if __name__ == "__main__":
    main()
