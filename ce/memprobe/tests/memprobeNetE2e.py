#!/usr/bin/env python3
"""memprobe's network menu against real peers, inside a network namespace of its own.

  memprobeNetE2e.py MEMPROBE [big|udp]     (under tools/netns-run; udp: tools/netns-run --pair)

The sender against nc -l counted by wc -c; the receiver against nc, ending when nc closes;
one UDP datagram from python3, a long message cut to 99 characters. With "big", a receiver
run of 5 GiB (past the 32-bit byte count). With "udp", datagrams sent to python3 on the far
side of a veth pair (the probe binds its own port, so the peer is another host).
"""

import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

MEMPROBE = os.path.abspath(sys.argv[1])
MODE = sys.argv[2] if len(sys.argv) > 2 else ""
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL", msg)


def listening(port, proto="tcp"):
    """True when something listens on port (from /proc/net/tcp or udp)."""
    with open(f"/proc/net/{proto}") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state = fields[1], fields[3]
            if int(local.split(":")[1], 16) == port and (proto == "udp" or state == "0A"):
                return True
    return False


def wait_for(pred, what, seconds=20.0):
    deadline = time.monotonic() + seconds
    while not pred():
        if time.monotonic() > deadline:
            raise RuntimeError(f"no {what} within {seconds} s")
        time.sleep(0.01)  # a state of another process, polled


class Probe:
    def __init__(self, runstring, folder):
        env = dict(os.environ, WINCE_RUN_DIR=folder)
        self.proc = subprocess.Popen([MEMPROBE, "-llog", "-i" + runstring], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = b""
        self.seen = 0  # output before this offset has been matched

    def expect(self, text, seconds=60.0):
        """Waits for text after the last match."""
        deadline = time.monotonic() + seconds
        while text.encode() not in self.out[self.seen:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"waited for {text!r}; got {self.out[-500:]!r}")
            r, _, _ = select.select([self.proc.stdout], [], [], left)
            if r:
                data = os.read(self.proc.stdout.fileno(), 65536)
                if not data:
                    raise RuntimeError(f"ended before {text!r}; got {self.out[-500:]!r}")
                self.out += data
        self.seen = self.out.index(text.encode(), self.seen) + len(text)

    def finish(self, seconds=120.0):
        try:
            out, err = self.proc.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise RuntimeError(f"no end within {seconds} s; output:\n" + (self.out + out).decode(errors="replace")[-1500:])
        self.out += out
        if self.proc.returncode != 1:
            fail(f"exit status {self.proc.returncode}; stderr {err[-500:]!r}")
        if err:
            fail(f"standard error: {err[-500:]!r}")
        return self.out.decode(errors="replace")


def transferred(text):
    m = re.search(r" Transferred (\d+) bytes in ([0-9.]+) seconds\n Rate: +([0-9.]+) \(([0-9.]+) ([ KMG])B/sec\)\n", text)
    if not m:
        raise RuntimeError("no summary in:\n" + text[-1500:])
    return int(m.group(1)), float(m.group(2))


def sender_against_nc(folder):
    port = 5101
    sink = subprocess.Popen(f"nc -l 127.0.0.1 {port} | wc -c", shell=True, stdout=subprocess.PIPE)
    wait_for(lambda: listening(port), "nc listener")
    probe = Probe(f"8$1$127.0.0.1${port}$2$65536$1$127.0.0.1$1$0$16$99$99", folder)
    text = probe.finish()
    got = int(sink.communicate(timeout=60)[0])
    sent, elapsed = transferred(text)
    if sent != got or sent == 0:
        fail(f"sender: memprobe counted {sent}, wc -c got {got}")
    if "connecting.....sending" not in text or elapsed < 1.0:
        fail(f"sender: lines or time wrong ({elapsed} s):\n{text[-800:]}")
    # The second run meets no listener: the connect fails and the first send ends the test.
    if "failed to connect - errno=10061\n" not in text or "write failed, errno=" not in text:
        fail("sender: refused connect not reported:\n" + text[-800:])
    print("ok   sender against nc -l:", sent, "bytes")


def receiver_against_nc(folder, total, name):
    port = 5102
    probe = Probe(f"8$2${port}$600$1048576$99$99", folder)
    probe.expect("listening.....")
    wait_for(lambda: listening(port), "memprobe listener")
    feed = subprocess.Popen(f"head -c {total} /dev/zero | nc -N 127.0.0.1 {port}", shell=True)
    text = probe.finish(seconds=600)
    feed.wait(timeout=60)
    got, _ = transferred(text)
    if got != total or "receiving" not in text:
        fail(f"{name}: memprobe counted {got}, nc sent {total}")
    print(f"ok   {name}: {got} bytes")


def udp_receive(folder):
    port = 5103
    probe = Probe(f"8$4${port}$4${port}$99$99", folder)
    probe.expect("receiving...")
    wait_for(lambda: listening(port, "udp"), "memprobe's UDP socket")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(b"hello probe", ("127.0.0.1", port))
    probe.expect("message: hello probe\n")
    probe.expect("receiving...", 20)
    wait_for(lambda: listening(port, "udp"), "memprobe's UDP socket")
    s.sendto(b"x" * 150, ("127.0.0.1", port))
    text = probe.finish()
    if "message: " + "x" * 99 + "\n" not in text:
        fail("udp receive: long datagram not cut to 99 characters:\n" + text[-400:])
    print("ok   udp receive")


def udp_send(folder):
    port = 5104
    subprocess.run(["ip", "addr", "add", "10.77.0.1/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    subprocess.run(["ip", "link", "set", os.environ["ZVK_NETNS_CARD_DEV"], "up"], check=True)
    far = os.environ["ZVK_NETNS_FAR_ADDR"]
    listener = ("import socket,sys\n"
                "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                f"s.bind(('{far}',{port}))\n"
                "print('bound',flush=True)\n"
                "for _ in range(2):\n"
                "    d,a=s.recvfrom(1000)\n"
                "    print(len(d),d.rstrip(b'\\0').decode(),a[1],flush=True)\n")
    peer = subprocess.Popen([os.environ["ZVK_NETNS_RUN"], "--far", sys.executable, "-c", listener],
                            stdout=subprocess.PIPE, text=True)
    if peer.stdout.readline().strip() != "bound":
        raise RuntimeError("far listener did not start")
    long = "m" * 150
    probe = Probe(f"8$3${far}${port}$hello far side$3${far}${port}${long}$99$99", folder)
    text = probe.finish()
    lines = [peer.stdout.readline().split() for _ in range(2)]
    peer.wait(timeout=20)
    want = [["100", "hello", "far", "side", str(port)], ["100", "m" * 99, str(port)]]
    if lines != want:
        fail(f"udp send: the far side got {lines}, wanted {want}")
    if text.count("sending...") != 2 or "failed" in text:
        fail("udp send: lines wrong:\n" + text[-800:])
    print("ok   udp send: two datagrams of 100 bytes from the probe's own port")


def main():
    folder = tempfile.mkdtemp(prefix="memprobe-net-")
    try:
        if MODE == "udp":
            udp_send(folder)
        elif MODE == "big":
            receiver_against_nc(folder, 5 * 1024 ** 3, "receiver 5 GiB")
        else:
            sender_against_nc(folder)
            receiver_against_nc(folder, 3_000_000, "receiver against nc")
            udp_receive(folder)
    except RuntimeError as e:
        fail(str(e))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
