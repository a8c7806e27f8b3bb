#include "shellRig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "QvPlatformOS.h"
#include "ShellDiagnostics.h"

namespace rig {

const char16_t kShellSettingsKey[] = u"SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings";

namespace {

GUID guidOf(PV_VENDOR v)
{
    GUID g;
    memcpy(&g, &PvVendorGuids[v], sizeof g);
    return g;
}

HANDLE nv()
{
    HANDLE d = nullptr;
    EXPECT_EQ(GetNVRamDevice(&d), 0u);
    return d;
}

size_t sizeOf(const std::string &name) { return cetest::readFile(cetest::statePath(name)).size(); }

std::string since(const std::string &name, size_t from)
{
    std::string all = cetest::readFile(cetest::statePath(name));
    return all.size() > from ? all.substr(from) : std::string();
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

std::vector<Posted> *g_posted;

LRESULT recorder(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg >= 0xC000 || msg == kShellLaunchFailedMessage) {
        if (g_posted)
            g_posted->push_back({msg, w, l});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

} // namespace

void resetShell()
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kShellSettingsKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NetCompactFramework");
    for (auto name : {u"BootFlags", u"BootExe", u"BootArgs"})
        deleteNv(name, PvBootControlVendor);
    deleteNv(u"ExecutionMode", PvExecutionModeVendor);
    deleteNv(u"CustomLogoLarge", PvVarStoreVendor);
    deleteNv(u"OEMCust", PvPlatformVendor);
}

void setRaw(const std::u16string &key, const char16_t *name, DWORD type, const void *data, DWORD size)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}

void setString(const std::u16string &key, const char16_t *name, const std::u16string &text, DWORD type)
{
    setRaw(key, name, type, text.c_str(), DWORD((text.size() + 1) * 2));
}

void setDword(const std::u16string &key, const char16_t *name, DWORD value) { setRaw(key, name, REG_DWORD, &value, 4); }

void setGeneral(const char16_t *name, DWORD value)
{
    setDword(std::u16string(kShellSettingsKey) + u"\\General", name, value);
}

bool getDword(const std::u16string &key, const char16_t *name, DWORD *value, DWORD *type)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    DWORD t = 0, size = 4;
    *value = 0;
    LONG r = RegQueryValueExW(k, name, nullptr, &t, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(k);
    if (type)
        *type = t;
    return r == ERROR_SUCCESS;
}

void addEntry(const char16_t *list, const std::u16string &name, const Entry &e)
{
    std::u16string key = std::u16string(kShellSettingsKey) + u"\\" + list + u"\\" + name;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    if (e.priority)
        setDword(key, u"Priority", *e.priority);
    if (e.program)
        setString(key, u"Program", *e.program);
    if (e.arguments)
        setString(key, u"Arguments", *e.arguments);
    if (e.group)
        setDword(key, u"Group", *e.group);
    if (e.crashCode)
        setDword(key, u"CrashCode", *e.crashCode);
    if (e.ignoreExit)
        setDword(key, u"IgnoreExit", *e.ignoreExit);
}

void setNvU32(const char16_t *name, PV_VENDOR vendor, DWORD value)
{
    GUID g = guidOf(vendor);
    EXPECT_EQ(SetNVRamVariable(nv(), name, &g, PV_ATTR_NV_BS_RT, 4, &value), 0u);
}

void setNvBytes(const char16_t *name, PV_VENDOR vendor, const std::string &bytes)
{
    GUID g = guidOf(vendor);
    EXPECT_EQ(SetNVRamVariable(nv(), name, &g, PV_ATTR_NV_BS_RT, DWORD(bytes.size()), bytes.data()), 0u);
}

void deleteNv(const char16_t *name, PV_VENDOR vendor)
{
    GUID g = guidOf(vendor);
    SetNVRamVariable(nv(), name, &g, 0, 0, nullptr);
}

Mark::Mark()
    : debug_(sizeOf("debug.log")),
      trace_(sizeOf("trace.log")),
      events_(sizeOf("events.jsonl")),
      power_(sizeOf("power.jsonl"))
{}

std::string Mark::debug() const { return since("debug.log", debug_); }
std::string Mark::trace() const { return since("trace.log", trace_); }
std::vector<std::string> Mark::events() const { return lines(since("events.jsonl", events_)); }
std::vector<std::string> Mark::power() const { return lines(since("power.jsonl", power_)); }

Event parseEvent(const std::string &line)
{
    Event e{-1, 0, "", 0};
    auto num = [&](const char *key) -> long long {
        size_t at = line.find(key);
        return at == std::string::npos ? -1 : atoll(line.c_str() + at + strlen(key));
    };
    e.type = int(num("\"type\":"));
    e.id = DWORD(num("\"id\":"));
    size_t s = line.find("\"strings\":[\"");
    if (s != std::string::npos) {
        s += 12;
        for (; s < line.size() && line[s] != '"'; ++s) {
            if (line[s] == '\\' && s + 1 < line.size())
                ++s;
            e.program += line[s];
        }
    }
    size_t d = line.find("\"data\":\"");
    if (d != std::string::npos && line.size() >= d + 16)
        for (int i = 3; i >= 0; --i)
            e.data = (e.data << 8) | DWORD(strtoul(line.substr(d + 8 + 2 * i, 2).c_str(), nullptr, 16));
    return e;
}

int Boot::find(UINT msg, std::optional<BYTE> command, size_t from) const
{
    for (size_t i = from; i < posted.size(); ++i)
        if (posted[i].msg == msg && (!command || GetCommandFromLParam(posted[i].l) == *command))
            return int(i);
    return -1;
}

Boot runBoot(std::optional<HANDLE> wait, std::function<void(const Boot &)> each,
             std::function<void(ShellExecutive &)> after)
{
    Boot b;
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = recorder;
        wc.lpszClassName = u"ShellTestRecorder";
        registered = RegisterClassW(&wc) != 0;
    }
    HWND hwnd = CreateWindowExW(0, u"ShellTestRecorder", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    g_posted = &b.posted;
    {
        ShellExecutive ex;
        ShellExecutive::Initialize();
        if (wait)
            ex.Start(hwnd, *wait);
        else
            ex.Start(hwnd);
        HANDLE t = ex.GetExecutorThread();
        EXPECT_NE(t, nullptr);
        for (int turn = 0; turn < 12000; ++turn) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            if (each)
                each(b);
            if (b.find(ShellStatusMessage(), BYTE(255)) >= 0 && WaitForSingleObject(t, 0) == WAIT_OBJECT_0) {
                b.finished = true;
                break;
            }
            MsgWaitForMultipleObjectsEx(1, &t, 10, QS_ALLINPUT, 0);
        }
        if (b.finished)
            GetExitCodeThread(t, &b.result);
        else
            WaitForSingleObject(t, INFINITE);
        if (after)
            after(ex);
    }
    g_posted = nullptr;
    DestroyWindow(hwnd);
    return b;
}

std::string hostOf(const std::string &cePath)
{
    std::string p = cePath;
    for (auto &c : p)
        if (c == '\\')
            c = '/';
    return CeSimRootFolder() + p;
}

struct Watchdog::State {
    std::mutex m;
    std::condition_variable cv;
    bool gone = false;
    std::thread t;
};

Watchdog::Watchdog(const char *what, int seconds) : state_(new State)
{
    State *st = state_;
    st->t = std::thread([st, what, seconds] {
        std::unique_lock<std::mutex> l(st->m);
        if (!st->cv.wait_for(l, std::chrono::seconds(seconds), [st] { return st->gone; })) {
            fprintf(stderr, "%s: still waiting after %d s\n", what, seconds);
            fflush(stderr);
            abort();
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> l(state_->m);
        state_->gone = true;
    }
    state_->cv.notify_all();
    state_->t.join();
    delete state_;
}

} // namespace rig
