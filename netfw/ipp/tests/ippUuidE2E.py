#!/usr/bin/env python3
"""Each virtual printer is a printer of its own: two run folders give two printer-uuid values
(ipptool's Get-Printer-Attributes on 127.0.0.1 in a network namespace of the test's own), each
a version-4 UUID and never the zero one, and each run folder keeps its own across a restart."""
import re
import sys
import time

import ippCard
from ippCard import fail, start_printer
from zvkPrinter import run_folder

URI = "ipp://127.0.0.1/ipp/print"
GPA = """{
  NAME "printer-uuid"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-uuid
  STATUS successful-ok
  EXPECT printer-uuid OF-TYPE uri COUNT 1
}
"""
UUID = re.compile(r"printer-uuid \(uri\) = urn:uuid:([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\b")


def uuid_of(host, root):
    """The printer-uuid that the printer on root answers (the printer started and stopped)."""
    printer = start_printer(host, root)
    try:
        printer.wait_line("Finished with Netvora Startup", 120)
        printer.wait_line("IPP is UP and Running", 120)
        # The printer's own web service, which answers through the card, may still be coming up
        # after "IPP is UP": asked again for a while, as a client would.
        end = time.time() + 60
        code, out = ippCard.ipptool(URI, GPA, "-v", seconds=60)
        while code != 0 and time.time() < end:
            printer.pump(1)
            code, out = ippCard.ipptool(URI, GPA, "-v", seconds=60)
        if code != 0:
            fail("Get-Printer-Attributes for printer-uuid failed:\n" + out)
        m = UUID.search(out)
        if not m:
            fail("no version-4 printer-uuid in the answer:\n" + out)
        return m.group(1)
    finally:
        printer.stop()
        ippCard.PRINTER.clear()


def main():
    host = sys.argv[1]
    with run_folder("ipp-uuid-a") as a, run_folder("ipp-uuid-b") as b:
        first = uuid_of(host, a)
        other = uuid_of(host, b)
        again = uuid_of(host, a)
        if first == other:
            fail("two run folders answer the same printer-uuid %s" % first)
        if again != first:
            fail("the printer-uuid changed across a restart: %s, then %s" % (first, again))
    print("ipp uuid: %s and %s, the first kept across a restart" % (first, other))


if __name__ == "__main__":
    main()
