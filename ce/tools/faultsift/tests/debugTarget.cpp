// A CE program for the debugger's tests: the main thread and five more.
//   1 spins with known registers (eax 11111111 ... edi 66666666) in spinKnown <- spinOuter
//   2 recurses 300 frames deep and waits there
//   3 acts on named events: "FaultsiftDbgSpeak" a debug string, "FaultsiftDbgBreak" a
//     breakpoint, "FaultsiftDbgLoad"/"FaultsiftDbgUnload" loads and unloads "mscoree3_5.dll",
//     "FaultsiftDbgFault" an access violation, "FaultsiftDbgSpawn" a thread that ends at once
//   4, 5 wait (5 at THREAD_PRIORITY_LOWEST, the layer's 253)
// When all run it writes "\dbgready_PID.txt": the thread ids (1 to 5, one a line), then the
// address and the 64 words of a known buffer ("buffer ADDR"). Ends when "FaultsiftDbgStop" is
// set (with 0), or by the fault.
#include <stdio.h>
#include <sys/prctl.h>

#include <string>

#include "windows.h"

namespace {

HANDLE g_stop, g_running;
volatile int *g_spinStop;
volatile int g_depth;
uint32_t g_buffer[64];

// Not instrumented: the flag stays in the frame, addressed through ebp while all else is taken.
__attribute__((noinline, no_sanitize("address"))) void spinKnown()
{
    volatile int stop = 0;
    g_spinStop = &stop;
    ReleaseSemaphore(g_running, 1, nullptr);
    __asm__ __volatile__(
        "mov $0x11111111, %%eax\n\t"
        "mov $0x22222222, %%ebx\n\t"
        "mov $0x33333333, %%ecx\n\t"
        "mov $0x44444444, %%edx\n\t"
        "mov $0x55555555, %%esi\n\t"
        "mov $0x66666666, %%edi\n\t"
        "1: pause\n\t"
        "cmpl $0, %0\n\t"
        "je 1b\n\t"
        :
        : "m"(stop)
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}

__attribute__((noinline)) void spinOuter()
{
    spinKnown();
    __asm__ __volatile__("" ::: "memory");
}

DWORD spinThread(LPVOID)
{
    spinOuter();
    return 0;
}

__attribute__((noinline)) int recurse(int n)
{
    volatile int here = n;
    if (n == 0) {
        ReleaseSemaphore(g_running, 1, nullptr);
        WaitForSingleObject(g_stop, INFINITE);
        return here;
    }
    return recurse(n - 1) + here;
}

DWORD recursionThread(LPVOID)
{
    g_depth = recurse(300);
    return 0;
}

DWORD briefThread(LPVOID) { return 7; }

DWORD actionThread(LPVOID)
{
    HANDLE events[] = {g_stop,
                       CreateEventW(nullptr, FALSE, FALSE, u"FaultsiftDbgSpeak"),
                       CreateEventW(nullptr, FALSE, FALSE, u"FaultsiftDbgBreak"),
                       CreateEventW(nullptr, FALSE, FALSE, u"FaultsiftDbgLoad"),
                       CreateEventW(nullptr, FALSE, FALSE, u"FaultsiftDbgUnload"),
                       CreateEventW(nullptr, FALSE, FALSE, u"FaultsiftDbgFault"),
                       CreateEventW(nullptr, FALSE, FALSE, u"FaultsiftDbgSpawn")};
    ReleaseSemaphore(g_running, 1, nullptr);
    HMODULE clr = nullptr;
    for (;;) {
        DWORD r = WaitForMultipleObjects(7, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0)
            break;
        switch (r - WAIT_OBJECT_0) {
        case 1: OutputDebugStringW(u"faultsift debug target speaking\r\n"); break;
        case 2: __asm__ __volatile__("int3"); break;
        case 3: clr = LoadLibraryW(u"mscoree3_5.dll"); break;
        case 4:
            if (clr)
                FreeLibrary(clr);
            clr = nullptr;
            break;
        case 5: *reinterpret_cast<volatile int *>(uintptr_t(0x10)) = 1; break;
        case 6: {
            HANDLE t = CreateThread(nullptr, 0, briefThread, nullptr, 0, nullptr);
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
            break;
        }
        default: break;
        }
    }
    for (size_t i = 1; i < 7; ++i)
        CloseHandle(events[i]);
    return 0;
}

DWORD waitThread(LPVOID)
{
    ReleaseSemaphore(g_running, 1, nullptr);
    WaitForSingleObject(g_stop, INFINITE);
    return 0;
}

} // namespace

int wmain(int, WCHAR **)
{
    // Under Yama's scope 1 a debugger that is not an ancestor may attach only when asked.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    for (uint32_t i = 0; i < 64; ++i)
        g_buffer[i] = 0xB0F00000u + i;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, u"FaultsiftDbgStop");
    g_running = CreateSemaphoreW(nullptr, 0, 16, nullptr);
    LPTHREAD_START_ROUTINE bodies[] = {spinThread, recursionThread, actionThread, waitThread, waitThread};
    HANDLE threads[5];
    std::string text;
    for (int i = 0; i < 5; ++i) {
        DWORD id = 0;
        threads[i] = CreateThread(nullptr, 0, bodies[i], nullptr, 0, &id);
        text += std::to_string(id) + "\n";
    }
    SetThreadPriority(threads[4], THREAD_PRIORITY_LOWEST);
    for (int i = 0; i < 5; ++i)
        WaitForSingleObject(g_running, INFINITE);
    char line[64];
    snprintf(line, sizeof line, "buffer %08x\n", unsigned(uintptr_t(g_buffer)));
    text += line;
    WCHAR name[64];
    wsprintfW(name, u"\\dbgready_%u.txt", unsigned(GetCurrentProcessId()));
    HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(f);
    WaitForSingleObject(g_stop, INFINITE);
    *g_spinStop = 1;
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    CloseHandle(g_running);
    CloseHandle(g_stop);
    return 0;
}
