#!/usr/bin/env python3
"""Priority printing end to end: zvkhost in a network namespace of its own, the card's manual
address 10.9.9.1, the printer's web service giving its UI context id (the run folder's
printer-ui-context-id). The real ipptool, with request files of our own: Hold-New-Job with a
wrong cookie is refused, with the context id accepted; a plain Print-Job is then refused with
server-error-busy; the priority Print-Job's document lands byte for byte in the job file of the
printer's priority channel (9); Release-New-Job; the plain Print-Job is accepted and lands on
the IPP channel (8). The printer's service recorded "true", then "false".
With --silent, the printer's web service takes every priority-mode request and never answers:
a priority Print-Job is answered as an ordinary job once its request reaches its bound (well
inside the base client's 270 s), and a second client's Get-Printer-Attributes sent meanwhile
is answered too."""
import os
import re
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer
from zvkPrinter import run_folder

REQUEST = """{
  NAME "%s"
  OPERATION %s
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  %s
  %s
  STATUS %s
}
"""


# ipptool does not know the vendor operations by name.
OPERATIONS = {"Hold-New-Job": "0x4029", "Release-New-Job": "0x402A"}


def request(name, operation, cookie, status, document=False):
    return REQUEST % (name, OPERATIONS.get(operation, operation), 'ATTR text priority-print-auth-cookie "%s"' % cookie if cookie else "",
                      "FILE $filename" if document else "", status)


def modes(root):
    """What the printer's web service recorded of the priority mode, in order."""
    try:
        with open(os.path.join(root, "printer-ws-priority.log")) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def send(uri, test, document):
    """ipptool with the test; the card's saved address reaches the printer's URIs shortly after
    the save, so a printer not found yet is asked again."""
    end = time.time() + 30
    while True:
        rc, out = ippCard.ipptool(uri, test, "-f", document)
        # ipptool ends well on a file it could not read.
        if rc == 0 and "[PASS]" not in out:
            rc = 1
        if rc == 0 or time.time() > end or ("client-error-not-found" not in out and "Host is down" not in out):
            return rc, out
        time.sleep(0.5)


def spooled(printer, root, channel, count):
    """The finished job files of the channel once there are count of them (or the time is up)."""
    end = time.time() + 30
    while True:
        printer.pump(0.2)
        jobs = []
        for line in printer.lines:
            m = re.search(r"formatter: job on channel %d printed in (\S+)" % channel, line)
            if m:
                jobs.append(m.group(1))
        if len(jobs) >= count or time.time() > end:
            return jobs


def up_with_cookie(printer, root):
    """The card brought up; the printer's UI context id, the cookie a priority client shows."""
    bring_up(printer)
    with open(os.path.join(root, "printer-ui-context-id")) as f:
        cookie = f.read().strip()
    if not cookie:
        fail("the printer's web service gave no UI context id")
    return cookie


def main():
    host = sys.argv[-1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    if "--silent" in sys.argv:
        with run_folder("ipp-priority-silent") as root:
            silent_service(host, root)
        return
    with run_folder("ipp-priority") as root:
        printer = start_printer(host, root)
        uri = "ipp://%s/ipp/print" % CARD
        try:
            cookie = up_with_cookie(printer, root)
            document = os.path.join(root, "doc.prn")
            body = os.urandom(150 * 1024)
            with open(document, "wb") as f:
                f.write(body)
            rc, out = send(uri, request("wrong cookie", "Hold-New-Job", cookie + "x", "client-error-not-authenticated"),
                           document)
            if rc != 0:
                fail("Hold-New-Job with a wrong cookie was not refused:\n" + out)
            steps = [
                ("hold", "Hold-New-Job", cookie, "successful-ok", False),
                ("plain job while held", "Print-Job", "", "server-error-busy", True),
                ("priority job", "Print-Job", cookie, "successful-ok", True),
            ]
            for name, operation, c, status, withDocument in steps:
                rc, out = send(uri, request(name, operation, c, status, withDocument), document)
                if rc != 0:
                    fail("%s: not %s (the printer's service recorded %r):\n%s" % (name, status, modes(root), out))
            jobs = spooled(printer, root, 9, 1)
            if len(jobs) != 1:
                fail("the priority channel printed %d jobs, not 1" % len(jobs))
            with open(jobs[0], "rb") as f:
                if body not in f.read():
                    fail("the priority job's document is not in %s byte for byte" % jobs[0])
            for name, operation, c, status, withDocument in [
                    ("release", "Release-New-Job", cookie, "successful-ok", False),
                    ("plain job after the release", "Print-Job", "", "successful-ok", True)]:
                rc, out = send(uri, request(name, operation, c, status, withDocument), document)
                if rc != 0:
                    fail("%s: not %s:\n%s" % (name, status, out))
            plain = spooled(printer, root, 8, 1)
            if len(plain) != 1 or len(spooled(printer, root, 9, 1)) != 1:
                fail("the plain job did not print on the IPP channel alone: %r" % plain)
            if modes(root) != ["true", "false"]:
                fail("the printer's service recorded %r, not true then false" % modes(root))
            if any(cookie in line for line in printer.lines):
                fail("the cookie was printed")
        finally:
            printer.stop()
    print("ipp priority: held, a plain job refused, the priority job on channel 9 byte for byte, released, "
          "the plain job on channel 8")


def silent_service(host, root):
    """The printer's web service never answers a priority-mode request: the priority Print-Job
    is answered (an ordinary job, the cookie dropped) within the bound, and so is a second
    client's Get-Printer-Attributes sent while the first waits."""
    with open(os.path.join(root, "printer-ws-silent"), "w") as f:
        f.write("internetprintingprotocol-PriorityMode\n")
    printer = start_printer(host, root)
    uri = "ipp://%s/ipp/print" % CARD
    try:
        cookie = up_with_cookie(printer, root)
        document = os.path.join(root, "doc.prn")
        with open(document, "wb") as f:
            f.write(os.urandom(4096))
        # The card's saved address reaches the printer's URIs shortly after the save.
        end = time.time() + 30
        while True:
            rc, out = ippCard.ipptool(uri, "/usr/share/cups/ipptool/get-printer-attributes.test")
            if rc == 0 or time.time() > end:
                break
            time.sleep(0.5)
        if rc != 0:
            fail("Get-Printer-Attributes before the priority job failed:\n" + out)
        path = os.path.join(root, "priority.test")
        with open(path, "w") as f:
            f.write(request("priority job, the mode never answered", "Print-Job", cookie, "successful-ok", True))
        began = time.time()
        first = subprocess.Popen(["timeout", "200", "ipptool", "-T", "150", "-t", "-f", document, uri, path],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        printer.pump(2.0)
        rc, out = ippCard.ipptool(uri, "/usr/share/cups/ipptool/get-printer-attributes.test", "-T", "150",
                                  seconds=200)
        second = time.time() - began
        if rc != 0:
            fail("the second client's Get-Printer-Attributes was not answered:\n" + out)
        out, _ = first.communicate()
        took = time.time() - began
        if first.returncode != 0 or "[PASS]" not in out:
            fail("the priority Print-Job was not answered as an ordinary job:\n" + out)
        # Each request to the silent service ends after 10 s of silence (15 s with libcurl's
        # count of the upload), two of them for this job; the base client's would be 270 s.
        if took > 120 or second > 120:
            fail("the priority job took %.0f s and the second client %.0f s" % (took, second))
        if len(spooled(printer, root, 8, 1)) != 1:
            fail("the priority job did not print as an ordinary job on the IPP channel")
        if any(cookie in line for line in printer.lines):
            fail("the cookie was printed")
        print("ipp priority: with the mode never answered the priority job was answered after %.0f s, the "
              "second client after %.0f s" % (took, second))
    finally:
        printer.stop()


if __name__ == "__main__":
    main()
