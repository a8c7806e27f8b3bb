#!/usr/bin/env python3
"""Test harness of memprobe.

Three drivers, one set of cases:
  - run-string runs: memprobe with its options, standard input held open (a pipe the harness
    keeps, fed on cue) or closed; the log file is compared byte for byte with a golden file;
  - keyboard sessions on a pseudo-terminal: a script waits for texts (prompts), never for
    time, and types lines;
  - the same keyboard scripts under tmux (send-keys, capture-pane), to watch them run.

A cases file (a python module) defines RUNSTRING (a list of RunCase) and KEYBOARD (a list of
KeyboardCase); see cases_main.py. A case may start peers first (Peer: `shmiopeer`, or another
memprobe, as the far end of a channel; cases_shmio.py), in the same folder; after every case
the channel simulator's kernel log must tell of nothing left behind (ends, descriptors,
contiguous memory).

  memprobe_harness.py --memprobe BIN --cases FILE [--shmiopeer BIN] [--binary NAME=PATH]... [--kind runstring|keyboard]
                      [--driver pty|tmux] [--watch] [--update-golden] [NAME ...]

--watch (tmux only) prints the command to attach, slows the script down and waits for Enter
at the end. --update-golden writes the logs of the run-string cases as their golden files:
read the diff before committing it.
"""

import argparse
import dataclasses
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types
from typing import Callable, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))

# Sanitizer reports must not pass for memprobe's own exit status 1.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=86:detect_leaks=0",
    "UBSAN_OPTIONS": "halt_on_error=1:exitcode=87:print_stacktrace=1",
}


class HarnessError(Exception):
    pass


@dataclasses.dataclass
class RunCase:
    name: str
    args: List[str]
    golden: Optional[str] = None  # file in the golden folder, compared with the log "log"
    stdin: str = "open"  # "open": a pipe held open; "closed": a pipe closed at once
    feed: List[Tuple[Optional[str], str]] = dataclasses.field(default_factory=list)
    # (text to wait for on standard output, or None; text then written to standard input)
    stdout: str = "pipe"  # "pipe", or "broken": a pipe whose reader has gone
    status: int = 1
    stdout_is_log: bool = True  # every message goes to both
    files: Dict[str, object] = dataclasses.field(default_factory=dict)  # run folder files (str or bytes)
    check: Optional[Callable[["Result"], None]] = None
    timeout: float = 30.0
    peers: List["Peer"] = dataclasses.field(default_factory=list)  # started first, in the same folder
    env: Dict[str, str] = dataclasses.field(default_factory=dict)  # e.g. ARMDRV_TIMEOUT_SCALE
    mask: List[Tuple[str, str]] = dataclasses.field(default_factory=list)  # (regex, replacement) on logs
    stop_on: Optional[str] = None  # memprobe is killed once this shows on its standard output
    stop_count: int = 1  # ... this many times
    stderr_text: str = ""  # what standard error must hold (the system errors some failures report)
    leftovers: bool = False  # the case makes the driver fail to take something back: its lines must show


@dataclasses.dataclass
class Peer:
    """A far end of a channel, started in the case's folder before memprobe: `shmiopeer` or
    another memprobe, or a program a cases file names in BINARIES. Its standard input stays
    open until memprobe has ended, then closes."""
    program: str  # "shmiopeer", "memprobe", ...; "far:memprobe" on the far side of a netns pair
    args: List[str]
    ready: Optional[str] = None  # memprobe starts once this shows on the peer's standard output
    log: Optional[str] = None  # the peer's log file in the folder, compared with `golden`
    golden: Optional[str] = None
    status: Optional[int] = None  # wanted exit status (None: not checked)
    stop_on: Optional[str] = None  # the peer is killed once this shows on its standard output


@dataclasses.dataclass
class PeerResult:
    status: int
    stdout: bytes
    stderr: bytes
    log: Optional[bytes]


@dataclasses.dataclass
class KeyboardCase:
    name: str
    script: Callable[["Session"], None]
    program: str = "memprobe"  # or "readprobe"
    args: List[str] = dataclasses.field(default_factory=list)
    files: Dict[str, str] = dataclasses.field(default_factory=dict)
    peers: List[Peer] = dataclasses.field(default_factory=list)
    env: Dict[str, str] = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Result:
    status: int
    stdout: bytes
    stderr: bytes
    log: Optional[bytes]
    folder: str
    peers: List[PeerResult] = dataclasses.field(default_factory=list)


# The formatter build runs under the CE layer: its run folder is the working folder, its
# files (the log "log" included) live in the CE file system "ce/".
CE_BUILD = False


def files_folder() -> str:
    return "ce" if CE_BUILD else "arm"


def make_folder(files: Dict[str, str]) -> str:
    """A working folder for one run; files go to its run folder ("arm/", or "ce/")."""
    folder = tempfile.mkdtemp(prefix="memprobe-harness-")
    os.makedirs(os.path.join(folder, files_folder()))
    for name, text in files.items():
        path = os.path.join(folder, files_folder(), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)
    return folder


def program_env(folder: str) -> Dict[str, str]:
    env = dict(os.environ)
    env.update(SANITIZER_ENV)
    env["ARMDRV_RUN_DIR"] = os.path.join(folder, "arm")
    if CE_BUILD:
        env["WINCE_RUN_DIR"] = folder
    return env


# The programs a case can start, by name (set from the command line).
BINARIES: Dict[str, Optional[str]] = {}

# Lines of the channel simulator's kernel log that tell of something a program left behind.
LEFTOVERS = re.compile(rb"SHMIO: .*(still open at exit|still held by the driver at exit|still allocated at exit|"
                       rb"closed while the driver held).*")


class RunningPeer:
    def __init__(self, peer: Peer, folder: str, env: Dict[str, str]):
        self.peer = peer
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Condition()
        # "far:NAME": the program NAME on the far side of a `tools/netns-run --pair` run.
        far = peer.program.startswith("far:")
        binary = BINARIES.get(peer.program[4:] if far else peer.program)
        if not binary:
            raise HarnessError(f"no binary for peer program {peer.program}")
        prefix = [os.environ["ZVK_NETNS_RUN"], "--far"] if far else []
        # An argument "@NAME" is the path of the program NAME.
        args = [BINARIES.get(a[1:]) or a if a.startswith("@") else a for a in peer.args]
        self.proc = subprocess.Popen(prefix + [binary] + args, cwd=folder, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err), daemon=True)]
        for t in self.readers:
            t.start()

    def _read(self, stream, into: bytearray):
        while True:
            data = os.read(stream.fileno(), 65536)
            with self.lock:
                if not data:
                    self.lock.notify_all()
                    return
                into.extend(data)
                if self.peer.stop_on and self.peer.stop_on.encode() in self.out and self.proc.poll() is None:
                    self.proc.kill()
                self.lock.notify_all()

    def wait_ready(self, timeout: float) -> None:
        if not self.peer.ready:
            return
        deadline = time.monotonic() + timeout
        with self.lock:
            while self.peer.ready.encode() not in self.out:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise HarnessError(f"peer {self.peer.program} {self.peer.args} not ready: "
                                       f"{bytes(self.out + self.err).decode(errors='replace')[-2000:]}")
                self.lock.wait(min(left, 0.5))

    def finish(self, folder: str, timeout: float) -> PeerResult:
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise HarnessError(f"peer {self.peer.program} {self.peer.args} did not end; output:\n"
                               + self.out.decode(errors="replace")[-2000:])
        for t in self.readers:
            t.join(timeout=5)
        log = None
        if self.peer.log:
            path = os.path.join(folder, self.peer.log)
            log = open(path, "rb").read() if os.path.exists(path) else None
        return PeerResult(status, bytes(self.out), bytes(self.err), log)

    def kill(self) -> None:
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def start_peers(peers: List[Peer], folder: str, env: Dict[str, str]) -> List[RunningPeer]:
    running: List[RunningPeer] = []
    try:
        for peer in peers:
            running.append(RunningPeer(peer, folder, env))
            running[-1].wait_ready(30.0)
    except HarnessError:
        for r in running:
            r.kill()
        raise
    return running


def apply_mask(data: bytes, mask: List[Tuple[str, str]]) -> bytes:
    for pattern, replacement in mask:
        data = re.sub(pattern.encode(), replacement.encode(), data)
    return data


def check_leftovers(folder: str) -> None:
    path = os.path.join(folder, "arm", "kernel.log")
    if os.path.exists(path):
        lines = [m.group(0) for m in LEFTOVERS.finditer(open(path, "rb").read())]
        if lines:
            raise HarnessError("left with the channel driver:\n" + b"\n".join(lines).decode(errors="replace"))


def run_runstring(binary: str, case: RunCase) -> Result:
    folder = make_folder(case.files)
    env = program_env(folder)
    env.update(case.env)
    try:
        peers = start_peers(case.peers, folder, env)
    except HarnessError as e:
        shutil.rmtree(folder, ignore_errors=True)
        raise HarnessError(f"{case.name}: {e}")
    stdout_target = subprocess.PIPE
    broken_w = None
    if case.stdout == "broken":
        r, broken_w = os.pipe()
        os.close(r)
        stdout_target = broken_w
    proc = subprocess.Popen([binary] + case.args, cwd=folder, env=env, stdin=subprocess.PIPE,
                            stdout=stdout_target, stderr=subprocess.PIPE)
    if broken_w is not None:
        os.close(broken_w)
    if case.stdin == "closed":
        proc.stdin.close()
    out = bytearray()
    err = bytearray()
    deadline = time.monotonic() + case.timeout
    feed = list(case.feed)
    seen = 0  # standard output before this offset has been matched
    streams = [s for s in (proc.stdout, proc.stderr) if s is not None]

    def feed_ready():
        nonlocal seen
        while feed:
            wait, text = feed[0]
            if wait is not None:
                at = out.find(wait.encode(), seen)
                if at < 0:
                    return
                seen = at + len(wait)
            feed.pop(0)
            try:
                proc.stdin.write(text.encode())
                proc.stdin.flush()
            except BrokenPipeError:
                feed.clear()

    feed_ready()
    while streams:
        left = deadline - time.monotonic()
        if left <= 0:
            proc.kill()
            proc.wait()
            raise HarnessError(f"{case.name}: no end within {case.timeout} s; output:\n"
                               + out.decode(errors="replace")[-2000:])
        ready, _, _ = select.select(streams, [], [], left)
        for s in ready:
            data = os.read(s.fileno(), 65536)
            if not data:
                streams.remove(s)
                continue
            (out if s is proc.stdout else err).extend(data)
        feed_ready()
        if case.stop_on and out.count(case.stop_on.encode()) >= case.stop_count and proc.poll() is None:
            proc.kill()
    status = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    peer_results = []
    try:
        for r in peers:
            peer_results.append(r.finish(folder, max(5.0, deadline - time.monotonic())))
    finally:
        for r in peers:
            r.kill()
    if proc.stdin and not proc.stdin.closed:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    log_path = os.path.join(folder, "ce", "log") if CE_BUILD else os.path.join(folder, "log")
    log = open(log_path, "rb").read() if os.path.exists(log_path) else None
    return Result(status, bytes(out), bytes(err), log, folder, peer_results)


def check_runstring(binary: str, case: RunCase, golden_dir: str, update: bool) -> None:
    res = run_runstring(binary, case)
    try:
        if res.status != case.status:
            raise HarnessError(f"{case.name}: exit status {res.status}, wanted {case.status}; "
                               f"stderr: {res.stderr.decode(errors='replace')[-2000:]}")
        if res.stderr != case.stderr_text.encode():
            raise HarnessError(f"{case.name}: standard error {res.stderr.decode(errors='replace')[-2000:]!r}, "
                               f"wanted {case.stderr_text!r}")
        if case.golden is not None:
            path = os.path.join(golden_dir, case.golden)
            if res.log is None:
                raise HarnessError(f"{case.name}: no log file")
            compare_golden(case.name, path, apply_mask(res.log, case.mask), update)
        for peer, got in zip(case.peers, res.peers):
            name = f"{case.name} (peer {peer.program} {' '.join(peer.args)})"
            if peer.status is not None and got.status != peer.status:
                raise HarnessError(f"{name}: exit status {got.status}, wanted {peer.status}; "
                                   f"stderr: {got.stderr.decode(errors='replace')[-2000:]}")
            if got.stderr:
                raise HarnessError(f"{name}: standard error not empty:\n{got.stderr.decode(errors='replace')[-2000:]}")
            if peer.golden is not None:
                if got.log is None:
                    raise HarnessError(f"{name}: no log file {peer.log}")
                compare_golden(name, os.path.join(golden_dir, peer.golden), apply_mask(got.log, case.mask), update)
        if not case.leftovers:
            try:
                check_leftovers(res.folder)
            except HarnessError as e:
                raise HarnessError(f"{case.name}: {e}") from None
        elif not LEFTOVERS.search(open(os.path.join(res.folder, "arm", "kernel.log"), "rb").read()):
            raise HarnessError(f"{case.name}: the kernel log shows nothing left behind")
        if case.stdout_is_log and case.stdout == "pipe" and res.log is not None and res.stdout != res.log:
            raise HarnessError(f"{case.name}: standard output and log differ:\n"
                               + first_difference(res.log, res.stdout))
        if case.check is not None:
            case.check(res)
    except HarnessError as e:
        raise HarnessError(f"{e}{kernel_log_tail(res.folder)}") from None
    finally:
        shutil.rmtree(res.folder, ignore_errors=True)


def kernel_log_tail(folder: str, lines: int = 40) -> str:
    """The last lines of a run's kernel log, for a failure's report ("" without one)."""
    path = os.path.join(folder, files_folder(), "kernel.log")
    if not os.path.exists(path):
        return ""
    tail = open(path, "rb").read().decode(errors="replace").splitlines()[-lines:]
    return "\nthe kernel log ended:\n" + "\n".join(tail)


def compare_golden(name: str, path: str, log: bytes, update: bool) -> None:
    if update:
        with open(path, "wb") as f:
            f.write(log)
    want = open(path, "rb").read()
    if log != want:
        raise HarnessError(f"{name}: log differs from {os.path.basename(path)}:\n" + first_difference(want, log))


def first_difference(want: bytes, got: bytes) -> str:
    n = 0
    while n < len(want) and n < len(got) and want[n] == got[n]:
        n += 1
    lo = max(0, n - 200)
    return (f"  first difference at byte {n} (wanted {len(want)} bytes, got {len(got)})\n"
            f"  wanted: {want[lo:n + 200]!r}\n  got:    {got[lo:n + 200]!r}")


class Session:
    """A keyboard session: expect() waits for a text after the last one found; send() types."""

    def expect(self, text: str, timeout: float = 20.0) -> str:
        raise NotImplementedError

    def send(self, text: str) -> None:
        raise NotImplementedError

    def sendline(self, line: str) -> None:
        self.send(line + "\n")

    def text(self) -> str:
        """Everything shown so far, line ends as "\\n"."""
        raise NotImplementedError

    def since(self) -> str:
        """What was shown between the last two texts found."""
        return self.text()[self._prev:self._pos]

    def wait(self, timeout: float = 20.0) -> int:
        raise NotImplementedError

    def close(self) -> None:
        pass


class PtySession(Session):
    def __init__(self, argv: List[str], cwd: str, env: Dict[str, str]):
        self._buf = bytearray()
        self._lock = threading.Condition()
        self._pos = self._prev = 0
        self._eof = False
        master, slave = pty.openpty()
        self._master = master
        self._proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                                      start_new_session=True, close_fds=True)
        os.close(slave)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self._master, 65536)
            except OSError:
                data = b""
            with self._lock:
                if not data:
                    self._eof = True
                    self._lock.notify_all()
                    return
                self._buf.extend(data)
                self._lock.notify_all()

    def text(self) -> str:
        with self._lock:
            return self._buf.decode(errors="replace").replace("\r\n", "\n")

    def expect(self, text: str, timeout: float = 20.0) -> str:
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                shown = self._buf.decode(errors="replace").replace("\r\n", "\n")
                at = shown.find(text, self._pos)
                if at >= 0:
                    self._prev, self._pos = self._pos, at + len(text)
                    return shown[self._prev:self._pos]
                left = deadline - time.monotonic()
                if left <= 0 or self._eof:
                    raise HarnessError(f"waited for {text!r}; shown after the last match:\n{shown[self._pos:][-3000:]}")
                self._lock.wait(left)

    def send(self, text: str) -> None:
        data = text.encode()
        while data:  # the reader thread drains the echo meanwhile
            n = os.write(self._master, data[:512])
            data = data[n:]

    def wait(self, timeout: float = 20.0) -> int:
        try:
            status = self._proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not end; shown:\n" + self.text()[-3000:])
        self._reader.join(timeout=5)
        return status

    def close(self) -> None:
        if self._proc.poll() is None:
            os.killpg(self._proc.pid, signal.SIGKILL)
            self._proc.wait()
        try:
            os.close(self._master)
        except OSError:
            pass


class TmuxSession(Session):
    """The program in a detached tmux session of a server of its own; the screen is read with
    capture-pane (trailing blanks of each line dropped, so texts are compared that way)."""

    def __init__(self, argv: List[str], cwd: str, env: Dict[str, str], watch: bool = False):
        self._sock = f"memprobe-{os.getpid()}-{time.monotonic_ns()}"
        self._pos = self._prev = 0
        self._watch = watch
        conf = os.path.join(cwd, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g remain-on-exit on\nset -g history-limit 200000\nset -g status off\n")
        envs = " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items()
                        if k in SANITIZER_ENV or k in ("ARMDRV_RUN_DIR", "WINCE_RUN_DIR", "ARMDRV_TIMEOUT_SCALE"))
        # The shell reports the status on the screen (a dead pane's own status can come late).
        command = (f"cd {shlex.quote(cwd)} && env {envs} " + " ".join(shlex.quote(a) for a in argv)
                   + "; echo \"[exit status $?]\"")
        self._tmux("-f", conf, "new-session", "-d", "-s", "memprobe", "-x", "200", "-y", "50", command)
        if watch:
            print(f"watch with: tmux -L {self._sock} attach -t memprobe", flush=True)
            time.sleep(3)

    def _tmux(self, *args: str) -> str:
        done = subprocess.run(["tmux", "-L", self._sock] + list(args), capture_output=True, text=True)
        if done.returncode != 0:
            raise HarnessError(f"tmux {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def text(self) -> str:
        shown = self._tmux("capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", "memprobe")
        lines = [line.rstrip() for line in shown.split("\n")]
        while lines and lines[-1] == "":
            lines.pop()
        return "\n".join(lines)

    def expect(self, text: str, timeout: float = 20.0) -> str:
        # The screen shows no line end after its last line: a text ending in one is matched
        # without it.
        want = "\n".join(line.rstrip() for line in text.split("\n")).rstrip("\n") or text
        deadline = time.monotonic() + timeout
        while True:
            shown = self.text()
            at = shown.find(want, self._pos)
            if at >= 0:
                self._prev, self._pos = self._pos, at + len(want)
                return shown[self._prev:self._pos]
            if time.monotonic() > deadline:
                raise HarnessError(f"waited for {want!r}; screen after the last match:\n{shown[self._pos:][-3000:]}")
            time.sleep(0.02)  # the screen has no change notice: look again

    def send(self, text: str) -> None:
        if self._watch:
            time.sleep(0.5)
        for piece in re.split(r"(\n)", text):
            if piece == "\n":
                self._tmux("send-keys", "-t", "memprobe", "Enter")
            elif piece:
                for i in range(0, len(piece), 500):
                    self._tmux("send-keys", "-t", "memprobe", "-l", "--", piece[i:i + 500])

    def wait(self, timeout: float = 20.0) -> int:
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(r"\[exit status (\d+)\]", self.text()[self._pos:])
            if found:
                return int(found.group(1))
            if time.monotonic() > deadline:
                raise HarnessError("the program did not end; screen:\n" + self.text()[-3000:])
            time.sleep(0.02)

    def close(self) -> None:
        if self._watch:
            input("press Enter to end the tmux session ")
        subprocess.run(["tmux", "-L", self._sock, "kill-server"], capture_output=True)


def run_keyboard(binaries: Dict[str, str], case: KeyboardCase, driver: str, watch: bool) -> None:
    folder = make_folder(case.files)
    env = program_env(folder)
    env.update(case.env)
    argv = [binaries[case.program]] + case.args
    peers: List[RunningPeer] = []
    session: Optional[Session] = None
    try:
        peers = start_peers(case.peers, folder, env)
        if driver == "tmux":
            session = TmuxSession(argv, folder, env, watch)
        else:
            session = PtySession(argv, folder, env)
        case.script(session)
        if "Sanitizer" in session.text() or "runtime error" in session.text():
            raise HarnessError("sanitizer report:\n" + session.text()[-3000:])
        for r in peers:
            got = r.finish(folder, 30.0)
            if r.peer.status is not None and got.status != r.peer.status:
                raise HarnessError(f"peer {r.peer.program}: exit status {got.status}, wanted {r.peer.status}")
        check_leftovers(folder)
    except HarnessError as e:
        raise HarnessError(f"{case.name} ({driver}): {e}")
    finally:
        if session is not None:
            session.close()
        for r in peers:
            r.kill()
        shutil.rmtree(folder, ignore_errors=True)


def expect_status(session: Session, status: int = 1) -> None:
    got = session.wait()
    if got != status:
        raise HarnessError(f"exit status {got}, wanted {status}; shown:\n{session.text()[-2000:]}")


def load_cases(path: str):
    # Cases import this module by name: let them find this very copy of it.
    sys.modules.setdefault("memprobe_harness", sys.modules[__name__])
    module = types.ModuleType("memprobe_cases")
    module.__file__ = path
    sys.modules["memprobe_cases"] = module
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--memprobe", required=True)
    ap.add_argument("--readprobe")
    ap.add_argument("--shmiopeer", help="the channel simulator's far end, for cases with peers")
    ap.add_argument("--binary", action="append", default=[], metavar="NAME=PATH",
                    help="another program the cases start by NAME (e.g. scanctl)")
    ap.add_argument("--cases", required=True)
    ap.add_argument("--golden", help="golden folder (default: 'golden' beside the cases file)")
    ap.add_argument("--kind", choices=["runstring", "keyboard", "all"], default="all")
    ap.add_argument("--driver", choices=["pty", "tmux"], default="pty")
    ap.add_argument("--watch", action="store_true")
    ap.add_argument("--update-golden", action="store_true")
    ap.add_argument("--ce", action="store_true", help="the formatter build (under the CE layer)")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    global CE_BUILD
    CE_BUILD = a.ce
    if a.watch and a.driver != "tmux":
        ap.error("--watch needs --driver tmux")
    cases = load_cases(a.cases)
    golden = a.golden or os.path.join(os.path.dirname(os.path.abspath(a.cases)), "golden")
    a.memprobe = os.path.abspath(a.memprobe)
    binaries = {"memprobe": a.memprobe, "readprobe": a.readprobe and os.path.abspath(a.readprobe)}
    BINARIES.update(binaries)
    BINARIES["shmiopeer"] = a.shmiopeer and os.path.abspath(a.shmiopeer)
    for named in a.binary:
        name, _, path = named.partition("=")
        BINARIES[name] = os.path.abspath(path)
    failures = ran = 0

    def wanted(name):
        return not a.names or name in a.names

    if a.kind in ("runstring", "all"):
        for case in getattr(cases, "RUNSTRING", []):
            if not wanted(case.name):
                continue
            ran += 1
            try:
                check_runstring(a.memprobe, case, golden, a.update_golden)
                print(f"ok   runstring {case.name}", flush=True)
            except HarnessError as e:
                failures += 1
                print(f"FAIL runstring {e}", flush=True)
    if a.kind in ("keyboard", "all"):
        for case in getattr(cases, "KEYBOARD", []):
            if not wanted(case.name):
                continue
            ran += 1
            try:
                run_keyboard(binaries, case, a.driver, a.watch)
                print(f"ok   keyboard/{a.driver} {case.name}", flush=True)
            except HarnessError as e:
                failures += 1
                print(f"FAIL keyboard {e}", flush=True)
    print(f"{ran - failures} of {ran} passed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
