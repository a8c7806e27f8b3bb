// The LPD server in a test process over the whole host path, with the formatter spooling what
// reaches the printer: the shared active-job count rises once and falls once per job, whatever
// its files, and with one job at a time a second receive-a-job command is refused while a job
// is active.
#include <arpa/inet.h>
#include <ctype.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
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
#include "lpdServer.h"
#include "iioMgr.h"
#include "nmLib.h"
#include "pmKeys.h"
#include "vslTaskLib.h"
#include "zvkhost.h"
#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "printTestSupport.h"

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;
std::string g_dir;
const uint32_t kIpv4Up = 0x08011024u, kIpv6Up = 0x08501002u, kIpv6Enabled = 0x08090035u;

// The server is done with every connection made to it so far (the probes of connectable()
// too): only its listener and closed ends are left.
bool serverSettled()
{
    for (auto [port, state] : connectionsOf({515}))
        if (state != 0x0A && state != 0x06 && state != 0x07)
            return false;
    return true;
}

// A job connection of a raw client to port 515.
class Job {
public:
    explicit Job(const std::string &command)
    {
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(515);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        struct timeval tv = {5, 0};
        setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(s_, (sockaddr *)&a, sizeof a) == 0)
            put(command);
    }
    ~Job() { close(s_); }
    void put(const std::string &bytes) { send(s_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The card's next byte: 0 or 0xFF; -1 when nothing came within the time-out or it closed.
    int answer()
    {
        unsigned char c;
        return recv(s_, &c, 1, 0) == 1 ? c : -1;
    }
    void end() { shutdown(s_, SHUT_WR); }

private:
    int s_ = -1;
};

class LpdServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options, "lpdserver", &g_dir));
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return key(0x080B0003u) == 4; }, &peer));
        ASSERT_NO_FATAL_FAILURE(createStackKeys(270));
        static uint32_t suV6; // IPv6 enabled: off until a test turns it on
        ASSERT_GE(dmCreateUint32(kIpv6Enabled, dmGetDefault, dmSetDefault, dmValDefault, 0, &suV6, 1), 0);
        static uint32_t single;
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigMultTcpConn, dmGetDefault, dmSetDefault, dmValDefault, 0, &single, 1),
                  0);
        ASSERT_EQ(pmCreateDmKeys(), 0);
        ASSERT_EQ(lpd_init_vantor(), 0);
        ASSERT_EQ(lpd_activate_vantor(), 0);
        ASSERT_GE(dmSetUint32(0x08011024u, 1, 0), 0);
        ASSERT_TRUE(waitFor([] { return connectable(515); }, 10000));
        ASSERT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 5000));
    }
    // Each test leaves the stacks as the others take them: IPv4 alone.
    void TearDown() override
    {
        dmSetUint32(kIpv6Enabled, 0, 0);
        dmSetUint32(kIpv6Up, 0, 0);
        EXPECT_TRUE(waitFor([] { return connectable(515) && serverSettled(); }, 10000));
    }
    static std::string nextJob(size_t before)
    {
        if (!waitFor([&] { return peer->spooled().size() > before; }, 20000))
            return "";
        return readFile(peer->spooled()[before].path);
    }
};

std::string subcommand(char kind, size_t count, const char *name)
{
    return std::string(1, kind) + std::to_string(count) + " " + name + "\n";
}

TEST_F(LpdServer, ActiveJobCountFallsOncePerJob)
{
    // Another service's job is active the whole time: the count must come back to it, not below.
    ASSERT_GE(dmSetUint32(mirlKeyTcpStatActiveConns, 1, 0), 0);
    struct Case {
        const char *what;
        bool abortAtEnd;
    } cases[] = {{"two data files, then the end", false}, {"two data files, then an abort", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = peer->spooled().size();
        Job job("\x02RAW\n");
        ASSERT_EQ(job.answer(), 0);
        EXPECT_EQ(key(mirlKeyTcpStatActiveConns), 2u) << "queued: raised once";
        std::string ctl = "Hhost\nPuser\nldfA001host\nldfB001host\n";
        job.put(subcommand(2, ctl.size(), "cfA001host"));
        ASSERT_EQ(job.answer(), 0);
        job.put(ctl + std::string(1, '\0'));
        ASSERT_EQ(job.answer(), 0);
        for (const char *data : {"first data file", "second data file"}) {
            job.put(subcommand(3, strlen(data), "dfA001host"));
            ASSERT_EQ(job.answer(), 0);
            job.put(std::string(data) + std::string(1, '\0'));
            ASSERT_EQ(job.answer(), 0);
            EXPECT_EQ(key(mirlKeyTcpStatActiveConns), 2u) << "a data file received is no job's end";
        }
        if (c.abortAtEnd)
            job.put("\x01\n");
        job.end();
        // A data file after a whole control/data pair starts a job of its own on the connection.
        EXPECT_EQ(nextJob(before), "first data file");
        EXPECT_EQ(nextJob(before + 1), "second data file");
        EXPECT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 1; }, 5000))
            << "count " << key(mirlKeyTcpStatActiveConns);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(key(mirlKeyTcpStatActiveConns), 1u) << "lowered more than once";
    }
    ASSERT_GE(dmSetUint32(mirlKeyTcpStatActiveConns, 0, 0), 0);
}

TEST_F(LpdServer, FilesInPiecesAreTaken)
{
    // A client's segments may cut a control-file line anywhere: the server waits for the rest.
    struct Case {
        const char *what;
        size_t piece; // bytes per send, a pause between sends
    } cases[] = {{"a byte at a time", 1}, {"three bytes at a time", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = peer->spooled().size();
        Job job("\x02RAW\n");
        ASSERT_EQ(job.answer(), 0);
        std::string ctl = "Hhost\nPuser\nJa job name\nldfA001host\n";
        job.put(subcommand(2, ctl.size(), "cfA001host"));
        ASSERT_EQ(job.answer(), 0);
        std::string data = "data of a job sent in pieces";
        std::string rest = ctl + std::string(1, '\0');
        for (size_t at = 0; at < rest.size(); at += c.piece) {
            job.put(rest.substr(at, c.piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(job.answer(), 0) << "the control file was not taken";
        job.put(subcommand(3, data.size(), "dfA001host"));
        ASSERT_EQ(job.answer(), 0);
        job.put(data + std::string(1, '\0'));
        ASSERT_EQ(job.answer(), 0);
        job.end();
        EXPECT_EQ(nextJob(before), data);
    }
}

TEST_F(LpdServer, OneJobAtATimeRefusesASecond)
{
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMultTcpConn, 1, 0), 0);
    {
        Job first("\x02RAW\n");
        ASSERT_EQ(first.answer(), 0);
        Job second("\x02RAW\n");
        EXPECT_EQ(second.answer(), 0xFF) << "a second job while one is active";
    }
    ASSERT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 5000));
    // Once the first has ended the next one is taken.
    Job third("\x02RAW\n");
    EXPECT_EQ(third.answer(), 0);
    third.end();
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMultTcpConn, 0, 0), 0);
}

// IPv6 is enabled and the IPv4 lease has come, so the server listens on an IPv6 socket that
// takes IPv4-mapped peers; then the IPv6 stack comes up while a whole job waits in the
// listener's queue, taken by the host's stack. The listener serves already: the job is
// printed and its client sees the end, not a reset.
TEST_F(LpdServer, JobQueuedAsTheIpv6StackComesUpIsPrinted)
{
    ASSERT_GE(dmSetUint32(kIpv6Enabled, 1, 0), 0);
    ASSERT_GE(dmSetUint32(kIpv4Up, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return !connectable(515); }, 10000));
    ASSERT_GE(dmSetUint32(kIpv4Up, 1, 0), 0);
    ASSERT_TRUE(waitFor([] { return connectable(515); }, 10000));
    ASSERT_TRUE(waitFor(serverSettled, 5000));
    int tid = suspendInSelect("mirllpd");
    ASSERT_NE(tid, -1);
    size_t before = peer->spooled().size();
    std::string data = "a job queued in the listener";
    std::string ctl = "Hhost\nPuser\nldfA001host\n";
    {
        Job job("\x02RAW\n");
        EXPECT_GE(dmSetUint32(kIpv6Up, 1, 0), 0);
        taskResume(tid);
        ASSERT_EQ(job.answer(), 0) << "the queued receive-job command: " << strerror(errno);
        job.put(subcommand(2, ctl.size(), "cfA001host"));
        ASSERT_EQ(job.answer(), 0);
        job.put(ctl + std::string(1, '\0'));
        ASSERT_EQ(job.answer(), 0);
        job.put(subcommand(3, data.size(), "dfA001host"));
        ASSERT_EQ(job.answer(), 0);
        job.put(data + std::string(1, '\0'));
        ASSERT_EQ(job.answer(), 0);
        job.end();
        EXPECT_EQ(nextJob(before), data) << "the queued job was not printed";
        errno = 0;
        EXPECT_EQ(job.answer(), -1);
        EXPECT_EQ(errno, 0) << "the client's end: " << strerror(errno);
    }
}

// The IPv6 stack comes up while a job is under way on the IPv4 listener (as the link-local
// address comes a moment after a fast lease): the job is printed whole and its client sees the
// end, not a reset; then the listener is opened again for IPv6 peers.
TEST_F(LpdServer, JobUnderWayAsTheIpv6StackComesUpIsPrinted)
{
    ASSERT_TRUE(waitFor(serverSettled, 5000));
    // the acknowledgement the server writes for each IPv6 state it takes
    static uint32_t ack;
    dmCreateUint32(cKeyTcpConfigTCPIPv6StateAck, dmGetDefault, dmSetDefault, dmValDefault, 0, &ack, 1);
    ASSERT_GE(dmSetUint32(cKeyTcpConfigTCPIPv6StateAck, 0, 0), 0);
    size_t before = peer->spooled().size();
    std::string data(200000, 'x');
    for (size_t k = 0; k < data.size(); k++)
        data[k] = (char)('a' + k % 23);
    std::string ctl = "Hhost\nPuser\nldfA002host\n";
    {
        Job job("\x02RAW\n");
        ASSERT_EQ(job.answer(), 0);
        job.put(subcommand(2, ctl.size(), "cfA002host"));
        ASSERT_EQ(job.answer(), 0);
        job.put(ctl + std::string(1, '\0'));
        ASSERT_EQ(job.answer(), 0);
        job.put(subcommand(3, data.size(), "dfA002host"));
        ASSERT_EQ(job.answer(), 0);
        job.put(data.substr(0, 1000));
        ASSERT_GE(dmSetUint32(kIpv6Enabled, 1, 0), 0);
        ASSERT_GE(dmSetUint32(kIpv6Up, 1, 0), 0);
        // the notification is taken while the job is open
        ASSERT_TRUE(waitFor([] { return key(cKeyTcpConfigTCPIPv6StateAck) == 0x201; }, 10000));
        job.put(data.substr(1000) + std::string(1, '\0'));
        ASSERT_EQ(job.answer(), 0) << "the data file's end: " << strerror(errno);
        job.end();
        EXPECT_EQ(nextJob(before), data) << "the job was not printed whole";
        errno = 0;
        EXPECT_EQ(job.answer(), -1);
        EXPECT_EQ(errno, 0) << "the client's end: " << strerror(errno);
    }
    EXPECT_TRUE(waitFor(
        [] {
            int s = socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(515);
            a.sin6_addr = in6addr_loopback;
            bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
            close(s);
            return ok;
        },
        10000))
        << "no IPv6 listener after the job";
}

} // namespace
