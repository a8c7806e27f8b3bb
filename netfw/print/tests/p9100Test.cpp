// The raw print server in a test process over the whole host path, with the formatter spooling
// what reaches the printer and the real nc as the client (in a network namespace of its own):
// a job arrives byte for byte and the counters move; the interlock holds the client until the
// printer acknowledges; three ports at once; a stalled client is cut off; refused peers; the
// same over IPv6.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "nmLib.h"
#include "p9100.h"
#include "pmKeys.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "zvkhost.h"
#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "printTestSupport.h"

extern char **environ;

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;
std::string g_dir;
std::string text(uint32_t k)
{
    char buffer[64] = "";
    dmGetString(k, buffer, sizeof buffer, 0);
    return buffer;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < n; k++) {
        x = x * 1103515245u + 12345u;
        s[k] = (char)(x >> 16);
    }
    return s;
}

std::string writeJob(const std::string &data, const char *name)
{
    std::string path = g_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// nc -N to a port with the file as its input; the child's pid.
pid_t startNc(const std::string &file, int port, const char *host = "127.0.0.1")
{
    std::string command = std::string("exec nc -N ") + (strchr(host, ':') != nullptr ? "-6 " : "") + host + " " +
                          std::to_string(port) + " < " + file + " > /dev/null";
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char *const *)argv, environ);
    return pid;
}

// The exit status of nc, or -1 when it is still running after the wait.
int waitNc(pid_t pid, int milliseconds)
{
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, milliseconds))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

const std::initializer_list<int> kServerPorts = {9100, 3000, 3001, 3002};

// The server has taken every connection made to it so far and is done with each (the probes
// of connectable() are connections too): only listeners and closed ends are left, and no
// connection counts as active.
bool serverSettled()
{
    for (auto [port, state] : connectionsOf(kServerPorts))
        if (state != 0x0A && state != 0x06 && state != 0x07)
            return false;
    return key(mirlKeyTcpStatActiveConns) == 0;
}

// Whether the server still holds its end of the one client connection on the port open.
bool serverHoldsClient(int port)
{
    for (auto [local, state] : connectionsOf({port}))
        if (local == port && (state == 0x01 || state == 0x08))
            return true;
    return false;
}

// What a read of the client's end says: true when the server closed it (end of stream or
// reset), false when the read only timed out.
bool closedByServer(int s, int seconds)
{
    struct timeval tv = {seconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t n = recv(s, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A spooled job that holds exactly these bytes.
bool spooledAs(const std::string &data, size_t from)
{
    std::vector<Formatter::Spooled> all = peer->spooled();
    for (size_t k = from; k < all.size(); k++)
        if (!all[k].abandoned && readFile(all[k].path) == data)
            return true;
    return false;
}

class RawPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options, "p9100", &g_dir));
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return key(0x080B0003u) == 4; }, &peer));
        // What the network configuration holds; both stacks come up after the server starts
        // (the listeners then take IPv6 and IPv4-mapped peers).
        ASSERT_NO_FATAL_FAILURE(createStackKeys(2));
        static uint32_t suV6, list;
        ASSERT_GE(dmCreateUint32(0x08090035u, dmGetDefault, dmSetDefault, dmValDefault, 0, &suV6, 1), 0);
        uint32_t none[2] = {0, 0};
        ASSERT_GE(dmCreateStruct(kAccessList, accessGet, accessSet, dmValDefault, none, 8, &list, 10), 0);
        ASSERT_EQ(vantor_p9100init(), 0);
        ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 3000, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 3001, 1), 0);
        ASSERT_GE(dmSetUint32(mirlKeyp9100RawPortIndex, 2, 0), 0);
        ASSERT_EQ(pmCreateDmKeys(), 0); // the service table the server registers in
        ASSERT_EQ(vantor_p9100actv(), 0);
        EXPECT_FALSE(connectable(9100)) << "no listener before the stack is up";
        ASSERT_GE(dmSetUint32(0x08501002u, 1, 0), 0);
        ASSERT_GE(dmSetUint32(0x08011024u, 1, 0), 0);
        ASSERT_TRUE(waitFor([] { return connectable(9100) && connectable(3000) && connectable(3001); }, 10000));
        // The probes were jobs of their own (empty); let them end.
        ASSERT_TRUE(waitFor(serverSettled, 5000));
    }
    // What earlier tests left (their probes and clients) is done with before a test counts.
    void SetUp() override { ASSERT_TRUE(waitFor(serverSettled, 10000)); }
};

TEST_F(RawPrint, KeysValidateAsConfigured)
{
    struct Case {
        uint32_t key, value;
        int result;
    } cases[] = {
        {mirlKeyp9100RawPort, 0, 0},    {mirlKeyp9100RawPort, 2999, -1},      {mirlKeyp9100RawPort, 3000, 0},
        {mirlKeyp9100RawPort, 9000, 0}, {mirlKeyp9100RawPort, 9001, -1},      {mirlKeyp9100RawPort, 9100, -1},
        {mirlKeyp9100RawPort, 9600, 0}, {mirlKeyp9100RawPort, 1, -1},         {mirlKeyp9100BPPort, 1, 0},
        {mirlKeyp9100BPPort, 2, -1},    {mirlKeyp9100BPPort, 0xFFFFFFFFu, 0}, {mirlKeyp9100Reset, 2, -1},
        {mirlKeyp9100Reset, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(p9100ValidateKeys(c.key, &c.value, 4), c.result);
    }
    EXPECT_EQ(key(mirlKeyp9100Ctrl), 1u);
    EXPECT_EQ(key(mirlKeyp9100BPPort), 1u);
}

TEST_F(RawPrint, JobThroughNcArrivesByteForByteAndCountersMove)
{
    size_t before = peer->spooled().size();
    uint32_t jobs = key(mirlKeyTcpStatConnsAccepts), bytes = key(mirlKeyTcpStatTotalBytesRecvd),
             resets = key(mirlKeyTcpStatConnsRefused);
    std::string job = pattern(5u << 20, 1);
    std::string file = writeJob(job, "five.prn");
    pid_t nc = startNc(file, 9100);
    ASSERT_EQ(waitNc(nc, 60000), 0);
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() > before; }, 20000));
    // The client's end closed first: the counters move as the server ends the connection.
    ASSERT_TRUE(waitFor(serverSettled, 5000));
    Formatter::Spooled s = peer->spooled()[before];
    EXPECT_FALSE(s.abandoned);
    EXPECT_EQ(s.bytes, job.size());
    EXPECT_TRUE(readFile(s.path) == job) << "the spooled job differs";
    EXPECT_EQ(key(mirlKeyTcpStatConnsAccepts), jobs + 1);
    EXPECT_EQ(key(mirlKeyTcpStatTotalBytesRecvd), bytes + job.size());
    EXPECT_EQ(key(mirlKeyTcpStatConnsRefused), resets);
    EXPECT_EQ(key(mirlKeyTcpStatActiveConns), 0u);
    EXPECT_EQ(key(mirlKeyp9100Busy), 0u);
    EXPECT_EQ(text(mirlKeyTcpLastJobInetAddress), "127.0.0.1");
}

// Each pass hands the data to the backplane task with a give made under the task lock: the task
// runs once the lock is given up, and is not woken first only to find the lock held (two task
// switches each pass). Some wake-ups still find it held (the printer's, coming while a pass holds
// the lock): about 30 here, against 500 when each pass woke the task at once.
TEST_F(RawPrint, APassWakesTheBackplaneTaskOnlyOnceTheLockIsGivenUp)
{
    size_t before = peer->spooled().size();
    std::string job = pattern(8u << 20, 3);
    std::string file = writeJob(job, "eight.prn");
    unsigned gateWaits = zvkhostGateWaits();
    pid_t nc = startNc(file, 9100);
    ASSERT_EQ(waitNc(nc, 60000), 0);
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() > before; }, 20000));
    ASSERT_TRUE(waitFor(serverSettled, 5000));
    EXPECT_EQ(peer->spooled()[before].bytes, job.size());
    // A pass takes at most a window (64240 bytes): at least 130 passes.
    unsigned waits = zvkhostGateWaits() - gateWaits;
    printf("%u wake-ups into the held task lock for %zu passes at least\n", waits, job.size() / 64240);
    EXPECT_LT(waits, job.size() / 64240);
}

TEST_F(RawPrint, JobOverIpv6ArrivesByteForByte)
{
    size_t before = peer->spooled().size();
    uint32_t peers = key(mirlKeyTcpStatIPv6Peers);
    std::string job = pattern(3u << 20, 3);
    ASSERT_EQ(waitNc(startNc(writeJob(job, "six.prn"), 9100, "::1"), 60000), 0);
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() > before; }, 20000));
    Formatter::Spooled s = peer->spooled()[before];
    EXPECT_FALSE(s.abandoned);
    EXPECT_TRUE(readFile(s.path) == job) << "the spooled job differs";
    EXPECT_EQ(key(mirlKeyTcpStatIPv6Peers), peers + 1);
    EXPECT_EQ(text(mirlKeyTcpLastJobInetAddress), "::1");
}

TEST_F(RawPrint, InterlockHoldsTheClientUntilThePrinterAcknowledges)
{
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigInterLockMode, 1, 0), 0);
    peer->options().ackEndOfJob = false;
    size_t before = peer->spooled().size();
    pid_t nc = startNc(writeJob(pattern(300000, 2), "interlock.prn"), 9100);
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() > before; }, 20000));
    // The job's end reached the printer and the server has gone back to its select: had it
    // let the client go without the acknowledgement, its end would be closed now.
    ASSERT_TRUE(waitFor([] { return taskSleepsInSelect("mirlp9100"); }, 5000));
    EXPECT_TRUE(serverHoldsClient(9100)) << "the client was let go before the acknowledgement";
    EXPECT_EQ(waitNc(nc, 0), -1) << "the client left before the acknowledgement";
    EXPECT_EQ(key(mirlKeyTcpStatActiveConns), 1u);
    Formatter::Spooled s = peer->spooled()[before];
    peer->sendBackChannel(s.channel, nullptr, 0, 2, s.jobId);
    EXPECT_EQ(waitNc(nc, 5000), 0);
    peer->options().ackEndOfJob = true;
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigInterLockMode, 0, 0), 0);
    EXPECT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 5000));
    EXPECT_EQ(s.bytes, 300000u);
}

TEST_F(RawPrint, ThreeClientsOnThreePortsPrintAtOnce)
{
    size_t before = peer->spooled().size();
    const int ports[3] = {9100, 3000, 3001};
    std::string jobs[3];
    pid_t nc[3];
    for (int k = 0; k < 3; k++) {
        jobs[k] = pattern(1000000 + 1000 * k, 10 + k);
        nc[k] = startNc(writeJob(jobs[k], ("three" + std::to_string(k)).c_str()), ports[k]);
    }
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(waitNc(nc[k], 60000), 0) << ports[k];
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() >= before + 3; }, 20000));
    for (int k = 0; k < 3; k++)
        EXPECT_TRUE(spooledAs(jobs[k], before)) << "the job of port " << ports[k];
}

TEST_F(RawPrint, StalledClientIsCutOffAfterTheIdleTimeOut)
{
    uint32_t resets = key(mirlKeyTcpStatConnsRefused);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0);
    // The card's idle timer starts no earlier than the data it receives: on its clock, the
    // cut comes at least the 2 s of the time-out after this tick.
    uint32_t sent = tickGet();
    ASSERT_EQ(send(s, "half a job", 10, 0), 10);
    auto closed = [s] {
        char c;
        ssize_t n = recv(s, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    };
    EXPECT_GE(stepUntil(closed, 20000, 250, 5), 0) << "not cut off within 20 s of the card's clock";
    uint32_t waited = tickGet() - sent;
    close(s);
    EXPECT_GE(waited, 2u * (uint32_t)sysClkRateGet()) << "cut off before the time-out of 2 s";
    EXPECT_TRUE(waitFor([&] { return key(mirlKeyTcpStatConnsRefused) == resets + 1; }, 5000));
    EXPECT_EQ(text(mirlKeyTcpStatAbortReason), "idle timeout");
    EXPECT_TRUE(waitFor(serverSettled, 5000));
    // The server goes on serving.
    size_t before = peer->spooled().size();
    std::string job = pattern(5000, 7);
    EXPECT_EQ(waitNc(startNc(writeJob(job, "after.prn"), 9100), 20000), 0);
    EXPECT_TRUE(waitFor([&] { return spooledAs(job, before); }, 20000));
}

TEST_F(RawPrint, ResetRequestAbortsTheConnectionAndReadsBackZero)
{
    uint32_t resets = key(mirlKeyTcpStatConnsRefused);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(send(s, "part", 4, 0), 4);
    ASSERT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 1; }, 5000));
    ASSERT_GE(dmSetUint32(mirlKeyp9100Reset, 1, 0), 0);
    EXPECT_EQ(key(mirlKeyp9100Reset), 0u) << "every write of 1 is a new request";
    EXPECT_TRUE(closedByServer(s, 10)) << "the connection was not aborted";
    close(s);
    EXPECT_TRUE(waitFor([&] { return key(mirlKeyTcpStatConnsRefused) == resets + 1; }, 5000));
    EXPECT_EQ(text(mirlKeyTcpStatAbortReason), "local application reset");
    EXPECT_EQ(key(mirlKeyTcpStatActiveConns), 0u);
}

// A read of a client's end once the server is done with it: 0 for an orderly end, -1 with errno
// for a reset or 10 s without one.
ssize_t clientEnd(int s)
{
    struct timeval tv = {10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    errno = 0;
    return recv(s, &c, 1, 0);
}

// The IPv4 stack comes up under the IPv6 listeners (as a lease comes after the link-local
// address) while a whole job waits in a listener's queue, taken by the host's stack: the
// notification and the connection are both there when the server looks. The listeners serve
// IPv4 already; the job is printed and its client sees the end, not a reset.
TEST_F(RawPrint, JobQueuedAsTheIpv4StackComesUpIsPrinted)
{
    ASSERT_GE(dmSetUint32(0x08011024u, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return connectable(9100); }, 10000));
    ASSERT_TRUE(waitFor(serverSettled, 5000));
    int tid = suspendInSelect("mirlp9100");
    ASSERT_NE(tid, -1);
    size_t before = peer->spooled().size();
    std::string job = pattern(100000, 21);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = connect(s, (sockaddr *)&a, sizeof a) == 0 &&
                send(s, job.data(), job.size(), 0) == (ssize_t)job.size() && shutdown(s, SHUT_WR) == 0;
    EXPECT_GE(dmSetUint32(0x08011024u, 1, 0), 0);
    taskResume(tid);
    ASSERT_TRUE(sent) << "the job did not go into the listener's queue: " << strerror(errno);
    EXPECT_TRUE(waitFor([&] { return spooledAs(job, before); }, 20000)) << "the queued job was not printed";
    EXPECT_EQ(clientEnd(s), 0) << "the client's end: " << strerror(errno);
    close(s);
}

// A client connected to 127.0.0.1:9100 (-1 when none).
int rawClient()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Whether a client reaches [::1]:port.
bool connectable6(int port)
{
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons((uint16_t)port);
    a.sin6_addr = in6addr_loopback;
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

// The IPv6 stack comes up under IPv4 listeners while a job is under way (as the link-local
// address comes a moment after a fast lease): the listeners are opened again for IPv6 once the
// job has ended, and the job is printed whole, its client seeing the end, not a reset.
TEST_F(RawPrint, JobUnderWayAsTheIpv6StackComesUpIsPrinted)
{
    ASSERT_GE(dmSetUint32(0x08501002u, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return !connectable6(9100) && connectable(9100); }, 10000)) << "no IPv4 listeners";
    ASSERT_TRUE(waitFor(serverSettled, 5000));
    size_t before = peer->spooled().size();
    std::string job = pattern(2u << 20, 23);
    int s = rawClient();
    ASSERT_GE(s, 0) << strerror(errno);
    size_t half = job.size() / 2;
    ASSERT_EQ(send(s, job.data(), half, 0), (ssize_t)half);
    ASSERT_TRUE(waitFor([] { return key(mirlKeyp9100Busy) == 1; }, 10000));
    ASSERT_GE(dmSetUint32(0x08501002u, 1, 0), 0);
    // the notification is taken while the job is still open (or the job is ended by it)
    ASSERT_TRUE(waitFor([] { return (p9100State() & P9100_STATE_RESTART_IDLE) || key(mirlKeyp9100Busy) == 0; }, 10000));
    bool sent =
        send(s, job.data() + half, job.size() - half, 0) == (ssize_t)(job.size() - half) && shutdown(s, SHUT_WR) == 0;
    EXPECT_TRUE(sent) << strerror(errno);
    EXPECT_TRUE(waitFor([&] { return spooledAs(job, before); }, 20000)) << "the job was not printed whole";
    EXPECT_EQ(clientEnd(s), 0) << "the client's end: " << strerror(errno);
    close(s);
    // then the listeners take IPv6 peers
    ASSERT_TRUE(waitFor(serverSettled, 10000));
    std::string second = pattern(4096, 24);
    before = peer->spooled().size();
    EXPECT_TRUE(waitFor([&] { return waitNc(startNc(writeJob(second, "v6up.prn"), 9100, "::1"), 20000) == 0; }, 20000));
    EXPECT_TRUE(waitFor([&] { return spooledAs(second, before); }, 20000));
}

TEST_F(RawPrint, ExtraPortRowChangeMovesItsListener)
{
    ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 3002, 1), 0);
    EXPECT_TRUE(waitFor([] { return connectable(3002) && !connectable(3001); }, 5000));
    EXPECT_TRUE(connectable(9100) && connectable(3000));
    ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 3001, 1), 0);
    EXPECT_TRUE(waitFor([] { return connectable(3001) && !connectable(3002); }, 5000));
    EXPECT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 5000));
}

// Connects from one local address to another; the connected socket.
int connectFrom(const char *from, const char *to, int port)
{
    int family = strchr(to, ':') != nullptr ? AF_INET6 : AF_INET;
    sockaddr_storage a = {}, b = {};
    socklen_t length;
    if (family == AF_INET6) {
        auto *x = (sockaddr_in6 *)&a, *y = (sockaddr_in6 *)&b;
        x->sin6_family = y->sin6_family = AF_INET6;
        inet_pton(AF_INET6, from, &x->sin6_addr);
        inet_pton(AF_INET6, to, &y->sin6_addr);
        y->sin6_port = htons((uint16_t)port);
        length = sizeof(sockaddr_in6);
    } else {
        auto *x = (sockaddr_in *)&a, *y = (sockaddr_in *)&b;
        x->sin_family = y->sin_family = AF_INET;
        x->sin_addr.s_addr = inet_addr(from);
        y->sin_addr.s_addr = inet_addr(to);
        y->sin_port = htons((uint16_t)port);
        length = sizeof(sockaddr_in);
    }
    int s = socket(family, SOCK_STREAM, 0);
    if (bind(s, (sockaddr *)&a, length) != 0 || connect(s, (sockaddr *)&b, length) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST_F(RawPrint, PeersRefusedByTheAccessListAreRefused)
{
    ASSERT_EQ(system("ip addr replace 10.9.9.1/32 dev lo && ip addr replace 10.9.9.2/32 dev lo && "
                     "ip -6 addr replace fd00::1/128 dev lo nodad && ip -6 addr replace fd00::2/128 dev lo nodad"),
              0);
    uint32_t allowed[2] = {inet_addr("10.9.9.1"), 0};
    ASSERT_GE(dmSetStruct(kAccessList, allowed, 8, 0), 0);
    struct Case {
        const char *from, *to;
        uint32_t refusedAddress, ipv6Peers; // what the counters say afterwards
    } cases[] = {
        {"10.9.9.2", "10.9.9.1", inet_addr("10.9.9.2"), 0}, // an IPv4-mapped peer outside the list
        {"fd00::2", "fd00::1", 0, 0}, // an IPv6 peer: no element of the list matches it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        uint32_t refused = key(mirlKeyTcpStatConnsDenied), jobs = key(mirlKeyTcpStatConnsAccepts),
                 peers = key(mirlKeyTcpStatIPv6Peers);
        dmSetIpAddr(mirlKeyTcpStatDeniedIP, 0xFFFFFFFFu, 0);
        int s = connectFrom(c.from, c.to, 9100);
        ASSERT_GE(s, 0);
        send(s, "not for you", 11, MSG_NOSIGNAL);
        EXPECT_TRUE(closedByServer(s, 10)) << "the refused peer stays connected";
        close(s);
        EXPECT_TRUE(waitFor(serverSettled, 5000));
        EXPECT_EQ(key(mirlKeyTcpStatConnsDenied), refused + 1);
        EXPECT_EQ(key(mirlKeyTcpStatConnsAccepts), jobs);
        EXPECT_EQ(key(mirlKeyTcpStatIPv6Peers), peers + c.ipv6Peers);
        uint32_t address = 0;
        dmGetIpAddr(mirlKeyTcpStatDeniedIP, &address, 0);
        EXPECT_EQ(address, c.refusedAddress);
        EXPECT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 5000));
    }
    uint32_t none[2] = {0, 0};
    dmSetStruct(kAccessList, none, 8, 0);
    // Loopback is let through whatever the list says.
    EXPECT_TRUE(connectable(9100));
}

} // namespace
