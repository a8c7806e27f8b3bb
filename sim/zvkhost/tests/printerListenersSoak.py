#!/usr/bin/env python3
"""A bounded hostile soak of every listener of the printer: zvkhost on its own device
(`--netdev`, so that Bonjour runs too, its clock four times faster) on the near end of a veth
(`netns-run --pair`); once its services are up, every TCP port it listens on (peers beside it)
and every UDP port it has bound (peers on the far side: Bonjour takes only what comes through
its device), as `ss` lists them, gets hostile peers at once for SOAK_SECONDS (40): random bytes, overlong lines, slow
senders, connections opened and dropped or reset, and malformed messages of the port's own
protocol (telnet commands and option bytes, LPD commands, HTTP and IPP requests, TLS records,
SNMP and mDNS messages mutated from valid ones). Every peer draws from a random generator with
a fixed seed of its port. Afterwards every service answers a normal client (the console's
prompt, a job printed byte for byte on 9100 and over LPD, the web pages over HTTP and HTTPS,
IPP's printer attributes, an SNMP get, an mDNS answer), the printer printed nothing a sanitizer
or the fault handler reports, and it stops in order. The scan daemon (TCP 3600) is not part of
the printer's run (`./run scanner` starts it): `scanctl_e2e_Soak` soaks it. Every wait has a
deadline."""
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

from zvkPrinter import Printer, run_folder
from telnetConsole import PROMPT, Telnet

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
CARD, MASK = "10.77.0.10", "255.255.255.0"
SECONDS = float(os.environ.get("SOAK_SECONDS", "40"))
WANTED_TCP = {23, 80, 443, 515, 631, 9100}
WANTED_UDP = {161, 5353}
SLOW_PEERS = 4  # slow senders held at once on one port
CURRENT = []


def fail(text):
    if CURRENT:
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-80:])
    sys.exit("FAIL: " + text)


def listeners():
    """(TCP ports listening, UDP ports bound) of the card, from ss."""
    out = subprocess.run(["ss", "-H", "-lntu"], capture_output=True, text=True).stdout
    tcp, udp = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 5:
            continue
        port = int(fields[4].rsplit(":", 1)[1])
        (tcp if fields[0] == "tcp" else udp).add(port)
    return tcp, udp


# ---- valid messages to mutate

def snmp_get(community=b"public", oid=b"\x2b\x06\x01\x02\x01\x01\x07\x00", request_id=1):
    def tlv(tag, body):
        n = len(body)
        length = bytes([n]) if n < 128 else b"\x82" + struct.pack(">H", n)
        return bytes([tag]) + length + body

    vb = tlv(0x30, tlv(0x06, oid) + b"\x05\x00")
    pdu = tlv(0xA0, tlv(0x02, struct.pack(">I", request_id)) + b"\x02\x01\x00\x02\x01\x00" + tlv(0x30, vb))
    return tlv(0x30, b"\x02\x01\x01" + tlv(0x04, community) + pdu)


def mdns_query(name="_pdl-datastream._tcp.local", qtype=12, unicast=True, query_id=0):
    q = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\x00"
    return struct.pack(">HHHHHH", query_id, 0, 1, 0, 0, 0) + q + struct.pack(">HH", qtype, 0x8001 if unicast else 1)


def client_hello():
    """The first bytes a TLS client sends (its ClientHello record)."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        kind = rng.random()
        if kind < 0.4 and data:
            data[rng.randrange(len(data))] = rng.getrandbits(8)
        elif kind < 0.6 and data:
            del data[rng.randrange(len(data)):]
        elif kind < 0.8:
            at = rng.randrange(len(data) + 1)
            data[at:at] = rng.randbytes(rng.randint(1, 40))
        elif data:
            at = rng.randrange(len(data))
            data[at:at + 1] = b"\xff\xff\xff\xff"
    return bytes(data)


TELNET = [b"?", b"/", b"host-name soak", b"menu", b"exit", b"no-such-command", b"x" * 5000, b"\x03", b"\x1b",
          b"\xff\xfd\x01", b"\xff\xfb\x18\xff\xfa\x18" + b"a" * 600, b"\xff" * 40]


def protocol_message(port, rng, hello):
    """A malformed message of the port's own protocol."""
    if port == 23:
        return b"".join(rng.choice(TELNET) + b"\r\n" for _ in range(rng.randint(1, 30)))
    if port == 515:
        command = bytes([rng.choice([1, 2, 3, 4, 5, 0, 9, 255])])
        queue = rng.choice([b"RAW", b"TEXT", b"", b"q" * 3000, rng.randbytes(20)])
        sub = bytes([rng.choice([1, 2, 3, 7])]) + str(rng.choice([0, 10, 2 ** 31, -5])).encode() + b" cfA001x\n"
        return command + queue + b"\n" + sub + rng.randbytes(rng.randint(0, 500))
    if port in (80, 631) or port >= 9000 and port != 9100:
        method = rng.choice([b"GET", b"POST", b"HEAD", b"PUT", b"\x00GET", b"G" * 300])
        path = rng.choice([b"/", b"/ipp/print", b"/langs.html", b"/" + b"a" * 9000, b"/%zz%00", b"*"])
        headers = rng.choice([b"Host: card\r\n", b"Content-Length: 99999999\r\n", b"Content-Length: -1\r\n",
                              b"Transfer-Encoding: chunked\r\n", b"X: " + b"y" * 20000 + b"\r\n",
                              b"Content-Type: application/ipp\r\nContent-Length: 40\r\n"])
        body = rng.choice([b"", b"zz\r\n" + rng.randbytes(30), rng.randbytes(40), b"\x02\x00\x00\x0b" + rng.randbytes(36)])
        return method + b" " + path + b" HTTP/1." + rng.choice([b"1", b"0", b"9"]) + b"\r\n" + headers + b"\r\n" + body
    if port == 443:
        return mutate(rng, hello)
    if port == 9100:
        return b"".join(b"line %d of a job\r\n" % i for i in range(rng.randint(1, 500)))
    return rng.randbytes(rng.randint(1, 2000))


# ---- the peers

class Soak:
    def __init__(self):
        self.end = time.time() + SECONDS
        self.lock = threading.Lock()
        self.counts = {}
        self.printed = 0

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def print_budget(self, n):
        with self.lock:
            if self.printed + n > 32 << 20:
                return False
            self.printed += n
            return True


def address_of(port, tcp_bound):
    return "127.0.0.1" if port in tcp_bound else CARD


def close(s, rng):
    try:
        if rng.random() < 0.3:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    except OSError:
        pass


def tcp_peer(soak, port, address, seed, hello, slow):
    rng = random.Random(seed)
    while time.time() < soak.end:
        mode = rng.choice(["random", "overlong", "protocol", "protocol", "many", "slow", "tls"])
        held = []
        try:
            if mode == "many":
                for _ in range(rng.randint(3, 20)):
                    s = socket.create_connection((address, port), timeout=5)
                    held.append(s)
                    if rng.random() < 0.5:
                        s.sendall(rng.randbytes(rng.randint(1, 300)))
                time.sleep(rng.random() / 2)
            elif mode == "slow":
                if not slow.acquire(blocking=False):
                    continue
                try:
                    s = socket.create_connection((address, port), timeout=5)
                    held.append(s)
                    data = protocol_message(port, rng, hello)
                    for b in data[:rng.randint(5, 25)]:
                        if time.time() >= soak.end:
                            break
                        s.sendall(bytes([b]))
                        time.sleep(0.2)
                finally:
                    slow.release()
            elif mode == "tls":
                ctx = ssl.create_default_context()
                ctx.check_hostname = False
                ctx.verify_mode = ssl.CERT_NONE
                raw = socket.create_connection((address, port), timeout=5)
                held.append(raw)
                if port in (443, 631):
                    s = ctx.wrap_socket(raw)
                    held[-1] = s
                    s.sendall(protocol_message(80, rng, hello))
                    if rng.random() < 0.5:
                        s.recv(100)
                else:
                    raw.sendall(mutate(rng, hello))
            else:
                s = socket.create_connection((address, port), timeout=5)
                held.append(s)
                for _ in range(rng.randint(1, 8)):
                    if time.time() >= soak.end:
                        break
                    if mode == "random":
                        data = rng.randbytes(rng.choice([1, 100, 4096, 65536]))
                    elif mode == "overlong":
                        data = rng.choice([b"a", b"\x00", b"/", b"\xff"]) * rng.choice([4096, 70000, 300000])
                    else:
                        data = protocol_message(port, rng, hello)
                    if port == 9100 and not soak.print_budget(len(data)):
                        break
                    s.sendall(data)
                    if rng.random() < 0.3:
                        s.settimeout(0.2)
                        try:
                            s.recv(4096)
                        except OSError:
                            pass
            soak.count("tcp %d %s" % (port, mode))
        except (OSError, ssl.SSLError):
            soak.count("tcp %d closed or refused" % port)
            time.sleep(0.05)
        for s in held:
            close(s, rng)


def udp_peer(soak, port, address, seed):
    rng = random.Random(seed)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    while time.time() < soak.end:
        if port == 161:
            valid = snmp_get(rng.choice([b"public", b"", b"x" * 300, rng.randbytes(8)]), request_id=rng.getrandbits(31))
        elif port == 5353:
            valid = mdns_query(rng.choice(["_pdl-datastream._tcp.local", "_services._dns-sd._udp.local",
                                           "a" * 63 + ".local"]), rng.choice([1, 12, 16, 33, 255]))
        else:
            valid = rng.randbytes(rng.randint(1, 300))
        data = mutate(rng, valid) if rng.random() < 0.8 else rng.randbytes(rng.choice([1, 512, 1500, 9000]))
        try:
            s.sendto(data, (address, port))
            soak.count("udp %d" % port)
        except OSError:
            soak.count("udp %d refused" % port)
        time.sleep(0.002)
    s.close()


# ---- normal clients afterwards

def recv_until(s, want, deadline=10):
    end, got = time.time() + deadline, b""
    while want not in got and time.time() < end:
        s.settimeout(max(0.05, end - time.time()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        got += chunk
    return got


def eventually(check, what, deadline=60):
    end = time.time() + deadline
    last = None
    while time.time() < end:
        last = check()
        if last:
            return last
        time.sleep(0.5)
    fail("%s (last: %r)" % (what, last))


def spooled(root, data):
    spool = os.path.join(root, "spool")
    for name in os.listdir(spool) if os.path.isdir(spool) else []:
        with open(os.path.join(spool, name), "rb") as f:
            if f.read() == data:
                return True
    return False


def raw_job(data):
    try:
        with socket.create_connection((CARD, 9100), timeout=10) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            recv_until(s, b"\0", 10)
        return True
    except OSError:
        return False


def lpd_job(data):
    """A job to the RAW queue as an LPD client sends it; True once every step was acknowledged."""
    control = b"Hsoak\nPsoak\nldfA001soak\n"
    try:
        with socket.create_connection((CARD, 515), timeout=10) as s:
            for message, body in ((b"\x02RAW\n", None), (b"\x02%d cfA001soak\n" % len(control), control),
                                  (b"\x03%d dfA001soak\n" % len(data), data)):
                s.sendall(message)
                if recv_until(s, b"\0", 10) != b"\0":
                    return False
                if body is not None:
                    s.sendall(body + b"\0")
                    if recv_until(s, b"\0", 10) != b"\0":
                        return False
        return True
    except OSError:
        return False


def curl(url):
    r = subprocess.run(["curl", "-skL", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url],
                       capture_output=True, text=True)
    return r.stdout == "200"


LAST_IPP = [""]


GET_ATTRIBUTES = """{
  NAME "printer attributes after the soak"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  STATUS successful-ok
  EXPECT printer-state
}
"""


def ipp_attributes(folder):
    path = os.path.join(folder, "get-attributes.test")
    with open(path, "w") as f:
        f.write(GET_ATTRIBUTES)
    r = subprocess.run(["ipptool", "-T", "20", "-t", "ipp://%s/ipp/print" % CARD, path],
                       capture_output=True, text=True, timeout=60)
    LAST_IPP[0] = r.stdout[-1500:] + r.stderr[-500:]
    return r.returncode == 0


def snmp_answers():
    r = subprocess.run(["snmpget", "-m", "", "-r1", "-t2", "-v2c", "-c", "public", "-Oqv", CARD, ".1.3.6.1.2.1.1.7.0"],
                       capture_output=True, text=True, timeout=60)
    return r.stdout.strip() == "64"


def mdns_probe():
    """On the far side: a one-shot (legacy unicast) query for the raw print service; exit
    status 0 for an answer with records."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    try:
        s.sendto(mdns_query(unicast=False, query_id=0x5151), (CARD, 5353))
        reply, _ = s.recvfrom(9000)
        ok = len(reply) > 12 and reply[:2] == b"\x51\x51" and struct.unpack(">H", reply[6:8])[0] > 0
    except OSError:
        ok = False
    sys.exit(0 if ok else 1)


def mdns_answers():
    return subprocess.run([RUN, "--far", sys.executable, __file__, "--mdns-probe"], timeout=60).returncode == 0


def far_udp_peers(ports):
    """The UDP peers on the far side of the veth (the card takes Bonjour only from its device)."""
    return subprocess.Popen([RUN, "--far", sys.executable, __file__, "--udp-peers", str(SECONDS),
                             ",".join(str(p) for p in ports)], stdout=subprocess.PIPE, text=True)


def console_answers():
    t = Telnet(60, "127.0.0.1")
    t.expect(PROMPT, 30)
    out = t.command("/")
    t.type("exit")
    t.closed()
    return "Netvora Telnet Configuration" in out


def tcp_accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def udp_peers_main(seconds, ports):
    """On the far side: one peer a port for the time; prints what each sent."""
    soak = Soak()
    soak.end = time.time() + seconds
    threads = [threading.Thread(target=udp_peer, args=(soak, port, CARD, 70000 + port)) for port in ports]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for what, n in sorted(soak.counts.items()):
        print(what, n)


def main():
    if sys.argv[1] == "--mdns-probe":
        mdns_probe()
    if sys.argv[1] == "--udp-peers":
        udp_peers_main(float(sys.argv[2]), [int(p) for p in sys.argv[3].split(",")])
        return
    host = sys.argv[1]
    with run_folder("listeners-soak") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            # A manual address for the card's own device, then the start on it.
            printer.wait_line("Finished with Netvora Startup", 120)
            console = Telnet(60, "127.0.0.1")
            console.expect(PROMPT)
            for line in ("ip-config manual", "ip " + CARD, "subnet-mask " + MASK):
                console.command(line)
            console.type("save")
            console.closed()
            printer.stop()
            # A faster clock: the services' start (Bonjour waits for the printer's answers) takes
            # less of the test's time.
            printer = Printer(host, root, "--netdev", DEV, "--clock-rate", "4")
            CURRENT[:] = [printer]
            printer.wait_line("Finished with Netvora Startup", 120)

            def all_up():
                tcp, udp = listeners()
                return (tcp, udp) if WANTED_TCP <= tcp and WANTED_UDP <= udp else None

            tcp, udp = eventually(all_up, "not every service listens: %r" % (listeners(),), 120)
            eventually(mdns_answers, "no mDNS answer before the soak", 120)
            loopback_tcp = {int(m) for m in re.findall(r"127\.0\.0\.1:(\d+)", subprocess.run(
                ["ss", "-H", "-ltn"], capture_output=True, text=True).stdout)}

            soak = Soak()
            hello = client_hello()
            threads = []
            for port in sorted(tcp):
                slow = threading.Semaphore(SLOW_PEERS)
                for k in range(3):
                    threads.append(threading.Thread(target=tcp_peer, daemon=True,
                                                    args=(soak, port, address_of(port, loopback_tcp),
                                                          port * 10 + k, hello, slow)))
            udp_peers = far_udp_peers(sorted(udp))
            for t in threads:
                t.start()
            while time.time() < soak.end:
                printer.pump(1)
            for t in threads:
                t.join(60)
                if t.is_alive():
                    fail("a peer did not end")
            sent, _ = udp_peers.communicate(timeout=60)
            for line in sent.splitlines():
                what, n = line.rsplit(" ", 1)
                soak.counts[what] = int(n)
            printer.pump(1)

            # Every service answers a normal client.
            job = b"after the soak %d\r\n" % os.getpid() * 100
            eventually(lambda: raw_job(job) and spooled(root, job), "the raw print port prints no job")
            lpd = b"lpd after the soak %d\r\n" % os.getpid() * 50
            eventually(lambda: lpd_job(lpd) and spooled(root, lpd), "LPD prints no job")
            eventually(console_answers, "the console does not answer")
            eventually(lambda: curl("http://%s/" % CARD), "the web pages do not answer")
            eventually(lambda: curl("https://%s/" % CARD), "HTTPS does not answer")
            end = time.time() + 60
            while not ipp_attributes(root):
                if time.time() > end:
                    fail("IPP does not answer:\n" + LAST_IPP[0])
                time.sleep(0.5)
            eventually(snmp_answers, "SNMP does not answer")
            eventually(mdns_answers, "mDNS does not answer")
            for port in sorted(tcp - WANTED_TCP):
                eventually(lambda: tcp_accepts(port), "port %d takes no connection" % port)
            printer.pump(1)
        finally:
            printer.stop()
    print("soak of %d TCP and %d UDP ports for %d s: %s" % (len(tcp), len(udp), SECONDS, ", ".join(
        "%s %d" % kv for kv in sorted(soak.counts.items()))))


if __name__ == "__main__":
    main()
