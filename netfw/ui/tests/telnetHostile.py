#!/usr/bin/env python3
"""The telnet console against peers that go on sending: zvkhost on a fresh run folder as
`./run printer` starts it (its clock held once it has started, and stepped while the test waits
for the card or types ahead); each way a console ends (exit, three wrong passwords, Ctrl-C,
Ctrl-D, ESC) is followed by type-ahead far beyond the input ring, a visitor sends a megabyte
of random bytes, one types ahead without reading what the console answers; after each the next
visitor gets the login at once. A visitor that stays connected and types nothing is ended at
the idle time-out of 90 s of the card's clock (not before), in time for the next one. Runs in a
network namespace of its own; every wait has a deadline."""
import random
import socket
import sys
import threading
import time

from zvkPrinter import Printer, run_folder

PASSWORD = "s3cret"
CLOCK = None  # the card's clock, held once the printer has started
IDLE_MS = 90 * 1000  # the idle time-out the test sets


def fail(text):
    sys.exit("FAIL: " + text)


def connect():
    """A connection to the console; while it does not listen yet (its start waits on the
    card's clock, which the test holds) the clock is stepped."""
    end = time.time() + 30
    while True:
        try:
            return socket.create_connection(("127.0.0.1", 23), timeout=5)
        except OSError:
            if time.time() > end:
                raise
            CLOCK.step(100)
            time.sleep(0.01)


def read_until(s, wants, deadline):
    """Reads until one of the texts arrives; returns all that was read (empty at a close)."""
    end, got = time.time() + deadline, b""
    while not any(w in got for w in wants):
        if time.time() > end:
            return got
        try:
            chunk = CLOCK.recv(s)
        except OSError:
            return got
        if chunk is None:
            continue
        if not chunk:
            return got
        got += chunk
    return got


def greeted(deadline=20):
    """A connection the console greets (the last session may still be ending: the server then
    says it is busy); the socket and what it sent."""
    end = time.time() + deadline
    while True:
        s = connect()
        got = read_until(s, [b"Enter username: ", b"Password is not set", b"in progress"], 10)
        if b"in progress" not in got and got:
            return s, got
        s.close()
        if time.time() > end:
            fail("the console stayed busy for %d s; last answer %r" % (deadline, got[-200:]))
        CLOCK.step(250)


def login(deadline=20):
    """A visitor that logs in: the console's prompt, or the end of the test when the console
    stays busy past the deadline."""
    end = time.time() + deadline
    while True:
        s, got = greeted(deadline)
        if b"Enter username: " in got:
            s.sendall(b"admin\r\n")
            read_until(s, [b"Enter password: "], 10)
            s.sendall(PASSWORD.encode() + b"\r\n")
            got = read_until(s, [b"> "], 10)
        elif b"Password is not set" in got and b"> " not in got:
            got += read_until(s, [b"> "], 10)
        if b"> " in got:
            return s
        s.close()
        if time.time() > end:
            fail("the console stayed busy for %d s; last answer %r" % (deadline, got[-200:]))
        CLOCK.step(250)


def ended(s):
    """Whether the card has closed the connection (reads what came meanwhile)."""
    s.setblocking(False)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def type_ahead(s, card_ms, rng):
    """Sends bytes without reading while the card's clock is stepped card_ms, 100 ms at a
    time; stops when the card closes."""
    for _ in range(card_ms // 100):
        s.settimeout(0.01)
        try:
            s.sendall(bytes(rng.choice(b"abcdefghij 0123456789\r\n") for _ in range(512)))
        except socket.timeout:
            pass  # the card reads no more: a full window
        except OSError:
            return
        CLOCK.step(100)


def main():
    host = sys.argv[1]
    rng = random.Random(28)
    with run_folder("telnet-hostile") as root:
        global CLOCK
        printer = Printer(host, root, "--clock-rate", "10", "--clock-control")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console()
            CLOCK = printer.control_clock()
            CLOCK.hold()
            s = login()
            # The idle time-out at 90 s of the card's clock; the card's default is 900.
            s.sendall(("passwd %s %s\r\nuser-timeout 90\r\nsave\r\n" % (PASSWORD, PASSWORD)).encode())
            read_until(s, [b"Settings will be saved."], 10)
            s.close()

            endings = [  # what ends the console, and when it is typed
                ("exit", b"exit\r\n"),
                ("Ctrl-C at the prompt", b"\x03"),
                ("Ctrl-D at the prompt", b"\x04"),
                ("ESC at the prompt", b"\x1b"),
            ]
            for name, typed in endings:
                s = login()
                s.sendall(typed)
                type_ahead(s, 15000, rng)
                s.close()
                login().close()
                print("after %s with type-ahead: the next visitor is served" % name)

            # Three wrong passwords, then type-ahead during and after the pause.
            s, got = greeted()
            for n in range(3):
                if n > 0:
                    read_until(s, [b"Enter username: "], 10)
                s.sendall(b"admin\r\n")
                read_until(s, [b"Enter password: "], 10)
                s.sendall(b"wrong\r\n")
            type_ahead(s, 30000, rng)
            s.close()
            login().close()
            print("after three wrong passwords with type-ahead: the next visitor is served")

            # A megabyte of random bytes, sent as fast as the card takes them.
            s, _ = greeted()
            blob = bytes(rng.getrandbits(8) for _ in range(1 << 20))
            s.settimeout(30)
            with CLOCK.stepping():
                try:
                    s.sendall(blob)
                except OSError:
                    pass
            s.close()
            login(40).close()
            print("after a megabyte of random bytes: the next visitor is served")

            # Type-ahead of help listings, never reading the answers, then gone.
            s = login()
            sender = threading.Thread(target=lambda: type_ahead(s, 20000, random.Random(1)))
            s.sendall(b"?\r\n" * 200)
            sender.start()
            sender.join()
            s.close()
            login(40).close()
            print("after help type-ahead that was never read: the next visitor is served")

            # The idle time-out (set to 90 s of the card's clock above): a visitor that stays
            # connected and types nothing is ended in time for the next one.
            # The line input counts the time-out in pauses of 100 ms, one step each, from its
            # prompt on. The login's reads step the clock until the prompt has come (on a loaded
            # machine some steps after the card sent it), so the count starts between the clock
            # before the login and the clock after it.
            before = CLOCK.now()
            silent = login()
            idle = CLOCK.step_until(lambda: ended(silent), IDLE_MS + 30000, 100)
            since = CLOCK.now() - before
            if idle is None or since < IDLE_MS - 100:
                fail("the idle visitor was ended after %s ms of the card's clock (%d after the clock before its login), "
                     "not at %d" % (idle, since, IDLE_MS))
            login(30).close()
            print("after an idle visitor is ended (%d ms of the card's clock): the next visitor is served" % idle)
            silent.close()
            if not printer.running():
                fail("the printer stopped")
        finally:
            printer.stop()
    print("telnet: every ending followed by type-ahead leaves the console free for the next visitor")


if __name__ == "__main__":
    main()
