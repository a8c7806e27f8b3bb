"""Cases of the network test menu (main entry 8), run in a `tools/netns-run --pair` run: TCP
sender and receiver against nc and socat (netPeer.py) with totals equal to the peer's count,
UDP against nc -u, memprobe against memprobe across the veth pair (card 10.77.0.1, far side
10.77.0.2)."""

import os
import re
import subprocess
import sys

import memprobe_harness
from memprobe_harness import HarnessError, KeyboardCase, Peer, RunCase, expect_status

HERE = os.path.dirname(os.path.abspath(__file__))
memprobe_harness.BINARIES["python3"] = sys.executable

FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
CARD = "10.77.0.1"
if os.environ.get("ZVK_NETNS_CARD_DEV"):
    # The card's end of the pair gets an address of the far side's network.
    subprocess.run(["ip", "addr", "replace", f"{CARD}/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)

MASK = [(r"Transferred (\d+) bytes in [0-9.]+ seconds", r"Transferred <n> bytes in <time> seconds"),
        (r" Rate: +[0-9.]+ \([0-9.]+ [ KMG]B/sec\)", r" Rate: <rate>"),
        (r"(sending|receiving)\.*done", r"\1<dots>done")]


def rs(*entries):
    return "-i" + "$".join(str(e) for e in entries)


def net_peer(*args, ready):
    return Peer("python3", [os.path.join(HERE, "netPeer.py")] + [str(a) for a in args], ready=ready, status=0)


def totals(text):
    return [int(n) for n in re.findall(r"Transferred (\d+) bytes in", text)]


def peer_bytes(res, i=0):
    m = re.search(r"bytes (\d+)", res.peers[i].stdout.decode())
    if not m:
        raise HarnessError(f"peer told no count: {res.peers[i].stdout!r}")
    return int(m.group(1))


def total_is_peers(res):
    mine = totals(res.stdout.decode())
    if len(mine) != 1 or mine[0] != peer_bytes(res) or mine[0] == 0:
        raise HarnessError(f"memprobe moved {mine}, the peer {peer_bytes(res)}")


def fill_continues(res):
    # Two sender tests of one 30-byte write each: the second buffer goes on where the first
    # stopped.
    heads = [re.search(r"head (.*)", p.stdout.decode()).group(1) for p in res.peers]
    if heads != ["abcdefghijklmnopqrstuvwxyzabcd", "efghijklmnopqrstuvwxyzabcdefgh"]:
        raise HarnessError(f"buffers began {heads}")


def receiver_gone_first(res):
    # The receiver stops after 1 s; the sender's writes then find the connection gone and its
    # 20-second test ends with a report of what went through.
    mine, theirs = totals(res.stdout.decode()), totals(res.peers[0].stdout.decode())
    if len(mine) != 1 or len(theirs) != 1 or mine[0] < theirs[0] or theirs[0] == 0:
        raise HarnessError(f"sent {mine}, received {theirs}")
    seconds = float(re.search(r"bytes in ([0-9.]+) seconds", res.stdout.decode()).group(1))
    if seconds >= 20:
        raise HarnessError(f"the sender ran its whole time ({seconds} s)")


def both_hosts_refused(res):
    # Both tests say so and go back to the menu, which the run string then leaves.
    out = res.stdout.decode()
    if (out.count("Error : Invalid tcp/ip hostname or IP address no.such.host.invalid") != 1
            or out.count("Error : Invalid hostname or IP address no.such.host.invalid") != 1):
        raise HarnessError("no invalid-host lines:\n" + out[-2000:])
    if out.count("Network Operations Menu:") != 3:
        raise HarnessError("the menu was not shown again after each")


def udp_received(want_hex):
    def check(res):
        got = res.peers[0].stdout.decode()
        if f"got {want_hex}" not in got:
            raise HarnessError(f"nc received {got!r}")
    return check


def far_total_matches(res):
    mine, theirs = totals(res.stdout.decode()), totals(res.peers[0].stdout.decode())
    if len(mine) != 1 or len(theirs) != 1 or mine != theirs or mine[0] == 0:
        raise HarnessError(f"sent {mine}, received {theirs}")


RUNSTRING = [
    RunCase("net-tcp-sender-nc", ["-llog", rs(8, 1, "127.0.0.1", 5001, 2, 65536, 99, 99)],
            peers=[net_peer("listen", "nc", 5001, ready="ready\n")], mask=MASK, golden="net-tcp-sender.log",
            check=total_is_peers),
    RunCase("net-tcp-sender-socat", ["-llog", rs(8, 1, "127.0.0.1", 5002, 2, 65536, 99, 99)],
            peers=[net_peer("listen", "socat", 5002, ready="ready\n")], mask=MASK, golden="net-tcp-sender.log",
            check=total_is_peers),
    RunCase("net-tcp-sender-fill-goes-on", ["-llog", rs(8, 1, "127.0.0.1", 5021, 0, 30, 1, "127.0.0.1", 5022, 0, 30,
                                                         99, 99)],
            peers=[net_peer("listen", "nc", 5021, ready="ready\n"), net_peer("listen", "nc", 5022, ready="ready\n")],
            mask=MASK, golden="net-tcp-sender-twice.log", check=fill_continues),
    RunCase("net-tcp-receiver-nc", ["-llog", rs(8, 2, 5003, 30, 65536, 99, 99)],
            peers=[net_peer("send", "nc", 5003, 8 << 20, ready="waiting\n")], mask=MASK,
            golden="net-tcp-receiver.log", check=total_is_peers),
    RunCase("net-tcp-receiver-socat", ["-llog", rs(8, 2, 5004, 30, 4096, 99, 99)],
            peers=[net_peer("send", "socat", 5004, 3 << 20, ready="waiting\n")], mask=MASK,
            golden="net-tcp-receiver.log", check=total_is_peers),
    RunCase("net-tcp-receiver-port-in-use", ["-llog", rs(8, 2, 5005, 1, 1024, 99)],
            peers=[net_peer("hold", 5005, ready="ready\n")], golden="net-port-in-use.log"),
    RunCase("net-unresolvable-host", [rs(8, 1, "no.such.host.invalid", 5006, 1, 100, 3, "no.such.host.invalid", 5006,
                                         "x", 99, 99)], stdout_is_log=False,
            check=both_hosts_refused),
    RunCase("net-connect-refused", ["-llog", rs(8, 1, "127.0.0.1", 5007, 1, 100, 99, 99)], golden="net-refused.log"),
    RunCase("net-udp-send-nc", ["-llog", rs(8, 3, "127.0.0.1", 5010, "hello udp", 99, 99)],
            peers=[net_peer("udp-listen", 5010, ready="ready\n")], golden="net-udp-send.log",
            check=udp_received(b"hello udp".hex() + "00" * 91)),
    RunCase("net-udp-receive-nc", ["-llog", rs(8, 4, 5011, 99, 99)],
            peers=[net_peer("udp-send", 5011, (b"hello\x01\x7f\\end\xff").hex(), ready="waiting\n")],
            golden="net-udp-receive.log"),
    RunCase("net-udp-across-the-pair", ["-llog", rs(8, 3, FAR, 5012, "across", 99, 99)],
            peers=[Peer("far:memprobe", ["-lfarlog", rs(8, 4, 5012, 99, 99)], ready="receiving...", status=1,
                        log="farlog", golden="net-udp-far-receiver.log")], golden="net-udp-across.log"),
    RunCase("net-tcp-receiver-stops-first", ["-llog", rs(8, 1, FAR, 5014, 20, 65536, 99, 99)],
            peers=[Peer("far:memprobe", [rs(8, 2, 5014, 1, 65536, 99, 99)], ready="listening.....", status=1)],
            mask=MASK, golden="net-tcp-sender.log", check=receiver_gone_first),
    RunCase("net-tcp-across-the-pair", ["-llog", rs(8, 1, FAR, 5013, 2, 32768, 99, 99)],
            peers=[Peer("far:memprobe", [rs(8, 2, 5013, 30, 32768, 99, 99)], ready="listening.....", status=1)],
            mask=MASK, golden="net-tcp-sender.log", check=far_total_matches),
]


def keyboard_net(s):
    s.expect("\nEnter choice -> ")
    s.sendline("8")
    s.expect(" 4 - receive udp packet\n")
    s.expect("\nEnter choice -> ")
    s.sendline("7")
    s.expect("invalid value\n")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Enter hostname or IP address -> ")
    s.sendline("127.0.0.1")
    s.expect("Enter port # -> ")
    s.sendline("5020")
    s.expect("Enter test time (in seconds) -> ")
    s.sendline("1")
    s.expect("Enter buffer size -> ")
    s.sendline("0")
    s.expect("Error: buffer size 0 is not above 0\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [KeyboardCase("net-menu", keyboard_net)]
