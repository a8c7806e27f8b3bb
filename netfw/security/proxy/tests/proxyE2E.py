#!/usr/bin/env python3
"""The TLS proxy and the route service as a local client meets them: `./run printer`'s zvkhost
on the card's end of a veth (`netns-run --pair`), the card at 10.77.0.10/24, the servers on the
far side at 10.77.0.2. This test's processes run in the card's namespace and reach the card at
the loopback address: in the card's default execution mode (1) both services listen on the
loopback address only, and a peer of another host cannot reach them.

- A python client has the card connect to a python server that speaks clear text first and
  then TLS: the clear bytes, then TLS with the test CA given by the client (command 5), the
  server's name checked (command 4); 200 KB of random bytes relayed byte for byte both ways.
- `openssl s_server -Verify 1`: the server sees the card's identity certificate as the client's;
  the certificate answer (17) read by `openssl x509`, the chain answer (18) and the accept-any
  chain (103) by `openssl pkcs7 -print_certs`.
- A wrong server name, an expired server certificate (the printer's clock given as its PML
  date) and one the CA did not sign (the printer's certificate service, asked for a second
  opinion, finds it untrusted): 8; command 102 gets the refused certificate, marked 17.
- A peer on the far side is cut without an answer; the 13th client gets 10.
- The route answers for on-link, routed, unknown and refused destinations and names; names the
  card's resolver asks of dnsmasq on the far side (its name server set at the telnet console):
  on-link, routed, not resolvable (an unknown name, and one with an IPv6 address only while the
  card runs without IPv6), each query seen in dnsmasq's log.
- A bounded hostile soak of both ports for 60 s (SOAK_SECONDS; random bytes, cut and overlong
  packets, random commands, dropped connections) while a server never answers its handshake: a
  normal client relays during and after it.
Every wait has a deadline."""
import os
import random
import re
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

import netdevE2E as nd
from zvkPrinter import Printer, run_folder

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
CARD, FAR, LOCAL = "10.77.0.10", "10.77.0.2", "127.0.0.1"
CURRENT = []
FAR_PROCESSES = []  # every far-side process started, ended when the test ends on any path


def fail(text):
    if CURRENT:
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


def eventually(check, what, deadline=60):
    end = time.time() + deadline
    while True:
        got = check()
        if got:
            return got
        if time.time() > end:
            fail(what() if callable(what) else what)
        if CURRENT:
            CURRENT[0].pump(0.2)
        else:
            time.sleep(0.2)


def openssl(*args, data=None, cwd=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60, cwd=cwd)
    if r.returncode != 0:
        fail("openssl %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r.stdout


def make_certificates(d):
    """A test CA; a server certificate it signed (names server.test and 10.77.0.2); an expired
    one; one of another CA."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-subj", "/CN=Proxy Test CA", "-days", "30", cwd=d)
    with open(os.path.join(d, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:server.test,IP:%s\n" % FAR)
    for name in ("srv", "exp"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=server.test", cwd=d)
    openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "30",
            "-extfile", "san.ext", "-out", "srv.pem", cwd=d)
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=c\n[c]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\nserial=ca.srl\npolicy=p\n"
                "default_md=sha256\nunique_subject=no\ncopy_extensions=copy\n[p]\ncommonName=supplied\n")
    open(os.path.join(d, "index.txt"), "w").close()
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "exp.csr",
            "-out", "exp.pem", "-startdate", "20200101000000Z", "-enddate", "20210101000000Z", "-notext", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
            "-subj", "/CN=server.test", "-days", "30", "-addext", "subjectAltName=DNS:server.test", cwd=d)


# ---- the far side's servers

def clear_then_tls_server(port, d):
    """Answers "HELLO\\n" in clear with "READY\\n", then runs TLS and echoes everything."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "srv.pem"), os.path.join(d, "srv.key"))
    listener = socket.create_server((FAR, port))
    listener.settimeout(120)
    while True:
        try:
            s, _ = listener.accept()
        except OSError:
            return
        s.settimeout(60)
        try:
            got = b""
            while not got.endswith(b"\n"):
                chunk = s.recv(1)
                if not chunk:
                    raise OSError("closed")
                got += chunk
            if got != b"HELLO\n":
                raise OSError("not a greeting")
            s.sendall(b"READY\n")
            t = ctx.wrap_socket(s, server_side=True)
            while True:
                data = t.recv(65536)
                if not data:
                    break
                t.sendall(data)
        except (OSError, ssl.SSLError):
            pass
        finally:
            s.close()


def far(*args):
    """A process on the far side; its input stays open (s_server ends a connection at its end)."""
    p = subprocess.Popen([RUN, "--far", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    FAR_PROCESSES.append(p)
    return p


def far_listens(*ports):
    """Waits until the far side listens on every TCP port (a server just started)."""
    def up():
        r = subprocess.run([RUN, "--far", "ss", "-Hltn"], capture_output=True, text=True)
        return all(re.search(r":%d\s" % port, r.stdout) for port in ports)
    eventually(up, "the far side does not listen on %s" % (ports,), 30)


def end_far_processes():
    for p in FAR_PROCESSES:
        if p.poll() is None:
            p.kill()
        try:
            p.communicate(timeout=10)
        except (subprocess.TimeoutExpired, ValueError, OSError):
            pass


# ---- the proxy's packets

def packet(command, data=b""):
    return bytes([command]) + struct.pack(">I", len(data)) + data


def recv_exact(s, n, deadline=30):
    s.settimeout(deadline)
    got = b""
    while len(got) < n:
        chunk = s.recv(n - len(got))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(got), n))
        got += chunk
    return got


def closed(s, deadline=20):
    """The card closed the socket (nothing more comes)."""
    s.settimeout(deadline)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Client:
    def __init__(self):
        self.s = socket.create_connection((LOCAL, 52577), timeout=20)

    def command(self, command, data=b""):
        """A command answered with one byte: that byte."""
        self.s.sendall(packet(command, data))
        return recv_exact(self.s, 1)[0]

    def answer(self, command, data=b""):
        """A command answered with a certificate or chain answer: (head bytes, body)."""
        self.s.sendall(packet(command, data))
        head = recv_exact(self.s, 2, 60)
        if head[1] not in (17, 18, 103):
            return head[:1], b""
        n = struct.unpack(">I", recv_exact(self.s, 4))[0]
        return head, recv_exact(self.s, n)

    def setup(self, port, ca=None, identity=None, host=FAR, name=None):
        for command, data in ((5, ca), (4, identity), (2, host.encode() if host else None),
                              (1, name.encode() if name else None), (3, str(port).encode())):
            if data is not None:
                r = self.command(command, data)
                if r != 0:
                    fail("command %d answered %d" % (command, r))
        r = self.command(101)
        if r != 0:
            fail("the connect answered %d" % r)

    def close(self):
        self.s.close()


def relay_check(d):
    ca = open(os.path.join(d, "ca.pem"), "rb").read()
    c = Client()
    c.setup(4434, ca=ca, identity=b"server.test")
    c.s.sendall(packet(11, b"HELLO\n"))
    if recv_exact(c.s, 6) != b"READY\n":
        fail("the clear reply did not come through")
    r = c.command(100)
    if r != 0:
        fail("TLS start answered %d" % r)
    data = random.Random(115).randbytes(200000)
    back = []
    reader = threading.Thread(target=lambda: back.append(recv_exact(c.s, len(data), 60)))
    reader.start()
    for k in range(0, len(data), 7777):
        c.s.sendall(data[k:k + 7777])
    reader.join(90)
    if not back or back[0] != data:
        fail("the relayed bytes differ")
    c.close()


def s_server_checks(d):
    ca = open(os.path.join(d, "ca.pem"), "rb").read()
    server = far("openssl", "s_server", "-accept", "%s:4433" % FAR, "-cert", os.path.join(d, "srv.pem"),
                 "-key", os.path.join(d, "srv.key"), "-Verify", "1", "-CAfile", os.path.join(d, "ca.pem"),
                 "-naccept", "3")
    far_listens(4433)
    # The chain answer.
    c = Client()
    c.setup(4433, ca=ca, identity=b"server.test")
    if c.command(18) != 0:
        fail("18 refused")
    head, body = c.answer(100)
    if head != b"\x00\x12":
        fail("chain answer head %r" % head)
    out = openssl("pkcs7", "-print_certs", data=body).decode()
    if "subject=CN = server.test" not in out:
        fail("the chain answer does not hold the server's certificate:\n" + out)
    c.s.sendall(b"through the proxy\n")
    c.close()
    # The certificate answer.
    c = Client()
    c.setup(4433, ca=ca, identity=b"SERVER.test")
    c.command(17)
    head, body = c.answer(100)
    if head != b"\x00\x11":
        fail("certificate answer head %r" % head)
    out = openssl("x509", "-inform", "DER", "-noout", "-subject", data=body).decode()
    if "server.test" not in out:
        fail("the certificate answer is not the server's: " + out)
    c.close()
    # Accept any certificate: the chain marked 103, from a server of another CA.
    c = Client()
    c.setup(4433)
    head, body = c.answer(103)
    if head != b"\x00\x67":
        fail("accept-any answer head %r" % head)
    openssl("pkcs7", "-print_certs", data=body)
    c.close()
    try:
        out = server.communicate(timeout=30)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        server.kill()
        out = server.communicate()[0].decode(errors="replace")
    if "through the proxy" not in out:
        fail("s_server did not get the relayed text:\n" + out)
    if "QV Netvora" not in out and "BEGIN CERTIFICATE" not in out:
        fail("s_server saw no client certificate:\n" + out)


def refusals(d):
    ca = open(os.path.join(d, "ca.pem"), "rb").read()
    servers = [far("openssl", "s_server", "-quiet", "-accept", "%s:%d" % (FAR, port), "-cert",
                   os.path.join(d, cert + ".pem"), "-key", os.path.join(d, cert + ".key"))
               for port, cert in ((4435, "exp"), (4436, "other"), (4437, "srv"))]
    far_listens(4435, 4436, 4437)
    by_port = dict(zip((4435, 4436, 4437), servers))
    for port, identity, what in ((4437, b"wrong.test", "a wrong server name"), (4435, b"server.test", "an expired server"),
                                 (4436, b"server.test", "a server the CA did not sign")):
        server = by_port[port]
        c = Client()
        c.setup(port, ca=ca, identity=identity)
        try:
            r = c.command(100)
        except socket.timeout:
            server.kill()
            fail("%s: no answer to the TLS start within 30 s; s_server printed:\n%s" %
                 (what, server.communicate()[0].decode(errors="replace")))
        if r != 8:
            fail("%s answered %d, not 8" % (what, r))
        if not closed(c.s):
            fail("the connection to %s stays open" % what)
        c.close()
    # Command 102 against the unsigned one: the certificate, marked as failed.
    c = Client()
    c.setup(4436, ca=ca, identity=b"server.test")
    c.command(17)
    head, body = c.answer(102)
    if head != b"\x11\x11" or not body:
        fail("102 answered %r" % head)
    c.close()
    for s in servers:
        s.kill()
        s.wait()


def admission_checks():
    # From the far side: cut without an answer.
    r = subprocess.run([RUN, "--far", sys.executable, __file__, "--far-peer"], capture_output=True, text=True,
                       timeout=60)
    if r.stdout.strip() != "cut":
        fail("a peer on the far side: " + r.stdout + r.stderr)
    # Twelve clients; the thirteenth gets 10.
    clients = [Client() for _ in range(12)]
    for c in clients:
        if c.command(0) != 0:
            fail("a client of the twelve is not served")
    extra = socket.create_connection((LOCAL, 52577), timeout=20)
    if recv_exact(extra, 1) != b"\x0a" or not closed(extra):
        fail("the thirteenth client did not get 10")
    extra.close()
    for c in clients:
        c.close()


def far_peer():
    try:
        s = socket.create_connection((CARD, 52577), timeout=20)
    except OSError:
        print("cut")
        return
    s.sendall(packet(10))
    print("cut" if closed(s) else "served")


def route(command, data):
    with socket.create_connection((LOCAL, 52578), timeout=20) as s:
        s.sendall(packet(command, data))
        got = recv_exact(s, 1, 30)
        if not closed(s):
            fail("the route service keeps the connection")
        return got[0]


def route_checks():
    # The card's own network is 127.0.0.1/8 with the gateway 127.0.0.1.
    cases = [(2, b"127.0.0.9", 100), (2, b"127.1.2.3/24", 100), (2, b"10.77.0.2", 101),
             (2, b"224.0.0.5", 2), (2, b"not-an-address", 2), (2, b"::1", 2), (1, b"127.0.0.9", 100),
             (1, b"10.77.0.2", 101), (1, b"", 1), (1, b"no-such-host.invalid", 13), (200, b"", 0), (5, b"x", 9)]
    for command, data, want in cases:
        got = route(command, data)
        if got != want:
            fail("route %d %r answered %d, not %d" % (command, data, got, want))
    with socket.create_connection((LOCAL, 52578), timeout=20) as s:
        s.sendall(packet(2, b"127.0.0.9") + b"9")
        if recv_exact(s, 1)[0] != 11:
            fail("a request longer than its length field is not refused with 11")


# Names dnsmasq holds, and the route answer of each: the card's own network is 127.0.0.0/8; the
# card runs without IPv6 here, so it asks for IPv4 addresses only and a name with none is unknown.
DNS_NAMES = [("onlink.lab.test", "127.0.0.9", 100), ("far.lab.test", FAR, 101), ("nowhere.lab.test", None, 13),
             ("six.lab.test", "2001:db8:9::1", 13)]


def named_route_checks(root):
    """dnsmasq on the far side as the card's name server: a request naming a host it resolves
    answers that host's route; a name it does not know answers 13."""
    log = os.path.join(root, "dnsmasq.log")
    far("dnsmasq", "--no-daemon", "--listen-address=" + FAR, "--bind-interfaces", "--no-resolv", "--no-hosts",
        "--local=/test/", "--address=/probe.test/127.0.0.9", "--log-queries", "--log-facility=" + log,
        *["--host-record=%s,%s" % (name, address) for name, address, _ in DNS_NAMES if address])
    eventually(lambda: "started" in nd.read(log), "dnsmasq did not start", 30)
    console = nd.Console()
    console.change("dns-svr " + FAR)
    console.save()
    # A fresh name at each try (a name the card found missing is cached as missing).
    tries = iter(range(1000))

    def resolves():
        try:
            return route(1, b"n%d.probe.test" % next(tries)) == 100
        except OSError:
            return False
    eventually(resolves, lambda: "the card does not resolve names through dnsmasq; its log:\n" + nd.read(log), 90)
    for name, address, want in DNS_NAMES:
        got = route(1, name.encode())
        if got != want:
            fail("route 1 %s answered %d, not %d; dnsmasq logged:\n%s" % (name, got, want, nd.read(log)))
        eventually(lambda: re.search(r"query\[A+\] %s from " % re.escape(name), nd.read(log)),
                   lambda: "the card did not ask dnsmasq for %s:\n%s" % (name, nd.read(log)), 30)


def silent_server(port):
    """Accepts and never answers (a TLS server that never sends its hello)."""
    listener = socket.create_server((FAR, port))
    held = []
    listener.settimeout(300)
    while True:
        try:
            s, _ = listener.accept()
        except OSError:
            return
        held.append(s)


def hostile_peer(port, seed, end, counts):
    """Random bytes, cut packets, overlong lengths, packets of random commands, dropped
    connections, until the end."""
    rng = random.Random(seed)
    while time.time() < end:
        try:
            with socket.create_connection((LOCAL, port), timeout=5) as s:
                kind = rng.randrange(5)
                if kind == 0:
                    s.sendall(rng.randbytes(rng.randrange(1, 4000)))
                elif kind == 1:
                    p = packet(rng.randrange(256), rng.randbytes(rng.randrange(0, 300)))
                    s.sendall(p[:rng.randrange(1, len(p) + 1)])
                elif kind == 2:
                    s.sendall(bytes([rng.randrange(256)]) + struct.pack(">I", rng.choice(
                        [21252, 0x7fffffff, 0x80000000, 0xffffffff, 1500, 1496])) + rng.randbytes(64))
                elif kind == 3:
                    for _ in range(rng.randrange(1, 20)):
                        s.sendall(packet(rng.choice([0, 1, 2, 3, 4, 10, 11, 16, 17, 18, 100, 101, 103, 104, 105, 200,
                                                     rng.randrange(256)]), rng.randbytes(rng.randrange(0, 40))))
                if rng.randrange(2):
                    s.settimeout(0.2)
                    try:
                        s.recv(65536)
                    except OSError:
                        pass
                counts[kind] = counts.get(kind, 0) + 1
        except OSError:
            counts["refused"] = counts.get("refused", 0) + 1


def soak_checks(d):
    """Hostile peers on both ports for SOAK_SECONDS, and a server that never answers its
    handshake, while a normal client relays; afterwards a normal client relays again."""
    seconds = float(os.environ.get("SOAK_SECONDS", "60"))
    silent = far(sys.executable, __file__, "--silent-server", "4438")
    far_listens(4438)
    # A handshake that never ends holds only its own connection.
    stalled = Client()
    stalled.setup(4438)
    stalled.s.sendall(packet(100))
    end = time.time() + seconds
    counts = {}
    peers = [threading.Thread(target=hostile_peer, args=(port, port * 10 + k, end, counts), daemon=True)
             for port in (52577, 52578) for k in range(3)]
    for t in peers:
        t.start()
    relay_check(d)
    for t in peers:
        t.join(seconds + 60)
        if t.is_alive():
            fail("a hostile peer did not end")
    stalled.close()
    silent.kill()
    silent.wait()
    relay_check(d)
    route_checks()
    print("soak: %r" % counts)


def main():
    if sys.argv[1] == "--silent-server":
        silent_server(int(sys.argv[2]))
        return
    if sys.argv[1] == "--clear-server":
        clear_then_tls_server(int(sys.argv[2]), sys.argv[3])
        return
    if sys.argv[1] == "--far-peer":
        far_peer()
        return
    host = sys.argv[1]
    with run_folder("proxy-e2e") as root:
        d = os.path.join(root, "certs")
        os.makedirs(d)
        make_certificates(d)
        # The card's end of the veth carries the card's traffic to the far side (the card's
        # own configuration keeps its loopback address: no DHCP server on this link).
        subprocess.run(["ip", "addr", "add", CARD + "/24", "dev", DEV], check=True)
        # The printer's certificate service, the second opinion on a chain the CA does not
        # make: this printer finds the test's chains untrusted.
        os.makedirs(os.path.join(root, "printer-ws"))
        with open(os.path.join(root, "printer-ws", "netvoracertificatemanagement-VerifySSLServerCertificate.xml"),
                  "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/'
                    'soap-envelope"><s:Body><Response><Result>16</Result></Response></s:Body></s:Envelope>')
        # The printer's clock (its PML date and time): with it the card tests certificate dates.
        now = time.gmtime()
        objects = os.path.join(root, "pml-objects.txt")
        with open(objects, "w") as f:
            f.write("1.1.2.17 binary 0x%02x%02x%02x%02x%02x%02x%02x00\n" % (
                now.tm_year - 2000, now.tm_mon, now.tm_mday, (now.tm_wday + 1) % 7 + 1, now.tm_hour, now.tm_min,
                now.tm_sec))
        printer = Printer(host, root, "--pml-objects", objects)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)

            def up():
                try:
                    socket.create_connection((LOCAL, 52577), timeout=2).close()
                    socket.create_connection((LOCAL, 52578), timeout=2).close()
                    # The card's identity is made at its first start: HTTPS serves it then.
                    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                    ctx.check_hostname = False
                    ctx.verify_mode = ssl.CERT_NONE
                    with ctx.wrap_socket(socket.create_connection((LOCAL, 443), timeout=5)):
                        return True
                except OSError:
                    return False
            eventually(up, "the proxy and the route service do not listen", 120)
            far(sys.executable, __file__, "--clear-server", "4434", d)
            far_listens(4434)
            route_checks()
            named_route_checks(root)
            relay_check(d)
            s_server_checks(d)
            refusals(d)
            admission_checks()
            soak_checks(d)
            printer.pump(0.5)
            printer.stop()
            print("proxy end to end: ok")
        finally:
            end_far_processes()
            printer.stop()


if __name__ == "__main__":
    main()
