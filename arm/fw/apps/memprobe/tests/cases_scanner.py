"""Cases of the scanner operations menu over the scanner driver and the scan hardware
simulator, set by "scanhw.conf" (run by harness/memprobe_harness.py)."""

import os
import re
import struct
import subprocess
import zlib

from memprobe_harness import HarnessError, KeyboardCase, Peer, RunCase, expect_status

SCAN_DONE = ("escancomplete: ", "99\n99\n")  # once the job has ended: leave the monitor, then both menus

RUNSTRING = [
    # Attributes, modes, the automatic initialisation, the request, the monitor.
    RunCase("flatbed-job-and-monitor", ["-llog", "-i2$3$0$1$1$4"], golden="flatbed-job-and-monitor.log",
            feed=[SCAN_DONE]),
    RunCase("duplex-job-and-monitor", ["-llog", "-i2$3$2$3$3$0$0$300$400$4"], golden="duplex-job-and-monitor.log",
            feed=[SCAN_DONE], files={"scanhw.conf": "feeder 1   # one sheet\n"}),
    RunCase("scanner-open-refused", ["-llog", "-i2$2$1$4$99"], golden="scanner-open-refused.log",
            files={"scanhw.conf": "asic 0x2800   # no interrupts: the driver does not load\n"}),
    RunCase("initialize-refused", ["-llog", "-i2$1$1$2$99"], golden="initialize-refused.log",
            files={"scanhw.conf": "board 5   # a board the initialisation does not know\n"}),
    RunCase("error-event", ["-llog", "-i2$3$0$1$1$4"], golden="error-event.log", feed=[SCAN_DONE],
            files={"scanhw.conf": "status 0x82 0x00 0x80   # lid open, an error\nerror 0x02 0x00   # a jam\n"}),
]

# A board whose scanner belongs to the other processor (board 8, kind 13): `scanremote` at the
# far end of channel 15 attaches as a kind-4 scanner and, once the driver has sent the scan
# start, pushes the flatbed page in, the page's VSYNC and the end of the scan.
REMOTE_SCRIPT = """kind 4
scan-length 1100
attach
after 6
status 1 w29=1 w30=0 w31=226 w32=0 w33=279
status 1 w29=1 w30=0 w31=226 w32=0 w33=279 w9=1
status 1 w29=1 w30=0 w31=226 w32=0 w33=279 w9=0
after 10
status 5 w29=1 w30=0 w31=226 w32=0 w33=279
"""
REMOTE_FILES = {"scanhw.conf": "board 8   # the scanner is the other processor's\n", "remote.script": REMOTE_SCRIPT}


def remote_peer():
    return Peer("scanremote", ["--log", "arm/remote.log", "arm/remote.script"], ready="open")


def remote_requests(*wanted):
    """The peer's log holds each request (and its reply) of the scan: they went over channel 15."""
    def check(res):
        log = open(os.path.join(res.folder, "arm", "remote.log")).read()
        for code in wanted:
            if "\nrequest %d " % code not in "\n" + log or "\nreply %d 1\n" % code not in "\n" + log:
                raise HarnessError("request %d did not go to the remote scanner and back:\n%s" % (code, log))
        if "\nanswer 0 1\n" not in "\n" + log:
            raise HarnessError("the attach was not accepted:\n" + log)
    return check


RUNSTRING += [
    RunCase("remote-flatbed-job-and-monitor", ["-llog", "-i2$3$0$1$1$4"], golden="remote-flatbed-job-and-monitor.log",
            feed=[SCAN_DONE], files=REMOTE_FILES, peers=[remote_peer()], check=remote_requests(2, 3, 6, 10)),
]

# Firmware images for choice 8 (after a full initialisation: the option sends none).
PLAIN = bytes((i * 7 + i // 256) & 0xFF for i in range(5000))
IMAGE = bytes(2000) + bytes(((i * 13) | 1) & 0xFF for i in range(3000))  # its last byte not 0
STAMP = [(r"\d+\.\d{6} : ", "SECONDS.MICROS : ")]
CAPTURE = "capture scb-image.bin   # each download's image\n"


def zlib_flate(data, mode):
    """The image through zlib-flate (qpdf): a compressor and decompressor that is not ours."""
    return subprocess.run(["zlib-flate", mode], input=data, capture_output=True, check=True).stdout


def compressed(image, length=None, tool="python"):
    stream = zlib_flate(image, "-compress") if tool == "zlib-flate" else zlib.compress(image)
    return struct.pack(">I", len(image) if length is None else length) + stream


def captured_equals(image):
    """The board's capture is the image, its last 256-byte block padded with zeros."""
    def check(res):
        with open(os.path.join(res.folder, "arm", "scb-image.bin"), "rb") as f:
            got = f.read()
        padded = image + bytes(-len(image) % 256)
        if got != padded:
            raise HarnessError("the %d bytes captured are not the %d of the image padded to %d" %
                               (len(got), len(image), len(padded)))
    return check


def nothing_captured(res):
    if os.path.exists(os.path.join(res.folder, "arm", "scb-image.bin")):
        raise HarnessError("a download ended on the board")


def flate_round_trip(res):
    """What zlib-flate makes of the file is what the board received."""
    with open(os.path.join(res.folder, "arm", "fw.zip"), "rb") as f:
        data = f.read()
    captured_equals(zlib_flate(data[4:], "-uncompress"))(res)


def firmware(name, image_file, data, golden, check, conf=CAPTURE, after="99"):
    """Choice 8 with this file; `after` answers the menus left (the failure exit leaves one)."""
    files = {"scanhw.conf": conf}
    if data is not None:
        files[image_file] = data
    return RunCase(name, ["-llog", "-i2$1$1$8$arm/%s$%s" % (image_file, after)], golden=golden, mask=STAMP,
                   files=files, check=check)


RUNSTRING += [
    firmware("scb-plain-image", "fw.bin", PLAIN, "scb-plain-image.log", captured_equals(PLAIN), after="99$99"),
    firmware("scb-compressed-image", "fw.zip", compressed(IMAGE, tool="zlib-flate"), "scb-compressed-image.log",
             flate_round_trip, after="99$99"),
    firmware("scb-compressed-length-above-image", "fw.zip.old", compressed(IMAGE, len(IMAGE) + 100),
             "scb-compressed-image.log", captured_equals(IMAGE), after="99$99"),
    # Files that are not images: each ends the option with its line and sends nothing.
    firmware("scb-no-file", "missing.bin", None, "scb-no-file.log", nothing_captured, after="99$99"),
    firmware("scb-compressed-too-short", "fw.zip", b"\x00\x01", "scb-compressed-too-short.log", nothing_captured),
    firmware("scb-compressed-length-above-bound", "fw.zip", compressed(IMAGE, 0x80000000),
             "scb-compressed-length-above-bound.log", nothing_captured),
    firmware("scb-compressed-length-below-image", "fw.zip", compressed(IMAGE, len(IMAGE) - 1),
             "scb-compressed-corrupt.log", nothing_captured),
    firmware("scb-compressed-corrupt", "fw.zip", compressed(IMAGE)[:40] + b"\xff" * 20, "scb-compressed-corrupt.log",
             nothing_captured),
    # The board refuses the image at its end: the image on it is incomplete.
    firmware("scb-image-refused", "fw.bin", PLAIN, "scb-image-refused.log", None,
             conf=CAPTURE + "verify 1   # the board finds the image bad\n"),
]

# Choice 5. The loop runs until it is ended from outside; its delays are scaled.
FAST = {"ARMDRV_TIMEOUT_SCALE": "0.01"}
delays_seen = {}


def same_delays(res):
    """Three passes, each a delay, power save, a delay and a scan; a second run draws the same
    delays (their values are the C library's)."""
    text = res.stdout.decode(errors="replace")
    passes = re.findall(r"sleeping (\d+\.\d{3}):  Entering powersave\nsleeping (\d+\.\d{3}): Starting scan\n"
                        r"page complete\n", text)
    if len(passes) < 3:
        raise HarnessError("fewer than three passes:\n" + text[-1500:])
    first = delays_seen.setdefault("loop", passes[:3])
    if passes[:3] != first:
        raise HarnessError("the delays differ between runs: %s, then %s" % (first, passes[:3]))


def loop_case(name):
    return RunCase(name, ["-llog", "-i2$1$1$5$4"], env=FAST, stop_on="page complete\n", stop_count=3, status=-9, stdout_is_log=False,
                   check=same_delays, timeout=60)


RUNSTRING += [
    RunCase("powersave-in-and-out", ["-llog", "-i2$1$1$5$1$5$3$5$2$5$3$5$0$5$99$99$99"], golden="powersave-in-and-out.log"),
    loop_case("powersave-loop"),
    loop_case("powersave-loop-again"),
    # A scan whose end does not come (a page of 100 lines of 10 s): the wait is bounded.
    RunCase("powersave-loop-no-scan-complete", ["-llog", "-i2$1$1$5$4$99$99"], env=FAST,
            files={"scanhw.conf": "line-us 10000000   # a page takes 1000 s\n"}, golden="powersave-loop-no-scan-complete.log",
            mask=[(r"sleeping \d+\.\d{3}:", "sleeping S.MMM:")], timeout=60),
]

# Choice 6. The board's device registers as the simulator presets them; the feeder family's
# values are typed on the keyboard (never taken from the run string).
DEVREGS = "devreg 14 0x40\ndevreg 0 0x21\nsensors 0xFFFF\n"
FAMILY3 = "Enter value for eleadedgefb -> "


def gain_low_bits(res):
    """The gain reaches the board as its low 12 bits (0x1ABC: 0xBC, 0x0A)."""
    if b"cmd: 0x73 0x02 0xBC 0x0A " not in res.log:
        raise HarnessError("no gain frame with the low 12 bits in the history:\n" + res.log.decode(errors="replace")[-1500:])


RUNSTRING += [
    RunCase("calibration-read-families", ["-llog", "-i2$6$2$1$6$2$2$6$2$3$99$99"], golden="calibration-read-families.log",
            files={"scanhw.conf": DEVREGS}),
    RunCase("calibration-write-then-read", ["-llog", "-i2$6$3$3$6$2$3$99$99"], golden="calibration-write-then-read.log",
            feed=[(FAMILY3, "7\n8\n9\n10\n11\n12\n")], files={"scanhw.conf": DEVREGS}),
    RunCase("calibration-write-bad-value", ["-llog", "-i2$6$3$3$6$2$3$99$99"], golden="calibration-write-bad-value.log",
            feed=[(FAMILY3, "7\n8\nx\n")], files={"scanhw.conf": DEVREGS}),
    RunCase("calibration-bad-family", ["-llog", "-i2$6$2$4$6$3$0$99$99"], golden="calibration-bad-family.log"),
    RunCase("calibration-width-sensors", ["-llog", "-i2$6$1$x$x$x$x$x$99$99"], golden="calibration-width-sensors.log",
            files={"scanhw.conf": DEVREGS}),
    RunCase("calibration-gain", ["-llog", "-i2$6$5$0x1ABC$0$99$99"], check=gain_low_bits),
    RunCase("calibration-gain-refused", ["-llog", "-i2$6$5$0x1ABC$99$99"], golden="calibration-gain-refused.log",
            files={"scanhw.conf": "board 17\nstrap 0x300000   # a scanner without the gain\n"}),
    RunCase("calibration-reflash-ends-the-program", ["-llog", "-i2$6$4"], golden="calibration-reflash.log"),
]

# Choice 7. A feeder whose next pick comes 2 s after a page: every trial's stop is in time,
# one page each, and the search walks down to the lower limit.
PACED = {"ARMDRV_TIMEOUT_SCALE": "0.05"}

def trials(*expected):
    """The search's trials, offset and verdict each, are these, and nothing follows them."""
    def check(res):
        text = res.log.decode(errors="replace")
        got = [(int(m.group(1)), m.group(2) == "cancelled correctly")
               for m in re.finditer(r"Trying (-?\d+)uS\.\.\.(cancelled correctly|error - got \d+ pages)\n", text)]
        if got != list(expected):
            raise HarnessError("trials %s, not %s:\n%s" % (got, list(expected), text[-2500:]))
        if text.count("Trying ") != len(expected):
            raise HarnessError("a trial without its verdict:\n" + text[-2500:])
    return check


def window_search(name, boundary_ms, *expected):
    """Continue pace mode, then the search from 2000 to -2000 against a board whose feeder stops
    in time when the driver's offset is at least `boundary_ms` (below it one more page comes)."""
    return RunCase(name, ["-llog", "-i2$1$1$7$4$7$8$2000$-2000$0$99$99"], env=PACED, timeout=120, check=trials(*expected),
                   files={"scanhw.conf": "feeder 40\npick-ms 20000   # no pick of its own before the stop\nline-us 10\n"
                                         "cancel-boundary-ms %d\n" % boundary_ms})


OK, ERR = True, False
RUNSTRING += [
    # Every trial an error: the boundary is at the upper limit.
    window_search("pacing-window-search-every-trial-an-error", 2, (0, ERR), (1000, ERR), (1500, ERR), (1750, ERR),
                  (1875, ERR), (1938, ERR), (1969, ERR)),
    # Every trial one page, against the boundary at the lower limit.
    window_search("pacing-window-search-every-trial-against-the-boundary", -2, (0, OK), (-1000, OK), (-1500, OK),
                  (-1750, OK), (-1875, OK), (-1937, OK), (-1968, OK)),
    # Boundaries inside the limits: the search closes on B x 1000 us from both sides (-1500 us
    # is the driver's -2 ms: below -1).
    window_search("pacing-window-search-boundary-1ms", 1, (0, ERR), (1000, OK), (500, ERR), (750, ERR), (875, ERR),
                  (938, ERR), (969, ERR)),
    window_search("pacing-window-search-boundary-minus-1ms", -1, (0, OK), (-1000, OK), (-1500, ERR), (-1250, ERR),
                  (-1125, ERR), (-1062, ERR), (-1031, ERR)),
]

RUNSTRING += [
    RunCase("pacing-settings", ["-llog", "-i2$1$1$7$3$7$4$7$5$2$0$7$6$-500$7$1$7$2$7$0$7$99$99$99"],
            golden="pacing-settings.log"),
    RunCase("pacing-continue-test", ["-llog", "-i2$1$1$7$4$7$7$1500$0$99$99"], golden="pacing-continue-test.log",
            env=PACED, files={"scanhw.conf": "feeder 1\n"}),
    RunCase("pacing-window-search-every-trial-one-page", ["-llog", "-i2$1$1$7$3$7$8$2000$-2000$0$99$99"],
            golden="pacing-window-search.log", env=PACED, timeout=120,
            files={"scanhw.conf": "feeder 40\npick-ms 2000   # the next pick long after the stop\nline-us 10\n"}),
]

# Choice 9 on a duplex feeder (through the FPGA) with one sheet.
DUPLEX_FEEDER = {"scanhw.conf": "feeder 1\nstrap 0x300000   # through the FPGA, which gives the back side\n"}

RUNSTRING += [
    RunCase("misc-test-1-cancel-while-held", ["-llog", "-i2$9$1$1$99$99"], golden="misc-test-1.log", env=PACED,
            files=DUPLEX_FEEDER),
    RunCase("misc-test-1-return-leaves-the-page", ["-llog", "-i2$9$1$0$99"], golden="misc-test-1-return.log", env=PACED,
            files=DUPLEX_FEEDER),
    RunCase("misc-test-2-cancel-during-front", ["-llog", "-i2$9$3$99$99"], golden="misc-test-2.log", env=PACED,
            files=DUPLEX_FEEDER),
    RunCase("misc-test-3-cancel-during-back", ["-llog", "-i2$9$4$99$99"], golden="misc-test-3.log", env=PACED,
            files=DUPLEX_FEEDER),
    # A job whose end does not come: the life test ends with a line, the menu goes on.
    RunCase("misc-life-test-no-scan-complete", ["-llog", "-i2$9$2$99$99"], golden="misc-life-test-silent.log", env=FAST,
            files={"scanhw.conf": "line-us 10000000   # a page takes 1000 s\n"}),
]


def leave(s):
    """Back from the scanner menu, then out of the program."""
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nInteractive Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


def monitor_keys(s):
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("Acquiring scanner attributes...done\n")
    s.expect("\nEnter choice -> ")
    for answer in ("3", "0", "1", "1"):  # a flatbed job, portrait letter
        s.sendline(answer)
        s.expect("\nEnter choice -> ")
    s.sendline("4")
    s.expect("Hit a key to return to menu\n")
    s.expect("escancomplete: ")
    s.sendline("")  # a key ends the monitor
    s.expect("\nScanner Operations Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("4")
    s.expect("Hit a key to return to menu\n")
    s.sendline("0")  # a numeric line is the next choice: the history
    s.expect("\nScanner Operations Menu:")
    s.expect("\nEnter choice -> ")
    s.expect("Scanner Driver History log:\n")
    s.expect("History Queue:\n")
    s.expect("6=Scan complete")  # the job's end, the last entry
    s.expect("\nEnter choice -> ")
    s.sendline("4")
    s.expect("Hit a key to return to menu\n")
    s.sendline("abc")  # does not parse: choice 4 again, the monitor anew
    s.expect("Bad input -- ignoring\n")
    s.expect("Hit a key to return to menu\n")
    s.sendline("99")
    s.expect("\nScanner Operations Menu:")
    s.expect("\nInteractive Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


def firmware_keys(s):
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect(" Enter request -> ")
    s.sendline("1")  # a full initialisation first: the option sends none
    s.expect("Scanner version: ")
    s.expect("\nEnter choice -> ")
    s.sendline("8")
    s.expect("Enter SCB firmware filename \n")
    s.sendline("   arm/fw.bin")  # leading blanks are skipped
    s.expect(" : starting upgrade\nPerforming upgrade ...\nUpgrade complete.  Cycle power!\n")
    s.expect(" : upgrade complete\n")
    s.expect("\nEnter choice -> ")
    s.sendline("8")
    s.expect("Enter SCB firmware filename \n")
    s.sendline("arm/none.bin")
    s.expect("Error:  Couldn't open arm/none.bin\n")
    s.expect("\nScanner Operations Menu:")  # the menu goes on
    leave(s)


def calibration_keys(s):
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("\nEnter choice -> ")
    s.sendline("6")
    s.expect("\nEnter choice -> ")
    s.sendline("3")  # write the settings
    s.expect("Scanner version: ")
    s.expect("3 - Pellis/Dunmar scanner\n Enter choice -> ")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    for value in ("7", "8", "9", "10", "11", "12"):
        s.expect(" -> ")
        s.sendline(value)
    s.expect("\nEnter choice -> ")
    s.sendline("6")
    s.expect("\nEnter choice -> ")
    s.sendline("2")  # read them back
    s.expect("3 - Pellis/Dunmar scanner\n Enter choice -> ")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("Setting for eleadedgefb is 7\n")
    s.expect("Setting for esideedgeback is 12\n")
    s.expect("\nEnter choice -> ")
    s.sendline("6")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("Enter value for eleadedgefb -> ")
    s.sendline("oops")  # not a number: nothing written
    s.expect("Error: no value for eleadedgefb: nothing written\n")
    leave(s)


def scanner_menu(s):
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("Acquiring scanner attributes...done\n")


def powersave_keys(s):
    scanner_menu(s)
    for answer in ("1", "3"):  # in, then out: nothing printed on success
        s.expect("\nEnter choice -> ")
        s.sendline("5")
        s.expect("4 - Enter/Exit powersave loop\n99 - Return\n Enter choice -> ")
        s.expect("\nEnter choice -> ")
        s.sendline(answer)
        s.expect("\nScanner Operations Menu:")
    leave(s)


def pacing_keys(s):
    scanner_menu(s)
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect(" Enter request -> ")
    s.sendline("1")  # a full initialisation: pacing sends none
    s.expect("Scanner version: ")
    s.expect("\nEnter choice -> ")
    s.sendline("7")
    s.expect("99 - return\n")
    s.expect("\nEnter choice -> ")
    s.sendline("4")  # continue pacing
    s.expect("\nScanner Operations Menu:")
    s.expect("\nEnter choice -> ")
    s.sendline("7")
    s.expect("\nEnter choice -> ")
    s.sendline("8")
    for prompt, answer in (("Enter upper limit (eg 2000) -> ", "0"), ("Enter lower limit (eg -2000) -> ", "0"),
                           ("Type (0-Portrait, 1-Landscape) -> ", "1")):
        s.expect(prompt)
        s.sendline(answer)
    s.expect("Trying 0uS...error - got 2 pages\n")  # equal limits: one trial
    s.expect("\nScanner Operations Menu:")
    leave(s)


def misc_keys(s):
    scanner_menu(s)
    s.expect("\nEnter choice -> ")
    s.sendline("9")
    s.expect("99 - Return\n Enter choice -> ")
    s.expect("\nEnter choice -> ")
    s.sendline("3")  # TEST 2, not listed
    s.expect("TEST 2 - Cancel during front-side\n")
    s.expect("Waiting for scan complete\n")
    s.expect("Only one page should be in output bin\ndone\n")
    s.expect("\nScanner Operations Menu:")
    leave(s)


def remote_keys(s):
    """The remote scanner's modes, a flatbed job to its end, and the history's remote section."""
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("Acquiring scanner attributes...done\n")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("1 - 30 IPM 600 X 600 dpi, mono ASIC input\n")
    for answer in ("0", "1", "1"):  # a flatbed job, portrait letter
        s.expect("\nEnter choice -> ")
        s.sendline(answer)
    s.expect("Scanner version: RSCAN 1.4\n")
    s.expect("\nEnter choice -> ")
    s.sendline("4")
    s.expect("Hit a key to return to menu\n")
    s.expect("epagecomplete: side:efrontside l:1100 ")
    s.expect("escancomplete: ")
    s.sendline("0")  # the next choice: the history
    s.expect("Remote driver history:\n")
    s.expect("scanremote: kind 4, ")
    leave(s)


KEYBOARD = [
    KeyboardCase("monitor-keys", monitor_keys),
    KeyboardCase("remote-keys", remote_keys, files=REMOTE_FILES, peers=[remote_peer()]),
    KeyboardCase("powersave-keys", powersave_keys),
    KeyboardCase("pacing-keys", pacing_keys, env=PACED,
                 files={"scanhw.conf": "feeder 4\npick-ms 20000\nline-us 10\ncancel-boundary-ms 1\n"}),
    KeyboardCase("misc-keys", misc_keys, env=PACED, files=DUPLEX_FEEDER),
    KeyboardCase("calibration-keys", calibration_keys, files={"scanhw.conf": DEVREGS}),
    KeyboardCase("firmware-keys", firmware_keys, files={"scanhw.conf": CAPTURE, "fw.bin": PLAIN}),
]
