#!/usr/bin/env python3
"""The cloud web service and the configuration resources as curl meets them on zvkhost (a run
folder as `./run printer` starts it, in a network namespace of its own): the manifest and the
capability document from 127.0.0.1 without a password, the e-mail address 403 before
registration, "/Pellor/XMPPConfiguration" 404 to a network client, a WS-Transfer Put on
"/pellor" with OptIn "enabled" answered with the switch set (and the challenge without a
password), the dynamic document showing it, its PUT refused with 405 when it holds dd:Version
and taken without it. What the card sends to its syslog server (socat on an address of its own)
all the while holds none of the card's credentials: the administrator's password, the cloud
registration credential (in Base64 and decoded) and the printer web service's. Every wait has a
deadline."""
import base64
import os
import subprocess
import sys
import time

from telnetConsole import CARD
from telnetE2E import save
from zvkPrinter import Printer, run_folder

WXF = "http://schemas.xmlsoap.org/ws/2004/09/transfer"
ALLOWED = "urn:qv:imaging:con:service:pellor:PellorService:AllowedServices"
SYSLOG = "10.9.9.5"


def fail(text):
    sys.exit("FAIL: " + text)


def curl(*args, deadline=10):
    r = subprocess.run(["curl", "-s", "-m", str(deadline), "-w", "\n%{http_code}", *args], capture_output=True)
    text = r.stdout.decode(errors="replace")
    body, _, code = text.rpartition("\n")
    return code, body


def envelope(action, body=""):
    return ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            'xmlns:h="http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd"><s:Header>'
            '<a:Action>%s/%s</a:Action><a:MessageID>urn:uuid:e2e-1</a:MessageID><a:ReplyTo><a:Address>'
            'http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>'
            '<h:ResourceURI>%s</h:ResourceURI></s:Header><s:Body>%s</s:Body></s:Envelope>' % (WXF, action, ALLOWED, body))


def wait(done, what, deadline=60):
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what)
        time.sleep(1)


def syslog_secrets(credentials):
    """Each credential as it is kept and as it would be sent: the text, its Base64 form and, for a
    Base64 credential, the text it stands for."""
    out = []
    for c in credentials:
        out += [c.encode(), base64.b64encode(c.encode())]
        try:
            out.append(base64.b64decode(c, validate=True))
        except ValueError:
            pass
    return [s for s in out if len(s) >= 4]


def main():
    host, credentials = sys.argv[1], sys.argv[2:]
    for address in (CARD, SYSLOG):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("pellor-web-e2e") as root:
        received = os.path.join(root, "syslog")
        out = open(received, "wb")
        peer = subprocess.Popen(["socat", "-u", "UDP-RECV:514,bind=" + SYSLOG, "-"], stdout=out,
                                stderr=subprocess.DEVNULL)

        def syslog():
            with open(received, "rb") as f:
                return f.read()

        p = Printer(host, root)
        try:
            p.wait_line("Finished with Netvora Startup", 120)
            p.wait_console()
            # The administrator; plain HTTP for the resources; every message to the syslog peer.
            save(["passwd s3cret s3cret", "ssl-state 2", "syslog-svr " + SYSLOG, "syslog-max 100"])
            wait(lambda: b"syslog started" in syslog(), "the syslog peer got nothing")
            wait(lambda: curl("http://127.0.0.1/PellorManifest.xml")[0] == "200",
                 "the manifest is not served: %s" % (curl("http://127.0.0.1/PellorManifest.xml"),))
            code, body = curl("http://127.0.0.1/PellorManifest.xml")
            if "<dd:ResourceURI>/PellorConfigDyn.xml</dd:ResourceURI>" not in body:
                fail("the manifest lacks the dynamic document: " + body)
            if curl("http://127.0.0.1/Pellor/PellorConfigCap.xml")[0] != "200":
                fail("the capability document is not served")
            if curl("http://127.0.0.1/Pellor/EmailAddress")[0] != "403":
                fail("the e-mail address before registration is not 403")
            if curl("http://%s/Pellor/XMPPConfiguration" % CARD, "--interface", CARD, "-u", "admin:s3cret")[0] != "404":
                fail("the XMPP settings reach a network client")
            put = envelope("Put", "<ep:AllowedServices><ep:OptIn>enabled</ep:OptIn></ep:AllowedServices>")
            soap = ["-H", "Content-Type: application/soap+xml", "--data-binary", put]
            if curl("http://127.0.0.1/pellor", *soap)[0] != "401":
                fail("the web service answers without a password")
            code, body = curl("http://127.0.0.1/pellor", "-u", "admin:s3cret", *soap)
            if code != "200" or "<ep:OptIn>enabled</ep:OptIn>" not in body or "PutResponse" not in body:
                fail("the Put is not answered with the switch set: %s %s" % (code, body))
            code, body = curl("http://127.0.0.1/Pellor/PellorConfigDyn.xml", deadline=40)
            if code != "200" or "<ep:AllowedServices><ep:OptIn>enabled</ep:OptIn>" not in body:
                fail("the dynamic document does not show the opt-in: %s %s" % (code, body))
            dyn = ["-X", "PUT", "-H", "Content-Type: text/xml", "--data-binary"]
            code, _ = curl("http://127.0.0.1/Pellor/PellorConfigDyn.xml", *dyn, body)
            if code != "405":
                fail("the document as read is taken: " + code)
            opt_out = ("<ep:PellorConfigDyn><ep:AllowedServices><ep:OptIn>disabled</ep:OptIn>"
                       "</ep:AllowedServices></ep:PellorConfigDyn>")
            if curl("http://127.0.0.1/Pellor/PellorConfigDyn.xml", *dyn, opt_out)[0] != "200":
                fail("the opt-out is refused")
            code, body = curl("http://127.0.0.1/Pellor/PellorConfigDyn.xml", deadline=40)
            if "<ep:AllowedServices><ep:OptIn>disabled</ep:OptIn>" not in body:
                fail("the opt-out does not show: " + body)
            save([], password="s3cret")
            wait(lambda: b"configuration change" in syslog(), "the syslog peer got no configuration change")
            got = syslog()
            for secret in syslog_secrets(["s3cret"] + credentials):
                if secret in got:
                    fail("the syslog peer got a credential: %r" % secret)
            print("PASS")
        finally:
            p.stop()
            peer.kill()
            peer.wait()
            out.close()


if __name__ == "__main__":
    main()
