// The window's status handling: the commands of "QV_SHELL_STATUS", records from the status
// channel sent by python3, the failures with their one error screen, its keys.
#include <unistd.h>

#include <memory>
#include <string>

#include "ErrorDialog.h"
#include "QvPlatformOS.h"
#include "ShellDiagnostics.h"
#include "ShellSettings.h"
#include "ShellWindow.h"
#include "shellRig.h"

namespace {

void pump()
{
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    } while (!CeSimIdle());
}

std::u16string text(HWND w, int id)
{
    WCHAR buf[300] = {0};
    GetWindowTextW(GetDlgItem(w, id), buf, 300);
    return buf;
}

// Records on the status channel: kind, length field, text (cut to what 500 bytes hold).
void sendRecords(const std::string &records)
{
    std::string py =
        "python3 -c 'import socket,struct,sys\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM)\n"
        "def rec(kind,n,text):\n"
        "  return (struct.pack(\"<III\",kind,0,n)+text.encode(\"utf-16-le\")).ljust(500,b\"\\0\")[:500]\n" +
        records + "' '" + cetest::statePath("shell-status.sock") + "'";
    ASSERT_EQ(cetest::shell(py), 0);
}

class Status : public cetest::Fixture {
protected:
    static void SetUpTestSuite()
    {
        ShellStatics();
        CeSimSetClockRate(50);
        CeSimPowerReturns(true);
    }
    void SetUp() override
    {
        rig::resetShell();
        rig::deleteNv(u"ShellAnimation", PvPlatformVendor);
        cetest::Fixture::SetUp();
    }
    // A shell whose executor has read its lists and waits for the add-on manager.
    void start()
    {
        rig::addEntry(u"Boot", u"a", rig::Entry(0, u"\\bin\\ok.sh", {}, 3, 0x00050607));
        rig::addEntry(u"Boot", u"b", rig::Entry(1, u"\\bin\\ok.sh", {}, 4));
        rig::addEntry(u"PreBoot", u"p", rig::Entry(0, u"\\bin\\ok.sh"));
        cetest::placeScript("\\bin\\ok.sh", "exit 0\n");
        // The executor waits for the add-on manager for the whole test.
        if (HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/QVAddOnManagerComplete")) {
            ResetEvent(e);
            CloseHandle(e);
        }
        app.reset(new ShellApp);
        ASSERT_TRUE(app->InitInstance(u"-noservices"));
        w = app->Window()->Handle();
        ShellExecutive *ex = app->Window()->Executive();
        LONG id = ex->GetFirstUnlaunchedProcess()->GetInternalId();
        for (LONG i = id; i < id + 8; ++i) {
            auto e = ex->GetProgramFromInternalId(i);
            if (e->GetCrashCode() == 0x00050607)
                first = i;
            else if (e->GetGroup() == 4)
                fourth = i;
        }
        ASSERT_NE(first, 0);
        ASSERT_NE(fourth, 0);
        // The listener is up once its socket is.
        ASSERT_TRUE(cetest::eventually([] {
            return !cetest::readFile(cetest::statePath("shell-status.sock")).empty() ||
                   access(cetest::statePath("shell-status.sock").c_str(), F_OK) == 0;
        }));
        // The executor's command 8 before its wait: later texts come after it.
        ASSERT_TRUE(cetest::eventually([&] {
            pump();
            return app->Window()->StatusText() == u"3 / 7";
        }));
    }
    void TearDown() override
    {
        if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"SYSTEM/QVAddOnManagerComplete")) {
            SetEvent(e);
            CloseHandle(e);
        }
        for (HWND d; (d = FindWindowW(u"Dialog", nullptr)) != nullptr;)
            if (!PostMessageW(d, WM_QUIT, 0, 0))
                break;
        app.reset();
        cetest::Fixture::TearDown();
    }
    void status(BYTE command, WPARAM wp = 0, BYTE b0 = 0)
    {
        PostMessageW(w, ShellStatusMessage(), wp, BuildShellStatusLParam(command, b0, 0, 0));
        pump();
    }
    std::unique_ptr<ShellApp> app;
    HWND w = nullptr;
    LONG first = 0, fourth = 0; // the entries of group 3 (crash code 0x00050607) and 4
};

TEST_F(Status, PercentageAndSteps)
{
    start();
    struct Case {
        BYTE command;
        bool useEntry;
        int entry; // offset from the first entry's id
        BYTE low;
        const char16_t *status, *percent;
    } cases[] = {
        {0, false, 0, 57, nullptr, u"57%"}, {0, false, 0, 150, nullptr, u"100%"}, {0, false, 0, 255, nullptr, u""},
        {0, false, 0, 57, nullptr, u"57%"}, {5, true, 0, 0, u"3 / 7", u""},       {0, false, 0, 9, nullptr, u"9%"},
        {6, false, 0, 0, u"3 / 7", u""},    {8, false, 0, 0, u"3 / 7", u""},      {5, false, 999, 0, u"0 / 7", u""},
        {7, false, 0, 0, u"", u""},         {3, false, 0, 0, u"", u""},
    };
    for (const auto &c : cases) {
        rig::Mark mark;
        status(c.command, c.useEntry ? WPARAM(first) : WPARAM(c.entry), c.low);
        if (c.status) {
            EXPECT_EQ(text(w, 1001), c.status) << int(c.command);
        }
        EXPECT_EQ(text(w, 1002), c.percent) << int(c.command) << " " << int(c.low);
        if (c.command == 8) {
            EXPECT_NE(mark.debug().find("BOOT CHECKPOINT: CURRENT BOOT STEP: 3 / 7"), std::string::npos);
        }
    }
    rig::Mark mark;
    status(5, WPARAM(fourth));
    EXPECT_EQ(text(w, 1001), u"4 / 7");
    EXPECT_NE(cetest::readFile(cetest::statePath("bootweb.jsonl")).find("\"text\":\"4 / 7\""), std::string::npos);
}

TEST_F(Status, ChannelRecordsUntilBootComplete)
{
    start();
    sendRecords(
        "s.sendto(rec(1,5,\"kind1\"),sys.argv[1])\n"
        "s.sendto(rec(0,0,\"empty\"),sys.argv[1])\n"
        "s.sendto(rec(0,300,\"x\"*300),sys.argv[1])\n");
    ASSERT_TRUE(cetest::eventually([&] {
        pump();
        return app->Window()->StatusText() != u"3 / 7";
    }));
    EXPECT_EQ(app->Window()->StatusText(), std::u16string(243, u'x'));
    sendRecords("s.sendto(rec(0,8,\"Loading.\"),sys.argv[1])\n");
    ASSERT_TRUE(cetest::eventually([&] {
        pump();
        return app->Window()->StatusText() == u"Loading.";
    }));
    EXPECT_EQ(text(w, 1001), u"Loading.");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\QV_BootComplete");
    ASSERT_NE(done, nullptr);
    ResetEvent(done);
    rig::Mark mark;
    status(255);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    CloseHandle(done);
    EXPECT_TRUE(app->Window()->BootComplete());
    EXPECT_FALSE(app->Window()->Painter()->Animating());
    EXPECT_NE(mark.debug().find("BOOT CHECKPOINT: BOOT COMPLETE"), std::string::npos);
    EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 251);
    // The listener may be gone already (no socket): either way the text is not shown.
    sendRecords("try: s.sendto(rec(0,5,\"later\"),sys.argv[1])\nexcept OSError: pass\n");
    // The listener ends at its next time-out; the record it read before is not shown.
    EXPECT_TRUE(cetest::eventually([&] {
        pump();
        return WaitForSingleObject(app->Window()->Listener(), 0) == WAIT_OBJECT_0;
    }));
    pump();
    EXPECT_EQ(app->Window()->StatusText(), u"");
}

TEST_F(Status, OneErrorScreenAndItsKeys)
{
    start();
    rig::Mark mark;
    PostMessageW(w, ShellErrorMessage(), 0, 5);
    PostMessageW(w, ShellErrorMessage(), 0, 6);
    pump();
    EXPECT_NE(mark.debug().find("ERROR!!! QvShell::DisplayFailure CrashCode = 0 ErrCode = 5\n"), std::string::npos);
    EXPECT_NE(mark.debug().find("ERROR!!! QvShell::DisplayFailure (another one) CrashCode = 0 ErrCode = 6\n"),
              std::string::npos);
    EXPECT_EQ(ErrorScreenGuard(), 5u);
    EXPECT_FALSE(app->Window()->Painter()->Animating());
    HWND d = nullptr;
    ASSERT_TRUE(cetest::eventually([&] {
        return (d = FindWindowW(u"Dialog", nullptr)) != nullptr && GetWindowTextLengthW(GetDlgItem(d, 1005)) > 0 &&
               CeSimWindowIdle(d);
    }));
    WCHAR code[64] = {0};
    GetWindowTextW(GetDlgItem(d, 1005), code, 64);
    EXPECT_EQ(std::u16string(code), u"00.00.00 DEVICE ERROR (0x00000005)");
    // Hot keys are off: no cursor while it is shown.
    EXPECT_EQ(CeSimCursorCount(), -1);
    // Escape does nothing, Enter asks for the reboot.
    auto press = [](int vk) {
        std::string keys = cetest::statePath("keys");
        std::string all = cetest::readFile(keys) + "down " + std::to_string(vk) + "\nup " + std::to_string(vk) + "\n";
        cetest::writeFile(keys, all);
        return cetest::eventually([&] { return CeSimKeysRead() == all.size(); });
    };
    ASSERT_TRUE(press(VK_ESCAPE));
    ASSERT_TRUE(press(VK_RETURN));
    EXPECT_TRUE(cetest::eventually([&] { return mark.power().size() == 1; }));
    EXPECT_TRUE(IsWindow(d));
    EXPECT_NE(mark.power()[0].find("reboot"), std::string::npos);
    PostMessageW(d, WM_QUIT, 0, 0);
    EXPECT_TRUE(cetest::eventually([&] { return ErrorScreenGuard() == 0; }));
    EXPECT_EQ(CeSimCursorCount(), 0);
}

TEST_F(Status, CrashCodesOfTheFailures)
{
    start();
    DWORD pid = 0;
    {
        auto e = app->Window()->Executive()->GetProgramFromInternalId(first);
        e->SetProcessId(4242);
        pid = 4242;
    }
    struct Case {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        const char *line;
    } cases[] = {
        {ShellErrorMessage(), 0, 0x330303, "CrashCode = 0 ErrCode = 330303"},
        {ShellErrorMessage(), pid, 5, "CrashCode = 50607 ErrCode = 5"},
        {ShellErrorMessage(), 777, 5, "CrashCode = 5 ErrCode = 5"},
        {kShellLaunchFailedMessage, WPARAM(first), 2, "CrashCode = 50607 ErrCode = 2"},
        {kShellLaunchFailedMessage, 999, 2, "CrashCode = 0 ErrCode = 2"},
    };
    for (const auto &c : cases) {
        rig::Mark mark;
        PostMessageW(w, c.msg, c.wp, c.lp);
        pump();
        EXPECT_NE(mark.debug().find(std::string("DisplayFailure CrashCode = ") + (c.line + 12)), std::string::npos)
            << c.line;
        // Each one gets the screen once the previous one is gone.
        HWND d = nullptr;
        ASSERT_TRUE(cetest::eventually([&] { return (d = FindWindowW(u"Dialog", nullptr)) != nullptr; }));
        PostMessageW(d, WM_QUIT, 0, 0);
        ASSERT_TRUE(cetest::eventually([&] { return ErrorScreenGuard() == 0 && !FindWindowW(u"Dialog", nullptr); }));
    }
}

TEST_F(Status, ErrorCodeZeroStillHoldsTheScreen)
{
    start();
    rig::Mark mark;
    PostMessageW(w, ShellErrorMessage(), 0, 0);
    PostMessageW(w, ShellErrorMessage(), 0, 7);
    pump();
    EXPECT_NE(mark.debug().find("(another one) CrashCode = 0 ErrCode = 7"), std::string::npos);
}

// A record the listener read while the window shuts down: the listener's send is served by the
// wait for it, so the shell ends (and the text is the last one shown).
TEST_F(Status, ShutdownServesARecordTheListenerSends)
{
    app.reset(new ShellApp);
    ASSERT_TRUE(app->InitInstance(u"-noexe -noservices"));
    ASSERT_TRUE(cetest::eventually([] { return access(cetest::statePath("shell-status.sock").c_str(), F_OK) == 0; }));
    // Nothing serves the window from here until its shutdown.
    sendRecords("s.sendto(rec(0,9,\"Last one.\"),sys.argv[1])\n");
    {
        rig::Watchdog dog("the shutdown with a record on the way", 60);
        app->Window()->Shutdown();
    }
    EXPECT_EQ(app->Window()->StatusText(), u"Last one.");
    EXPECT_EQ(app->Window()->Listener(), nullptr);
}

} // namespace
