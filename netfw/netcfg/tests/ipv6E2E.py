#!/usr/bin/env python3
"""The card's own IPv6 on its interface, with dnsmasq sending router advertisements on the far
side of a veth: the card's link-local address passes duplicate address detection, the card
raises its IPv6 state and accepts the advertisements, so that a stateless address of the
advertised prefix appears on the device; the home page lists both addresses with their kinds
and "/tcpipv6.htm" offers the advertised prefix, and the TCP/IP summary page lists the far side as a
default router with the lifetime it advertised; a job sent with `nc -N` to that address from the far
side is spooled byte for byte, again after the card's device went down and up. Runs in the
two namespaces of `netns-run --pair`; every wait has a deadline."""
import html
import ipaddress
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR_DEV = "far0"
PREFIX = "2001:db8:77:"


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def dnsmasq(root, log, *options):
    """dnsmasq on the far side, no DNS service, its DHCPv6 log in log (None: none)."""
    logging = ["--log-dhcp", "--log-facility=" + log] if log is not None else []
    return far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV, "--bind-interfaces", *logging,
               "--pid-file=", "--conf-file=/dev/null", "--dhcp-leasefile=" + root + "/leases6", *options,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def far_page(address, path, jar, *args):
    """Status code and body of the card's page over HTTPS from the far side (curl with a cookie
    jar); a link-local address is reached through far0."""
    host = "[%s%%25%s]" % (address, FAR_DEV) if address.startswith("fe80:") else "[%s]" % address
    r = subprocess.run([RUN, "--far", "curl", "-s", "-k", "-g", "-m", "30", "-c", jar, "-b", jar, "-o", "-", "-w",
                        "\n%{http_code}", *args, "https://" + host + path], capture_output=True, timeout=60)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return int(code or 0), body


def served_page(address, path, jar, deadline=60):
    """The page once the card serves it (its web server starts after IPv6 is up)."""
    got = []

    def served():
        got[:] = far_page(address, path, jar)
        return got[0] == 200

    nd.eventually(served, lambda: "%s at %s: %d\n%s" % (path, address, got[0], got[1]), deadline)
    return got[1]


def field(page, name):
    """The value of the page's text field name (None when the page has none)."""
    m = re.search(r'name="%s" value="([^"]*)"' % re.escape(name), page)
    return html.unescape(m.group(1)) if m else None


def address_rows(page):
    """The home page's IPv6 table: {address: kind}."""
    rows = re.findall(r'<tr><td class="if">([^<]*)</td><td class="if" align="center" >\d+</td>'
                      r'<td class="if" align="center" >([^<]*)</td>', page)
    return {str(ipaddress.ip_address(a)): kind for a, kind in rows}


def default_routers(page):
    """The TCP/IP summary page's default routers: {address: lifetime in seconds}."""
    _, _, table = page.partition("<h3>Default routers</h3>")
    table = table.partition("</table>")[0]
    rows = re.findall(r'<tr><td class="if">([^<]*)</td><td class="if" align="center" >([^<]*)</td></tr>', table)
    units = {"d": 86400, "h": 3600, "m": 60, "s": 1}
    out = {}
    for address, life in rows:
        parts = re.findall(r"(\d+)([dhms])", life)
        if "".join(n + u for n, u in parts) != life:
            nd.fail("the router %s has the lifetime %r" % (address, life))
        out[str(ipaddress.ip_address(address))] = sum(int(n) * units[u] for n, u in parts)
    return out


def far_link_local():
    """The far side's link-local address, from which its advertisements come."""
    out = subprocess.run([RUN, "--far", "ip", "-6", "-o", "addr", "show", "dev", FAR_DEV, "scope", "link"],
                         capture_output=True, text=True).stdout
    m = re.search(r"inet6 (fe80:[^/]+)/", out)
    if m is None:
        nd.fail("the far side has no link-local address: %r" % out)
    return str(ipaddress.ip_address(m.group(1)))


def addresses6():
    """The device's IPv6 addresses with their flags: {address: flags text}."""
    out = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", DEV], capture_output=True, text=True).stdout
    return {m.group(1): m.group(2) for m in re.finditer(r"inet6 (\S+) (.*)", out)}


def passed(prefix):
    """The device's addresses of that prefix that passed DAD."""
    return [a.split("/")[0] for a, flags in addresses6().items()
            if a.startswith(prefix) and "tentative" not in flags and "dadfailed" not in flags]


def eventually(check, what, log, deadline=60):
    """nd.eventually, the failure telling dnsmasq's log and the device's addresses then."""
    nd.eventually(check, lambda: "%s\ndnsmasq's log:\n%s\nthe device's addresses: %r" % (what, nd.read(log), addresses6()),
                  deadline)


def without_ipv6_of_its_own():
    """The device starts with no IPv6 of its own: what appears is the card's doing."""
    for name, value in [("accept_ra", "0"), ("addr_gen_mode", "1")]:
        with open("/proc/sys/net/ipv6/conf/%s/%s" % (DEV, name), "w") as f:
            f.write(value)
    subprocess.run(["ip", "-6", "addr", "flush", "dev", DEV], check=True)


def dhcpv6(host, root):
    """No router answers the card's solicitations: with the default policy it runs DHCPv6;
    dnsmasq leases an address, the card programs it (DAD passed) and prints there, shows the
    server's two name servers, the domain of its FQDN answer and its search list on the page
    "/network_id.htm" before any renewal, puts the leased address on again when its device was
    down and up (before any renewal too) and prints there, and renews the lease at T1 on its
    clock (a 10 minutes' lease: T1 75 s after the lease at the clock rate 4)."""
    printer = server = None
    log = root + "/dnsmasq.log"
    try:
        subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                       check=True)
        server = dnsmasq(root, log, "--dhcp-range=" + PREFIX + ":100," + PREFIX + ":1ff,64,10m",
                         "--dhcp-option=option6:dns-server,[%s:53],[%s:54]" % (PREFIX, PREFIX),
                         "--dhcp-option=option6:domain-search,lab.example,printers.example.", "--domain=lab.example")
        without_ipv6_of_its_own()
        printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
        printer.wait_line("Finished with Netvora Startup", 120)
        leased = lambda: [a for a in passed(PREFIX) if a.startswith(PREFIX + ":1")]
        eventually(lambda: leased(), "no leased address on the device", log, 90)
        address = leased()[0]
        print("leased %s" % address)
        if "DHCPREPLY" not in nd.read(log):
            nd.fail("dnsmasq logged no reply:\n" + nd.read(log))
        job = b"\x1b%-12345X@PJL\r\nDHCPv6 job\r\n" + bytes(range(256)) * 16 + b"\x1b%-12345X"
        nd.print_from_far_side(address, job)
        nd.printed(printer, root, 1, job)
        # What the reply brought, as the administrator's page shows it.
        page = served_page(address, "/network_id.htm", root + "/jar")
        shown = {name: field(page, name) for name in ("IPv6_DnsServerId", "IPv6_Sec_DnsServerId", "IPv6_DomainName")}
        wanted = {"IPv6_DnsServerId": PREFIX + ":53", "IPv6_Sec_DnsServerId": PREFIX + ":54",
                  "IPv6_DomainName": "lab.example"}
        if shown != wanted:
            nd.fail("the page shows %r, not %r:\n%s\ndnsmasq's log:\n%s" % (shown, wanted, page, nd.read(log)))
        search_list(address, root, log)
        not_renewed(log, "the suffixes came only with the renewal")
        # The device down and up: the kernel drops the leased address with it; the card puts
        # it on again once its link-local address passed DAD again.
        subprocess.run(["ip", "link", "set", DEV, "down"], check=True)
        eventually(lambda: address not in passed(PREFIX), "the leased address stayed while down", log, 20)
        subprocess.run(["ip", "link", "set", DEV, "up"], check=True)
        eventually(lambda: address in passed(PREFIX), "the leased address did not come back", log, 40)
        not_renewed(log, "the leased address came back only with the renewal")
        nd.print_from_far_side(address, job)
        nd.printed(printer, root, 2, job)
        eventually(lambda: "DHCPRENEW" in nd.read(log), "no renewal in dnsmasq's log", log, 150)
        search_list(address, root, log)
        if address not in passed(PREFIX):
            nd.fail("the address went with the renewal: %r" % addresses6())
        print("PASS")
    finally:
        if printer is not None:
            printer.stop()
        nd.end(server)


def not_renewed(log, what):
    """Fails when dnsmasq already logged a renewal."""
    if "DHCPRENEW" in nd.read(log):
        nd.fail("%s:\n%s" % (what, nd.read(log)))


def search_list(address, root, log, deadline=30):
    """Waits until the page "/network_id.htm" lists the server's search list as the suffixes."""
    wanted, seen = ["lab.example", "printers.example"], {}

    def listed():
        page = served_page(address, "/network_id.htm", root + "/jar")
        suffixes = re.findall(r'<select name="DNSSuffix_list"[^>]*>(.*?)</select>', page, re.S | re.I)
        seen["page"] = page
        seen["listed"] = [t.strip() for t in re.findall(r"<option[^>]*>([^<]*)", suffixes[0], re.I)] if suffixes else []
        return seen["listed"] == wanted

    nd.eventually(listed, lambda: "the page lists the suffixes %r, not the server's search list %r:\n%s\ndnsmasq's log:\n%s"
                  % (seen["listed"], wanted, seen["page"], nd.read(log)), deadline)


MANUAL = PREFIX + ":99"


def manual(host, root):
    """No router, no DHCPv6 server: the administrator sets a manual address on the page
    "/tcpipv6.htm", reached at the card's link-local address; the card puts it on its device
    (DAD passed) and prints there. Restarted on the same run folder with the device emptied,
    the card puts the address on again, prints there and the page shows it."""
    printer = None
    try:
        subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                       check=True)
        for run in ("set", "restarted"):
            without_ipv6_of_its_own()
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            printer.wait_line("Finished with Netvora Startup", 120)
            nd.eventually(lambda: passed("fe80:"), "no link-local address passed DAD: %r" % addresses6())
            local = passed("fe80:")[0]
            jar = root + "/jar-" + run
            page = served_page(local, "/tcpipv6.htm", jar)
            if run == "set":
                if field(page, "Manual_Ipv6") != "":
                    nd.fail("a fresh card shows a manual address:\n" + page)
                form = ["IP6_Enable=on", "StatelessAdrs=on", "DHCPpolicy=DHCPState", "Ipv6_Manual=on",
                        "Manual_Ipv6=" + MANUAL, "Prefix_length=64", "Apply=Apply", "CSRFToken=" + (field(page, "CSRFToken") or "")]
                args = [a for f in form for a in ("--data-urlencode", f)]
                code, body = far_page(local, "/tcpipv6.htm/config", jar, *args)
                if code != 200 or "The settings were applied." not in body:
                    nd.fail("the manual address was refused (%d):\n%s" % (code, body))
            nd.eventually(lambda: MANUAL in passed(PREFIX),
                          lambda: "the manual address is not on the device (%s): %r" % (run, addresses6()), 60)
            job = b"\x1b%-12345X@PJL\r\nmanual " + run.encode() + b"\r\n" + bytes(range(256)) * 8 + b"\x1b%-12345X"
            nd.print_from_far_side(MANUAL, job)
            nd.printed(printer, root, 1 if run == "set" else 2, job)
            if run == "restarted":
                page = served_page(local, "/tcpipv6.htm", jar)
                if field(page, "Manual_Ipv6") != MANUAL or field(page, "Prefix_length") != "64":
                    nd.fail("the page does not show the manual address after the restart:\n" + page)
            stopped(printer)
            printer = None
        print("PASS")
    finally:
        if printer is not None:
            printer.stop()


def stopped(printer):
    """Stops the printer, which a later failure then does not report as ended early."""
    printer.stop()
    nd.CURRENT[:] = []


def decline(host, root):
    """The one address dnsmasq can lease is held on the far side: the card's DAD finds it, the
    card declines it (dnsmasq logs the Decline) and does not keep it on its device."""
    printer = server = holder = None
    log = root + "/dnsmasq.log"
    taken = PREFIX + ":150"
    try:
        subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                       check=True)
        # The holder: a namespace of its own on the far side's link (a macvlan of far0).
        holder = far("unshare", "--net", "sleep", "600")
        inside = ["nsenter", "--net=/proc/%d/ns/net" % holder_pid(holder)]
        subprocess.run([RUN, "--far", "ip", "link", "add", "hold0", "link", FAR_DEV, "type", "macvlan", "mode",
                        "bridge"], check=True)
        subprocess.run([RUN, "--far", "ip", "link", "set", "hold0", "netns", str(holder_pid(holder))], check=True)
        subprocess.run(inside + ["ip", "link", "set", "hold0", "up"], check=True)
        subprocess.run(inside + ["ip", "-6", "addr", "add", taken + "/64", "dev", "hold0", "nodad"], check=True)
        server = dnsmasq(root, log, "--dhcp-range=" + taken + "," + taken + ",64,2m", "--domain=lab.example")
        without_ipv6_of_its_own()
        printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
        printer.wait_line("Finished with Netvora Startup", 120)
        eventually(lambda: "DHCPDECLINE" in nd.read(log), "no Decline in dnsmasq's log", log, 90)
        nd.eventually(lambda: not any(a.startswith(taken + "/") for a in addresses6()),
                      "the duplicate stays on the device: %r" % addresses6(), 20)
        print("PASS")
    finally:
        if printer is not None:
            printer.stop()
        nd.end(server)
        nd.end(holder)


# The DHCPv6 policy against what the link's router advertises, as the web page names the
# policies: dnsmasq's mode (None: no router, DHCPv6 only), the flags rdisc6 must see in its
# advertisement (managed, other), and per policy what the card sends to the DHCPv6 servers
# (1 Solicit, 3 Request, 11 Information-Request; a third set: the types it may also send) and
# whether it takes a leased address.
POLICIES = {"0": "DHCPStartup", "1": "DHCPState", "2": "DHCPRouter"}
LEASES = PREFIX + ":100," + PREFIX + ":1ff"
ROWS = [
    ("no router", None, None, {"0": ({1, 3}, True), "1": ({1, 3}, True), "2": (set(), False)}),
    ("no flags", PREFIX + ":,ra-only,64,1h", (False, False),
     {"0": ({1}, False), "1": (set(), False), "2": (set(), False)}),
    # Policy 0 solicits at the start, and the advertisement that answers the card's first
    # solicitation may stop that client before its first Solicit left.
    ("other only", PREFIX + ":,ra-stateless,64,1h", (False, True),
     {"0": ({11}, False, {1}), "1": (set(), False), "2": ({11}, False)}),
    ("managed", LEASES + ",slaac,64,1h", (True, True),
     {"0": ({1, 3}, True), "1": (set(), False), "2": ({1, 3}, True)}),
]


def advertised_flags():
    """The managed and other-configuration flags of the advertisement rdisc6 gets on the card's
    device (None: no advertisement); rdisc6 solicits from a link-local address of its own."""
    subprocess.run(["ip", "-6", "addr", "replace", "fe80::ff/64", "dev", DEV, "nodad"], check=True)
    out = subprocess.run(["rdisc6", "-1", "-w", "3000", DEV], capture_output=True, text=True).stdout
    m = re.search(r"Stateful address conf\.\s*:\s*(\w+).*?Stateful other conf\.\s*:\s*(\w+)", out, re.S)
    return (m.group(1) == "Yes", m.group(2) == "Yes") if m else None


class Capture:
    """tshark on the far side: the fields of the frames its capture filter takes, a line each."""

    def __init__(self, root, name, capture_filter, *fields):
        self.path = "%s/%s.fields" % (root, name)
        self.errors = open("%s/%s.tshark" % (root, name), "w")
        self.process = far("tshark", "-l", "-n", "-i", FAR_DEV, "-f", capture_filter, "-T", "fields",
                           *[a for f in fields for a in ("-e", f)], stdout=open(self.path, "w"), stderr=self.errors)
        nd.eventually(lambda: "Capturing on" in nd.read(self.errors.name), "tshark did not start capturing", 60)

    def lines(self):
        return [line.split("\t") for line in nd.read(self.path).splitlines()]

    def end(self):
        nd.end(self.process)
        self.errors.close()


class Dhcpv6Capture(Capture):
    """The DHCPv6 message types the card sends."""

    def __init__(self, root, name):
        super().__init__(root, name, "udp dst port 547", "dhcpv6.msgtype")

    def types(self):
        return {int(t) for line in self.lines() for t in line[0].split(",") if t.isdigit()}


def policy(host, root, chosen):
    """With the policy chosen set on the page "/tcpipv6.htm" (a first start on a quiet link),
    each row's start: what the card sends to the DHCPv6 servers and whether it takes a lease."""
    printer = server = capture = None
    try:
        subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                       check=True)
        if chosen != "1":
            without_ipv6_of_its_own()
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            printer.wait_line("Finished with Netvora Startup", 120)
            nd.eventually(lambda: passed("fe80:"), "no link-local address passed DAD: %r" % addresses6())
            local, jar = passed("fe80:")[0], root + "/jar"
            page = served_page(local, "/tcpipv6.htm", jar)
            form = ["IP6_Enable=on", "StatelessAdrs=on", "DHCPpolicy=" + POLICIES[chosen], "Apply=Apply",
                    "CSRFToken=" + (field(page, "CSRFToken") or "")]
            code, body = far_page(local, "/tcpipv6.htm/config", jar, *[a for f in form for a in ("--data-urlencode", f)])
            if code != 200 or "The settings were applied." not in body:
                nd.fail("the policy was refused (%d):\n%s" % (code, body))
            stopped(printer)
            printer = None
        for number, (what, mode, flags, outcomes) in enumerate(ROWS):
            sent, leases, maybe = (outcomes[chosen] + (set(),))[:3]
            log = "%s/dnsmasq-%d.log" % (root, number)
            if os.path.exists(root + "/leases6"):
                os.remove(root + "/leases6")
            options = ["--dhcp-range=" + LEASES + ",64,1h"] if mode is None else ["--enable-ra", "--dhcp-range=" + mode]
            server = dnsmasq(root, log, *options, "--dhcp-option=option6:dns-server,[%s:53]" % PREFIX)
            without_ipv6_of_its_own()
            if mode is not None:
                nd.eventually(lambda: advertised_flags() is not None, "rdisc6 got no advertisement (%s)" % what, 30)
                if advertised_flags() != flags:
                    nd.fail("%s: dnsmasq advertises %r, not %r" % (what, advertised_flags(), flags))
                without_ipv6_of_its_own()
            capture = Dhcpv6Capture(root, "row%d" % number)
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            printer.wait_line("Finished with Netvora Startup", 120)
            nd.eventually(lambda: passed("fe80:"), "no link-local address passed DAD: %r" % addresses6())
            if mode is not None:  # the advertisement taken: its stateless address is there
                nd.eventually(lambda: [a for a in passed(PREFIX) if not a.startswith(PREFIX + ":1")],
                              lambda: "%s: no stateless address: %r" % (what, addresses6()))
            leased = lambda: [a for a in passed(PREFIX) if a.startswith(PREFIX + ":1")]
            if sent:
                nd.within(lambda: sent <= capture.types() and (not leases or leased()), 60)
            time.sleep(8)  # what else the card sends by then (a negative check cannot fail later)
            seen = capture.types()
            if not sent <= seen <= sent | maybe or bool(leased()) != leases:
                nd.fail("policy %s, %s: the card sent %r (wanted %r), leased %r (wanted %s)\ndnsmasq's log:\n%s"
                        % (chosen, what, sorted(seen), sorted(sent), leased(), leases, nd.read(log)))
            print("policy %s, %s: sent %r, leased %r" % (chosen, what, sorted(seen), leased()))
            stopped(printer)
            printer = None
            capture.end()
            capture = None
            nd.end(server)
            server = None
        print("PASS")
    finally:
        if printer is not None:
            printer.stop()
        if capture is not None:
            capture.end()
        nd.end(server)


def holder_pid(process):
    """The pid of the holder's sleep (unshare execs it), once it runs in its namespace."""
    end = time.time() + 10
    while time.time() < end:
        try:
            if open("/proc/%d/ns/net" % process.pid) and os.readlink("/proc/%d/ns/net" % process.pid) != \
                    os.readlink("/proc/%s/ns/net" % os.environ["ZVK_NETNS_FAR_PID"]):
                return process.pid
        except OSError:
            pass
        time.sleep(0.05)
    nd.fail("the holder's namespace did not come up")


def main():
    host = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "decline":
        with run_folder("dhcpv6-decline") as root:
            decline(host, root)
        return
    if len(sys.argv) > 3 and sys.argv[2] == "policy":
        with run_folder("dhcpv6-policy" + sys.argv[3]) as root:
            policy(host, root, sys.argv[3])
        return
    if len(sys.argv) > 2 and sys.argv[2] == "manual":
        with run_folder("ipv6-manual") as root:
            manual(host, root)
        return
    if len(sys.argv) > 2 and sys.argv[2] == "dhcpv6":
        with run_folder("dhcpv6") as root:
            dhcpv6(host, root)
        return
    with run_folder("ipv6") as root:
        printer = radvd = solicitations = None
        try:
            subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                           check=True)
            radvd = dnsmasq(root, None, "--enable-ra", "--dhcp-range=" + PREFIX + ":,ra-only,64,1h",
                            "--ra-param=" + FAR_DEV + ",4,600")
            without_ipv6_of_its_own()
            # The card's router solicitations as the far side sees them: from its link-local
            # address, to all routers, its MAC address in the source link-layer option.
            solicitations = Capture(root, "rs", "icmp6 and ip6[40] == 133", "ipv6.src", "ipv6.dst",
                                    "icmpv6.opt.linkaddr")
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            printer.wait_line("Finished with Netvora Startup", 120)
            nd.eventually(lambda: passed("fe80:"), "no link-local address passed DAD: %r" % addresses6())
            local = passed("fe80:")[0]
            mac = re.search(r"link/ether (\S+)", subprocess.run(["ip", "-o", "link", "show", "dev", DEV],
                                                                capture_output=True, text=True).stdout).group(1)
            nd.eventually(lambda: [local, "ff02::2", mac] in solicitations.lines(),
                          lambda: "no router solicitation of the card (%s, %s): %r"
                          % (local, mac, solicitations.lines()), 30)
            solicitations.end()
            solicitations = None
            nd.eventually(lambda: passed(PREFIX), "no stateless address of the prefix: %r" % addresses6())
            slaac = passed(PREFIX)[0]
            print("link-local %s, stateless %s" % (passed("fe80:")[0], slaac))
            # The pages read the card's tables: its two addresses on the home page, the
            # advertised prefix among the address page's prefixes.
            jar, seen = root + "/jar", {}

            def listed():
                seen["page"] = served_page(local, "/index.html", jar)
                rows = address_rows(seen["page"])
                return rows.get(str(ipaddress.ip_address(local))) == "Link-Local" and \
                    rows.get(str(ipaddress.ip_address(slaac))) == "Stateless"

            nd.eventually(listed, lambda: "the home page does not list %s and %s:\n%s" % (local, slaac, seen["page"]))
            offered = re.compile(r'<OPTION value="64"[^>]*>\s*' + re.escape(PREFIX) + r':(?![0-9a-f:])')

            def offers():
                seen["page"] = served_page(local, "/tcpipv6.htm", jar)
                return offered.search(seen["page"]) is not None

            nd.eventually(offers, lambda: "/tcpipv6.htm does not offer %s:/64:\n%s" % (PREFIX, seen["page"]))
            # The advertising far side among the default routers, with at most the 600 s it
            # advertised left (none but it advertises on the link).
            router = far_link_local()

            def routes():
                seen["page"] = served_page(local, "/tcp_summary.htm", jar)
                return 0 < default_routers(seen["page"]).get(router, 0) <= 600

            nd.eventually(routes, lambda: "/tcp_summary.htm does not list the router %s:\n%s" % (router, seen["page"]))
            if list(default_routers(seen["page"])) != [router]:
                nd.fail("the default routers are not the far side's alone: %r" % default_routers(seen["page"]))
            job = b"\x1b%-12345X@PJL\r\nIPv6 job\r\n" + bytes(range(256)) * 64 + b"\x1b%-12345X"
            nd.print_from_far_side(slaac, job)
            nd.printed(printer, root, 1, job)
            # The device down and up: the link-local address comes back through DAD, and with
            # the next advertisement a stateless address; printing goes on there.
            subprocess.run(["ip", "link", "set", DEV, "down"], check=True)
            nd.eventually(lambda: not passed("fe80:"), "the link-local address stayed while down: %r" % addresses6(), 20)
            subprocess.run(["ip", "link", "set", DEV, "up"], check=True)
            nd.eventually(lambda: passed("fe80:"), lambda: "no link-local address after the device came up: %r"
                          % addresses6())
            nd.eventually(lambda: passed(PREFIX), lambda: "no stateless address after the device came up: %r"
                          % addresses6())
            nd.print_from_far_side(passed(PREFIX)[0], job)
            nd.printed(printer, root, 2, job)
            print("PASS")
        finally:
            if printer is not None:
                printer.stop()
            if solicitations is not None:
                solicitations.end()
            nd.end(radvd)


if __name__ == "__main__":
    main()
