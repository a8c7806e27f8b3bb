"""802.1X on the card's wired port through its own Ethernet driver and the MAC model (zvkhost
--netdev card0 --umac): leased by dnsmasq on the far side, the card gets a trusted CA
certificate (InstallCACert over SOAP) and PEAP on its 802.1X page (Apply). The port is then held
(the driver's state 9): the far side's ping is not answered, as only EAPOL passes. hostapd
(wired driver, its own EAP server with a server certificate of that CA) on the far side then
authenticates the card over EAPOL through the driver; once authorised the port opens: ping is
answered again, the card's pages answer curl, which found no connection while it was held, and the
card renews its lease through the port. snmpwalk of the PAE tables (1.0.8802.1.1.1) from the
far side shows the card's one port authenticated, its counters and hostapd as the last EAPOL
source."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webServices", "cm", "tests"))

import netdevE2E as nd  # noqa: E402
import umacE2E as ue  # noqa: E402
from zvkPrinter import run_folder  # noqa: E402

RUN, FAR_DEV = nd.RUN, ue.FAR_DEV
USER, SECRET, SERVER = "printer", "s3cret-pw", "radius.example"
CM = "/qv/xdm/netvora/cm.qvs"


def far(*command, **options):
    return subprocess.run([RUN, "--far", *command], capture_output=True, timeout=120, **options)


def pki(work):
    """A CA and a server certificate it signs (CN SERVER): the paths of ca.pem, server.pem and
    server.key."""
    ca_key, ca, key, csr, cert = (os.path.join(work, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr",
                                                                 "server.pem"))
    steps = [["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "30", "-subj",
              "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign"],
             ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + SERVER],
             ["x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "30"]]
    for step in steps:
        r = subprocess.run(["openssl", *step], capture_output=True, text=True)
        if r.returncode != 0:
            nd.fail("openssl %s: %s" % (step[0], r.stderr))
    return ca, cert, key


def soap(work, address, body, session=None):
    import cmE2E
    path = os.path.join(work, "request.xml")
    with open(path, "wb") as f:
        f.write(cmE2E.envelope(body, session))
    r = far("curl", "-sS", "-k", "--max-time", "60", "-H", "Content-Type: text/xml; charset=utf-8", "--data-binary",
            "@" + path, "https://%s%s" % (address, CM))
    LAST[0] = r.stderr.decode(errors="replace")
    return r.stdout.decode(errors="replace")


LAST = [""]  # the last request's errors


def install_ca(work, address, ca):
    import base64
    start = ("<bsi:StartSession><RequestTicket><bsi:Credentials><UserNameToken>admin</UserNameToken><Password>any"
             "</Password></bsi:Credentials><bsi:RequestedLanguage>en</bsi:RequestedLanguage><bsi:RequestedRole>Admin"
             "</bsi:RequestedRole></RequestTicket></bsi:StartSession>")
    # the web services come up a little after the lease
    replies = []
    nd.eventually(lambda: replies.append(soap(work, address, start)) or "SessionID>" in replies[-1],
                  lambda: "no Admin session: %r %s" % (replies[-1][-600:], LAST[0]), 60)
    m = re.search(r"SessionID>([0-9A-Fa-f-]{36})<", replies[-1])
    if m is None:
        nd.fail("no Admin session: %s" % replies[-1][-600:])
    with open(ca, "rb") as f:
        pem = f.read()
    install = ("<cm:InstallCACert><InstallCACertData><CertReqType>cm:Cert-CA</CertReqType><Certificate>%s"
               "</Certificate></InstallCACertData></cm:InstallCACert>" % base64.b64encode(pem).decode())
    # refused while the card's security store is still starting
    nd.eventually(lambda: replies.append(soap(work, address, install, m.group(1))) or "Success" in replies[-1],
                  lambda: "InstallCACert: %s" % replies[-1][-600:], 60)
    soap(work, address, "<bsi:EndSession/>", m.group(1))


def enable_peap(work, address):
    """PEAP with the user, its password and the server's name, posted on the 802.1X page: the
    answer (none when the port closed first)."""
    jar = os.path.join(work, "jar")
    base = "https://%s/dot1x_config.htm" % address
    page = far("curl", "-s", "-k", "-m", "30", "-c", jar, "-b", jar, base).stdout.decode(errors="replace")
    token = re.search(r'name="CSRFToken" value="([^"]*)"', page)
    if token is None:
        nd.fail("the 802.1X page has no form:\n" + page[-800:])
    fields = [("dot1x_auth_eap_username", USER), ("dot1x_auth_eap_passwd", SECRET),
              ("dot1x_auth_eap_passwd_conf", SECRET), ("dot1x_auth_eap_enable_peap", "on"),
              ("dot1x_auth_eap_serverid", SERVER), ("dot1x_auth_eap_serverid_match", "on"), ("AuthState", "BLOCK"),
              ("dot1xcfg_apply", "Apply"), ("CSRFToken", token.group(1))]
    hide = re.search(r'name="Hide" value="(\d+)"', page)
    if hide:
        fields.append(("Hide", hide.group(1)))
    data = []
    for k, v in fields:
        data += ["--data-urlencode", "%s=%s" % (k, v)]
    # the port may close before the answer arrives: what the card does next is what counts
    return far("curl", "-s", "-k", "-m", "20", "-L", "-c", jar, "-b", jar, *data,
               base + "/config").stdout.decode(errors="replace")


def answers_ping(address):
    return far("ping", "-c", "1", "-W", "1", address).returncode == 0


def serves_https(address):
    """True when the card's home page answers over HTTPS."""
    r = far("curl", "-s", "-k", "-m", "5", "-o", "/dev/null", "-w", "%{http_code}", "https://%s/" % address)
    return r.stdout.decode(errors="replace").strip() not in ("", "000")


PAE = "1.0.8802.1.1.1.1"


def pae_walk(address):
    """The PAE tables by snmpwalk from the far side: {OID below PAE: (type, value)}."""
    r = far("snmpwalk", "-v2c", "-c", "public", "-t", "2", "-r", "3", "-On", "-Ox", "-m", "", address, PAE)
    cells = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        m = re.match(r"\.%s\.(\S+) = ([\w-]+): ?(.*)$" % re.escape(PAE), line)
        if m:
            cells[m.group(1)] = (m.group(2), m.group(3).strip())
    if not cells:
        nd.fail("snmpwalk of the PAE tables: %r" % (r.stdout + r.stderr))
    return cells


def check_pae(address):
    """The PAE tables of the authorised card: every column of row 1, no row 2."""
    cells = pae_walk(address)
    link = re.search(r"link/ether ([0-9a-f:]{17})", far("ip", "-o", "link", "show", "dev", FAR_DEV).stdout.decode())
    if link is None:
        nd.fail("no address of %s" % FAR_DEV)
    source = link.group(1).replace(":", " ").upper()
    exact = {"1.2.1.1.1": ("INTEGER", "1"), "1.2.1.2.1": ("Gauge32", "1"), "1.2.1.3.1": ("Hex-STRING", "40"),
             "3.1.1.1.1": ("INTEGER", "5"),  # AUTHENTICATED
             "3.1.1.2.1": ("Gauge32", "60"), "3.1.1.3.1": ("Gauge32", "30"), "3.1.1.4.1": ("Gauge32", "30"),
             "3.1.1.5.1": ("Gauge32", "3"), "3.2.1.11.1": ("Gauge32", "2"), "3.2.1.12.1": ("Hex-STRING", source)}
    for name, want in exact.items():
        if cells.get(name) != want:
            nd.fail("PAE %s.%s is %r, not %r; walked:\n%s" % (PAE, name, cells.get(name), want, cells))
    # frames received and sent, an EAPOL-Start, an identity asked and answered, other requests
    for column in (1, 2, 3, 5, 6, 7, 8):
        kind, value = cells.get("3.2.1.%d.1" % column, ("", ""))
        if kind != "Counter32" or int(value) < 1:
            nd.fail("PAE counter %d is %r; walked:\n%s" % (column, cells.get("3.2.1.%d.1" % column), cells))
    columns = {"1.2.1": 4, "3.1.1": 5, "3.2.1": 12}
    wanted = {"%s.%d.1" % (entry, c) for entry, n in columns.items() for c in range(1, n + 1)}
    if set(cells) != wanted:
        nd.fail("the PAE walk has %s, not one row of every column" % sorted(set(cells) ^ wanted))


def lease_ends(leases):
    """The latest end of a lease in dnsmasq's lease file (seconds), 0 without one."""
    ends = [int(line.split()[0]) for line in nd.read(leases).splitlines() if line.split()[:1] != []]
    return max(ends, default=0)


def main():
    host = sys.argv[1]
    with run_folder("umac-dot1x-e2e") as work:
        root = os.path.join(work, "card")
        ca, cert, key = pki(work)
        dnsmasq = printer = hostapd = None
        try:
            dnsmasq = ue.start_dnsmasq(os.path.join(work, "leases"))
            printer, address = ue.leased_printer(host, root)
            install_ca(work, address, ca)
            # held: the port passes EAPOL only, so IPv4 from the far side goes unanswered. A page
            # refused while another configurator holds the session is posted again, as a user would.
            for _ in range(3):
                answer = enable_peap(work, address)
                if nd.within(lambda: not answers_ping(address), 30):
                    break
            else:
                nd.fail("the card answers ping with 802.1X on and no authenticator; the page answered:\n"
                        + answer[-1500:])
            if nd.within(lambda: answers_ping(address), 5):
                nd.fail("the held port passed IPv4")
            if serves_https(address):
                nd.fail("the held port passed a TCP connection")
            users = os.path.join(work, "users")
            with open(users, "w") as f:
                f.write('"%s" PEAP\n"%s" MSCHAPV2 "%s" [2]\n' % (USER, USER, SECRET))
            conf = os.path.join(work, "hostapd.conf")
            with open(conf, "w") as f:
                f.write("interface=%s\ndriver=wired\nieee8021x=1\neapol_version=2\nuse_pae_group_addr=1\n"
                        "eap_server=1\neap_reauth_period=0\neap_user_file=%s\nca_cert=%s\nserver_cert=%s\n"
                        "private_key=%s\n" % (FAR_DEV, users, ca, cert, key))
            log = os.path.join(work, "hostapd.log")
            hostapd = subprocess.Popen([RUN, "--far", "hostapd", "-dd", "-K", "-f", log, conf],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            # the card's identity and the whole PEAP exchange pass the held port
            nd.eventually(lambda: "CTRL-EVENT-EAP-SUCCESS" in nd.read(log),
                          lambda: "hostapd did not authorise the card:\n" + nd.read(log)[-3000:], 90)
            if not re.search(r"EAP-Identity: Peer identity - hexdump_ascii.*\n.*  %s\s" % USER, nd.read(log)):
                nd.fail("hostapd got no identity %r from the card:\n%s" % (USER, "\n".join(
                    l for l in nd.read(log).splitlines() if "dentity" in l or USER in l)[-3000:]))
            nd.eventually(lambda: answers_ping(address), "no ping answer once the port was authorised", 60)
            nd.eventually(lambda: serves_https(address), "the card's pages do not answer once the port was authorised",
                          60)
            check_pae(address)
            # its DHCP goes through the open port too. The renewal at half the lease is sent to
            # the server's address, and hostapd's wired driver listens on port 67 of the far side
            # as well and takes such datagrams first; the rebinding at seven eighths is broadcast
            # and reaches dnsmasq, whose answer the card then takes (on its clock, stepped there)
            # (the card's check of its lease as the port opened may come first: not counted)
            leases = os.path.join(work, "leases")
            clock = printer.control_clock()
            clock.hold()
            stepped = 0
            while stepped < 1500 * 1000:
                before = lease_ends(leases)
                took = clock.step_until(lambda: lease_ends(leases) > before, 3600 * 1000 - stepped, 2000, 0.005,
                                        real_deadline=180)
                if took is None:
                    nd.fail("dnsmasq renewed no lease through the authorised port within an hour of the card's clock "
                            "(lease file: %r)" % nd.read(leases))
                stepped += took
            clock.run()
            printer.stop()
            printer = None
            print("PASS")
        finally:
            if printer is not None:
                printer.stop()
            nd.end(hostapd)
            nd.end(dnsmasq)


if __name__ == "__main__":
    main()
