"""Cases of the shared-memory channel menu (main entry 3) and the formatter memory menu
(chooser entry 6), against a second memprobe or `shmiopeer` as the far end of the channel
(run by harness/memprobe_harness.py with --shmiopeer)."""

import os
import re
import subprocess

from memprobe_harness import HarnessError, KeyboardCase, Peer, RunCase, expect_status

# Rates, times and wake-ups vary from run to run: the golden logs hold them masked.
RATES = [(r"(RX|TX) rate: +[0-9.]+ \([0-9.]+ [ KMG]B/sec\)", r"\1 rate: <rate>"),
         (r"Transferred (\d+) bytes in [0-9.]+ seconds", r"Transferred \1 bytes in <time> seconds"),
         (r" Rate: +[0-9.]+ \([0-9.]+ [ KMG]B/sec\)", r" Rate: <rate>")]
WAKEUPS = [(r"Select awoke\.  Checking for (return bufs|new read buf)\n", ""),
           (r"Error FDSET is set!  Ignoring\n", "")]
# The far end's close may or may not be among the error words yet.
ERROR_WORDS = [(r"shmio interface error\(s\):\n( 0x[0-9A-F]{8}\n){7}", "shmio interface error(s):\n<words>\n")]
FAST = {"ARMDRV_TIMEOUT_SCALE": "0.05"}  # the 20-second waits last one second

# 512 bytes of known contents for the far end's memory.
IMAGE = bytes((i * 37 + 11) & 0xFF for i in range(512))


def peer(mode, *args, ready="open\n", channel="9", link="shmio", image=False):
    pre = ["--image", "arm/img.bin"] if image else []
    return Peer("shmiopeer", pre + [link, channel, mode] + [str(a) for a in args], ready=ready, status=0)


def size_lines(text):
    return [l for l in text.splitlines() if re.match(r"^ *\d+ \.* (RX|TX) rate:", l)]


def statistics(text):
    m = re.findall(r"bytes sent: (\d+)  bytes receeived: (\d+)", text)
    if not m:
        raise HarnessError("no statistics line")
    return int(m[-1][0]), int(m[-1][1])


def throughput_pair(res):
    mine, theirs = res.stdout.decode(), res.peers[0].stdout.decode()
    for name, text in (("sender", mine), ("receiver", theirs)):
        if len(size_lines(text)) != 42:
            raise HarnessError(f"{name}: {len(size_lines(text))} size lines, wanted 3 tests x 14")
    sent, received = statistics(mine)
    peer_sent, peer_received = statistics(theirs)
    if sent != peer_received or received != peer_sent or sent == 0:
        raise HarnessError(f"sent {sent} / {peer_sent}, received {received} / {peer_received}")


def survives_failed_step(res):
    for name, text in (("sender", res.stdout.decode()), ("receiver", res.peers[0].stdout.decode())):
        first = text.split("Iteration 1\n")[0]
        tests = len(re.findall(r"^Test \d - ", first, re.M))
        if first.count("timeout occurred!") != 3 or tests != 3:
            raise HarnessError(f"{name}: each of the 3 tests should end at the 1 MiB step ({first.count('timeout occurred!')} time-outs, {tests} tests)")
        # The failed step prints no line end: the next test starts on its time-out's lines.
        if "   1048576 " not in first or "Iteration 1\n" not in text:
            raise HarnessError(f"{name}: no failed 1 MiB step, or no second iteration")


def transfer_loop_both_ways(res):
    out = res.stdout.decode()
    last = re.findall(r"Tx:\((\d+)/(\d+)\) (\d+) Rx: \((\d+)/(\d+)\) (\d+)", out)
    if not last or last[-1] != ("16", "16", str(16 * 0x10000), "16", "16", str(16 * 0x10000)):
        raise HarnessError(f"last counter line {last[-1:]}, wanted 16 buffers of 64 KiB each way")
    if "RX rate:" not in out or "TX rate:" not in out:
        raise HarnessError("no rates")
    if "received 17 " not in res.peers[0].stdout.decode():
        raise HarnessError("the mirror did not get the priming buffer and 16 more: " + res.peers[0].stdout.decode())


def reclaims_account_for_every_buffer(n):
    def check(res):
        for name, text in (("writer", res.stdout.decode()), ("reader", res.peers[0].stdout.decode())):
            done = len(re.findall(r"^(Received|Returned) buffer \d+$", text, re.M))
            reclaimed = len(re.findall(r"^Returned (buf|mbp) \d+ at 0x", text, re.M))
            # A write buffer reclaimed while its bytes move may still arrive, after the writer
            # has freed its memory: its byte may then be wrong, but it is counted all the same.
            if done + reclaimed != n or "ERROR" in text:
                raise HarnessError(f"{name}: {done} back and {reclaimed} reclaimed of {n}:\n{text[-3000:]}")
            if "prior to reclaim" not in text:
                raise HarnessError(f"{name}: no reclaim")
    return check


def no_buffer_errors(res):
    for text in (res.stdout.decode(), res.peers[0].stdout.decode()):
        if "Error:" in text or len(re.findall(r"^(Received|Returned) buffer \d+$", text, re.M)) != 300:
            raise HarnessError("buffers past the 256th reported wrong or missing:\n" + text[-2000:])


def history_on_screen(res):
    if b"SHMIO driver history log\n" not in res.stdout or b"Channel 9: end" not in res.stdout:
        raise HarnessError("no history on the screen")


def history_log_only(res):
    if b"SHMIO driver history log" in res.stdout or b"SHMIO driver history log" not in res.log:
        raise HarnessError("the history should reach the log file alone")
    if not res.stdout.endswith(res.log[-200:]):
        raise HarnessError("printing is not on again after the dump")


def kernel_log(res):
    path = os.path.join(res.folder, "arm", "kernel.log")
    return open(path).read() if os.path.exists(path) else ""


def unaligned_copy_warned(res):
    if "is not on a 64-byte boundary" not in kernel_log(res):
        raise HarnessError("no alignment warning on the kernel log")


def controls(res):
    out = res.stdout.decode()
    if "Net snoop data:\n131072-byte snoop buffer" not in out:
        raise HarnessError("net snoop mode not shown in the history")
    if "byte swap on" not in out or "doorbell rung" not in out or "network state forced to connected" not in out:
        raise HarnessError("the controls are not in the driver's history")


def errors_after_a_cut(res):
    if not re.search(rb"shmio interface error\(s\):\n 0x0000000[1-9]\n", res.peers[0].stdout):
        raise HarnessError("the cut send is not among the receiver's error words:\n"
                           + res.peers[0].stdout.decode()[-2000:])


def table_bytes(text):
    data = bytearray()
    for line in text.splitlines():
        m = re.match(r"^(?:[0-9A-F]{8}|\.\.\.\.\.\.[0-9A-F]{2}): ((?:[0-9A-F]{2} )+)$", line)
        if m:
            data.extend(bytes.fromhex(m.group(1).replace(" ", "")))
    return bytes(data)


def equals_image(res):
    shown = table_bytes(res.log.decode())
    image = subprocess.run(["xxd", "-p", os.path.join(res.folder, "arm", "img.bin")], capture_output=True,
                           text=True, check=True).stdout
    read = subprocess.run(["xxd", "-p"], input=shown, capture_output=True, check=True).stdout.decode()
    if read != image:
        raise HarnessError(f"the block read differs from the far end's image:\n{read[:400]}\n{image[:400]}")


RUNSTRING = [
    # Options 1 and 2: memprobe against memprobe, 3 tests x 14 sizes on each side.
    RunCase("throughput-pair", ["-llog", "-i3$1$1$0$99$99"], golden="shmio-throughput-sender.log", mask=RATES,
            peers=[Peer("memprobe", ["-lpeerlog", "-i3$2$1$0$99$99"], log="peerlog",
                        golden="shmio-throughput-receiver.log", status=1)],
            check=throughput_pair, timeout=240),
    # Options 4 and 5 with 1 MiB of memory: the 1 MiB step has no buffers and times out in
    # each test; both ends go on with the next test and the next iteration.
    RunCase("continuous-pair-survives-a-failed-step", ["-m1", "-i3$4"], env={"ARMDRV_TIMEOUT_SCALE": "0.25"}, stop_on="Iteration 1\n", status=-9,
            stdout_is_log=False,
            peers=[Peer("memprobe", ["-m1", "-i3$5"], stop_on="Iteration 1\n", status=-9)],
            check=survives_failed_step, timeout=240),
    # Option 3 both ways with compare against a mirror: 16 buffers after the priming one.
    RunCase("transfer-loop-both-ways", ["-llog", "-i3$3$1$0x10000$8$0x100000$1$1$0x10000$8$0x100000$1$99$99"],
            peers=[peer("mirror", 0x10000, 16)], check=transfer_loop_both_ways),
    # 12 against 13: one 512 KiB buffer into a smaller one (cut by the driver), then the
    # receiver's error words.
    RunCase("one-buffer-send-and-receive", ["-llog", "-i3$12$99$99"], golden="shmio-one-buffer-send.log",
            mask=RATES + WAKEUPS + ERROR_WORDS,
            peers=[Peer("memprobe", ["-lpeerlog", "-i3$13$11$1$99$99"], log="peerlog",
                        golden="shmio-one-buffer-receive.log", status=1)],
            check=errors_after_a_cut),
    # 7 against 6, no reclaim: 20 buffers in order on both sides.
    RunCase("write-against-read-no-reclaim", ["-llog", "-i3$7$20$256$100$99$99"], golden="shmio-write-20.log",
            mask=WAKEUPS,
            peers=[Peer("memprobe", ["-lpeerlog", "-i3$6$20$256$100$99$99"], log="peerlog", golden="shmio-read-20.log",
                        status=1)]),
    # 7 against 6 with a reclaim after 10 of 40: every buffer back or reclaimed on each side.
    RunCase("write-against-read-reclaim", ["-i3$7$40$4096$10$99$99"], stdout_is_log=False,
            peers=[Peer("memprobe", ["-i3$6$40$4096$10$99$99"], status=1)],
            check=reclaims_account_for_every_buffer(40)),
    # 300 buffers: from the 257th on the first byte wraps like the count's low 8 bits.
    RunCase("reclaim-tests-past-256-buffers", ["-i3$7$300$64$1000$99$99"], stdout_is_log=False,
            peers=[Peer("memprobe", ["-i3$6$300$64$1000$99$99"], status=1)], check=no_buffer_errors),
    # 14 against 15: 24 lengths (cut to 1024 above it) and the in-band word.
    RunCase("zero-length-send-against-receive", ["-llog", "-i3$14$99$99"], golden="shmio-zero-length-send.log",
            mask=WAKEUPS,
            peers=[Peer("memprobe", ["-lpeerlog", "-i3$15$99$99"], log="peerlog", golden="shmio-receive-24.log",
                        status=1)]),
    # 15 against a source, 13 against a source, 12 against a sink.
    RunCase("receive-24-from-a-source", ["-llog", "-i3$15$99$99"], golden="shmio-receive-24-source.log", mask=WAKEUPS,
            peers=[peer("source", 1024, 4, 24, ready="open\n")]),
    RunCase("one-buffer-to-a-sink", ["-llog", "-i3$12$99$99"], golden="shmio-one-buffer-sink.log", mask=RATES + WAKEUPS,
            peers=[peer("sink", 0x80000, 2)]),
    # A far end that is not there: the bounded wait ends the test with its line.
    RunCase("zero-length-send-no-far-end", ["-llog", "-i3$14$99$99"], golden="shmio-no-far-end.log", env=FAST),
    # Refusals: the size checks in 64 bits ("No can do!"), a region the driver cannot give,
    # a channel that does not open (the menu is disabled for the run).
    RunCase("no-can-do", ["-llog", "-m1", "-i3$6$2$524289$6$65536$65536$99$99"], golden="shmio-no-can-do.log"),
    RunCase("no-memory", ["-llog", "-m0", "-i3$1$3$99"], golden="shmio-no-memory.log"),
    # The memory rule with no memory to be had: 8, 11 and 99 allocate nothing (the menu
    # returns 1); 50 is no entry but allocates, so the failure ends the menu and disables it.
    RunCase("memory-rule", ["-llog", "-m0", "-i3$8$0$0$0$0$11$5$99$3$50$3$99"], golden="shmio-memory-rule.log"),
    RunCase("channel-does-not-open", ["-llog", "-c40", "-i3$3$99"], golden="shmio-channel-does-not-open.log",
            stderr_text="opening shmio : No such file or directory\n"),
    # Diagnostics: debug levels, the copy test (aligned, unaligned, refused lengths), the
    # history on the screen and, with -q, in the log alone, the controls.
    RunCase("debug-levels-and-copy-test", ["-llog", "-i3$8$1$2$3$4$10$0x40000$10$0x100$10$0x1001$99$99"],
            golden="shmio-copy-test.log", mask=RATES, check=unaligned_copy_warned),
    # A copy that does not happen: the destination still holds 0, reported at offset 1 with
    # the dump of the destination; and a region that cannot be had ends the menu.
    RunCase("copy-test-copy-fails", ["-llog", "-i3$10$0x800$99$99"], files={"shmio.conf": "fail 0xD8F\n"},
            golden="shmio-copy-fails.log", mask=RATES + [(r"(?m)^[0-9A-F]{8}: ", "<address>: ")]),
    RunCase("copy-test-no-region", ["-llog", "-i3$10$0x800$3$99"], files={"shmio.conf": "fail 0xD88\n"},
            golden="shmio-copy-no-region.log"),
    # The driver refuses to take the memory back at 99: the line, the entry disabled, and the
    # memory left with the driver (its kernel-log line).
    RunCase("memory-not-returned", ["-llog", "-i3$8$0$0$0$0$14$99$3$99"], files={"shmio.conf": "fail 0xD89\n"},
            env=FAST, golden="shmio-memory-not-returned.log", leftovers=True),
    RunCase("history-on-screen", ["-llog", "-i3$9$0$15$99$99"], check=history_on_screen),
    RunCase("history-to-the-log-only", ["-llog", "-q", "-i3$9$0$15$99$99"], stdout_is_log=False, check=history_log_only),
    RunCase("controls", ["-llog", "-i3$11$1$11$2$0x0$11$3$1$11$4$11$5$11$6$11$7$11$8$11$9$11$99$11$42$9$9$9$99$99"],
            peers=[peer("sink", 4096, 4)], check=controls, mask=[(r"(?s)SHMIO driver history log.*?\n(?=\nShmio Operations Menu:)", "<history>\n")],
            golden="shmio-controls.log"),
    # Formatter memory: a block read equal to the far end's image, an unaligned one, and a
    # copy refused for want of a far end.
    RunCase("formatter-memory-equals-the-image", ["-llog", "-b", "-i1$6$1$0x10000000$512$1$99$99"],
            files={"img.bin": IMAGE}, peers=[peer("sink", 4096, 4, link="shmiob", image=True, ready="open\n")],
            golden="hostmem-image.log", check=equals_image),
    RunCase("formatter-memory-unaligned", ["-llog", "-b", "-i1$6$1$0x10000003$9$2$1$0x10000010$16$3$99$99"],
            files={"img.bin": IMAGE}, peers=[peer("sink", 4096, 4, link="shmiob", image=True)],
            golden="hostmem-unaligned.log"),
    RunCase("formatter-memory-no-far-end", ["-llog", "-b", "-i1$6$1$0x10000000$16$1$99$99"],
            golden="hostmem-no-far-end.log"),
]


def source_session(s):
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("15 - receive 1 buffer\n99 - return\n")
    s.expect("\nEnter choice -> ")
    s.sendline("15")
    s.expect("receiving one buffer....\n")
    for _ in range(24):
        s.expect("mbp filled.  len=1024 inband[0]=0x0\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nInteractive Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


def controls_session(s):
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("\nEnter choice -> ")
    s.sendline("11")
    s.expect("99 - Return\n")
    s.expect("\nEnter choice -> ")
    s.sendline("4")
    s.expect("Generated remote doorbell interrupt\n")
    s.expect("\nShmio Operations Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("10")
    s.expect("DMA length (in hex bytes) -> ")
    s.sendline("40000")  # no 0x prefix: does not convert, the length stays 0
    s.expect("Bad input -- ignoring\n")
    s.expect("refused")
    s.expect("\nEnter choice -> ")
    s.sendline("10")
    s.expect("DMA length (in hex bytes) -> ")
    s.sendline(" 0x40000")
    s.expect("verifying dest buffer..done\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nInteractive Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


def image_session(s):
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("\nEnter choice -> ")
    s.sendline("6")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Enter address to start reading from (in hex) -> ")
    s.sendline("0x10000010")
    s.expect("Enter number of consecutive bytes to read -> ")
    s.sendline("16")
    s.expect("Enter display size (1-bytes, 2-halfs, 3-words) ->")
    s.sendline("1")
    row = " ".join(f"{b:02X}" for b in IMAGE[16:32])
    s.expect("......10: " + row + " \n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [
    KeyboardCase("receive-24-from-a-source", source_session, peers=[peer("source", 1024, 4, 24)]),
    KeyboardCase("doorbell-and-copy-test", controls_session, peers=[peer("sink", 4096, 4)]),
    KeyboardCase("formatter-memory-row", image_session, args=["-b"], files={"img.bin": IMAGE},
                 peers=[peer("sink", 4096, 4, link="shmiob", image=True)]),
]
