#!/usr/bin/env python3
"""Device management as a management client meets it: zvkhost in a network namespace of its own
at its manual address, and on the far side of a veth pair curl posting SOAP requests to
https://CARD/qv/xdm/netvora/xdm.qvs. Plain HTTP is refused; GetData without a session and with
a session of certificate management is refused; with its own session GetData of
"/xdm:Device/xdm:Configuration" answers a well-formed device ticket (xmllint); "/xdm:Device"
answers "XPath Exception"; a prefix map item with another URL "Prefix map error", an accepted
one passes; SetData of an intent ticket that switches the IPsec policy on (with its default rules)
and gives a Kerberos server answers a response ticket with both components "Success", and GetData
then shows both (under xdm:Information); a guest's
ticket is refused ("InvalidUserPrivileges"); with ResultsDetails false the result is empty; a ticket with a word the policy status does not know changes nothing; EndSession.
Every wait has a deadline."""
import os
import subprocess
import sys
import time
from xml.sax.saxutils import escape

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


DEFAULT_RULE = ("<ipsec:PolicyRule><dd:RuleType>default</dd:RuleType><ipsec:RuleAction>"
                "<dd:ActionType>allow</dd:ActionType></ipsec:RuleAction></ipsec:PolicyRule>")
KERBEROS = ("<ipsec:KerberosAuthentication><ipsec:KerberosConfig><dd:KDCServerAddress>kdc.example.com"
            "</dd:KDCServerAddress><dd:ServicePrincipleRealm>card@EXAMPLE.COM</dd:ServicePrincipleRealm>"
            "<dd:Password>s3cret-e2e</dd:Password><dd:EncryptionMethod>AES256_CTS_HMAC_SHA1_96</dd:EncryptionMethod>"
            "<dd:IntegerCounter>4096</dd:IntegerCounter></ipsec:KerberosConfig></ipsec:KerberosAuthentication>")


def intent(status):
    return ('<?xml version="1.0"?><ixasi:SetIntent><xdm:Device><xdm:Configuration>'
            '<ipsec:AccessControlPolicy PolicyType="ipsec"><dd:PolicyStatus>%s</dd:PolicyStatus>%s'
            '</ipsec:AccessControlPolicy>%s</xdm:Configuration></xdm:Device></ixasi:SetIntent>'
            % (status, DEFAULT_RULE, KERBEROS))


def set_data(ticket, details="true"):
    return ('<ixa:SetData xmlns:ixa="%s"><XDM_Document>%s</XDM_Document><ResultsDetails>%s</ResultsDetails>'
            '</ixa:SetData>' % (IXA_NS, escape(ticket), details))


SKEW = ("<?xml version=\"1.0\"?><ixasi:SetIntent><ipsec:KerberosAuthentication><ipsec:KerberosConfig>"
        "<dd:KDCServerAddress>kdc.example.com</dd:KDCServerAddress><dd:ServicePrincipleRealm>card@EXAMPLE.COM"
        "</dd:ServicePrincipleRealm><dd:Password>s3cret-e2e</dd:Password><dd:EncryptionMethod>"
        "AES256_CTS_HMAC_SHA1_96</dd:EncryptionMethod><dd:IntegerCounter>4096</dd:IntegerCounter>"
        "<dd:ClockSkew>%s</dd:ClockSkew></ipsec:KerberosConfig></ipsec:KerberosAuthentication></ixasi:SetIntent>")


def check_guest_and_quiet(root):
    # one session of this service at a time
    guest = start_session(root, "Guest", "a guest's device-management session", IXA)
    answer = text(ask(root, set_data(SKEW % "400"), guest, "a guest's SetData", IXA), "SetDataResult")
    if "InvalidUserPrivileges" not in answer:
        fail("a guest's intent ticket was not refused\n%s" % answer)
    end_session(root, guest, "the guest's session", IXA)
    session = start_session(root, "Admin", "a second device-management session", IXA)
    reply = ask(root, set_data(SKEW % "500", "false"), session, "SetData without details", IXA)
    if fault(reply) != "" or "SetDataResponse" not in reply.decode(errors="replace") or text(reply, "SetDataResult"):
        fail("SetData without details did not answer an empty result\n%s" % reply.decode(errors="replace"))
    shown = configuration(root, session, "GetData after the guest's and the quiet SetData")
    if "<dd:ClockSkew>500</dd:ClockSkew>" not in shown:
        fail("the quiet SetData did not store its clock skew\n%s" % shown[:3000])
    end_session(root, session, "the second device-management session", IXA)


def configuration(root, session, what):
    # The components (the policy, Kerberos) are reported under xdm:Information.
    ticket = text(ask(root, get_data("/xdm:Device/xdm:Information/descendant-or-self::*"), session, what, IXA),
                  "GetDataResult")
    if "ipsec:AccessControlPolicy" not in ticket:
        fail("%s: no configuration ticket\n%s" % (what, ticket[:2000]))
    return ticket


def check_set(root, session):
    before = configuration(root, session, "GetData before SetData")
    if "kdc.example.com" in before or "<dd:PolicyStatus>enabled" in before:
        fail("the card starts with the ticket's settings already\n%s" % before[:2000])
    refused = text(ask(root, set_data(intent("on")), session, "SetData with an unknown status", IXA),
                   "SetDataResult")
    if "<Result>Failed</Result>" not in refused or "<dd:UnknownElementValue>on<" not in refused:
        fail("a policy status the card does not know was not refused\n%s" % refused)
    if configuration(root, session, "GetData after the refused SetData") != before:
        fail("a refused intent ticket changed the configuration")
    answer = text(ask(root, set_data(intent("enabled")), session, "SetData", IXA), "SetDataResult")
    r = subprocess.run(["xmllint", "--noout", "-"], input=answer.encode(), capture_output=True)
    if r.returncode != 0:
        fail("the response ticket is not well-formed: %s\n%s" % (r.stderr.decode(errors="replace"), answer))
    for group in ("AccessControlPolicy", "KerberosAuthentication"):
        at = answer.find('name="%s"' % group)
        if at < 0 or "<Result>Success</Result>" not in answer[at:at + 200]:
            fail("SetData: %s did not succeed\n%s" % (group, answer))
    # A commit that changes the policy is handed to the system manager, which stores it once the
    # policy is in force; while the IPsec manager puts it in force the card drops traffic for a
    # moment, so a request then may go unanswered.
    deadline = time.monotonic() + 60
    after = ""
    while "<dd:PolicyStatus>enabled</dd:PolicyStatus>" not in after and time.monotonic() < deadline:
        reply, status = post(root, get_data("/xdm:Device/xdm:Information/descendant-or-self::*"), session,
                             endpoint=IXA)
        if status == "200":
            after = text(reply, "GetDataResult")
        if "<dd:PolicyStatus>enabled</dd:PolicyStatus>" not in after:
            time.sleep(0.5)
    if "<dd:PolicyStatus>enabled</dd:PolicyStatus>" not in after:
        fail("GetData does not show the policy switched on\n%s" % after[:3000])
    if "<dd:KDCServerAddress>kdc.example.com</dd:KDCServerAddress>" not in after:
        fail("GetData does not show the Kerberos server\n%s" % after[:3000])
    if "s3cret-e2e" in after or "s3cret-e2e" in answer:
        fail("the Kerberos password was echoed")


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
    check_set(root, session)
    end_session(root, session, "the device-management session", IXA)
    check_guest_and_quiet(root)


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
