#!/usr/bin/env python3
"""The printer as `./run printer` starts it serves SNMP on UDP 161: from the far side of a veth
(`netns-run --pair`) the snmp package's managers walk the system and interfaces subtrees over
IPv4, IPv6 and a link-local IPv6 address, a bulk walk of the whole agent ends cleanly, a Set of
sysContact is refused without a set community and with a wrong one (and counted), accepted with
the one set on the telnet console and kept across a restart, and with the agent switched off
only the card itself (127.0.0.1) is answered. The link level, IPX and AppleTalk answer a Get. ifTable's rows are `ip link`'s; the ip, icmp,
tcp and udp counters are the namespace's; ipNetToMediaTable walks in order. With a trap
destination set on the console, snmptrapd on the far side receives one cold start per start and
an authentication failure per refused community. Every wait has a deadline."""
import os
import re
import signal
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from telnetConsole import PROMPT, Telnet

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
FAR_DEV = os.environ.get("ZVK_NETNS_FAR_DEV", "far0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
CARD4, CARD6 = "10.77.0.1", "fd77::1"
SYSTEM, INTERFACES = ".1.3.6.1.2.1.1", ".1.3.6.1.2.1.2"
SYS_CONTACT, BAD_COMMUNITIES = ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.11.4.0"
SET_COMMUNITY = "s3cret-wr"

CURRENT = []  # the printer running now, whose output a failure shows


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-80:])
    sys.exit("FAIL: " + text)


def start(host, root):
    printer = Printer(host, root)
    CURRENT[:] = [printer]
    printer.wait_line("Finished with Netvora Startup", 120)
    return printer


def snmp(tool, agent, *args, community="public", far=True, retries=3):
    """Runs one of the snmp package's managers; returns (exit status, output lines). It retries
    as managers do: the agent reopens its sockets once the TCP/IP manager is up and then waits
    3 s for the link-level family before it serves again. A request expected to go unanswered
    is sent once (retries=0)."""
    command = [tool, "-m", "", "-On", "-r%d" % retries, "-t2", "-v2c", "-c", community, agent, *args]
    if far:
        command = [RUN, "--far", *command]
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return r.returncode, [l for l in (r.stdout + r.stderr).splitlines() if l]


def eventually(check, what, deadline=30):
    end = time.time() + deadline
    while not check():
        if time.time() > end:
            fail(what)
        time.sleep(0.2)


def settled(path, since, deadline=60):
    """Waits until the card has written its flash after `since` and then left it alone."""
    end = time.time() + deadline
    while time.time() < end:
        m = os.stat(path).st_mtime if os.path.exists(path) else 0
        if m > since and time.time() - m > 2:
            return
        time.sleep(0.2)
    fail("the card did not write its flash after the save")


def value(agent, oid, far=True):
    status, lines = snmp("snmpget", agent, "-Oqv", oid, far=far)
    return lines[0] if status == 0 and len(lines) == 1 else None


class Console(Telnet):
    """The card's telnet console from the card's own namespace, past its greeting."""

    def __init__(self):
        super().__init__(30, "127.0.0.1")
        self.expect(PROMPT)

    def set(self, line, confirm=False):
        self.type(line)
        if confirm:
            self.expect(r"Continue\?")
            self.type("y")
        got = self.expect(PROMPT)
        if "Invalid" in got:
            fail("the console refused %r: %r" % (line, got))

    def save(self):
        self.type("save")
        self.expect("Settings will be saved.")
        self.close()


def walks(agents):
    """system and interfaces end in order over every address; sysDescr has its fields."""
    for name, agent in agents:
        eventually(lambda: value(agent, SYSTEM + ".7.0") == "64", "the agent does not answer over " + name)
        for subtree in (SYSTEM, INTERFACES):
            status, lines = snmp("snmpwalk", agent, subtree)
            if status != 0 or any("not increasing" in l or "Timeout" in l for l in lines):
                fail("snmpwalk of %s over %s ended with %d: %r" % (subtree, name, status, lines))
            if subtree == SYSTEM:
                oids = [l.split(" = ")[0] for l in lines]
                if oids != ["%s.%d.0" % (SYSTEM, n) for n in range(1, 8)]:
                    fail("the system group over %s is %r" % (name, lines))
                if not re.fullmatch(r'%s\.1\.0 = STRING: "[^,]+,ROM [^,]+,[^,]+,ZV\d{2,},EEPROM [^,]+,CIDATE [^,"]+"' %
                                    re.escape(SYSTEM), lines[0]):
                    fail("sysDescr over %s reads %r" % (name, lines[0]))


def column(agent, number, *options):
    """{ifIndex: value} of an ifTable column, as snmpwalk prints the values."""
    status, lines = snmp("snmpwalk", agent, "-Oq", *options, "%s.2.1.%d" % (INTERFACES, number))
    if status != 0:
        fail("snmpwalk of ifTable column %d ended with %d: %r" % (number, status, lines))
    prefix = "%s.2.1.%d." % (INTERFACES, number)
    return {int(l.split(" ", 1)[0][len(prefix):]): l.split(" ", 1)[1] for l in lines}


def interface_rows():
    """ifTable's rows are `ip link`'s: index, MTU and hardware address; ifNumber counts them,
    ifDescr is sysDescr without its build date."""
    links = {}
    for line in subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.match(r"(\d+): [^:]+: <[^>]*> mtu (\d+) .*link/(\S+) ([0-9a-f:]+)", line)
        if m is None:
            fail("cannot read %r" % line)
        mac = "" if m.group(3) == "loopback" else " ".join(b.upper() for b in m.group(4).split(":"))
        links[int(m.group(1))] = (m.group(2), mac)
    # In hex always: a random MAC whose bytes are all printable would be shown as text.
    indexes, mtus, macs = column(CARD4, 1), column(CARD4, 4), column(CARD4, 6, "-Ox")
    got = {i: (mtus.get(i), macs.get(i, "").strip('"').strip()) for i in indexes}
    if sorted(indexes) != sorted(links) or any(indexes[i] != str(i) for i in indexes) or got != links:
        fail("ifTable %r is not ip link's %r" % (got, links))
    if value(CARD4, INTERFACES + ".1.0") != str(len(links)):
        fail("ifNumber reads %r for %d links" % (value(CARD4, INTERFACES + ".1.0"), len(links)))
    for missing in ("%s.2.1.1.%d" % (INTERFACES, max(links) + 100), INTERFACES + ".1.1", "%s.2.1.1.1.0" % INTERFACES):
        status, lines = snmp("snmpget", CARD4, missing)
        if status != 0 or lines != ["%s = No Such Instance currently exists at this OID" % missing]:
            fail("snmpget of %s answered %r" % (missing, lines))
    descr = value(CARD4, SYSTEM + ".1.0")
    for i, d in column(CARD4, 2).items():
        if d != descr[:descr.index(",CIDATE ")] + '"':
            fail("ifDescr.%d reads %r beside sysDescr %r" % (i, d, descr))


def layer_counters():
    """The ip, icmp, tcp and udp scalars are the card namespace's: three pings from the far side
    are three more icmpInEchos and icmpOutEchoReps; ipDefaultTTL and tcpRtoMin are the kernel's."""
    echos, replies = ".1.3.6.1.2.1.5.8.0", ".1.3.6.1.2.1.5.22.0"
    before = [value(CARD4, echos), value(CARD4, replies)]
    subprocess.run([RUN, "--far", "ping", "-q", "-c", "3", "-i", "0.2", CARD4], check=True, capture_output=True)
    after = [value(CARD4, echos), value(CARD4, replies)]
    if None in before + after or [int(a) - int(b) for a, b in zip(after, before)] != [3, 3]:
        fail("three pings moved icmpInEchos/icmpOutEchoReps from %r to %r" % (before, after))
    with open("/proc/sys/net/ipv4/ip_default_ttl") as f:
        ttl = f.read().strip()
    with open("/proc/net/snmp") as f:
        tcp = [l.split()[1:] for l in f if l.startswith("Tcp:")]
    rto_min = dict(zip(tcp[0], tcp[1]))["RtoMin"]
    for oid, expected in ((".1.3.6.1.2.1.4.2.0", ttl), (".1.3.6.1.2.1.6.2.0", rto_min)):
        if value(CARD4, oid) != expected:
            fail("%s reads %r, the kernel says %s" % (oid, value(CARD4, oid), expected))
    for subtree, count in ((".1.3.6.1.2.1.4", 20), (".1.3.6.1.2.1.5", 26), (".1.3.6.1.2.1.6", 14), (".1.3.6.1.2.1.7", 4)):
        status, lines = snmp("snmpwalk", CARD4, subtree)
        scalars = [l for l in lines if re.match(r"%s\.\d+\.0 = " % re.escape(subtree), l)]
        if status != 0 or len(scalars) != count or any("not increasing" in l for l in lines):
            fail("snmpwalk of %s ended with %d after %d lines: %r" % (subtree, status, len(lines), lines[-3:]))


def tables():
    """ipNetToMediaTable walks in instance order though `ip neigh` added its rows in reverse;
    ipAddrTable holds the card's address; udpTable the agent's own two ports."""
    for last in range(9, 4, -1):
        subprocess.run(["ip", "neigh", "replace", "10.77.0.%d" % last, "lladdr", "02:00:00:00:00:%02x" % last, "dev",
                        DEV, "nud", "permanent"], check=True)
    index = int(re.match(r"(\d+):", subprocess.run(["ip", "-o", "link", "show", "dev", DEV],
                                                           capture_output=True, text=True).stdout).group(1))
    status, lines = snmp("snmpwalk", CARD4, ".1.3.6.1.2.1.4.22.1.4")
    rows = [l.split(" = ")[0].split(".1.3.6.1.2.1.4.22.1.4.", 1)[1] for l in lines]
    keys = [tuple(int(a) for a in r.split(".")) for r in rows]
    wanted = ["%d.10.77.0.%d = INTEGER: 4" % (index, last) for last in range(5, 10)]
    got = [l.split(".1.3.6.1.2.1.4.22.1.4.", 1)[1] for l in lines]
    if status != 0 or keys != sorted(keys) or [g for g in got if g in wanted] != wanted:
        fail("ipNetToMediaType walked %r" % lines)
    status, lines = snmp("snmpget", CARD4, "-Oqv", ".1.3.6.1.2.1.4.20.1.2." + CARD4, ".1.3.6.1.2.1.4.20.1.3." + CARD4)
    if status != 0 or lines != [str(index), "255.255.255.0"]:
        fail("ipAddrTable's row of %s reads %r" % (CARD4, lines))
    status, lines = snmp("snmpwalk", CARD4, "-Oqv", ".1.3.6.1.2.1.7.5.1.2")
    if status != 0 or "161" not in lines or "30000" not in lines:
        fail("udpTable's ports are %r" % lines)


PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "familyPeer.py")


def families():
    """The link level (802.2 frames to the card's MAC, scapy), IPX and AppleTalk (in their UDP
    carriage) answer sysServices from the far side; the canonical header comes back."""
    console = Console()
    settings = console.command("/")
    console.close()
    m = re.search(r"Hardware Address\W+([0-9A-Fa-f]{2}(?:[:-]?[0-9A-Fa-f]{2}){5})", settings)
    if m is None:
        fail("no hardware address in the console's settings: %r" % settings)
    digits = re.sub(r"[^0-9A-Fa-f]", "", m.group(1)).lower()
    mac = ":".join(digits[i:i + 2] for i in range(0, 12, 2))

    def peer(*args):
        r = subprocess.run([RUN, "--far", "/usr/bin/python3", PEER, *args], capture_output=True, text=True,
                           timeout=60)
        return (r.stdout + r.stderr).strip()

    for args, answer in ((("llc", FAR_DEV, mac, "--lead"), "answer 64 lead=1 to=self from=%s ssap=0xf8" % mac),
                         (("ipx", CARD4), "answer 64 lead=0 to=0/10.77.0.2/"),
                         (("atalk", CARD4), "answer 64 lead=0 to=4660/42/200 from=0/0/8")):
        eventually(lambda: peer(*args).startswith(answer), "%r is not answered: %r" % (args, peer(*args)))


def bulk_walk():
    status, lines = snmp("snmpbulkwalk", CARD4, ".1")
    # the tool's own complaints; a value may say "Error" (the status page's "Framing Errors")
    if status != 0 or any("not increasing" in l or "Timeout" in l or "Error" in l for l in lines if " = " not in l):
        fail("snmpbulkwalk of the agent ended with %d: %r" % (status, lines[-5:]))
    oids = [l.split(" = ")[0] for l in lines]
    for needed in (SYSTEM + ".1.0", BAD_COMMUNITIES, ".1.3.6.1.4.1.32473.2.15.1.1.0"):
        if needed not in oids:
            fail("the bulk walk lacks %s: %r" % (needed, lines))


ENTERPRISE_TRAP = r"TRAP \.1\.3\.6\.1\.4\.1\.32473\.2\.3\.9\.1 (\d+) \.?(\d+) .*\[%s\]:30000->" % re.escape(CARD4)


class TrapReceiver:
    """snmptrapd on the far side, logging each SNMPv1 trap as one line."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "traps.log")
        conf = os.path.join(folder, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\n")
        self.p = subprocess.Popen([RUN, "--far", "snmptrapd", "-f", "-m", "", "-C", "-c", conf, "-Lf", self.log, "-n",
                                   "-On", "-F", "TRAP %N %w %q %b\n", "udp:10.77.0.2:162"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        eventually(lambda: "NET-SNMP version" in self.text(), "snmptrapd did not start")

    def text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def traps(self):
        """(generic, specific) of every trap from the card, in order."""
        return [(int(g), int(n)) for g, n in re.findall(ENTERPRISE_TRAP, self.text())]

    def stop(self):
        os.killpg(self.p.pid, signal.SIGKILL)
        self.p.wait()


def set_contact(community, text, retries=3):
    return snmp("snmpset", CARD4, SYS_CONTACT, "s", text, community=community, retries=retries)


def refused_sets():
    """With no set community and with a wrong one a Set is not answered and is counted."""
    for community in ("public", "not-" + SET_COMMUNITY):
        before = value(CARD4, BAD_COMMUNITIES)
        status, lines = set_contact(community, "intruder", retries=0)
        after = value(CARD4, BAD_COMMUNITIES)
        if status == 0 or not any("Timeout" in l for l in lines):
            fail("a Set with community %r was answered: %r" % (community, lines))
        if before is None or after is None or int(after) != int(before) + 1:
            fail("the refused Set with %r is not counted: %s then %s" % (community, before, after))
        if value(CARD4, SYS_CONTACT) != '""':
            fail("a refused Set changed sysContact to %r" % value(CARD4, SYS_CONTACT))


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD4 + "/24", "dev", DEV], check=True)
    subprocess.run(["ip", "-6", "addr", "add", CARD6 + "/64", "dev", DEV, "nodad"], check=True)
    subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", "fd77::2/64", "dev", FAR_DEV, "nodad"], check=True)

    def link_local():
        out = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", DEV, "scope", "link"], capture_output=True,
                             text=True).stdout
        m = re.search(r"inet6 (fe80::[0-9a-f:]+)/64 scope link", out)
        return m.group(1) if m and "tentative" not in out else None

    eventually(link_local, "no usable link-local address on " + DEV)
    agents = [("IPv4", CARD4), ("IPv6", "udp6:[%s]" % CARD6), ("link-local IPv6",
                                                               "udp6:[%s%%%s]" % (link_local(), FAR_DEV))]
    with run_folder("snmp-printer") as root:
        printer = None
        try:
            printer = start(host, root)
            eventually(lambda: value(CARD4, SYSTEM + ".7.0") == "64", "the agent does not answer on " + CARD4)
            walks(agents)
            interface_rows()
            layer_counters()
            tables()
            bulk_walk()
            families()
            refused_sets()

            console = Console()
            console.set("set-cmnty-name " + SET_COMMUNITY)
            console.save()
            eventually(lambda: set_contact(SET_COMMUNITY, "Ops desk, room 4")[0] == 0,
                       "the Set with the configured community was refused")
            if value(CARD4, SYS_CONTACT) != '"Ops desk, room 4"':
                fail("sysContact reads %r after the Set" % value(CARD4, SYS_CONTACT))
            # a wrong one is still refused once a set community exists
            status, lines = set_contact("not-" + SET_COMMUNITY, "intruder", retries=0)
            if status == 0:
                fail("a Set with a wrong community was accepted: %r" % lines)

            # The interfaces are the host's here (no --netdev): no manager may change them.
            link = subprocess.run(["ip", "-o", "link", "show", "dev", DEV], capture_output=True, text=True).stdout
            index = int(re.match(r"(\d+):", link).group(1))
            writes = [  # the var-bind, the answer's reason
                ("%s.2.1.7.%d i 2" % (INTERFACES, index), "commitFailed"),
                ("%s.2.1.7.%d i 4" % (INTERFACES, index), "wrongValue"),
                ("%s.2.1.6.2 x 020000000099" % INTERFACES, "noSuchName"),
                ("%s.2.1.4.1 i 1400" % INTERFACES, "notWritable"),
                (".1.3.6.1.2.1.4.21.1.7.10.99.0.0 a 10.77.0.2", "commitFailed"),
                (".1.3.6.1.2.1.4.2.0 i 77", "commitFailed"),
            ]
            for varbind, reason in writes:
                status, lines = snmp("snmpset", CARD4, *varbind.split(), community=SET_COMMUNITY)
                if status == 0 or not any("Reason: (%s)" % reason in l or "Reason: %s" % reason in l for l in lines):
                    fail("snmpset %s answered %r, not %s" % (varbind, lines, reason))
            link = subprocess.run(["ip", "-o", "link", "show", "dev", DEV], capture_output=True, text=True).stdout
            if ",UP" not in link:
                fail("a refused ifAdminStatus set took %s down: %s" % (DEV, link))
            if "10.99.0.0" in subprocess.run(["ip", "route"], capture_output=True, text=True).stdout:
                fail("a refused route set changed the host's routes")

            # A trap destination on the far side, where snmptrapd listens.
            console = Console()
            console.set("trap-dest 10.77.0.2 public 162")
            saved = time.time()
            console.save()
            settled(os.path.join(root, "flash.bin"), saved)
            receiver = TrapReceiver(root)

            # Ctrl-C and a restart: the contact and the set community are kept.
            printer.stop()
            printer = start(host, root)
            eventually(lambda: value(CARD4, SYS_CONTACT) == '"Ops desk, room 4"',
                       "sysContact after the restart reads %r" % value(CARD4, SYS_CONTACT))
            if set_contact(SET_COMMUNITY, "Ops desk")[0] != 0:
                fail("the set community was lost across the restart")
            try:
                eventually(lambda: (0, 0) in receiver.traps(), "no cold start reached snmptrapd:\n" + receiver.text(),
                           60)
                # a refused community: an authentication failure, once
                before = receiver.traps().count((4, 0))
                snmp("snmpget", CARD4, SYSTEM + ".7.0", community="not-public", retries=0)
                eventually(lambda: receiver.traps().count((4, 0)) == before + 1,
                           "no authentication failure trap:\n" + receiver.text())
                if receiver.traps().count((0, 0)) != 1:
                    fail("one start sent %d cold starts:\n%s" % (receiver.traps().count((0, 0)), receiver.text()))
            finally:
                receiver.stop()

            # Switched off: only the card itself is answered; switched on: everyone again.
            console = Console()
            console.set("snmp-config 0", confirm=True)
            console.save()
            eventually(lambda: value(CARD4, SYSTEM + ".7.0") is None, "the agent still answers the far side when off")
            if value("127.0.0.1", SYSTEM + ".7.0", far=False) != "64":
                fail("the agent switched off does not answer 127.0.0.1")
            console = Console()
            console.set("snmp-config 1")
            console.save()
            eventually(lambda: value(CARD4, SYSTEM + ".7.0") == "64", "the agent switched on again does not answer")
            eventually(lambda: value("udp6:[%s]" % CARD6, SYSTEM + ".7.0") == "64", "IPv6 is not served again")
        finally:
            if printer is not None:
                printer.stop()
    print("SNMP on the printer from the far side: ok")


if __name__ == "__main__":
    main()
