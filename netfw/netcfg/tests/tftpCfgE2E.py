#!/usr/bin/env python3
"""The TFTP configuration file, as a LAN's servers hand it out: in host mode the real `telnet`
sets a set community and `snmpset` switches the file's pull-down on; then the printer on its
own device (--netdev, its clock stepped until the lease) takes its address from dnsmasq, whose
lease names "card.cfg" on in.tftpd (tftpd-hpa) on the far side of a veth. The card fetches the
file and applies its lines in one session: the location and contact read back with `snmpget`
from the far side and the idle time-out on the console (`telnet` from the far side); the line with an unknown keyword gives
warning 74 (the status page's IPv4 status "CF ERR - UNKNOWN KEYWORD", read with `snmpwalk`)
and the lines after it still apply; the upgrade line, whose image on the server carries no
valid signature, is refused and the image is never asked for (tshark on the far side sees
the requests). The parameter file the file names reaches the printer byte for byte (the spool). A bad
password line gives "Invalid Password", and neither it, a misspelt password line nor a
community line shows its secret; a printer firmware upgrade is refused and never fetched. The
file's eleventh "allow" line is refused with its warning ("TFTP Error
Access To Long"), and so is an eleventh entry typed on the console: the console lists the
ten entries of the file. The DHCP restart the file's own commit causes brings back the same
lease and the file is not applied again: one request of it, one printed parameter file, list
lines refused as full once, the status page's warning kept. A restart fetches the file again: a line of 300 characters posts
warning 73 ("CF ERR - LINE TOO LONG") and its first 281 characters apply (the blanks before
its last word, which would make the value too long, are all that is left of it); with the
file gone from the server the next restart shows warning 79 ("TFTP REMOTE ERROR", "1: File
not found") and nothing changes. Runs in the two
namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
from dhcpE2E import listing, start
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
ENT = ".1.3.6.1.4.1.32473"
PULL_DOWN = ENT + ".2.4.3.7.44.0"
PART_NUMBER = ENT + ".2.4.3.1.10.0"
STATUS_PAGE = ENT + ".2.4.3.1.12.1.2"
SET_COMMUNITY = "tftp-e2e-wr"


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def snmp(tool, agent, *args, community="public", on_far_side=True):
    command = [tool, "-m", "", "-On", "-Oq", "-r3", "-t2", "-v2c", "-c", community, agent, *args]
    if on_far_side:
        command = [RUN, "--far", *command]
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def value(agent, oid, **options):
    status, out = snmp("snmpget", agent, oid, **options)
    if status != 0:
        return None
    return out.split(" ", 1)[1].strip().strip('"') if " " in out else ""


def status_shows(address, text, deadline=60):
    """Waits until the status page's lines (snmpwalk from the far side) hold the text."""
    nd.eventually(lambda: text in snmp("snmpwalk", address, STATUS_PAGE)[1],
                  lambda: "the status page does not show %r:\n%s" % (text, snmp("snmpwalk", address, STATUS_PAGE)[1]),
                  deadline)


def fetches(requests):
    """The card's requests of card.cfg that tshark saw."""
    return sum(1 for l in nd.read(requests).splitlines() if l.endswith("\tcard.cfg"))


def applied_once(printer, root, requests, address):
    """The file's own commit restarts DHCP and the same lease comes back: it is not fetched
    again, its parameter file not printed again, its list lines not refused as full, and the
    status page keeps its warning. Waits until that restart was served, either way."""
    skipped = "tcpTftp: card.cfg from %s applied already for this lease" % FAR
    second = os.path.join(root, "spool", "job-00002.prn")

    def served(lines):
        return any(skipped in l for l in lines) or (fetches(requests) >= 2 and any(second in l for l in lines))

    # The restart's waits and back-offs on the card's clock, stepped as for the first lease, each step
    # looked at for 20 ms: a loaded machine's DHCP exchange can fall behind faster steps.
    clock = printer.control_clock()
    clock.hold()
    began = time.time()
    try:
        stepped = clock.step_until(lambda: served(printer.lines), 600 * 1000, 100, 0.02, 200)
    finally:
        clock.run()
    print("the restart was served after %s ms of the card's clock, %.1f s" % (stepped, time.time() - began))
    if stepped is None:
        dhcp = [l for l in printer.lines if "DHCP" in l or "dhcp" in l or "tcpTftp" in l]
        print("the card's DHCP and TFTP lines:\n" + "\n".join(dhcp[-60:]))
        print("dnsmasq's log:\n" + nd.read(os.path.join(os.path.dirname(root), "dnsmasq.log"))[-3000:])
    printer.wait_until(served, 30)
    problems = []
    if fetches(requests) != 1:
        problems.append("card.cfg was fetched %d times:\n%s" % (fetches(requests), nd.read(requests)))
    if os.path.exists(second):
        problems.append("the parameter file was printed again")
    full = [l for l in printer.lines if "Access To Long" in l]
    if len(full) != 1:
        problems.append("list lines were refused as full %r" % full)
    if "CF ERR - UNKNOWN KEYWORD" not in snmp("snmpwalk", address, STATUS_PAGE)[1]:
        problems.append("the status page lost the file's warning")
    if problems:
        nd.fail("; ".join(problems))


def restart(host, root, printer):
    """The printer stopped and started again on its device: the printer and its address."""
    printer.stop()
    subprocess.run(["ip", "addr", "flush", "dev", DEV], check=True)
    return start(host, root)


def prepare(host, root):
    """Host mode: a set community by telnet, the pull-down switched on by snmpset; the card's
    part number (the upgrade line names it)."""
    printer = nd.CardPrinter(host, root)
    try:
        printer.wait_line("Finished with Netvora Startup", 120)
        console = nd.Console()
        console.change("set-cmnty-name " + SET_COMMUNITY)
        console.save()
        nd.eventually(lambda: snmp("snmpset", "127.0.0.1", PULL_DOWN, "i", "1", community=SET_COMMUNITY,
                                   on_far_side=False)[0] == 0, "snmpset of the pull-down was refused", 60)
        if value("127.0.0.1", PULL_DOWN, on_far_side=False) != "1":
            nd.fail("the pull-down reads %r" % value("127.0.0.1", PULL_DOWN, on_far_side=False))
        part = value("127.0.0.1", PART_NUMBER, on_far_side=False)
        if not part:
            nd.fail("no part number over SNMP")
        return part
    finally:
        printer.stop()


def config_file(part):
    return "\n".join([
        "# the lab's printers",
        "sys-location Lab 3 west",
        "frobnicate 1",
        "sys-contact ops-desk",
        "upgrade %s 99.99.99 %s fw-unsigned.bin" % (FAR, part),
        "idle-timeout 123",
        "allow 10.77.0.0 255.255.255.0",
    ] + ["allow 192.0.2.%d" % n for n in range(1, 11)] + ["parm-file params.txt",
        "passwd hunter2 hunter3",
        "passwrd hunter4 hunter4",
        "set-cmnty-name hunter5-wr",
        'peripheral-upgrade "QV printer" "9.9" "printer.fw"',
        ""]) + "\r\n"


# The parameter file the configuration file names: text, as it goes in ASCII mode.
PARAMETERS = "".join("@PJL SET OPTION%d=%d\n" % (n, n * 7) for n in range(200)).encode()


def main():
    host = sys.argv[1]
    with run_folder("tftp-config-e2e") as work:
        root = os.path.join(work, "card")
        served = os.path.join(work, "served")
        os.makedirs(served)
        os.chmod(work, 0o755)
        os.chmod(served, 0o755)
        leases = os.path.join(work, "leases")
        requests = os.path.join(work, "requests.txt")
        dnsmasq = tftpd = tshark = printer = None
        try:
            part = prepare(host, root)
            with open(os.path.join(served, "card.cfg"), "w") as f:
                f.write(config_file(part))
            with open(os.path.join(served, "params.txt"), "wb") as f:
                f.write(PARAMETERS)
            with open(os.path.join(served, "fw-unsigned.bin"), "wb") as f:
                f.write(b"not a signed image" + os.urandom(4096))
            for name in ("card.cfg", "params.txt", "fw-unsigned.bin"):
                os.chmod(os.path.join(served, name), 0o644)

            tlog = open(os.path.join(work, "tshark.log"), "w")
            tshark = far("tshark", "-i", os.environ.get("ZVK_NETNS_FAR_DEV", "far0"), "-l", "-n", "-f", "udp port 69",
                         "-Y", "tftp.opcode == 1", "-T", "fields", "-e", "ip.src", "-e", "tftp.source_file",
                         stdout=open(requests, "w"), stderr=tlog)
            nd.eventually(lambda: "Capturing on" in nd.read(tlog.name), "tshark did not start", 30)
            tftpd = far("in.tftpd", "-4", "-L", "-s", "-a", FAR + ":69", served, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            dnsmasq = far("dnsmasq", "--no-daemon", "--port=0", "--interface=far0", "--bind-interfaces",
                          "--dhcp-authoritative", "--no-ping", "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,3600",
                          "--dhcp-option-force=144,card.cfg", "--dhcp-option-force=150," + FAR,
                          "--dhcp-leasefile=" + leases, "--log-facility=" + os.path.join(work, "dnsmasq.log"),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            nd.eventually(lambda: os.path.exists(leases), "dnsmasq did not start", 20)
            # The server answers tftp-hpa's client (it serves the folder).
            fetched = os.path.join(work, "fetched.cfg")
            nd.eventually(lambda: subprocess.run([RUN, "--far", "tftp", FAR, "-c", "get", "card.cfg", fetched],
                                                 capture_output=True, timeout=60).returncode == 0
                          and "Lab 3 west" in nd.read(fetched), "tftp-hpa does not fetch card.cfg from in.tftpd", 20)

            printer, address = start(host, root)

            nd.eventually(lambda: value(address, "1.3.6.1.2.1.1.6.0") == "Lab 3 west",
                          lambda: "the file's location did not apply: sysLocation reads %r"
                          % value(address, "1.3.6.1.2.1.1.6.0"), 90)
            contact = value(address, "1.3.6.1.2.1.1.4.0")
            if contact != "ops-desk":
                nd.fail("the line after the bad one did not apply: sysContact reads %r" % contact)

            status_shows(address, "CF ERR - UNKNOWN KEYWORD")
            printer.wait_line("TFTP Error Unknown Keyword - Line #3: frobnicate", 30)
            printer.wait_line("Upgrade refused: the firmware image signature check is not available - Line #5: upgr", 30)
            printer.wait_line("TFTP Error Access To Long - Line #17: allow 192.0.2.10", 30)
            nd.printed(printer, root, 1, PARAMETERS)
            printer.wait_line("tcpTftp: Invalid Password", 30)
            printer.wait_line("TFTP Error Unknown Keyword - Line #20: passwrd", 30)
            printer.wait_line("Upgrade refused: the firmware image signature check is not available - Line #22: peri", 30)
            printer.pump(1)
            leaked = [l for l in printer.lines if "hunter" in l]
            if leaked:
                nd.fail("the card showed a secret of the file: %r" % leaked)

            nd.eventually(lambda: (address + "\tcard.cfg") in nd.read(requests),
                          lambda: "tshark saw no request of card.cfg from the card:\n" + nd.read(requests), 20)
            if "fw-unsigned.bin" in nd.read(requests) or "printer.fw" in nd.read(requests):
                nd.fail("the card asked for the unsigned image:\n" + nd.read(requests))

            # The restart the file's commit causes is served before the console is used: a run
            # that finds the console's session open is refused ("Another config method in use").
            applied_once(printer, root, requests, address)

            # The list now admits the far side alone: the console is reached from there.
            console = nd.Console(command=(RUN, "--far", "telnet", address, "23"))
            answer = console.answer("allow 192.0.2.99")
            if "Invalid value" not in answer:
                nd.fail("the console took an eleventh access list entry: %r" % answer)
            shown = listing(console)
            console.close()
            if not re.search(r"Idle Timeout\s*: 123\b", shown):
                nd.fail("the console does not list the file's idle time-out:\n" + shown[-4000:])
            allowed = re.findall(r"Allow\[(\d+)\]\s*:\s*(\S+)", shown)
            wanted = [(str(n + 1), a) for n, a in enumerate(["10.77.0.0"] + ["192.0.2.%d" % n for n in range(1, 10)])]
            if allowed != wanted:
                nd.fail("the console lists the access list %r, not %r:\n%s" % (allowed, wanted, shown[-4000:]))

            # A line over 281 characters: its warning, and its first 281 applied.
            long_line = "sys-location Lab 4" + " " * 280 + "cut-off"
            with open(os.path.join(served, "card.cfg"), "w") as f:
                f.write(long_line + "\n")
            printer, address = restart(host, root, printer)
            status_shows(address, "CF ERR - LINE TOO LONG")
            location = value(address, "1.3.6.1.2.1.1.6.0")
            if location != "Lab 4":
                nd.fail("the long line's first 281 characters did not apply: sysLocation reads %r" % location)
            # The new start fetched it once more.
            nd.eventually(lambda: fetches(requests) == 2, lambda: "card.cfg was fetched %d times by two starts:\n%s"
                          % (fetches(requests), nd.read(requests)), 20)

            # The file gone: the server's error, nothing applied.
            os.remove(os.path.join(served, "card.cfg"))
            printer, address = restart(host, root, printer)
            status_shows(address, "TFTP REMOTE ERROR")
            printer.wait_line("tcpTftp: 1: File not found", 30)
            if value(address, "1.3.6.1.2.1.1.6.0") != "Lab 4":
                nd.fail("a missing file changed the location")
        finally:
            if printer is not None:
                printer.stop()
            for p in (dnsmasq, tftpd, tshark):
                nd.end(p)
    print("TFTP configuration file: lines applied, the unknown keyword's warning, the upgrade refused")


if __name__ == "__main__":
    main()
