// Kernel objects: events, semaphores, mutexes and threads, waits, the scaled clock, and named
// objects shared with (and released by) other processes.
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ceTestKit.h"
#include "windows.h"

namespace {

using cetest::w;

// Tests that need a second process run one child program through start and finish; the rest work
// with handles of the test process alone. Named objects cross between the two by name, so a test
// passes the name from unique in the child's arguments.
class CeObjects : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        cetest::placeProgram("\\bin\\child.exe", CE_CHILD);
    }
    void TearDown() override
    {
        // Some tests raise the clock rate to 100 or 10. It is put back here and not at the end of
        // those tests, because TearDown also runs after a failed ASSERT, and the next test would
        // otherwise wait on a fast clock.
        CeSimSetClockRate(1);
        Fixture::TearDown();
    }
    // The caller owns both handles in the result and hands them to finish, which closes them. A
    // failed start is recorded as a test failure, but the test goes on with a zeroed record.
    static PROCESS_INFORMATION start(const std::string &args)
    {
        std::u16string cmd = w(args);
        // CreateProcessW takes the command line as a writable buffer, so the text is copied; the
        // range from begin to end has no terminator, hence the added 0.
        std::vector<WCHAR> c(cmd.begin(), cmd.end());
        c.push_back(0);
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(
            CreateProcessW(u"\\bin\\child.exe", c.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        return pi;
    }
    // The wait comes first, since a process still running would give STILL_ACTIVE as its code.
    // 0xBAD comes back if no code is written, so a failed read cannot pass for exit code 0.
    static DWORD finish(PROCESS_INFORMATION &pi)
    {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0xBAD;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }
    // The process id keeps test programs running at the same time apart, and the counter keeps
    // calls within one program apart. In process 1234 the first call with "Ready" gives
    // Global\Ready-1234-1, and a next call with "Held" gives Global\Held-1234-2.
    static std::string unique(const char *what)
    {
        static int n;
        return std::string("Global\\") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    }
};

TEST_F(CeObjects, EventsSemaphoresAndMutexesKeepTheirRules)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "an auto-reset event is taken by one wait";

    // The count starts at 1 of at most 2. The first release makes it 2 and reports the 1 before
    // it; the second would make 3 and is refused whole, so exactly two waits succeed after it.
    HANDLE sem = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, &prev));
    EXPECT_EQ(prev, 1);
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, &prev));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);

    // Created as owned, so the hold count is 1 and the wait makes it 2. Two releases bring it to
    // 0, and the third finds no owner.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner takes it again";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    DWORD other = 0;
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // The thread hands its wait result back as its exit code. It reads the mutex handle through
    // the address of a local, which stays valid because the test waits for the thread's end before
    // going on.
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(*static_cast<HANDLE *>(p), 0); }, &mutex, 0,
        nullptr);
    WaitForSingleObject(t, INFINITE);
    GetExitCodeThread(t, &other);
    EXPECT_EQ(other, WAIT_TIMEOUT) << "another thread cannot take an owned mutex";
    ReleaseMutex(mutex);
    for (HANDLE h : {manual, autoEv, sem, mutex, t})
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST_F(CeObjects, WaitForManyTakesAnyOrAll)
{
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[2] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "a failed wait-all took nothing";
    SetEvent(b);
    // Only b is set, so the result carries its index: WAIT_OBJECT_0 + 1. This wait also resets b,
    // which is why b is set again before the wait for all.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT) << "wait-all took both";
    // One value that is no open handle fails the whole call, even though a wait for any could have
    // been met by the other handle.
    HANDLE bad[2] = {a, reinterpret_cast<HANDLE>(0x7777)};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(CeObjects, ThreadsStartSuspendedAndEndWithTheirCode)
{
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // thread function. The reset matters when the test is repeated in one process.
    static std::atomic<int> ran{0};
    ran = 0;
    DWORD tid = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            ++ran;
            return DWORD(reinterpret_cast<uintptr_t>(p));
        },
        reinterpret_cast<LPVOID>(0x330303), CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    // Gives a thread that wrongly started at once the time to show itself in the counter.
    cetest::sleepMs(30);
    EXPECT_EQ(ran.load(), 0) << "a suspended thread does not run";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CeSetThreadPriority(t, 150));
    EXPECT_EQ(CeGetThreadPriority(t), 150);
    // ResumeThread returns the suspend count from before the call: 1 here, which lets the thread
    // run, and 0 once it has ended.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // The thread returns its parameter, so this checks both the way in and the way out, with a
    // value wider than 8 bits.
    EXPECT_EQ(code, 0x330303u);
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);
}

TEST_F(CeObjects, TimeOutsRunOnTheScaledClock)
{
    // At rate 100 the 500 ms wait takes about 5 ms of real time and Sleep(1000) about 10 ms. The
    // lower bounds of 4 and 9 leave 1 ms of slack; the upper bounds stay below the unscaled times,
    // so a wait that ignored the rate fails. GetTickCount must advance by the scaled 500.
    CeSimSetClockRate(100);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD t0 = GetTickCount();
    auto r0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 500), WAIT_TIMEOUT);
    double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
    DWORD spent = GetTickCount() - t0;
    EXPECT_GE(spent, 500u);
    EXPECT_LT(spent, 5000u);
    EXPECT_GE(real, 4.0);
    EXPECT_LT(real, 400.0) << "500 ms of the platform at rate 100";
    r0 = std::chrono::steady_clock::now();
    Sleep(1000);
    real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
    EXPECT_GE(real, 9.0);
    EXPECT_LT(real, 500.0);
    CloseHandle(e);
}

TEST_F(CeObjects, ANamedEventSetInOneProcessEndsAWaitInAnother)
{
    CeSimSetClockRate(10);
    std::string name = unique("Ready");
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, w(name).c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // Asks for an auto-reset event that is already set, the opposite of e on both counts. The
    // arguments are ignored for an existing name, so the wait times out.
    HANDLE same = CreateEventW(nullptr, FALSE, TRUE, w(name).c_str());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(same, 0), WAIT_TIMEOUT) << "the existing event, not a new one";
    CloseHandle(same);
    // Events and mutexes share one set of names, so a name held by an event cannot be used for a
    // mutex.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, w(name).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // The event is manual-reset, so it does not matter whether the child sets it before or after
    // the wait begins.
    PROCESS_INFORMATION pi = start("set " + name);
    // At rate 10 the 60000 ms wait would take 6 s: the child ends it long before.
    auto r0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count(), 5.0);
    EXPECT_EQ(finish(pi), 0u);
    CloseHandle(e);
    // This needs the first child finished and e closed, or a remaining handle would keep the event
    // alive and the second child would find it.
    PROCESS_INFORMATION gone = start("set " + name);
    EXPECT_EQ(finish(gone), 1u) << "the last handle closed: the event is gone";
}

TEST_F(CeObjects, ObjectsOfAKilledProcessAreReleased)
{
    std::string name = unique("Held");
    PROCESS_INFORMATION pi = start("hold " + name + " 600000");
    HANDLE seen = nullptr;
    // The child needs time to make its object, so the test polls for it. The handle must be closed
    // before the kill, or the test itself would keep the object alive.
    ASSERT_TRUE(
        cetest::eventually([&] { return (seen = OpenEventW(SYNCHRONIZE, FALSE, w(name).c_str())) != nullptr; }));
    CloseHandle(seen);
    kill(pid_t(pi.dwProcessId), SIGKILL);
    // Death by a signal reads as 0x80000000 plus the signal number, here 9 for SIGKILL.
    EXPECT_EQ(finish(pi), 0x80000009u);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, w(name).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // A mutex its owner took into death is handed on as abandoned.
    std::string mname = unique("Lock");
    // Made here first and not owned: the child can take it, and this handle keeps the mutex in
    // being after the child dies.
    HANDLE m = CreateMutexW(nullptr, FALSE, w(mname).c_str());
    PROCESS_INFORMATION holder = start("mutex " + mname);
    EXPECT_EQ(finish(holder), 0x80000009u);
    // WAIT_ABANDONED still grants ownership, so the release after it succeeds. The state is
    // reported once: the next wait gives plain WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

} // namespace
