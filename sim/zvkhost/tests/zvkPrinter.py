"""The virtual printer as a test runs it: zvkhost on a run folder, as `./run printer` starts it,
with its console lines collected (and the time each was first seen) and Ctrl-C to stop it; and
the run folders of the tests (run_folder). The end-to-end tests find this module, and the other
helper modules they share, on the PYTHONPATH that ctest gives them (ZVK_PYTHON_PATH of
cmake/zvk.cmake).

A test that uses it fails when the printer ends other than by the Ctrl-C that stop() sends,
or when it printed a fault report: the firmware's own ("caught signal(", a task that faulted)
or a sanitizer's (the sanitizer builds keep the address checker's report of a fault)."""
import contextlib
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

# Lines that only a fault prints.
FAULT_MARKS = (
    "caught signal(",
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "AddressSanitizer:DEADLYSIGNAL",
    "SUMMARY: AddressSanitizer",
    "SUMMARY: UndefinedBehaviorSanitizer",
    "runtime error: ",
)


def thread_stacks(pid):
    """Where each thread of a process is, as the debugger shows it ("" without one)."""
    if shutil.which("gdb") is None:
        return ""
    try:
        out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 12"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             timeout=60).stdout
    except subprocess.TimeoutExpired:
        return "\n(the debugger did not answer)"
    frames = [l for l in out.splitlines() if l.startswith("Thread ") or l.startswith("#")]
    return "\nits threads:\n" + "\n".join(frames)


def fault_lines(lines):
    """The lines of a fault report among the lines."""
    return [l for l in lines if any(mark in l for mark in FAULT_MARKS)]


# The printer's roles (a run folder's printer-roles.json): one with the web-services permission.
# With them the card becomes the printer's secondary server and posts its security events to
# the printer's event log.
PRINTER_ROLES = ('{"BuiltInReadOnlyRoles":[{"DeviceRole":"deviceAdministrator","DeviceRoleName":"Administrator",'
                 '"Permissions":[]},{"DeviceRole":"webServices","DeviceRoleName":"Web services",'
                 '"Permissions":["useEwsQvWebServicesPages"]}]}')


def give_printer_roles(root):
    """The printer of the run folder root serves its roles from its next start."""
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "printer-roles.json"), "w") as f:
        f.write(PRINTER_ROLES)


def printer_events(root):
    """The events posted to the printer's event log (the run folder's printer-eventlog.log), in
    order: (priority, message) with the message's XML escapes undone."""
    try:
        with open(os.path.join(root, "printer-eventlog.log"), encoding="utf-8", errors="replace") as f:
            body = f.read()
    except FileNotFoundError:
        return []
    unescape = {"&lt;": "<", "&gt;": ">", "&quot;": '"', "&apos;": "'", "&#39;": "'", "&amp;": "&"}
    events = []
    for priority, message in re.findall(r"<priority>(-?\d+)</priority>\s*<message>(.*?)</message>", body, re.S):
        events.append((int(priority), re.sub(r"&(lt|gt|quot|apos|#39|amp);", lambda m: unescape[m.group(0)], message)))
    return events


@contextlib.contextmanager
def run_folder(name):
    """A fresh folder of the test's own under the system's temporary folder (name-XXXXXXXX),
    removed with everything in it when the block ends. With ZVK_KEEP_RUN_FOLDERS set (and not
    "0") it stays when the block ends in a failure, and its path is printed."""
    root = tempfile.mkdtemp(prefix=name + "-")
    try:
        yield root
    except BaseException as e:
        keep = os.environ.get("ZVK_KEEP_RUN_FOLDERS", "") not in ("", "0")
        passed = isinstance(e, SystemExit) and e.code in (None, 0)
        if keep and not passed:
            print("run folder kept: " + root, file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
        raise
    shutil.rmtree(root, ignore_errors=True)


class Printer:
    """A thread reads the printer's console all the time, so that a full pipe never blocks the
    printer while a test talks to it (or waits for its stop)."""

    def __init__(self, host, root, *options, command=None, env=None, console_input=False):
        """command: another program that starts zvkhost (`./run printer`), in a session of its
        own (then stop() is Ctrl-C to its group), with the environment env. console_input: the
        printer's standard input is a pipe, the debug console's keyboard (type())."""
        self.root = root
        if command is None:
            self.p = subprocess.Popen([host, "--root", root, *options], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT,
                                      stdin=subprocess.PIPE if console_input else None)
        else:
            self.p = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, start_new_session=True)
        self.group = command is not None
        self.lines, self.stamps, self.pending = [], {}, b""
        self.stopped = False
        self.clock = None  # the Clock of a printer started with --clock-control, once taken
        self.xip = None  # the Xip of a printer started with --xip-control, once taken
        self.ended = False  # the console's end was read
        self.seen = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _take(self, chunk):
        self.pending += chunk
        *done, self.pending = self.pending.split(b"\n")
        for l in done:
            text = l.decode(errors="replace")
            self.stamps.setdefault(text, time.time())
            self.lines.append(text)

    def _read(self):
        fd = self.p.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            with self.seen:
                if not chunk:
                    if self.pending:
                        self._take(b"\n")
                    self.ended = True
                    self.seen.notify_all()
                    return
                self._take(chunk)
                self.seen.notify_all()

    def finish(self, deadline=10):
        """Once the printer has ended: waits until its last lines are read."""
        self.reader.join(deadline)

    def pump(self, seconds):
        """Waits for more of the console within the time; ends the test if the printer stopped
        or printed a fault report."""
        with self.seen:
            count = len(self.lines)
            if not self.ended:
                self.seen.wait_for(lambda: self.ended or len(self.lines) != count, seconds)
            ended = self.ended
        if ended:
            sys.exit("the printer ended early; output:\n" + "\n".join(self.lines))
        faults = fault_lines(self.lines)
        if faults:
            sys.exit("the printer reported a fault:\n" + "\n".join(faults) + "\noutput:\n" + "\n".join(self.lines))

    def wait_until(self, done, deadline=60):
        """Reads until done(lines) holds; ends the test when the deadline passes first."""
        end = time.time() + deadline
        while not done(self.lines):
            if time.time() > end:
                sys.exit("timed out; output so far:\n" + "\n".join(self.lines))
            self.pump(0.1)

    def wait_line(self, text, deadline=60):
        self.wait_until(lambda lines: any(text in l for l in lines), deadline)

    def running(self):
        return self.p.poll() is None

    def type(self, line):
        """One line typed at the debug console (a printer started with console_input)."""
        self.p.stdin.write(line.encode() + b"\n")
        self.p.stdin.flush()

    def wait_console(self, deadline=60):
        """Waits until the telnet console on 127.0.0.1 greets a visitor (its prompt, or that a
        session is in progress), on the running clock: a test holds the card's clock only once
        the card serves, not while the last of its start may still wait on that clock."""
        end = time.time() + deadline
        got = b""
        while time.time() < end:
            self.pump(0)
            try:
                with socket.create_connection(("127.0.0.1", 23), timeout=2) as s:
                    got = b""
                    while not any(w in got for w in (b"Password", b"username", b"in progress")):
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                    else:
                        return
            except OSError:
                pass
            time.sleep(0.1)
        sys.exit("FAIL: the console did not greet within %d s (last %r); output:\n%s"
                 % (deadline, got[-200:], "\n".join(self.lines[-100:])))

    def control_clock(self):
        """The card's clock of a printer started with --clock-control (a Clock). stop() lets
        it run again first, so that the card's orderly stop keeps its own timing."""
        if self.clock is None:
            self.clock = Clock(self.root)
        return self.clock

    def control_printer(self):
        """The printer's events of a printer started with --printer-control (PrinterEvents)."""
        return PrinterEvents(self.root)

    def control_xip(self):
        """The printer's side of the socket offload of a printer started with --xip-control
        (an Xip). stop() closes it."""
        if self.xip is None:
            self.xip = Xip(self.root)
        return self.xip

    def stop(self):
        """Ctrl-C, as a user stops `./run printer`; killed when it does not end within 30 s
        (a stop in order takes a few seconds; many more on a loaded machine). Then the test
        fails unless that Ctrl-C stopped it in order and it printed no fault."""
        if self.stopped:
            return
        self.stopped = True
        problems = []
        if self.clock is not None and self.p.poll() is None:
            try:
                self.clock.run()
            except (OSError, SystemExit):
                pass
            self.clock.close()
            self.clock = None
        if self.xip is not None:
            self.xip.close()
            self.xip = None
        if self.p.poll() is None:
            if self.group:
                os.killpg(self.p.pid, signal.SIGINT)
            else:
                self.p.send_signal(signal.SIGINT)
            try:
                self.p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                stacks = thread_stacks(self.p.pid)
                self.p.kill()
                self.p.wait()
                problems.append("the printer did not end within 30 s of Ctrl-C" + stacks)
        elif self.p.returncode is not None:
            problems.append("the printer had ended before it was stopped")
        # What it printed last (a report at its end among it).
        self.finish()
        # Ctrl-C stops the card in order: "zvkhost: stopped" and status 0.
        if not problems and (self.p.returncode != 0 or "zvkhost: stopped" not in self.lines):
            problems.append(f"the printer ended with status {self.p.returncode}, not by the Ctrl-C's orderly stop")
        faults = fault_lines(self.lines)
        if faults:
            problems.append("the printer reported a fault:\n" + "\n".join(faults))
        # Called on the way out of a test that failed: what failed first is not hidden.
        pending = sys.exc_info()[1]
        if problems and pending is not None:
            problems.append("while the test ended with:\n" + "".join(traceback.format_exception(pending)))
        if problems:
            text = "\n".join(problems) + "\noutput:\n" + "\n".join(self.lines[-200:])
            print(text, file=sys.stderr)
            sys.exit("FAIL: " + problems[0].splitlines()[0])


def connect_control(path, what, deadline):
    """A connection to a test seam's Unix socket of the run folder, once the printer has made
    it; ends the test when it does not come within the deadline."""
    end = time.time() + deadline
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.time() > end:
                sys.exit("FAIL: no %s at %s within %d s" % (what, path, deadline))
            time.sleep(0.05)


def ask_line(control, request, what):
    """One request line on a seam's socket (control.s, with its lock and pending bytes) and the
    number of its "ok N" answer; any other answer ends the test."""
    with control.lock:
        control.s.sendall(request.encode() + b"\n")
        while b"\n" not in control.pending:
            chunk = control.s.recv(256)
            if not chunk:
                sys.exit("FAIL: the %s closed (the printer ended?)" % what)
            control.pending += chunk
        line, control.pending = control.pending.split(b"\n", 1)
    text = line.decode()
    if not text.startswith("ok "):
        sys.exit("FAIL: %s: %r answered %r" % (what, request, text))
    return int(text[3:])


class Clock:
    """The card's clock of a printer started with --clock-control, through the run folder's
    "clock.sock" (zvkhost.h says the requests): hold() it, step(ms) it, read now(). Each call
    returns the card's clock in milliseconds once it is carried out. Safe to share between
    threads."""

    def __init__(self, root, deadline=60):
        self.s = connect_control(os.path.join(root, "clock.sock"), "clock control", deadline)
        self.s.settimeout(30)
        self.lock = threading.Lock()
        self.pending = b""

    def _ask(self, request):
        return ask_line(self, request, "clock control")

    def now(self):
        return self._ask("now")

    def hold(self):
        return self._ask("hold")

    def run(self):
        return self._ask("run")

    def step(self, ms):
        return self._ask("step %d" % ms)

    def step_until(self, done, limit_ms, step_ms=100, look=0.003, real_deadline=120):
        """Steps by step_ms until done() holds, looking at it for look seconds of real time
        after each step. Returns the card's milliseconds stepped before it held (0: at once),
        or None once limit_ms were stepped without it or real_deadline seconds passed. A step
        the card was not yet waiting for is lost to it: give limit_ms room."""
        give = time.time() + real_deadline
        stepped = 0
        while True:
            end = time.time() + look
            while True:
                if done():
                    return stepped
                if time.time() >= end:
                    break
                time.sleep(0.001)
            if stepped >= limit_ms or time.time() > give:
                return stepped if done() else None
            self.step(step_ms)
            stepped += step_ms

    def recv(self, sock, size=65536, step_ms=100, look=0.002):
        """sock.recv(size) that steps the clock instead while the card is silent: what came
        (b"" at the peer's close), or None after look seconds of silence and a step of step_ms.
        For waits on a card whose way to the answer passes its own pauses. Leaves sock's
        time-out at look."""
        sock.settimeout(look)
        try:
            return sock.recv(size)
        except socket.timeout:
            self.step(step_ms)
            return None

    @contextlib.contextmanager
    def stepping(self, step_ms=100, every=0.002):
        """Within the block, a thread steps the clock by step_ms every `every` seconds of real
        time (for waits of the card's own that the block's calls meet on their way)."""
        stop = threading.Event()

        def stepper():
            while not stop.wait(every):
                self.step(step_ms)

        t = threading.Thread(target=stepper, daemon=True)
        t.start()
        try:
            yield
        finally:
            stop.set()
            t.join()

    def close(self):
        self.s.close()


class PrinterEvents:
    """The printer's events of a printer started with --printer-control, through the run
    folder's "printer.sock" (sim/formatter/include/pmlPrinter.h says the requests): raise() an
    event ("cover-open", "cover-closed", "toner-low", "paper-jam", "paper-out", "engine-error"
    with its mask), read replies() (the card's trap replies the printer counted) and ask
    enabled(pml_id) whether the card enabled an object's traps."""

    def __init__(self, root, deadline=60):
        self.s = connect_control(os.path.join(root, "printer.sock"), "printer control", deadline)
        self.s.settimeout(30)
        self.lock = threading.Lock()
        self.pending = b""

    def _ask(self, request):
        return ask_line(self, request, "printer control")

    def raise_event(self, name, mask=None):
        """The bytes of the trap datagram the printer sent for it (0: none)."""
        return self._ask("event %s" % name + ("" if mask is None else " 0x%x" % mask))

    def replies(self):
        return self._ask("replies")

    def enabled(self, pml_id):
        return self._ask("enabled " + pml_id) == 1

    def close(self):
        self.s.close()


class Xip:
    """The printer's side of the socket offload of a printer started with --xip-control, through
    the run folder's "xip.sock" (sim/formatter/include/xipSeam.h says the records): map()
    channels, send() messages on the control channel, datagram() and piece() on data channels;
    a thread collects what the card sends (records(), wait() and the helpers below). Messages
    are the offload's: a 12-byte header (code, error, a 16-bit word, owner, id) and body words,
    big-endian (message() and decode())."""

    CONTROL = 10
    DATAGRAM, PIECE, MAP, REFUSED = 1, 2, 3, 0

    def __init__(self, root, deadline=60):
        self.s = connect_control(os.path.join(root, "xip.sock"), "offload control", deadline)
        self.got = []  # (channel, kind, condition, job, bytes), in order
        self.taken = 0  # control-channel messages taken (take, ask)
        self.seen = threading.Condition()
        self.closed = False
        self.sending = threading.Lock()
        # sink(channel, kind, condition, job, data): True when it took the bytes, which are
        # then not kept (the record is, without them): a long stream is counted, not held.
        self.sink = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _exact(self, n):
        b = b""
        while len(b) < n:
            chunk = self.s.recv(n - len(b))
            if not chunk:
                return None
            b += chunk
        return b

    def _read(self):
        while True:
            try:
                head = self._exact(12)
                data = self._exact(struct.unpack(">I", head[8:])[0]) if head else None
            except OSError:
                head = data = None
            with self.seen:
                if head is None or data is None:
                    self.closed = True
                    self.seen.notify_all()
                    return
                channel, kind, condition, job, _ = struct.unpack(">HBBII", head)
                if self.sink is not None and self.sink(channel, kind, condition, job, data):
                    data = b""
                self.got.append((channel, kind, condition, job, data))
                self.seen.notify_all()

    def record(self, channel, kind, data=b"", condition=0, job=0):
        with self.sending:
            self.s.sendall(struct.pack(">HBBII", channel, kind, condition, job, len(data)) + data)

    def wait(self, done, deadline=30, what="the card"):
        """Waits until done(records) gives a value (not None) and returns it; ends the test
        when the deadline passes or the seam closes first (saying what it waited for)."""
        end = time.time() + deadline
        with self.seen:
            while True:
                value = done(self.got)
                if value is not None:
                    return value
                left = end - time.time()
                if left <= 0 or self.closed:
                    sys.exit("FAIL: the offload's printer side waited in vain for %s; %d records, the last: %r"
                             % (what, len(self.got), [r[:4] + (len(r[4]),) for r in self.got[-10:]]))
                self.seen.wait(min(left, 1))

    def records(self, channel, kind):
        with self.seen:
            return [r for r in self.got if r[0] == channel and r[1] == kind]

    def map(self, channel, size, count, deadline=30):
        """Maps a datagram channel (size its largest datagram, count credits) or lends count
        print buffers of size bytes on a stream channel; ends the test when it is refused."""
        before = len(self.records(channel, self.MAP))
        self.record(channel, self.MAP, b"", count, size)
        answer = self.wait(lambda got: ([r for r in got if r[0] == channel and r[1] == self.MAP][before:] or [None])[0],
                           deadline, "the map of channel 0x%x" % channel)
        if answer[2] != 0:
            sys.exit("FAIL: the offload's channel 0x%x was not mapped" % channel)

    @staticmethod
    def message(code, owner, mid, words=(), word2=0x5A5A, tail=b""):
        return struct.pack(">BBHII", code, 0, word2, owner, mid) + b"".join(struct.pack(">I", w) for w in words) + tail

    @staticmethod
    def decode(data):
        """(code, error, word2, owner, id, words from offset 12, data)."""
        code, error, word2, owner, mid = struct.unpack(">BBHII", data[:12])
        words = [struct.unpack(">I", data[k:k + 4])[0] for k in range(12, len(data) - 3, 4)]
        return code, error, word2, owner, mid, words, data

    def send(self, data):
        self.record(self.CONTROL, self.DATAGRAM, data)

    def messages(self):
        return [self.decode(r[4]) for r in self.records(self.CONTROL, self.DATAGRAM)]

    def next(self, seen, deadline=30, what="the card"):
        """The control channel's message number seen (from 0), once it has come."""
        return self.wait(lambda got: (self.messages()[seen:] or [None])[0], deadline, what)

    def take(self, deadline=30, what="the card"):
        """The control channel's next message not taken yet, once it has come."""
        m = self.next(self.taken, deadline, what)
        self.taken += 1
        return m

    def ask(self, code, owner, mid, words=(), tail=b"", deadline=30):
        """A request and its answer (the next message taken, which must be the request's
        answer code). A new-state indication the card sends meanwhile (another stack coming up
        or going down) is acknowledged and passed over."""
        self.send(self.message(code, owner, mid, words, tail=tail))
        answer = self.take(deadline)
        while answer[0] == 0x10 and code - 1 != 0x10:
            self.ack_state(answer)
            answer = self.take(deadline)
        if answer[0] != code - 1:
            sys.exit("FAIL: request 0x%x answered by 0x%x (error %d)" % (code, answer[0], answer[1]))
        return answer

    def ack_state(self, indication):
        """The new-state response to an indication: its five states back."""
        words = indication[5]
        states = [(words[3 + 2 * i], words[4 + 2 * i]) for i in range(5)]
        self.send(self.message(0x11, 254, 254, [1, 0, len(states)] + [w for st in states for w in st], word2=254))

    def bring_up(self, deadline=120):
        """Maps the control channel and acknowledges the card's indications until TCP over
        IPv4 is up; ends the test when it does not come. The map is answered once the card's
        start has brought its backplane up (the seam waits for that), within the same deadline."""
        end = time.time() + deadline
        self.map(self.CONTROL, 1460, 8, deadline)
        while True:
            m = self.take(max(1, end - time.time()), "TCP over IPv4 up")
            if m[0] != 0x10:
                sys.exit("FAIL: the offload sent 0x%x before TCP over IPv4 was up" % m[0])
            self.ack_state(m)
            if m[5][4] == 1:
                return

    def piece(self, channel, data, condition=0, job=0):
        self.record(channel, self.PIECE, data, condition, job)

    def stream(self, channel):
        """The bytes the card sent on a stream channel so far, and whether its end came."""
        pieces = self.records(channel, self.PIECE)
        return b"".join(r[4] for r in pieces), any(r[2] == 2 for r in pieces)

    def close(self):
        try:
            self.s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.s.close()


class Panel:
    """The printer's control panel of a printer started with --panel-control, through the run
    folder's "panel.sock" (sim/formatter/include/panelSeam.h says the lines): press(key) a key
    ("menu", "down", "up", "plus", "minus", "select", "back", "report", "text value=..."),
    line(n) a configuration-page line, page() the whole page, packet(...) any request; each
    answers the seam's line."""

    def __init__(self, root, deadline=60):
        self.root = root
        self.s = connect_control(os.path.join(root, "panel.sock"), "panel", deadline)
        self.s.settimeout(60)
        self.pending = b""

    def ask(self, request):
        self.s.sendall(request.encode("latin-1") + b"\n")
        while b"\n" not in self.pending:
            chunk = self.s.recv(4096)
            if not chunk:
                sys.exit("FAIL: the panel closed (the printer ended?)")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("latin-1")

    def press(self, key):
        return self.ask(key)

    def screen(self, key):
        """The text a key shows (the test ends when it shows none): (flags, text)."""
        got = self.ask(key)
        if not got.startswith("screen "):
            sys.exit("FAIL: panel %r answered %r" % (key, got))
        flags, _, text = got[7:].partition(" ")
        return int(flags), text

    def line(self, n, selector=1):
        return self.ask("line %d %d" % (n, selector))

    def page(self, selector=1):
        """The page's lines, read from the file the seam wrote into the spool."""
        got = self.ask("page %d" % selector)
        if not got.startswith("page "):
            sys.exit("FAIL: panel page answered %r" % got)
        path = got.split(" ", 2)[2]
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\n")[:-1], path

    def packet(self, code, op, word24=0, word28=0, data=b""):
        """(status, length, data bytes) of any request, or None without an answer."""
        got = self.ask("packet %d %d %d %d %s" % (code, op, word24, word28, data.hex())).rstrip()
        if not got.startswith("reply "):
            return None
        parts = got.split(" ")
        return int(parts[1]), int(parts[2]), bytes.fromhex(parts[3] if len(parts) > 3 else "")

    def close(self):
        self.s.close()
