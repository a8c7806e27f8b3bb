// A console visit in process: typed lines from a script, the output ring drained by a thread
// as the daemon drains it, the configuration read back from the data manager afterwards.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcpTelnet.h"
#include "tmTestSupport.h"

namespace {

constexpr uint32_t kPassword = 0x98011020, kSetCommunity = 0x980A0000, kLocation = 0x980A0003;

struct Script {
    std::vector<std::string> lines;
    size_t next = 0;
};

// The visitor types the script's lines, then goes away.
int typed(void *context, char *line, int size)
{
    Script *s = (Script *)context;
    if (s->next >= s->lines.size())
        return -1;
    snprintf(line, (size_t)size, "%s", s->lines[s->next++].c_str());
    return (int)strlen(line);
}

class TelnetVisit : public TmFixture {
protected:
    void SetUp() override
    {
        TmFixture::SetUp();
        ASSERT_EQ(dmCreateString(kPassword, dmGetDefault, dmSetDefault, nullptr, "", 17, password, 1), 0);
        ASSERT_EQ(dmCreateString(kSetCommunity, dmGetDefault, dmSetDefault, nullptr, "", 256, community, 1), 0);
        ASSERT_EQ(dmCreateString(kLocation, dmGetDefault, dmSetDefault, nullptr, "", 256, location, 1), 0);
        // Firmware constructors do not run in a test binary: the ring's sleep hook is set here.
        oBuffer.sleepStep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
        oBuffer.reset();
        tsActive = 1;
        stop = false;
        drain = std::thread([this] {
            char b[256];
            qvTimeout_t step = {0, 100000};
            while (!stop) {
                int n = oBuffer.dequeueData(b, sizeof b, &step, 0);
                if (n > 0 && n <= (int)sizeof b) {
                    std::lock_guard<std::mutex> hold(lock);
                    output.append(b, (size_t)n);
                }
            }
        });
    }
    void TearDown() override
    {
        stop = true;
        drain.join();
        tsActive = 0;
        TmFixture::TearDown();
    }

    // One visit; its output with CR LF as LF.
    std::string visit(std::vector<std::string> lines, int administrator = 1, int *committed = nullptr)
    {
        Script script{std::move(lines)};
        TcpTelnet console(typed, &script, administrator);
        int r = console.tcpTelnetProcess();
        if (committed != nullptr)
            *committed = r;
        while (oBuffer.count() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::lock_guard<std::mutex> hold(lock);
        std::string plain;
        for (size_t i = 0; i < output.size(); i++)
            if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
                plain += output[i];
        output.clear();
        return plain;
    }

    std::string text(uint32_t key)
    {
        char b[257] = {};
        dmGetString(key, b, sizeof b, 0);
        return b;
    }

    char password[18] = {}, community[257] = {}, location[257] = {};
    std::thread drain;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string output;
};

TEST_F(TelnetVisit, HowAVisitEnds)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        int committed;
        const char *hostName;
        bool asked, discarded;
    } cases[] = {
        {"save commits", {"host-name one", "save"}, 1, "one", false, false},
        {"exit answered no discards", {"host-name two", "exit", "n"}, 0, "one", true, true},
        {"bye answered yes commits", {"host-name three", "bye", " Yes"}, 1, "three", true, false},
        {"quit answered yes commits", {"host-name four", "quit", "y"}, 1, "four", true, false},
        {"a visitor gone at the question", {"host-name five", "quit"}, 0, "four", true, true},
        {"a visitor gone mid-visit", {"host-name six"}, 0, "four", false, false},
        {"exit with nothing changed", {"exit"}, 0, "four", false, false},
        {"a refused value changes nothing", {"host-name", "exit"}, 0, "four", false, false},
        {"save with nothing changed", {"/", "save"}, 0, "four", false, false},
    };
    for (const Case &c : cases) {
        int committed = -1;
        std::string out = visit(c.lines, 1, &committed);
        EXPECT_EQ(committed, c.committed) << c.name;
        EXPECT_EQ(text(kHostName), c.hostName) << c.name;
        EXPECT_EQ(out.find(TELNET_MSG_SAVE) != std::string::npos, c.asked) << c.name << "\n" << out;
        EXPECT_EQ(out.find(TELNET_MSG_DISCARD) != std::string::npos, c.discarded) << c.name << "\n" << out;
        EXPECT_EQ(out.find(QVL_MSG_HINT), out.find('\n') + 2) << c.name << ": the visit starts with the hint";
    }
}

TEST_F(TelnetVisit, CommandsTheConsoleRefuses)
{
    const std::string refused = "\n " QVL_MSG_INVALID_COMMAND "\n\n " QVL_MSG_HINT;
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        int administrator;
        bool refusal;
    } cases[] = {
        {"an unknown word", {"no-such-command"}, 1, true},
        {"an advanced command before advanced", {"tcp-msl 60"}, 1, true},
        {"an advanced command after advanced", {"advanced", "tcp-msl 60"}, 1, false},
        {"advanced off again", {"advanced", "general", "tcp-msl 60"}, 1, true},
        {"a user without administrator rights", {"host-name x"}, 0, true},
        {"a line of a comment", {"# host-name x"}, 0, false},
    };
    for (const Case &c : cases) {
        std::string out = visit(c.lines, c.administrator);
        EXPECT_EQ(out.find(refused) != std::string::npos, c.refusal) << c.name << "\n" << out;
    }
    EXPECT_EQ(text(kHostName), "");
    EXPECT_NE(visit({"menu"}).find(TELNET_MSG_MENU), std::string::npos);
}

TEST_F(TelnetVisit, DisplayAndExportHideSecretsAndShowTheSession)
{
    std::string out = visit({"passwd pw-one pw-one", "set-cmnty-name cmnty-two", "sys-location Bench 3, room 12",
                             "host-name lab", "/", "export", "save"});
    EXPECT_EQ(text(kPassword), "pw-one");
    EXPECT_EQ(text(kSetCommunity), "cmnty-two");
    EXPECT_EQ(out.find("pw-one"), std::string::npos) << out;
    EXPECT_EQ(out.find("cmnty-two"), std::string::npos) << out;
    // The display reads the visit's own session, before anything is committed.
    EXPECT_NE(out.find("Admin Password      : " TELNET_HIDDEN "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Set Cmnty Name      : " TELNET_HIDDEN "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("System Location     : Bench 3, room 12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsys-location: Bench 3, room 12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nhost-name: lab\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("passwd:"), std::string::npos) << out;
    EXPECT_EQ(out.find("set-cmnty-name:"), std::string::npos) << out;
    // An empty secret is shown empty.
    out = visit({"passwd 0", "/", "save"});
    EXPECT_NE(out.find("Admin Password      : \n"), std::string::npos) << out;
}

TEST_F(TelnetVisit, HelpListsWhatTheVisitorMayType)
{
    std::string admin = visit({"?"}, 1), user = visit({"?"}, 0), advanced = visit({"advanced", "?"}, 1);
    EXPECT_NE(admin.find("\nhost-name           : alpha-numeric string (32 chars max)\n"), std::string::npos);
    EXPECT_EQ(user.find("host-name"), std::string::npos) << user;
    EXPECT_NE(user.find("\nsave                : [Save settings and exit]\n"), std::string::npos) << user;
    EXPECT_EQ(admin.find("tcp-msl"), std::string::npos);
    EXPECT_NE(advanced.find("\ntcp-msl             : "), std::string::npos);
    for (const char *hidden : {"dbg-type", "parm-file", "upgrade", "passwd-admin"})
        EXPECT_EQ(admin.find(std::string("\n") + hidden + " "), std::string::npos) << hidden;
}

TEST_F(TelnetVisit, QueueCommandStatusesBecomeTheConsolesMessages)
{
    static uint8_t queues[10][104], strings[8][114], defaultQueue[33];
    memset(queues, 0, sizeof queues);
    uint8_t none[114] = {};
    ASSERT_EQ(dmCreateStruct(0x9001103A, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 104, queues, 10), 0);
    ASSERT_EQ(dmCreateStruct(0x9001103C, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 114, strings, 8), 0);
    ASSERT_EQ(dmCreateString(0x98011038, dmGetDefault, dmSetDefault, nullptr, "", 33, defaultQueue, 1), 0);
    const std::string hint = "\n\n " QVL_MSG_HINT;
    // A trailing digit of a queue name names a printer port: the names here have none.
    std::vector<std::string> lines = {"addq qa", "addq qa", "addq qb NULL NULL WEIRD", "deleteq nosuch"};
    for (char c = 'c'; c <= 'l'; c++)  // the eleventh finds no free record
        lines.push_back(std::string("addq q") + c);
    std::string out = visit(lines);
    EXPECT_NE(out.find("\n " TELNET_MSG_EXISTS + hint), std::string::npos) << out;
    EXPECT_NE(out.find("\n " QVL_MSG_INVALID_VALUE "\n" TELNET_MSG_QUEUE_TYPES "\n" + hint.substr(1)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n " TELNET_MSG_EXCEEDED + hint), std::string::npos) << out;
}

TEST_F(TelnetVisit, FlagsOfTheVisitAreClearedAtItsEnd)
{
    bTelnetNovellConfigured = 1;
    visit({"set-cmnty-name abc", "save"});
    EXPECT_EQ(telSyslogSec, 0);
    EXPECT_EQ(bTelnetNovellConfigured, 1) << "a commit keeps it";
    visit({"set-cmnty-name def", "exit", "n"});
    EXPECT_EQ(telSyslogSec, 0);
    EXPECT_EQ(bTelnetNovellConfigured, 0) << "an abort clears it";
    EXPECT_EQ(text(kSetCommunity), "abc");
}

}  // namespace
