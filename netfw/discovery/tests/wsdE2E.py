#!/usr/bin/env python3
"""WS-Discovery of the virtual printer as `./run printer --netdev` starts it, seen from the far
side of the veth: the Hello at its start, wsdd (`wsdd -D -v`) finding the card, our own client
(wsdPeer.py) with a table of Probes (the Types test, the vendor extension only with
"qvDevice", the header checks) and Resolves, a duplicate MessageID answered once, a soak of
hostile datagrams after which the card still answers, the web server's bridge with curl (200
with a ProbeMatch, 202, 400 for a bad body and for none, 405, 503 while one request is bridged,
a cut POST that frees the bridge), a soak of hostile requests to the bridge path after which a
Probe there is answered, Bye and Hello on "ws-discovery-conf 0" and "1", the SLP keep-alive 1441 refused in a
console session, and Bye at the orderly stop. Runs in the
two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import re
import socket
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
from zvkPrinter import Printer, run_folder  # noqa: E402
from telnetConsole import PROMPT, Telnet  # noqa: E402

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
CARD, MASK = "10.77.0.10", "255.255.255.0"
WSD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
PATH = "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery"
PEER = [sys.executable, os.path.join(here, "wsdPeer.py")]
PRINTER = []


def fail(text):
    if PRINTER:
        PRINTER[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(PRINTER[0].lines[-60:])
    sys.exit("FAIL: " + text)


def far(args, timeout=60, **kw):
    return subprocess.run([RUN, "--far"] + args, capture_output=True, text=True, timeout=timeout, **kw).stdout


def peer(*args):
    return far(PEER + list(args))


class Listener:
    """wsdPeer.py listen on the far side for the whole run: every multicast message, as it comes."""

    def __init__(self):
        self.p = subprocess.Popen([RUN, "--far"] + PEER + ["listen", "600"], stdout=subprocess.PIPE, text=True,
                                  start_new_session=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait(self, pattern, mark, deadline):
        end = time.time() + deadline
        while time.time() < end:
            for line in self.lines[mark:]:
                if re.search(pattern, line):
                    return line
            PRINTER[0].pump(0.2)
        return None

    def stop(self):
        if self.p.poll() is None:
            os.killpg(self.p.pid, 15)
        self.p.wait(20)


def configure(line):
    console = Telnet(host=CARD)
    console.expect(PROMPT)
    answer = console.command(line)
    console.type("save")
    console.closed()
    if "Invalid" in answer:
        fail("%r was refused: %s" % (line, answer))


def curl(*args, body=None):
    """The status code and the body of one request to the bridge's path over HTTP."""
    cmd = ["curl", "-sS", "-m", "20", "-o", "-", "-w", "\\n%{http_code}"] + list(args)
    if body is not None:
        cmd += ["-H", "Content-Type: application/soap+xml", "--data-binary", body]
    r = subprocess.run([RUN, "--far"] + cmd + ["http://%s%s" % (CARD, PATH)], capture_output=True, text=True,
                       timeout=60)
    text, _, code = r.stdout.rpartition("\n")
    return code, text + r.stderr


def probe_xml(types="wsdp:Device", scopes=None, message_id="urn:uuid:00000000-1111-2222-3333-444444444444"):
    inner = "<wsd:Types>%s</wsd:Types>" % types if types else ""
    if scopes:
        inner += "<wsd:Scopes>%s</wsd:Scopes>" % scopes
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/'
            'soap-envelope" xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:wsd="%s">'
            '<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action>%s/Probe'
            '</wsa:Action><wsa:MessageID>%s</wsa:MessageID></soap:Header><soap:Body><wsd:Probe>%s</wsd:Probe>'
            '</soap:Body></soap:Envelope>' % (WSD, WSD, message_id, inner))


def bridged_match(seconds, what):
    """A bridged Probe answered with its match within the time (the bridge is free)."""
    end = time.time() + seconds
    while True:
        code, text = curl(body=probe_xml())
        if code == "200" and "ProbeMatches" in text:
            return
        if time.time() > end:
            fail("%s: %s %s" % (what, code, text[:300]))
        PRINTER[0].pump(0.5)


def held_request(partial):
    """A POST to the bridge whose body stops after `partial` bytes, from the far side; the
    process keeps its connection until its standard input closes."""
    script = ("import socket,sys\ns=socket.create_connection(('%s',80))\n"
              "s.sendall(b'POST %s HTTP/1.1\\r\\nHost: %s\\r\\nContent-Type: application/soap+xml\\r\\n"
              "Content-Length: 2000\\r\\n\\r\\n'+b'<' * %d)\nprint('sent',flush=True)\nsys.stdin.read()\ns.close()\n"
              % (CARD, PATH, CARD, partial))
    p = subprocess.Popen([RUN, "--far", sys.executable, "-c", script], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "sent":
        fail("the held request was not sent")
    return p


def main():
    host = sys.argv[1]
    with run_folder("wsd") as root:
        listener = None
        try:
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup", 120)
            console = Telnet(host="127.0.0.1")
            console.expect(PROMPT)
            for line in ["ip-config manual", "ip " + CARD, "subnet-mask " + MASK]:
                console.command(line)
            console.type("save")
            console.closed()
            printer.stop()

            listener = Listener()
            printer = Printer(host, root, "--netdev", DEV)
            PRINTER.append(printer)
            printer.wait_line("Finished with Netvora Startup", 120)
            hello = listener.wait(r"^reply Hello .* from 10\.77\.0\.10", 0, 90)
            if hello is None:
                fail("no Hello from the card:\n" + "\n".join(listener.lines))
            if "http://10.77.0.10:3910/" not in hello or "vendor 1" not in hello:
                fail("the Hello lacks the XAddrs or the vendor extension: " + hello)

            # Probes: the Types test and the vendor extension.
            table = [
                ([], True, 0),
                (["--types", "wsdp:Device"], True, 0),
                (["--types", "wsdp:Device qvd:qvDevice"], True, 1),
                (["--types", "un0:Device user:PrintDeviceType"], True, 0),
                (["--types", "wprt:PrintDeviceType"], False, 0),
                (["--types", "wsdp:Device other:Thing"], False, 0),
                # the header checks
                (["--no-id"], False, 0),
                (["--id", "abc"], False, 0),
                (["--to", "-"], False, 0),
                (["--to", "urn:somewhere:else"], False, 0),
                (["--to", "http://10.77.0.10:3702/"], True, 0),
                (["--action", WSD + "/ProbeX"], False, 0),
                (["--action", WSD + "/Resolve"], False, 0),
            ]
            for args, answered, vendor in table:
                out = peer("probe", CARD, *args)
                got = re.search(r"^reply ProbeMatches relates \S+ vendor (\d)", out, re.M)
                if answered != bool(got) or (got and int(got.group(1)) != vendor):
                    fail("probe %s: %s" % (args, out))
                if answered and "http://10.77.0.10:3910/" not in out:
                    fail("probe %s: no XAddrs: %s" % (args, out))
            # A duplicate MessageID is answered once, and not again later; multicast is answered.
            out = peer("probe", CARD, "--id", "urn:uuid:dddddddd-0000-0000-0000-000000000001", "--count", "3")
            if "replies 1" not in out:
                fail("a MessageID sent three times: " + out)
            out = peer("probe", CARD, "--id", "urn:uuid:dddddddd-0000-0000-0000-000000000001")
            if "replies 0" not in out:
                fail("a MessageID answered before: " + out)
            started = time.time()
            out = peer("probe", "239.255.255.250", "--timeout", "2")
            if "replies 1" not in out or "from 10.77.0.10" not in out:
                fail("a multicast Probe: " + out)
            if time.time() - started > 8:
                fail("a multicast Probe took %.1f s" % (time.time() - started))
            # Resolve: the card's endpoint, then another.
            epr = re.search(r"Address>(urn:uuid:[0-9A-Fa-f-]{36})<", far(["env", "WSD_PEER_DUMP=1"] + PEER + ["probe", CARD]))
            if epr is None:
                fail("no endpoint address in a ProbeMatch")
            out = peer("resolve", CARD, epr.group(1))
            if not re.search(r"^reply ResolveMatches relates \S+ vendor 1", out, re.M):
                fail("Resolve of the card's endpoint: " + out)
            out = peer("resolve", CARD, "urn:uuid:00000000-0000-0000-0000-000000000000")
            if "replies 0" not in out:
                fail("Resolve of another endpoint: " + out)

            # The bridge, once the web server serves the path over plain HTTP (its HTTPS
            # settings are read after its start).
            end = time.time() + 90
            while True:
                code, text = curl(body=probe_xml())
                if code == "200" or time.time() > end:
                    break
                printer.pump(1)
            if code != "200" or "ProbeMatches" not in text or "VendorExtension" not in text:
                fail("a bridged Probe: %s %s" % (code, text[:500]))
            code, text = curl(body=probe_xml(scopes="uri:thiswillnotmatch"))
            if code != "202" or text.strip():
                fail("a bridged Probe that is not answered: %s %r" % (code, text[:200]))
            code, _ = curl()
            if code != "405":
                fail("a GET of the bridge: " + code)
            code, text = curl(body="<not a soap message")
            if code != "400":
                fail("a bad body: %s %s" % (code, text[:300]))
            code, text = curl("-X", "POST", "-H", "Content-Length: 0")
            if code != "400":
                fail("a POST without a body: %s %s" % (code, text[:300]))
            held = held_request(100)
            code, _ = curl(body=probe_xml())
            if code != "503":
                fail("a Probe while another is bridged: " + code)
            held.stdin.close()
            held.wait(30)
            bridged_match(30, "the bridge is not freed after a cut POST")

            # wsdd finds the card.
            out = subprocess.run([RUN, "--far", "timeout", "12", "wsdd", "-D", "-vv", "-i", "far0", "-n", "FARHOST"],
                                 capture_output=True, text=True, timeout=40)
            out = out.stdout + out.stderr
            if epr.group(1).lower() not in out.lower() and "10.77.0.10" not in out:
                fail("wsdd did not see the card:\n" + out)

            # A soak, then the card answers.
            out = peer("soak", CARD, "10")
            if "datagrams" not in out:
                fail("the soak: " + out)
            end = time.time() + 20
            while "replies 1" not in peer("probe", CARD):
                if time.time() > end:
                    fail("no answer after the soak")
            # A soak of the bridge path, then a bridged Probe is answered (a cut body holds the
            # bridge until its connection ends).
            out = peer("httpsoak", CARD, "10")
            if "requests" not in out:
                fail("the soak of the bridge: " + out)
            bridged_match(30, "no bridged answer after the soak (%s)" % out)

            # Off: Bye, and no answer; on: Hello.
            mark = len(listener.lines)
            configure("ws-discovery-conf 0")
            if listener.wait(r"^reply Bye .* from 10\.77\.0\.10", mark, 30) is None:
                fail("no Bye on ws-discovery-conf 0:\n" + "\n".join(listener.lines[mark:]))
            if "replies 0" not in peer("probe", CARD):
                fail("a Probe answered while WS-Discovery is off")
            mark = len(listener.lines)
            configure("ws-discovery-conf 1")
            if listener.wait(r"^reply Hello .* from 10\.77\.0\.10", mark, 30) is None:
                fail("no Hello on ws-discovery-conf 1")
            # The SLP keep-alive in a configuration session: 1440 minutes at most.
            console = Telnet(host=CARD)
            console.expect(PROMPT)
            refused = console.command("slp-keep-alive 1441")
            taken = console.command("slp-keep-alive 1440")
            exported = console.command("export")
            console.command("slp-keep-alive 0")
            console.type("save")
            console.closed()
            if "Invalid value" not in refused or "Invalid" in taken:
                fail("slp-keep-alive 1441 not refused or 1440 refused: %r %r" % (refused, taken))
            if not re.search(r"^slp-keep-alive +1440\s*$", exported, re.M):
                fail("the export does not show slp-keep-alive 1440:\n" + exported)
            # The orderly stop says Bye.
            mark = len(listener.lines)
            printer.stop()
            PRINTER.clear()
            end = time.time() + 10
            while not any(re.search(r"^reply Bye .* from 10\.77\.0\.10", l) for l in listener.lines[mark:]):
                if time.time() > end:
                    fail("no Bye at the stop:\n" + "\n".join(listener.lines[mark:]))
                time.sleep(0.2)
            print("PASS")
        finally:
            if listener is not None:
                listener.stop()
            for p in PRINTER:
                p.stop()


if __name__ == "__main__":
    main()
