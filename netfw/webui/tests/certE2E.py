#!/usr/bin/env python3
"""The certificate wizard and the Kerberos pages as an administrator uses them: zvkhost on a fresh
run folder in a network namespace of its own, curl with a cookie jar from a second address.

A certificate request made by the wizard passes `openssl req -verify`; a test CA signs it
(`openssl x509 -req`), the install page takes it and `openssl s_client -showcerts` gets it on
443, with the fingerprint the view page shows; the card's certificate exported with its key opens
with `openssl pkcs12 -info`, and a PKCS#12 file of `openssl pkcs12 -export` is imported and
served; the test CA installed and deleted as the CA certificate, each audited to a syslog server
(socat) with the browser's address. Bad values and files give their texts and change nothing; a
stale page gets the wizard's error page. Every page renders in chromium (HTTPS and HTTP) to a picture of more than one colour;
without the administrator's password the pages are refused.

    certE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from webuiE2E import ADMIN, BASE, CARD, CURRENT, MANAGER, PASSWORD, SYSLOG, AuditLog, curl as page_request, fail, \
    form_data, listening, set_password, token, wait
from pageShot import pages_colours
from zvkPrinter import Printer, run_folder

PAGES = ["/websecurity/cert_status1.html", "/websecurity/cert_option.html", "/websecurity/cert_validity.html",
         "/websecurity/cert_finish.html", "/websecurity/cert_info.html", "/websecurity/cert_view.html",
         "/websecurity/cert_results.html", "/websecurity/cert_error.html", "/websecurity/cert_install.html",
         "/websecurity/cert_import.htm", "/websecurity/cert_export.htm", "/websecurity/cert_save.htm",
         "/websecurity/reload.html", "/kerberos_config.htm", "/kerberos_manual.htm"]
WIZARD_ERROR = "Another browser is running a wizard"
FINISHED = "The certificate operation has finished."


def curl(path, jar, *args):
    return page_request(path, jar, *args, limit=60)


def run(*args, stdin=None):
    r = subprocess.run(list(args), capture_output=True, input=stdin, timeout=120)
    if r.returncode != 0:
        fail("%s failed:\n%s%s" % (" ".join(args), r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")))
    return r.stdout.decode(errors="replace")


def hide(page):
    m = re.search(r'name="Hide" value="(\d+)"', page)
    return m.group(1) if m else None


class Browser:
    """One browser: the page it is on and posts of that page's form (multipart with files)."""

    def __init__(self, root, name):
        self.root, self.jar = root, os.path.join(root, name)
        self.path, self.page = None, ""

    def open(self, path):
        code, self.page = curl(path, self.jar)
        if code != 200 or token(self.page) is None:
            fail("%s gave %d without its form:\n%s" % (path, code, self.page))
        self.path = path
        return self.page

    def post(self, fields, files=(), stale=False, out=None):
        h = hide(self.page)
        if h is not None:
            fields = fields + [("Hide", str(int(h) + 1) if stale else h)]
        fields = fields + [("CSRFToken", token(self.page))]
        if files:
            data = []
            for k, v in fields:
                data += ["--form-string", "%s=%s" % (k, v)]
            for k, f in files:
                data += ["-F", "%s=@%s" % (k, f)]
        else:
            data = form_data(fields)
        target = out or "-"
        r = subprocess.run(["curl", "-s", "-k", "-m", "60", "-L", "--interface", ADMIN, "-c", self.jar, "-b", self.jar,
                            "-o", target, "-w", "\n%{url_effective}\n%{http_code}", *data, BASE + self.path + "/config"],
                           capture_output=True, timeout=120)
        text = r.stdout.decode(errors="replace")
        body, url, code = ("\n" + text if out else text).rsplit("\n", 2)
        if int(code or 0) != 200:
            fail("%s: the post gave %s at %s:\n%s" % (self.path, code, url, body))
        if out:
            return open(out, "rb").read()
        self.page = body
        m = re.search(r'<form method="post"(?: enctype="[^"]*")? action="([^"]+)/config"', body)
        self.path = m.group(1) if m else re.sub(r"^https?://[^/]+", "", url)
        return body

    def expect(self, path):
        if self.path != path:
            fail("expected %s, the browser is on %s:\n%s" % (path, self.path, self.page))

    def wizard(self, button, option):
        """From the status page into the wizard, one option chosen."""
        self.open("/websecurity/cert_status1.html")
        self.post([(button, "Configure...")])
        self.expect("/websecurity/cert_option.html")
        self.post([("certoptions", option), ("Next", "Next")])

    def finished(self):
        """The results page until the operation finished."""
        end = time.time() + 90
        while FINISHED not in self.page:
            if time.time() > end:
                fail("the certificate operation does not finish:\n" + self.page)
            time.sleep(1)
            self.open("/websecurity/cert_results.html")
        return self.page


def served_certificate(root):
    """The first certificate that port 443 hands out, as PEM."""
    r = subprocess.run(["openssl", "s_client", "-connect", CARD + ":443", "-showcerts"], input=b"",
                       capture_output=True, timeout=60)
    m = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", r.stdout.decode(errors="replace"), re.S)
    return m.group(0) + "\n" if m else ""


def fingerprint(pem, root, digest="-sha1"):
    path = os.path.join(root, "fp.pem")
    open(path, "w").write(pem)
    out = run("openssl", "x509", "-noout", "-fingerprint", digest, "-in", path)
    return re.sub(r"[^0-9A-F]", "", out.split("=", 1)[1].upper())


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN, SYSLOG, MANAGER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-cert") as root:
        audits = AuditLog(root)
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            printer.wait_console(60)
            b = Browser(root, "jar")
            end = time.time() + 60
            while curl("/websecurity/cert_status1.html", b.jar)[0] != 200 and time.time() < end:
                time.sleep(1)

            # Every page renders in chromium, over HTTPS and over HTTP.
            shots = os.path.join(root, "shots")
            os.makedirs(shots, exist_ok=True)
            urls = ["%s://%s%s" % (scheme, CARD, path) for scheme in ("https", "http") for path in PAGES]
            for url, colours in zip(urls, pages_colours(urls, shots)):
                if colours < 2:
                    fail("%s: chromium's picture has %d colours" % (url, colours))

            # A request: the wizard's fields, the results page, the file of the save page.
            b.wizard("ZVconfigure", "CERTREQUEST")
            b.expect("/websecurity/cert_info.html")
            info = [("commonname", "printer.example.test"), ("organization", "Example"), ("org_unit", "Printing"),
                    ("locality", "Town"), ("province", "State"), ("country", "US"), ("EncryType", "BIT2048"),
                    ("SignAlgoType", "UI_SHA256"), ("Exp_PrivKey", "on")]
            stale = b.post(info + [("Finish", "Finish")], stale=True)
            if WIZARD_ERROR not in stale:
                fail("a stale request page gave:\n" + stale)
            b.open("/websecurity/cert_info.html")
            b.post(info + [("Finish", "Finish")])
            b.expect("/websecurity/cert_results.html")
            b.finished()
            if "BEGIN CERTIFICATE REQUEST" not in b.page:
                fail("the results page does not show the request:\n" + b.page)
            b.open("/websecurity/cert_save.htm")
            csr = os.path.join(root, "Certificate.csr")
            b.post([("CertSave", "Save")], out=csr)
            verified = run("openssl", "req", "-verify", "-noout", "-subject", "-in", csr)
            if "printer.example.test" not in verified:
                fail("the request names:\n" + verified)

            # A test CA signs it; the install page takes it; port 443 serves it.
            ca_key, ca = os.path.join(root, "ca.key"), os.path.join(root, "ca.pem")
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-subj",
                "/CN=Test CA", "-days", "2")
            signed = os.path.join(root, "card.pem")
            run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", signed,
                "-days", "30", "-sha256")
            b.open("/websecurity/cert_results.html")
            b.post([("ok", "OK")])
            b.wizard("ZVconfigure", "INSTALLZVCERT")
            b.expect("/websecurity/cert_install.html")
            b.post([("Finish", "Finish")], files=[(".Install_FileName", signed)])
            b.expect("/websecurity/cert_results.html")
            b.finished()
            want = fingerprint(open(signed).read(), root)
            wait(lambda: served_certificate(root) and fingerprint(served_certificate(root), root) == want,
                 "port 443 does not serve the installed certificate", 60)
            b.open("/websecurity/cert_results.html")
            b.post([("ok", "OK")])
            b.open("/websecurity/cert_status1.html")
            b.post([("ZVview", "View...")])
            shown = re.sub(r"[^0-9A-F]", "", "".join(re.findall(r"SHA-1 fingerprint</th><td>([^<]*)<", b.page)).upper())
            if shown != want:
                fail("the view page's SHA-1 fingerprint %s is not %s:\n%s" % (shown, want, b.page))
            if "<td>printer.example.test</td>" not in b.page or "<td>Test CA</td>" not in b.page:
                fail("the view page does not name the subject and the issuer:\n" + b.page)

            # Export with a pass phrase: the PKCS#12 file opens with it.
            b.wizard("ZVconfigure", "EXPORTZVCERT")
            b.expect("/websecurity/cert_export.htm")
            b.post([("passwd", "secret1"), ("confirmpassword", "secret2"), ("Finish", "Save")])
            if "The two pass phrases differ." not in b.page:
                fail("different pass phrases gave:\n" + b.page)
            b.wizard("ZVconfigure", "EXPORTZVCERT")
            b.post([("passwd", "secret1"), ("confirmpassword", "secret1"), ("Finish", "Save")])
            b.expect("/websecurity/cert_results.html")
            b.open("/websecurity/cert_save.htm")
            pfx = os.path.join(root, "Certificate.pfx")
            b.post([("ExportSave", "Save")], out=pfx)
            opened = run("openssl", "pkcs12", "-info", "-in", pfx, "-passin", "pass:secret1", "-nokeys")
            if fingerprint(re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", opened, re.S).group(0),
                           root) != want:
                fail("the exported certificate is not the card's:\n" + opened)

            # Import: a file named .p12 is refused; the .pfx is taken and served.
            key2, cert2 = os.path.join(root, "k2.pem"), os.path.join(root, "c2.pem")
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key2, "-out", cert2, "-subj",
                "/CN=imported.example.test", "-days", "30", "-addext", "basicConstraints=critical,CA:FALSE")
            p12 = os.path.join(root, "import.p12")
            run("openssl", "pkcs12", "-export", "-in", cert2, "-inkey", key2, "-out", p12, "-passout", "pass:pw12")
            good = os.path.join(root, "import.pfx")
            open(good, "wb").write(open(p12, "rb").read())
            b.open("/websecurity/cert_results.html")
            b.post([("ok", "OK")])
            b.wizard("ZVconfigure", "IMPORTZVCERT")
            b.expect("/websecurity/cert_import.htm")
            b.post([("password", "pw12"), ("Next", "Next")], files=[(".Import_FileName", p12)])
            if "whose name ends in .pfx" not in b.page:
                fail("a .p12 file gave:\n" + b.page)
            b.wizard("ZVconfigure", "IMPORTZVCERT")
            b.post([("password", "pw12"), ("Finish", "Finish")], files=[(".Import_FileName", good)])
            b.expect("/websecurity/cert_results.html")
            b.finished()
            want2 = fingerprint(open(cert2).read(), root)
            wait(lambda: served_certificate(root) and fingerprint(served_certificate(root), root) == want2,
                 "port 443 does not serve the imported certificate", 60)
            b.open("/websecurity/cert_results.html")
            b.post([("ok", "OK")])

            # The test CA installed and deleted as the CA certificate: the security audit, switched
            # on by a manager elsewhere, names the browser.
            audits.on()
            b.wizard("CAconfigure", "INSTALLCACERT")
            b.expect("/websecurity/cert_install.html")
            b.post([("Finish", "Finish")], files=[(".Install_FileName", ca)])
            b.expect("/websecurity/cert_results.html")
            b.finished()
            audits.expect(["CA certificate installed; "])
            b.open("/websecurity/cert_results.html")
            b.post([("ok", "OK")])
            b.wizard("CAconfigure", "DELCACERT")
            b.expect("/websecurity/cert_finish.html")
            b.post([("Finish", "Finish")])
            b.expect("/websecurity/cert_results.html")
            b.finished()
            audits.expect(["CA certificate deleted; "])
            b.open("/websecurity/cert_results.html")
            b.post([("ok", "OK")])

            # The validity period's refusals.
            b.wizard("ZVconfigure", "PREINSTALL")
            b.expect("/websecurity/cert_finish.html")
            b.post([("editvalidity", "Edit")])
            b.expect("/websecurity/cert_validity.html")
            b.post([("validPeriod", "3651"), ("Apply", "Apply")])
            if "The validity period must be from 1 to 3650 days." not in b.page:
                fail("3651 days gave:\n" + b.page)
            b.open("/websecurity/cert_status1.html")

            # The Kerberos page inside the IPsec wizard: files of other names are not received.
            # The browser that ran the certificate wizard: its wizard cookie lets it start the IPsec
            # wizard at once.
            k = Browser(root, "jar")
            k.open("/ipsec_main.htm")
            k.post([("action_list", "ALLOW"), ("ipsec_addrule", "Add Rule...")])
            k.expect("/ipsec_addrtmpl.htm")
            # Opened by its address (outside the wizard's connection) the page is the main page.
            code, body = curl("/kerberos_config.htm", k.jar)
            if code != 200 or 'action="/ipsec_main.htm/config"' not in body:
                fail("the Kerberos page opened by its address gave %d:\n%s" % (code, body))
            k.post([("addrlist", "3"), ("CfgIdName", "All IPv6 Addresses"), ("Next", "Next")])
            k.post([("ServiceTemplates", "1"), ("SvrTmpName", "All Services"), ("Next", "Next")])
            k.post([("ipsec_action", "PROTECT"), ("Next", "Next")])
            k.expect("/ipsec_tmpl.htm")
            k.post([("ipsecTemplates", "0"), ("CfgIdName", "0"), ("New", "New...")])
            k.post([("IPsecTemplateName", "Kerberos IKE"), ("IPsec_Authtype", "IPSIKEV"), ("ipsec_IKEVersion", "v2"),
                    ("ipsec_IKEdefLst", "5"), ("Next", "Next")])
            k.expect("/ipsec_idenauth.htm")
            k.post([("Krb_configure", "Configure...")])
            k.expect("/kerberos_config.htm")
            bad = os.path.join(root, "krb5.txt")
            open(bad, "w").write("[libdefaults]\n default_realm = EXAMPLE.TEST\n")
            k.post([("Kerb_Authtype", "KERBIMP"), ("Kerb_TimeSynPeriod", "480"), ("Kerb_SNTPServer", ""), ("Next", "Next")],
                   files=[(".Kerb_conf", bad), (".Kerb_Keytabfile", bad)])
            if "Choose a configuration file whose name ends in .conf." not in k.page or \
                    "Choose a key table whose name ends in .keytab." not in k.page:
                fail("files of other names gave:\n" + k.page)
            k.post([("ok", "OK")])
            k.expect("/kerberos_config.htm")
            k.post([("Kerb_Authtype", "KERBMAN"), ("Next", "Next")])
            k.expect("/kerberos_manual.htm")
            k.post([("Kerb_KdcServer", "kdc.example.test"), ("Kerb_PrincRlm", "printer@EXAMPLE.TEST"), ("Kerb_pwd", "pw"),
                    ("Kerb_encryptn_type", "AES256"), ("Kerb_iterationCount", "4096"), ("Kerb_KeyVersion", "3"),
                    ("Kerb_ClockSkew", "86401"), ("Kerb_TimeSynPeriod", "1441"), ("Kerb_ManSNTPServer", ""),
                    ("Next", "Next")])
            if "The clock skew must be from 0 to 86400 seconds." not in k.page or \
                    "The time synchronisation interval must be from 0 to 1440 minutes." not in k.page:
                fail("a skew of 86401 and an interval of 1441 gave:\n" + k.page)

            # Without the administrator's password the pages are refused.
            set_password(PASSWORD)
            stranger = os.path.join(root, "stranger")
            wait(lambda: token(curl("/websecurity/cert_status1.html", stranger)[1]) is None,
                 "the status page is still served without the password", 60)
            for path in PAGES:
                code, body = curl(path, stranger)
                if code == 200 and token(body) is not None:
                    fail("%s is served without the password" % path)
        finally:
            printer.stop()
            audits.stop()


if __name__ == "__main__":
    main()
