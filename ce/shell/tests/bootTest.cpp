// A whole boot with real children: a pre-boot script rewrites the boot list through cetool,
// the boot list restarts one program twice and stops at a CE program's 32-bit failure code.
#include <algorithm>
#include <string>
#include <vector>

#include "QvPlatformOS.h"
#include "ShellDiagnostics.h"
#include "ShellSettings.h"
#include "shellRig.h"

namespace {

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Boot, PreBootRewritesTheBootListWhichRestartsAndFails)
{
    rig::resetShell();
    const std::string cetool = CETOOL;
    const std::string boot = "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\Boot";
    cetest::placeProgram("\\bin\\child.exe", SHELL_CHILD);
    cetest::placeScript("\\bin\\rewrite.sh", "t='" + cetool +
                                                 "'\n"
                                                 "$t reg set '" +
                                                 boot +
                                                 "\\zero' Program sz '\\bin\\restart.sh' || exit 1\n"
                                                 "$t reg set '" +
                                                 boot +
                                                 "\\five' Priority dword 5 || exit 1\n"
                                                 "$t reg set '" +
                                                 boot +
                                                 "\\five' Program sz '\\bin\\child.exe' || exit 1\n"
                                                 "$t reg set '" +
                                                 boot +
                                                 "\\five' Arguments sz 'exit 0x00330303' || exit 1\n"
                                                 "exit 0\n");
    cetest::placeScript("\\bin\\restart.sh",
                        "n=$(cat \"$0.n\" 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > \"$0.n\"\n"
                        "[ $n -le 2 ] && exit 254\nexit 0\n");
    cetest::placeScript("\\bin\\never.sh", "exit 1\n");
    unlink(rig::hostOf("\\bin\\restart.sh.n").c_str());
    rig::addEntry(u"PreBoot", u"rewrite", {0xFFFFFFFFu, u"\\bin\\rewrite.sh"});
    rig::addEntry(u"Boot", u"zero", {0u, u"\\bin\\never.sh"});
    rig::setGeneral(u"ServiceWaitTime", 500);
    HANDLE services = CreateEventW(nullptr, TRUE, FALSE, u"Global\\SC_AutoStartComplete");
    ASSERT_NE(services, nullptr);

    rig::Mark mark;
    bool set = false;
    rig::Boot b = rig::runBoot({}, [&](const rig::Boot &now) {
        if (!set && now.find(ShellStatusMessage(), BYTE(8)) >= 0) {
            set = true;
            EXPECT_EQ(cetest::shell("'" + cetool + "' event set 'Global\\SC_AutoStartComplete'"), 0);
        }
    });
    CloseHandle(services);
    ASSERT_TRUE(b.finished);
    EXPECT_EQ(b.result, 0u);

    const std::string debug = mark.debug();
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: SHELL BOOT FLAGS: BootFlags=0x00000000"), 1u) << debug;
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: SHELL SVC WAIT START\r\n"), 1u);
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: SHELL SVC WAIT END\r\n"), 1u);
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: START APP: \\bin\\rewrite.sh \r\n"), 1u);
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: START APP: \\bin\\restart.sh \r\n"), 3u);
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: RESTART REQUESTED: \\bin\\restart.sh\r\n"), 2u);
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: START APP: \\bin\\child.exe exit 0x00330303\r\n"), 1u);
    EXPECT_EQ(count(debug, "BOOT CHECKPOINT: START APP FAILED: \\bin\\child.exe 0x00330303\r\n"), 1u);
    EXPECT_EQ(count(debug, "never.sh"), 0u) << "the rewritten list ran";
    EXPECT_LT(debug.find("SHELL SVC WAIT END"), debug.find("START APP: \\bin\\rewrite.sh"));
    EXPECT_EQ(debug.rfind("BOOT CHECKPOINT: "), debug.find("BOOT CHECKPOINT: SHELL BOOT COMPLETE\r\n"))
        << "the last checkpoint";

    std::vector<rig::Event> events;
    for (auto &l : mark.events())
        events.push_back(rig::parseEvent(l));
    ASSERT_EQ(events.size(), 5u);
    auto is = [](const rig::Event &e, DWORD id, int type, const char *program, DWORD data) {
        return e.id == id && e.type == type && e.program == program && e.data == data;
    };
    EXPECT_TRUE(is(events[0], 42, EVENTLOG_SUCCESS, "\\bin\\rewrite.sh", 0));
    EXPECT_TRUE(is(events[1], 42, EVENTLOG_INFORMATION_TYPE, "\\bin\\restart.sh", 0xFFFFFFFE));
    EXPECT_TRUE(is(events[2], 42, EVENTLOG_INFORMATION_TYPE, "\\bin\\restart.sh", 0xFFFFFFFE));
    EXPECT_TRUE(is(events[3], 42, EVENTLOG_SUCCESS, "\\bin\\restart.sh", 0));
    EXPECT_TRUE(is(events[4], 43, EVENTLOG_ERROR_TYPE, "\\bin\\child.exe", 0x00330303));

    // The window: the failure with the child's process id and code, then boot complete.
    int error = b.find(ShellErrorMessage());
    ASSERT_GE(error, 0);
    EXPECT_EQ(b.posted[size_t(error)].l, LPARAM(0x00330303));
    int launchedAt = -1;
    for (int at = b.find(ShellStatusMessage(), BYTE(6)); at >= 0 && at < error;
         at = b.find(ShellStatusMessage(), BYTE(6), size_t(at) + 1))
        launchedAt = at;
    ASSERT_GE(launchedAt, 0);
    EXPECT_EQ(b.posted[size_t(error)].w, b.posted[size_t(launchedAt)].w) << "the failed child's process id";
    int complete = b.find(ShellStatusMessage(), BYTE(255));
    EXPECT_EQ(complete, error + 1);
    EXPECT_EQ(size_t(complete) + 1, b.posted.size()) << "nothing after boot complete";
    rig::resetShell();
}

} // namespace
