// A CE program debugged by the layer's tests: two threads wait; the event "DbgTest.Go" makes
// the main thread write a debug string, run a thread that ends at once, load and free
// "\\bin\\dbglib.dll", and then (with the argument "fault") write to address 0x10. It writes its
// process id and a line end to "\\debuggee.pid" when it runs, and ends with 0 when
// "DbgTest.Stop" is set.
#include <stdio.h>
#include <sys/prctl.h>

#include "windows.h"

namespace {

HANDLE g_stop;

DWORD waiter(LPVOID)
{
    WaitForSingleObject(g_stop, INFINITE);
    return 0;
}

DWORD quick(LPVOID) { return 5; }

} // namespace

int wmain(int argc, WCHAR **argv)
{
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, u"DbgTest.Stop");
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, u"DbgTest.Go");
    HANDLE a = CreateThread(nullptr, 0, waiter, nullptr, 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, waiter, nullptr, 0, nullptr);
    char pid[16];
    int n = snprintf(pid, sizeof pid, "%u\n", unsigned(GetCurrentProcessId()));
    HANDLE f = CreateFileW(u"\\debuggee.pid", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, pid, DWORD(n), &put, nullptr);
    CloseHandle(f);
    HANDLE both[] = {g_stop, go};
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        OutputDebugStringW(u"debuggee says hello");
        HANDLE q = CreateThread(nullptr, 0, quick, nullptr, 0, nullptr);
        WaitForSingleObject(q, INFINITE);
        CloseHandle(q);
        HMODULE lib = LoadLibraryW(u"\\bin\\dbglib.dll");
        FreeLibrary(lib);
        if (argc > 1 && wcscmp(argv[1], u"fault") == 0)
            *reinterpret_cast<volatile int *>(uintptr_t(0x10)) = 1;
        WaitForSingleObject(g_stop, INFINITE);
    }
    WaitForSingleObject(a, INFINITE);
    WaitForSingleObject(b, INFINITE);
    return 0;
}
