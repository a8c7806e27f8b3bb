// The shell's command line, its window class and template, the window's initialisation with
// the variables it reads, the desktop shell's taskbar and its keys.
#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "PrebootVars.h"
#include "QvPlatformOS.h"
#include "ShellSettings.h"
#include "ShellWindow.h"
#include "shellRig.h"

namespace {

struct CommandCase {
    const char16_t *line;
    bool noExe, noServices, hidden, sizeGiven;
    LONG mode, width, height;
    DWORD sequence;
};

TEST(CommandLine, FlagsAndSizes)
{
    const CommandCase cases[] = {
        {u"-noexe", true, false, false, false, 0, 0, 0, 0},
        {u"/NOEXE", true, false, false, false, 0, 0, 0, 0},
        {u"noexe", false, false, false, false, 0, 0, 0, 0},
        {u"12 -NoServices -hidden", false, true, true, false, 0, 0, 0, 12},
        {u"-res 160x64", false, false, false, true, 2, 160, 64, 0},
        {u"-res 480x272", false, false, false, true, 1, 480, 272, 0},
        {u"/RES 800x300 -noexe", true, false, false, true, 1, 800, 300, 0},
        {u"-res 1024x768", false, false, false, false, 0, 0, 0, 0},
        {u"480x272", false, false, false, false, 0, 0, 0, 0},
    };
    for (const CommandCase &c : cases) {
        ShellCommandLine cmd;
        DWORD seq = 99;
        cmd.Parse(c.line, &seq);
        std::string what = CeSimUtf8(c.line);
        EXPECT_EQ(cmd.noExe, c.noExe) << what;
        EXPECT_EQ(cmd.noServices, c.noServices) << what;
        EXPECT_EQ(cmd.hidden, c.hidden) << what;
        EXPECT_EQ(cmd.sizeGiven, c.sizeGiven) << what;
        EXPECT_EQ(cmd.sizeMode, c.mode) << what;
        if (c.sizeGiven) {
            EXPECT_EQ(cmd.width, c.width) << what;
            EXPECT_EQ(cmd.height, c.height) << what;
        }
        EXPECT_EQ(seq, c.sequence) << what;
    }
}

class Window : public cetest::Fixture {
protected:
    static void SetUpTestSuite()
    {
        ShellStatics();
        // The listener's 5000 ms read time-out in 100 ms.
        CeSimSetClockRate(50);
    }
    void SetUp() override
    {
        rig::resetShell();
        for (const char16_t *v : {u"ShellThreads", u"ShellAnimation", u"ShellDiagnostics"})
            rig::deleteNv(v, PvPlatformVendor);
        rig::deleteNv(u"ShellExe", PvBootControlVendor);
        rig::deleteNv(u"ExecutionMode", PvExecutionModeVendor);
        cetest::Fixture::SetUp();
    }
};

bool eventSet(const char16_t *name)
{
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, name);
    bool set = e && WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
    if (e)
        CloseHandle(e);
    return set;
}

TEST_F(Window, FirstShellIsTheDesktopSecondIsNot)
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/ShellAPIReady");
    size_t startups = cetest::stateLines("startup.jsonl").size();
    {
        ShellApp first;
        ASSERT_TRUE(first.InitInstance(u"21 -noexe -noservices"));
        EXPECT_EQ(first.WindowClass(), u"DesktopExplorerWindow");
        EXPECT_EQ(first.TemplateUsed(), 104);
        ShellWindow *w = first.Window();
        EXPECT_TRUE(w->IsDesktop());
        EXPECT_TRUE(IsWindowVisible(w->Handle()));
        EXPECT_TRUE(cetest::eventually([&] { return w->TaskBar() != nullptr && eventSet(u"SYSTEM/ShellAPIReady"); }));
        WCHAR cls[64];
        GetClassNameW(w->TaskBar(), cls, 64);
        EXPECT_EQ(std::u16string(cls), u"HHTaskBar");
        RECT bar;
        GetWindowRect(w->TaskBar(), &bar);
        EXPECT_EQ(bar.bottom - bar.top, 0);
        EXPECT_TRUE(GetWindowLongW(w->TaskBar(), GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_TRUE(cetest::eventually([&] { return cetest::stateLines("startup.jsonl").size() == startups + 1; }));
        EXPECT_NE(cetest::stateLines("startup.jsonl").back().find("\"seq\":21"), std::string::npos);
        EXPECT_NE(cetest::readFile(cetest::statePath("windows/desktop")).find(std::to_string(getpid())),
                  std::string::npos);
        EXPECT_NE(cetest::readFile(cetest::statePath("debug.log")).find("QvShell -> Initialized!\r\n"),
                  std::string::npos);

        ShellApp second;
        ASSERT_TRUE(second.InitInstance(u"-noexe -noservices"));
        EXPECT_EQ(second.WindowClass(), u"QVShellWindowClass");
        EXPECT_EQ(second.TemplateUsed(), 102);
        EXPECT_FALSE(second.Window()->IsDesktop());
        EXPECT_EQ(second.Window()->TaskBar(), nullptr);
        EXPECT_TRUE(IsWindowVisible(second.Window()->Handle()));

        ShellApp hidden;
        ASSERT_TRUE(hidden.InitInstance(u"-noexe -noservices -hidden"));
        EXPECT_EQ(hidden.TemplateUsed(), 105);
        EXPECT_FALSE(IsWindowVisible(hidden.Window()->Handle()));
        EXPECT_EQ(hidden.Window()->Listener(), nullptr);
    }
    CloseHandle(ready);
    // All gone: the next shell is the desktop again.
    EXPECT_EQ(FindWindowW(u"DesktopExplorerWindow", nullptr), nullptr);
}

struct PriorityCase {
    bool set;
    DWORD threads;
    int ui, animation, listener;
};

// A shell that ends right after its start, before its taskbar thread made the taskbar: the
// thread still ends (its window is told to quit once it exists).
TEST_F(Window, AShellEndedAtOnceEndsItsTaskBarThread)
{
    for (int round = 0; round < 30; ++round) {
        rig::Watchdog dog("a shell ended at once", 60);
        ShellApp app;
        ASSERT_TRUE(app.InitInstance(u"-noexe -noservices -hidden"));
    }
}

TEST_F(Window, ShellThreadsPriorities)
{
    const PriorityCase cases[] = {
        {true, 0xFF9680, 250, 150, 250}, // 128 is out of range, 255 too
        {false, 0, 250, 250, 250},
        {true, 0xFEFD95, 149, 253, 250},
    };
    for (const PriorityCase &c : cases) {
        if (c.set)
            rig::setNvU32(u"ShellThreads", PvPlatformVendor, c.threads);
        else
            rig::deleteNv(u"ShellThreads", PvPlatformVendor);
        ShellApp app;
        ASSERT_TRUE(app.InitInstance(u"-noexe -noservices"));
        ShellWindow *w = app.Window();
        EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), c.ui) << std::hex << c.threads;
        ASSERT_NE(w->Painter()->AnimationThread(), nullptr);
        EXPECT_EQ(CeGetThreadPriority(w->Painter()->AnimationThread()), c.animation) << std::hex << c.threads;
        ASSERT_NE(w->Listener(), nullptr);
        EXPECT_EQ(CeGetThreadPriority(w->Listener()), c.listener) << std::hex << c.threads;
    }
}

TEST_F(Window, AnimationOffWhenShellAnimationReadsZero)
{
    rig::setNvU32(u"ShellAnimation", PvPlatformVendor, 0);
    ShellApp app;
    ASSERT_TRUE(app.InitInstance(u"-noexe -noservices"));
    EXPECT_EQ(app.Window()->Painter()->AnimationThread(), nullptr);
}

TEST_F(Window, ShellDiagnosticsIsReadOnceAndRunsNoBoot)
{
    HANDLE dev = nullptr;
    ASSERT_EQ(GetNVRamDevice(&dev), 0u);
    GUID g;
    memcpy(&g, &PvVendorGuids[PvPlatformVendor], sizeof g);
    // bit 0 alone decides; the variable goes either way
    const struct {
        DWORD value;
        bool copy;
    } cases[] = {{1, true}, {3, true}, {2, false}};
    for (const auto &c : cases) {
        rig::setNvU32(u"ShellDiagnostics", PvPlatformVendor, c.value);
        {
            ShellApp app;
            ASSERT_TRUE(app.InitInstance(c.copy ? u"-noservices" : u"-noexe -noservices"));
            EXPECT_EQ(app.Window()->Diagnostics(), c.value);
            EXPECT_EQ(app.Window()->Executive() == nullptr, c.copy) << c.value;
            EXPECT_EQ(app.Window()->LogCopy() != nullptr, c.copy) << c.value;
        }
        DWORD size = 4, attributes = 0, value = 0;
        EXPECT_EQ(GetNVRamVariable(dev, u"ShellDiagnostics", &g, &attributes, &size, &value), 0x8000000EUL) << c.value;
    }
    ShellApp again;
    ASSERT_TRUE(again.InitInstance(u"-noexe -noservices"));
    EXPECT_EQ(again.Window()->Diagnostics(), 0u);
    EXPECT_NE(again.Window()->Executive(), nullptr);
}

TEST_F(Window, ShellExeStartsExplorerAndNoWindow)
{
    std::string marker = cetest::runFolder() + "/explorer.ran";
    unlink(marker.c_str());
    cetest::placeScript("\\Windows\\explorer.exe", "echo ran >> '" + marker + "'\n");
    rig::setNvU32(u"ShellExe", PvBootControlVendor, 1);
    {
        ShellApp app;
        EXPECT_FALSE(app.InitInstance(u"-noexe -noservices"));
        EXPECT_EQ(app.Window(), nullptr);
        EXPECT_EQ(FindWindowW(u"DesktopExplorerWindow", nullptr), nullptr);
    }
    EXPECT_TRUE(cetest::eventually([&] { return cetest::readFile(marker) == "ran\n"; }));
    // Explorer that cannot start: the shell boots normally.
    cetest::shell("rm -f '" + CeSimHostPath(u"\\Windows\\explorer.exe", nullptr) + "'");
    ShellApp app;
    EXPECT_TRUE(app.InitInstance(u"-noexe -noservices"));
}

// Child processes of this test that have not ended.
int childrenRunning()
{
    int n = 0;
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            std::string stat = cetest::readFile(std::string("/proc/") + e->d_name + "/stat");
            size_t close = stat.rfind(')');
            char state = 0;
            int ppid = 0;
            if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
                ppid == getpid() && state != 'Z')
                ++n;
        }
        closedir(d);
    }
    return n;
}

void press(const std::string &key)
{
    std::string keys = cetest::statePath("keys");
    std::string all = cetest::readFile(keys) + "down " + key + "\nup " + key + "\n";
    cetest::writeFile(keys, all);
    ASSERT_TRUE(cetest::eventually([&] { return CeSimKeysRead() == all.size(); }));
}

TEST_F(Window, TaskBarKeysAndTheConsole)
{
    std::string marker = cetest::runFolder() + "/cmd.ran";
    unlink(marker.c_str());
    cetest::placeScript("\\Windows\\cmd.exe", "echo \"$*\" >> '" + marker + "'\n");
    rig::setNvBytes(u"ExecutionMode", PvExecutionModeVendor, "Development");
    ShellApp app;
    ASSERT_TRUE(app.InitInstance(u"-noexe -noservices"));
    ASSERT_TRUE(cetest::eventually([&] { return app.Window()->TaskBar() != nullptr; }));
    ASSERT_TRUE(ShellSettings::HotkeysEnabled());
    press("123"); // F12 alone
    press("27"); // Escape: swallowed
    press("ctrl+123"); // the console
    EXPECT_TRUE(cetest::eventually([&] { return cetest::readFile(marker) == "/k\n"; }));
    press("alt+123");
    EXPECT_TRUE(cetest::eventually([&] { return cetest::readFile(marker) == "/k\n/k\n"; }));
    // Without the hot keys (no development mode) Ctrl+F12 is swallowed like F11.
    ShellSettings::HotkeysEnabled(false);
    press("ctrl+123");
    press("122");
    ShellSettings::HotkeysEnabled(true);
    press("alt+123");
    // The consoles start in key order: one of the swallowed keys would have ended first.
    EXPECT_TRUE(cetest::eventually([&] { return cetest::readFile(marker).size() >= 9 && childrenRunning() == 0; }));
    EXPECT_EQ(cetest::readFile(marker), "/k\n/k\n/k\n");
    EXPECT_TRUE(IsWindow(app.Window()->Handle()));
}

} // namespace
