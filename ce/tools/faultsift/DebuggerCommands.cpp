// The debugger's commands: the queue and the script, the line split, the built-in table, the
// thread list and the switch of the active thread.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Debugger.h"
#include "FaultsiftDumps.h"

namespace {

const char *const kHelp[] = {
    "Commands for the current thread:\r\n",
    " kb            -> Dumps the native callstack for the current thread.\r\n",
    " !clrstack     -> Dumps managed callstack for the current thread.\r\n",
    " !dump         -> Creates a dump file for the current thread.\r\n",
    " !dumpstack    -> Dumps managed and native callstacks for the current thread.\r\n",
    "~ [threadid]   -> Sets context to this thread (e.g. ~ 19c4000a (note NO 0x!).\r\n",
    "!dump          -> Creates a dump file for the current thread.\r\n",
    "\r\n",
    "Commands for for all threads:\r\n",
    " ~* kb         -> Dumps all callstacks for all threads.\r\n",
    " ~*e!dumpstack -> Dumps managed and native callstacks for all threads.\r\n",
    " ~*e!clrstack  -> Dumps managed callstacks for all threads.\r\n",
    " ~*e!dump      -> Creates a dump file for all threads.\r\n",
    "~*\t\t\t  -> Lists all threads and thread times.\r\n",
    " !CleanDumpDirs   -> Cleans the dump file directories.\r\n",
    " !DumpRingBuffers -> Dumps in-memory ring buffers.\r\n",
    "\r\n",
    "Other stuff:\r\n",
    "lm [-v]         -> Shows all loaded modules, -v adds additional information.\r\n",
    "exit            -> Detaches and exits.\r\n",
    "state           -> Prints the debugger state (break, runnng, unknown).\r\n",
    ".logopen        -> Opens a log file (/machinedata/log/debug.log).\r\n",
    ".logclose       -> Closes the log file.\r\n",
    "setdebug [cmd]  -> Sets verbose debug level, cmd is on or off.\r\n",
    "break [timeout] -> Breaks the process for debugging, if you specify a timeout (in ms) then break will happen "
    "after those ms have elapsed.\r\n",
};

enum class Match { Line, Word, HexWord };

enum class Builtin {
    Go,
    Help,
    Exit,
    State,
    Break,
    EchoOn,
    LogOpen,
    LogClose,
    AltCfdbg,
    EchoOff,
    Kb,
    CleanDumpDirs,
    DumpRingBuffers,
    SetDebug,
    Dump,
    ClrStack,
    DumpStack,
    AllDump,
    AllClrStack,
    AllDumpStack,
    AllKb,
    Registers,
    Version,
    List,
    Switch
};

struct BuiltinEntry {
    const char *text;
    Match match;
    bool needsBreak;
    Builtin builtin;
};

// In the order they are tried.
const BuiltinEntry kBuiltins[] = {
    {"g", Match::Line, false, Builtin::Go},
    {"help", Match::Line, false, Builtin::Help},
    {"exit", Match::Line, false, Builtin::Exit},
    {"state", Match::Line, false, Builtin::State},
    {"break", Match::Word, false, Builtin::Break},
    {"de e", Match::Line, false, Builtin::EchoOn},
    {".logopen", Match::Word, false, Builtin::LogOpen},
    {".logclose", Match::Line, false, Builtin::LogClose},
    {".alt_cfdbg", Match::Word, false, Builtin::AltCfdbg},
    {"de d", Match::Line, false, Builtin::EchoOff},
    {"kb", Match::Line, false, Builtin::Kb},
    {"!CleanDumpDirs", Match::Word, false, Builtin::CleanDumpDirs},
    {"!DumpRingBuffers", Match::Word, false, Builtin::DumpRingBuffers},
    {"setdebug", Match::Word, false, Builtin::SetDebug},
    {"!dump", Match::Word, true, Builtin::Dump},
    {"!clrstack", Match::Line, true, Builtin::ClrStack},
    {"!dumpstack", Match::Line, true, Builtin::DumpStack},
    {"~*e!dump", Match::Line, true, Builtin::AllDump},
    {"~*e!clrstack", Match::Line, true, Builtin::AllClrStack},
    {"~*e!dumpstack", Match::Line, true, Builtin::AllDumpStack},
    {"~* kb", Match::Line, true, Builtin::AllKb},
    {"~*kb", Match::Line, true, Builtin::AllKb},
    {"r", Match::Line, true, Builtin::Registers},
    {".version", Match::Line, false, Builtin::Version},
    {"~", Match::Line, true, Builtin::List},
    {"~*", Match::Line, true, Builtin::List},
    {"~", Match::HexWord, false, Builtin::Switch},
};

bool allHex(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

uint32_t hexValue(const std::string &s) { return uint32_t(strtoul(s.c_str(), nullptr, 16)); }

void splitTime(uint64_t units, unsigned *h, unsigned *m, unsigned *s, unsigned *ms)
{
    uint64_t totalMs = units / 10000;
    *ms = unsigned(totalMs % 1000);
    uint64_t totalS = totalMs / 1000;
    *s = unsigned(totalS % 60);
    uint64_t totalM = totalS / 60;
    *m = unsigned(totalM % 60);
    *h = unsigned(totalM / 60);
}

uint64_t units(const FILETIME &f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

} // namespace

int FindBuiltinCommand(const std::string &line, const CommandLineSplit &split)
{
    for (const BuiltinEntry &b : kBuiltins) {
        bool hit = false;
        switch (b.match) {
        case Match::Line: hit = line == b.text; break;
        case Match::Word: hit = split.word == b.text; break;
        case Match::HexWord: hit = split.word == b.text && allHex(split.arguments); break;
        }
        if (hit)
            return int(&b - kBuiltins);
    }
    return -1;
}

const char *BuiltinCommandText(int index)
{
    return index >= 0 && size_t(index) < sizeof kBuiltins / sizeof kBuiltins[0] ? kBuiltins[index].text : nullptr;
}

void Debugger::QueueScript(const char16_t *script)
{
    if (!script || !*script)
        return;
    int n = WideCharToMultiByte(CP_UTF8, 0, script, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return;
    std::vector<char> text(size_t(n) + 1, 0);
    WideCharToMultiByte(CP_UTF8, 0, script, -1, text.data(), n, nullptr, nullptr);
    std::vector<std::string> pieces;
    std::string piece;
    for (const char *p = text.data(); *p; ++p) {
        if (*p == ';') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += *p;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    if (pieces.empty())
        return;
    DebugPrint("Command line script input:\r\n");
    for (size_t i = 0; i < pieces.size(); ++i) {
        DebugPrint(" %d) %s\r\n", int(i), pieces[i].c_str());
        QueueCommand(pieces[i]);
    }
}

void Debugger::QueueCommand(const std::string &line)
{
    std::lock_guard<std::recursive_mutex> l(queueLock);
    commandQueue.push_back(line);
}

CommandLineSplit Debugger::SplitCommandLine(const std::string &line) const
{
    CommandLineSplit s;
    if (line.empty())
        return s;
    std::string first = line.substr(0, 1);
    if (commands.count(first)) {
        s.word = first;
        s.arguments = line.substr(1);
    } else {
        size_t blank = line.find(' ');
        s.word = line.substr(0, blank);
        s.arguments = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    }
    auto it = commands.find(s.word);
    s.command = it == commands.end() ? nullptr : it->second.get();
    return s;
}

bool Debugger::RequireBreak(const std::string &line)
{
    if (GetRunState() == 1)
        return true;
    DebugPrint("Cannot execute '%s' unless you are in the break state; type break and re-execute command.\r\n",
               line.c_str());
    return false;
}

bool Debugger::ProcessCommands()
{
    std::lock_guard<std::recursive_mutex> ql(queueLock);
    bool exitSeen = false;
    while (!commandQueue.empty()) {
        std::string line = commandQueue.front();
        commandQueue.pop_front();
        if (line.empty())
            continue;
        CommandLineSplit split = SplitCommandLine(line);
        DebugPrint(">%s\r\n", line.c_str());
        if (split.command) {
            if (split.command->RequiredState() == GetRunState())
                split.command->ExecuteCommand(split.arguments);
            else
                DebugPrint("Cannot execute command, debugger is not in the correct state.\r\n");
            continue;
        }
        const int found = FindBuiltinCommand(line, split);
        const BuiltinEntry *b = found < 0 ? nullptr : &kBuiltins[found];
        if (!b) {
            DebugPrint("Sorry, didn't understand this command: %s\r\n", line.c_str());
            continue;
        }
        if (b->needsBreak && !RequireBreak(line))
            continue;
        ConsoleSink console;
        OutputSink *out = sink ? sink.get() : &console;
        std::lock_guard<std::recursive_mutex> tl(threadLock);
        switch (b->builtin) {
        case Builtin::Go: ResumeTarget(); break;
        case Builtin::Help: {
            for (const char *h : kHelp)
                DebugPrint("%s", h);
            for (auto &c : commands)
                c.second->ShowHelp(out);
            DebugPrint("\r\n");
            int state = GetRunState();
            if (state == 1)
                DebugPrint("Break state, type 'g' at the prompt to continue the process\r\n");
            else if (state == 2)
                DebugPrint("Running, type 'break' at the prompt to break\r\n");
            break;
        }
        case Builtin::Exit:
            ResumeTarget();
            exitSeen = true;
            break;
        case Builtin::State: {
            int state = GetRunState();
            DebugPrint(state == 1   ? "State: debugging (broken)...\r\n"
                       : state == 2 ? "State: running (attached)...\r\n"
                                    : "State: unknown...\r\n");
            break;
        }
        case Builtin::Break:
            if (!split.arguments.empty()) {
                long long v = llabs(atoll(split.arguments.c_str()));
                DWORD wait = DWORD(v > kBreakWaitMaxMs ? kBreakWaitMaxMs : v);
                if (GetRunState() == 1)
                    ResumeTarget();
                DebugPrint("Waiting %d ms\r\n", int(wait));
                Sleep(wait);
            }
            BreakTarget();
            break;
        case Builtin::EchoOn: echoFlag = true; break;
        case Builtin::LogOpen: OpenLog(split.arguments.empty() ? kDefaultDebugLog : split.arguments.c_str()); break;
        case Builtin::LogClose: CloseLog(); break;
        case Builtin::AltCfdbg: ReplaceStackLibrary(split.arguments.empty() ? nullptr : split.arguments.c_str()); break;
        case Builtin::EchoOff: echoFlag = false; break;
        case Builtin::Kb:
            if (HANDLE h = FindThreadHandle(activeThreadId)) {
                WriteNativeCallStack(h, out);
            }
            break;
        case Builtin::CleanDumpDirs: CleanDumpDirectories(); break;
        case Builtin::DumpRingBuffers:
            if (split.arguments.empty()) {
                DebugPrint("No arguments specified, please provide a full path for the ring buffer dump file");
            } else {
                WCHAR path[MAX_PATH + 1];
                if (MultiByteToWideChar(CP_ACP, 0, split.arguments.c_str(), -1, path, MAX_PATH + 1))
                    DumpRingBuffers(path);
            }
            break;
        case Builtin::SetDebug:
            if (split.arguments == "on")
                verbose = true;
            else if (split.arguments == "off")
                verbose = false;
            else
                DebugPrint("Expect setdebug to take 'on' or 'off'.  ex: setdebug on\r\n");
            break;
        case Builtin::Dump:
            if (DumpThread(processId, activeThreadId, verbose))
                DebugPrint("Dumpfile created...\r\n");
            else
                DebugPrint("Failed to create a crash dump for thread 0x%08x...\r\n", unsigned(activeThreadId));
            break;
        case Builtin::ClrStack:
        case Builtin::DumpStack: {
            auto it = threadLocalBases.find(activeThreadId);
            if (it != threadLocalBases.end())
                DumpThreadStack(it->first, it->second, b->builtin == Builtin::ClrStack);
            break;
        }
        case Builtin::AllDump:
            for (auto &t : threadHandles)
                if (DumpThread(processId, t.first, verbose))
                    DebugPrint("Dumpfile of thread 0x%08x created.\r\n", unsigned(t.first));
                else
                    DebugPrint("Failed to create a crash dump for thread 0x%08x...\r\n", unsigned(t.first));
            break;
        case Builtin::AllClrStack:
        case Builtin::AllDumpStack:
            for (auto &t : std::map<uint32_t, uint32_t>(threadLocalBases))
                DumpThreadStack(t.first, t.second, b->builtin == Builtin::AllClrStack);
            break;
        case Builtin::AllKb:
            for (auto &t : threadHandles) {
                DebugPrint("Thread stack for thread handle: 0x%08X\r\n", unsigned(uintptr_t(t.second)));
                WriteNativeCallStack(t.second, sink ? sink.get() : &console);
            }
            break;
        case Builtin::Registers: ShowRegisters(); break;
        case Builtin::Version: ReportVersion(); break;
        case Builtin::List: ListThreads(); break;
        case Builtin::Switch:
            DebugPrint("cmd: %s, args: %s, basecmd: %s\r\n", line.c_str(), split.arguments.c_str(), split.word.c_str());
            if (RequireBreak(line))
                SwitchThread(split.arguments);
            break;
        }
    }
    return exitSeen;
}

void Debugger::ListThreads()
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    DebugPrint("\n\rThread List\r\n");
    DebugPrint("\n\rIdx  hThread    Priority Kernel Time  : User Time\r\n");
    int index = 1;
    for (auto &t : threadLocalBases) {
        HANDLE h = FindThreadHandle(t.first);
        int priority = h ? CeGetThreadPriority(h) : 0;
        FILETIME created, exited, kernel, user;
        if (h && GetThreadTimes(h, &created, &exited, &kernel, &user)) {
            unsigned kh, km, ks, kms, uh, um, us, ums;
            splitTime(units(kernel), &kh, &km, &ks, &kms);
            splitTime(units(user), &uh, &um, &us, &ums);
            DebugPrint("%03d) 0x%08x %03d      %2.2d:%2.2d:%2.2d.%3.3d : %2.2d:%2.2d:%2.2d.%3.3d\r\n", index,
                       unsigned(t.first), priority, kh, km, ks, kms, uh, um, us, ums);
        } else {
            FsPrint("Failed to get thread times\r\n");
            DebugPrint("%03d) 0x%08x %03d      No Thread Times", index, unsigned(t.first), priority);
        }
        ++index;
    }
}

void Debugger::SwitchThread(const std::string &hexId)
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    uint32_t id = hexValue(hexId);
    if (!threadLocalBases.count(id))
        return;
    activeThreadId = id;
    HANDLE h = FindThreadHandle(id);
    if (!h) {
        DebugPrint("Failed to set thread context.");
        return;
    }
    activeThreadHandle = h;
    memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    GetThreadContext(h, &context);
    DebugPrint("\n\rCurrent Thread is now: %08x\n\r", unsigned(id));
    DebugPrint("Priority = %d\n\r", CeGetThreadPriority(h));
    ReportRegisters(context);
}

void Debugger::ShowRegisters()
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    if (!activeThreadHandle) {
        if (threadHandles.empty())
            return;
        activeThreadHandle = threadHandles.begin()->second;
    }
    memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    GetThreadContext(activeThreadHandle, &context);
    DebugPrint("\n\rCurrent Thread: %08x\n\r", unsigned(activeThreadId));
    DebugPrint("      Priority: %d\n\r", CeGetThreadPriority(activeThreadHandle));
    ReportRegisters(context);
}

void Debugger::ConsoleInput(FILE *in)
{
    for (;;) {
        FsPrint("\r\ndbg:> ");
        std::string line;
        bool tooLong = false, got = false;
        for (int c; (c = fgetc(in)) != EOF;) {
            got = true;
            if (c == '\n')
                break;
            if (line.size() < kCommandLineMax)
                line += char(c);
            else
                tooLong = true;
        }
        if (!got)
            return; // the console is closed
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (tooLong) {
            FsPrint("A command line holds at most %u characters; not run.\r\n", unsigned(kCommandLineMax));
            continue;
        }
        QueueCommand(line);
        if (line == "exit")
            return;
        Sleep(50);
        for (;;) {
            {
                std::lock_guard<std::recursive_mutex> l(queueLock);
                if (commandQueue.empty())
                    break;
            }
            Sleep(100);
        }
    }
}
