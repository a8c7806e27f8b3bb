#!/usr/bin/env python3
"""The preboot boot flow's menus (preboot-boot --panel asic, a NIC at 127.0.0.1 in the test's own
network namespace) driven from the local console: "3:Administrator" > "A:Remote Admin" >
"1:Start Telnet" shows the PIN on the local console; Debian's telnet client (TERM as given) is
refused a wrong PIN, is admitted with the right one, and its keys then drive the menus: one key
leaves the start screen for the Administrator menu, which the client sees. The PIN line never
reaches the client.
Usage: remoteAdmin.py PREBOOT_BOOT TERM"""
import os
import sys
import tempfile

import pexpect


def main():
    boot_bin, term = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        boot = pexpect.spawn(boot_bin, ["--root", root, "--nic", "127.0.0.1", "--panel", "asic"],
                             encoding="latin-1", timeout=120, maxread=65536)
        boot.expect("Press ESC")
        boot.send("\x1b")
        boot.expect("1:Continue")
        boot.send("DDS")  # 3:Administrator (no administrator password: the area is open)
        boot.expect("1:Download")
        boot.send("DDDDDDDDDS")  # A:Remote Admin
        boot.expect("1:Start Telnet")
        boot.send("S")
        boot.expect(r"Pin : (\d{4})")
        pin = boot.match.group(1)
        wrong = "1000" if pin != "1000" else "1001"
        env = dict(os.environ, TERM=term)
        tn = pexpect.spawn("telnet", ["127.0.0.1"], encoding="latin-1", timeout=120, env=env, maxread=65536)
        tn.expect("QV Remote Admin")
        tn.expect("Pin:")
        tn.send(wrong + "\r")
        tn.expect("Pin:")
        tn.send(pin + "\r")
        tn.send("x")  # read as the console's once the PIN admitted the client: it leaves the start screen
        tn.expect("1:Download")
        seen = tn.before
        boot.expect("1:Download")
        tn.send("q")  # leaves the menus
        tn.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=20)
        seen += tn.before or ""
        boot.terminate(force=True)
        if "Pin : " in seen:
            print("the PIN line reached the client:", repr(seen))
            return 1
    print("Remote Admin (TERM=%s): the client was admitted with the PIN and drove the menus" % term)
    return 0


if __name__ == "__main__":
    sys.exit(main())
