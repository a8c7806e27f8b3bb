#!/usr/bin/env python3
"""Faultsift's debugger attached to faultsift_debug_target (the main thread and five more), as
`./run ce Faultsift -attach -pid N` runs it, on run folders of its own with the platform clock
at 200 times the host's: the attach (five "Thread started" lines, the version, "Ready!"), the
script and console commands against goldens with ids and addresses masked, the thread list
against `ps -L`, the registers of the spinning thread, its call chain named by `addr2line`, the
recursion's stack, debug strings, a silent breakpoint, "mscoree3_5.dll" loaded and unloaded
with the stub stack-walk library and `.alt_cfdbg`, "dd" over a known buffer, `lm -v` against
`pmap`, the access violation's two chances, the hang script with the target running on after
"exit", the logs, and an attach refused.

debuggerE2e.py FAULTSIFT CETOOL TARGET CFDBG CFDBG_PLAIN CLR CE_START BUILD

CE_START is tools/ce-start (what `./run ce` runs after building), BUILD the build folder it
starts programs of.

Ends with 77 (a skip) when the host's ptrace rules refuse the attach here."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

FAULTSIFT, CETOOL, TARGET, CFDBG, CFDBG_PLAIN, CLR, CE_START, BUILD = [os.path.abspath(p) for p in sys.argv[1:9]]
RATE = 200
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def env(root):
    e = dict(os.environ, WINCE_RUN_DIR=root, WINCE_CLOCK_RATE=str(RATE))
    # The access violation must reach the debugger as the host's signal.
    e["ASAN_OPTIONS"] = e.get("ASAN_OPTIONS", "") + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
    return e


def host(root, ce_path):
    return os.path.join(root, "ce", *[p for p in ce_path.split("\\") if p])


def make_root():
    root = tempfile.mkdtemp(prefix="faultsift-dbg-")
    os.makedirs(host(root, "\\MachineData\\Log"))
    os.makedirs(host(root, "\\Windows"))
    for lib in (CFDBG, CFDBG_PLAIN, CLR):
        shutil.copy(lib, host(root, "\\Windows"))
    with open(host(root, "\\MachineData\\cfdbg_frames.txt"), "w") as f:
        f.write("Stub.Frame.One\nStub.Frame.Two\n")
    return root


def cetool(root, *args):
    return subprocess.run([CETOOL, "--root", root, *args], env=env(root), stdout=subprocess.PIPE,
                          timeout=60).stdout.decode()


def wait_for(pred, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return pred()


class Target:
    def __init__(self, root):
        self.proc = subprocess.Popen([TARGET], env=env(root), stdout=subprocess.DEVNULL)
        ready = host(root, "\\dbgready_%d.txt" % self.proc.pid)
        check(wait_for(lambda: os.path.exists(ready) and open(ready).read().count("\n") == 6), "target ready")
        lines = open(ready).read().split("\n")
        self.pid = self.proc.pid
        self.spin, self.recursion, self.action, self.wait1, self.wait2 = [int(x) for x in lines[:5]]
        self.buffer = int(lines[5].split()[1], 16)

    def stop(self, root):
        cetool(root, "event", "set", "FaultsiftDbgStop")
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


class Faultsift:
    """Faultsift as `./run ce Faultsift ARGS` starts it (tools/ce-start: installed in the run
    folder, started by the layer), its console on a pipe; the output collected as it comes."""

    def __init__(self, root, *args):
        self.proc = subprocess.Popen([CE_START, BUILD, root, "Faultsift", *args], env=env(root),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.out = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def pid(self):
        """The program's own process (ce-start's cetool is its CE parent)."""
        path = "/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)
        children = open(path).read().split() if os.path.exists(path) else []
        return int(children[0]) if children else None

    def text(self):
        with self.lock:
            return self.out.decode("utf-8", "replace")

    def until(self, needle, start=0, seconds=30):
        ok = wait_for(lambda: needle in self.text()[start:], seconds)
        check(ok, "output holds %r: ...%r" % (needle, self.text()[-600:]))
        return ok

    def type(self, line):
        """Types a line at the prompt and waits until the debugger ran it."""
        mark = len(self.text())
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        self.until(">" + line + "\r\n", mark)
        self.until("dbg:> ", mark + 1)
        return self.text()[mark:]

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def end(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.reader.join()
        return code


def attach_refused(text):
    return "ERROR!  DebugActiveProcess" in text


def mask(text, t):
    """Ids and addresses masked for the goldens."""
    names = {t.pid: "PID", t.spin: "SPIN", t.recursion: "REC", t.action: "ACT", t.wait1: "W1", t.wait2: "W2"}
    for tid, name in names.items():
        text = re.sub(r"\b(0x)?0*%x\b" % tid, "<%s>" % name, text)
    text = re.sub(r"0x[0-9a-fA-F]{8}", "0xADDR", text)
    known = {"%d" % d * 8 for d in range(1, 7)}  # the spinning thread's registers stay
    text = re.sub(r"\b[0-9a-f]{8}\b", lambda m: m.group(0) if m.group(0) in known else "ADDR", text)
    return text


def native_blocks(text):
    return [b.split("\r\n", 3)[3] if b.count("\r\n") >= 3 else ""
            for b in re.findall(r"BEGIN NATIVE CALLSTACK\r\n(.*?)END NATIVE CALLSTACK", text, re.S)]


def frame_lines(block):
    return re.findall(r"^0x([0-9a-f]{8}) 0x([0-9a-f]{8}) 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8}$",
                      block.replace("\r", ""), re.M)


def image_base(pid, path):
    best = None
    for line in open("/proc/%d/maps" % pid):
        parts = line.split()
        if len(parts) >= 6 and os.path.realpath(parts[5]) == os.path.realpath(path):
            lo = int(parts[0].split("-")[0], 16)
            best = lo if best is None else min(best, lo)
    return best


def load_bias(pid, path):
    """What addr2line's addresses of the image are offset by in the process: its lowest mapping
    for a position-independent image, 0 for one linked at a fixed address; None when unmapped."""
    base = image_base(pid, path)
    with open(path, "rb") as f:
        fixed = f.read(18)[16:18] == b"\x02\x00"  # e_type ET_EXEC
    return 0 if fixed and base is not None else base


def addr2line(addresses):
    r = subprocess.run(["addr2line", "-f", "-C", "-e", TARGET] + ["0x%x" % a for a in addresses],
                       stdout=subprocess.PIPE, timeout=60)
    return r.stdout.decode().split("\n")[0::2]


def test_attach_and_commands():
    root = make_root()
    t = Target(root)
    script = ("state;!clrstack;kb;g;;break;state;break 5000;state;~*;~ %x;r;kb;~ 0x%x;Exit;dd;dd 10;dd /c 2 %x;dd;"
              "~*e!dumpstack;lm -v;break 999999;break;g" % (t.spin, t.spin, t.buffer))
    f = Faultsift(root, "-attach", "-pid", str(t.pid), "-cmd", script)
    if not wait_for(lambda: "Ready!" in f.text() or attach_refused(f.text()) or f.proc.poll() is not None):
        check(False, "the debugger became ready")
    if attach_refused(f.text()):
        f.end()
        t.proc.kill()
        t.proc.wait()
        return "skip"
    f.until("dbg:> ", seconds=60)
    out = f.text()
    # The attach: five tracked threads, the main thread not among them, none "started" later.
    started = [int(x, 16) for x in re.findall(r"Thread started threadId = ([0-9a-f]{8}) threadstart", out)]
    check(sorted(started) == sorted([t.spin, t.recursion, t.action, t.wait1, t.wait2]),
          "five Thread started lines for the five threads: %s" % started)
    check(not re.search(r"Thread [0-9a-f]+ started\.\.\.", out), "no Thread started... line in the initial phase")
    check(re.search(r"Debugger Version: 1\.0\.0\.6\r\nfaultsift date: \d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3}\r\n"
                    r"Ready!  Type 'break' and hit return to begin\r\n", out), "version lines and Ready!")
    check(out.index("Thread started") < out.index("Debugger Version"), "threads before the version")
    check("\tfaultsift_debug_target\n\r" in out and "\tlibwince.so\n\r" in out, "module lines on the console")
    # The first commands against their golden.
    first = out[out.index(">state"):out.index(">~*\r\n")]
    check(len(frame_lines(native_blocks(first)[0])) >= 3 if native_blocks(first) else False, "kb while running")
    first = re.sub(r"(0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8} 0x[0-9a-f]{8}\n)+",
                   "<frames>\n", first)
    first = mask(first, t)
    check(first == ">state\r\nState: running (attached)...\r\n"
                   ">!clrstack\r\nCannot execute '!clrstack' unless you are in the break state; type break and "
                   "re-execute command.\r\n"
                   ">kb\r\nBEGIN NATIVE CALLSTACK\r\n  EIP = 0xADDR\r\n  Priority = 251\r\n"
                   "  FramePtr RetAddr    Arg1       Arg2       Arg3       Arg4\r\n<frames>\nEND NATIVE CALLSTACK\r\n"
                   ">g\r\n>break\r\n>state\r\nState: debugging (broken)...\r\n"
                   ">break 5000\r\nWaiting 5000 ms\r\n>state\r\nState: debugging (broken)...\r\n",
          "golden of the first commands: %r" % first)
    # The thread list against ps -L (the main thread is not tracked).
    listing = out[out.index(">~*\r\n"):out.index(">~ %x" % t.spin)]
    listed = {int(x, 16): int(p) for x, p in re.findall(r"^\d{3}\) 0x([0-9a-f]{8}) (\d{3}) ", listing, re.M)}
    ps = subprocess.run(["ps", "-L", "-o", "lwp=,nice=", "-p", str(t.pid)], stdout=subprocess.PIPE).stdout.decode()
    nice = {int(lwp): int(n) for lwp, n in (line.split() for line in ps.strip().split("\n"))}
    check(sorted(listed) == sorted(x for x in nice if x != t.pid),
          "~* lists the threads ps -L shows but the main one: %s / %s" % (listed, nice))
    # Priorities: the host's nice of each thread (251 + nice), the lowered thread at 253.
    check(all(listed[x] == 251 + nice.get(x, 99) for x in listed), "~* priorities against ps -L's nice: %s / %s"
          % (listed, nice))
    check(listed.get(t.wait2) == 253, "the thread at THREAD_PRIORITY_LOWEST lists 253: %s" % listed)
    # The switch and the registers of the spinning thread.
    at = out.index(">~ %x" % t.spin)
    switched = out[at:out.index(">kb", at)]
    check("cmd: ~ %x, args: %x, basecmd: ~\r\n" % (t.spin, t.spin) in switched, "the switch's cmd line")
    check("Current Thread is now: %08x\n\r" % t.spin in switched, "the active thread switched")
    block = ("\r\n\r\nThread Context:\r\neax=11111111 ebx=22222222 ecx=33333333 edx=44444444 esi=55555555 "
             "edi=66666666\r\neip=ADDR esp=ADDR ebp=ADDR\r\nrcs=ADDR ss=ADDR  ds=ADDR  es=ADDR  fs=ADDR  gs=ADDR\r\n"
             "efl=ADDR\r\n")
    golden = (">~ <SPIN>\r\ncmd: ~ <SPIN>, args: <SPIN>, basecmd: ~\r\n\n\rCurrent Thread is now: <SPIN>\n\r"
              "Priority = 251\n\r" + block + ">r\r\n\n\rCurrent Thread: <SPIN>\n\r      Priority: 251\n\r" + block)
    check(mask(switched, t) == golden, "golden of the switch and r: %r" % mask(switched, t))
    # kb: the call chain spinKnown <- spinOuter <- spinThread.
    kb = out[out.index(">kb\r\n", at):out.index(">~ 0x")]
    frames = frame_lines(native_blocks(kb)[0]) if native_blocks(kb) else []
    base = load_bias(t.pid, TARGET)
    if check(len(frames) >= 3 and base is not None, "kb shows frames"):
        names = addr2line([int(r, 16) - base for _, r in frames[:3]])
        check([n.split("::")[-1].split("(")[0] for n in names[:3]] == ["spinKnown", "spinOuter", "spinThread"],
              "kb names the call chain: %s" % names)
    check("Sorry, didn't understand this command: ~ 0x%x\r\n" % t.spin in out, "the 0x form refused")
    check("Sorry, didn't understand this command: Exit\r\n" in out, "Exit refused")
    # dd: no address first, then 16 lines of two words over the buffer, then the next 128 bytes.
    dd = out[out.index(">dd\r\n"):out.index(">~*e!dumpstack")]
    check(dd.startswith(">dd\r\nDidn't understand memory range 0!\r\n>dd 10\r\nFailed to read process memory!\r\n"),
          "the first dd without an address, then an unreadable one")
    rows = re.findall(r"^0x([0-9a-f]{8}) : (.*)\r$", dd, re.M)
    want = [("%08x" % (t.buffer + 8 * i), "0x%08x 0x%08x " % (0xB0F00000 + 2 * i, 0xB0F00001 + 2 * i))
            for i in range(32)]
    check(rows == want, "dd /c 2 and the next dd: %s" % rows[:3])
    # The recursion's native stack ends after the snapshot that passes 200 frames.
    dumps = out[out.index(">~*e!dumpstack"):out.index(">lm -v")]
    rec = dumps[dumps.index(" Thread: 0x%08x" % t.recursion):]
    rec = rec[:rec.index("END NATIVE CALLSTACK")]
    n = len(frame_lines(native_blocks(rec + "END NATIVE CALLSTACK")[0]))
    check(n == 225, "the recursion: 225 frame lines, not %d: %r" % (n, rec[-2000:]))
    check(dumps.count("NOT A MANAGED STACK (84440001)") == 5, "no managed code before the runtime loads")
    low = dumps[dumps.index(" Thread: 0x%08x" % t.wait2):]
    check(low.startswith(" Thread: 0x%08x (%d) (hThread=0x" % (t.wait2, t.wait2)) and
          "\r\nThread Priority: 253\r\n" in low[:200] and "  Priority = 253\r\n" in low.split("END NATIVE")[0],
          "the lowered thread's priority in its stacks: %r" % low[:300])
    # lm -v against pmap: each module once, at the lowest address pmap shows for it.
    lmv = out[out.index(">lm -v"):out.index(">break 999999")]
    listed = re.findall(r"^0x([0-9A-F]{8}) 0x([0-9A-F]{8}) 0x([0-9A-F]{8}) (.+)\r$", lmv, re.M)
    pmap = subprocess.run(["pmap", str(t.pid)], stdout=subprocess.PIPE).stdout.decode()
    lowest, executable = {}, set()
    for line in pmap.split("\n")[1:]:
        parts = line.split()
        if len(parts) >= 4 and re.match(r"^[0-9a-f]{8,16}$", parts[0]) and not line.rstrip().endswith("]"):
            name = parts[-1]
            lowest[name] = min(lowest.get(name, 1 << 32), int(parts[0], 16))
            if "x" in parts[2]:
                executable.add(name)
    names = [n for _, _, _, n in listed]
    bases = {n: int(b, 16) for b, _, _, n in listed}
    check(len(names) == len(set(names)), "lm -v lists each module once")
    check(len(executable) >= 5, "pmap shows the target's modules: %r" % pmap[:300])
    check(executable <= set(names), "lm -v names every executable mapping of pmap: %s" % (executable - set(names)))
    check(all(bases[n] == lowest[n] for n in executable if n in bases), "lm -v bases are pmap's lowest addresses")
    # The kernel "nk.exe": the layer library as the debugger maps it, listed among the target's.
    debugger = f.pid()
    layer = [l.split()[5] for l in open("/proc/%d/maps" % debugger) if l.rstrip().endswith("/libwince.so")]
    kernel = image_base(debugger, layer[0]) if layer else None
    check(kernel is not None and bases.get("nk.exe") == kernel and names.count("nk.exe") == 1,
          "lm -v lists nk.exe at the debugger's layer library: %s / %s" % (bases.get("nk.exe"), kernel))
    check(names == [n for _, n in sorted((bases[n], n) for n in names)], "lm -v in address order")
    check("Waiting 300000 ms\r\n" in out, "break 999999 waits 300000 ms")
    # A break on a break, then "g": the spinning thread spins again.
    stat = "/proc/%d/task/%d/stat" % (t.pid, t.spin)
    check(wait_for(lambda: open(stat).read().rsplit(")", 1)[1].split()[0] == "R"), "the spinning thread runs after g")
    # Console commands while running: a debug string, a silent breakpoint, the runtime loaded.
    mark = len(f.text())
    cetool(root, "event", "set", "FaultsiftDbgSpeak")
    f.until("PID=0x%08x TID=0x%08x : faultsift debug target speaking\r\n" % (t.pid, t.action), mark)
    mark = len(f.text())
    cetool(root, "event", "set", "FaultsiftDbgSpawn")
    f.until(" exiting...\r\n", mark)
    spawned = re.findall(r"Thread ([0-9a-f]+) started\.\.\.\r\nThread started threadId = ([0-9a-f]{8}) ", f.text()[mark:])
    check(len(spawned) == 1 and int(spawned[0][0], 16) == int(spawned[0][1], 16), "a thread started after Ready")
    check(spawned and ("Thread 0x%s exiting...\r\n" % spawned[0][0]) in f.text()[mark:], "and its end")
    mark = len(f.text())
    cetool(root, "event", "set", "FaultsiftDbgBreak")
    cetool(root, "event", "set", "FaultsiftDbgLoad")
    f.until("\tmscoree3_5.dll\n\r", mark)
    check("Exception" not in f.text()[mark:], "a breakpoint is silent")
    f.type("break")
    # The break holds the five tracked threads (a tracing stop), never the untracked main one.
    state = lambda tid: open("/proc/%d/task/%d/stat" % (t.pid, tid)).read().rsplit(")", 1)[1].split()[0]
    check([state(x) for x in (t.spin, t.recursion, t.action, t.wait1, t.wait2)] == ["t"] * 5,
          "the break holds the tracked threads")
    check(state(t.pid) != "t", "the process-creation thread is not held by the break")
    clr = f.type("~*e!clrstack")
    check(clr.count("0) Stub.Frame.One\r\n1) Stub.Frame.Two\r\n") == 5, "managed frames of the stub for each thread")
    check("Thread Context" not in clr and "NATIVE" not in clr, "!clrstack: no registers, no native stack")
    bad = f.type(".alt_cfdbg \\Windows\\mscoree3_5.dll")
    check(".alt_cfdbg \\Windows\\mscoree3_5.dll to find the DebuggerGetStackOnly or DebuggerGetStackOnlyEx "
          "functions with error " in bad, "a library without the entries refused")
    alt = f.type(".alt_cfdbg \\Windows\\cfdbg_plain.dll")
    check("Loaded new cfdbghelp ('\\Windows\\cfdbg_plain.dll') library.\n\r" in alt, "the plain library loaded")
    f.type("~ %x" % t.wait1)
    plain = f.type("!clrstack")
    check("0) Stub.Frame.One (plain)\r\n" in plain and "verbose" not in plain, "frames asked without verbose")
    lm = f.type("lm")
    check(re.search(r"\r\n0x[0-9A-F]{8} mscoree3_5\.dll\r\n", lm), "lm lists the runtime")
    f.type("g")
    mark = len(f.text())
    cetool(root, "event", "set", "FaultsiftDbgUnload")
    check(wait_for(lambda: "mscoree3_5.dll" not in open("/proc/%d/maps" % t.pid).read()), "the target unloaded")
    f.type("break")
    lm = f.type("lm")
    check("mscoree3_5.dll" not in lm and "libwince.so" in lm, "lm after the unload")
    f.type("g")
    # The access violation: first chance, the stacks, the same stacks on the second chance.
    mark = len(f.text())
    cetool(root, "event", "set", "FaultsiftDbgFault")
    f.until("Process exiting...\r\n", mark)
    fault = f.text()[mark:]
    first = "First-Chance Exception 0xc0000005 on thread 0x%x at 0x" % t.action
    check(fault.count(first) == 1, "one first-chance line")
    check(fault.count(" Thread: 0x%08x" % t.action) == 2, "the thread's stacks on both chances")
    check(fault.count("BEGIN NATIVE CALLSTACK") == 2, "two native stacks")
    check("RIP event" not in fault, "a death by an exception is no RIP event")
    f.send("exit")
    check(f.end() == 0, "exit code 0")
    t.proc.wait(timeout=30)
    check(t.proc.returncode != 0, "the target ended by its fault")
    shutil.rmtree(root, ignore_errors=True)


def test_hang_script():
    root = make_root()
    t = Target(root)
    f = Faultsift(root, "-hang", "-attach", "-pid", str(t.pid))
    code = f.end()
    check(code == 0, "hang run exit code 0")
    log = open(host(root, "\\MachineData\\Log\\hang_analysis.log"), "rb").read().decode("utf-8", "replace")
    check(log.startswith("Opened log '\\machinedata\\log\\hang_analysis.log'\r\n"), "the hang log's first line")
    check(log.count(">~*e!dumpstack\r\n") == 3 and log.count(">~*\r\n") == 3, "three rounds in the hang log")
    check(log.count("Waiting 30000 ms\r\n") == 2, "two waits of 30 s")
    check(log.rstrip().endswith(">.logclose"), "the log ends with .logclose")
    check("Ready!" in f.text() and ">exit\r\n" in f.text(), "the hang script ran to exit")
    # The target runs on: not traced, and it ends when asked.
    status = open("/proc/%d/status" % t.pid).read()
    check(re.search(r"^TracerPid:\s+0$", status, re.M), "no tracer after exit")
    check(t.stop(root) == 0, "the target runs after exit and ends with 0")
    shutil.rmtree(root, ignore_errors=True)


def test_refused_and_version():
    root = make_root()
    t = Target(root)
    first = Faultsift(root, "-attach", "-pid", str(t.pid))
    first.until("dbg:> ", seconds=60)
    second = Faultsift(root, "-attach", "-pid", str(t.pid), "-cmd", "exit")
    check(second.end() == 0, "refused attach exit code 0")
    check(("ERROR!  DebugActiveProcess %x failed! err = 5\r\n" % t.pid) in second.text(),
          "an attach to a debugged process refused: %r" % second.text()[-300:])
    check("Ready!" not in second.text(), "the refused debugger never became ready")
    version = first.type(".version")
    check(re.search(r"Debugger Version: 1\.0\.0\.6\r\n", version), ".version")
    first.send("exit")
    check(first.end() == 0, "exit code 0")
    check(t.stop(root) == 0, "the target ends with 0 after the detach")
    # The version's date as `./run ce Faultsift` starts it: the installed "\\Windows\\faultsift.exe"
    # started by the layer, its file's change time (the layer's creation time) in local time;
    # a second start leaves the installed file and so the date as they were.
    t = Target(root)
    dates = []
    for _ in range(2):
        r = subprocess.run([CE_START, BUILD, root, "Faultsift", "-attach", "-pid", str(t.pid), "-cmd", "exit"],
                           env=env(root), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120)
        out = r.stdout.decode("utf-8", "replace")
        check(r.returncode == 0 and "Ready!" in out, "ce-start Faultsift ran: %r" % out[-400:])
        dates += re.findall(r"faultsift date: (\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3})\r\n", out)
    st = os.stat(host(root, "\\Windows\\faultsift.exe"))
    want = time.strftime("%m-%d-%Y %H:%M:%S", time.localtime(st.st_ctime)) + ".%03d" % (st.st_ctime_ns // 1000000 % 1000)
    check(dates == [want, want], "the date line of the installed file twice: %s / %s" % (dates, want))
    check(t.stop(root) == 0, "the target ends with 0")
    shutil.rmtree(root, ignore_errors=True)


def test_ctrl_c_and_rip():
    """SIGINT to the target is a Ctrl-C, continued silently and dropped; the target's death by a
    signal that is no exception is a RIP event before "Process exiting"."""
    root = make_root()
    t = Target(root)
    f = Faultsift(root, "-attach", "-pid", str(t.pid))
    f.until("dbg:> ", seconds=60)
    mark = len(f.text())
    os.kill(t.pid, signal.SIGINT)

    def pending():
        text = "".join(open("/proc/%d/task/%s/status" % (t.pid, x)).read() for x in os.listdir("/proc/%d/task" % t.pid))
        return re.findall(r"^(?:SigPnd|ShdPnd):\s+([0-9a-f]+)$", text, re.M)
    check(wait_for(lambda: all(int(x, 16) & (1 << (signal.SIGINT - 1)) == 0 for x in pending())),
          "the Ctrl-C was taken")
    cetool(root, "event", "set", "FaultsiftDbgSpeak")
    f.until("faultsift debug target speaking\r\n", mark)
    quiet = f.text()[mark:]
    check("Exception" not in quiet and "RIP" not in quiet and "exiting" not in quiet, "Ctrl-C is silent: %r" % quiet)
    check(t.proc.poll() is None, "the target runs on after the Ctrl-C")
    mark = len(f.text())
    os.kill(t.pid, signal.SIGTERM)
    f.until("Process exiting...\r\n", mark)
    out = f.text()[mark:]
    check(out.count("RIP event (whatever that is)...\r\n") == 1 and
          out.index("RIP event") < out.index("Process exiting"), "one RIP event before the exit: %r" % out)
    f.send("exit")
    check(f.end() == 0, "exit code 0 after the RIP")
    check(t.proc.wait(timeout=30) == -signal.SIGTERM, "the target ended by SIGTERM, not by the Ctrl-C")
    shutil.rmtree(root, ignore_errors=True)


def main():
    if test_attach_and_commands() == "skip":
        print("SKIP: the host's ptrace rules refuse attaching to a sibling process here "
              "(Yama ptrace_scope 2 or 3, or no ptrace at all)")
        return 77
    test_hang_script()
    test_refused_and_version()
    test_ctrl_c_and_rip()
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
