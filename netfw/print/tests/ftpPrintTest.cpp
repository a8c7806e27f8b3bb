// The FTP print server in a test process over the whole host path, with the formatter spooling
// what reaches the printer and the real curl and lftp as clients (in a network namespace of its
// own): files stored passive and active land byte for byte (text behind its prefix), the
// listings, the control dialogue's rules, the fifth client refused.
#include <arpa/inet.h>
#include <ctype.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "steppedClock.h"
#include "dmLib.h"
#include "ftpPrint.h"
#include "iioMgr.h"
#include "nmLib.h"
#include "pmKeys.h"
#include "zvkhost.h"
#include "dmKeys01.h"
#include "printTestSupport.h"

extern char **environ;

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;
std::string g_dir;

std::string writeFile(const std::string &data, const char *name)
{
    std::string path = g_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// Runs the command line (sh -c) with its output into a file: the exit status and the output.
std::pair<int, std::string> run(const std::string &command)
{
    std::string out = g_dir + "/out";
    std::string line = "exec " + command + " > " + out + " 2>&1";
    const char *argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char *const *)argv, environ) != 0)
        return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, readFile(out)};
}

const std::string kTextPrefix = "\x1b%-12345X\x1b&k2G";

// A control connection of a raw client: commands and the reply lines.
class Control {
public:
    Control()
    {
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(21);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        struct timeval tv = {10, 0};
        setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connected_ = connect(s_, (sockaddr *)&a, sizeof a) == 0;
    }
    ~Control() { close(s_); }
    bool connected() const { return connected_; }
    // The next line without its line end; false when the card closed the connection first.
    bool line(std::string *l)
    {
        l->clear();
        char c;
        for (;;) {
            if (recv(s_, &c, 1, 0) != 1)
                return false;
            if (c == '\n')
                return true;
            if (c != '\r')
                *l += c;
        }
    }
    // Sends the command; the last line of the reply (continued lines skipped).
    std::string ask(const std::string &command)
    {
        std::string c = command + "\r\n";
        send(s_, c.data(), c.size(), MSG_NOSIGNAL);
        return reply();
    }
    // The final line of a reply ("ddd text"); "" when the connection closed first.
    std::string reply()
    {
        std::string l;
        while (line(&l))
            if (l.size() >= 4 && isdigit((unsigned char)l[0]) && isdigit((unsigned char)l[1]) &&
                isdigit((unsigned char)l[2]) && l[3] == ' ')
                return l;
        return "";
    }
    bool closedByCard()
    {
        char c;
        return recv(s_, &c, 1, 0) <= 0;
    }

private:
    int s_ = -1;
    bool connected_ = false;
};

class FtpPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options, "ftpprint", &g_dir));
        chmod(g_dir.c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return key(0x080B0003u) == 4; }, &peer));
        ASSERT_NO_FATAL_FAILURE(createStackKeys(270));
        ASSERT_EQ(pmCreateDmKeys(), 0);
        ASSERT_EQ(vantor_ftpPrintInit(), 0);
        ASSERT_EQ(vantor_ftpPrintActv(), 0);
        ASSERT_GE(dmSetUint32(0x08011024u, 1, 0), 0);
        // FTP printing is off until it is switched on.
        EXPECT_EQ(key(cKeyTcpAppFTPCtrl), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(connectable(21)) << "a listener while FTP printing is off";
        ASSERT_GE(dmSetUint32(cKeyTcpAppFTPCtrl, 1, 0), 0);
        ASSERT_TRUE(waitFor([] { return connectable(21); }, 10000)) << "server state " << ftpServerState();
        ASSERT_TRUE(waitFor([] { return ftpServerState() == 5; }, 10000));
    }
    // Each case starts with the sessions of the one before ended: the card counts a closed
    // session until its task has cleaned up.
    void SetUp() override
    {
        ASSERT_TRUE(waitFor([] { return ftpClientCount() == 0; }, 20000)) << "sessions left: " << ftpClientCount();
    }
    // Every session has ended and cleaned up before the process goes.
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(waitFor([] { return ftpClientCount() == 0; }, 20000));
    }
    // The next job the printer spooled after `before`; "" when none came.
    static std::string nextJob(size_t before)
    {
        if (!waitFor([&] { return peer->spooled().size() > before; }, 20000))
            return "";
        Formatter::Spooled s = peer->spooled()[before];
        EXPECT_FALSE(s.abandoned);
        return readFile(s.path);
    }
};

TEST_F(FtpPrint, StoredFilesArriveByteForByte)
{
    std::string text;
    for (int k = 0; k < 3000; k++)
        text += "line " + std::to_string(k) + " of a plain text job\n";
    std::string binary;
    for (int k = 0; k < 400000; k++)
        binary += (char)(((uint32_t)k * 7919u) >> 3);
    std::string ps = "%!PS-Adobe-3.0\n/Courier findfont 12 scalefont setfont\nshowpage\n";
    std::string textFile = writeFile(text, "letter.txt"), binFile = writeFile(binary, "page.prn"),
                psFile = writeFile(ps, "page.ps");
    struct Case {
        const char *what;
        std::string command;
        std::string want;
    } cases[] = {
        {"curl, extended passive", "curl -sS -T " + textFile + " ftp://127.0.0.1/PORT1/", kTextPrefix + text},
        {"curl, passive", "curl -sS --disable-epsv -T " + binFile + " ftp://127.0.0.1/PORT1/", binary},
        {"curl, extended active", "curl -sS -P - -T " + binFile + " ftp://127.0.0.1/PORT1/", binary},
        {"curl, active", "curl -sS -P - --disable-eprt -T " + psFile + " ftp://127.0.0.1/", ps},
        {"lftp, passive", "lftp -e 'set cmd:fail-exit yes; cd PORT1; put " + textFile + "; quit' ftp://127.0.0.1",
         kTextPrefix + text},
        {"lftp, active",
         "lftp -e 'set cmd:fail-exit yes; set ftp:passive-mode no; put " + binFile + "; quit' ftp://127.0.0.1", binary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = peer->spooled().size();
        auto [status, output] = run("timeout 60 " + c.command);
        ASSERT_EQ(status, 0) << output;
        std::string got = nextJob(before);
        EXPECT_EQ(got.size(), c.want.size());
        EXPECT_TRUE(got == c.want) << "the spooled job differs";
    }
}

TEST_F(FtpPrint, ListingsShowThePrinterPort)
{
    struct Case {
        const char *url;
        const char *options;
        std::string want;
    } cases[] = {
        // curl takes listings in ASCII mode: the lines reach it without their carriage returns.
        {"ftp://127.0.0.1/", "", "d-w--w--w-   2 Netvora  public      512 Dec 2 2003 PORT\n"},
        {"ftp://127.0.0.1/", "-l", "PORT\n"},
        {"ftp://127.0.0.1/PORT1/", "", "..\n.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.options);
        auto [status, output] = run(std::string("timeout 30 curl -sS ") + c.options + " " + c.url);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, c.want);
    }
}

TEST_F(FtpPrint, ControlDialogueFollowsItsRules)
{
    Control c;
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.reply(), "220 FTP Server Ready");
    struct Case {
        const char *command, *reply;
    } cases[] = {
        {"LIST", "530 Authentication required."},
        {"CWD PORT1", "530 Authentication required."},
        {"USER anyone", "331 Enter password."},
        {"PASS anything", "230 User logged in."},
        {"CWD PORT1", "250 Changed directory to \"/PORT1\"."},
        {"PWD", "257 Current directory is \"/PORT1\"."},
        {"CWD ..", "250 Changed directory to \"/\"."},
        {"CWD DOWNLOAD", "550 No such file or directory."},
        {"CWD ABCDEFGHIJK", "550 Directory path length not supported."},
        {"TYPE A", "200 Type set to A, Using ASCII mode to transfer files."},
        {"TYPE X", "504 Parameter not accepted."},
        {"MODE S", "200 Stream mode okay."},
        {"SYST", "215 UNIX Type: L8."},
        {"RETR x", "500 Command unrecognized or unimplemented."},
        {"PORT 10,1,2,3,4,5", "504 Only client IP allowed in PORT command."},
        {"PORT 127,0,0,1,256,5", "504 Only client IP allowed in PORT command."},
        {"PORT 383,0,0,1,4,5", "504 Only client IP allowed in PORT command."},
        {"PORT 127,0,0,1,4,5", "200 Port command successful."},
        {"EPRT |1|127.0.0.1|1029|", "200 EPRT command successful."},
        {"EPRT |3|127.0.0.1|1029|", "504 Only client IP allowed in EPRT command."},
    };
    for (const Case &k : cases)
        EXPECT_EQ(c.ask(k.command), k.reply) << k.command;
    // Three passive ports in turn, counted across clients.
    std::vector<int> ports;
    for (int k = 0; k < 3; k++) {
        std::string r = c.ask("PASV");
        unsigned a, b, d, e, p1, p2;
        ASSERT_EQ(sscanf(r.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &a, &b, &d, &e, &p1, &p2), 6) << r;
        ports.push_back((int)(p1 * 256 + p2));
    }
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<int>{5120, 5121, 5122}));
    // Another host's address in EPRT ends the session (an IPv6 one too: the client's address only).
    EXPECT_EQ(c.ask("EPRT |1|10.1.2.3|1029|"), "504 Only client IP allowed in PORT command.");
    EXPECT_TRUE(c.closedByCard());
    Control six;
    ASSERT_TRUE(six.connected());
    EXPECT_EQ(six.reply(), "220 FTP Server Ready");
    EXPECT_EQ(six.ask("PASS x"), "230 User logged in.");
    EXPECT_EQ(six.ask("EPRT |2|::1|1029|"), "504 Only client IP allowed in PORT command.");
    EXPECT_TRUE(six.closedByCard());
}

TEST_F(FtpPrint, FifthClientIsRefused)
{
    std::vector<std::unique_ptr<Control>> clients;
    for (int k = 0; k < 4; k++) {
        clients.push_back(std::make_unique<Control>());
        ASSERT_TRUE(clients.back()->connected());
        EXPECT_EQ(clients.back()->reply(), "220 FTP Server Ready");
    }
    Control fifth;
    ASSERT_TRUE(fifth.connected());
    EXPECT_EQ(fifth.reply(), "421 Too many users logged in, closing control connection.");
    EXPECT_TRUE(fifth.closedByCard());
    // A client that leaves makes room for the next one.
    EXPECT_EQ(clients[0]->ask("QUIT"), "221 Goodbye.");
    EXPECT_TRUE(clients[0]->closedByCard());
    EXPECT_TRUE(waitFor(
        [] {
            Control next;
            return next.reply() == "220 FTP Server Ready";
        },
        10000));
    clients.clear();
    EXPECT_TRUE(waitFor([] { return ftpClientCount() == 0; }, 10000)) << "sessions left: " << ftpClientCount();
}

} // namespace
