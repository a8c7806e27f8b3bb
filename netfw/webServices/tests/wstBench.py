#!/usr/bin/env python3
"""The benchmark's driver: one zvkhost process on a fresh run folder as `./run printer` starts
it, and wsdd (the packaged WS-Discovery daemon) on a veth device of the same namespace, each
asked the same WS-Transfer Get COUNT times, one connection a request, by the same client.
Prints "card RATE P99" and "wsdd RATE P99" (requests per second, milliseconds).

    wstBench.py ZVKHOST COUNT"""
import http.client
import os
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

WSDD_UUID = "4f2a0d3c-0000-4000-8000-0000000000ee"
WSDD_ADDR = "10.88.0.1"


def envelope(to):
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            'xmlns:t="http://schemas.xmlsoap.org/ws/2004/09/transfer"><s:Header><a:To>%s</a:To>'
            '<a:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</a:Action>'
            '<a:MessageID>urn:uuid:2f0c5e52-0000-4000-8000-000000000b01</a:MessageID><a:ReplyTo><a:Address>'
            'http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo></s:Header>'
            '<s:Body><t:Get/></s:Body></s:Envelope>' % to).encode()


def get(host, port, path, body):
    c = http.client.HTTPConnection(host, port, timeout=30)
    try:
        c.request("POST", path, body, {"Content-Type": "application/soap+xml; charset=utf-8"})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


def measure(host, port, path, body, count):
    times = []
    start = time.perf_counter()
    for _ in range(count):
        t = time.perf_counter()
        status, reply = get(host, port, path, body)
        times.append(time.perf_counter() - t)
        if status != 200 or b"ThisModel" not in reply:
            sys.exit("%s:%d answered %d: %r" % (host, port, status, reply[:400]))
    total = time.perf_counter() - start
    times.sort()
    return count / total, times[min(len(times) - 1, int(len(times) * 0.99))] * 1000


def ready(host, port, path, body, printer=None, deadline=60):
    end = time.time() + deadline
    while True:
        try:
            status, reply = get(host, port, path, body)
            if status == 200 and b"ThisModel" in reply:
                return
        except OSError:
            pass
        if time.time() > end:
            sys.exit("%s:%d does not answer the Get" % (host, port))
        if printer is not None:
            printer.pump(0.2)
        else:
            time.sleep(0.2)


def main():
    host, count = sys.argv[1], int(sys.argv[2])
    subprocess.run(["ip", "link", "add", "wsb0", "type", "veth", "peer", "name", "wsb1"], check=True)
    subprocess.run(["ip", "addr", "add", WSDD_ADDR + "/24", "dev", "wsb0"], check=True)
    for dev in ("wsb1", "wsb0"):
        subprocess.run(["ip", "link", "set", dev, "up"], check=True)
    wsdd = subprocess.Popen(["wsdd", "-i", "wsb0", "-4", "-U", WSDD_UUID, "-n", "benchhost", "-s"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with run_folder("wst-bench") as root:
            printer = Printer(host, root)
            try:
                printer.wait_line("Finished with Netvora Startup", 120)
                card_body = envelope("0")
                ready("127.0.0.1", 3910, "/", card_body, printer)
                wsdd_body = envelope("urn:uuid:" + WSDD_UUID)
                ready(WSDD_ADDR, 5357, "/" + WSDD_UUID, wsdd_body)
                card = measure("127.0.0.1", 3910, "/", card_body, count)
                peer = measure(WSDD_ADDR, 5357, "/" + WSDD_UUID, wsdd_body, count)
            finally:
                printer.stop()
    finally:
        wsdd.terminate()
        wsdd.wait(30)
    print("card %.3f %.3f" % card)
    print("wsdd %.3f %.3f" % peer)


if __name__ == "__main__":
    main()
