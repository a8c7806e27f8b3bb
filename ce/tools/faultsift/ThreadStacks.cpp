// Thread stacks and registers: managed frames from the stack-walk library, native frames from
// the platform's stack snapshot, the register block.
#include <string.h>

#include <vector>

#include "Debugger.h"

namespace {

constexpr DWORD kManagedFrames = 60, kManagedFrameBytes = 260;
constexpr ULONG kSnapshotFrames = 25, kNativeFrameLimit = 200;

template <class T> T entry(HMODULE lib, const char16_t *name)
{
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddressW(lib, name)));
}

} // namespace

void Debugger::LoadStackLibrary()
{
    stackLibrary = LoadLibraryW(u"CFDBGHelp.dll");
    if (stackLibrary) {
        stackOnly = entry<StackOnlyFn>(stackLibrary, u"DebuggerGetStackOnly");
        stackOnlyEx = entry<StackOnlyExFn>(stackLibrary, u"DebuggerGetStackOnlyEx");
    }
}

void Debugger::ReplaceStackLibrary(const char *path)
{
    if (!path) {
        DebugPrint(".alt_cfdbg failed because no arguments were provided\r\n");
        return;
    }
    WCHAR wide[MAX_PATH + 1] = {0};
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH + 1);
    wide[MAX_PATH] = 0;
    HMODULE lib = LoadLibraryW(wide);
    if (!lib) {
        DebugPrint(".alt_cfdbg %s (%S) failed with error %d\r\n", path, wide, int(GetLastError()));
        return;
    }
    auto only = entry<StackOnlyFn>(lib, u"DebuggerGetStackOnly");
    auto onlyEx = entry<StackOnlyExFn>(lib, u"DebuggerGetStackOnlyEx");
    if (!only && !onlyEx) {
        DebugPrint(
            ".alt_cfdbg %s to find the DebuggerGetStackOnly or DebuggerGetStackOnlyEx functions with error %d\r\n",
            path, int(GetLastError()));
        FreeLibrary(lib);
        return;
    }
    if (stackLibrary)
        FreeLibrary(stackLibrary);
    stackLibrary = lib;
    stackOnly = only;
    stackOnlyEx = onlyEx;
    DebugPrint("Loaded new cfdbghelp ('%s') library.\n\r", path);
}

void Debugger::DumpThreadStack(uint32_t threadId, uint32_t localBase, bool managedOnly)
{
    if (!stackOnly && !stackOnlyEx) {
        DebugPrint("\r\nERROR: No cfdbghelp functions have been loaded, can't get callstack!\r\n");
        return;
    }
    std::vector<char> frames(kManagedFrames * kManagedFrameBytes, 0);
    DWORD count = kManagedFrames;
    HANDLE thread = FindThreadHandle(threadId);
    DWORD status = stackOnlyEx ? stackOnlyEx(processHandle, localBase, clrBase, frames.data(), &count, verbose ? 1 : 0)
                               : stackOnly(processHandle, localBase, clrBase, frames.data(), &count);
    if (count > kManagedFrames)
        count = kManagedFrames; // never past the buffer, whatever the library says
    DebugPrint("\r\n\r\n Thread: 0x%08x (%d) (hThread=0x%08x)\r\n", unsigned(threadId), int(threadId),
               unsigned(uintptr_t(thread)));
    DebugPrint("Thread Priority: %d\r\n", thread ? CeGetThreadPriority(thread) : 0);
    if (!managedOnly) {
        CONTEXT c;
        memset(&c, 0, sizeof c);
        c.ContextFlags = CONTEXT_FULL;
        if (thread)
            GetThreadContext(thread, &c);
        ReportRegisters(c);
    }
    DebugPrint("====MANAGED STACK====\r\n\r\n");
    if (status == kClrNotManaged) {
        DebugPrint("NOT A MANAGED STACK (%x)\r\n", unsigned(status));
    } else {
        for (DWORD i = 0; i < count; ++i) {
            char *text = &frames[i * kManagedFrameBytes];
            text[kManagedFrameBytes - 1] = 0;
            DebugPrint("%d) ", int(i));
            DebugPrint("%s", text);
            DebugPrint("\r\n");
        }
    }
    if (!managedOnly) {
        DebugPrint("\r\n\r\n====NATIVE STACK====\r\n");
        ConsoleSink console;
        OutputSink *out = sink ? sink.get() : &console;
        WriteNativeCallStack(thread, out);
        WriteText(out, "\r\n");
    }
}

void Debugger::WriteNativeCallStack(HANDLE thread, OutputSink *out)
{
    if (!thread)
        thread = GetCurrentThread();
    CallSnapshotEx frames[kSnapshotFrames];
    memset(frames, 0, sizeof frames);
    ULONG got = GetThreadCallStack(thread, kSnapshotFrames, frames, STACKSNAP_EXTENDED_INFO, 0);
    char line[256];
    _snprintf(line, sizeof line,
              "BEGIN NATIVE CALLSTACK\r\n  EIP = 0x%8.8x\r\n  Priority = %d\r\n  FramePtr RetAddr    Arg1       "
              "Arg2       Arg3       Arg4\r\n",
              unsigned(frames[0].dwReturnAddr), CeGetThreadPriority(thread));
    WriteText(out, line);
    ULONG total = 0;
    bool repeated = false;
    while (got > 0 && !repeated) {
        DWORD before = 0;
        for (ULONG i = 0; i < got; ++i) {
            const CallSnapshotEx &f = frames[i];
            if (f.dwFramePtr == before) {
                repeated = true;
                break;
            }
            before = f.dwFramePtr;
            char text[128];
            _snprintf(text, sizeof text, "0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x\n", unsigned(f.dwFramePtr),
                      unsigned(f.dwReturnAddr), unsigned(f.dwParams[0]), unsigned(f.dwParams[1]),
                      unsigned(f.dwParams[2]), unsigned(f.dwParams[3]));
            WriteText(out, text);
        }
        total += got;
        if (repeated || total > kNativeFrameLimit)
            break;
        memset(frames, 0, sizeof frames);
        got = GetThreadCallStack(thread, kSnapshotFrames, frames, STACKSNAP_EXTENDED_INFO, total);
    }
    WriteText(out, "END NATIVE CALLSTACK\r\n");
}

void Debugger::ReportRegisters(const CONTEXT &c)
{
    DebugPrint(
        "\r\n\r\nThread Context:\r\neax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x\r\neip=%08x esp=%08x "
        "ebp=%08x\r\nrcs=%08x ss=%08x  ds=%08x  es=%08x  fs=%08x  gs=%08x\r\nefl=%08x\r\n",
        unsigned(c.Eax), unsigned(c.Ebx), unsigned(c.Ecx), unsigned(c.Edx), unsigned(c.Esi), unsigned(c.Edi),
        unsigned(c.Eip), unsigned(c.Esp), unsigned(c.Ebp), unsigned(c.SegCs), unsigned(c.SegSs), unsigned(c.SegDs),
        unsigned(c.SegEs), unsigned(c.SegFs), unsigned(c.SegGs), unsigned(c.EFlags));
}
