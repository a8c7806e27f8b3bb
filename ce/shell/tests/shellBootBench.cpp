// A "Boot" list of 200 /bin/true entries run by the boot executor (from the first entry's
// launch to boot complete), beside run-parts over the same programs in the same run:
// milliseconds per entry and their ratio (process creation is what both pay). The same list run
// through the shell window: from the window's start to "Global\QV_BootComplete", and from the
// list's end (the executor thread's) to that event.
#include <benchmark/benchmark.h>

#include "testOutcome.h"
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "PrebootVars.h"
#include "QvPlatformOS.h"
#include "ShellDiagnostics.h"
#include "ShellExecutive.h"
#include "ShellSettings.h"
#include "ShellWindow.h"
#include "ceSim.h"

extern char **environ;

namespace {

constexpr int kEntries = 200;
std::string g_dir;

void cleanUp() { (void)!system(("rm -rf '" + g_dir + "'").c_str()); }

void setDword(HKEY k, const char16_t *name, DWORD v) { RegSetValueExW(k, name, 0, REG_DWORD, (const BYTE *)&v, 4); }

void setUp()
{
    if (!g_dir.empty())
        return;
    char tmpl[] = "/tmp/cebench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    atexit(cleanUp);
    CeSimSetRunFolder(g_dir);
    std::string root = CeSimRootFolder();
    mkdir((root + "/bin").c_str(), 0755);
    (void)!symlink("/bin/true", (root + "/bin/true").c_str());
    mkdir((g_dir + "/parts").c_str(), 0755);
    const std::u16string list = u"SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\Boot\\";
    for (int i = 0; i < kEntries; ++i) {
        char name[16];
        snprintf(name, sizeof name, "p%03d", i);
        (void)!symlink("/bin/true", (g_dir + "/parts/" + name).c_str());
        HKEY k;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, (list + CeSimUtf16(name)).c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr);
        setDword(k, u"Priority", DWORD(i));
        const char16_t program[] = u"\\bin\\true";
        RegSetValueExW(k, u"Program", 0, REG_SZ, (const BYTE *)program, sizeof program);
        RegCloseKey(k);
    }
    HKEY general;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\General", 0, nullptr, 0, 0,
                    nullptr, &general, nullptr);
    setDword(general, u"ServiceWaitTime", 0);
    RegCloseKey(general);
    // The pre-boot list is skipped (BootFlags bit 0), so the boot list alone is measured.
    HANDLE dev;
    GetNVRamDevice(&dev);
    GUID g;
    memcpy(&g, &PvVendorGuids[PvBootControlVendor], sizeof g);
    DWORD flags = PV_BOOT_FLAG_SKIP_PREBOOT_LIST;
    SetNVRamVariable(dev, u"BootFlags", &g, PV_ATTR_NV_BS_RT, 4, &flags);
    OpenShellEventLog();
}

bool g_complete, g_started;
std::chrono::steady_clock::time_point g_first, g_last;

// The list's run: from the first entry's launch status to boot complete.
LRESULT proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == ShellStatusMessage() && GetCommandFromLParam(l) == 5 && !g_started) {
        g_started = true;
        g_first = std::chrono::steady_clock::now();
    }
    if (msg == ShellStatusMessage() && GetCommandFromLParam(l) == 255) {
        g_complete = true;
        g_last = std::chrono::steady_clock::now();
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

double bootOnce()
{
    static HWND hwnd = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = u"BenchWindow";
        RegisterClassW(&wc);
        return CreateWindowExW(0, u"BenchWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }();
    g_complete = g_started = false;
    ShellExecutive ex;
    ex.Start(hwnd);
    HANDLE t = ex.GetExecutorThread();
    while (!g_complete) {
        MSG m;
        if (GetMessageW(&m, nullptr, 0, 0) <= 0)
            break;
        DispatchMessageW(&m);
    }
    WaitForSingleObject(t, INFINITE);
    DWORD result = 0;
    GetExitCodeThread(t, &result);
    if (result != 1 || !g_started)
        fprintf(stderr, "boot failed\n");
    return std::chrono::duration<double, std::milli>(g_last - g_first).count();
}

double runPartsOnce()
{
    std::string dir = g_dir + "/parts";
    char *argv[] = {const_cast<char *>("run-parts"), &dir[0], nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "run-parts", nullptr, nullptr, argv, environ) != 0)
        return 0;
    int status;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BootListBesideRunParts(benchmark::State &state)
{
    setUp();
    double shell = 0, parts = 0;
    int n = 0;
    for (auto _ : state) {
        shell += bootOnce();
        parts += runPartsOnce();
        ++n;
    }
    state.counters["shell_ms_per_entry"] = shell / n / kEntries;
    state.counters["runparts_ms_per_entry"] = parts / n / kEntries;
    state.counters["ratio"] = parts > 0 ? shell / parts : 0;
}
BENCHMARK(BM_BootListBesideRunParts)->Unit(benchmark::kMillisecond)->Iterations(3);

// One boot through the window; *listEnd: from the executor thread's end to the event.
double windowBootOnce(double *listEnd)
{
    HANDLE addOn = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/QVAddOnManagerComplete");
    SetEvent(addOn);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\QV_BootComplete");
    ResetEvent(done);
    auto t0 = std::chrono::steady_clock::now(), ended = t0, complete = t0;
    {
        ShellApp app;
        if (!app.InitInstance(u"-noservices") || !app.Window()->Executive()) {
            fprintf(stderr, "the shell did not start\n");
            return 0;
        }
        HANDLE waits[2] = {app.Window()->Executive()->GetExecutorThread(), done};
        bool threadEnded = false;
        for (;;) {
            if (!threadEnded && WaitForSingleObject(waits[0], 0) == WAIT_OBJECT_0) {
                threadEnded = true;
                ended = std::chrono::steady_clock::now();
            }
            if (WaitForSingleObject(done, 0) == WAIT_OBJECT_0) {
                complete = std::chrono::steady_clock::now();
                break;
            }
            MsgWaitForMultipleObjectsEx(threadEnded ? 1 : 2, threadEnded ? &done : waits, INFINITE, QS_ALLINPUT, 0);
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
        }
        if (!threadEnded)
            ended = complete;
    }
    CloseHandle(addOn);
    CloseHandle(done);
    *listEnd = std::chrono::duration<double, std::milli>(complete - ended).count();
    return std::chrono::duration<double, std::milli>(complete - t0).count();
}

void BM_BootListThroughTheWindow(benchmark::State &state)
{
    setUp();
    ShellStatics();
    // No animation; the listener's read time-out short, so that each shell ends soon.
    HANDLE dev;
    GetNVRamDevice(&dev);
    GUID g;
    memcpy(&g, &PvVendorGuids[PvPlatformVendor], sizeof g);
    DWORD off = 0;
    SetNVRamVariable(dev, u"ShellAnimation", &g, PV_ATTR_NV_BS_RT, 4, &off);
    CeSimSetClockRate(100);
    double total = 0, latency = 0;
    int n = 0;
    for (auto _ : state) {
        double l = 0;
        total += windowBootOnce(&l);
        latency += l;
        ++n;
    }
    CeSimSetClockRate(1);
    state.counters["window_ms_per_entry"] = total / n / kEntries;
    state.counters["list_end_to_complete_ms"] = latency / n;
}
BENCHMARK(BM_BootListThroughTheWindow)->Unit(benchmark::kMillisecond)->Iterations(3);
// Goal: an entry within twice run-parts' time.
[[maybe_unused]] const bool kGoals =
    (zvkBenchVersus("BM_BootListBesideRunParts@shell_ms_per_entry", "BM_BootListBesideRunParts@runparts_ms_per_entry",
                    0.5, false, "ms"),
     true);

} // namespace
