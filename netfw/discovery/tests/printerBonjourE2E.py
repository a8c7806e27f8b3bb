#!/usr/bin/env python3
"""The virtual printer as `./run printer --netdev` starts it announces its services by mDNS:
avahi-browse on the far side of the veth (its own avahi-daemon on a private bus) lists the raw
print service on 9100, the LPD queues on 515 and the telnet console on 23 as "<model> [XXXXXX]"
on "ZAVxxxxxx.local", with the printer's UUID of its run folder in the TXT record;
"mdns-config 0" in the console takes every record away, "mdns-config 1" brings them back, the
AirPrint settings page (curl over HTTPS from the far side) renames the IPP service and puts the
location in its TXT record, and the network identification page's Bonjour service name renames
the raw print and IPP services; the printer's orderly stop leaves nothing behind in the browser.
Where the test waits for the card to advertise (its wait for the printer's URF text comes first)
the card's clock is held and stepped until a browser running all along has resolved the
services; otherwise it runs four times faster than real time. Runs in the two namespaces of
`netns-run --pair`, the browsers' daemons with their bus and state in the run folder; every wait
has a deadline."""
import os
import re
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
# The host name resolves to the card's IPv4 address or, once its IPv6 is up, to its link-local
# IPv6 address: the browser shows either.
SERVICE = r"=;far0;IPv4;(.+?)\\032\\091([0-9A-F]{6})\\093;%s;local;ZAV([0-9a-f]{6})\.local;(?:10\.77\.0\.10|fe80::[0-9a-f:]+);%d;"


def fail(text, printer=None):
    if printer is not None:
        printer.pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(printer.lines[-60:])
    sys.exit("FAIL: " + text)


# The browsers' daemons keep their bus, configuration and state in the run folder.
AVAHI_ENV = dict(os.environ)


def browse(*types):
    """What avahi-browse resolves of each type (of every type when none is given)."""
    out = ""
    for t in list(types) or ["-a"]:
        args = ["timeout", "20", "avahi-browse", "-rptk", t]
        out += subprocess.run([RUN, "--far", os.path.join(here, "avahiRun.sh")] + args, capture_output=True,
                              text=True, timeout=60, env=AVAHI_ENV).stdout
    return out


class Watcher:
    """avahi-browse -rpk -a on the far side for the whole run: every line it prints, as it
    comes (announcements, resolutions, goodbyes)."""

    def __init__(self):
        self.p = subprocess.Popen([RUN, "--far", os.path.join(here, "avahiRun.sh"), "avahi-browse", "-rpk", "-a"],
                                  stdout=subprocess.PIPE, text=True, start_new_session=True, env=AVAHI_ENV)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.append(line.rstrip("\n"))

    def since(self, mark):
        return "\n".join(self.lines[mark:]) + "\n"

    def stop(self):
        if self.p.poll() is None:
            os.killpg(self.p.pid, 15)
        try:
            self.p.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.p.pid, 9)
            self.p.wait()


def advertised(printer, watcher, mark, what):
    """Holds the card's clock and steps it until the watcher has resolved the raw print and the
    telnet services (after line mark); then lets it run. The card's milliseconds it took."""
    clock = printer.control_clock()
    clock.hold()

    def both():
        out = watcher.since(mark)
        return re.search(SERVICE % ("_pdl-datastream._tcp", 9100), out) and re.search(
            SERVICE % ("_telnet._tcp", 23), out)

    took = clock.step_until(both, 240 * 1000, 100, 0.005)
    clock.run()
    if took is None:
        fail("%s: the browser did not resolve the raw print and telnet services within 240 s of the card's clock:\n%s"
             % (what, watcher.since(mark)), printer)
    print("%s: advertised after %d ms of the card's clock" % (what, took))
    return took


def eventually(check, what, printer, deadline=90, seen=None):
    end = time.time() + deadline
    while True:
        out = check()
        if out:
            return out
        if time.time() > end:
            fail(what + ("\n" + seen[0] if seen else ""), printer)
        printer.pump(0.5)


def main():
    host = sys.argv[1]
    with run_folder("bonjour") as root:
        AVAHI_ENV["TMPDIR"] = root
        printer = watcher = None
        try:
            # Host mode: a manual address for the card's own interface, then silence on the far side.
            printer = Printer(host, root, "--clock-rate", "4")
            printer.wait_line("Finished with Netvora Startup", 120)
            console = Telnet(host="127.0.0.1")
            console.expect(PROMPT)  # the greeting, so that each answer is its own line's
            for line in ["ip-config manual", "ip " + CARD, "subnet-mask " + MASK]:
                console.command(line)
            console.type("save")
            console.closed()
            printer.stop()
            # The card's own interface: its services are announced there.
            watcher = Watcher()
            printer = Printer(host, root, "--netdev", DEV, "--clock-rate", "4", "--clock-control")
            printer.wait_line("Finished with Netvora Startup", 120)
            advertised(printer, watcher, 0, "at the start")
            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279]
            tail = mac[3:].hex()

            last = [""]

            def listed():
                out = browse("_pdl-datastream._tcp", "_telnet._tcp")
                last[0] = out + subprocess.run(["ip", "maddr", "show", "dev", DEV], capture_output=True,
                                               text=True).stdout
                last[0] += subprocess.run(["ip", "addr", "show", "dev", DEV], capture_output=True, text=True).stdout
                raw = re.search(SERVICE % ("_pdl-datastream._tcp", 9100), out)
                telnet = re.search(SERVICE % ("_telnet._tcp", 23), out)
                return (raw, telnet, out) if raw and telnet else None

            raw, telnet, out = eventually(listed, "avahi-browse does not list the raw print and telnet services",
                                         printer, seen=last)
            if raw.group(2) != tail.upper() or raw.group(3) != tail:
                fail("the names do not carry the MAC address's last bytes %s:\n%s" % (tail, out), printer)
            if raw.group(1) != telnet.group(1) or not raw.group(1):
                fail("the services do not carry one model name:\n" + out, printer)
            # The LPD server runs: its queues are announced on 515; FTP printing is off by default.
            lpd = eventually(lambda: re.search(SERVICE % ("_printer._tcp", 515), browse("_printer._tcp")),
                             "avahi-browse does not list the LPD service", printer)
            if lpd.group(1) != raw.group(1):
                fail("the LPD service does not carry the model name:\n" + lpd.group(0), printer)
            # The TXT record's UUID is the printer's own, the one its run folder keeps.
            uuid = open(os.path.join(root, "printer-uuid")).read().strip()
            line = next(l for l in out.splitlines() if re.match(SERVICE % ("_pdl-datastream._tcp", 9100), l))
            if '"UUID=%s"' % uuid not in line:
                fail("the raw print service's TXT record does not carry UUID=%s:\n%s" % (uuid, line), printer)
            if "_ftp._tcp" in browse():
                fail("_ftp._tcp is listed although FTP printing is off", printer)
            # Bonjour off: every record goes; on again: back.
            def configure(line):
                console = Telnet(host=CARD)
                console.expect(PROMPT)  # the greeting, so that each answer is its own line's
                console.command(line)
                console.type("save")
                console.closed()

            configure("mdns-config 0")
            eventually(lambda: "ZAV" + tail not in browse() or None, "records are left after mdns-config 0", printer,
                       30)
            mark = len(watcher.lines)
            configure("mdns-config 1")
            advertised(printer, watcher, mark, "after mdns-config 1")
            eventually(listed, "the services did not come back after mdns-config 1", printer)
            # The AirPrint settings page renames the printer and sets its location: the IPP
            # service comes back under the new name with the location in its TXT record.
            jar = os.path.join(root, "jar")

            errors = []

            def page(path, *args):
                r = subprocess.run([RUN, "--far", "curl", "-sS", "-k", "-m", "60", "-c", jar, "-b", jar, *args,
                                    "https://%s%s" % (CARD, path)], capture_output=True, text=True, timeout=90)
                errors.append(r.stderr)
                return r.stdout

            def apply(path, fields):
                """The page's form posted with the fields and Apply; its settings applied."""
                form = page(path)
                token = re.search(r'name="CSRFToken" value="([^"]*)"', form)
                if token is None:
                    fail("%s has no form (curl: %s):\n%s" % (path, errors[-1].strip(), form[:2000]), printer)
                fields = fields + [("Apply", "Apply"), ("CSRFToken", token.group(1))]
                answer = page(path + "/config", *sum((["--data-urlencode", "%s=%s" % f] for f in fields), []))
                if "The settings were applied." not in answer:
                    fail("%s did not apply the settings:\n%s" % (path, answer[:2000]), printer)

            apply("/airprint_param.htm", [("AppleDev_Name", "Lab printer"), ("AppleDev_Location", "Room 4"),
                                          ("geoLoc", "DECIMAL")])
            ipp = r"=;far0;IPv4;Lab\\032printer;_ipp\._tcp;local;[^\n]*\"note=Room 4\""
            eventually(lambda: re.search(ipp, browse("_ipp._tcp")), "avahi-browse does not list the IPP service as "
                       "\"Lab printer\" with its location", printer, 120)
            # The network identification page's Bonjour service name renames the services again.
            apply("/network_id.htm", [("IPv4mDNS_serviceName", "Netid printer")])
            renamed = r"=;far0;IPv4;Netid\\032printer;%s;local;"
            eventually(lambda: all(re.search(renamed % re.escape(t), browse(t))
                                   for t in ("_pdl-datastream._tcp", "_ipp._tcp")),
                       "avahi-browse does not list the raw print and IPP services as \"Netid printer\"", printer, 120)
            # The orderly stop says goodbye for every record: the browser running through it sees
            # them go.
            mark = len(watcher.lines)
            printer.stop()
            goodbye = r"^-;far0;IPv4;.*_pdl-datastream\._tcp;local"
            end = time.time() + 20
            while not re.search(goodbye, watcher.since(mark), re.M):
                if time.time() > end:
                    fail("no goodbye of the raw print service at the stop:\n" + watcher.since(mark))
                time.sleep(0.1)
        finally:
            if printer is not None:
                printer.stop()
            if watcher is not None:
                watcher.stop()
    print("Bonjour: listed on the card's interface, off and on by the console, gone at the stop")


if __name__ == "__main__":
    main()
