// Window messages, registered names, the debug and event logs, power requests and libraries.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "ceTestKit.h"
#include "windows.h"

namespace {

using cetest::w;

// These tests share a child program that is run through the shell and CETOOL, so its exit code and
// printed output can be compared with what this process sees. Message tests record what their
// window receives in g_seen, and the log tests read the files that the calls leave behind.
class CeServices : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        cetest::placeProgram("\\bin\\child.exe", CE_CHILD);
    }
    // The program path is in single quotes, which keeps its backslashes, while args is left bare
    // so that the shell splits it into words. With out given, the child's output replaces that
    // file's contents. The result is the shell's exit status.
    static DWORD runChild(const std::string &args, const std::string &out = "")
    {
        std::string cmd = "'" + std::string(CETOOL) + "' run '\\bin\\child.exe' " + args;
        if (!out.empty())
            cmd += " > '" + out + "'";
        return DWORD(cetest::shell(cmd));
    }
};

struct Seen {
    UINT msg;
    WPARAM w;
    LPARAM l;
};
// Filled by recordProc and cleared at the start of each message test. It has no lock: the
// procedure runs on the thread that owns the window, which is also the one that reads the list,
// even when another thread sent the message.
std::vector<Seen> g_seen;

// The result, one more than the message, lets a sender see that its answer came from here: WM_USER
// + 7 gives WM_USER + 8. Creation and destruction are not recorded, so the tests can count just
// their own messages.
LRESULT recordProc(HWND, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg != WM_CREATE && msg != WM_DESTROY)
        g_seen.push_back({msg, wp, lp});
    return LRESULT(msg + 1);
}

TEST_F(CeServices, RegisteredMessagesAreOneNumberInEveryProcess)
{
    UINT a = RegisterWindowMessageW(u"QV_SHELL_STATUS");
    UINT b = RegisterWindowMessageW(u"QV_SHELL_ERROR");
    // Registered messages start at 0xC000, above the numbers programs choose for themselves.
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessageW(u"qv_shell_status"), a);
    std::string out = cetest::runFolder() + "/msg.txt";
    // The child prints its number in decimal with a line end, and must arrive at the one this
    // process got first.
    EXPECT_EQ(runChild("msg QV_SHELL_ERROR", out), 0u);
    EXPECT_EQ(cetest::readFile(out), std::to_string(b) + "\n");
    EXPECT_EQ(runChild("msg QV_SHELL_DIAG_STATUS", out), 0u);
    UINT c = UINT(atoi(cetest::readFile(out).c_str()));
    EXPECT_EQ(RegisterWindowMessageW(u"QV_SHELL_DIAG_STATUS"), c) << "a name a child registered first";
    EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
    // A name of 256 characters is refused like a null one, with 0.
    EXPECT_EQ(RegisterWindowMessageW(std::u16string(256, u'n').c_str()), 0u);
}

TEST_F(CeServices, PostedMessagesReachAMessageOnlyWindow)
{
    g_seen.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordProc;
    wc.lpszClassName = u"TestRecorder";
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    HWND hwnd = CreateWindowExW(0, u"testrecorder", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // A message posted from another thread wakes a message wait on this one.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread poster([&] {
        // The delay gives the main thread time to be inside its wait when the message comes.
        cetest::sleepMs(20);
        PostMessageW(hwnd, WM_USER + 1, 5, 0x330303);
    });
    // With one handle, WAIT_OBJECT_0 would mean the event, and one more means input.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 10000, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 1);
    poster.join();
    MSG m;
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.hwnd, hwnd);
    // Dispatch hands back the procedure's result, WM_USER + 1 plus one.
    EXPECT_EQ(DispatchMessageW(&m), LRESULT(WM_USER + 2));
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].w, 5u);
    EXPECT_EQ(g_seen[0].l, 0x330303);
    // A sent message from another thread is handled inside this thread's message calls.
    LRESULT sent = 0;
    std::thread sender([&] { sent = SendMessageW(hwnd, WM_USER + 7, 1, 2); });
    // Queued without being dispatched, to show that the peeks below serve the sent message and
    // leave this one in place.
    PostMessageW(hwnd, WM_USER + 3, 0, 0);
    ASSERT_TRUE(cetest::eventually([&] {
        // The peek is called for its side effect of running the procedure for a waiting send,
        // which takes g_seen from one entry to two.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        return g_seen.size() == 2;
    }));
    // The join must come after the send was handled. Before that the sender waits for this thread,
    // and the two would block each other.
    sender.join();
    EXPECT_EQ(sent, LRESULT(WM_USER + 8));
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3));
    PostQuitMessage(3);
    // For WM_QUIT GetMessageW returns false but still fills in the message.
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    // The class can go only after its window is destroyed.
    EXPECT_TRUE(UnregisterClassW(u"TestRecorder", nullptr));
    CloseHandle(never);
}

// A thread that joins a thread sending to its window serves the send in its wait: the wait
// for sent messages only ends for them, and their peek leaves posted messages and painting alone.
TEST_F(CeServices, AJoinServesMessagesSentToItsWindows)
{
    g_seen.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordProc;
    wc.lpszClassName = u"TestJoiner";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND hwnd = CreateWindowExW(0, u"TestJoiner", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Queued before any wait, so each wait below has a posted message that it must ignore.
    PostMessageW(hwnd, WM_USER + 3, 0, 0);
    // Holds the sender back until the timeout check is over, or its message could end that wait
    // early.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Lives on this test's stack, so the thread must have ended before the test returns.
    struct Job {
        HWND hwnd;
        HANDLE go;
        LRESULT sent;
    } job{hwnd, go, 0};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *j = static_cast<Job *>(p);
            WaitForSingleObject(j->go, INFINITE);
            j->sent = SendMessageW(j->hwnd, WM_USER + 7, 1, 2);
            return 0;
        },
        &job, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // the posted message alone does not end a wait for sent ones
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &t, 50, QS_SENDMESSAGE, 0), WAIT_TIMEOUT);
    SetEvent(go);
    int served = 0;
    for (;;) {
        // One above WAIT_OBJECT_0 means that a sent message is waiting, WAIT_OBJECT_0 itself that
        // the thread has ended. A timeout fails the check and leaves the loop too.
        DWORD r = MsgWaitForMultipleObjectsEx(1, &t, 10000, QS_SENDMESSAGE, 0);
        if (r != WAIT_OBJECT_0 + 1) {
            EXPECT_EQ(r, WAIT_OBJECT_0);
            break;
        }
        MSG m;
        // Runs the procedure for the send, yet returns false because it has no posted message to
        // hand over.
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE));
        ++served;
    }
    // More than one round would mean that the wait ended with nothing to serve.
    EXPECT_EQ(served, 1);
    // Written by the other thread, and read only after the wait saw it end.
    EXPECT_EQ(job.sent, LRESULT(WM_USER + 8));
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, UINT(WM_USER + 7));
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3)) << "the posted message is still queued";
    CloseHandle(t);
    CloseHandle(go);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassW(u"TestJoiner", nullptr));
}

TEST_F(CeServices, DebugOutputAndEventsGoToTheRunFolder)
{
    // The precision of 8 pads 330303 to 00330303, which the log must show.
    NKDbgPrintfW(u"BOOT CHECKPOINT: %s 0x%8.8x\r\n", u"START APP: \\bin\\x.exe", 0x330303u);
    OutputDebugStringW(u"plain \u00e9\n");
    std::string log = cetest::readFile(cetest::statePath("debug.log"));
    EXPECT_NE(log.find("BOOT CHECKPOINT: START APP: \\bin\\x.exe 0x00330303\r\n"), std::string::npos);
    // The character U+00E9 is stored as the two UTF-8 bytes C3 A9.
    EXPECT_NE(log.find("plain \xc3\xa9\n"), std::string::npos);

    HANDLE src = RegisterEventSourceW(nullptr, u"TarskFW");
    ASSERT_NE(src, nullptr);
    // Backslashes and quotes are the characters that a JSON string has to escape.
    LPCWSTR strings[] = {u"\\bin\\say \"hi\".exe"};
    // Logged byte by byte in memory order, low byte first: 0x00330303 becomes 03033300.
    DWORD data = 0x00330303;
    EXPECT_TRUE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 43, nullptr, 1, 4, strings, &data));
    EXPECT_TRUE(ReportEventW(src, EVENTLOG_SUCCESS, 0, 42, nullptr, 0, 0, nullptr, nullptr));
    // EVENTLOG_SUCCESS is 0 too, so the type is not the reason for the refusal: it is the count of
    // one string with a null array. It must leave no line, as the reader below takes the last two.
    EXPECT_FALSE(ReportEventW(src, 0, 0, 1, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_TRUE(DeregisterEventSource(src));
    EXPECT_EQ(RegisterEventSourceW(u"\\\\server", u"TarskFW"), nullptr);
    // The lines are JSON to a real reader.
    std::string py =
        "python3 -c 'import json,sys\n"
        "e=[json.loads(l) for l in open(sys.argv[1])]\n"
        "a,b=e[-2],e[-1]\n"
        "assert a[\"source\"]==\"TarskFW\" and a[\"type\"]==1 and a[\"id\"]==43, a\n"
        "assert a[\"strings\"]==[\"\\\\bin\\\\say \\\"hi\\\".exe\"], a\n"
        "assert a[\"data\"]==\"03033300\", a\n"
        "assert b[\"id\"]==42 and b[\"strings\"]==[] and b[\"data\"]==\"\", b\n' '" +
        cetest::statePath("events.jsonl") + "'";
    // A failed assert ends Python with a status other than 0.
    EXPECT_EQ(cetest::shell(py), 0);
}

TEST_F(CeServices, ARebootEndsTheProcessUnlessATestAsks)
{
    EXPECT_EQ(runChild("reboot"), 9u) << "ended as killed";
    // The child inherits this through the shell. Its request then returns, and it goes on to exit
    // with 7.
    setenv("WINCE_POWER_RETURN", "1", 1);
    EXPECT_EQ(runChild("reboot"), 7u);
    unsetenv("WINCE_POWER_RETURN");
    // Must come before the request, which would otherwise end the test process itself.
    CeSimPowerReturns(true);
    EXPECT_EQ(SetSystemPowerState(u"reboot", POWER_STATE_RESET, POWER_FORCE), DWORD(ERROR_SUCCESS));
    CeSimPowerReturns(false);
    auto lines = cetest::stateLines("power.jsonl");
    // Two lines from the children and one from this process, so the request that killed the first
    // child was logged before it died.
    ASSERT_EQ(lines.size(), 3u);
    for (auto &l : lines) {
        // In decimal, 8388608 is 0x800000, POWER_STATE_RESET, and 4096 is 0x1000, POWER_FORCE.
        EXPECT_NE(l.find("\"state\":\"reboot\",\"flags\":8388608,\"options\":4096"), std::string::npos) << l;
    }
}

TEST_F(CeServices, LibrariesAreFoundByTheirNames)
{
    HMODULE h = LoadLibraryW(u"QV.Platform.OS.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddressW(h, u"DumpSysTrace"), nullptr);
    EXPECT_NE(GetProcAddressW(h, u"DumpRingBuffersUnformattedEx"), nullptr);
    EXPECT_EQ(GetProcAddressW(h, u"NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    // A small integer in place of a name pointer is how an ordinal is passed.
    EXPECT_EQ(GetProcAddressW(h, reinterpret_cast<LPCWSTR>(7)), nullptr) << "no ordinals";
    HMODULE other = LoadLibraryW(u"qv.common.system.os.DLL");
    ASSERT_NE(other, nullptr) << "the second name, without regard to case";
    // Equal addresses show that both names lead to the same library.
    EXPECT_EQ(GetProcAddressW(other, u"DumpSysTrace"), GetProcAddressW(h, u"DumpSysTrace"));
    EXPECT_TRUE(FreeLibrary(other));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(LoadLibraryW(u"CFDBGHelp.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // The run folder's map comes first; a CE path loads the file there.
    cetest::writeFile(cetest::statePath("libraries.map"), "# test\nCFDBGHelp.dll /nonexistent/lib.so\n");
    // The name is now in the map, but its target does not exist, which gives the same error as an
    // unknown name.
    EXPECT_EQ(LoadLibraryW(u"cfdbghelp.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    cetest::writeFile(cetest::statePath("libraries.map"), std::string("CFDBGHelp.dll ") + QVPLATFORM + "\n");
    // The same name failed twice in this process, so the rewritten map is read again and earlier
    // failures are not remembered.
    h = LoadLibraryW(u"CFDBGHelp.dll");
    EXPECT_NE(h, nullptr);
    FreeLibrary(h);
    cetest::placeProgram("\\Windows\\fatutil.dll", QVPLATFORM);
    h = LoadLibraryW(u"\\WINDOWS\\FATUTIL.DLL");
    EXPECT_NE(h, nullptr);
    FreeLibrary(h);
    // Neither folder nor extension is given, and both are supplied by the search.
    h = LoadLibraryW(u"fatutil");
    EXPECT_NE(h, nullptr) << "found in \\Windows";
    FreeLibrary(h);
    cetest::placeProgram("\\Windows\\bad.dll", CE_CHILD);
    EXPECT_EQ(LoadLibraryW(u"bad.dll"), nullptr);
    // The file is found but is a program and no library, so the error differs from that of a
    // missing one.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
}

} // namespace
