#!/usr/bin/env python3
"""The proxy benchmark's driver, run by `netns-run --pair` as the end-to-end test is: zvkhost on
the card's end of the veth, one TLS server of this file's own on the far side (the test CA's
certificate for server.test; it hands out no session tickets, so every handshake is a full
one). The same server is reached three ways from the card's namespace: through the card's
proxy on 52577 (CA and server name given by the client), through `stunnel4` in client mode and
through `socat OPENSSL:` (each with the same CA and name). For each: one stream of MB
megabytes (MB/s, timed from the end of the handshake to the server's receipt of the last
byte) and COUNT handshakes one after the other (handshakes per second). Prints
"WAY mbps RATE" and "WAY hps RATE" for WAY proxy, stunnel and socat.

    proxyBench.py ZVKHOST MB COUNT"""
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

from proxyE2E import CARD, DEV, FAR, LOCAL, CURRENT, Client, eventually, far, end_far_processes, fail, \
    make_certificates, recv_exact
from zvkPrinter import Printer, run_folder

PORT = 4440
STUNNEL_PORT, SOCAT_PORT = 15001, 15002
CHUNK = 1 << 20


def serve_one(s, ctx):
    """After the handshake "R"; then an 8-byte length and that many bytes, answered "D"."""
    try:
        s.settimeout(300)
        t = ctx.wrap_socket(s, server_side=True)
        t.sendall(b"R")
        head = b""
        while len(head) < 8:
            chunk = t.recv(8 - len(head))
            if not chunk:
                return
            head += chunk
        left = struct.unpack(">Q", head)[0]
        while left > 0:
            chunk = t.recv(min(left, 1 << 18))
            if not chunk:
                return
            left -= len(chunk)
        t.sendall(b"D")
        t.recv(1)
    except (OSError, ssl.SSLError):
        pass
    finally:
        s.close()


def server(d):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "srv.pem"), os.path.join(d, "srv.key"))
    ctx.options |= ssl.OP_NO_TICKET
    ctx.num_tickets = 0
    listener = socket.create_server((FAR, PORT), backlog=64)
    listener.settimeout(900)
    while True:
        try:
            s, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve_one, args=(s, ctx), daemon=True).start()


def through_proxy(ca):
    c = Client()
    c.setup(PORT, ca=ca, identity=b"server.test")
    r = c.command(100)
    if r != 0:
        fail("the proxy's TLS start answered %d" % r)
    return c.s


def through_local(port):
    return socket.create_connection((LOCAL, port), timeout=30)


def stream(connect, size):
    s = connect()
    if recv_exact(s, 1, 60) != b"R":
        fail("the server did not greet")
    data = os.urandom(CHUNK)
    start = time.perf_counter()
    s.sendall(struct.pack(">Q", size))
    left = size
    while left > 0:
        n = min(left, CHUNK)
        s.sendall(data[:n])
        left -= n
    if recv_exact(s, 1, 300) != b"D":
        fail("the server did not get the stream")
    took = time.perf_counter() - start
    s.close()
    return size / (1 << 20) / took


def handshakes(connect, count):
    start = time.perf_counter()
    for _ in range(count):
        s = connect()
        if recv_exact(s, 1, 60) != b"R":
            fail("a handshake did not complete")
        s.close()
    return count / (time.perf_counter() - start)


def listening(port):
    try:
        socket.create_connection((LOCAL, port), timeout=2).close()
        return True
    except OSError:
        return False


def identity_made():
    """The card's identity is made at its first start: HTTPS serves it then."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        with ctx.wrap_socket(socket.create_connection((LOCAL, 443), timeout=5)):
            return True
    except OSError:
        return False


def server_up():
    try:
        s = through_local(STUNNEL_PORT)
        s.settimeout(5)
        up = s.recv(1) == b"R"
        s.close()
        return up
    except OSError:
        return False


def main():
    if sys.argv[1] == "--server":
        server(sys.argv[2])
        return
    host, megabytes, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    size = megabytes << 20
    tunnels = []
    with run_folder("proxy-bench") as root:
        d = os.path.join(root, "certs")
        os.makedirs(d)
        make_certificates(d)
        ca_file = os.path.join(d, "ca.pem")
        ca = open(ca_file, "rb").read()
        subprocess.run(["ip", "addr", "add", CARD + "/24", "dev", DEV], check=True)
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        results = {}
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            eventually(lambda: listening(52577) and identity_made(), "the proxy does not listen", 120)
            far(sys.executable, os.path.abspath(__file__), "--server", d)
            conf = os.path.join(root, "stunnel.conf")
            with open(conf, "w") as f:
                f.write("foreground = yes\npid =\ndebug = 3\n[bench]\nclient = yes\naccept = %s:%d\nconnect = %s:%d\n"
                        "CAfile = %s\nverifyChain = yes\ncheckHost = server.test\n" %
                        (LOCAL, STUNNEL_PORT, FAR, PORT, ca_file))
            tunnels.append(subprocess.Popen(["stunnel4", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            tunnels.append(subprocess.Popen(
                ["socat", "TCP-LISTEN:%d,bind=%s,reuseaddr,fork" % (SOCAT_PORT, LOCAL),
                 "OPENSSL:%s:%d,cafile=%s,commonname=server.test" % (FAR, PORT, ca_file)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            for port in (STUNNEL_PORT, SOCAT_PORT):
                eventually(lambda: listening(port), "the tunnel on %d does not listen" % port, 60)
            ways = (("proxy", lambda: through_proxy(ca)), ("stunnel", lambda: through_local(STUNNEL_PORT)),
                    ("socat", lambda: through_local(SOCAT_PORT)))
            eventually(lambda: server_up(), "the far server does not answer through stunnel", 60)
            for way, connect in ways:
                stream(connect, 1 << 16)
                results[way] = (stream(connect, size), handshakes(connect, count))
                printer.pump(0.1)
        finally:
            for t in tunnels:
                t.kill()
                t.wait()
            end_far_processes()
            printer.stop()
    for way, (mbps, hps) in results.items():
        print("%s mbps %.3f" % (way, mbps))
        print("%s hps %.3f" % (way, hps))


if __name__ == "__main__":
    main()
