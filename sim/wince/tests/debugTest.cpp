// The debugging interface on a CE child: the first events, thread and module events, debug
// strings, a fault's two chances, suspend counts, registers, memory reads that fail, the
// detach, the refusals, Ctrl-C and RIP events and priorities.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ceTestKit.h"
#include "cedebug.h"

namespace {

using cetest::w;

// The debuggee started by the shell, so that it is not a child of this process (whose waits
// for its children would take its stops); its exit code is not ours to read.
struct Child {
    DWORD pid = 0;
    bool start(const char *args)
    {
        DWORD e = 0;
        std::string pidFile = CeSimHostPath(u"\\debuggee.pid", &e);
        unlink(pidFile.c_str());
        cetest::placeProgram("\\bin\\dbglib.dll", CE_DBGLIB);
        // Its access violation reaches the debugger as the host's signal, also under ASan.
        if (cetest::shell("ASAN_OPTIONS=\"$ASAN_OPTIONS:handle_segv=0\" " + std::string(CE_DEBUGGEE) + " " + args +
                          " >/dev/null 2>&1 &") != 0)
            return false;
        std::string text;
        if (!cetest::eventually([&] { return (text = cetest::readFile(pidFile)).find('\n') != std::string::npos; },
                                30000))
            return false;
        pid = DWORD(strtoul(text.c_str(), nullptr, 10));
        return pid != 0;
    }
    bool gone()
    {
        return cetest::eventually(
            [&] {
                std::string stat = cetest::readFile("/proc/" + std::to_string(pid) + "/stat");
                return stat.empty() || stat.find(") Z") != std::string::npos;
            },
            30000);
    }
};

void setEvent(const char16_t *name)
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
    SetEvent(e);
    CloseHandle(e);
}

std::u16string remoteText(HANDLE process, LPCVOID at)
{
    WCHAR text[260] = {0};
    if (!ReadProcessMemory(process, at, text, sizeof text - 2, nullptr))
        return u"(unreadable)";
    return text;
}

// Events until one of code comes (the others continued and kept); false after 30 s.
bool until(DWORD code, DEBUG_EVENT *ev, std::vector<DEBUG_EVENT> *seen)
{
    for (int i = 0; i < 1000; ++i) {
        if (!WaitForDebugEvent(ev, 30000))
            return false;
        seen->push_back(*ev);
        if (ev->dwDebugEventCode == code)
            return true;
        if (ev->dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT)
            CloseHandle(ev->u.CreateThread.hThread);
        ContinueDebugEvent(ev->dwProcessId, ev->dwThreadId, DBG_CONTINUE);
    }
    return false;
}

class DebugTest : public ::testing::Test {};

// Attaches the calling thread to the child; false when it did not (*refused where the host's
// ptrace rules refuse, a failure otherwise).
bool attach(DWORD pid, bool *refused)
{
    if (DebugActiveProcess(pid))
        return true;
    *refused = GetLastError() == ERROR_ACCESS_DENIED;
    if (!*refused)
        ADD_FAILURE() << "attach failed: " << GetLastError();
    return false;
}

// The first events until a quiet 200 ms, continued: the handles and ids of the threads but
// the main one.
void initialEvents(DWORD pid, std::vector<HANDLE> *handles, std::vector<DWORD> *tids)
{
    DEBUG_EVENT ev;
    while (WaitForDebugEvent(&ev, 200)) {
        if (ev.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
            handles->push_back(ev.u.CreateThread.hThread);
            tids->push_back(ev.dwThreadId);
        }
        if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(ev.u.CreateProcessInfo.hThread);
            CloseHandle(ev.u.CreateProcessInfo.hProcess);
        }
        ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));
}

// Starts the child with args and runs body (its pid) on a thread attached to it, or onRefused
// there when the attach fails; then after, and the child's end. False where the host's
// ptrace rules refuse the attach.
bool debugChild(const char *args, const std::function<void(DWORD)> &body,
                const std::function<void()> &onRefused = nullptr, const std::function<void()> &after = nullptr)
{
    Child child;
    if (!child.start(args)) {
        ADD_FAILURE() << "the child did not start";
        return true;
    }
    bool refused = false;
    std::thread([&] {
        if (attach(child.pid, &refused))
            body(child.pid);
        else if (onRefused)
            onRefused();
    }).join();
    if (after)
        after();
    EXPECT_TRUE(child.gone());
    return !refused;
}

TEST_F(DebugTest, EventsOfAChildToItsEnd)
{
    const bool attached = debugChild(
        "fault",
        [&](DWORD pid) {
            // Another thread gets nothing of this debugging.
            std::thread([&] {
                DEBUG_EVENT e;
                EXPECT_FALSE(ContinueDebugEvent(pid, pid, DBG_CONTINUE));
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
                EXPECT_FALSE(WaitForDebugEvent(&e, 0));
            }).join();
            DEBUG_EVENT ev;
            std::vector<DEBUG_EVENT> seen;
            ASSERT_TRUE(WaitForDebugEvent(&ev, 1000));
            EXPECT_EQ(ev.dwDebugEventCode, DWORD(CREATE_PROCESS_DEBUG_EVENT));
            EXPECT_EQ(ev.dwThreadId, pid);
            HANDLE process = ev.u.CreateProcessInfo.hProcess;
            CloseHandle(ev.u.CreateProcessInfo.hThread);
            EXPECT_FALSE(ContinueDebugEvent(pid, pid + 1, DBG_CONTINUE)); // not the event's thread
            ASSERT_TRUE(ContinueDebugEvent(pid, pid, DBG_CONTINUE));
            // Two more threads in ascending order, then the modules with the image first.
            std::vector<DWORD> threads;
            std::vector<HANDLE> handles;
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(WaitForDebugEvent(&ev, 1000));
                ASSERT_EQ(ev.dwDebugEventCode, DWORD(CREATE_THREAD_DEBUG_EVENT));
                threads.push_back(ev.dwThreadId);
                handles.push_back(ev.u.CreateThread.hThread);
                EXPECT_NE(ev.u.CreateThread.lpThreadLocalBase, nullptr);
                ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
            }
            EXPECT_LT(threads[0], threads[1]);
            ASSERT_TRUE(WaitForDebugEvent(&ev, 1000));
            ASSERT_EQ(ev.dwDebugEventCode, DWORD(LOAD_DLL_DEBUG_EVENT));
            EXPECT_EQ(remoteText(process, ev.u.LoadDll.lpImageName), u"ce_debuggee");
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
            // Suspensions count per thread; the registers of a held thread; reads that fail.
            EXPECT_EQ(SuspendThread(handles[0]), 0u);
            EXPECT_EQ(SuspendThread(handles[0]), 1u);
            CONTEXT c;
            memset(&c, 0, sizeof c);
            c.ContextFlags = CONTEXT_FULL;
            ASSERT_TRUE(GetThreadContext(handles[0], &c));
            EXPECT_NE(c.Eip, 0u);
            EXPECT_NE(c.Esp, 0u);
            CallSnapshotEx frames[8];
            EXPECT_GE(GetThreadCallStack(handles[0], 8, frames, STACKSNAP_EXTENDED_INFO, 0), 1u);
            EXPECT_EQ(frames[0].dwReturnAddr, c.Eip);
            EXPECT_EQ(ResumeThread(handles[0]), 2u);
            EXPECT_EQ(ResumeThread(handles[0]), 1u);
            EXPECT_EQ(ResumeThread(handles[0]), 0u);
            char buf[16];
            DWORD got = 99;
            EXPECT_FALSE(ReadProcessMemory(process, reinterpret_cast<LPCVOID>(uintptr_t(0x10)), buf, sizeof buf, &got));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_PARTIAL_COPY));
            EXPECT_EQ(got, 0u);
            // The debug string, a thread that starts and ends, the library in and out, the fault.
            setEvent(u"DbgTest.Go");
            ASSERT_TRUE(until(OUTPUT_DEBUG_STRING_EVENT, &ev, &seen));
            EXPECT_TRUE(ev.u.DebugString.fUnicode);
            EXPECT_EQ(ev.u.DebugString.nDebugStringLength, 19u);
            EXPECT_EQ(remoteText(process, ev.u.DebugString.lpDebugStringData), u"debuggee says hello");
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
            ASSERT_TRUE(until(CREATE_THREAD_DEBUG_EVENT, &ev, &seen));
            DWORD quick = ev.dwThreadId;
            CloseHandle(ev.u.CreateThread.hThread);
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
            ASSERT_TRUE(until(EXIT_THREAD_DEBUG_EVENT, &ev, &seen));
            EXPECT_EQ(ev.dwThreadId, quick);
            EXPECT_EQ(ev.u.ExitThread.dwExitCode, 0u); // the host thread's status, not its result
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
            ASSERT_TRUE(until(EXCEPTION_DEBUG_EVENT, &ev, &seen));
            EXPECT_EQ(ev.u.Exception.ExceptionRecord.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
            EXPECT_EQ(ev.u.Exception.ExceptionRecord.ExceptionInformation[1], 0x10u);
            EXPECT_EQ(ev.u.Exception.dwFirstChance, 1u);
            EXPECT_EQ(ev.dwThreadId, pid);
            bool loaded = false, unloaded = false;
            for (const DEBUG_EVENT &e : seen) {
                if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT)
                    loaded = remoteText(process, e.u.LoadDll.lpImageName) == u"libce_dbglib.so" || loaded;
                unloaded = unloaded || e.dwDebugEventCode == UNLOAD_DLL_DEBUG_EVENT;
            }
            EXPECT_TRUE(loaded);
            EXPECT_TRUE(unloaded);
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_EXCEPTION_NOT_HANDLED);
            ASSERT_TRUE(WaitForDebugEvent(&ev, 1000));
            EXPECT_EQ(ev.dwDebugEventCode, DWORD(EXCEPTION_DEBUG_EVENT));
            EXPECT_EQ(ev.u.Exception.dwFirstChance, 0u);
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_EXCEPTION_NOT_HANDLED);
            ASSERT_TRUE(until(EXIT_PROCESS_DEBUG_EVENT, &ev, &seen));
            EXPECT_EQ(ev.u.ExitProcess.dwExitCode, 0x8000000Bu); // ended by SIGSEGV
            ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
            for (HANDLE h : handles)
                CloseHandle(h);
            CloseHandle(process);
            DebugActiveProcessStop(pid);
        },
        [] { setEvent(u"DbgTest.Go"); }); // refused: the child faults and ends
    if (!attached)
        GTEST_SKIP() << "the host's ptrace rules refuse attaching here (Yama ptrace_scope 2 or 3?)";
}

TEST_F(DebugTest, DetachLetsTheChildRunAndRefusals)
{
    EXPECT_FALSE(DebugActiveProcess(0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // A child of this process is refused.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"DbgTest.Stop");
    PROCESS_INFORMATION own{};
    STARTUPINFOW si{};
    DWORD e = 0;
    std::string pidFile = CeSimHostPath(u"\\debuggee.pid", &e);
    unlink(pidFile.c_str());
    cetest::placeProgram("\\bin\\debuggee.exe", CE_DEBUGGEE);
    cetest::placeProgram("\\bin\\dbglib.dll", CE_DBGLIB);
    WCHAR none[] = u"";
    ASSERT_TRUE(CreateProcessW(u"\\bin\\debuggee.exe", none, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &own));
    ASSERT_TRUE(cetest::eventually([&] { return cetest::readFile(pidFile).find('\n') != std::string::npos; }, 30000));
    std::thread([&] {
        EXPECT_FALSE(DebugActiveProcess(own.dwProcessId));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    }).join();
    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(own.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(own.hProcess);
    CloseHandle(own.hThread);
    ResetEvent(stop);
    const bool attached = debugChild(
        "",
        [&](DWORD pid) {
            std::thread([&] {
                EXPECT_FALSE(DebugActiveProcess(pid)); // debugged already
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
            }).join();
            std::vector<HANDLE> handles;
            std::vector<DWORD> tids;
            initialEvents(pid, &handles, &tids);
            ASSERT_EQ(handles.size(), 2u);
            // Held threads run again after the detach, whatever their count.
            EXPECT_EQ(SuspendThread(handles[0]), 0u);
            EXPECT_EQ(SuspendThread(handles[1]), 0u);
            EXPECT_TRUE(DebugActiveProcessStop(pid));
            EXPECT_EQ(SuspendThread(handles[0]), 0xFFFFFFFFu);
            for (HANDLE h : handles)
                CloseHandle(h);
        },
        nullptr,
        [&] {
            SetEvent(stop);
            CloseHandle(stop);
        });
    if (!attached)
        GTEST_SKIP() << "the host's ptrace rules refuse attaching here (Yama ptrace_scope 2 or 3?)";
    EXPECT_EQ(SetProcPermissions(0xFFFFFFFF), 1u);
    EXPECT_NE(cetest::readFile(cetest::statePath("permissions.log")).find("SetProcPermissions 0xffffffff: recorded"),
              std::string::npos);
}

// SIGINT is a Ctrl-C exception, dropped when continued as handled; a death by a signal that no
// exception reported is one RIP event before the exit. Thread priorities come from the host's
// nice of the thread.
TEST_F(DebugTest, CtrlCRipAndPriorities)
{
    const bool attached = debugChild("", [&](DWORD pid) {
        DEBUG_EVENT ev;
        std::vector<HANDLE> handles;
        std::vector<DWORD> tids;
        initialEvents(pid, &handles, &tids);
        ASSERT_EQ(handles.size(), 2u);
        EXPECT_EQ(CeGetThreadPriority(handles[0]), 251);
        ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(tids[1]), 3), 0);
        EXPECT_EQ(CeGetThreadPriority(handles[1]), 254) << "nice 3";
        std::vector<DEBUG_EVENT> seen;
        kill(pid_t(pid), SIGINT);
        ASSERT_TRUE(until(EXCEPTION_DEBUG_EVENT, &ev, &seen));
        EXPECT_EQ(ev.u.Exception.ExceptionRecord.ExceptionCode, DBG_CONTROL_C);
        EXPECT_EQ(ev.u.Exception.dwFirstChance, 1u);
        ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
        kill(pid_t(pid), SIGTERM);
        seen.clear();
        ASSERT_TRUE(until(EXIT_PROCESS_DEBUG_EVENT, &ev, &seen));
        EXPECT_EQ(ev.u.ExitProcess.dwExitCode, 0x8000000Fu) << "ended by SIGTERM, not by the Ctrl-C";
        ContinueDebugEvent(pid, ev.dwThreadId, DBG_CONTINUE);
        int rips = 0;
        for (const DEBUG_EVENT &e : seen)
            if (e.dwDebugEventCode == RIP_EVENT) {
                ++rips;
                EXPECT_EQ(e.u.RipInfo.dwError, DWORD(ERROR_PROCESS_ABORTED));
                EXPECT_EQ(e.u.RipInfo.dwType, DWORD(SLE_ERROR));
                EXPECT_NE(seen.back().dwDebugEventCode, DWORD(RIP_EVENT)) << "the RIP comes before the exit";
            }
        EXPECT_EQ(rips, 1);
        for (HANDLE h : handles)
            CloseHandle(h);
        DebugActiveProcessStop(pid);
    });
    if (!attached)
        GTEST_SKIP() << "the host's ptrace rules refuse attaching here (Yama ptrace_scope 2 or 3?)";
}

} // namespace
