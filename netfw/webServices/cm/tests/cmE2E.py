#!/usr/bin/env python3
"""Certificate management as an administrator meets it: zvkhost in a network namespace of its own
at its manual address, and on the far side of a veth pair curl posting SOAP 1.1 requests to
https://CARD/qv/xdm/netvora/cm.qvs; the openssl command line checks what comes back and what
443 presents. Plain HTTP is refused; a Guest session is refused; the identity certificate on 443
is the one GetCerts describes; a CSR with the subject asked for, signed by a test CA, installs and
443 shows it; the CA certificate installs, a Delete with another fingerprint is refused and one
with its own deletes it; Update makes a self-signed certificate with the given dates; a PKCS#12
from openssl imports, and Export's file opens with the password. Every wait has a deadline."""
import base64
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))

from telnetConsole import CARD  # noqa: E402
from wsE2E import PRINTER, fail, local, route_card, serve_at_card_address, xpath  # noqa: E402
from zvkPrinter import Printer, run_folder  # noqa: E402

ENDPOINT = "/qv/xdm/netvora/cm.qvs"
BSI = "http://www.qvimaging.example/schemas/qvimaging/con/bsi/2003/08/21"
CM = "http://www.qvimaging.example/schemas/qvimaging/con/cm/1.0/"


def far(command, data=None):
    return subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", *command], input=data, capture_output=True,
                          timeout=240)


def envelope(body, session=None):
    header = "" if session is None else "<SOAP-ENV:Header><bsi:SessionID>%s</bsi:SessionID></SOAP-ENV:Header>" % session
    return ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:bsi="%s" xmlns:cm="%s">%s'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (BSI, CM, header, body)).encode()


def post(root, body, session=None, scheme="https", endpoint=ENDPOINT):
    """The reply and the HTTP status."""
    path = os.path.join(root, "request.xml")
    with open(path, "wb") as f:
        f.write(envelope(body, session))
    r = far(["curl", "-sS", "-k", "--max-time", "220", "-w", "\n%{http_code}", "-H",
             "Content-Type: text/xml; charset=utf-8", "--data-binary", "@" + path,
             "%s://%s%s" % (scheme, CARD, endpoint)])
    reply, _, status = r.stdout.rpartition(b"\n")
    return reply, status.decode()


def ask(root, body, session=None, what="", endpoint=ENDPOINT):
    reply, status = post(root, body, session, endpoint=endpoint)
    if status == "000":
        fail("%s: no reply" % what)
    if subprocess.run(["xmllint", "--noout", "-"], input=reply, capture_output=True).returncode != 0:
        fail("%s: the reply is not well-formed\n%r" % (what, reply))
    return reply


def text(reply, *names):
    return xpath(reply, "string(%s)" % local(*names))


def expect_fault(reply, what, reason):
    got = text(reply, "faultstring"), text(reply, "detail", "ServiceException", "Reason")
    if got != ("Service Exception", reason):
        fail("%s: fault %r, not Service Exception %r\n%s" % (what, got, reason, reply.decode(errors="replace")))


def expect_result(reply, what, result_element):
    if text(reply, result_element) != "Success":
        fail("%s: no Success\n%s" % (what, reply.decode(errors="replace")))


def start_session(root, role, what, endpoint=ENDPOINT):
    reply = ask(root, "<bsi:StartSession><RequestTicket><bsi:Credentials><UserNameToken>admin</UserNameToken>"
                "<Password>any</Password></bsi:Credentials><bsi:RequestedLanguage>en</bsi:RequestedLanguage>"
                "<bsi:RequestedRole>%s</bsi:RequestedRole></RequestTicket></bsi:StartSession>" % role, what=what,
                endpoint=endpoint)
    session = text(reply, "SessionID")
    if not re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", session):
        fail("%s: no session\n%s" % (what, reply.decode(errors="replace")))
    if text(reply, "GrantedRole") != role or text(reply, "SessionLanguage") != "en" or text(reply, "Name") != "admin":
        fail("%s: the answer\n%s" % (what, reply.decode(errors="replace")))
    return session


def end_session(root, session, what, endpoint=ENDPOINT):
    reply = ask(root, "<bsi:EndSession/>", session, what, endpoint)
    if b"EndSessionResponse" not in reply:
        fail("%s: not ended\n%s" % (what, reply.decode(errors="replace")))


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def presented():
    """The PEM certificate 443 presents, or None."""
    r = far(["openssl", "s_client", "-connect", CARD + ":443"], data=b"")
    out = r.stdout.decode(errors="replace")
    m = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", out, re.S)
    return m.group(0) + "\n" if m else None


def fingerprint(pem, digest="-sha1"):
    rc, out = openssl("x509", "-noout", "-fingerprint", digest, data=pem.encode())
    if rc != 0:
        fail("openssl x509 cannot read %r: %s" % (pem, out))
    return out.split("=", 1)[1].strip().replace(":", "").lower()


def await_presented(want, what, deadline=180):
    end = time.time() + deadline
    while True:
        pem = presented()
        if pem is not None and want(pem):
            return pem
        if time.time() > end:
            fail("%s: 443 presents\n%s" % (what, pem))
        PRINTER[0].pump(1.0)


def once(pem):
    """An install's Certificate: the Base64 of the PEM text."""
    return base64.b64encode(pem).decode()


def twice(data):
    return base64.b64encode(base64.b64encode(data)).decode()


def untwice(text_):
    return base64.b64decode(base64.b64decode(text_))


def check_access(root):
    reply, status = post(root, "<cm:GetCerts/>", scheme="http")
    if status == "200" and b"GetCertsResponse" in reply:
        fail("plain HTTP was served")
    expect_fault_session = ask(root, "<cm:GetCerts><GetCertData><certtype>Any</certtype></GetCertData></cm:GetCerts>",
                               what="no session")
    if text(expect_fault_session, "faultstring") != "Session Exception":
        fail("GetCerts without a session\n%s" % expect_fault_session.decode(errors="replace"))
    guest = start_session(root, "Guest", "a Guest session")
    expect_fault(ask(root, "<cm:GetCerts/>", guest, "GetCerts as Guest"), "GetCerts as Guest",
                 "Only Admin can perform certificate operations")
    reply = ask(root, "<cm:Export><ExportCertData><Password>0123456789abcdef</Password></ExportCertData></cm:Export>",
                guest, "Export as Guest")
    if b"Certificate>" in reply:
        fail("a Guest got an export")
    busy = ask(root, "<bsi:StartSession><RequestTicket><bsi:Credentials><UserNameToken>admin</UserNameToken>"
               "<Password>x</Password></bsi:Credentials><bsi:RequestedRole>Admin</bsi:RequestedRole></RequestTicket>"
               "</bsi:StartSession>", what="a second session")
    if text(busy, "faultstring") != "ServiceBusy Exception":
        fail("a second session of the service\n%s" % busy.decode(errors="replace"))
    end_session(root, guest, "the Guest session")
    reply = ask(root, "<bsi:EndSession/>", None, "EndSession without a session")
    if b"EndSessionResponse" not in reply:
        fail("EndSession without a header\n%s" % reply.decode(errors="replace"))
    refused = ask(root, "<bsi:EndSession/>", guest, "EndSession of an ended session")
    if text(refused, "faultstring") != "Session Exception":
        fail("an ended session ended again\n%s" % refused.decode(errors="replace"))


def check_certificates(root, folder):
    admin = start_session(root, "Admin", "the Admin session")
    shown = await_presented(lambda pem: True, "the identity at the start")
    reply = ask(root, "<cm:GetCerts/>", admin, "GetCerts")
    if text(reply, "ZVCertificate", "Fingerprint").lower() != fingerprint(shown):
        fail("GetCerts' fingerprint is not the one of 443\n%s" % reply.decode(errors="replace"))
    if text(reply, "ZVCertificate", "MD5Fingerprint").lower() != fingerprint(shown, "-md5"):
        fail("GetCerts' MD5 fingerprint")
    if b"CACertificate" in reply:
        fail("a CA certificate before any was installed")

    # A request for the subject asked, signed by the test CA, installed.
    reply = ask(root, "<cm:CreateCSR><CreateCSRData><CertificateStore>x</CertificateStore>"
                "<CommonName>printer.example</CommonName><OrgName>Example &amp; Org</OrgName><OrgUnit>Print</OrgUnit>"
                "<CityLocality>Springfield</CityLocality><StateProvince>Oregon</StateProvince>"
                "<CountryRegion>US</CountryRegion></CreateCSRData></cm:CreateCSR>", admin, "CreateCSR")
    csr = untwice(text(reply, "CSRData"))
    csr_path = os.path.join(folder, "card.csr")
    with open(csr_path, "wb") as f:
        f.write(csr)
    rc, out = openssl("req", "-in", csr_path, "-noout", "-verify", "-subject", "-nameopt", "compat")
    if rc != 0 or "printer.example" not in out or "Example & Org" not in out or "C=US" not in out:
        fail("the CSR: %s\n%r" % (out, csr[:200]))
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    rc, out = openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "30",
                      "-subj", "/CN=cm test CA")
    if rc != 0:
        fail("the test CA: " + out)
    signed = os.path.join(folder, "signed.pem")
    rc, out = openssl("x509", "-req", "-in", csr_path, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out",
                      signed, "-days", "20")
    if rc != 0:
        fail("signing the CSR: " + out)
    signed_pem = open(signed, "rb").read()
    install = "<cm:InstallZVCert><InstallZVCertData><CertReqType>%s</CertReqType><Certificate>%s</Certificate>" \
              "<ExportPrivateKey>true</ExportPrivateKey></InstallZVCertData></cm:InstallZVCert>"
    expect_fault(ask(root, install % ("cm:Cert-ZV", once(signed_pem)), admin, "InstallZVCert as Cert-ZV"),
                 "InstallZVCert as Cert-ZV", "Failure")
    expect_result(ask(root, install % ("cm:Cert-CA", once(signed_pem)), admin, "InstallZVCert"), "InstallZVCert",
                  "InstallZVCertResult")
    await_presented(lambda pem: fingerprint(pem) == fingerprint(signed_pem.decode()), "the signed identity")
    # the names as they stand in the certificate, escaped once by the reply's XML
    described = text(ask(root, "<cm:GetCerts/>", admin, "GetCerts"), "ZVCertificate", "CSRInfo", "OrgName")
    if described != "Example & Org":
        fail("GetCerts names the organisation %r" % described)

    # The CA certificate: installed, a wrong fingerprint refused, its own deletes it.
    ca = open(ca_pem, "rb").read()
    expect_result(ask(root, "<cm:InstallCACert><InstallCACertData><CertReqType>cm:Cert-CA</CertReqType>"
                      "<Certificate>%s</Certificate></InstallCACertData></cm:InstallCACert>" % once(ca), admin,
                      "InstallCACert"), "InstallCACert", "InstallCACertResult")
    ca_print = fingerprint(ca.decode())
    deadline = time.time() + 60
    while text(ask(root, "<cm:GetCerts/>", admin, "GetCerts"), "CACertificate", "Fingerprint").lower() != ca_print:
        if time.time() > deadline:
            fail("GetCerts does not describe the installed CA certificate")
        PRINTER[0].pump(0.5)
    wrong = "0" * 40
    delete = "<cm:Delete><DeleteCertData><Fingerprint>%s</Fingerprint><HashAlgorithm>SHA1</HashAlgorithm>" \
             "</DeleteCertData></cm:Delete>"
    expect_fault(ask(root, delete % wrong, admin, "Delete, another fingerprint"), "Delete, another fingerprint",
                 "Failure")
    if text(ask(root, "<cm:GetCerts/>", admin, "GetCerts"), "CACertificate", "Fingerprint").lower() != ca_print:
        fail("a refused Delete removed the CA certificate")
    expect_result(ask(root, delete % ca_print.upper(), admin, "Delete"), "Delete", "DeleteCertResult")
    deadline = time.time() + 60
    while b"CACertificate" in ask(root, "<cm:GetCerts/>", admin, "GetCerts"):
        if time.time() > deadline:
            fail("the CA certificate stays after Delete")
        PRINTER[0].pump(0.5)

    # Export with the key: a PKCS#12 file that opens with the password; none without one.
    expect_fault(ask(root, "<cm:Export><ExportCertData><Password></Password></ExportCertData></cm:Export>", admin,
                     "Export without a password"), "Export without a password", "Failure")
    reply = ask(root, "<cm:Export><ExportCertData><Password>0123456789abcdefXY</Password></ExportCertData>"
                "</cm:Export>", admin, "Export")
    exported = os.path.join(folder, "export.p12")
    with open(exported, "wb") as f:
        f.write(untwice(text(reply, "Certificate")))
    rc, out = openssl("pkcs12", "-in", exported, "-info", "-nodes", "-passin", "pass:0123456789abcdef")
    if rc != 0 or "BEGIN PRIVATE KEY" not in out or "BEGIN CERTIFICATE" not in out:
        fail("the exported PKCS#12 with the first 16 characters of the password: " + out[:600])
    m = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", out, re.S)
    if m is None or fingerprint(m.group(0)) != fingerprint(signed_pem.decode()):
        fail("the exported certificate is not the identity")

    # Import of a PKCS#12 made by openssl.
    # (an identity, not a CA: signed by the test CA like the one above)
    key, request, cert, p12 = (os.path.join(folder, n) for n in ("import.key", "import.csr", "import.pem", "import.p12"))
    rc, out = openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
                      "/CN=imported.example")
    rc2, out2 = openssl("x509", "-req", "-in", request, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out",
                        cert, "-days", "40")
    rc3, out3 = openssl("pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:import-pw")
    if rc != 0 or rc2 != 0 or rc3 != 0:
        fail("the PKCS#12 to import: " + out + out2 + out3)
    imported = open(cert).read()
    expect_result(ask(root, "<cm:Import><ImportCertData><CertReqType>cm:Cert-ZV</CertReqType><Certificate>%s"
                      "</Certificate><ExportPrivateKey>false</ExportPrivateKey><Password>import-pw</Password>"
                      "</ImportCertData></cm:Import>" % twice(open(p12, "rb").read()), admin, "Import"), "Import",
                  "ImportCertResult")
    await_presented(lambda pem: fingerprint(pem) == fingerprint(imported), "the imported identity")
    # with the key no longer exportable, Export gives the certificate alone
    reply = ask(root, "<cm:Export><ExportCertData><Password>x</Password></ExportCertData></cm:Export>", admin, "Export")
    rc, out = openssl("x509", "-inform", "DER", "-noout", "-fingerprint", "-sha1", data=untwice(text(reply, "Certificate")))
    if rc != 0 or out.split("=", 1)[1].strip().replace(":", "").lower() != fingerprint(imported):
        fail("Export of a key that may not leave: " + out)

    # Update: a self-signed identity with the dates given.
    expect_result(ask(root, "<cm:Update><UpdateCertData><ExportPrivateKey>false</ExportPrivateKey><ValidityPeriod>"
                      "<startDate>2025-01-02 03:04 UTC</startDate><endDate>2030-06-07 08:09 UTC</endDate>"
                      "</ValidityPeriod></UpdateCertData></cm:Update>", admin, "Update"), "Update", "UpdateResult")

    def dated(pem):
        rc, out = openssl("x509", "-noout", "-startdate", "-enddate", "-issuer", "-subject", "-nameopt", "compat",
                          data=pem.encode())
        return rc == 0 and "Jan  2 03:04:00 2025" in out and "Jun  7 08:09:00 2030" in out
    pem = await_presented(dated, "the updated self-signed identity")
    rc, out = openssl("x509", "-noout", "-issuer", "-subject", "-nameopt", "compat", data=pem.encode())
    lines = out.strip().splitlines()
    if len(lines) != 2 or lines[0].split("=", 1)[1] != lines[1].split("=", 1)[1]:
        fail("the updated identity is not self-signed: " + out)
    reply = ask(root, "<cm:Renew/>", None, "Renew")
    if b"Fault" in reply:
        fail("Renew failed\n%s" % reply.decode(errors="replace"))
    end_session(root, admin, "the Admin session")


def main():
    host = sys.argv[1]
    route_card()
    with run_folder("cm") as root:
        printer = Printer(host, root)
        try:
            serve_at_card_address(printer)
            await_presented(lambda pem: True, "HTTPS at the start")
            check_access(root)
            check_certificates(root, root)
        finally:
            printer.stop()
    print("cm e2e: ok")


if __name__ == "__main__":
    main()
