// The command console in process: typed lines queued into the input ring as the receive task
// queues them, the output ring drained by a thread as the transmit task drains it, the
// configuration read back from the data manager afterwards.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lmLib.h"
#include "lpdQueue.h"
#include "printed.h"
#include "steppedClock.h"
#include "telnetWire.h"
#include "zvkhost.h"
#include "tcpTelnet.h"
#include "loginGuard.h"
#include "tcpTelnetMenu.h"
#include "tcpSyslog.h"
#include "tmTestSupport.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"

extern SEM_ID semTelnetExit, semTelnetLogin, semTelnetMenu;

// The logging manager is the test's printer (lmcPrinter.cpp): self-tests are not kept.
extern "C" int lmcRegister(uint32_t, const char *, LmModTestRoutine, int) { return 0; }

// The syslog client is the test's recorder: each message the console reports, as its number
// and first argument.
namespace {
std::mutex g_syslogLock;
std::vector<std::pair<int, std::string>> g_syslog;
} // namespace
int TcpSyslog::tcpSyslogFormat(int, int number, const char *a1, const char *, const char *, const char *, TcpSyslogDone,
                               int)
{
    std::lock_guard<std::mutex> hold(g_syslogLock);
    g_syslog.emplace_back(number, a1 != nullptr ? a1 : "");
    return 1;
}

namespace {

const char kEditHelpText[] =
    "  Use the BACKSPACE key to edit. Press ENTER when correct.\n  Press ESCAPE to get out of Editing Mode\n\n";
constexpr uint32_t kPassword = 0x98011020, kSetCommunity = 0x980A0000, kLocation = 0x980A0003;
const char kEnd[] = "\x04"; // Ctrl-D: the visitor is gone

class TelnetVisit : public TmFixture {
protected:
    void SetUp() override
    {
        TmFixture::SetUp();
        ASSERT_EQ(dmCreateString(kPassword, dmGetDefault, dmSetDefault, nullptr, "", 17, password, 1), 0);
        ASSERT_EQ(dmCreateString(kSetCommunity, dmGetDefault, dmSetDefault, nullptr, "", 256, community, 1), 0);
        ASSERT_EQ(dmCreateString(kLocation, dmGetDefault, dmSetDefault, nullptr, "", 256, location, 1), 0);
        ASSERT_EQ(dmCreateUint32(0x801101F, dmGetDefault, dmSetDefault, nullptr, 0, &coldReset, 1), 0);
        // Firmware constructors do not run in a test binary: the rings' sleep hooks are set here,
        // to the card's own pause of 100 ms.
        for (cIOBuffer *b : {&oBuffer, &iBuffer})
            b->sleepStep = [] { taskDelay(sysClkRateGet() / 10); };
        ASSERT_EQ(tsInit(), 0);
        tsActive = 1;
        stop = false;
        drain = std::thread([this] {
            char b[256];
            qvTimeout_t none = {0, 0};
            while (!stop) {
                int n;
                {
                    // What leaves the ring is in the output before the drain lets go.
                    std::lock_guard<std::mutex> busy(draining);
                    n = oBuffer.dequeueData(b, sizeof b, &none, 0);
                    if (n > 0 && n <= (int)sizeof b) {
                        std::lock_guard<std::mutex> hold(lock);
                        output.append(b, (size_t)n);
                    }
                }
                if (n <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

    // Waits until everything the console queued is in the output: the ring is empty and the
    // drain holds nothing. Call once the console call that queued it has returned.
    void drained()
    {
        for (;;) {
            std::lock_guard<std::mutex> busy(draining);
            if (oBuffer.count() == 0)
                return;
        }
    }

    // One command loop over the typed lines (each ended by CR); its output with CR LF as LF.
    std::string visit(const std::vector<std::string> &lines, int administrator = 1)
    {
        std::string typed;
        for (const std::string &l : lines)
            typed += l + "\r";
        typed += kEnd;
        iBuffer.queueData(typed.data(), (int)typed.size());
        console.administrator = administrator;
        // The console's pauses (after a save, at the disconnection) run on the card's clock,
        // stepped through here.
        whileStepping([this] { return console.tcpTelnetProcess(-1); }, 50);
        drained();
        // What the visit did not read stays out of the next one.
        char rest[64];
        qvTimeout_t none = {0, 0};
        while (iBuffer.count() > 0)
            iBuffer.dequeueData(rest, sizeof rest, &none, 0);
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

    TcpTelnet console;
    char password[18] = {}, community[257] = {}, location[257] = {};
    uint32_t coldReset = 0;
    std::thread drain;
    std::atomic<bool> stop{false};
    std::mutex lock, draining;
    std::string output;
};

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

TEST_F(TelnetVisit, HowAVisitEnds)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        const char *hostName;
        bool asked, discarded, saved;
    } cases[] = {
        {"save commits", {"host-name one", "save"}, "one", false, false, true},
        {"exit answered no discards", {"host-name two", "exit", "n"}, "one", true, true, false},
        {"bye with an empty answer saves", {"host-name three", "bye", ""}, "three", true, false, true},
        {"quit answered yes saves", {"host-name four", "quit", " YES"}, "four", true, false, true},
        {"an answer that is no word is asked again",
         {"host-name five", "quit", "maybe", "no"},
         "four",
         true,
         true,
         false},
        {"a visitor gone at the question", {"host-name six", "quit"}, "four", true, true, false},
        {"a visitor gone mid-visit", {"host-name seven"}, "four", false, false, false},
        {"exit with nothing changed", {"exit"}, "four", false, false, false},
        {"a refused value changes nothing", {"host-name", "exit"}, "four", false, false, false},
    };
    for (const Case &c : cases) {
        std::string out = visit(c.lines);
        EXPECT_EQ(text(kHostName), c.hostName) << c.name;
        EXPECT_EQ(has(out, TELNET_MSG_SAVE), c.asked) << c.name << "\n" << out;
        EXPECT_EQ(has(out, TELNET_MSG_DISCARD), c.discarded) << c.name << "\n" << out;
        EXPECT_EQ(has(out, TELNET_MSG_SAVING), c.saved) << c.name << "\n" << out;
        EXPECT_EQ(out.find("\nPlease type \"menu\" for the MENU system, \nor \"?\" for help"), 0u) << c.name;
    }
    EXPECT_NE(visit({"host-name x", "exit", "maybe", "n"}).find("Invalid, please re-enter: "), std::string::npos);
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
        {"a read-only row", {"tftp-server 1.2.3.4"}, 1, true},
        {"a comment", {"# host-name x"}, 0, false},
        {"the menu console opens", {"menu", "e"}, 1, false},
    };
    for (const Case &c : cases) {
        std::string out = visit(c.lines, c.administrator);
        EXPECT_EQ(has(out, refused), c.refusal) << c.name << "\n" << out;
    }
    EXPECT_EQ(text(kHostName), "");
}

TEST_F(TelnetVisit, ListingsShowNoSecretAndReadTheSession)
{
    // Each listing stops after 23 lines until RETURN is typed.
    std::string out = visit({"passwd pw-one pw-one", "set-cmnty-name cmnty-two", "sys-location Bench 3, room 12",
                             "host-name lab", "/", "", "export", "", "", "save"});
    EXPECT_TRUE(has(out, TELNET_MSG_CONTINUE)) << out;
    EXPECT_EQ(text(kPassword), "pw-one");
    EXPECT_EQ(text(kSetCommunity), "cmnty-two");
    EXPECT_FALSE(has(out, "pw-one")) << out;
    EXPECT_FALSE(has(out, "cmnty-two")) << out;
    // The listing reads the visit's own session, before anything is committed.
    EXPECT_TRUE(has(out, "\n   ===Netvora Telnet Configuration===\n")) << out;
    EXPECT_TRUE(has(out, "\n      Admin Password     : Specified\n")) << out;
    EXPECT_TRUE(has(out, "\n      Set Cmnty Name     : Specified\n")) << out;
    EXPECT_TRUE(has(out, "\n      System Location    : Bench 3, room 12\n")) << out;
    EXPECT_TRUE(has(out, "\n      GENERAL____________________________________\n")) << out;
    // The export: the file's head, the settings as lines to send back, secrets as comments.
    EXPECT_TRUE(has(out, "\n# Username\n# Password\n# \n# ########################################\n")) << out;
    EXPECT_TRUE(has(out, "\nsys-location      Bench 3, room 12\n")) << out;
    EXPECT_TRUE(has(out, "\nhost-name         lab\n")) << out;
    EXPECT_TRUE(has(out, "\n# passwd            Specified\n")) << out;
    EXPECT_TRUE(has(out, "\n# set-cmnty-name    Specified\n")) << out;
    out = visit({"passwd 0", "/", "", "save"});
    EXPECT_TRUE(has(out, "\n      Admin Password     : Not Specified\n")) << out;
}

TEST_F(TelnetVisit, HelpListsWhatMayBeTyped)
{
    // RETURN after each page of 23 lines.
    const std::vector<std::string> pages(20, "");
    std::vector<std::string> typed = {"?"}, typedAdvanced = {"advanced", "?"};
    typed.insert(typed.end(), pages.begin(), pages.end());
    typedAdvanced.insert(typedAdvanced.end(), pages.begin(), pages.end());
    std::string help = visit(typed), advanced = visit(typedAdvanced);
    EXPECT_TRUE(has(help, "\n   Help Menu\n")) << help;
    EXPECT_TRUE(has(help, "\n      host-name         alpha-numeric string (32 chars max)\n")) << help;
    EXPECT_TRUE(has(help, "\n      TCP/IP MAIN________________________________\n")) << help;
    EXPECT_FALSE(has(help, "tcp-msl")) << help;
    EXPECT_TRUE(has(advanced, "\n      tcp-msl           ")) << advanced;
    for (const char *hidden : {"dbg-type", "parm-file", "upgrade ", "tftp-server", "passwd-admin"})
        EXPECT_FALSE(has(help, std::string("\n      ") + hidden)) << hidden;
}

// What the console tells a user is true: the password note, its limit, the help's examples,
// the export as a file, the pages, the queue rows and the gateway.
TEST_F(TelnetVisit, WhatTheConsoleSaysIsTrue)
{
    const std::string sixteen = "abcdefghijklmnop", seventeen = sixteen + "q";
    // The login takes any user name: no user name is named. A password over the limit is
    // refused at once, with the limit, and the save after it succeeds.
    std::string out = visit({"passwd " + seventeen + " " + seventeen, "save"});
    EXPECT_TRUE(has(out, "\n " QVL_MSG_PASSWORD_LONG "\n\n " QVL_MSG_HINT)) << out;
    EXPECT_TRUE(has(out, "16 characters")) << out;
    EXPECT_FALSE(has(out, TELNET_MSG_SAVE_FAILED)) << out;
    EXPECT_EQ(text(kPassword), "");
    out = visit({"passwd " + sixteen + " " + sixteen, "save"});
    EXPECT_FALSE(has(out, "username")) << out;
    EXPECT_FALSE(has(out, QVL_MSG_PASSWORD_LONG)) << out;
    EXPECT_EQ(text(kPassword), sixteen);

    // The help: the trap destinations as many as the table takes; no "port" example where the
    // "port" command is not offered (one printer port).
    std::vector<std::string> typed = {"?"};
    typed.insert(typed.end(), 20, "");
    std::string help = visit(typed);
    EXPECT_TRUE(has(help, "\n      trap-dest         IP address in dotted notation, 0.0.0.0 to disable,[3]\n")) << help;
    EXPECT_FALSE(has(help, "\n      port ")) << help;
    EXPECT_FALSE(has(help, "port: 1")) << help;
    EXPECT_TRUE(has(help, "   banner: 1 <ENTER>")) << help;

    // The export is a file: never a page prompt in it, and the line after it is a command
    // again (not taken as the RETURN of a page).
    out = visit({"export", "host-name after-export", "save"});
    EXPECT_TRUE(has(out, "\n# Username\n")) << out;
    EXPECT_FALSE(has(out, TELNET_MSG_CONTINUE)) << out;
    EXPECT_EQ(text(kHostName), "after-export");

    // The listing's pages: the line after each page prompt starts where every line starts.
    typed = {"/"};
    typed.insert(typed.end(), 10, "");
    out = visit(typed);
    size_t pages = 0;
    for (size_t at = out.find(TELNET_MSG_CONTINUE); at != std::string::npos;
         at = out.find(TELNET_MSG_CONTINUE, at + 1), pages++) {
        std::string after = out.substr(at + strlen(TELNET_MSG_CONTINUE), 12);
        EXPECT_EQ(after.find('\n'), 0u) << "the page goes on below its prompt: [" << after << "]";
        EXPECT_EQ(after.find("       "), std::string::npos) << "blanks after the prompt: [" << after << "]";
    }
    EXPECT_GT(pages, 0u) << out;
}

TEST_F(TelnetVisit, ListingRowsLineUp)
{
    // The card's queue store, with its four built-in queues.
    ASSERT_EQ(lpdCreateQueues(), 0);
    // The card's address, and a gateway that is the card's own address (no router).
    uint32_t address = 0, gateway = 0;
    ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, 0, &address, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigDefaultGw, dmGetDefault, dmSetDefault, nullptr, 0, &gateway, 1), 0);
    dmSetIpAddr(mirlKeyTcpConfigIP, inet_addr("192.0.2.10"), 0);
    dmSetIpAddr(mirlKeyTcpConfigDefaultGw, inet_addr("192.0.2.10"), 0);
    std::string added = visit({"addq q", "addq longer-queue-name", "addq mid NULL NULL TEXT", "save"});
    ASSERT_FALSE(has(added, "Invalid")) << added;

    std::vector<std::string> typed = {"/"};
    typed.insert(typed.end(), 10, "");
    std::string out = visit(typed);
    std::vector<std::string> rows;
    for (size_t at = out.find("Queue Name:"); at != std::string::npos; at = out.find("Queue Name:", at + 1))
        rows.push_back(out.substr(out.rfind('\n', at) + 1, out.find('\n', at) - out.rfind('\n', at) - 1));
    ASSERT_EQ(rows.size(), 7u) << out;
    for (const std::string &row : rows) {
        EXPECT_EQ(row.find("Queue Name:"), 6u) << row;
        for (const char *column : {"Prepend String:", "Append String:", "Processing:"})
            EXPECT_EQ(row.find(column), rows[0].find(column)) << column << "\n" << rows[0] << "\n" << row;
    }
    EXPECT_TRUE(has(out, "\n      IP Address         : 192.0.2.10\n")) << out;
    EXPECT_TRUE(has(out, "\n      Default Gateway    : 0.0.0.0\n")) << out;

    // A router of its own is shown as it is.
    dmSetIpAddr(mirlKeyTcpConfigDefaultGw, inet_addr("192.0.2.1"), 0);
    out = visit(typed);
    EXPECT_TRUE(has(out, "\n      Default Gateway    : 192.0.2.1\n")) << out;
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
    for (char c = 'c'; c <= 'l'; c++) // the eleventh finds no free record
        lines.push_back(std::string("addq q") + c);
    std::string out = visit(lines);
    EXPECT_TRUE(has(out, "\n " TELNET_MSG_EXISTS + hint)) << out;
    EXPECT_TRUE(has(out, "\n " QVL_MSG_INVALID_VALUE "\n" TELNET_MSG_QUEUE_TYPES "\n" + hint.substr(1))) << out;
    EXPECT_TRUE(has(out, "\n " TELNET_MSG_EXCEEDED + hint)) << out;
}

TEST_F(TelnetVisit, FlagsOfTheVisitAreClearedAtItsEnd)
{
    bTelnetNovellConfigured = 1;
    visit({"set-cmnty-name abc", "save"});
    EXPECT_EQ(telSyslogSec, 0);
    EXPECT_EQ(bTelnetNovellConfigured, 1) << "a save keeps it";
    visit({"set-cmnty-name def", "exit", "n"});
    EXPECT_EQ(telSyslogSec, 0);
    EXPECT_EQ(bTelnetNovellConfigured, 0) << "an abandon clears it";
    EXPECT_EQ(text(kSetCommunity), "abc");
}

TEST_F(TelnetVisit, AFailedSaveKeepsTheConsoleOpen)
{
    FakeManager refuser;
    refuser.name = "refuser";
    refuser.journal = &journal;
    refuser.validateResult = -1;
    refuser.registerWith(TM_EVENT_COMMIT);
    std::string out = visit({"host-name never", "save", "host-name", "exit"});
    EXPECT_TRUE(has(out, "\n " TELNET_MSG_SAVE_FAILED "\n")) << out;
    EXPECT_TRUE(has(out, QVL_MSG_INVALID_VALUE)) << "the console goes on after the failed save\n" << out;
    EXPECT_FALSE(has(out, TELNET_MSG_SAVE)) << "the changes were discarded\n" << out;
    EXPECT_EQ(text(kHostName), "");
}

TEST_F(TelnetVisit, DisablingSnmpIsConfirmed)
{
    uint32_t snmp = 1;
    ASSERT_EQ(dmCreateUint32(0x880A0018, dmGetDefault, dmSetDefault, nullptr, 1, &snmp, 1), 0);
    struct Case {
        const char *answer;
        uint32_t after;
    } cases[] = {{"", 1}, {"n", 1}, {"y", 0}};
    for (const Case &c : cases) {
        dmSetUint32(0x880A0018, 1, 0);
        std::string out = visit({"snmp-config 0", c.answer, "save"});
        EXPECT_TRUE(has(out, "NOTE: Disabling this parameter will disable communication with")) << out;
        uint32_t v = 9;
        dmGetUint32(0x880A0018, &v, 0);
        EXPECT_EQ(v, c.after) << "answer " << c.answer;
    }
}

TEST_F(TelnetVisit, ColdResetIsAnnouncedAtTheSave)
{
    std::string out = visit({"tcp-cold-reset 1", "save"});
    EXPECT_TRUE(has(out, "A cold reset of TCP configuration parameters has been initiated\n")) << out;
    EXPECT_TRUE(has(out, "*** TCP parameters have been initialized to factory defaults ***\n")) << out;
}

TEST_F(TelnetVisit, LineInput)
{
    struct Case {
        const char *name;
        std::string typed;
        int mode, size;
        int result;
        const char *line;
    } cases[] = {
        {"upper case by default", "abc\r", 1, 40, TELNET_IN_OK, "ABC"},
        {"case kept with 0x40", "abc\r", 0x41, 40, TELNET_IN_OK, "abc"},
        {"tab is a blank", "a\tb\n", 0x41, 40, TELNET_IN_OK, "a b"},
        {"backspace and delete",
         "abx\bc\x7f"
         "d\r",
         0x41, 40, TELNET_IN_OK, "abd"},
        {"bytes outside 32..127 are dropped",
         "a\x01\x90"
         "b\r",
         0x41, 40, TELNET_IN_OK, "ab"},
        {"the line is cut at size - 1", "abcdefg\r", 0x41, 4, TELNET_IN_OK, "abc"},
        {"mode 2 marks an empty line", "\r", 2, 40, TELNET_IN_EMPTY, ""},
        {"Ctrl-C", "ab\x03", 0x41, 40, TELNET_IN_CTRL_C, nullptr},
        {"Ctrl-D", "\x04", 0x41, 40, TELNET_IN_ENDED, nullptr},
        {"escape", "\x1b", 0x41, 40, TELNET_IN_ESC, nullptr},
    };
    for (const Case &c : cases) {
        iBuffer.queueData(c.typed.data(), (int)c.typed.size());
        char line[64] = {};
        EXPECT_EQ(TcpTelnetInput::readline(-1, line, c.size, 0, c.mode, 0), c.result) << c.name;
        if (c.line != nullptr) {
            EXPECT_STREQ(line, c.line) << c.name;
        }
    }
    // A pause of the idle time-out ends the line.
    uint32_t idle = 1;
    ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigUserTimeout, dmGetDefault, dmSetDefault, nullptr, 1, &idle, 1), 0);
    char line[8];
    {
        HeldClock held; // only the steps move it: the time-out cannot pass sooner
        uint32_t before = tickGet();
        EXPECT_EQ(whileStepping([&] { return TcpTelnetInput::readline(-1, line, sizeof line, 0, 0x41, 0); }, 50),
                  TELNET_IN_ENDED);
        EXPECT_GE(tickGet() - before, (uint32_t)sysClkRateGet()) << "a second of the card's clock";
    }
    drained();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(has(output, " ...timeout...\r\n\r")) << output; // line feeds go out as CR LF
    output.clear();
}

TEST_F(TelnetVisit, LoginDialogue)
{
    struct Case {
        const char *name;
        const char *stored;
        std::string typed;
        int result;
        const char *printed;
    } cases[] = {
        {"no password set", "", "", 0, "Password is not set"},
        {"any user name, the right password", "s3cret", "root\rs3cret\r", 0, "Enter password: "},
        {"the password is case-sensitive", "s3cret", "a\rS3CRET\rb\rs3cre\rc\rs3cret!\r", -1, "Password incorrect."},
        {"the third round succeeds", "s3cret", "a\rx\rb\ry\rc\rs3cret\r", 0, "Password incorrect."},
        {"an ended input fails at once", "s3cret", "\x03", -1, "Enter username: "},
    };
    for (const Case &c : cases) {
        consoleLoginGuard().reset(); // each case is a visitor of its own
        dmSetString(kPassword, c.stored, 0);
        iBuffer.queueData(c.typed.data(), (int)c.typed.size());
        EXPECT_EQ(TcpTelnetInput::enter_password(-1), c.result) << c.name;
        drained();
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(has(output, c.printed)) << c.name << "\n" << output;
        EXPECT_FALSE(has(output, "s3cret")) << c.name;
        output.clear();
        char rest[64];
        qvTimeout_t none = {0, 0};
        while (iBuffer.count() > 0)
            iBuffer.dequeueData(rest, sizeof rest, &none, 0);
    }
}

// A connected pair over loopback: the card's end (a descriptor of its socket layer) and the
// visitor's (a plain socket).
struct LoopbackPeer {
    int card = -1, visitor = -1;
    LoopbackPeer()
    {
        int listener = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
        struct rtos_sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_len = sizeof a;
        a.sin_family = RTOS_AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = (int)sizeof a;
        if (qvBSDBind(listener, (const struct sockaddr *)&a, sizeof a) != 0 || qvBSDListen(listener, 1) != 0 ||
            qvBSDGetsockname(listener, (struct sockaddr *)&a, &length) != 0)
            return;
        visitor = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = a.sin_port;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(visitor, (const struct sockaddr *)&to, sizeof to) != 0)
            return;
        length = (int)sizeof a;
        card = qvBSDAccept(listener, (struct sockaddr *)&a, &length);
        qvBSDClose(listener);
    }
    ~LoopbackPeer()
    {
        if (card >= 0)
            qvBSDClose(card);
        if (visitor >= 0)
            close(visitor);
    }
};

// A visitor that reads nothing is gone after the idle time-out (90 s of the card's clock when
// the key cannot be read): a send to it gives up instead of waiting for ever.
TEST_F(TelnetVisit, SendsToAVisitorThatReadsNothingEnd)
{
    LoopbackPeer peer;
    ASSERT_GE(peer.card, 0);
    HeldClock held; // the sender's pauses pass only as the test steps the card's clock
    int awake = zvkhostClockSleepers();
    std::vector<char> lots(32 << 20, 'x');
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        tsWireSend(peer.card, lots.data(), (int)lots.size());
        returned = true;
    });
    // Waits (5 s of real time at most) until the sender is asleep again or has returned.
    auto asleep = [&] {
        auto give = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!returned && zvkhostClockSleepers() <= awake && std::chrono::steady_clock::now() < give)
            realPause(100);
        return returned || zvkhostClockSleepers() > awake;
    };
    // One step of 100 ms at a time, each once the sender sleeps and after a sleeping thread has
    // looked at the clock (every 2 ms): a step ends at most one of its pauses, and one it was
    // not asleep in is rare. The card's time stepped is then at least the time it waited.
    long passed = 0;
    while (passed < 300000 && asleep() && !returned) {
        clockStep(100);
        passed += 100;
        realPause(3000);
    }
    bool gaveUp = returned;
    // Let a waiting sender go whatever happened.
    shutdown(peer.visitor, SHUT_RDWR);
    qvBSDShutdown(peer.card, 2);
    zvkhostClockRun(); // a sender still pausing goes on
    sender.join();
    EXPECT_GE(passed, 90000) << "gave up before the idle time-out";
    EXPECT_LT(passed, 120000) << "gave up well after the idle time-out";
    EXPECT_TRUE(gaveUp) << "the send waited past the idle time-out";
}

// Every wrong password is logged with the visitor's address (the audit message of a failed
// password attempt); a good one and an ended input are not.
TEST_F(TelnetVisit, FailedLoginsAreLoggedWithThePeerAddress)
{
    LoopbackPeer peer;
    ASSERT_GE(peer.card, 0);
    struct Case {
        const char *name;
        std::string typed;
        int failures;
    } cases[] = {
        {"three wrong passwords", "a\rx\rb\ry\rc\rz\r", 3},
        {"one wrong, then the right one", "a\rx\rb\rs3cret\r", 1},
        {"the right one", "a\rs3cret\r", 0},
        {"an input that ends", "a\r\x03", 0},
    };
    dmSetString(kPassword, "s3cret", 0);
    for (const Case &c : cases) {
        consoleLoginGuard().reset(); // each case is a visitor of its own
        iBuffer.queueData(c.typed.data(), (int)c.typed.size());
        {
            std::lock_guard<std::mutex> hold(g_syslogLock);
            g_syslog.clear();
        }
        std::string log;
        {
            Printed printed;
            TcpTelnetInput::enter_password(peer.card);
            log = printed.text();
        }
        int found = 0, others = 0;
        {
            std::lock_guard<std::mutex> hold(g_syslogLock);
            for (const auto &m : g_syslog)
                (m.first == 44 && m.second == "127.0.0.1" ? found : others)++;
        }
        EXPECT_EQ(found, c.failures) << c.name;
        EXPECT_EQ(others, 0) << c.name;
        EXPECT_FALSE(has(log, "s3cret")) << c.name;
        char rest[64];
        qvTimeout_t none = {0, 0};
        while (iBuffer.count() > 0)
            iBuffer.dequeueData(rest, sizeof rest, &none, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> hold(lock);
        output.clear();
    }
}

} // namespace

// ---- the menu console

class TelnetMenu : public TelnetVisit {
protected:
    void SetUp() override
    {
        TelnetVisit::SetUp();
        ASSERT_EQ(dmCreateString(kContact, dmGetDefault, dmSetDefault, nullptr, "", 256, contact, 1), 0);
    }
    // No session is left behind: the read-write one can be taken at once.
    void noSessionLeft(const char *name)
    {
        int error = 0;
        void *s = tmOpenSession((eSessionConfigurator)TELNET_SESSION_RW, &error);
        EXPECT_NE(s, nullptr) << name << ": a session was left open (" << error << ")";
        if (s != nullptr)
            tmAbort(s);
        EXPECT_EQ(console.session, nullptr) << name;
        EXPECT_EQ(console.sessionType, TELNET_SESSION_NONE) << name;
        EXPECT_EQ(telnetinMenu, 0) << name;
    }
    static constexpr uint32_t kContact = 0x980A0002;
    char contact[257] = {};
};

// Lines that count the line feeds between two texts of the output.
int feedsBetween(const std::string &out, const std::string &from, const std::string &to)
{
    size_t a = out.find(from);
    size_t b = a == std::string::npos ? a : out.find(to, a + from.size());
    if (b == std::string::npos)
        return -1;
    int n = 0;
    for (size_t i = a + from.size(); i < b; i++)
        n += out[i] == '\n';
    return n;
}

TEST_F(TelnetMenu, PathsThroughTheMenus)
{
    const std::string invalid = "\n " TELNET_MSG_INVALID_SELECTION "\n";
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::vector<std::string> shown, absent;
        bool prompt; // the command prompt came back after the menu
    } cases[] = {
        {"e goes back to the prompt",
         {"menu", "e"},
         {"\n                 MAIN MENU", "\n  1. General Settings", "\n  2. TCP/IP Menu", "\n  3. SNMP Menu",
          "\n  4. Other Settings", "\n  5. Support Settings", "\n  ?. Help\n  e. Exit Menu\n  0. Exit Telnet",
          "  Enter Selection => ", "\n   ===Netvora Telnet Configuration===\n"},
         {"IPX/SPX Settings", "AppleTalk Settings", "DLC/LLC Settings", invalid},
         true},
        {"0 ends the connection", {"menu", "0"}, {"MAIN MENU"}, {TELNET_MSG_SAVE}, false},
        {"general settings listed, not changed",
         {"menu", "1", "", "e"},
         {"              GENERAL SETTINGS            \n  -----------------------------------------\n",
          "\n      Admin Password     : Not Specified\n", "\n      System Location    : \n",
          "  Change Settings ?(Y/[N]): N"},
         {kEditHelpText},
         true},
        {"the TCP/IP menu and back",
         {"menu", "2", "0", "e"},
         {"\n                TCP/IP MENU", "\n  1. TCP/IP - Main Settings", "\n  0. Return to Main Menu"},
         {},
         true},
        {"TCP/IP main settings",
         {"menu", "2", "1", "n", "0", "e"},
         {"            TCP/IP - MAIN SETTINGS         ", "\n      Host Name          : "},
         {},
         true},
        {"the diagnostics have no edit mode",
         {"menu", "2", "6", "", "0", "e"},
         {"            TCP/IP - DIAGNOSTICS          ", " Would you like to exit from this Menu ?([Y]/N): Y"},
         {"Change Settings"},
         true},
        {"the SNMP menu and its sections",
         {"menu", "3", "1", "", "2", "", "0", "e"},
         {"\n                    SNMP MENU", "\n  1. SNMP - Main Settings", "\n  2. SNMP - Traps",
          "            SNMP - MAIN SETTINGS      ", "               SNMP - TRAPS               "},
         {invalid},
         true},
        {"the shown numbers open the sections after the absent protocols",
         {"menu", "4", "", "5", "", "e"},
         {"               OTHER SETTINGS      ", "              SUPPORT SETTINGS             "},
         {"IPX/SPX SETTINGS", "DLC/LLC SETTINGS"},
         true},
        {"help, then RETURN",
         {"menu", "?", "", "", "", "", "", "", "", "", "", "", "e"},
         {"\n   Help Menu\n"},
         {},
         true},
        {"a two-character selection is ignored without a message", {"menu", "12", "e"}, {"MAIN MENU"}, {invalid}, true},
        {"an unknown selection", {"menu", "x", "e"}, {invalid}, {}, true},
        {"a number past the shown items", {"menu", "6", "e"}, {invalid}, {}, true},
        {"Ctrl-C inside a section ends the connection", {"menu", "1", "\x03"}, {"GENERAL SETTINGS"}, {}, false},
        {"Ctrl-D inside a section ends the connection", {"menu", "2", "1", "\x04"}, {"MAIN SETTINGS"}, {}, false},
        {"Ctrl-C at the main menu", {"menu", "\x03"}, {"MAIN MENU"}, {TELNET_MSG_SAVE}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines = c.lines;
        lines.push_back("host-name after-menu");
        lines.push_back("save");
        std::string out = visit(lines);
        for (const std::string &t : c.shown)
            EXPECT_TRUE(has(out, t)) << c.name << ": " << t << "\n" << out;
        for (const std::string &t : c.absent)
            EXPECT_FALSE(has(out, t)) << c.name << ": " << t << "\n" << out;
        // The prompt takes commands again only when the menu went back to it.
        EXPECT_EQ(text(kHostName), c.prompt ? "after-menu" : "") << c.name << "\n" << out;
        noSessionLeft(c.name);
        dmSetString(kHostName, "", 0);
    }
}

TEST_F(TelnetMenu, EditingASectionChangesOneValueAndKeepsTheOthers)
{
    // The contact and the password are set at the prompt; the menu changes the location only.
    // Each row's line holds its current value (never the password): ENTER keeps it, backspace
    // edits it.
    std::string out = visit({"sys-contact Alice", "passwd pw-secret pw-secret", "menu", "1", "y", "", "Lab 4", "", "",
                             "", "", "", "", "n", "e", "save"});
    EXPECT_EQ(text(kLocation), "Lab 4") << out;
    EXPECT_EQ(text(kContact), "Alice") << out;
    EXPECT_EQ(text(kPassword), "pw-secret") << out;
    EXPECT_TRUE(has(out, kEditHelpText)) << out;
    EXPECT_TRUE(has(out, "\n      System Contact     : Alice")) << out;
    EXPECT_TRUE(has(out, "\n      Admin Password     : Specified\n")) << out;
    EXPECT_FALSE(has(out, "pw-secret")) << out;
    // The section is shown again with the new value before the question comes back.
    EXPECT_TRUE(has(out, "\n      System Location    : Lab 4\n")) << out;
    noSessionLeft("edit");

    out = visit({"menu", "1", "y", "", "\b\b\b\b\bRoom 9", "\b\b\b\b\bBob", "", "", "", "", "", "n", "e", "save"});
    EXPECT_EQ(text(kLocation), "Room 9") << out;
    EXPECT_EQ(text(kContact), "Bob") << out;
    EXPECT_EQ(text(kPassword), "pw-secret") << out;

    // ESC leaves the rest of the section unchanged and shows it again.
    out = visit({"menu", "1", "y", "", "\b\b\b\b\b\b", "\x1b", "n", "e", "exit"});
    EXPECT_EQ(text(kLocation), "Room 9") << out;
    EXPECT_EQ(text(kContact), "Bob") << out;
    noSessionLeft("escape");
}

TEST_F(TelnetMenu, ChangesMadeInTheMenuAreSavedOrDiscardedOnce)
{
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        const char *location;
        bool asked, saved, discarded;
    } cases[] = {
        {"0 asks, yes saves", {"menu", "1", "y", "", "A1", "\x1b", "n", "0", "y"}, "A1", true, true, false},
        {"0 asks, the default discards",
         {"menu", "1", "y", "", "\b\bA2", "\x1b", "n", "0", ""},
         "A1",
         true,
         false,
         true},
        {"e keeps the changes for the prompt's exit",
         {"menu", "1", "y", "", "\b\bA3", "\x1b", "n", "e", "exit", ""},
         "A3",
         true,
         true,
         false},
        {"Ctrl-C in the section asks, no discards",
         {"menu", "1", "y", "", "\b\bA4", "\x1b", "\x03", "n"},
         "A3",
         true,
         false,
         true},
        {"a visitor gone inside the section",
         {"menu", "1", "y", "", "\b\bA5", "\x1b", "\x04"},
         "A3",
         true,
         false,
         true},
        {"a location typed at the prompt, saved from the menu",
         {"location A6", "menu", "0", "y"},
         "A6",
         true,
         true,
         false},
    };
    for (const Case &c : cases) {
        std::string out = visit(c.lines);
        EXPECT_EQ(text(kLocation), c.location) << c.name << "\n" << out;
        EXPECT_EQ(has(out, TELNET_MSG_SAVE), c.asked) << c.name << "\n" << out;
        EXPECT_EQ(has(out, TELNET_MSG_SAVING), c.saved) << c.name << "\n" << out;
        EXPECT_EQ(has(out, TELNET_MSG_DISCARD), c.discarded) << c.name << "\n" << out;
        noSessionLeft(c.name);
    }
}

TEST(TelnetMenuScreen, PaddingAndNumbering)
{
    struct Pad {
        int lines, twelve, sixteen;
    } pads[] = {{0, 12, 16}, {5, 7, 11}, {11, 1, 5}, {12, 0, 4}, {16, 0, 0}, {20, 0, 0}};
    for (const Pad &p : pads) {
        qvTimeout_t none = {0, 0};
        char b[64];
        tsActive = 1;
        TcpTelnetMenu::screenAlign1(p.lines);
        int n = oBuffer.dequeueData(b, sizeof b, &none, 0);
        int lf = 0;
        for (int i = 0; i < n; i++)
            lf += b[i] == '\n';
        EXPECT_EQ(lf, p.twelve) << p.lines;
        TcpTelnetMenu::screenAlign(p.lines);
        n = oBuffer.dequeueData(b, sizeof b, &none, 0);
        lf = 0;
        for (int i = 0; i < n; i++)
            lf += b[i] == '\n';
        EXPECT_EQ(lf, p.sixteen) << p.lines;
        tsActive = 0;
    }
    const int shown[] = {1, 2, 3, 7, 8};
    struct Index {
        int selection, position;
    } indexes[] = {{1, 1}, {3, 3}, {7, 4}, {8, 5}, {4, 4}, {9, 9}};
    for (const Index &i : indexes)
        EXPECT_EQ(TcpTelnetMenu::RetIndex(i.selection, shown, 5), i.position) << i.selection;
    const int tcp[6] = {1, 1, 0, 1, 1, 1};
    struct Tcp {
        int selection, item;
    } tcps[] = {{1, 1}, {2, 2}, {3, 4}, {5, 6}, {6, 6}};
    for (const Tcp &t : tcps)
        EXPECT_EQ(TcpTelnetMenu::RetTcpIndex(t.selection, tcp), t.item) << t.selection;
}

TEST_F(TelnetMenu, AProtocolTheCardHasGetsItsItem)
{
    static char unit[33];
    ASSERT_EQ(dmCreateString(0x58030037, dmGetDefault, dmSetDefault, nullptr, "", 33, unit, 1), 0);
    std::string out = visit({"menu", "4", "", "5", "", "e"});
    EXPECT_TRUE(has(out, "\n  4. IPX/SPX Settings\n  5. Other Settings\n  6. Support Settings")) << out;
    EXPECT_TRUE(has(out, "              IPX/SPX SETTINGS             ")) << out;
    EXPECT_TRUE(has(out, "               OTHER SETTINGS      ")) << out;
    EXPECT_FALSE(has(out, "AppleTalk")) << out;
}

TEST_F(TelnetMenu, MenusArePaddedToTheirScreens)
{
    std::string out = visit({"menu", "1", "", "e"});
    // Five numbered items: seven line feeds fill the twelve lines before the prompt.
    EXPECT_EQ(feedsBetween(out, "\n  0. Exit Telnet", "  Enter Selection => "), 12 - 5) << out;
}
