#!/usr/bin/env python3
"""The preboot boot flow's shell (preboot-boot --shell, a NIC at 127.0.0.1 in the test's own
network namespace) starts the telnet server with "telnet -start"; Debian's telnet client, driven
by pexpect, gets the PIN prompt, a wrong PIN is refused, the PIN the local console shows admits
it, and then the client's console is the shell's: it sees the shell's output and its keys end the
ftp client's prompt, after which the script goes on. The PIN line never reaches the client.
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
            f.write("telnet -start\necho over telnet\nftp\necho after ftp\n")
        boot = pexpect.spawn(boot_bin, ["--root", root, "--nic", "127.0.0.1", "--shell", script],
                             encoding="latin-1", timeout=120)
        boot.expect(r"IP: 127\.0\.0\.1\r\nPort: 23")
        boot.expect(r"Pin : (\d{4})\r\n")
        pin = boot.match.group(1)
        wrong = "1000" if pin != "1000" else "1001"
        env = dict(os.environ, TERM="vt100")
        tn = pexpect.spawn("telnet", ["127.0.0.1"], encoding="latin-1", timeout=120, env=env)
        tn.expect("QV Remote Admin")
        tn.expect("Pin:")
        tn.send(wrong + "\r")
        tn.expect("Pin:")
        boot.expect("Attempt: 2")
        tn.send(pin + "\r")
        boot.expect("Remote client connected")
        tn.expect("over telnet")
        tn.expect("DoraDez> ")
        seen = tn.before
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
