#!/usr/bin/env python3
"""WS-Transfer as a client meets it: zvkhost in a network namespace of its own, the card's
manual address set with the telnet client, and on the far side of a veth pair curl
(--data-binary @get.xml) and the standard library's client (wstClient.py) asking the metadata
on 3910. The hosted service's address is the card's with port 3910, its id is the WS-Print
service's, a To naming that id is served; the three faults field for field (xmllint --xpath).

Then the same Get through the web server's endpoint "/qv/xdm/netvora/wst.qvs" on 80 and 443:
the longer ThisDevice, no To needed, the ReplyTo still checked; a GET refused with 405; a body
longer than the bridge's data pipe; a client that hangs up mid-body (wstHangup.py) and the next
request served. Last, with the printer silent (its fault switch), the placeholders "XXXXXX", "X"
and "XXXXXXXXXX" on 3910, and the printer's values once it answers again."""
import os
import subprocess
import sys
import time

from telnetConsole import CARD, PROMPT, Telnet
from wsE2E import PRINTER, check_fault, fail, local, route_card, serve_at_card_address, xpath
from zvkPrinter import Printer, run_folder

here = os.path.dirname(os.path.abspath(__file__))
ANONYMOUS = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"


def envelope(to, reply_to):
    header = "" if to is None else "<a:To>%s</a:To>" % to
    header += "<a:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</a:Action>"
    header += "<a:MessageID>urn:uuid:2f0c5e52-0000-4000-8000-000000000116</a:MessageID>"
    if reply_to is not None:
        header += "<a:ReplyTo><a:Address>%s</a:Address></a:ReplyTo>" % reply_to
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            'xmlns:t="http://schemas.xmlsoap.org/ws/2004/09/transfer"><s:Header>%s</s:Header>'
            '<s:Body><t:Get/></s:Body></s:Envelope>' % header).encode()


ENDPOINT = "/qv/xdm/netvora/wst.qvs"


def far(command):
    return subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", *command], capture_output=True, timeout=120)


def ask_bridged(root, to, reply_to, scheme="http", padding=0, method="POST"):
    """The body and the HTTP status of a request to the web server's endpoint."""
    path = os.path.join(root, "bridged.xml")
    with open(path, "wb") as f:
        f.write(envelope(to, reply_to).replace(b"<s:Body>", b"<s:Body>" + b" " * padding))
    command = ["curl", "-sS", "-k", "--max-time", "60", "-X", method, "-w", "\n%{http_code}", "-H",
               "Content-Type: application/soap+xml; charset=utf-8"]
    if method == "POST":
        command += ["--data-binary", "@" + path]
    r = far(command + ["%s://%s%s" % (scheme, CARD, ENDPOINT)])
    body, _, status = r.stdout.rpartition(b"\n")
    if not status or status == b"000":
        fail("no reply from the endpoint: %s" % r.stderr.decode(errors="replace"))
    return body, status.decode()


def check_bridged(root, what, **options):
    reply, status = ask_bridged(root, None, ANONYMOUS, **options)
    if status != "200":
        fail("%s: status %s\n%s" % (what, status, reply.decode(errors="replace")))
    check_metadata(reply, what)
    for name in ["DeviceClass", "IsColor", "DeviceType", "ManageabilityLevel", "ContractLevel"]:
        if xpath(reply, "count(%s)" % local("ThisDevice", name)) != "1":
            fail("%s: ThisDevice has no %s\n%s" % (what, name, reply.decode(errors="replace")))
    if xpath(reply, "string(%s)" % local("IsColor")) not in ("0", "1"):
        fail("%s: IsColor is not 0 or 1" % what)


def https_optional(root):
    """HTTPS becomes required once the card's identity is made: optional, so that 80 serves too."""
    end = time.time() + 120
    while subprocess.run(["ss", "-ltnH", "sport = :443"], capture_output=True, text=True).stdout.strip() == "":
        if time.time() > end:
            fail("HTTPS does not come up")
        PRINTER[0].pump(0.2)
    t = Telnet()
    t.expect(PROMPT)
    if "Invalid" in t.command("ssl-state 2"):
        fail("ssl-state 2 was refused")
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()
    end = time.time() + 60
    while ask_bridged(root, None, ANONYMOUS)[1] == "301":
        if time.time() > end:
            fail("port 80 still redirects to HTTPS")
        PRINTER[0].pump(0.5)


def check_bridge(root):
    https_optional(root)
    check_bridged(root, "the endpoint on 80")
    check_bridged(root, "the endpoint on 443", scheme="https")
    # 80 KiB: longer than the ten messages the data pipe holds
    check_bridged(root, "a body longer than the pipe", padding=80 * 1024)
    reply, status = ask_bridged(root, None, ANONYMOUS, padding=300 * 1024)
    if status != "500":
        fail("a body past the endpoint's limit: status %s, not 500" % status)
    check_bridged(root, "the endpoint after a refused body")
    _, status = ask_bridged(root, None, ANONYMOUS, method="GET")
    if status != "405":
        fail("a GET on the endpoint: status %s, not 405" % status)
    reply, _ = ask_bridged(root, None, None)
    check_fault(reply, "the endpoint without ReplyTo", "Sender", "wsa:InvalidMessageInformationHeader",
                " Message information header is not valid and the message cannot before processed", "invalid header")
    path = os.path.join(root, "hangup.xml")
    with open(path, "wb") as f:
        f.write(envelope(None, ANONYMOUS).replace(b"<s:Body>", b"<s:Body>" + b" " * (200 * 1024)))
    far([sys.executable, os.path.join(here, "wstHangup.py"), CARD, path])
    # The member is free again once the service has let the request go.
    for attempt in range(60):
        reply, status = ask_bridged(root, None, ANONYMOUS)
        if status != "503":
            break
        PRINTER[0].pump(0.5)
    if status != "200":
        fail("after a client hung up mid-body: status %s" % status)
    check_bridged(root, "the endpoint after the hang-up")


def ask(root, to, reply_to, with_curl):
    path = os.path.join(root, "get.xml")
    with open(path, "wb") as f:
        f.write(envelope(to, reply_to))
    if with_curl:
        command = ["curl", "-sS", "--max-time", "60", "-H", "Content-Type: application/soap+xml; charset=utf-8",
                   "--data-binary", "@" + path, "http://%s:3910/" % CARD]
    else:
        command = [sys.executable, os.path.join(here, "wstClient.py"), CARD, path]
    r = subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", *command], capture_output=True, timeout=120)
    if not r.stdout:
        fail("no reply to %s: %s" % (command[0], r.stderr.decode(errors="replace")))
    return r.stdout


def check_metadata(reply, what):
    hosted = xpath(reply, "string(%s)" % local("Hosted", "EndpointReference", "Address"))
    if hosted != "http://%s:3910/" % CARD:
        fail("%s: the hosted service is at %r\n%s" % (what, hosted, reply.decode(errors="replace")))
    if xpath(reply, "string(%s)" % local("Action")) != "http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse":
        fail("%s: not a GetResponse\n%s" % (what, reply.decode(errors="replace")))
    if xpath(reply, "string(%s)" % local("RelatesTo")) != "urn:uuid:2f0c5e52-0000-4000-8000-000000000116":
        fail("%s: RelatesTo is not the request's MessageID" % what)
    serial = xpath(reply, "string(%s)" % local("SerialNumber"))
    if not 0 < len(serial) <= 10:
        fail("%s: the serial number is %r" % (what, serial))
    for name, want in [("Manufacturer", "QV"), ("Types", "wprt:PrinterServiceType"),
                       ("PresentationUrl", "http://" + CARD), ("DeviceCategory", "Printers MobilePrinter")]:
        got = xpath(reply, "string(%s)" % local(name))
        if got != want:
            fail("%s: %s is %r, not %r" % (what, name, got, want))
    service = xpath(reply, "string(%s)" % local("ServiceId"))
    if not service.startswith("uri:") or len(service) <= 4:
        fail("%s: the service id is %r" % (what, service))
    return service[4:]


def printer_fault(root, line):
    with open(os.path.join(root, "printer-pml.fifo"), "w") as f:
        f.write(line + "\n")
    PRINTER[0].wait_line("fault switch: " + line, 10)


def check_silent_printer(root):
    """With the printer silent, every Get reads its values again and gives the placeholders."""
    printer_fault(root, "silent 1")
    reply = ask(root, "0", ANONYMOUS, True)
    check_metadata(reply, "a silent printer")
    for name, want in [("ModelNumber", "XXXXXX"), ("FirmwareVersion", "X"), ("SerialNumber", "XXXXXXXXXX")]:
        got = xpath(reply, "string(%s)" % local(name))
        if got != want:
            fail("a silent printer: %s is %r, not %r\n%s" % (name, got, want, reply.decode(errors="replace")))
    printer_fault(root, "silent 0")
    reply = ask(root, "0", ANONYMOUS, True)
    if xpath(reply, "string(%s)" % local("SerialNumber")) == "XXXXXXXXXX":
        fail("the printer answers again, the serial number is still the placeholder")


def main():
    host = sys.argv[1]
    route_card()
    with run_folder("wst") as root:
        printer = Printer(host, root)
        try:
            serve_at_card_address(printer)
            service = check_metadata(ask(root, "0", ANONYMOUS, True), "curl, a To of \"0\"")
            check_metadata(ask(root, service, ANONYMOUS, False), "the standard library, the service's To")
            check_metadata(ask(root, service, ANONYMOUS, True), "curl, the service's To")
            check_fault(ask(root, "urn:uuid:someone-else", ANONYMOUS, True), "a To of another service", "Sender",
                        "wsa:DestinationUnreachable",
                        "No route can before determined to reach the destination role defined by the WS-Addressing To",
                        "")
            check_fault(ask(root, "0", "http://192.0.2.50/replies", False), "a ReplyTo that is not anonymous", "Sender",
                        "wsa:InvalidMessageInformationHeader",
                        " Message information header is not valid and the message cannot before processed",
                        "invalid header")
            check_fault(ask(root, "0", None, True), "no ReplyTo", "Sender", "", "SOAP header element missing", "")
            # The service goes on after the faults.
            check_metadata(ask(root, "0", ANONYMOUS, False), "the standard library after the faults")
            check_bridge(root)
            check_metadata(ask(root, "0", ANONYMOUS, True), "3910 beside the endpoint")
            check_silent_printer(root)
        finally:
            printer.stop()
    print("wst e2e: ok")


if __name__ == "__main__":
    main()
