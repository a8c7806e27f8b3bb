// The attach run: the Debugger, its debugger thread, the event loop, the thread and module
// tables and the run state.
#include "Debugger.h"

#include <string.h>

#include "FaultsiftDumps.h"
#include "ProcessTable.h"
#include "winuser.h"

namespace {

const char16_t kWindowClass[] = u"Skarn Debugger Window";
const uintptr_t kWindowBackground = 0x40000006; // COLOR_WINDOW + 1 on the platform

LRESULT windowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Prints on the console only (never the log), a wide format.
void consoleWide(const char16_t *format, ...)
{
    WCHAR text[1024];
    va_list ap;
    va_start(ap, format);
    _vsnwprintf(text, 1024, format, ap);
    va_end(ap);
    FsPrint("%S", text);
}

DWORD debuggerThreadMain(LPVOID p)
{
    Debugger &d = *static_cast<Debugger *>(p);
    d.processHandle = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, d.processId);
    SetProcPermissions(0xFFFFFFFF);
    if (!DebugActiveProcess(d.processId)) {
        DWORD e = GetLastError();
        FsPrint("ERROR!  DebugActiveProcess %x failed! err = %x\r\n", unsigned(d.processId), unsigned(e));
    } else {
        FsPrint("Attached to process 0x%08X (%d)!\r\n", unsigned(d.processId), int(d.processId));
        FsPrint("Loading debugger commands...\r\n");
        d.RegisterCommands();
        FsPrint("Waiting for initial debug events...\r\n");
        // Failures are return codes here; the orderly end of every path is the same.
        d.EventLoop();
        d.CloseLog();
        d.ResumeTarget();
        DebugActiveProcessStop(d.processId);
    }
    SetEvent(d.endEvent);
    return 0;
}

DWORD consoleThreadMain(LPVOID p)
{
    Debugger &d = *static_cast<Debugger *>(p);
    d.ConsoleInput(d.input);
    return 0;
}

} // namespace

Debugger::Debugger(bool verboseOption) : verbose(verboseOption), sink(new ConsoleSink)
{
    LoadStackLibrary();
    endEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

Debugger::~Debugger()
{
    CloseLog();
    if (endEvent)
        CloseHandle(endEvent);
    if (processHandle)
        CloseHandle(processHandle);
    if (stackLibrary)
        FreeLibrary(stackLibrary);
    for (auto &t : threadHandles)
        CloseHandle(t.second);
    if (debuggerThread)
        CloseHandle(debuggerThread);
    if (inputThread)
        CloseHandle(inputThread);
}

bool Debugger::AttachTarget(uint32_t id)
{
    processId = id;
    FsPrint("Attempting to attach to %x\r\n", unsigned(id));
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(kWindowBackground);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassW(&wc)) {
        DWORD e = GetLastError();
        if (e != ERROR_CLASS_ALREADY_EXISTS) {
            FsPrint("Failed because we couldn't register a window class: err = %x\r\n", unsigned(e));
            return false;
        }
        FsPrint("Class was already registred, I suppose that's alright.\r\n");
    }
    FsPrint("Creating debugger thread.\r\n");
    debuggerThread = CreateThread(nullptr, 0, debuggerThreadMain, this, 0, &debuggerThreadId);
    return debuggerThread != nullptr;
}

void Debugger::EventLoop()
{
    initialPhase = true;
    inputThread = CreateThread(nullptr, 0, consoleThreadMain, this, CREATE_SUSPENDED, nullptr);
    DWORD wait = kInitialWaitMs;
    for (;;) {
        DEBUG_EVENT event;
        memset(&event, 0, sizeof event);
        if (!WaitForDebugEvent(&event, wait)) {
            if (GetLastError() != ERROR_SEM_TIMEOUT)
                return; // the interface went away
            wait = kIdleWaitMs;
            if (initialPhase) {
                initialPhase = false;
                ResumeTarget();
                ReportVersion();
                DebugPrint("Ready!  Type 'break' and hit return to begin\r\n");
                {
                    std::lock_guard<std::recursive_mutex> l(threadLock);
                    activeThreadId = threadHandles.empty() ? 0 : threadHandles.begin()->first;
                }
                if (ProcessCommands())
                    return;
                if (inputThread)
                    ResumeThread(inputThread);
            } else if (ProcessCommands()) {
                return;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        HandleEvent(event, &status);
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

void Debugger::HandleEvent(const DEBUG_EVENT &e, DWORD *status)
{
    *status = DBG_CONTINUE;
    switch (e.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD &r = e.u.Exception.ExceptionRecord;
        if (r.ExceptionCode == EXCEPTION_BREAKPOINT || r.ExceptionCode == EXCEPTION_SINGLE_STEP ||
            r.ExceptionCode == DBG_CONTROL_C)
            break;
        *status = DBG_EXCEPTION_NOT_HANDLED;
        if (e.u.Exception.dwFirstChance)
            DebugPrint("First-Chance Exception 0x%x on thread 0x%x at 0x%x\r\n", unsigned(r.ExceptionCode),
                       unsigned(e.dwThreadId), unsigned(uintptr_t(r.ExceptionAddress)));
        std::lock_guard<std::recursive_mutex> l(threadLock);
        auto h = threadHandles.find(e.dwThreadId);
        auto b = threadLocalBases.find(e.dwThreadId);
        if (h != threadHandles.end() && b != threadLocalBases.end()) {
            DumpThreadStack(e.dwThreadId, b->second, false);
        } else if (h != threadHandles.end()) {
            DebugPrint("Couldn't find enough information to try and dump .net thread stack\r\n");
            ConsoleSink console;
            WriteNativeCallStack(h->second, sink ? sink.get() : &console);
        }
        break;
    }
    case CREATE_THREAD_DEBUG_EVENT:
        if (initialPhase)
            SuspendThread(e.u.CreateThread.hThread);
        else
            DebugPrint("Thread %x started...\r\n", unsigned(e.dwThreadId));
        AddThread(e.dwThreadId, e.u.CreateThread.hThread, uint32_t(uintptr_t(e.u.CreateThread.lpThreadLocalBase)));
        break;
    case CREATE_PROCESS_DEBUG_EVENT:
        // Its thread is not tracked; the handles it brings are not needed.
        if (e.u.CreateProcessInfo.hThread)
            CloseHandle(e.u.CreateProcessInfo.hThread);
        if (e.u.CreateProcessInfo.hProcess)
            CloseHandle(e.u.CreateProcessInfo.hProcess);
        *status = 0x40010008;
        break;
    case EXIT_THREAD_DEBUG_EVENT:
        RemoveThread(e.dwThreadId);
        DebugPrint("Thread 0x%x exiting...\r\n", unsigned(e.dwThreadId));
        break;
    case EXIT_PROCESS_DEBUG_EVENT: DebugPrint("Process exiting...\r\n"); break;
    case LOAD_DLL_DEBUG_EVENT: {
        ModuleRecord m;
        m.file = e.u.LoadDll.hFile;
        m.loadAddress = uint32_t(uintptr_t(e.u.LoadDll.lpBaseOfDll));
        m.debugInfoOffset = e.u.LoadDll.dwDebugInfoFileOffset;
        m.debugInfoSize = e.u.LoadDll.nDebugInfoSize;
        m.imageName = uint32_t(uintptr_t(e.u.LoadDll.lpImageName));
        m.unicode = e.u.LoadDll.fUnicode != 0;
        AddModule(m);
        break;
    }
    case UNLOAD_DLL_DEBUG_EVENT: RemoveModule(uint32_t(uintptr_t(e.u.UnloadDll.lpBaseOfDll))); break;
    case OUTPUT_DEBUG_STRING_EVENT: {
        char text[1026];
        memset(text, 0, sizeof text);
        DWORD got = 0;
        if (ReadProcessMemory(processHandle, e.u.DebugString.lpDebugStringData, text, 1024, &got) || got > 0) {
            if (e.u.DebugString.fUnicode)
                DebugPrint("PID=0x%08x TID=0x%08x : %S", unsigned(e.dwProcessId), unsigned(e.dwThreadId),
                           reinterpret_cast<const WCHAR *>(text));
            else
                DebugPrint("PID=0x%08x TID=0x%08x : %s", unsigned(e.dwProcessId), unsigned(e.dwThreadId), text);
        }
        break;
    }
    case RIP_EVENT: DebugPrint("RIP event (whatever that is)...\r\n"); break;
    default: break;
    }
}

void Debugger::AddThread(uint32_t id, HANDLE handle, uint32_t localBase)
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    if (!threadHandles.count(id))
        threadHandles[id] = handle;
    else if (handle)
        CloseHandle(handle);
    if (!threadLocalBases.count(id)) {
        DebugPrint("Thread started threadId = %08x threadstart = %08x\n\r", unsigned(id), unsigned(localBase));
        threadLocalBases[id] = localBase;
    }
}

void Debugger::RemoveThread(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    auto it = threadHandles.find(id);
    if (it != threadHandles.end()) {
        if (activeThreadHandle == it->second)
            activeThreadHandle = nullptr;
        CloseHandle(it->second);
        threadHandles.erase(it);
    }
    threadLocalBases.erase(id);
}

void Debugger::AddModule(const ModuleRecord &record)
{
    std::lock_guard<std::recursive_mutex> l(moduleLock);
    if (!modules.count(record.loadAddress))
        modules[record.loadAddress] = record;
    WCHAR name[260];
    if (!ReadProcessMemory(processHandle, reinterpret_cast<LPCVOID>(uintptr_t(record.imageName)), name, sizeof name,
                           nullptr))
        return;
    name[259] = 0;
    consoleWide(u"%08x\t%s\n\r", unsigned(record.loadAddress), name);
    if (wcscmp(name, u"mscoree3_5.dll") == 0)
        clrBase = record.loadAddress;
}

void Debugger::RemoveModule(uint32_t loadAddress)
{
    std::lock_guard<std::recursive_mutex> l(moduleLock);
    modules.erase(loadAddress);
    if (loadAddress == clrBase)
        clrBase = 0;
}

HANDLE Debugger::FindThreadHandle(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    auto it = threadHandles.find(id);
    return it == threadHandles.end() ? nullptr : it->second;
}

void Debugger::BreakTarget()
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    // One suspension per thread: a second break keeps them as they are.
    if (!suspended)
        for (auto &t : threadHandles)
            SuspendThread(t.second);
    suspended = true;
    if (verbose)
        DebugPrint("Threads suspended...\r\n");
    runState = 1;
}

void Debugger::ResumeTarget()
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    if (suspended || initialPhase || runState == 0)
        for (auto &t : threadHandles)
            ResumeThread(t.second);
    suspended = false;
    if (verbose)
        DebugPrint("Threads resumed...\r\n");
    runState = 2;
}

int Debugger::GetRunState()
{
    std::lock_guard<std::recursive_mutex> l(threadLock);
    return runState;
}

void RunAttach(const FaultsiftOptions &options)
{
    ProcessTable table;
    uint32_t target = options.processId;
    if (!target && !options.processName.empty()) {
        FsPrint("Creating toolhelp snapshot.\r\n");
        if (!table.FindProcessByName(options.processName.c_str(), &target))
            FsPrint("Could not find process %S.\r\n", options.processName.c_str());
    }
    uint32_t kernel = 0;
    if (!table.FindProcessByName(u"nk.exe", &kernel))
        kernel = 0;
    if (!target)
        return;
    FsPrint("Cleaning up old debug data (if any)\r\n.");
    CreateDirectoryW(kSkarnFolder, nullptr);
    CleanFolder(kSkarnFolder);
    Debugger d(options.verbose);
    d.QueueScript(options.script.c_str());
    d.kernelProcessId = kernel;
    if (d.AttachTarget(target)) {
        WaitForSingleObject(d.endEvent, INFINITE);
        WaitForSingleObject(d.debuggerThread, INFINITE);
    } else {
        FsPrint("Failed to attach to process %x\n\r", unsigned(target));
    }
}
