#!/usr/bin/env python3
"""Device management as a management client meets it: zvkhost in a network namespace of its own
at its manual address, and on the far side of a veth pair curl posting SOAP requests to
https://CARD/qv/xdm/netvora/xdm.qvs. Plain HTTP is refused; GetData without a session and with
a session of certificate management is refused; with its own session GetData of
"/xdm:Device/xdm:Configuration" answers a well-formed device ticket (xmllint); "/xdm:Device"
answers "XPath Exception"; a prefix map item with another URL "Prefix map error", an accepted
one passes; EndSession. Every wait has a deadline."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "..", "cm", "tests"))

from cmE2E import ask, await_presented, end_session, post, start_session, text  # noqa: E402
from wsE2E import fail, route_card, serve_at_card_address  # noqa: E402
from zvkPrinter import Printer, run_folder  # noqa: E402

IXA = "/qv/xdm/netvora/xdm.qvs"
CM = "/qv/xdm/netvora/cm.qvs"
IXA_NS = "http://www.qvimaging.example/schemas/qvimaging/con/ixa/2.1/"


def get_data(path, prefixes=""):
    return ('<ixa:GetData xmlns:ixa="%s"><Prefixes>%s</Prefixes><Path>%s</Path></ixa:GetData>'
            % (IXA_NS, prefixes, path))


def fault(reply):
    return text(reply, "faultstring")


def check(root):
    reply, status = post(root, get_data("/xdm:Device/xdm:Configuration"), scheme="http", endpoint=IXA)
    if status == "200" and b"GetDataResponse" in reply:
        fail("plain HTTP was served")
    if fault(ask(root, get_data("/xdm:Device/xdm:Configuration"), None, "no session", IXA)) != "Session Exception":
        fail("GetData without a session was not refused")
    cm = start_session(root, "Admin", "a certificate-management session", CM)
    if fault(ask(root, get_data("/xdm:Device/xdm:Configuration"), cm, "another service's session",
                 IXA)) != "Session Exception":
        fail("a certificate-management session opened device management")
    end_session(root, cm, "the certificate-management session", CM)
    session = start_session(root, "Admin", "the device-management session", IXA)
    reply = ask(root, get_data("/xdm:Device/xdm:Configuration"), session, "GetData", IXA)
    ticket = text(reply, "GetDataResult")
    if "Configuration" not in ticket:
        fail("GetData gave no configuration ticket\n%s" % reply.decode(errors="replace"))
    r = subprocess.run(["xmllint", "--noout", "-"], input=ticket.encode(), capture_output=True)
    if r.returncode != 0:
        fail("the device ticket is not well-formed: %s\n%s" % (r.stderr.decode(errors="replace"), ticket[:2000]))
    if fault(ask(root, get_data("/xdm:Device"), session, "GetData of /xdm:Device", IXA)) != "XPath Exception":
        fail("/xdm:Device was not refused with XPath Exception")
    wrong = "<item><Prefix>xsi</Prefix><URL>http://www.w3.org/2001/XMLSchema-instance/</URL></item>"
    if fault(ask(root, get_data("/xdm:Device/xdm:Configuration", wrong), session, "a wrong prefix map",
                 IXA)) != "Prefix map error":
        fail("a prefix map item with another URL was not refused")
    right = "<item><Prefix>xsi</Prefix><URL>http://www.w3.org/2001/XMLSchema-instance</URL></item>"
    if "Configuration" not in text(ask(root, get_data("/xdm:Device/xdm:Configuration", right), session,
                                       "an accepted prefix map", IXA), "GetDataResult"):
        fail("an accepted prefix map item was refused")
    end_session(root, session, "the device-management session", IXA)


def main():
    host = sys.argv[1]
    route_card()
    with run_folder("ixa") as root:
        printer = Printer(host, root)
        try:
            serve_at_card_address(printer)
            await_presented(lambda pem: True, "HTTPS at the start")
            check(root)
        finally:
            printer.stop()
    print("ixa e2e: ok")


if __name__ == "__main__":
    main()
