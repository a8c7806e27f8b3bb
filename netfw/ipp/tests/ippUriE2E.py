#!/usr/bin/env python3
"""Documents by reference and in several requests as a client meets them: zvkhost in a network
namespace of its own (the card's address 10.9.9.1 set with telnet), ipptool and the document
servers on a second host (the far side of a veth pair, 10.77.0.2): python3's http.server, a
redirector of our own and two openssl s_server -WWW, one whose certificate a test CA signed and
one with a certificate the card does not trust. The administrator installs the test CA as the
card's CA certificate through the certificate pages (curl with the administrator's login, from
the second host). Print-URI (the shipped print-uri.test with an http and with an https
document-uri, the certificate check on), Create-Job with Send-Document (the shipped
create-job.test) and Create-Job with Send-URI (a request file of our own) print: the spool holds
each document byte for byte between the PJL header and trailer, and Get-Job-Attributes shows
state 9. A 404, the card's loopback and its own address (directly and after a redirection), a
file: URI after a redirection and the untrusted certificate abort the job (state 8) with
job-document-access-error; the shipped print-uri.test (a file: URI) gets
client-error-uri-scheme-not-supported."""
import glob
import os
import re
import subprocess
import sys
import time

import ippCard
from ippCard import CARD, bring_up, fail, start_printer, still_running
from ippPrinterE2E import PML
from zvkPrinter import run_folder

CARD_SIDE = "10.77.0.1"
FAR = "10.77.0.2"
HTTP = "http://%s:8080" % FAR
REDIRECT = "http://%s:8081" % FAR
HTTPS = "https://%s:8443" % FAR
TRUSTED = "https://%s:8444" % FAR
UEL = b"\x1b%-12345X"
PASSWORD = "s3cret"
FINISHED = "The certificate operation has finished."

REDIRECTOR = r"""
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", self.path[len("/to/"):])
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *a):
        pass
http.server.HTTPServer((sys.argv[1], int(sys.argv[2])), H).serve_forever()
"""

JOB = """{
  NAME "%s"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id %d
  ATTR name requesting-user-name $user
  STATUS successful-ok
  EXPECT job-state OF-TYPE enum WITH-VALUE %d
  %s
}
"""

SEND_URI = """{
  NAME "create-job"
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  STATUS successful-ok
  EXPECT job-id
}
{
  NAME "send-uri"
  OPERATION Send-URI
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name $user
  ATTR boolean last-document true
  ATTR uri document-uri %s
  STATUS successful-ok
}
"""


def ipptool(test, *options):
    return ippCard.ipptool("ipp://%s/ipp/print" % CARD, test, *options, "-v", far=True)


def far(*command, **kw):
    return subprocess.Popen([os.environ["ZVK_NETNS_RUN"], "--far", *command], **kw)


def wait_port(port):
    end = time.time() + 20
    while time.time() < end:
        if subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "bash", "-c",
                           "exec 3<>/dev/tcp/%s/%d" % (FAR, port)], capture_output=True).returncode == 0:
            return
        time.sleep(0.2)
    fail("nothing listens on %s:%d" % (FAR, port))


def openssl(*args):
    r = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if r.returncode != 0:
        fail("openssl %s failed:\n%s" % (" ".join(args), r.stdout + r.stderr))


def certificates(root):
    """A test CA, a server certificate it signed for the far host, and a self-signed one."""
    paths = {k: os.path.join(root, k) for k in ("ca.key", "ca.pem", "trusted.key", "trusted.csr", "trusted.pem",
                                                "trusted.ext", "key.pem", "cert.pem")}
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Print-URI Test CA",
            "-keyout", paths["ca.key"], "-out", paths["ca.pem"])
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % FAR, "-keyout", paths["trusted.key"],
            "-out", paths["trusted.csr"])
    with open(paths["trusted.ext"], "w") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n" % FAR)
    openssl("x509", "-req", "-in", paths["trusted.csr"], "-CA", paths["ca.pem"], "-CAkey", paths["ca.key"],
            "-CAcreateserial", "-days", "2", "-sha256", "-extfile", paths["trusted.ext"], "-out", paths["trusted.pem"])
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=%s" % FAR, "-addext",
            "subjectAltName=IP:%s" % FAR, "-keyout", paths["key.pem"], "-out", paths["cert.pem"])
    return paths


class Lost(Exception):
    """A request whose connection the web server dropped (it renews its TLS context after a
    change of the settings)."""


class Pages:
    """The card's web pages as the administrator's browser on the far host sees them: curl with
    the login and a cookie jar, each post with the page's form token (and wizard step)."""

    def __init__(self, root):
        self.jar, self.page, self.path = os.path.join(root, "jar"), "", None

    def curl(self, path, *args):
        r = subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "curl", "-s", "-k", "-m", "60", "-L", "-u",
                            "admin:" + PASSWORD, "-c", self.jar, "-b", self.jar, "-o", "-", "-w",
                            "\n%{url_effective}\n%{http_code}", *args, "https://%s%s" % (CARD, path)],
                           capture_output=True, timeout=120)
        body, url, code = r.stdout.decode(errors="replace").rsplit("\n", 2)
        return int(code or 0), body, url

    def take(self, code, body, url, what):
        if code == 0:
            raise Lost(what)
        if code != 200:
            fail("%s gave %d at %s:\n%s" % (what, code, url, body))
        self.page = body
        m = re.search(r'<form method="post"(?: enctype="[^"]*")? action="([^"]+)/config"', body)
        self.path = m.group(1) if m else re.sub(r"^https?://[^/]+", "", url)

    def open(self, path):
        code, body, url = self.curl(path)
        self.take(code, body, url, path)

    def post(self, fields, files=()):
        hide = re.search(r'name="Hide" value="(\d+)"', self.page)
        token = re.search(r'name="CSRFToken" value="([^"]*)"', self.page)
        if token is None:
            fail("%s has no form token:\n%s" % (self.path, self.page))
        fields = fields + ([("Hide", hide.group(1))] if hide else []) + [("CSRFToken", token.group(1))]
        data = []
        for k, v in fields:
            data += ["--form-string", "%s=%s" % (k, v)] if files else ["--data-urlencode", "%s=%s" % (k, v)]
        for k, f in files:
            data += ["-F", "%s=@%s" % (k, f)]
        path = self.path
        code, body, url = self.curl(path + "/config", *data)
        self.take(code, body, url, "the post of " + path)

    def expect(self, path):
        if self.path != path:
            fail("expected %s, the browser is on %s:\n%s" % (path, self.path, self.page))


def install_ca(root, ca):
    """The certificate wizard: the CA certificate's Configure, its install option, the file."""
    b = Pages(root)
    end = time.time() + 90
    while True:
        code, body, url = b.curl("/websecurity/cert_status1.html")
        if code == 200 and "CSRFToken" in body:
            b.take(code, body, url, "the status page")
        else:
            if time.time() > end:
                fail("the certificate status page is not served (%d):\n%s" % (code, body))
            time.sleep(1)
            continue
        try:
            b.post([("CAconfigure", "Configure...")])
            b.expect("/websecurity/cert_option.html")
            b.post([("certoptions", "INSTALLCACERT"), ("Next", "Next")])
            b.expect("/websecurity/cert_install.html")
        except Lost as lost:
            if time.time() > end:
                fail("the certificate pages keep dropping the connection (%s)" % lost)
            continue  # the wizard again from its start
        try:
            b.post([("Finish", "Finish")], files=[(".Install_FileName", ca)])
            b.expect("/websecurity/cert_results.html")
        except Lost:
            pass  # the file may have been taken: the results page tells
        break
    # The results page until the operation finished (a dropped request is asked again).
    end = time.time() + 90
    page = b.page
    while FINISHED not in page:
        if time.time() > end:
            fail("the CA certificate's install does not finish:\n" + page)
        time.sleep(1)
        code, body, _ = b.curl("/websecurity/cert_results.html")
        page = body if code == 200 else page


def job_state(job, state, expect=""):
    """Waits until Get-Job-Attributes of the job shows the state (and the expectations)."""
    end = time.time() + 60
    while True:
        rc, out = ipptool(JOB % ("job %d" % job, job, state, expect))
        if rc == 0:
            return
        if time.time() > end:
            fail("job %d is not in state %d:\n%s" % (job, state, out))
        time.sleep(0.5)


class Spool:
    def __init__(self, root, printer):
        self.root, self.printer, self.seen = root, printer, set()

    def next_job(self, name):
        end = time.time() + 60
        while time.time() < end:
            self.printer.pump(0.2)
            for j in sorted(glob.glob(os.path.join(self.root, "spool", "job-*.prn"))):
                if j not in self.seen and any("printed in " + j in line for line in self.printer.lines):
                    self.seen.add(j)
                    with open(j, "rb") as f:
                        return f.read()
        fail("no further job was printed (%s awaited)" % name)

    def check(self, body, name):
        printed = self.next_job(name)
        at = printed.find(body)
        if at < 0:
            fail("the document is not in the spooled job byte for byte (%d bytes spooled)" % len(printed))
        header, trailer = printed[:at], printed[at + len(body):]
        if not header.startswith(UEL) or ('@PJL JOB NAME="%s"\r\n' % name).encode() not in header:
            fail("the header before the document is %r" % header)
        if trailer != UEL + ('@PJL EOJ NAME="%s"\r\n' % name).encode() + UEL:
            fail("the trailer after the document is %r" % trailer)


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "addr", "add", CARD_SIDE + "/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "ip", "route", "add", CARD + "/32", "via", CARD_SIDE],
                   check=True)
    servers = []
    with run_folder("ipp-uri") as root:
        www = os.path.join(root, "www")
        os.makedirs(www)
        body = b"%PDF-1.4\n" + os.urandom(300 * 1024) + b"\n%%EOF\n"
        with open(os.path.join(www, "doc.pdf"), "wb") as f:
            f.write(body)
        redirector = os.path.join(root, "redirector.py")
        with open(redirector, "w") as f:
            f.write(REDIRECTOR)
        certs = certificates(root)
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        servers.append(far(sys.executable, "-m", "http.server", "8080", "--bind", FAR, "--directory", www, **quiet))
        servers.append(far(sys.executable, redirector, FAR, "8081", **quiet))
        servers.append(far("openssl", "s_server", "-WWW", "-accept", "8443", "-cert", certs["cert.pem"],
                           "-key", certs["key.pem"], cwd=www, stdin=subprocess.DEVNULL, **quiet))
        servers.append(far("openssl", "s_server", "-WWW", "-accept", "8444", "-cert", certs["trusted.pem"],
                           "-key", certs["trusted.key"], cwd=www, stdin=subprocess.DEVNULL, **quiet))
        objects = os.path.join(root, "pml-objects.txt")
        with open(objects, "w") as f:
            f.write(PML)
        # The printer's second opinion on a chain the card refused: it does not trust the far
        # host's certificate either (an untrusted root).
        os.makedirs(os.path.join(root, "printer-ws"))
        with open(os.path.join(root, "printer-ws", "netvoracertificatemanagement-VerifySSLServerCertificate.xml"),
                  "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
                    '<s:Body><Response><Result>32</Result></Response></s:Body></s:Envelope>')
        printer = start_printer(host, root, "--pml-objects", objects)
        try:
            for port in (8080, 8081, 8443, 8444):
                wait_port(port)
            bring_up(printer, "passwd %s %s" % (PASSWORD, PASSWORD))
            # The administrator makes the test CA the card's CA certificate.
            install_ca(root, certs["ca.pem"])
            spool = Spool(root, printer)
            with open("/usr/share/cups/ipptool/print-uri.test") as f:
                shipped = f.read()
            print_uri = shipped.replace("file://$filename", "$document")
            if print_uri == shipped:
                fail("the shipped print-uri.test names no file: document-uri")

            # The shipped test's file: URI is refused (the saved address reaches the printer
            # object's URIs shortly after the save).
            end = time.time() + 30
            while True:
                rc, out = ipptool("/usr/share/cups/ipptool/print-uri.test", "-d", "filename=/etc/hostname")
                if "client-error-uri-scheme-not-supported" in out or time.time() > end:
                    break
                time.sleep(0.5)
            if "client-error-uri-scheme-not-supported" not in out:
                fail("the shipped print-uri.test (a file: URI) was not refused:\n" + out)

            # Job 1: Print-URI of the document on the far host's http.server.
            rc, out = ipptool(print_uri, "-d", "document=%s/doc.pdf" % HTTP)
            if rc != 0:
                fail("print-uri.test with an http document failed:\n" + out)
            spool.check(body, "IPP-JOB-0001")
            job_state(1, 9, "EXPECT job-state-reasons WITH-VALUE job-completed-successfully")

            # Job 2: the https document of the server whose certificate the card's CA signed,
            # the certificate check on (its default).
            rc, out = ipptool(print_uri, "-d", "document=%s/doc.pdf" % TRUSTED)
            if rc != 0:
                fail("print-uri.test with the trusted https document failed:\n" + out)
            spool.check(body, "IPP-JOB-0002")
            job_state(2, 9, "EXPECT job-state-reasons WITH-VALUE job-completed-successfully")

            # Jobs 3 to 8: fetches that fail abort their job with the access error; the server
            # whose certificate the card's CA did not sign is still refused.
            refused = [("%s/missing.pdf" % HTTP, "(404) %s/missing.pdf" % HTTP),
                       ("http://127.0.0.1:80/", "(0) http://127.0.0.1:80/"),
                       ("%s/to/http://127.0.0.1:631/ipp/print" % REDIRECT, None),
                       ("%s/to/http://%s/" % (REDIRECT, CARD), None),
                       ("%s/to/file:///etc/passwd" % REDIRECT, None),
                       ("%s/doc.pdf" % HTTPS, "(Certificate validation failed) %s/doc.pdf" % HTTPS)]
            for k, (uri, error) in enumerate(refused):
                job = 3 + k
                rc, out = ipptool(print_uri, "-d", "document=" + uri)
                if rc != 0:
                    fail("Print-URI of %s was not taken:\n%s" % (uri, out))
                text = error if error is not None else "(302) " + uri
                job_state(job, 8, "EXPECT job-state-reasons WITH-VALUE document-access-error\n"
                          "  EXPECT job-document-access-error WITH-VALUE \"%s\"" % text)

            # Job 9: Create-Job and Send-Document (the shipped create-job.test).
            document = os.path.join(root, "send.pdf")
            sent = b"%PDF-1.4\n" + os.urandom(200 * 1024) + b"\n%%EOF\n"
            with open(document, "wb") as f:
                f.write(sent)
            rc, out = ipptool("/usr/share/cups/ipptool/create-job.test", "-f", document)
            if rc != 0:
                fail("create-job.test failed:\n" + out)
            spool.check(sent, "IPP-JOB-0009-01")
            job_state(9, 9)

            # Job 10: Create-Job and Send-URI.
            rc, out = ipptool(SEND_URI % ("%s/doc.pdf" % HTTP))
            if rc != 0:
                fail("Create-Job with Send-URI failed:\n" + out)
            spool.check(body, "IPP-JOB-0010-01")
            job_state(10, 9)
            still_running(printer)
        finally:
            printer.stop()
            for s in servers:
                s.terminate()
                s.wait()
    print("ipp uri: print-uri (http, and https with the installed CA), create-job with send-document and with "
          "send-uri printed byte for byte; 404, loopback, the card's address, redirections and an untrusted "
          "certificate aborted the job")


if __name__ == "__main__":
    main()
