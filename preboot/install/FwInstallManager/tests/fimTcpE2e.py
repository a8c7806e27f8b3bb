#!/usr/bin/env python3
"""Bundles pushed with nc to "fimdl blk0 tcp" in the shell of preboot-boot (--nic 10.1.2.3), in a
network namespace of the test's own, with error reporting on ("er e 10.1.1.1") towards in.tftpd
(tftpd-hpa) serving a folder of the test:
- a push with a 1-bit flip under the signature is refused; the debug log ("FimDebug"), the trace
  and then the interface's capture ("FimPcap", a libpcap file capinfos reads) reach the server;
- a signed bundle with the installers, the OS loader and an OS image installs; nothing more is
  uploaded;
- the next start without the shell installs its packages and boots to the hand-over file.
Usage: fimTcpE2e.py PREBOOT_BOOT MKBUNDLE MKNKBIN KEY KERNSTAGER FILESTAGER BOOTSTAGER"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../common/tests"))
import osBundle  # noqa: E402

BOOT, MKBUNDLE, MKNKBIN, KEY, KERNSTAGER, FILESTAGER, BOOTSTAGER = sys.argv[1:8]
STATION, SERVER, PORT = "10.1.2.3", "10.1.1.1", 8816
WAIT = 120  # seconds: generous, for a loaded machine


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def until(what, cond):
    end = time.monotonic() + WAIT
    while not cond():
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


def listening(proto, port):
    """True once the namespace has a socket bound to the port (a TCP one listening)."""
    want = ":%04X 00000000:0000" % port + (" 0A" if proto == "tcp" else "")
    with open("/proc/net/" + proto) as f:
        return any(want in line for line in f)


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return "" if mode == "r" else b""


def shell(root, lines, bundle):
    """Runs the shell lines in preboot-boot while nc pushes the bundle to the port; the output."""
    script = os.path.join(root, "script.txt")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    boot = subprocess.Popen([BOOT, "--root", root, "--nic", STATION, "--shell", script], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    until("the listener on port %d" % PORT, lambda: listening("tcp", PORT) or boot.poll() is not None)
    if boot.poll() is None:
        with open(bundle, "rb") as b:
            nc = subprocess.run(["nc", "-N", STATION, str(PORT)], stdin=b, capture_output=True, timeout=WAIT)
        if nc.returncode != 0:
            fail("nc: %d %s" % (nc.returncode, nc.stderr))
    out, _ = boot.communicate(timeout=WAIT)
    return out.decode("latin-1")


def settled(path):
    """The file's bytes once the server's child has written it whole (its size holds still)."""
    last = -1
    for _ in range(200):
        now = os.path.getsize(path) if os.path.exists(path) else -1
        if now == last and now >= 0:
            break
        last = now
        time.sleep(0.05)
    return read(path, "rb")


def uploads(served):
    """The server's files with their times and sizes."""
    return sorted((n, os.stat(os.path.join(served, n)).st_mtime_ns, os.path.getsize(os.path.join(served, n)))
                  for n in os.listdir(served))


def main():
    for addr in (STATION, SERVER):
        subprocess.run(["ip", "addr", "replace", addr + "/24", "dev", "lo"], check=True)
    with tempfile.TemporaryDirectory(prefix="fim-tcp-e2e-") as tmp:
        served, root = os.path.join(tmp, "tftp"), os.path.join(tmp, "root")
        os.mkdir(served)
        os.mkdir(root)
        os.chmod(served, 0o777)
        server = subprocess.Popen(["in.tftpd", "-L", "-s", "-c", "-U", "000", "-a", SERVER + ":69", served])
        try:
            until("in.tftpd", lambda: listening("udp", 69))
            good = osBundle.make(tmp, MKBUNDLE, MKNKBIN, KEY, KERNSTAGER, FILESTAGER, BOOTSTAGER)
            data = bytearray(read(good, "rb"))
            data[len(data) // 2] ^= 0x08
            flipped = os.path.join(tmp, "flipped.bdl")
            with open(flipped, "wb") as f:
                f.write(data)

            out = shell(root, ["er e " + SERVER, "fimdl blk0 tcp", "echo pushed"], flipped)
            for line in ("Error reporting configured", "Waiting for connection at %s on port %d" % (STATION, PORT),
                         "Error: ", "pushed"):
                if line not in out:
                    fail("no %r after the flipped push:\n%s" % (line, out))
            names = sorted(os.listdir(served))
            kinds = [n.split("_")[0] for n in names]
            if sorted(kinds) != ["FimDebug", "FimPcap", "Trace"]:
                fail("uploaded after the refused push: %s" % names)
            path = {k: os.path.join(served, n) for k, n in zip(kinds, names)}
            debug = settled(path["FimDebug"]).decode("latin-1")
            if "Fim: Process failed" not in debug:
                fail("the debug log has no failure:\n" + debug)
            pcap = settled(path["FimPcap"])
            if not names[kinds.index("FimPcap")].endswith(".pcap") or pcap[:4] != b"\xd4\xc3\xb2\xa1":
                fail("FimPcap is no libpcap file: %r" % pcap[:24])
            info = subprocess.run(["capinfos", "-t", "-c", path["FimPcap"]], capture_output=True, text=True)
            if info.returncode != 0 or "- pcap" not in info.stdout or "Number of packets" not in info.stdout:
                fail("capinfos does not read FimPcap: %s%s" % (info.stdout, info.stderr))
            if os.stat(path["FimDebug"]).st_mtime_ns > os.stat(path["FimPcap"]).st_mtime_ns:
                fail("the capture went before the debug log")

            # the virtual clock starts at the same time in every start: an upload may reuse a name
            for n in names:
                settled(os.path.join(served, n))
            before = uploads(served)
            out = shell(root, ["fimdl blk0 tcp", "echo pushed"], good)
            if "Error" in out.split("fimdl blk0 tcp", 1)[1] or "pushed" not in out:
                fail("the signed bundle did not install:\n" + out)
            if uploads(served) != before:
                fail("an install that succeeded uploaded: %s" % sorted(set(uploads(served)) - set(before)))
        finally:
            server.terminate()
            server.wait()

        handover = os.path.join(root, "preboot", "handover.bin")
        if os.path.exists(handover):
            fail("a hand-over before the boot")
        r = subprocess.run([BOOT, "--root", root], capture_output=True, text=True, timeout=WAIT,
                           stdin=subprocess.DEVNULL)
        for line in ("dispatcher: ", "boot: handed over to the OS image"):
            if line not in r.stdout:
                fail("no %r in the boot after the install (%d):\n%s%s" % (line, r.returncode, r.stdout, r.stderr))
        if r.returncode != 0 or "Success" not in r.stdout.split("dispatcher: ", 1)[1].splitlines()[0]:
            fail("the boot after the install (%d):\n%s" % (r.returncode, r.stdout))
        if not os.path.getsize(handover):
            fail("an empty hand-over file")
    print("fimdl tcp: the refused push reported to in.tftpd, the signed one installed and booted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
