// The debug consoles: the symbol table the build fills in, the console input ring, the lines of
// "DBG Console", and the remote shell driven by the real telnet client through expect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cardCalls.h"
#include "cardUp.h"
#include "dmTestSupport.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "vslConsole.h"
#include "vslTaskLib.h"

// A function the console calls by name.
static int g_probeArgs[10];
extern "C" int consoleProbe(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j)
{
    int v[10] = {a, b, c, d, e, f, g, h, i, j};
    memcpy(g_probeArgs, v, sizeof v);
    return 7;
}
static std::string g_probeTexts[2];
extern "C" int consoleProbeTexts(const char *a, const char *b)
{
    g_probeTexts[0] = a != nullptr ? a : "";
    g_probeTexts[1] = b != nullptr ? b : "";
    return 0;
}

namespace {

const uint32_t kStateKey = 0x08011024u;
const uint32_t kPasswordKey = 0x98011020u;
uint32_t g_state;
char g_password[17];

class Console : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        registerTaskLock();
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        ASSERT_EQ(dmCreateUint32(kStateKey, dmGetDefaultArray, dmSetDefaultArray, nullptr, 1, &g_state, 1), 0);
        ASSERT_EQ(dmCreateString(kPasswordKey, dmGetDefaultArray, dmSetDefaultArray, nullptr, "", 17, g_password, 1),
                  0);
        ASSERT_EQ(consoleInit(), 0);
    }
};

std::string line(const char *text, int *result = nullptr)
{
    char buffer[256];
    strncpy(buffer, text, sizeof buffer);
    Printed out;
    int r = dbg_console_line(buffer);
    if (result != nullptr)
        *result = r;
    return out.text();
}

std::string helpText()
{
    Printed out;
    help();
    return out.text();
}

TEST_F(Console, SymbolTableOfTheBuild)
{
    symbol_to_address("");
    ASSERT_GT(standTblSize, 0u) << "the table is filled";
    EXPECT_EQ(symbol_to_address("taskSpawn"), (void *)&taskSpawn);
    EXPECT_EQ(symbol_to_address("consoleProbe"), (void *)&consoleProbe);
    EXPECT_EQ(symbol_to_address("taskSpaw"), nullptr) << "exact names only";
    EXPECT_EQ(symbol_to_address("noSuchSymbolAnywhere"), nullptr);
    EXPECT_EQ(symbol_to_address("g_console_buffer"), (void *)g_console_buffer) << "variables too";

    char text[300];
    EXPECT_EQ(address_to_symbol((void *)&taskSpawn, text), 0);
    EXPECT_STREQ(text, "taskSpawn");
    EXPECT_EQ(address_to_symbol((char *)&taskSpawn + 16, text), 16);
    EXPECT_STREQ(text, "taskSpawn + 0x10");
    EXPECT_EQ(address_to_symbol((void *)0xFFFFFFFFu, text), 0);
    EXPECT_STREQ(text, "0xffffffff");
    EXPECT_EQ(address_to_symbol((void *)0xFFFFFFFCu, text), 0);
    EXPECT_STREQ(text, "0xfffffffc");
    EXPECT_EQ((uint32_t)address_to_symbol((void *)16, text), 0xFFFFFFFFu) << "nothing below";
    EXPECT_STREQ(text, "0x10");
    EXPECT_TRUE(isZVKSymbol((void *)&taskSpawn));
    EXPECT_FALSE(isZVKSymbol((void *)16));
}

TEST_F(Console, InputRing)
{
    // Wraps at 1000; what is appended comes out in order.
    std::string sent;
    char got[600];
    for (int round = 0; round < 5; round++) {
        std::string chunk(500, (char)('a' + round));
        EXPECT_EQ(consoleAddToConsoleBuffer(chunk.data(), (int)chunk.size()), 500);
        std::string back;
        while (back.size() < 500) {
            int n = consoleInApp(got, (int)sizeof got);
            ASSERT_GE(n, 1);
            back.append(got, (size_t)n);
        }
        EXPECT_EQ(back, chunk) << round;
    }
    EXPECT_EQ(consoleAddToConsoleBuffer("x", 0), 0);
    EXPECT_EQ(consoleInApp(got, 0), 0);
}

TEST_F(Console, Lines)
{
    std::string help = helpText();
    EXPECT_EQ(help.rfind("Commands:\n  ?      - help\n", 0), 0u);
    EXPECT_NE(help.find("  system <cmd>   - run any standard Linux command\n"), std::string::npos);
    struct {
        const char *line;
        std::string want;
    } cases[] = {
        {"helpme", help},
        {"?", help},
        {"z", "Unrecognized command(z)\n" + help},
        {"", ""},
        {"nosuchthing 1 2", "Unrecognized command(nosuchthing 1 2)\n"},
        {"tasktest", "Not available\n"},
        {"lkup consoleProbeT", "lkup (consoleProbeT)\n  consoleProbeTexts, (0x"},
    };
    for (auto &c : cases) {
        std::string got = line(c.line);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.line;
        if (strcmp(c.line, "lkup consoleProbeT") != 0) {
            EXPECT_EQ(got, c.want) << c.line;
        }
    }
    int result = 0;
    line("quit", &result);
    EXPECT_EQ(result, 1);
    line("quitting", &result);
    EXPECT_EQ(result, 0) << "only the line quit";
}

// Two error reports of a registered module and one of another, kept in the error history.
void reportModuleErrors()
{
    lmcRegister(0x77, "Layer", nullptr, 0);
    lmcLog(LM_LEVEL_ERROR, 0x77010005u, "layer.c", 5, 0x77, 0, 1, "layer lost %d", 1);
    lmcLog(LM_LEVEL_ERROR, 0x77010006u, "layer.c", 6, 0x77, 0, 1, "layer lost %d", 2);
    lmcLog(LM_LEVEL_ERROR, 0x78010007u, "other.c", 7, 0x78, 0, 1, "other lost");
}

TEST_F(Console, ModuleTests)
{
    reportModuleErrors();
    std::string list = line("modtestlist");
    EXPECT_NE(list.find("0x00000004 Logging Mgr        errors "), std::string::npos) << list;
    EXPECT_NE(list.find("0x00000077 Layer              errors 2 fatal 0\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("0x00000078"), std::string::npos) << "not registered";

    std::string dump = line("modtest Layer");
    EXPECT_NE(dump.find("\nERROR: mod=Layer sub=0x0"), std::string::npos) << dump;
    size_t first = dump.find("layer lost 1\n"), second = dump.find("layer lost 2\n");
    ASSERT_NE(first, std::string::npos) << dump;
    ASSERT_NE(second, std::string::npos) << dump;
    EXPECT_LT(first, second) << "oldest first";
    EXPECT_EQ(dump.find("other lost"), std::string::npos) << "only the named module";
    EXPECT_EQ(line("modtest Layer"), dump) << "the history stays; each dump reads it again";

    struct {
        const char *line;
        const char *want;
    } unknown[] = {
        {"modtest Nobody", "Unrecognized command(Nobody)\n"},
        {"modtest ", "Unrecognized command()\n"},
        {"modtest Layer2", "Unrecognized command(Layer2)\n"},
        {"modtest LayerLayerLayerLayerLayer", "Unrecognized command(LayerLayerLayerLayerLayer)\n"},
    };
    for (auto &c : unknown)
        EXPECT_EQ(line(c.line), c.want) << c.line;

    // "sys" dumps every module's entries in a task of its own.
    Printed out;
    char sys[] = "sys";
    dbg_console_line(sys);
    int tid = taskNameToId("modTestDump");
    for (int tick = 0; tid != -1 && taskIdVerify(tid) == 0 && tick < 5000; tick++)
        taskDelay(1);
    std::string all = out.text();
    EXPECT_NE(all.find("layer lost 2\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\nERROR: mod=[0x78]"), std::string::npos) << all;

    // The dump leaves "/dev/lm" closed: the next one opens it again.
    int fd = zvk_open("/dev/lm", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(line("modtest Layer"), "") << "open elsewhere: no dump";
    char piece[300];
    EXPECT_EQ(zvk_read(fd, piece, sizeof piece), 0) << "nothing queued for a plain reader";
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Console, LookUpAnAddress)
{
    char text[64];
    snprintf(text, sizeof text, "lkupaddr 0x%x", (unsigned)(uintptr_t)((char *)&taskSpawn + 16));
    char want[128];
    snprintf(want, sizeof want, "addr is %x\nname: taskSpawn + 0x10\n", (unsigned)(uintptr_t)((char *)&taskSpawn + 16));
    EXPECT_EQ(line(text), want);
}

TEST_F(Console, CallByName)
{
    memset(g_probeArgs, 0xff, sizeof g_probeArgs);
    std::string got = line("consoleProbe 0x10 16 \"abc\" word");
    EXPECT_EQ(g_probeArgs[0], 16);
    EXPECT_EQ(g_probeArgs[1], 16);
    for (int k = 4; k < 10; k++)
        EXPECT_EQ(g_probeArgs[k], 0) << k;
    EXPECT_NE(got.find("pTok is 0x10 isDigit 1, 48 120 49\n"), std::string::npos) << got;
    EXPECT_NE(got.find("pTok is 16 isDigit 1, 49 54 0\nYES DIGIT 16\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\ng_console_buffer return value (0x7)\n"), std::string::npos) << got;

    line("consoleProbeTexts \"abc\" word");
    EXPECT_EQ(g_probeTexts[0], "abc");
    EXPECT_EQ(g_probeTexts[1], "word");

    char text[64];
    snprintf(text, sizeof text, "xa 0x%x 5 0x20", (unsigned)(uintptr_t)&consoleProbe);
    memset(g_probeArgs, 0xff, sizeof g_probeArgs);
    EXPECT_EQ(line(text), "\nreturn value: 0x7\n");
    EXPECT_EQ(g_probeArgs[0], 5);
    EXPECT_EQ(g_probeArgs[1], 32);
    EXPECT_EQ(g_probeArgs[2], 0);
    EXPECT_EQ(line("xa 1234"), "") << "an address must be hexadecimal";
}

bool portOpen()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(VSL_REMOTE_SHELL_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (struct sockaddr *)&a, sizeof a) == 0;
    ::close(s);
    return ok;
}

int expectScript(const std::string &args)
{
    std::string command = std::string("expect -f ") + SHELL_EXPECT + " " + args;
    return system(command.c_str());
}

TEST_F(Console, RemoteShellWithTelnet)
{
    {
        Printed out;
        ASSERT_EQ(vslLaunchConsole(), 0);
        EXPECT_TRUE(eventually([] { return taskNameToId("Remote Shell") != -1; }));
        EXPECT_EQ(vslLaunchConsole(), 0) << "only the first call acts";
        taskDelay(50);
        std::string text = out.text();
        // "DBG Console" runs at once and may put its prompt between the lines.
        size_t at = 0;
        for (const char *l : {"vslLaunch: Initialized console globals\n", "vslLaunch: Launched tty Console\n",
                              "vslLaunch: Launched DBG Console\n", "vslLaunch: Launched Remote Shell\n"}) {
            size_t found = text.find(l, at);
            EXPECT_NE(found, std::string::npos) << l << text;
            at = found == std::string::npos ? at : found;
        }
    }
    // The stack was already up with no change pending: no listener until the key changes.
    taskDelay(20);
    EXPECT_FALSE(portOpen());
    ASSERT_GE(dmSetUint32(kStateKey, 2, 0), 0);
    ASSERT_TRUE(eventually(portOpen));
    ASSERT_GE(dmSetUint32(kStateKey, 3, 0), 0);
    taskDelay(10);
    EXPECT_TRUE(portOpen()) << "a change between non-zero values keeps the listener";

    auto timed = [](const char *args) {
        time_t start = time(nullptr);
        int r = expectScript(args);
        fprintf(stderr, "expect %s: %d s\n", args, (int)(time(nullptr) - start));
        return r;
    };
    EXPECT_EQ(timed("nopassword"), 0) << "refused while no password is set";
    ASSERT_EQ(dmSetString(kPasswordKey, "s3cret", 0), 0);
    EXPECT_EQ(timed("wrong s3cret"), 0);
    EXPECT_EQ(timed("session s3cret"), 0);

    ASSERT_GE(dmSetUint32(kStateKey, 0, 0), 0);
    EXPECT_TRUE(eventually([] { return !portOpen(); })) << "closed with the stack";
}

} // namespace
