"""Cases of the thread menu (main entry 9): five workers on semaphores, woken, leaving after a
wake-up, cancelled, launched again. The workers' lines come in the scheduler's order: the
keyboard scripts wait for sets of lines, each within a bound."""

import time

from memprobe_harness import HarnessError, KeyboardCase, RunCase, expect_status


def rs(*entries):
    return "-i" + "$".join(str(e) for e in entries)


RUNSTRING = [
    # Before a launch no worker runs; numbers outside 0 to 4 are refused.
    RunCase("thread-nothing-launched", ["-llog", rs(9, 2, 0, 3, 4, 4, 1, 2, 5, 3, -1, 7, 99, 99)],
            golden="thread-nothing-launched.log"),
]


def wait_lines(s, start, lines, timeout=20.0):
    """Waits until every line (with its count) shows after offset `start` of the session."""
    deadline = time.monotonic() + timeout
    while True:
        shown = s.text()[start:]
        missing = [l for l in set(lines) if shown.count(l) < lines.count(l)]
        if not missing:
            return shown
        if time.monotonic() > deadline:
            raise HarnessError(f"missing {missing}; shown:\n{shown[-3000:]}")
        time.sleep(0.02)  # a poll with a deadline


def choose(s, choice, prompt=None, value=None):
    s.expect("\nEnter choice -> ")
    mark = len(s.text())
    s.sendline(str(choice))
    if prompt is not None:
        s.expect(prompt)
        mark = len(s.text())
        s.sendline(str(value))
    return mark


def init_lines():
    return [f"thread {i} initialized" for i in range(5)]


def threads(s):
    s.expect("\nEnter choice -> ")
    s.sendline("9")
    mark = choose(s, 1)
    wait_lines(s, mark, init_lines())
    # Two posts before the worker runs or after: two wake-ups, the semaphore counts.
    s.expect("\nEnter choice -> ")
    mark = len(s.text())
    s.sendline("2")
    s.expect("Thread to wake -> ")
    s.sendline("2")
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("Thread to wake -> ")
    s.sendline("2")
    shown = wait_lines(s, mark, ["thread 2 woke up", "thread 2 woke up"])
    mark = choose(s, 3, "Thread to wake & force to exit -> ", 3)
    shown = wait_lines(s, mark, ["thread 3 woke up", "thread 3 exiting"])
    if shown.index("thread 3 woke up") > shown.index("thread 3 exiting"):
        raise HarnessError("thread 3 left before its wake-up line")
    mark = choose(s, 4, "Thread to directly kill -> ", 4)
    s.expect("\nEnter choice -> ")
    if "thread 4" in s.text()[mark:]:
        raise HarnessError("the cancelled worker printed")
    s.sendline("2")
    s.expect("Thread to wake -> ")
    s.sendline("4")
    s.expect("thread 4 is not running\n")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("-> ")
    s.sendline("3")
    s.expect("thread 3 is not running\n")
    for n in ("5", "-1"):
        s.expect("\nEnter choice -> ")
        s.sendline("4")
        s.expect("Thread to directly kill -> ")
        s.sendline(n)
        s.expect("value out of range\n")
    # A second launch ends the workers of the first: each wake-up reaches one worker.
    mark = choose(s, 1)
    wait_lines(s, mark, init_lines())
    mark = choose(s, 2, "Thread to wake -> ", 0)
    wait_lines(s, mark, ["thread 0 woke up"])
    # Left and entered again: the workers and their records are still there.
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("9")
    mark = choose(s, 2, "Thread to wake -> ", 1)
    wait_lines(s, mark, ["thread 1 woke up"])
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)
    if s.text().count("thread 0 woke up") != 1 or s.text().count("thread 1 woke up") != 1:
        raise HarnessError("a wake-up reached more than one worker")


KEYBOARD = [KeyboardCase("threads", threads)]
