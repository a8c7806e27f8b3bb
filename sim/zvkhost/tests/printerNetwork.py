#!/usr/bin/env python3
"""`./run printer` as a user starts it, in a namespace of this test's own that stands for the
machine: two printers (two run folders) get two networks and two addresses from their DHCP and
BOOTP servers, both announced in the printer's line within 5 s of the start's end; from the machine a job sent with `nc -N` is
spooled byte for byte, `curl` gets the web pages and `snmpget` the system description, while
`ss` on the machine shows no port of either card. Ctrl-C leaves no link, namespace or dnsmasq;
after a printer was killed the next start removes what it left and gets the same address. A run
folder first used with --host (every listener on 127.0.0.1 only, seen with `ss`) then gets its
network all the same; a start without the privilege says so and runs in host mode.
Every wait has a deadline."""
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import time

from zvkPrinter import fault_lines, run_folder

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))
ZVKHOST = sys.argv[1]
LINE = re.compile(r"^printer: the card is at (192\.0\.2\.\d+) \(through (zvkp\d+), ")
CARD_PORTS = (23, 80, 443, 631, 9100)
RUNNING = []  # the printer started last, whose lines a failure shows


def fail(text, *printers):
    printers = printers or tuple(RUNNING)
    for p in printers:
        text += "\n-- %s printed:\n%s" % (p.root, "\n".join(p.lines[-400:]))
    sys.exit("FAIL: " + text)


def eventually(check, what, deadline=20):
    end = time.time() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.time() > end:
            fail(what() if callable(what) else what)
        time.sleep(0.1)


def sh(*command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)


def home_address(address):
    """The card's home page, reached at its address, names that address as its IPv4 address."""
    shown = "<th>IPv4 address</th><td>%s</td>" % address
    eventually(lambda: shown in sh("curl", "-s", "-k", "-L", "--max-time", "10", "http://%s/" % address).stdout,
               lambda: "the home page at %s does not show its address:\n%s" % (address, sh(
                   "curl", "-s", "-k", "-L", "--max-time", "10", "http://%s/" % address).stdout[-3000:]), 60)


class RunPrinter:
    """`./run printer` in a session of its own; stop() is the terminal's Ctrl-C to its group."""

    def __init__(self, root, *options, unprivileged=False):
        self.root, self.lines, self.pending = root, [], b""
        self.times = []  # when each line came
        RUNNING[:] = [self]
        env = dict(os.environ, ZVK_PRINTER_ZVKHOST=ZVKHOST)
        command = [os.path.join(TOP, "run"), "printer", "--root", root, "--clock-rate", "4", *options]
        if unprivileged:  # root without the rights over namespaces and links
            drop = "-sys_admin,-net_admin"
            command = ["setpriv", "--inh-caps=" + drop, "--bounding-set=" + drop, "--", *command]
        self.p = subprocess.Popen(command, cwd=TOP, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, start_new_session=True)

    def pump(self, seconds):
        ready, _, _ = select.select([self.p.stdout], [], [], seconds)
        if ready:
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                fail("the printer ended early", self)
            self.pending += chunk
            *done, self.pending = self.pending.split(b"\n")
            self.lines += [l.decode(errors="replace") for l in done]
            self.times += [time.time()] * len(done)
        if fault_lines(self.lines):
            fail("the printer reported a fault", self)

    def wait_for(self, pattern, deadline):
        end = time.time() + deadline
        while True:
            for l in self.lines:
                m = re.search(pattern, l)
                if m:
                    return m
            if time.time() > end:
                fail("no %r within %d s" % (pattern, deadline), self)
            self.pump(0.1)

    def address(self, deadline=60):
        m = self.wait_for(LINE.pattern, deadline)
        return m.group(1), m.group(2)

    def came(self, pattern):
        """When the first line with the pattern came (None when none did)."""
        for line, at in zip(self.lines, self.times):
            if re.search(pattern, line):
                return at
        return None

    def stop(self):
        """Ctrl-C: the card stops in order, the script ends with 0 and removes what it made."""
        os.killpg(self.p.pid, signal.SIGINT)
        try:
            self.p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.p.pid, signal.SIGKILL)
            fail("./run printer did not end within 30 s of Ctrl-C", self)
        self.lines += self.p.stdout.read().decode(errors="replace").splitlines()
        if self.p.returncode != 0 or "zvkhost: stopped" not in self.lines or fault_lines(self.lines):
            fail("./run printer ended with %d, not by the card's orderly stop" % self.p.returncode, self)

    def kill(self):
        """A crash: the whole foreground group ends at once (the card's process too, which may
        take a moment to go)."""
        os.killpg(self.p.pid, signal.SIGKILL)
        self.p.wait()
        eventually(lambda: not group_members(self.p.pid), "the killed printer's processes do not end", 30)


def group_members(group):
    """The processes of a process group."""
    members = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(pid))
    return members


def dnsmasqs(root):
    """The dnsmasq processes serving a run folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if words and words[0].endswith(b"dnsmasq") and ("--pid-file=%s/dnsmasq.pid" % root).encode() in words:
            found.append(int(pid))
    return found


def links():
    return re.findall(r"^\d+: (zvkp\d+)[@:]", sh("ip", "-o", "link", "show").stdout, re.M)


def listening():
    """The TCP listeners of the machine's namespace, as "ADDRESS:PORT"."""
    out = sh("ss", "-Hltn").stdout
    return [l.split()[3] for l in out.splitlines() if len(l.split()) > 3]


def spooled(root, count):
    spool = os.path.join(root, "spool")
    jobs = sorted(os.listdir(spool)) if os.path.isdir(spool) else []
    return jobs[count - 1] if len(jobs) >= count else None


def print_job(printer, address, data, count):
    r = subprocess.run(["nc", "-N", "-w", "20", address, "9100"], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    if r.returncode != 0:
        fail("nc -N %s 9100: %s" % (address, r.stdout.decode(errors="replace")), printer)
    job = eventually(lambda: spooled(printer.root, count), "no job in the spool of %s" % printer.root, 30)
    path = os.path.join(printer.root, "spool", job)
    eventually(lambda: os.path.getsize(path) == len(data),
               lambda: "the job in %s is not complete (%d of %d bytes)" % (path, os.path.getsize(path), len(data)), 30)
    with open(path, "rb") as f:
        if f.read() != data:
            fail("the job spooled in %s differs from the one sent" % path, printer)


def holder(root):
    """The process holding the card's namespace, from the run folder's state."""
    with open(os.path.join(root, "network.state")) as f:
        return int(re.search(r"^holder=(\d+)$", f.read(), re.M).group(1))


def left_behind(root, pids):
    """What is left of a printer: links, its dnsmasq, its namespace's holder."""
    return links() + dnsmasqs(root) + [p for p in pids if os.path.exists("/proc/%d" % p)]


class Lan:
    """A peer on another link of the machine: a namespace of its own behind a veth, 198.51.100.2
    there and 198.51.100.1 here."""

    def __init__(self):
        own = os.readlink("/proc/self/ns/net")
        self.p = subprocess.Popen(["unshare", "--net", "--", "sleep", "600"])
        eventually(lambda: os.readlink("/proc/%d/ns/net" % self.p.pid) != own, "no namespace for the peer", 5)
        for command in (["ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1", "netns", str(self.p.pid)],
                        ["ip", "addr", "add", "198.51.100.1/24", "dev", "lan0"], ["ip", "link", "set", "lan0", "up"],
                        self.there("ip", "addr", "add", "198.51.100.2/24", "dev", "lan1"),
                        self.there("ip", "link", "set", "lan1", "up")):
            r = sh(*command)
            if r.returncode != 0:
                fail("%s: %s" % (" ".join(command), r.stdout))

    def there(self, *command):
        return ["nsenter", "--net=/proc/%d/ns/net" % self.p.pid, "--", *command]

    def reaches(self, port):
        return sh(*self.there("nc", "-z", "-w", "5", "198.51.100.1", str(port))).returncode == 0

    def close(self):
        self.p.kill()
        self.p.wait()
        sh("ip", "link", "del", "lan0")


def main():
    with run_folder("zvk-printer-net") as work:
        one, two, hosted = (os.path.join(work, n) for n in ("one", "two", "hosted"))
        data = random.Random(7).randbytes(48 * 1024)
        a = RunPrinter(one)
        b = RunPrinter(two)
        h = u = a
        try:
            address_a, link_a = a.address()
            address_b, link_b = b.address()
            # A fresh card asks BOOTP at once, and its network answers it: the address comes
            # within seconds of the start's end (DHCP alone would take over 30 card seconds).
            for p in (a, b):
                gap = p.came(LINE.pattern) - p.came("Finished with Netvora Startup")
                print("%s: the address line %.1f s after the start's end" % (p.root, gap))
                if gap > 5:
                    fail("the address line came %.1f s after \"Finished with Netvora Startup\"" % gap, p)
            holders = [holder(one), holder(two)]
            if address_a == address_b or link_a == link_b:
                fail("two printers share %s / %s" % (address_a, link_a), a, b)

            # The machine sees the cards only on their own addresses.
            ports = [l for l in listening() if int(l.rsplit(":", 1)[1]) in CARD_PORTS]
            if ports:
                fail("the machine's namespace listens on %s" % ports, a, b)
            print_job(a, address_a, data, 1)
            print_job(b, address_b, data[:1000], 1)
            eventually(lambda: sh("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                  "http://%s/" % address_a).stdout.strip() not in ("", "000"),
                       "curl http://%s/ gets no answer" % address_a, 60)
            home_address(address_a)
            snmp = eventually(lambda: sh("snmpget", "-m", "", "-On", "-Oqv", "-r3", "-t2", "-v2c", "-c", "public",
                                         address_b, ".1.3.6.1.2.1.1.1.0").stdout.strip().splitlines()[-1:],
                              "snmpget %s sysDescr gets no answer" % address_b, 60)
            if "Timeout" in snmp[0] or "No Such" in snmp[0]:
                fail("snmpget %s sysDescr: %s" % (address_b, snmp[0]), b)

            # Ctrl-C: nothing of printer one is left.
            a.stop()
            if link_a in links() or dnsmasqs(one) or os.path.exists("/proc/%d" % holders[0]):
                fail("after Ctrl-C %s, dnsmasq or the namespace is left" % link_a, a)

            # A crash of printer two: its namespace and dnsmasq outlive it; the next start on the
            # run folder removes them and gets the same address.
            b.kill()
            if link_b not in links() or not dnsmasqs(two):
                fail("the crash left nothing to clean up (the check below would see nothing)", b)
            if not os.path.exists("/proc/%d" % holders[1]):
                fail("the crash left no namespace", b)
            b = RunPrinter(two)
            b.wait_for(r"^printer: removed what the last start of .* left: dnsmasq \d+, the namespace of \d+", 30)
            again, _ = b.address()
            print("restart: the address line %.1f s after the start's end"
                  % (b.came(LINE.pattern) - b.came("Finished with Netvora Startup")))
            holders.append(holder(two))
            if again != address_b:
                fail("the restart got %s, not %s" % (again, address_b), b)
            print_job(b, again, data[:2000], 2)
            b.stop()
            if left_behind(two, holders):
                fail("after the restart's Ctrl-C: %s" % (left_behind(two, holders),), b)

            # Host mode: every listener of the card takes the loopback device's traffic only; a
            # peer on another link of the machine reaches a listener of the test's own, not the card.
            h = RunPrinter(hosted, "--host")
            h.wait_for(r"^printer: host mode: the card serves this machine only, on 127\.0\.0\.1", 10)
            h.wait_for(r"IPP is UP and Running", 60)
            eventually(lambda: any(l.endswith(":9100") for l in listening()), "no raw print listener in host mode", 60)
            wide = [l for l in listening() if not l.rsplit(":", 1)[0] in ("127.0.0.1", "[::1]", "0.0.0.0%lo", "*%lo")]
            if wide:
                fail("in host mode the card listens on %s" % wide, h)
            if not any(l.endswith("%lo:9100") for l in listening()):
                fail("the raw print port is not on the loopback device: %s" % listening(), h)
            lan = Lan()
            try:
                own = socket.create_server(("0.0.0.0", 9099))
                if not lan.reaches(9099):
                    fail("a peer on another link does not reach the test's own listener (the check cannot see)", h)
                own.close()
                for port in (9100, 23):
                    if lan.reaches(port):
                        fail("in host mode a peer on another link reaches the card's port %d" % port, h)
            finally:
                lan.close()
            home_address("127.0.0.1")
            print_job(h, "127.0.0.1", data[:3000], 1)
            h.stop()
            h = RunPrinter(hosted)
            address_h, _ = h.address()
            holders.append(holder(hosted))
            print_job(h, address_h, data[:4000], 2)
            h.stop()
            if left_behind(hosted, holders):
                fail("after Ctrl-C: %s" % (left_behind(hosted, holders),), h)

            # Without the privilege: one line, then host mode.
            plain = os.path.join(work, "plain")
            u = RunPrinter(plain, unprivileged=True)
            u.wait_for(r"^printer: no network of its own: no privilege .*; starting in host mode on 127\.0\.0\.1$", 10)
            u.wait_for(r"IPP is UP and Running", 60)
            eventually(lambda: "*%lo:9100" in listening(),
                       "no raw print listener without privilege: %s" % listening(), 60)
            u.stop()
        finally:
            for p in (a, b, h, u):
                if p.p.poll() is None:
                    os.killpg(p.p.pid, signal.SIGKILL)
            # What a failed check left of the printers: their dnsmasq and namespaces.
            for root in (one, two, hosted):
                left = dnsmasqs(root)
                try:
                    left.append(holder(root))
                except (OSError, AttributeError):
                    pass
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
    print("printer network: all checks passed")


main()
