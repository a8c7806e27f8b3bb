// Job streams against the formatter over the whole host path: a job written through the
// stream reaches the printer byte for byte and its end of job is acknowledged; the kinds,
// the sizes and the statuses of both flavours.
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "steppedClock.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "jobStream.h"
#include "nmLib.h"
#include "printTestSupport.h"
#include "qvBuf.h"
#include "zbufLib.h"
#include "zvkhost.h"

extern "C" int zvk_select(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;

bool ready(int fd, bool forWrite, int ms = 3000)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return (forWrite ? zvk_select(fd + 1, nullptr, &set, nullptr, &tv)
                     : zvk_select(fd + 1, &set, nullptr, nullptr, &tv)) == 1;
}

uint32_t opensOf(const char *name)
{
    uint32_t n = 0;
    for (const Vude::Registration &r : vude->registrations())
        if (r.name == name)
            n += r.openCount;
    return n;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, 0);
    uint32_t x = seed + 17;
    for (size_t k = 0; k < n; k++) {
        x = x * 1103515245u + 12345u;
        s[k] = (char)(x >> 16);
    }
    return s;
}

// Every channel the tests open is registered: the printer maps them one by one.
bool channelsMapped()
{
    for (const char *name : {"tcpip.0", "print.0", "ipp.0", "priority.0", "menu", "config"})
        if (!vude->isRegistered(name))
            return false;
    return true;
}

class JobStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options));
        options.relendPrintBuffers = true;
        options.ackFlush = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return channelsMapped(); }, &peer));
    }
};

TEST_F(JobStreams, KindsOpenTheirChannels)
{
    struct Case {
        uint32_t kind;
        const char *byHandle;
        const char *byDescriptor; // null: refused with errno 22
    } cases[] = {
        {0, "tcpip.0", "print.0"}, {25, "menu", "menu"},          {26, "config", "config"}, {27, "tcpip.0", "tcpip.0"},
        {28, "tcpip.0", "ipp.0"},  {29, "tcpip.0", "priority.0"}, {30, "tcpip.0", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        vantor_resource_t *h = nullptr;
        ASSERT_EQ(qvJobStreamOpen(&h, c.kind), 0u);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(opensOf(c.byHandle), 1u);
        EXPECT_EQ(qvJobStreamClose(&h), 0u);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(opensOf(c.byHandle), 0u);
        errnoSet(0);
        int fd = qvNgJobStreamOpen(c.kind);
        if (c.byDescriptor == nullptr) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errnoGet(), 22);
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(opensOf(c.byDescriptor), 1u);
        EXPECT_EQ(qvNgJobStreamClose(fd), 0);
        EXPECT_EQ(opensOf(c.byDescriptor), 0u);
    }
}

// A print job by handle, plain and zero-copy writes mixed, reaches the printer byte for byte;
// after the end of job the reads end with the printer's acknowledgement.
TEST_F(JobStreams, PrintJobByHandleReachesThePrinter)
{
    peer->clearReceived();
    for (int k = 0; k < 2; k++)
        peer->lendPrintBuffer(3, 8192);
    vantor_resource_t *h = nullptr;
    ASSERT_EQ(qvJobStreamOpen(&h, QV_JOBSTREAM_KIND_PRINT), 0u);
    int fd = qvJobStreamDescriptor(h);
    ASSERT_GE(fd, 0);
    std::string job = pattern(120000, 3);
    size_t done = 0;
    int round = 0;
    while (done < job.size()) {
        ASSERT_TRUE(ready(fd, true)) << done;
        size_t n = job.size() - done < 3000 ? job.size() - done : 3000;
        int w;
        if (round++ % 2 == 0) {
            w = qvJobStreamWrite(h, job.data() + done, (int)n);
        } else {
            qvBuffer_t b = {nullptr};
            ASSERT_EQ(qvBufInsertCopy(&b, nullptr, 0, job.data() + done, (int)n), 0);
            w = qvBufJobStreamWrite(h, &b, (int)n);
            EXPECT_EQ(qvBufLength(&b), 0);
        }
        ASSERT_GT(w, 0) << std::hex << (uint32_t)w;
        done += (size_t)w;
    }
    ASSERT_EQ(qvJobStreamWriteEOJ(h, QV_JOBSTREAM_EOJ_NORMAL), 0u);
    char b[64];
    int r = 0;
    ASSERT_TRUE(waitReal([&] { return (r = qvJobStreamRead(h, b, sizeof b)) == (int)QV_JOBSTREAM_EOJ_ACK; }, 5));
    EXPECT_EQ(qvJobStreamRead(h, b, sizeof b), (int)QV_JOBSTREAM_NOTHING_WAITING);
    EXPECT_TRUE(peer->waitPrinted(3, job.size(), 5000));
    EXPECT_EQ(peer->printed(3), job);
    EXPECT_EQ(qvJobStreamClose(&h), 0u);
    ZbufCounts counts;
    zbufCountsGet(&counts);
    EXPECT_EQ(counts.chains, 0) << "every chain written was released";
}

TEST_F(JobStreams, HandleStatusesAndSizes)
{
    vantor_resource_t *h = nullptr;
    ASSERT_EQ(qvJobStreamOpen(&h, QV_JOBSTREAM_KIND_WEB_SERVICES), 0u);
    ASSERT_TRUE(ready(qvJobStreamDescriptor(h), true));
    char b[16];
    EXPECT_EQ(qvJobStreamRead(h, b, sizeof b), (int)QV_JOBSTREAM_NOTHING_WAITING);
    EXPECT_EQ(qvJobStreamWriteEOJ(h, 3), QV_JOBSTREAM_BAD_ARGUMENT);
    EXPECT_EQ(qvJobStreamSetJobType(h, 2), QV_JOBSTREAM_BAD_ARGUMENT);
    EXPECT_EQ(qvJobStreamSetJobType(h, 1), 0u);
    EXPECT_EQ(qvJobStreamWriteFlush(h), 0u);
    uint32_t size = 0;
    EXPECT_EQ(qvJobStreamGetReadSize(h, &size), 0u);
    EXPECT_EQ(size, 0u) << "nothing remembered yet";
    EXPECT_EQ(qvJobStreamSetWriteSize(h, 5000), 0u);
    EXPECT_EQ(qvJobStreamGetWriteSize(h, &size), 0u);
    EXPECT_EQ(size, 5000u) << "the channel answers 0, so the remembered size";
    EXPECT_EQ(qvJobStreamSetReadSize(h, 8), 0u); // the channel keeps 1460 for 8
    size = 0;
    EXPECT_EQ(qvJobStreamGetReadSize(h, &size), 0u);
    EXPECT_EQ(size, 8u);
    size = 1;
    EXPECT_EQ(qvJobStreamGetReadSize(h, &size), 0u);
    EXPECT_EQ(size, 1460u);
    EXPECT_EQ(qvJobStreamClose(&h), 0u);
    EXPECT_EQ(h, nullptr);
    // The closed handle variable is refused by every operation.
    EXPECT_EQ(qvJobStreamWrite(h, "x", 1), (int)QV_JOBSTREAM_INVALID_HANDLE);
    EXPECT_EQ(qvJobStreamRead(h, b, 1), (int)QV_JOBSTREAM_INVALID_HANDLE);
    EXPECT_EQ(qvJobStreamWriteEOJ(h, 2), QV_JOBSTREAM_INVALID_HANDLE);
    EXPECT_EQ(qvJobStreamGetWriteSize(h, &size), QV_JOBSTREAM_INVALID_HANDLE);
    EXPECT_EQ(qvJobStreamClose(&h), QV_JOBSTREAM_INVALID_HANDLE);
    EXPECT_EQ(qvJobStreamWrite(nullptr, "x", 1), (int)QV_JOBSTREAM_INVALID_HANDLE);
}

TEST_F(JobStreams, WriteBeforeTheJobIsOpen)
{
    vantor_resource_t *h = nullptr;
    ASSERT_EQ(qvJobStreamOpen(&h, 0), 0u);
    EXPECT_EQ(qvJobStreamWrite(h, "x", 1), (int)QV_JOBSTREAM_NOT_OPEN) << "no select yet";
    EXPECT_EQ(qvJobStreamClose(&h), 0u);
    int fd = qvNgJobStreamOpen(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qvNgJobStreamWrite(fd, "x", 1), -1);
    EXPECT_EQ(errnoGet(), 16);
    EXPECT_EQ(qvNgJobStreamClose(fd), 0);
}

TEST_F(JobStreams, DescriptorStatusesAndSizes)
{
    int fd = qvNgJobStreamOpen(QV_JOBSTREAM_KIND_IPP);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ready(fd, true));
    char b[16];
    uint32_t size = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        int errnoWanted;
    } cases[] = {
        {"read, nothing waiting", [&] { return qvNgJobStreamRead(fd, b, sizeof b); }, -1, 78},
        {"read into null", [&] { return qvNgJobStreamRead(fd, nullptr, 4); }, -1, 22},
        {"write from null", [&] { return qvNgJobStreamWrite(fd, nullptr, 4); }, -1, 22},
        {"zero-copy write of null", [&] { return qvNgJobStreamWriteZbuf(fd, nullptr, 4); }, -1, 22},
        {"end kind 3", [&] { return qvNgJobStreamWriteEOJ(fd, 3); }, -1, 22},
        {"job type 0", [&] { return qvNgJobStreamSetJobType(fd, 0); }, -1, 22},
        {"write size 0", [&] { return qvNgJobStreamSetWriteSize(fd, 0); }, -1, 22},
        {"read size 0 is passed on", [&] { return qvNgJobStreamSetReadSize(fd, 0); }, 0, 0},
        {"get write size into null", [&] { return qvNgJobStreamGetWriteSize(fd, nullptr); }, -1, 22},
        {"write size 5000", [&] { return qvNgJobStreamSetWriteSize(fd, 5000); }, 0, 0},
        {"get write size", [&] { return qvNgJobStreamGetWriteSize(fd, &size) == 0 ? (int)size : -2; }, 5000, 0},
        {"flush", [&] { return qvNgJobStreamWriteFlush(fd); }, 0, 0},
        {"a descriptor of no job stream", [&] { return qvNgJobStreamWriteFlush(0); }, -1, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        errnoSet(0);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(errnoGet(), c.errnoWanted);
    }
    EXPECT_EQ(qvNgJobStreamClose(fd), 0);
    errnoSet(0);
    EXPECT_EQ(qvNgJobStreamRead(fd, b, sizeof b), -1);
    EXPECT_EQ(errnoGet(), 9);
    EXPECT_EQ(qvNgJobStreamClose(fd), -1);
    EXPECT_EQ(errnoGet(), 9);
}

} // namespace
