#!/usr/bin/env python3
"""Get-Printer-Attributes and Identify-Printer as clients send them: zvkhost in a network
namespace of its own with a PML table of the printer's objects (its make and model among them),
the card's manual address 10.9.9.1 set with the real telnet client. ipptool runs the
get-printer-attributes.test that it ships (all, with media-col-database) and our own files for
the values (printer-uri-supported, printer-state, document-format-supported, the table's make and
model, the media collections), the selection by requested-attributes, the refusal of "job-state"
and Identify-Printer without and with an action; a request for the database enlarges the send
buffer of the card's socket (ss); a request from 127.0.0.1 for the loopback
client's database is answered and ended (the PML source names no tray for a size, so it is
empty: the walk in pieces is in the printer test).

The PML table holds no clock: the printer's date-times go out as unknown, which ipptool's own
test accepts; values the printer did not give never reach the wire as empty keywords or enum 0."""
import os
import socket
import struct
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer, still_running
from zvkPrinter import run_folder

MODEL = "ZVK Virtual Laser 400"
SHIPPED = "/usr/share/cups/ipptool/get-printer-attributes.test"

# The virtual printer's objects, with the make and model, six trays, media sizes and types.
PML = """2.5.1.1.1.1 int 4
2.5.1.1.2.1 int 1
2.5.1.1.3.1 enum 3
2.5.1.1.16.1 binary "QV LaserPrinter 4100"
2.5.1.1.17.1 binary "QV41000001"
2.10.2.1.2.1.1 enum 4
2.11.1.1.6.1.1 binary "Black Cartridge"
2.11.1.1.9.1.1 int 6500
3.3.2.1.2.1 oid 1.3.6.1.2.1.25.3.1.5
3.3.2.1.5.1 enum 2
3.5.1.1.1.1 enum 3
1.1.3.2 string "%s"
""" % MODEL
PML += "1.3.3.1.13 int 26\n"  # the default paper: A4
PML += '1.3.3.1.22 string "Plain"\n'
PML += "".join("1.4.1.3.3.%d.1 int 1\n" % k for k in range(1, 7))
PML += "".join('1.4.1.8.3.%d.1 string "%s"\n' % (k + 1, name)
               for k, name in enumerate(["Plain", "Letterhead", "Transparency", "Labels"]))
PML += "".join('1.4.1.15.1.%d string "%s"\n' % (k + 1, name)
               for k, name in enumerate(["LETTER", "EXECUTIVE", "A4", "A5", "A6", "JPOST", "COM10", "DL"]))



def ipptool(uri, test, *options):
    return ippCard.ipptool(uri, test, *options, seconds=60)


GPA = """{
  NAME "%s"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  %s
  STATUS %s
  %s
}
"""

IDENTIFY = """{
  NAME "%s"
  OPERATION Identify-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  %s
  STATUS %s
}
"""


def raw_gpa(requested, request_id=11, uri="ipp://127.0.0.1/ipp/print"):
    """A Get-Printer-Attributes body."""
    def attribute(tag, name, value):
        value = value.encode()
        return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value
    body = struct.pack(">BBHI", 2, 0, 0x000B, request_id) + b"\x01"
    body += attribute(0x47, "attributes-charset", "utf-8")
    body += attribute(0x48, "attributes-natural-language", "en")
    body += attribute(0x45, "printer-uri", uri)
    for k, name in enumerate(requested):
        body += attribute(0x44, "requested-attributes" if k == 0 else "", name)
    return body + b"\x03"


def values_of(answer, wanted):
    """The values of one attribute of an IPP answer (collections counted, not decoded)."""
    k, found, current, depth = 8, 0, None, 0
    while k < len(answer):
        tag = answer[k]
        k += 1
        if tag < 0x10:
            if tag == 3:
                return found, True
            continue
        n = struct.unpack(">H", answer[k:k + 2])[0]
        name = answer[k + 2:k + 2 + n].decode()
        k += 2 + n
        v = struct.unpack(">H", answer[k:k + 2])[0]
        k += 2 + v
        if tag == 0x34:
            if depth == 0:
                if name:
                    current = name
                if current == wanted:
                    found += 1
            depth += 1
        elif tag == 0x37:
            depth -= 1
        elif depth == 0 and name:
            current = name
    return found, False


def held_exchange(body):
    """One request on a kept-alive connection to the card's address: the socket (still open) and
    the IPP answer."""
    s = socket.create_connection((CARD, 631), timeout=20)
    s.sendall(("POST /ipp/print HTTP/1.1\r\nHost: %s\r\nContent-Type: application/ipp\r\n"
               "Content-Length: %d\r\n\r\n" % (CARD, len(body))).encode() + body)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            fail("the card closed the connection: %r" % data[:200])
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    answer = b""
    if b"chunked" in head.lower():
        while True:
            while b"\r\n" not in rest:
                rest += s.recv(65536)
            size, _, rest = rest.partition(b"\r\n")
            n = int(size, 16)
            while len(rest) < n + 2:
                rest += s.recv(65536)
            answer += rest[:n]
            rest = rest[n + 2:]
            if n == 0:
                break
    else:
        length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
        while len(rest) < length:
            rest += s.recv(65536)
        answer = rest[:length]
    return s, answer


def send_buffer_of_card_socket(client):
    """The send buffer (ss's tb) of the card's end of the client's connection."""
    port = client.getsockname()[1]
    out = subprocess.run(["ss", "-Htmn", "state", "established", "( sport = :631 and dport = :%d )" % port],
                         capture_output=True, text=True).stdout
    for word in out.replace(",", " ").replace("(", " ").replace(")", " ").split():
        if word.startswith("tb") and word[2:].isdigit():
            return int(word[2:])
    fail("no send buffer for the card's socket in %r" % out)


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    with run_folder("ipp-printer") as root:
        objects = os.path.join(root, "pml-objects.txt")
        with open(objects, "w") as f:
            f.write(PML)
        printer = start_printer(host, root, "--pml-objects", objects)
        try:
            bring_up(printer)
            uri = "ipp://%s/ipp/print" % CARD

            # The values a client looks at first.
            values = """EXPECT printer-uri-supported OF-TYPE uri WITH-VALUE "ipp://%s/ipp/print"
  EXPECT printer-state OF-TYPE enum IN-GROUP printer-attributes-tag WITH-VALUE 3,4,5
  EXPECT printer-state-reasons OF-TYPE keyword
  EXPECT document-format-supported OF-TYPE mimeMediaType WITH-VALUE application/pdf
  EXPECT printer-make-and-model OF-TYPE text WITH-VALUE "%s"
  EXPECT media-supported OF-TYPE keyword WITH-VALUE iso_a4_210x297mm
  EXPECT media-size-supported OF-TYPE collection
  EXPECT media-col-default OF-TYPE collection
  EXPECT !media-col-database""" % (CARD, MODEL)
            end = time.time() + 30
            while True:
                rc, out = ipptool(uri, GPA % ("the printer's description", "", "successful-ok", values), "-v")
                if rc == 0 or time.time() > end or ("client-error-not-found" not in out and "connect" not in out):
                    break
                time.sleep(0.5)  # the saved address reaches the printer object, the ports reopen
            if rc != 0:
                fail("ipptool Get-Printer-Attributes:\n" + out)
            if os.path.exists(SHIPPED):
                rc, out = ipptool(uri, SHIPPED, "-v")
                if rc != 0:
                    fail("ipptool's own get-printer-attributes.test:\n" + out)
            else:
                fail(SHIPPED + " is missing (cups-ipp-utils)")

            cases = [  # name, request lines, status, expectations
                ("two names", "ATTR keyword requested-attributes printer-name,copies-supported", "successful-ok",
                 "EXPECT printer-name\n  EXPECT copies-supported\n  EXPECT !printer-state\n  EXPECT !copies-default"),
                ("job-template", "ATTR keyword requested-attributes job-template", "successful-ok",
                 "EXPECT copies-supported\n  EXPECT media-col-default\n  EXPECT !printer-uri-supported"),
                ("media-col-default alone", "ATTR keyword requested-attributes media-col-default", "successful-ok",
                 "EXPECT media-col-default OF-TYPE collection\n  EXPECT !media-default\n  EXPECT !media-type-default"),
                ("job-state", "ATTR keyword requested-attributes printer-name,job-state", "client-error-bad-request",
                 "EXPECT !printer-name"),
                ("which-jobs", "ATTR keyword which-jobs completed", "client-error-bad-request", ""),
                ("an unlisted format", "ATTR mimeMediaType document-format image/x-none",
                 "client-error-document-format-not-supported", ""),
            ]
            for name, lines, status, expect in cases:
                rc, out = ipptool(uri, GPA % (name, lines, status, expect))
                if rc != 0:
                    fail("ipptool Get-Printer-Attributes %s:\n%s" % (name, out))
            # The printer lists no identify action yet: none asked is answered, any asked refused.
            for name, lines, status in [("no action", "", "successful-ok"),
                                        ("a message", "ATTR text message \"here\"", "successful-ok"),
                                        ("flash", "ATTR keyword identify-actions flash", "client-error-bad-request")]:
                rc, out = ipptool(uri, IDENTIFY % (name, lines, status))
                if rc != 0:
                    fail("ipptool Identify-Printer %s:\n%s" % (name, out))

            # A request for the database sets the card's send buffer of that connection to 64240
            # (doubled by Linux); another request leaves it alone.
            for requested, enlarged in [(["printer-name"], False), (["media-col-database"], True)]:
                body = raw_gpa(requested, uri="ipp://%s/ipp/print" % CARD)
                client, answer = held_exchange(body)
                if len(answer) < 9 or struct.unpack(">H", answer[2:4])[0] != 0:
                    fail("Get-Printer-Attributes %s got %r" % (requested, answer[:16]))
                buffer = send_buffer_of_card_socket(client)
                client.close()
                if (buffer == 2 * 64240) != enlarged:
                    fail("after %s the card's send buffer is %d" % (requested, buffer))

            # The loopback client's database through the bridge.
            body = raw_gpa(["media-col-database"])
            r = subprocess.run(["curl", "-s", "-m", "30", "-o", "-", "-H", "Content-Type: application/ipp",
                                "--data-binary", "@-", "http://127.0.0.1:631/ipp/print"], input=body,
                               capture_output=True)
            answer = r.stdout
            if r.returncode != 0 or len(answer) < 9 or struct.unpack(">H", answer[2:4])[0] != 0:
                fail("the loopback database request got rc %d, %r" % (r.returncode, answer[:16]))
            count, ended = values_of(answer, "media-col-database")
            if not ended:
                fail("the database answer of %d bytes has no end tag" % len(answer))
            printer.pump(0.2)
            print("media-col-database from 127.0.0.1: %d values in %d bytes" % (count, len(answer)))
            rc, out = ipptool(uri, GPA % ("after the database", "", "successful-ok", "EXPECT printer-state"))
            if rc != 0:
                fail("Get-Printer-Attributes after the database:\n" + out)
            still_running(printer)
        finally:
            printer.stop()
    print("ipp printer: Get-Printer-Attributes values, ipptool's own test, selection, refusals, Identify-Printer, "
          "the loopback database")


if __name__ == "__main__":
    main()
