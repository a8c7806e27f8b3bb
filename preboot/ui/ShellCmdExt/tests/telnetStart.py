#!/usr/bin/env python3
"""The preboot boot flow's shell (preboot-boot --shell, a NIC at 127.0.0.1 in the test's own
network namespace) starts the telnet server with "telnet -start"; Debian's telnet client, driven
by pexpect, gets the PIN prompt, a wrong PIN is refused, the PIN the local console shows admits
it, and then the client's console is the shell's: it sees the shell's output (the EEPROM's 32 KiB
dumped, some 150 KiB of text, arrives whole) and its keys end the ftp client's prompt, after which
the script goes on. The PIN line never reaches the client.
Usage: telnetStart.py PREBOOT_BOOT"""
import os
import sys
import tempfile

import pexpect


def main():
    boot_bin = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        script = os.path.join(tmp, "s.txt")
        with open(script, "w") as f:
            f.write("telnet -start\necho over telnet\neep d 0 8000\nftp\necho after ftp\n")
        boot = pexpect.spawn(boot_bin, ["--root", root, "--nic", "127.0.0.1", "--shell", script],
                             encoding="latin-1", timeout=120, maxread=65536)
        boot.expect(r"IP: 127\.0\.0\.1\r\nPort: 23")
        boot.expect(r"Pin : (\d{4})\r\n")
        pin = boot.match.group(1)
        wrong = "1000" if pin != "1000" else "1001"
        env = dict(os.environ, TERM="vt100")
        tn = pexpect.spawn("telnet", ["127.0.0.1"], encoding="latin-1", timeout=120, env=env, maxread=65536)
        tn.expect("QV Remote Admin")
        tn.expect("Pin:")
        tn.send(wrong + "\r")
        tn.expect("Pin:")
        boot.expect("Attempt: 2")
        tn.send(pin + "\r")
        boot.expect("Remote client connected")
        tn.expect("over telnet")
        boot.expect("DoraDez> ")  # the local console is read too, so that the boot never waits on it
        tn.expect("DoraDez> ")
        seen = tn.before
        rows = [l for l in seen.split("\r\n") if len(l) > 6 and l[4:6] == "  " and l[:4].strip("0123456789abcdef") == ""]
        want = ["%04x" % (16 * i) for i in range(2048)]
        if [r[:4] for r in rows] != want:
            print("the dump did not arrive whole: %d rows, last %r" % (len(rows), rows[-1:] if rows else None))
            return 1
        tn.send("quit\r")
        boot.expect("after ftp")
        boot.expect(pexpect.EOF)
        tn.expect(pexpect.EOF)
        seen += tn.before
        if "Pin : " in seen:
            print("the PIN reached the client:", repr(seen))
            return 1
    print("telnet -start: the client was admitted with the PIN and drove the shell")
    return 0


if __name__ == "__main__":
    sys.exit(main())
