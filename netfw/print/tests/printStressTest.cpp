// Jobs of several clients at once on one print channel: LPD jobs on port 515 and raw jobs on
// 9100, 3000 and 3001, each sent in pieces of random sizes at random moments, over the whole
// backplane with the formatter spooling into few print buffers. Every job must land in a spool
// file of its own holding exactly its bytes: no byte of another job, nothing twice, nothing lost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "steppedClock.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "lpdServer.h"
#include "nmLib.h"
#include "p9100.h"
#include "pmKeys.h"
#include "zvkhost.h"
#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "printTestSupport.h"
#include "cardCalls.h"

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;
std::string g_dir;
// A job's bytes: its number first, then a pattern of its own.
std::string jobBytes(int number, size_t size, std::mt19937 &rng)
{
    std::string s(size, 0);
    uint32_t x = (uint32_t)rng();
    for (size_t k = 0; k < size; k++) {
        x = x * 1103515245u + 12345u;
        s[k] = (char)(x >> 16);
    }
    char head[16];
    int n = snprintf(head, sizeof head, "JOB %05d ", number);
    s.replace(0, (size_t)n < size ? (size_t)n : size, head, (size_t)n < size ? (size_t)n : size);
    return s;
}

// Sends the bytes in pieces of random sizes, now and then after a short pause.
bool sendInPieces(int s, const std::string &bytes, std::mt19937 &rng)
{
    static const size_t kSizes[] = {1, 7, 100, 1460, 4096, 20000, 64240, 100000};
    size_t at = 0;
    while (at < bytes.size()) {
        size_t n = kSizes[rng() % (sizeof kSizes / sizeof kSizes[0])];
        if (n > bytes.size() - at)
            n = bytes.size() - at;
        ssize_t w = send(s, bytes.data() + at, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        at += (size_t)w;
        if (rng() % 8 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
    return true;
}

// The card's next byte on an LPD job connection: 0 or 0xFF; -1 when it closed or time ran out.
int answer(int s)
{
    unsigned char c;
    return recv(s, &c, 1, 0) == 1 ? c : -1;
}

// Waits until the server has closed its end (the job's data all taken).
bool closedByServer(int s)
{
    char c[256];
    for (;;) {
        ssize_t n = recv(s, c, sizeof c, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

bool selected(int fd, bool forWrite)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {5, 0};
    return (forWrite ? zvk_select(fd + 1, nullptr, &set, nullptr, &tv)
                     : zvk_select(fd + 1, &set, nullptr, nullptr, &tv)) == 1;
}

// PML requests to the printer, one after the other, until told to stop: datagrams cross the
// backplane beside the print data. The number answered.
int pmlTraffic(const std::atomic<bool> &stop)
{
    int fd = zvk_open("/dev/vude/pmlRequest.0", 2, 0);
    if (fd < 0)
        return -1;
    static const uint8_t kGet[] = {0x00, 0x00, 0x04, 1, 1, 3, 6};
    int answered = 0;
    while (!stop && selected(fd, true) && zvk_write(fd, kGet, sizeof kGet) == (ssize_t)sizeof kGet) {
        char reply[256];
        if (!selected(fd, false) || zvk_read(fd, reply, sizeof reply) <= 0)
            break;
        answered++;
    }
    zvk_close(fd);
    return answered;
}

// One LPD job on its own connection to queue RAW: a control file, then the data file.
std::string lpdJob(const std::string &data, int number, std::mt19937 &rng)
{
    int s = connectTo(515);
    if (s < 0)
        return "no connection to 515";
    std::string error;
    char name[32];
    snprintf(name, sizeof name, "dfA%03dstress", number % 1000);
    std::string ctl = std::string("Hstress\nPuser\nl") + name + "\n";
    const std::string steps[] = {
        "\x02RAW\n",
        "\x02" + std::to_string(ctl.size()) + " cfA" + std::string(name + 3) + "\n",
        ctl + std::string(1, '\0'),
        "\x03" + std::to_string(data.size()) + " " + name + "\n",
    };
    for (const std::string &step : steps) {
        if (!sendInPieces(s, step, rng) || answer(s) != 0) {
            error = "LPD job " + std::to_string(number) + ": not acknowledged at " + std::to_string(step[0]);
            break;
        }
    }
    if (error.empty() && (!sendInPieces(s, data + std::string(1, '\0'), rng) || answer(s) != 0))
        error = "LPD job " + std::to_string(number) + ": its data file was not acknowledged";
    shutdown(s, SHUT_WR);
    if (error.empty() && !closedByServer(s))
        error = "LPD job " + std::to_string(number) + ": the server kept the connection";
    close(s);
    return error;
}

// One raw job on a port: the data, then the client's end.
std::string rawJob(const std::string &data, int port, int number, std::mt19937 &rng)
{
    int s = connectTo(port);
    if (s < 0)
        return "no connection to " + std::to_string(port);
    std::string error;
    if (!sendInPieces(s, data, rng))
        error = "raw job " + std::to_string(number) + ": sending failed";
    shutdown(s, SHUT_WR);
    if (error.empty() && !closedByServer(s))
        error = "raw job " + std::to_string(number) + ": the server kept the connection";
    close(s);
    return error;
}

// Where a spooled file departs from the job it begins like, and whose bytes it holds there.
std::string describe(const std::string &got, const std::map<std::string, int> &sent,
                     const std::vector<std::string> &jobs)
{
    int number = -1;
    if (got.size() >= 10 && sscanf(got.c_str(), "JOB %05d ", &number) != 1)
        number = -1;
    if (number < 0 || number >= (int)jobs.size())
        return std::to_string(got.size()) + " bytes of no job";
    const std::string &want = jobs[(size_t)number];
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    std::string text = "job " + std::to_string(number) + ": " + std::to_string(got.size()) + " bytes of " +
                       std::to_string(want.size()) + ", first difference at " + std::to_string(at);
    // The next 64 bytes found in another job (or earlier in the same one)?
    if (at < got.size()) {
        std::string piece = got.substr(at, 64);
        for (size_t k = 0; k < jobs.size(); k++) {
            size_t where = jobs[k].find(piece);
            if (where != std::string::npos) {
                text += ", there it holds job " + std::to_string(k) + "'s bytes from " + std::to_string(where);
                break;
            }
        }
    }
    (void)sent;
    return text;
}

class PrintStress : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options, "printstress", &g_dir));
        // Few print buffers: each comes back and is lent again many times within a job.
        options.spoolBuffers = 2;
        options.pmlUnknownObjects = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return key(0x080B0003u) == 4; }, &peer));
        ASSERT_NO_FATAL_FAILURE(createStackKeys(270));
        static uint32_t suV6, single, list;
        ASSERT_GE(dmCreateUint32(0x08090035u, dmGetDefault, dmSetDefault, dmValDefault, 0, &suV6, 1), 0);
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigMultTcpConn, dmGetDefault, dmSetDefault, dmValDefault, 0, &single, 1),
                  0);
        uint32_t none[2] = {0, 0};
        ASSERT_GE(dmCreateStruct(kAccessList, accessGet, accessSet, dmValDefault, none, 8, &list, 10), 0);
        ASSERT_EQ(pmCreateDmKeys(), 0);
        ASSERT_EQ(lpd_init_vantor(), 0);
        ASSERT_EQ(lpd_activate_vantor(), 0);
        ASSERT_EQ(vantor_p9100init(), 0);
        ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 3000, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 3001, 1), 0);
        ASSERT_GE(dmSetUint32(mirlKeyp9100RawPortIndex, 2, 0), 0);
        ASSERT_EQ(vantor_p9100actv(), 0);
        ASSERT_GE(dmSetUint32(0x08011024u, 1, 0), 0);
        ASSERT_TRUE(waitFor(
            [] { return connectable(515) && connectable(9100) && connectable(3000) && connectable(3001); }, 10000));
        // The probes were empty jobs of their own; let them end.
        ASSERT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 10000));
    }
};

TEST_F(PrintStress, ConcurrentJobsLandWholeAndApart)
{
    const int kClients = 4;
    const int kJobsEach = 20;
    size_t before = peer->spooled().size();
    std::vector<std::string> jobs(kClients * kJobsEach);
    std::vector<std::string> errors(kClients);
    std::random_device seed;
    unsigned base = seed();
    SCOPED_TRACE("seed " + std::to_string(base));
    std::atomic<bool> stop{false};
    int pmlAnswered = 0;
    std::thread pml([&] { pmlAnswered = pmlTraffic(stop); });
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++)
        clients.emplace_back([&, c] {
            std::mt19937 rng(base + (unsigned)c);
            // Client 0 prints with LPD; the others on a raw port each.
            static const int kPorts[] = {515, 9100, 3000, 3001};
            for (int j = 0; j < kJobsEach && errors[c].empty(); j++) {
                int number = c * kJobsEach + j;
                static const size_t kSizes[] = {1, 1000, 65532, 65533, 131064, 300000, 507200};
                size_t size = kSizes[rng() % (sizeof kSizes / sizeof kSizes[0])];
                jobs[(size_t)number] = jobBytes(number, size < 16 ? 16 : size, rng);
                errors[c] = kPorts[c] == 515 ? lpdJob(jobs[(size_t)number], number, rng)
                                             : rawJob(jobs[(size_t)number], kPorts[c], number, rng);
            }
        });
    for (std::thread &t : clients)
        t.join();
    stop = true;
    pml.join();
    EXPECT_GT(pmlAnswered, 0) << "no PML request was answered beside the jobs";
    for (const std::string &e : errors)
        EXPECT_EQ(e, "");
    size_t total = jobs.size();
    EXPECT_TRUE(waitFor([&] { return peer->spooled().size() >= before + total; }, 60000))
        << peer->spooled().size() - before << " of " << total << " jobs spooled";
    std::map<std::string, int> sent;
    for (size_t k = 0; k < jobs.size(); k++)
        sent[jobs[k]] = (int)k;
    std::vector<int> seen(jobs.size(), 0);
    std::vector<Formatter::Spooled> all = peer->spooled();
    for (size_t k = before; k < all.size(); k++) {
        std::string got = readFile(all[k].path);
        auto it = sent.find(got);
        if (it == sent.end()) {
            ADD_FAILURE() << all[k].path << " is no job sent: " << describe(got, sent, jobs);
            continue;
        }
        EXPECT_FALSE(all[k].abandoned) << all[k].path;
        seen[(size_t)it->second]++;
    }
    for (size_t k = 0; k < jobs.size(); k++)
        EXPECT_EQ(seen[k], 1) << "job " << k << " of " << jobs[k].size() << " bytes";
    EXPECT_EQ(peer->strayBuffers(), 0u) << "print buffers the card handed back twice";
    EXPECT_TRUE(waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 10000));
}

} // namespace
