"""Cases of the scanner operations menu over the scanner driver and the scan hardware
simulator, set by "scanhw.conf" (run by harness/memprobe_harness.py)."""

from memprobe_harness import KeyboardCase, RunCase, expect_status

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


KEYBOARD = [
    KeyboardCase("monitor-keys", monitor_keys),
]
