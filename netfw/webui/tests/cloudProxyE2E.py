#!/usr/bin/env python3
"""The cloud connector's requests through the proxy of the web services tab's proxy page, as an
administrator sets it: zvkhost on a fresh run folder in the card's namespace of a pair (its
sockets are the namespace's), the far side holding tinyproxy (Basic credentials, its log of
connections) and a listener for the cloud's registration host, which the hosts file sends to the
far side. The printer offers the cloud service (its PML object written through the fault
switch). With the proxy, its user and its password posted on "/webserviceproxy.htm" by curl
(cookie jar and the form's token), the register button makes the connector ask tinyproxy for a
tunnel to the registration host (tinyproxy's log shows the CONNECT, the listener a connection
from tinyproxy); with the server removed on the page, the next register reaches the listener
from the card itself and tinyproxy's log gains nothing. Every wait has a deadline.

    cloudProxyE2E.py ZVKHOST REGISTRATION_HOST"""
import os
import re
import subprocess
import sys

from webuiE2E import ADMIN, CARD, CURRENT, curl, fail, listening, post, wait
from zvkPrinter import Printer, run_folder

RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
NEAR = "10.77.0.1"
PROXY_PORT, PROXY_USER, PROXY_PASSWORD = 8888, "cloudproxy", "pr0xy-pass"
DONE = "The settings were applied."
# What the connector reads of the printer to register it: the cloud service offered (2), its
# firmware revision, and its localisation (index 1: English, United States).
CLOUD_SUPPORT = ("1.1.25.31 int 2\n1.1.3.6 string \"20270101\"\n2.5.1.1.10.1 int 1\n"
                 "2.7.1.1.2.1.1 string \"en\"\n2.7.1.1.3.1.1 string \"US\"\n")


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def far(*command, log):
    return subprocess.Popen([RUN, "--far", *command], stdout=log, stderr=subprocess.STDOUT)


def end(process):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def far_listens(port):
    r = subprocess.run([RUN, "--far", "ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True)
    return r.stdout.strip() != ""


def connects(log, host):
    """tinyproxy's CONNECT requests for the host's HTTPS port, in order."""
    return re.findall(r"CONNECT %s:443\b" % re.escape(host), read(log))


def accepted(log, source):
    """The listener's connections from the source address."""
    return re.findall(r"accepting connection from AF=2 %s:\d+" % re.escape(source), read(log))


def state(jar):
    """The cloud page's texts, for a failure's message."""
    out = []
    for path in ("/cloudconfig.htm", "/pellorregstate.htm"):
        code, page = curl(path, jar, limit=60)
        out.append("%s (%d): %s" % (path, code, re.sub(r"\s+", " ", re.sub(r"<[^>]*>", " ", page))))
    return "\n".join(out)


def register(jar):
    """The register button of the cloud page; the progress page follows."""
    code, body, moved = post("/cloudconfig.htm", jar, {"EnableQVPellor": "on"}, button="Register")
    if not moved.endswith("/pellorregstate.htm"):
        fail("register led to %d %r:\n%s" % (code, moved, body[-2000:]))


def settled(jar):
    """Waits until the cloud page offers Register again (the connector ended its attempt)."""
    def again():
        code, page = curl("/cloudconfig.htm", jar, limit=60)
        return code == 200 and 'name="Register"' in page
    wait(again, "the cloud page did not offer Register again", 240)


def main():
    host, registration = sys.argv[1], sys.argv[2]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "addr", "add", NEAR + "/24", "dev", DEV], check=True)
    with run_folder("webui-cloudproxy") as root:
        proxy_log, listener_log = os.path.join(root, "tinyproxy.log"), os.path.join(root, "listener.log")
        with open(os.path.join(root, "tinyproxy.conf"), "w") as f:
            f.write("Port %d\nListen %s\nTimeout 60\nMaxClients 20\nAllow %s\nConnectPort 443\nLogLevel Connect\n"
                    "LogFile \"%s\"\nBasicAuth %s %s\n" % (PROXY_PORT, FAR, NEAR, proxy_log, PROXY_USER,
                                                           PROXY_PASSWORD))
        os.chmod(root, 0o755)
        out = open(os.path.join(root, "far.out"), "wb")
        proxy = listener = printer = None
        try:
            proxy = far("tinyproxy", "-d", "-c", os.path.join(root, "tinyproxy.conf"), log=out)
            # The registration host's HTTPS port: each connection logged with its source, then closed.
            listener = far("socat", "-d", "-d", "-lf", listener_log, "TCP-LISTEN:443,bind=%s,fork,reuseaddr" % FAR,
                           "SYSTEM:true", log=out)
            for port in (PROXY_PORT, 443):
                wait(lambda: far_listens(port), "port %d does not listen on the far side:\n%s" %
                     (port, read(os.path.join(root, "far.out"))), 30)

            printer = Printer(host, root)
            CURRENT[:] = [printer]
            fifo = os.path.join(root, "printer-pml.fifo")
            wait(lambda: os.path.exists(fifo), "the printer's fault switch did not appear", 60)
            with open(fifo, "w") as f:
                f.write(CLOUD_SUPPORT)
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            jar = os.path.join(root, "jar")
            wait(lambda: curl("/cloudconfig.htm", jar, limit=60)[0] == 200, "the cloud page is not served", 60)

            # The proxy with its credentials, set on the page.
            code, body, _ = post("/webserviceproxy.htm", jar, {"cloudproxy_server": FAR,
                                                               "cloudproxy_port": str(PROXY_PORT),
                                                               "cloudproxy_username": PROXY_USER,
                                                               "cloudproxy_password": PROXY_PASSWORD})
            if DONE not in body:
                fail("the proxy page gave %d:\n%s" % (code, body[:3000]))
            register(jar)
            wait(lambda: connects(proxy_log, registration), lambda: "tinyproxy saw no CONNECT to %s:\n%s\n%s" %
                 (registration, read(proxy_log), state(jar)), 120)
            wait(lambda: accepted(listener_log, FAR), "the registration host got nothing through the proxy:\n" +
                 read(listener_log), 60)
            if accepted(listener_log, NEAR):
                fail("the card reached the registration host past the proxy:\n" + read(listener_log))
            settled(jar)
            print("through the proxy: %s" % connects(proxy_log, registration)[0])

            # The proxy removed on the page: the next register goes to the host directly.
            code, body, _ = post("/webserviceproxy.htm", jar, {"cloudproxy_server": ""})
            if DONE not in body:
                fail("removing the proxy gave %d:\n%s" % (code, body[:3000]))
            seen = read(proxy_log)
            register(jar)
            wait(lambda: accepted(listener_log, NEAR), "the registration host got nothing from the card:\n" +
                 read(listener_log), 120)
            settled(jar)
            if read(proxy_log) != seen:
                fail("tinyproxy saw more once the proxy was removed:\n" + read(proxy_log)[len(seen):])
            print("cloud proxy end to end: ok")
        finally:
            if printer is not None:
                printer.stop()
            end(listener)
            end(proxy)
            out.close()


main()
