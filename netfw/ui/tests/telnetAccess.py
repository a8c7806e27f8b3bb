#!/usr/bin/env python3
"""Which services admit the card's own loopback address once an access list is set: zvkhost on
a fresh run folder as `./run printer` starts it, "allow: 10.9.9.0 255.255.255.0" saved from the
telnet console; then telnet from 127.0.0.1 is refused without a prompt while 10.9.9.1 gets the
console, and the raw print port 9100 prints from 127.0.0.1 (it always admits 127/8) while
10.8.8.8 is refused. Runs in a network namespace of its own; every wait has a deadline."""
import os
import socket
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder

ALLOWED, OUTSIDER = "10.9.9.1", "10.8.8.8"


def fail(text):
    sys.exit("FAIL: " + text)


def greeting(source, port=23, deadline=30):
    """What the server sends a client from the source address before closing or prompting;
    a busy answer (the last session still ending) is tried again."""
    end = time.time() + deadline
    while True:
        s = socket.socket()
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1" if source.startswith("127.") else ALLOWED, port))
        except ConnectionRefusedError:
            s.close()
            if time.time() > end:
                raise
            time.sleep(0.3)
            continue
        got, s_end = b"", time.time() + 10
        s.settimeout(0.5)
        while b"> " not in got and time.time() < s_end:
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                break
            got += chunk
        if b"in progress" not in got:
            return s, got
        s.close()
        if time.time() > end:
            fail("the console stayed busy")
        time.sleep(0.3)


def print_job(source, data):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1" if source.startswith("127.") else ALLOWED, 9100))
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        s.settimeout(10)
        while s.recv(4096):
            pass
    except OSError:
        pass
    s.close()


def spooled(root, data, deadline=20):
    end = time.time() + deadline
    while time.time() < end:
        spool = os.path.join(root, "spool")
        for name in os.listdir(spool) if os.path.isdir(spool) else []:
            with open(os.path.join(spool, name), "rb") as f:
                if f.read() == data:
                    return True
        time.sleep(0.2)
    return False


def main():
    host = sys.argv[1]
    for address in (ALLOWED, OUTSIDER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("access") as root:
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            s, got = greeting("127.0.0.1")
            if b"> " not in got:
                fail("no console from 127.0.0.1 before the list is set: %r" % got)
            s.sendall(b"allow: 10.9.9.0 255.255.255.0\r\nsave\r\n")
            s.settimeout(10)
            while b"Settings will be saved." not in got:
                got += s.recv(4096)
            s.close()

            s, got = greeting("127.0.0.1")
            s.close()
            if b"QV Netvora" in got or b"> " in got:
                fail("telnet from 127.0.0.1 got the console with the list set: %r" % got)
            s, got = greeting(ALLOWED)
            s.close()
            if b"> " not in got:
                fail("telnet from an allowed address got no console: %r" % got)

            inside = b"job from the card's own address\f"
            print_job("127.0.0.1", inside)
            if not spooled(root, inside):
                fail("port 9100 did not print from 127.0.0.1")
            outside = b"job from outside the list\f"
            print_job(OUTSIDER, outside)
            printer.wait_line("denied due to access failure", 20)
            if spooled(root, outside, 2):
                fail("port 9100 printed from an address outside the list")
        finally:
            printer.stop()
    print("access list: telnet refuses 127.0.0.1 once a list is set, port 9100 always admits 127/8")


if __name__ == "__main__":
    main()
