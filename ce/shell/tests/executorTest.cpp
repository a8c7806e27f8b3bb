// The boot executor's cases with real children: the skip flags, the alternate program, the
// exit-code policy, launch failures, the service wait and the wait handle.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QvPlatformOS.h"
#include "ShellDiagnostics.h"
#include "ShellSettings.h"
#include "shellRig.h"

namespace {

using rig::Boot;
using rig::Mark;

// The programs of the "START APP: " checkpoints, in order.
std::vector<std::string> launched(const std::string &debug)
{
    std::vector<std::string> out;
    const std::string tag = "BOOT CHECKPOINT: START APP: ";
    for (size_t at = debug.find(tag); at != std::string::npos; at = debug.find(tag, at + 1)) {
        size_t from = at + tag.size();
        out.push_back(debug.substr(from, debug.find(' ', from) - from));
    }
    return out;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Executor : public cetest::Fixture {
protected:
    void SetUp() override
    {
        OpenShellEventLog(); // the program's own, open for its whole run
        Fixture::SetUp();
        rig::resetShell();
        CeSimPowerReturns(true);
        cetest::placeScript("\\bin\\ok.sh", "exit 0\n");
        cetest::placeScript("\\bin\\fail.sh", "exit 1\n");
        cetest::placeScript("\\bin\\reboot.sh", "exit 255\n");
        cetest::placeScript("\\bin\\marker.sh", "printf '%s' \"$*\" > \"$0.ran\"\n");
        cetest::placeProgram("\\bin\\child.exe", SHELL_CHILD);
        unlink(rig::hostOf("\\bin\\marker.sh.ran").c_str());
        rig::setGeneral(u"ServiceWaitTime", 0);
    }
    void TearDown() override
    {
        CeSimPowerReturns(false);
        rig::resetShell();
        Fixture::TearDown();
    }
    static void development() { rig::setNvBytes(u"ExecutionMode", PvExecutionModeVendor, "Development"); }
    static bool markerRan() { return access(rig::hostOf("\\bin\\marker.sh.ran").c_str(), F_OK) == 0; }
};

TEST_F(Executor, SkipFlags)
{
    struct Case {
        const char *what;
        DWORD flags;
        DWORD result;
        std::vector<std::string> programs;
        bool waited;
    } cases[] = {
        {"no flags", 0, 1, {"\\bin\\ok.sh", "\\bin\\child.exe"}, true},
        {"SkipPreboot: the pre-boot list counts as done", 1, 1, {"\\bin\\child.exe"}, true},
        {"SkipBoot: the boot list counts as done", 2, 1, {"\\bin\\ok.sh"}, true},
        {"both: nothing runs, nothing waits", 3, 1, {}, false},
    };
    for (auto &c : cases) {
        rig::resetShell();
        rig::setGeneral(u"ServiceWaitTime", 0);
        rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
        rig::addEntry(u"Boot", u"app", {0u, u"\\bin\\child.exe", u"exit 0"});
        rig::setNvU32(u"BootFlags", PvBootControlVendor, c.flags);
        Mark m;
        Boot b = rig::runBoot();
        ASSERT_TRUE(b.finished) << c.what;
        EXPECT_EQ(b.result, c.result) << c.what;
        EXPECT_EQ(launched(m.debug()), c.programs) << c.what;
        EXPECT_EQ(has(m.debug(), "SHELL SVC WAIT START"), c.waited) << c.what;
        EXPECT_TRUE(has(m.debug(), "BOOT CHECKPOINT: SHELL BOOT FLAGS: BootFlags=0x0000000" + std::to_string(c.flags) +
                                       " SkipPreboot=0x0000000" + std::to_string(c.flags & 1) +
                                       " SkipSystemBoot=0x0000000" + std::to_string((c.flags >> 1) & 1)))
            << c.what;
        EXPECT_GE(b.find(ShellStatusMessage(), BYTE(255)), 0) << c.what;
        EXPECT_TRUE(has(m.debug(), "BOOT CHECKPOINT: SHELL BOOT COMPLETE\r\n")) << c.what;
    }
}

TEST_F(Executor, EmptyListsFail)
{
    rig::addEntry(u"Boot", u"app", {0u, u"\\bin\\ok.sh"});
    Mark m;
    Boot b = rig::runBoot();
    EXPECT_EQ(b.result, 0u) << "a pre-boot list without entries fails";
    EXPECT_TRUE(launched(m.debug()).empty());
    rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::u16string(rig::kShellSettingsKey) + u"\\Boot").c_str());
    b = rig::runBoot();
    EXPECT_EQ(b.result, 0u) << "so does a boot list without entries";
}

TEST_F(Executor, TheAlternateProgram)
{
    struct Case {
        const char *what;
        bool development;
        DWORD flags;
        std::string exe;
        DWORD result;
        bool altRan, bootRan;
        const char *checkpoint;
    } cases[] = {
        {"development: runs instead of the boot list", true, 0, "\\bin\\marker.sh", 1, true, false,
         "START APP (ALT EXE) COMPLETE: \\bin\\marker.sh -a b"},
        {"development, a program that cannot start: result 0", true, 0, "\\bin\\missing.exe", 0, false, false,
         "START APP (ALT EXE) FAILED: \\bin\\missing.exe -a b"},
        {"development with SkipBoot: neither runs", true, 2, "\\bin\\marker.sh", 1, false, false, "Non-standard boot!"},
        {"production: ignored, the boot list runs", false, 0, "\\bin\\marker.sh", 1, false, true,
         "BootExe and BootArgs in NVRAM ignored"},
        {"production with both skips: ignored, nothing runs", false, 3, "\\bin\\marker.sh", 1, false, false,
         "SHELL BOOT COMPLETE"},
    };
    for (auto &c : cases) {
        rig::resetShell();
        unlink(rig::hostOf("\\bin\\marker.sh.ran").c_str());
        rig::setGeneral(u"ServiceWaitTime", 0);
        rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
        rig::addEntry(u"Boot", u"app", {0u, u"\\bin\\child.exe", u"exit 0"});
        if (c.development)
            development();
        else
            rig::setNvBytes(u"ExecutionMode", PvExecutionModeVendor, "Production");
        rig::setNvU32(u"BootFlags", PvBootControlVendor, c.flags);
        rig::setNvBytes(u"BootExe", PvBootControlVendor, c.exe);
        rig::setNvBytes(u"BootArgs", PvBootControlVendor, "-a b");
        Mark m;
        Boot b = rig::runBoot();
        ASSERT_TRUE(b.finished) << c.what;
        EXPECT_EQ(b.result, c.result) << c.what;
        if (c.altRan) {
            // the script makes its file before it writes the arguments into it
            EXPECT_TRUE(cetest::eventually([] {
                return cetest::readFile(rig::hostOf("\\bin\\marker.sh.ran")) == "-a b";
            })) << c.what
                << ": " << cetest::readFile(rig::hostOf("\\bin\\marker.sh.ran"));
        } else {
            cetest::sleepMs(50);
            EXPECT_FALSE(markerRan()) << c.what;
        }
        auto programs = launched(m.debug());
        EXPECT_EQ(std::find(programs.begin(), programs.end(), "\\bin\\child.exe") != programs.end(), c.bootRan)
            << c.what;
        EXPECT_TRUE(has(m.debug(), c.checkpoint)) << c.what << "\n" << m.debug();
    }
}

TEST_F(Executor, TheDebuggerAttachFlagOnlyInDevelopment)
{
    const std::u16string key = u"Software\\Microsoft\\.NetCompactFramework\\Managed Debugger";
    for (bool dev : {false, true}) {
        rig::resetShell();
        rig::setGeneral(u"ServiceWaitTime", 0);
        if (dev)
            development();
        rig::setNvU32(u"BootFlags", PvBootControlVendor, 0x13);
        Mark m;
        Boot b = rig::runBoot();
        EXPECT_EQ(b.result, 1u);
        DWORD v = 0;
        EXPECT_EQ(rig::getDword(key, u"AttachEnabled", &v), dev);
        if (dev) {
            EXPECT_EQ(v, 1u);
            EXPECT_TRUE(has(m.debug(), "Warning:  Enabling .Net Debugger on hardware"));
        } else {
            EXPECT_TRUE(has(m.debug(), "BootFlags 0x10 (debugger attach) ignored"));
        }
    }
}

TEST_F(Executor, ExitCodePolicy)
{
    cetest::placeScript("\\bin\\twice.sh",
                        "n=$(cat \"$0.n\" 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > \"$0.n\"\n"
                        "[ $n -le 3 ] && exit 254\nexit 0\n");
    unlink(rig::hostOf("\\bin\\twice.sh.n").c_str());
    rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
    rig::addEntry(u"Boot", u"a", {0u, u"\\bin\\twice.sh"});
    rig::addEntry(u"Boot", u"b", {1u, u"\\bin\\reboot.sh", {}, {}, {}, 1u});
    rig::addEntry(u"Boot", u"c", {2u, u"\\bin\\fail.sh", {}, {}, {}, 0xFFFFFFFFu});
    rig::addEntry(u"Boot", u"d", {3u, u"\\bin\\reboot.sh"});
    rig::addEntry(u"Boot", u"e", {4u, u"\\bin\\ok.sh"});
    Mark m;
    Boot b = rig::runBoot();
    EXPECT_EQ(b.result, 0u) << "the reboot request stops the list";
    EXPECT_EQ(launched(m.debug()),
              (std::vector<std::string>{"\\bin\\ok.sh", "\\bin\\twice.sh", "\\bin\\twice.sh", "\\bin\\twice.sh",
                                        "\\bin\\twice.sh", "\\bin\\reboot.sh", "\\bin\\fail.sh", "\\bin\\reboot.sh"}));
    EXPECT_TRUE(has(m.debug(), "BOOT CHECKPOINT: RESTART REQUESTED: \\bin\\twice.sh"));
    EXPECT_TRUE(has(m.debug(), "WARNING: Program \\bin\\reboot.sh exited with code 0xffffffff\n"));
    EXPECT_TRUE(has(m.debug(), "WARNING: Program \\bin\\fail.sh exited with code 0x00000001\n"));
    EXPECT_TRUE(has(m.debug(), "BOOT CHECKPOINT: REBOOT REQUESTED: \\bin\\reboot.sh"));
    auto power = m.power();
    ASSERT_EQ(power.size(), 1u) << "IgnoreExit kept the first -1 from rebooting";
    EXPECT_TRUE(has(power[0], "\"state\":\"reboot\",\"flags\":8388608,\"options\":4096"));
    EXPECT_EQ(b.find(ShellErrorMessage()), -1) << "neither ignored nor reboot codes are failures";
}

TEST_F(Executor, AProgramThatCannotStart)
{
    rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
    rig::addEntry(u"Boot", u"gone", {0u, u"\\bin\\missing.exe", {}, 5u, 0x330303u});
    rig::addEntry(u"Boot", u"after", {1u, u"\\bin\\ok.sh"});
    Mark m;
    std::vector<rig::Posted> failures;
    Boot b = rig::runBoot({}, {}, [&](ShellExecutive &ex) {
        // The pre-boot list was read again after it ran: its new entry is the first unlaunched.
        auto first = ex.GetFirstUnlaunchedProcess();
        EXPECT_EQ(CeSimUtf8(first->GetProgram()), "\\bin\\ok.sh");
        EXPECT_EQ(first->GetProcessId(), 0u);
        auto none = ex.GetProgramFromProcessId(0x7FFFFFFF);
        EXPECT_EQ(CeSimUtf8(none->GetProgram()), "");
        EXPECT_EQ(none->GetCrashCode(), 0u);
        auto unknown = ex.GetProgramFromInternalId(-5);
        EXPECT_EQ(CeSimUtf8(unknown->GetProgram()), "");
        EXPECT_NE(unknown->GetInternalId(), none->GetInternalId()) << "each blank entry takes an id";
    });
    EXPECT_EQ(b.result, 0u);
    int at = b.find(kShellLaunchFailedMessage);
    ASSERT_GE(at, 0);
    EXPECT_EQ(b.posted[size_t(at)].l, LPARAM(ERROR_FILE_NOT_FOUND));
    // The message names the entry by its internal id: the status before it has the same id.
    int launching = -1;
    for (int i = b.find(ShellStatusMessage(), BYTE(5)); i >= 0 && i < at;
         i = b.find(ShellStatusMessage(), BYTE(5), size_t(i) + 1))
        launching = i;
    ASSERT_GE(launching, 0);
    EXPECT_EQ(b.posted[size_t(at)].w, b.posted[size_t(launching)].w);
    EXPECT_GT(b.find(ShellStatusMessage(), BYTE(255)), at);
    EXPECT_TRUE(has(m.debug(), "BOOT CHECKPOINT: START APP FAILED: \\bin\\missing.exe 0x00000002\r\n"));
    EXPECT_EQ(launched(m.debug()).back(), "\\bin\\missing.exe") << "the list stopped there";
    auto events = m.events();
    ASSERT_FALSE(events.empty());
    rig::Event e = rig::parseEvent(events.back());
    EXPECT_EQ(e.id, 44u);
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(e.program, "\\bin\\missing.exe");
    EXPECT_EQ(e.data, DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Executor, ALaunchFailureNamesItsOwnError)
{
    struct Case {
        const char16_t *program;
        DWORD error;
        const char *checkpoint;
    } cases[] = {
        {u"\\bin", ERROR_ACCESS_DENIED, "START APP FAILED: \\bin 0x00000005\r\n"},
        {u"\\nowhere\\x.exe", ERROR_PATH_NOT_FOUND, "START APP FAILED: \\nowhere\\x.exe 0x00000003\r\n"},
    };
    for (auto &c : cases) {
        rig::resetShell();
        rig::setGeneral(u"ServiceWaitTime", 0);
        rig::addEntry(u"PreBoot", u"pre", {0u, c.program});
        Mark m;
        Boot b = rig::runBoot();
        EXPECT_EQ(b.result, 0u);
        int at = b.find(kShellLaunchFailedMessage);
        ASSERT_GE(at, 0);
        EXPECT_EQ(b.posted[size_t(at)].l, LPARAM(c.error));
        EXPECT_TRUE(has(m.debug(), c.checkpoint)) << m.debug();
        auto events = m.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(rig::parseEvent(events.back()).data, c.error);
    }
}

TEST_F(Executor, TheServiceWait)
{
    rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
    rig::addEntry(u"Boot", u"app", {0u, u"\\bin\\ok.sh"});
    // ServiceWaitTime 0: the event is not even opened, so its absence does no harm.
    Mark m;
    Boot b = rig::runBoot();
    EXPECT_EQ(b.result, 1u);
    EXPECT_TRUE(has(m.trace(), "Executor::System configured to NOT wait for the SC_STARTED_EVENT_NAME."));
    // A wait without the event: the boot stops after the wait.
    rig::setGeneral(u"ServiceWaitTime", 100);
    Mark m2;
    b = rig::runBoot();
    EXPECT_EQ(b.result, 0u);
    EXPECT_TRUE(has(m2.trace(), "Executor::Failed to open start event for read!"));
    EXPECT_TRUE(has(m2.trace(), "Executor::Waiting for OS services Failed!"));
    EXPECT_TRUE(launched(m2.debug()).empty());
    EXPECT_GE(b.find(ShellStatusMessage(), BYTE(255)), 0);
    // The event set by another process ends a wait of a minute at once.
    rig::setGeneral(u"ServiceWaitTime", 60000);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"Global\\SC_AutoStartComplete");
    bool set = false;
    DWORD t0 = GetTickCount();
    b = rig::runBoot({}, [&](const Boot &now) {
        if (!set && now.find(ShellStatusMessage(), BYTE(8)) >= 0) {
            set = true;
            EXPECT_EQ(cetest::shell(std::string("'") + CETOOL + "' event set 'Global\\SC_AutoStartComplete'"), 0);
        }
    });
    EXPECT_EQ(b.result, 1u);
    EXPECT_LT(GetTickCount() - t0, 30000u);
    CloseHandle(ev);
}

TEST_F(Executor, TheWaitHandle)
{
    rig::addEntry(u"PreBoot", u"pre", {0u, u"\\bin\\ok.sh"});
    rig::addEntry(u"Boot", u"app", {0u, u"\\bin\\ok.sh"});
    auto eights = [](const Boot &b) {
        int n = 0;
        for (int at = b.find(ShellStatusMessage(), BYTE(8)); at >= 0;
             at = b.find(ShellStatusMessage(), BYTE(8), size_t(at) + 1))
            ++n;
        return n;
    };
    for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        Boot b = rig::runBoot(none);
        EXPECT_EQ(b.result, 1u);
        EXPECT_EQ(eights(b), 1) << "only the service wait's status";
    }
    HANDLE addOn = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/QVAddOnManagerComplete");
    bool launchedEarly = false, set = false;
    Boot b = rig::runBoot(addOn, [&](const Boot &now) {
        if (now.find(ShellStatusMessage(), BYTE(8)) < 0 || set)
            return;
        cetest::sleepMs(50);
        launchedEarly = now.find(ShellStatusMessage(), BYTE(5)) >= 0;
        set = true;
        SetEvent(addOn);
    });
    EXPECT_FALSE(launchedEarly) << "nothing runs before the wait handle is signalled";
    EXPECT_EQ(b.result, 1u);
    EXPECT_EQ(eights(b), 2);
    CloseHandle(addOn);
}

TEST_F(Executor, LaunchersAndTheCrashEvent)
{
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(ShellExecutive::ExecuteProcess(u"\\bin\\child.exe", u"exit 9", &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_TRUE(ShellExecutive::ExecuteProcess(u"\\bin\\ok.sh", nullptr, nullptr)) << "handles closed at once";
    Mark m;
    EXPECT_FALSE(ShellExecutive::ExecuteProcess2(u"\\bin\\missing.exe", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(has(m.trace(), "Executing process...\\bin\\missing.exe \n"));
    ShellExecutive ex;
    HANDLE crash = OpenEventW(SYNCHRONIZE, FALSE, u"QV_SystemCrashed");
    ASSERT_NE(crash, nullptr) << "other processes can open it";
    EXPECT_EQ(WaitForSingleObject(crash, 0), WAIT_TIMEOUT);
    ex.SetSystemCrashEvent();
    EXPECT_EQ(WaitForSingleObject(crash, 0), WAIT_OBJECT_0);
    CloseHandle(crash);
}

} // namespace
