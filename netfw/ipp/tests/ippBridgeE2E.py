#!/usr/bin/env python3
"""IPP through the web server's bridge as clients reach it: zvkhost in a network namespace of its
own, the card's manual address 10.9.9.1 set with the real telnet client. ipptool sends
Validate-Job on 631 and on 80 (the test files are ours: the shipped ones ask for operations that
are not built), and the submission operations' checks (Print-URI's schemes, Send-URI's
last-document first, Send-Document to no job, a Print-Job whose document is printed);
curl meets the bridge's refusals (415, 411, 405, 503 for fax-out and for the
eleventh of eleven requests held open) and the hex path from 127.0.0.1; clients that close in the
middle of their body free their channels, and every channel serves again; once HTTPS is up,
ipptool over ipps:// on 631 and 443 and with the HTTP Upgrade (-E) on 631. A fault report of the
address checker at the printer's end fails the test."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

from ippCard import CARD, bring_up, fail, ipptool, start_printer, still_running
from zvkPrinter import run_folder


def attribute(tag, name, value):
    value = value.encode() if isinstance(value, str) else value
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value


def validate_job(uri, request_id=7, extra=b""):
    """A Validate-Job request body."""
    body = struct.pack(">BBHI", 2, 0, 0x0004, request_id) + b"\x01"
    body += attribute(0x47, "attributes-charset", "utf-8")
    body += attribute(0x48, "attributes-natural-language", "en")
    if uri is not None:
        body += attribute(0x45, "printer-uri", uri)
    body += attribute(0x42, "requesting-user-name", "tester") + extra
    return body + b"\x03"


def status_of(answer):
    if len(answer) < 8:
        fail("an IPP answer of %d bytes: %r" % (len(answer), answer))
    return struct.unpack(">H", answer[2:4])[0]


def curl(url, *options, data=None):
    """curl's status code and body."""
    args = ["curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code}", *options, url]
    r = subprocess.run(args, input=data, capture_output=True)
    body, _, code = r.stdout.rpartition(b"\n")
    return code.decode(), body


TEST = """{
  NAME "%s"
  OPERATION Validate-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  %s
  STATUS %s
}
"""


SUBMIT = """{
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


def held_request(path="/ipp/print"):
    """A POST whose body stops after the IPP header: the bridge holds its channel."""
    s = socket.create_connection((CARD, 631), timeout=10)
    s.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/ipp\r\nContent-Length: 4000\r\n\r\n" %
               (path, CARD)).encode() + validate_job("ipp://%s/ipp/print" % CARD)[:9])
    return s


def answered(s, seconds):
    """What the card answered a held request within the time (b"" for nothing)."""
    s.settimeout(seconds)
    try:
        return s.recv(4096)
    except socket.timeout:
        return b""


def eleventh_refused():
    end = time.time() + 20
    while time.time() < end:
        code, _ = curl("http://%s:631/ipp/print" % CARD, "-H", "Content-Type: application/ipp", "--data-binary", "@-",
                       data=validate_job("ipp://%s/ipp/print" % CARD))
        if code == "503":
            return
        time.sleep(0.2)
    fail("the eleventh request held open was not refused with 503")


def hold_ten():
    held = [held_request() for _ in range(10)]
    eleventh_refused()
    for k, s in enumerate(held):
        got = answered(s, 0.2)
        if got:
            fail("held request %d was answered (a channel was not free): %r" % (k + 1, got[:80]))
    return held


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("ipp-bridge") as root:
        printer = start_printer(host, root)
        try:
            bring_up(printer)

            # ipptool on the IPP port and on the web port: the operation base's statuses.
            cases = [  # port, name, more lines, status
                (631, "plain", "", "successful-ok"),
                (80, "on the web port", "", "successful-ok"),
                (631, "listed format", "ATTR mimeMediaType document-format application/pdf", "successful-ok"),
                (631, "unlisted format", "ATTR mimeMediaType document-format image/x-none",
                 "client-error-document-format-not-supported"),
                (631, "bad which-jobs", "GROUP job-attributes-tag\n  ATTR keyword print-color-mode rainbow",
                 "successful-ok-ignored-or-substituted-attributes"),
            ]
            end = time.time() + 30
            for port, name, lines, status in cases:
                while True:
                    rc, out = ipptool("ipp://%s:%d/ipp/print" % (CARD, port), TEST % (name, lines, status))
                    if rc == 0 or time.time() > end or ("client-error-not-found" not in out and "connect" not in out):
                        break
                    time.sleep(0.5)  # the saved address reaches the printer object, the ports reopen
                if rc != 0:
                    fail("ipptool Validate-Job %s on %d did not get %s:\n%s" % (name, port, status, out))

            # The submission operations' checks over the bridge: no Create-Job job is found for
            # Send-Document; the Print-Job's document is printed to its end and the channel serves
            # the next request.
            document = os.path.join(tempfile.gettempdir(), "ipp-bridge-doc-%d.bin" % os.getpid())
            with open(document, "wb") as f:
                f.write(os.urandom(300 * 1024))
            submissions = [  # name, operation, more lines, status
                ("Print-URI ftp", "Print-URI", "ATTR uri document-uri ftp://10.9.9.9/a.pdf",
                 "client-error-uri-scheme-not-supported"),
                ("Print-URI httpx", "Print-URI", "ATTR uri document-uri httpx://10.9.9.9/a.pdf",
                 "client-error-uri-scheme-not-supported"),
                ("Print-URI without document-uri", "Print-URI", "", "client-error-bad-request"),
                ("Send-URI without last-document", "Send-URI",
                 "ATTR integer job-id 3\n  ATTR uri document-uri ftp://10.9.9.9/a.pdf", "client-error-bad-request"),
                ("Send-Document to no job", "Send-Document", "ATTR integer job-id 3\n  ATTR boolean last-document true",
                 "client-error-not-found"),
                ("Print-Job with a document", "Print-Job", "FILE $filename", "successful-ok"),
            ]
            try:
                for name, operation, lines, status in submissions:
                    rc, out = ipptool("ipp://%s/ipp/print" % CARD, SUBMIT % (name, operation, lines, status), "-f",
                                      document)
                    if rc != 0:
                        fail("ipptool %s did not get %s:\n%s" % (name, status, out))
            finally:
                os.unlink(document)
            rc, out = ipptool("ipp://%s/ipp/print" % CARD, TEST % ("after the submissions", "", "successful-ok"))
            if rc != 0:
                fail("Validate-Job after the submissions:\n" + out)

            # No printer-uri: 0x0400, the request id echoed.
            code, body = curl("http://%s:631/ipp/print" % CARD, "-H", "Content-Type: application/ipp",
                              "--data-binary", "@-", data=validate_job(None, 99))
            if code != "200" or status_of(body) != 0x0400 or struct.unpack(">I", body[4:8])[0] != 99:
                fail("a request without printer-uri got %s %r" % (code, body[:16]))

            # The bridge's refusals.
            base = "http://%s:631" % CARD
            refusals = [  # what, curl options, code
                ("another content type", ["-H", "Content-Type: text/plain", "--data", "x"], "415"),
                ("no body", ["-H", "Content-Type: application/ipp", "-H", "Content-Length: 0", "-X", "POST"], "411"),
                ("GET", [], "405"),
            ]
            for what, options, want in refusals:
                code, _ = curl(base + "/ipp/print", *options)
                if code != want:
                    fail("%s got %s, not %s" % (what, code, want))
            code, _ = curl(base + "/ipp/faxout", "-H", "Content-Type: application/ipp", "--data-binary", "@-",
                           data=validate_job("ipp://%s/ipp/faxout" % CARD))
            if code != "503":
                fail("fax-out without fax got %s, not 503" % code)

            # Hex from the loopback client: the answer is the hex text of the binary one.
            request = validate_job("ipp://127.0.0.1/ipp/print", 5)
            code, binary = curl("http://127.0.0.1:631/ipp/print", "-H", "Content-Type: application/ipp",
                                "--data-binary", "@-", data=request)
            code_hex, text = curl("http://127.0.0.1:631/ipp/print/hex", "-H", "Content-Type: application/ipp",
                                  "--data-binary", "@-", data=request.hex().encode())
            if code != "200" or code_hex != "200" or status_of(binary) != 0:
                fail("loopback requests got %s and %s" % (code, code_hex))
            if text != binary.hex().upper().encode():
                fail("the hex answer %r is not the binary one %r" % (text[:40], binary.hex()[:40]))
            # The same hex body in two pieces split after an odd digit.
            text_body = request.hex().encode()
            s = socket.create_connection(("127.0.0.1", 631), timeout=10)
            s.sendall(b"POST /ipp/print/hex HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(text_body) + text_body[:7])
            time.sleep(0.3)
            s.sendall(text_body[7:])
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            s.close()
            head, _, answer = got.partition(b"\r\n\r\n")
            if b"chunked" in head.lower():
                parts, rest = [], answer
                while rest:
                    size, _, rest = rest.partition(b"\r\n")
                    n = int(size, 16)
                    parts.append(rest[:n])
                    rest = rest[n + 2:]
                    if n == 0:
                        break
                answer = b"".join(parts)
            if not head.startswith(b"HTTP/1.1 200") or answer != binary.hex().upper().encode():
                fail("a hex body split after an odd digit got %r %r" % (head[:40], answer[:40]))
            code, _ = curl("http://127.0.0.1:631/ipp/print/hex", "-H", "Content-Type: application/ipp",
                           "--data-binary", "@-", data=b"02zz")
            if code == "200":
                fail("a hex body with a non-hex digit was served")

            # Eleven held open: the eleventh is refused; closing mid-body frees the channels, and
            # all ten hold again.
            held = hold_ten()
            for s in held:
                s.close()
            time.sleep(0.5)
            held = hold_ten()
            for s in held:
                s.close()
            end = time.time() + 20
            while True:
                rc, out = ipptool("ipp://%s/ipp/print" % CARD, TEST % ("after the closes", "", "successful-ok"))
                if rc == 0:
                    break
                if time.time() > end:
                    fail("Validate-Job after the closed requests:\n" + out)
                time.sleep(0.5)

            # TLS once the first start's identity has turned HTTPS on: ipps on 631 and 443, and
            # the HTTP Upgrade on 631.
            end = time.time() + 120
            while subprocess.run(["ss", "-Htln", "sport = :443"], capture_output=True, text=True).stdout.strip() == "":
                if time.time() > end:
                    fail("HTTPS does not come up")
                time.sleep(0.5)
            for uri, options in [("ipps://%s:631/ipp/print" % CARD, []), ("ipps://%s:443/ipp/print" % CARD, []),
                                 ("ipp://%s:631/ipp/print" % CARD, ["-E"])]:
                rc, out = ipptool(uri, TEST % ("over TLS", "", "successful-ok"), *options)
                if rc != 0:
                    fail("ipptool %s %s:\n%s" % (" ".join(options), uri, out))
            still_running(printer)
        finally:
            printer.stop()
    print("ipp bridge: Validate-Job on 631 and 80, the submission checks, refusals, hex, held and closed channels, ipps and Upgrade")


if __name__ == "__main__":
    main()
