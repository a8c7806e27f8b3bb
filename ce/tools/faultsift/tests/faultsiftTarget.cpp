// A CE program for Faultsift's tests, parked for dumping:
//   faultsift_target [THREADS [refuse K]]
//   faultsift_target hold PATH      holds the CE file PATH open alone until the event is set
// writes 20 lines to the debug log and the trace ("faultsift target PID line N"), starts
// THREADS - 1 more threads (3 in all by default); every thread puts "FAULTSIFT-MARK:TID;" in an
// array on its own stack and parks on the event "FaultsiftTargetStop". Thread K (0 the main
// thread) refuses dumps. When all are parked it writes their ids, one a line, to
// "\ready_PID.txt"; it ends with 0 when the event is set.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "QvPlatformOS.h"
#include "ceSim.h"
#include "windows.h"

namespace {

HANDLE g_stop, g_parked;
int g_refuse = -1;

// Writes "\ready_PID.txt".
void ready(const std::string &text)
{
    WCHAR name[64];
    wsprintfW(name, u"\\ready_%u.txt", unsigned(GetCurrentProcessId()));
    HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(f);
}

// Puts the marker on this thread's stack and waits; the main thread (with the ready text) says
// so once its marker is in place.
void park(int index, const std::string *readyText = nullptr)
{
    if (index == g_refuse)
        CeSimRefuseDumps(true);
    volatile char marker[64];
    char text[64];
    snprintf(text, sizeof text, "FAULTSIFT-MARK:%lu;", (unsigned long)GetCurrentThreadId());
    for (size_t i = 0; i < sizeof marker; ++i)
        marker[i] = i < sizeof text ? text[i] : 0;
    if (readyText)
        ready(*readyText);
    else
        ReleaseSemaphore(g_parked, 1, nullptr);
    WaitForSingleObject(g_stop, INFINITE);
    (void)marker[0];
}

DWORD worker(LPVOID p)
{
    park(int(reinterpret_cast<intptr_t>(p)));
    return 0;
}

void trace(const char *format, ...)
{
    static QV::Common::System::OS::Diagnostics::QVTrace t(u"Faultsift.Target");
    va_list ap;
    va_start(ap, format);
    t.WriteDebugV(format, ap);
    va_end(ap);
}

} // namespace

int wmain(int argc, WCHAR **argv)
{
    if (argc > 2 && wcscmp(argv[1], u"hold") == 0) {
        g_stop = CreateEventW(nullptr, TRUE, FALSE, u"FaultsiftTargetStop");
        HANDLE held = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return 1;
        ready("held\n");
        WaitForSingleObject(g_stop, INFINITE);
        CloseHandle(held);
        CloseHandle(g_stop);
        return 0;
    }
    int threads = argc > 1 ? _wtoi(argv[1]) : 3;
    if (argc > 3 && wcscmp(argv[2], u"refuse") == 0)
        g_refuse = _wtoi(argv[3]);
    for (int i = 1; i <= 20; ++i) {
        NKDbgPrintfW(u"faultsift target %u line %d\r\n", unsigned(GetCurrentProcessId()), i);
        trace("faultsift target %u line %d", unsigned(GetCurrentProcessId()), i);
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, u"FaultsiftTargetStop");
    g_parked = CreateSemaphoreW(nullptr, 0, 64, nullptr);
    std::vector<HANDLE> handles;
    std::vector<DWORD> ids = {GetCurrentThreadId()};
    for (int i = 1; i < threads; ++i) {
        DWORD id = 0;
        handles.push_back(CreateThread(nullptr, 0, worker, reinterpret_cast<LPVOID>(intptr_t(i)), 0, &id));
        ids.push_back(id);
    }
    for (int i = 1; i < threads; ++i)
        WaitForSingleObject(g_parked, INFINITE);
    std::string list;
    for (DWORD id : ids)
        list += std::to_string(id) + "\n";
    park(0, &list);
    for (HANDLE h : handles) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    CloseHandle(g_parked);
    CloseHandle(g_stop);
    return 0;
}
