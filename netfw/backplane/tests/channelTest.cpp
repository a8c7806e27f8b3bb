// Stream channels over the whole host path: "/dev/vude" descriptors, the IIO manager and
// "tBpTask", the transport and the formatter on the printer's side. The read and write
// timers are driven by the test (one tick at a time) instead of their watchdogs.
#include <errno.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "bpFixture.h"
#include "cardUp.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "vslTaskLib.h"
#include "zbufLib.h"
#include "linkBringUp.h"
#include "steppedClock.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace {

using formatter::Formatter;
using formatter::Received;

Formatter *peer;

// Channel numbers of the print channels.
enum : uint16_t {
    kNovell = 1,
    kLanman = 2,
    kTcpip = 3,
    kAtalk1 = 4,
    kAtalk2 = 5,
    kPrint = 6,
    kDmode = 7,
    kIpp = 8,
    kPriority = 9
};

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

bool waitFor(const std::function<bool()> &f, double seconds = 5) { return waitReal(f, seconds); }

// Selects until the descriptor is ready (write or read); false on time-out.
bool ready(int fd, bool forWrite, int ms = 3000)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    int n =
        forWrite ? zvk_select(fd + 1, nullptr, &set, nullptr, &tv) : zvk_select(fd + 1, &set, nullptr, nullptr, &tv);
    return n == 1;
}

int openChannel(const char *name, int flags = 0)
{
    std::string path = std::string("/dev/vude/") + name;
    return zvk_open(path.c_str(), 2 | flags, 0);
}

// Opens a channel and selects once, which activates and opens the job.
int openJob(const char *name, int flags = 0)
{
    int fd = openChannel(name, flags);
    EXPECT_GE(fd, 0) << name << " errno 0x" << std::hex << errnoGet();
    if (fd >= 0) {
        EXPECT_TRUE(ready(fd, true)) << name;
    }
    return fd;
}

// Free write slots of a descriptor (both writes answered: 2).
int freeSlots(int fd) { return zvk_ioctl(fd, 527, 0); }

bool writesAnswered(int fd)
{
    return waitFor([&] { return freeSlots(fd) == 2; });
}

// Returns once no stream channel waits for the printer's end-of-job acknowledgement and the read
// tick that an acknowledgement brings has run: a late one of an earlier job is a tick of its own.
void acknowledgementsSettled()
{
    ASSERT_TRUE(waitFor([] {
        taskLock();
        bool settled = !IioMgrPtr->readTimerDue;
        for (uint32_t c = 0; c < kStreamSlots; c++)
            if (StreamChannel *s = IioMgrPtr->stream(c); s != nullptr && s->waitingEojAck != 0)
                settled = false;
        taskUnlock();
        return settled;
    })) << "an end of job still waits for its acknowledgement";
}

// One read-timer tick, run by the backplane task; returns once it ran.
void readTick()
{
    taskLock();
    IioMgrPtr->readTimerDue = true;
    taskUnlock();
    iioSemGive();
    ASSERT_TRUE(waitFor([] {
        taskLock();
        bool due = IioMgrPtr->readTimerDue;
        taskUnlock();
        return !due;
    }));
    usleep(20000); // the transport places what the tick sent back
}

// Closes a job that sent data and lets its end of job reach the printer (which acknowledges
// it), so the channel is clean for the next test. (The end of a job without data uses no
// print buffer: the card makes up the acknowledgement.)
void closeJob(int fd, uint16_t channel)
{
    auto ends = [&] {
        size_t n = 0;
        for (const Received &r : peer->printBuffers(channel))
            n += r.header.condition() == 2;
        return n;
    };
    size_t before = ends();
    peer->lendPrintBuffer(channel, 4096);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_TRUE(waitFor([&] { return ends() > before; }));
    usleep(20000);
}

std::vector<uint32_t> lengths(const std::vector<Received> &v)
{
    std::vector<uint32_t> out;
    for (const Received &r : v)
        out.push_back(r.header.length());
    return out;
}

class Channels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        Formatter::Options options;
        options.bringUp = true;
        // Up once every channel the tests open is mapped (one by one).
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options,
            [] {
                // "notification.0" is the last of the mapped channels, after the six "generic" ones.
                for (const char *name :
                     {"novell.0", "lanman.0", "tcpip.0", "atalk1.0", "atalk2.0", "print.0", "dmode.0", "ipp.0",
                      "priority.0", "menu", "config", "generic", "notification.0"})
                    if (!vude->isRegistered(name))
                        return false;
                return true;
            },
            &peer));
        IioMgrPtr->timersFromWatchdogs = false;
    }
    void SetUp() override
    {
        peer->options().ackEndOfJob = true;
        peer->options().ackFlush = true;
        peer->options().relendPrintBuffers = false;
        peer->clearReceived();
    }
    // What came back on a channel, after the card had time to place it.
    std::vector<uint32_t> sentLengths(uint16_t channel)
    {
        usleep(30000);
        return lengths(peer->printBuffers(channel));
    }
};

// ---------------------------------------------------------------- opens

TEST_F(Channels, OpenByNameAndItsErrors)
{
    struct Case {
        const char *name;
        int flags;
        int errnoWanted; // 0: opens
    } cases[] = {
        {"print.1", 0, ENOENT}, {"nosuch.0", 0, ENOENT}, {"", 0, ENOENT},           {"menu.0", 0, 0},
        {"config.0", 0, 0},     {"print.0", 0, 0},       {"genericAnything", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errnoSet(0);
        int fd = openChannel(c.name, c.flags);
        if (c.errnoWanted == 0) {
            EXPECT_GE(fd, 0);
            EXPECT_EQ(zvk_close(fd), 0);
        } else {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errnoGet(), c.errnoWanted);
        }
    }
}

TEST_F(Channels, ExclusiveAndInUseOpens)
{
    int a = openChannel("lanman.0");
    ASSERT_GE(a, 0);
    EXPECT_LT(openChannel("lanman.0", 0x20), 0);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0013u);
    EXPECT_LT(openChannel("lanman.0", 0x40), 0);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0017u);
    EXPECT_EQ(zvk_close(a), 0);
    int x = openChannel("lanman.0", 0x20);
    ASSERT_GE(x, 0);
    EXPECT_LT(openChannel("lanman.0"), 0);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0012u);
    EXPECT_EQ(zvk_close(x), 0);
    // The last close clears the exclusive mark.
    int b = openChannel("lanman.0");
    EXPECT_GE(b, 0);
    EXPECT_EQ(zvk_close(b), 0);
}

TEST_F(Channels, GenericOpensGoToTheLeastUsedInstance)
{
    auto counts = [] {
        std::vector<uint32_t> v;
        for (const Vude::Registration &r : vude->registrations())
            if (r.name == "generic")
                v.push_back(r.openCount);
        return v;
    };
    int a = openChannel("generic");
    int b = openChannel("generic");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 0}));
    zvk_close(a);
    int c = openChannel("generic");
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 0})) << "the freed first instance is taken again";
    zvk_close(b);
    zvk_close(c);
    EXPECT_EQ(counts(), (std::vector<uint32_t>(6, 0)));
}

// The device's errors before and after the job is open.
TEST_F(Channels, ErrnoTableOfDescriptorOperations)
{
    int fd = openChannel("atalk2.0");
    ASSERT_GE(fd, 0);
    char b[16] = {};
    // Not yet activated: writes refused, control codes without bit 0x1000 refused.
    EXPECT_EQ(zvk_write(fd, "abc", 3), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0009u);
    EXPECT_EQ(zvk_read(fd, b, sizeof b), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0003u);
    EXPECT_EQ(zvk_ioctl(fd, 163, 0), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0015u);
    EXPECT_EQ(zvk_ioctl(fd, 4357, 77), 0);
    EXPECT_EQ(zvk_ioctl(fd, 4358, 0), 77);
    ASSERT_TRUE(ready(fd, true));
    struct Case {
        const char *what;
        int result;
        uint32_t errnoWanted;
        std::function<int()> call;
    } cases[] = {
        {"read with nothing queued", -1, 0x031F0005u, [&] { return (int)zvk_read(fd, b, sizeof b); }},
        {"read into null", -1, 0x031F0004u, [&] { return (int)zvk_read(fd, nullptr, 4); }},
        {"write from null", -1, 0x031F0008u, [&] { return (int)zvk_write(fd, nullptr, 4); }},
        {"zero-copy send with null record", -1, 0x031F0011u, [&] { return zvk_ioctl(fd, 1280, 0); }},
        {"zero-copy receive of a buffer read", 0, 0x031F000Du,
         [&] {
             uint32_t length = 0;
             int r = zvk_ioctl(fd, 5377, &length);
             EXPECT_EQ(length, 0xFFFFFFFFu);
             return r;
         }},
        {"zero-copy receive with null", 0, 0x031F000Bu, [&] { return zvk_ioctl(fd, 5377, 0); }},
        {"stored error", 0, 0, [&] { return zvk_ioctl(fd, 8711, 0); }},
        {"job id of the descriptor", 77, 0, [&] { return zvk_ioctl(fd, 4358, 0); }},
        {"free write slots", 2, 0, [&] { return zvk_ioctl(fd, 527, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        errnoSet(0);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ((uint32_t)errnoGet(), c.errnoWanted);
    }
    // A zero-copy send above the maximum write size is not possible here (no limit), so a
    // third write while two wait for packets is the write limit.
    EXPECT_EQ(zvk_write(fd, "1234", 4), 4);
    EXPECT_EQ(zvk_write(fd, "5678", 4), 4);
    EXPECT_EQ(zvk_write(fd, "9abc", 4), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0010u);
    EXPECT_FALSE(ready(fd, true, 100));
    // One print buffer takes both; the write slots come free and select reports it.
    peer->lendPrintBuffer(kAtalk2, 4096);
    EXPECT_TRUE(ready(fd, true));
    EXPECT_TRUE(writesAnswered(fd));
    EXPECT_EQ(zvk_ioctl(fd, 163, 0), 0);
    EXPECT_EQ(zvk_write(fd, "x", 1), -1) << "no writes after the end of job";
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0009u);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_TRUE(peer->waitPrinted(kAtalk2, 8, 3000));
    EXPECT_EQ(peer->printed(kAtalk2), "12345678");
}

// ---------------------------------------------------------------- print data

TEST_F(Channels, PartlyFilledBufferGoesAtTheSecondTick)
{
    ASSERT_NO_FATAL_FAILURE(acknowledgementsSettled());
    int fd = openJob("tcpip.0");
    peer->lendPrintBuffer(kTcpip, 4096);
    ASSERT_TRUE(waitFor([] { return peer->headersTaken(); })) << "the card took the buffer";
    ASSERT_EQ(zvk_write(fd, "twelve bytes", 12), 12);
    ASSERT_TRUE(writesAnswered(fd));
    EXPECT_TRUE(sentLengths(kTcpip).empty()) << "held for more data";
    readTick();
    EXPECT_TRUE(sentLengths(kTcpip).empty()) << "the first tick still sees the write";
    readTick();
    EXPECT_EQ(sentLengths(kTcpip), (std::vector<uint32_t>{12}));
    EXPECT_EQ(peer->printed(kTcpip), "twelve bytes");
    closeJob(fd, kTcpip);
}

TEST_F(Channels, UnevenTransfersSendTheBufferAtOnce)
{
    struct Case {
        const char *name;
        uint16_t channel;
        uint32_t write;
        int buffers;
        std::vector<uint32_t> sentAtOnce;
        uint32_t held;
    } cases[] = {
        {"dmode.0", kDmode, 4100, 2, {4096}, 4},
        {"ipp.0", kIpp, 4097, 2, {4096, 1}, 0},
        {"priority.0", kPriority, 6, 1, {6}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer->clearReceived();
        int fd = openJob(c.name);
        for (int k = 0; k < c.buffers; k++)
            peer->lendPrintBuffer(c.channel, 4096);
        ASSERT_TRUE(waitFor([] { return peer->headersTaken(); })) << "the card took the buffers";
        std::string data = pattern(c.write, c.write);
        ASSERT_EQ(zvk_write(fd, data.data(), data.size()), (ssize_t)data.size());
        ASSERT_TRUE(writesAnswered(fd));
        EXPECT_EQ(sentLengths(c.channel), c.sentAtOnce);
        readTick();
        readTick();
        std::vector<uint32_t> all = c.sentAtOnce;
        if (c.held != 0)
            all.push_back(c.held);
        EXPECT_EQ(sentLengths(c.channel), all);
        EXPECT_EQ(peer->printed(c.channel), data);
        closeJob(fd, c.channel);
    }
}

// A whole job through "/dev/vude/print.0" reaches the printer byte for byte, and its end of
// job is acknowledged.
TEST_F(Channels, JobReachesThePrinterByteIdentical)
{
    peer->options().relendPrintBuffers = true;
    for (int k = 0; k < 3; k++)
        peer->lendPrintBuffer(kPrint, 8192);
    int fd = openJob("print.0");
    std::string job = pattern(300000, 7);
    size_t done = 0;
    while (done < job.size()) {
        ASSERT_TRUE(ready(fd, true)) << done;
        size_t n = job.size() - done < 5000 ? job.size() - done : 5000;
        ssize_t w = zvk_write(fd, job.data() + done, n);
        ASSERT_GT(w, 0) << "errno 0x" << std::hex << errnoGet();
        done += (size_t)w;
    }
    ASSERT_EQ(zvk_ioctl(fd, 163, 0), 0);
    // The end-of-job acknowledgement reaches the reader as the read's status.
    char b[8];
    ASSERT_TRUE(waitFor([&] { return zvk_read(fd, b, sizeof b) == -1 && (uint32_t)errnoGet() == 0x031FAAA1u; }));
    EXPECT_TRUE(peer->waitPrinted(kPrint, job.size(), 5000));
    EXPECT_EQ(peer->printed(kPrint), job);
    std::vector<Received> buffers = peer->printBuffers(kPrint);
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.back().header.condition(), 2);
    EXPECT_EQ(buffers.back().header.word(28), (uint32_t)zvk_ioctl(fd, 4358, 0));
    EXPECT_EQ(zvk_close(fd), 0);
    usleep(50000);
}

// With protocol feature flag 1 each end of job holds the channel's print data until the
// printer acknowledges it.
TEST_F(Channels, EndOfJobWaitsForTheAcknowledgement)
{
    peer->options().ackEndOfJob = false;
    int first = openJob("lanman.0");
    int second = openChannel("lanman.0");
    ASSERT_GE(second, 0);
    EXPECT_FALSE(ready(second, true, 50)) << "waits behind the first job";
    peer->lendPrintBuffer(kLanman, 4096);
    ASSERT_EQ(zvk_write(first, "firstjob", 8), 8);
    ASSERT_EQ(zvk_ioctl(first, 163, 0), 0);
    std::vector<Received> back = peer->waitHeaders(0, kLanman, 1, 3000);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.condition(), 2);
    EXPECT_EQ(back[0].data, std::vector<uint8_t>({'f', 'i', 'r', 's', 't', 'j', 'o', 'b'}));
    uint32_t firstJob = back[0].header.word(28);
    // The second descriptor is activated by the first one's end of job.
    ASSERT_TRUE(ready(second, true));
    peer->lendPrintBuffer(kLanman, 4096);
    ASSERT_EQ(zvk_write(second, "secondjb", 8), 8);
    ASSERT_EQ(zvk_ioctl(second, 163, 0), 0);
    readTick();
    readTick();
    EXPECT_EQ(peer->printBuffers(kLanman).size(), 1u) << "nothing before the acknowledgement";
    peer->sendBackChannel(kLanman, nullptr, 0, 2, firstJob);
    std::vector<Received> all = peer->waitHeaders(0, kLanman, 2, 3000);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(std::string(all[1].data.begin(), all[1].data.end()), "secondjb");
    EXPECT_EQ(all[1].header.condition(), 2);
    peer->sendBackChannel(kLanman, nullptr, 0, 2, all[1].header.word(28));
    zvk_close(first);
    zvk_close(second);
    usleep(30000);
}

// A job closed before the printer acknowledged its end keeps its record until the
// acknowledgement comes.
TEST_F(Channels, JobRecordStaysUntilTheAcknowledgement)
{
    peer->options().ackEndOfJob = false;
    int fd = openJob("dmode.0");
    uint32_t job = (uint32_t)zvk_ioctl(fd, 4358, 0);
    peer->lendPrintBuffer(kDmode, 4096);
    ASSERT_EQ(zvk_write(fd, "abcdefgh", 8), 8);
    ASSERT_EQ(zvk_close(fd), 0);
    std::vector<Received> back = peer->waitHeaders(0, kDmode, 1, 3000);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.condition(), 2);
    EXPECT_EQ(back[0].header.word(28), job);
    auto record = [&] {
        taskLock();
        JobEvent *j = IioMgrPtr->stream(kDmode)->jobs.find(job);
        int closed = j != nullptr ? j->closedByApp : -1;
        taskUnlock();
        return closed;
    };
    ASSERT_TRUE(waitFor([&] { return record() == 1; })) << "closed by the application, kept";
    peer->sendBackChannel(kDmode, nullptr, 0, 2, job);
    EXPECT_TRUE(waitFor([&] { return record() == -1; })) << "freed by the acknowledgement";
    std::vector<Received> returned = peer->waitHeaders(1, kDmode, 1, 3000);
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].header.bytes[26], 4) << "the acknowledgement goes back untaken";
}

// An end of job as the first Irp of a job on a channel below 16 with flags 1 and 3: no
// print buffer is used and the card makes up the acknowledgement.
TEST_F(Channels, EmptyJobGetsAMadeUpAcknowledgement)
{
    ASSERT_TRUE(IioMgrPtr->featureFlag(1));
    ASSERT_TRUE(IioMgrPtr->featureFlag(3));
    int fd = openJob("novell.0");
    peer->lendPrintBuffer(kNovell, 4096);
    ASSERT_EQ(zvk_ioctl(fd, 163, 0), 0);
    char b[8];
    ASSERT_TRUE(waitFor([&] { return zvk_read(fd, b, sizeof b) == -1 && (uint32_t)errnoGet() == 0x031FAAA1u; }));
    EXPECT_TRUE(sentLengths(kNovell).empty()) << "the print buffer stays with the card";
    EXPECT_EQ(zvk_close(fd), 0);
    // The next job on the channel uses the buffer.
    int next = openJob("novell.0");
    ASSERT_EQ(zvk_write(next, "data", 4), 4);
    ASSERT_EQ(zvk_ioctl(next, 163, 0), 0);
    std::vector<Received> back = peer->waitHeaders(0, kNovell, 1, 3000);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.condition(), 2);
    EXPECT_EQ(back[0].header.length(), 4u);
    zvk_close(next);
    usleep(30000);
}

// A flush with acknowledgement holds the channel's next open until the printer answers.
TEST_F(Channels, FlushAcknowledgementHoldsTheNextOpen)
{
    peer->options().ackFlush = false;
    int fd = openJob("atalk1.0");
    peer->lendPrintBuffer(kAtalk1, 4096);
    ASSERT_EQ(zvk_write(fd, "abcd", 4), 4);
    ASSERT_EQ(zvk_ioctl(fd, 4356, 0), 0);
    std::vector<Received> back = peer->waitHeaders(0, kAtalk1, 1, 3000);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.condition(), 4);
    EXPECT_EQ(back[0].header.length(), 4u);
    EXPECT_EQ(back[0].header.bytes[24], 1) << "the first AppleTalk channel marks its jobs";
    zvk_close(fd);
    usleep(30000);
    int next = openChannel("atalk1.0");
    ASSERT_GE(next, 0);
    EXPECT_FALSE(ready(next, true, 100)) << "the open is parked";
    EXPECT_EQ(zvk_write(next, "x", 1), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0009u);
    peer->sendBackChannel(kAtalk1, nullptr, 0, 4, 0);
    EXPECT_TRUE(ready(next, true));
    EXPECT_EQ(zvk_write(next, "x", 1), 1);
    // The first job's end of job, then the second job's data and end of job.
    EXPECT_EQ(zvk_close(next), 0);
    for (int k = 0; k < 3; k++)
        peer->lendPrintBuffer(kAtalk1, 4096);
    EXPECT_TRUE(peer->waitPrinted(kAtalk1, 5, 3000));
    EXPECT_EQ(peer->printed(kAtalk1), "abcdx");
    usleep(30000);
    // Answered once, the flush holds back no later open (after the end of job too).
    int third = openJob("atalk1.0");
    EXPECT_EQ(zvk_close(third), 0);
}

// The printer's reset answers the queued writes with 0x031FAAA5 and keeps the end of job:
// once a print buffer comes, that end of job (the job's first Irp now) is acknowledged.
TEST_F(Channels, ResetKeepsTheEndOfJob)
{
    int fd = openJob("priority.0");
    ASSERT_EQ(zvk_write(fd, "one", 3), 3);
    ASSERT_EQ(zvk_write(fd, "two", 3), 3);
    ASSERT_EQ(zvk_ioctl(fd, 163, 0), 0);
    EXPECT_EQ(freeSlots(fd), 0);
    bool ok = false;
    Received r = peer->resetChannel(kPriority, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.header.bytes[5], 0);
    EXPECT_TRUE(writesAnswered(fd)) << "both writes answered by the reset";
    char b[8];
    EXPECT_EQ(zvk_read(fd, b, sizeof b), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031FAAA5u) << "the waiting reads are cancelled too";
    peer->lendPrintBuffer(kPriority, 4096);
    EXPECT_TRUE(waitFor([&] { return zvk_read(fd, b, sizeof b) == -1 && (uint32_t)errnoGet() == 0x031FAAA1u; }));
    EXPECT_EQ(peer->printed(kPriority).find("one"), std::string::npos);
    EXPECT_EQ(zvk_close(fd), 0);
    usleep(30000);
}

// The printer's reclaim request takes back the print buffers a channel holds.
TEST_F(Channels, ReclaimReturnsTheLentPrintBuffers)
{
    peer->lendPrintBuffer(kAtalk2, 512);
    peer->lendPrintBuffer(kAtalk2, 512);
    ASSERT_TRUE(waitFor([] { return peer->headersTaken(); })) << "the card took the buffers";
    EXPECT_TRUE(peer->printBuffers(kAtalk2).empty());
    bool ok = false;
    Received r = peer->request(8, 0, nullptr, 0, 0, 0, kAtalk2, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.header.bytes[5], 0);
    std::vector<Received> back = peer->waitHeaders(0, kAtalk2, 2, 3000);
    ASSERT_EQ(back.size(), 2u);
    for (const Received &b : back) {
        EXPECT_EQ(b.header.bytes[5], 3) << "handed back unused";
        EXPECT_EQ(b.header.length(), 0u);
    }
}

// ---------------------------------------------------------------- back channel

TEST_F(Channels, BackChannelBufferReads)
{
    struct Case {
        uint32_t length;
        uint32_t readSize; // 0: the default 1460
        uint8_t condition;
        std::vector<int> reads; // bytes per read; -1: the end-of-job status
    } cases[] = {
        {100, 0, 2, {100, -1}},
        {3000, 0, 0, {1460, 1460, 80}},
        {1001, 1000, 0, {1000, 1}},
        {1001, 999, 0, {996, 5}}, // a piece that does not end the packet is kept to a multiple of 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        peer->clearReceived();
        int fd = openJob("tcpip.0");
        ASSERT_EQ(zvk_ioctl(fd, 4610, c.readSize != 0 ? c.readSize : 1460), 0);
        uint32_t job = (uint32_t)zvk_ioctl(fd, 4358, 0);
        std::string data = pattern(c.length, c.length);
        peer->sendBackChannel(kTcpip, data.data(), c.length, c.condition, job);
        std::string got;
        for (int want : c.reads) {
            std::vector<char> b(4000);
            ASSERT_TRUE(ready(fd, false));
            ssize_t n = zvk_read(fd, b.data(), b.size());
            if (want < 0) {
                EXPECT_EQ(n, -1);
                EXPECT_EQ((uint32_t)errnoGet(), 0x031FAAA1u);
            } else {
                EXPECT_EQ(n, want);
                if (n > 0)
                    got.append(b.data(), (size_t)n);
            }
        }
        EXPECT_EQ(got, data);
        std::vector<Received> returned = peer->waitHeaders(1, kTcpip, 1, 3000);
        ASSERT_EQ(returned.size(), 1u) << "the write packet goes back once emptied";
        EXPECT_EQ(returned[0].header.length(), 0u);
        EXPECT_EQ(zvk_close(fd), 0);
    }
}

// A read of 10 bytes from 25 bytes of back-channel data keeps the rest readable.
TEST_F(Channels, ShortReadKeepsTheRest)
{
    int fd = openJob("tcpip.0");
    uint32_t job = (uint32_t)zvk_ioctl(fd, 4358, 0);
    peer->sendBackChannel(kTcpip, "0123456789abcdefghijklmno", 25, 0, job);
    char b[32];
    ASSERT_TRUE(ready(fd, false));
    uint32_t readable = 0;
    EXPECT_EQ(zvk_ioctl(fd, 1, &readable), 0);
    EXPECT_EQ(readable, 25u);
    EXPECT_EQ(zvk_read(fd, b, 10), 10);
    EXPECT_TRUE(ready(fd, false, 100));
    EXPECT_EQ(zvk_read(fd, b, sizeof b), 15);
    EXPECT_EQ(std::string(b, 15), "abcdefghijklmno");
    EXPECT_EQ(zvk_ioctl(fd, 273, 0), (int)job);
    EXPECT_EQ(zvk_close(fd), 0);
}

// Zero-copy reads with coalescing: a lone small packet goes up at once; two 800-byte
// packets queued together fill one 1460-byte read and leave 140 bytes for the next.
TEST_F(Channels, CoalescingZeroCopyReads)
{
    int fd = openJob("tcpip.0", 0x10);
    ASSERT_EQ(zvk_ioctl(fd, 4610, 1460), 0);
    ASSERT_EQ(zvk_ioctl(fd, 4624, 0), 0);
    uint32_t job = (uint32_t)zvk_ioctl(fd, 4358, 0);
    auto recv = [&](std::string *out) {
        uint32_t length = 0;
        if (!ready(fd, false))
            return -1;
        ZBUF_ID z = (ZBUF_ID)(uintptr_t)zvk_ioctl(fd, 5377, &length);
        if (length == 0xFFFFFFFFu || z == nullptr)
            return -1;
        out->resize(length);
        EXPECT_EQ(_mbufExtractCopy(z, nullptr, 0, &(*out)[0], (int)length), (int)length);
        _mbufDelete(z);
        return (int)length;
    };
    std::string a = pattern(100, 1), b = pattern(100, 2);
    peer->sendBackChannel(kTcpip, a.data(), 100, 0, job);
    peer->sendBackChannel(kTcpip, b.data(), 100, 0, job);
    // Both reads are answered and wait unread, so the next packets queue without a read.
    ASSERT_TRUE(waitFor([] { return peer->headersTaken(); }));
    std::string c = pattern(800, 3), d = pattern(800, 4);
    peer->sendBackChannel(kTcpip, c.data(), 800, 0, job);
    peer->sendBackChannel(kTcpip, d.data(), 800, 0, job);
    ASSERT_TRUE(waitFor([] { return peer->headersTaken(); }));
    std::string got;
    EXPECT_EQ(recv(&got), 100);
    EXPECT_EQ(got, a);
    EXPECT_EQ(recv(&got), 100);
    EXPECT_EQ(got, b);
    EXPECT_EQ(recv(&got), 1460);
    EXPECT_EQ(got, c + d.substr(0, 660));
    EXPECT_EQ(recv(&got), 140);
    EXPECT_EQ(got, d.substr(660));
    // Below the threshold a packet is handed up alone even with another one queued.
    peer->sendBackChannel(kTcpip, "e", 1, 0, job);
    peer->sendBackChannel(kTcpip, "f", 1, 0, job);
    ASSERT_TRUE(waitFor([] { return peer->headersTaken(); }));
    std::string g = pattern(100, 7), h = pattern(800, 8);
    peer->sendBackChannel(kTcpip, g.data(), 100, 0, job);
    peer->sendBackChannel(kTcpip, h.data(), 800, 0, job);
    ASSERT_TRUE(waitFor([] { return peer->headersTaken(); }));
    EXPECT_EQ(recv(&got), 1);
    EXPECT_EQ(recv(&got), 1);
    EXPECT_EQ(recv(&got), 100);
    EXPECT_EQ(got, g);
    EXPECT_EQ(recv(&got), 800);
    EXPECT_EQ(got, h);
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Channels, ReadSizeControlCodes)
{
    int fd = openJob("dmode.0");
    uint32_t opened = vude->irpsOutstanding();
    struct Case {
        int code;
        int argument;
        int read8707;
    } cases[] = {
        {4610, 8, 1460}, // below the minimum: unchanged
        {4610, 2000, 1460}, // above the buffer without coalescing: unchanged
        {4610, 500, 500},   {4624, 0, 500}, {4610, 2000, 2000}, // with coalescing: taken
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code * 10000 + c.argument);
        EXPECT_EQ(zvk_ioctl(fd, c.code, c.argument), 0);
        EXPECT_EQ(zvk_ioctl(fd, 8707, 0), c.read8707);
    }
    EXPECT_EQ(zvk_ioctl(fd, 8705, 0), 0);
    EXPECT_EQ(zvk_ioctl(fd, 8709, 0), 1460);
    // The printer answers the codes it is sent in its own time: every answer is back before
    // the descriptor goes (the last test of the process must not end with one on the way).
    EXPECT_TRUE(waitFor([&] { return vude->irpsOutstanding() <= opened; }))
        << vude->irpsOutstanding() << " Irps outstanding, " << opened << " after the open";
    EXPECT_EQ(zvk_close(fd), 0);
}

} // namespace

namespace {

// With the printer's protocol version 0, the Novell channel's end of job goes as a flush
// (condition 1) and the channel does not wait for an acknowledgement.
TEST_F(Channels, ProtocolVersionZeroNovellEndOfJob)
{
    peer->options().ackEndOfJob = false;
    peer->options().protocolVersion = 0;
    bool ok = false;
    peer->identify(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(IioMgrPtr->protocolVersion(), 0);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        int fd = openJob("novell.0");
        peer->lendPrintBuffer(kNovell, 4096);
        ASSERT_EQ(zvk_write(fd, "novelljb", 8), 8);
        ASSERT_EQ(zvk_ioctl(fd, 163, 0), 0);
        std::vector<Received> back = peer->waitHeaders(0, kNovell, (size_t)k + 1, 3000);
        ASSERT_EQ(back.size(), (size_t)k + 1) << "no acknowledgement needed";
        EXPECT_EQ(back[k].header.condition(), 1);
        EXPECT_EQ(back[k].header.length(), 8u);
        EXPECT_EQ(zvk_close(fd), 0);
    }
    peer->options().protocolVersion = 0x111;
    peer->identify(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(IioMgrPtr->protocolVersion(), 0x111);
}

} // namespace

namespace {

// Damaged and random stream packets from the printer (any channel, condition, job id, fill
// and length, addresses inside and outside its memory) leave the card serving: a job on an
// untouched channel still goes through, and its back-channel data comes up.
TEST_F(Channels, RandomStreamPacketsLeaveTheCardServing)
{
    peer->options().ackEndOfJob = true;
    int busy = openJob("atalk1.0"); // a job with reads posted on a channel that gets junk
    uint32_t busyJob = (uint32_t)zvk_ioctl(busy, 4358, 0);
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    const uint16_t channels[] = {0, 1, 2, 4, 5, 50, 96, 97, 500, 0xFFFF};
    for (int k = 0; k < 400; k++) {
        formatter::Header h;
        h.bytes[4] = (uint8_t)(next() % 2);
        uint32_t length = next() % 3000;
        uint32_t address = next() % 5 == 0 ? next() : peer->allocate(length + 16);
        h.setWord(8, address);
        h.setWord(12, h.bytes[4] == 0 ? next() % 64 : length);
        h.setWord(16, next() % 9000);
        h.setHalf(22, channels[next() % (sizeof channels / sizeof channels[0])]);
        h.bytes[24] = (uint8_t)next();
        h.bytes[25] = (uint8_t)(next() % 7);
        h.bytes[26] = (uint8_t)next();
        h.setWord(28, next() % 3 == 0 ? busyJob : next() % 4);
        while (!peer->postHeader(h))
            usleep(1000);
        if (k % 50 == 49)
            readTick();
    }
    readTick();
    zvk_close(busy);
    usleep(50000);
    int fd = openJob("ipp.0");
    uint32_t job = (uint32_t)zvk_ioctl(fd, 4358, 0);
    peer->lendPrintBuffer(kIpp, 4096);
    ASSERT_EQ(zvk_write(fd, "after junk", 10), 10);
    ASSERT_EQ(zvk_ioctl(fd, 163, 0), 0);
    EXPECT_TRUE(waitFor([&] { return peer->printed(kIpp).find("after junk") != std::string::npos; }));
    peer->sendBackChannel(kIpp, "answer", 6, 0, job);
    char b[16];
    ASSERT_TRUE(waitFor([&] { return zvk_read(fd, b, sizeof b) == 6; }));
    EXPECT_EQ(std::string(b, 6), "answer");
    EXPECT_EQ(zvk_close(fd), 0);
}

} // namespace

// ---------------------------------------------------------------- the device with a test backplane

namespace {

// A protocol manager of the test's own: answers activation and open at once (with a status
// when told), keeps reads and writes, and records every Irp it saw.
class TestBackplane : public Backplane {
public:
    explicit TestBackplane(Vude *d) { device = d; }
    Irp *handleIrp(Irp *irp) override
    {
        kinds.push_back(irp->kind);
        if (irp->kind == cIrpIoctl)
            codes.push_back(irp->argument);
        switch (irp->kind) {
        case cIrpActivate: irp->status = activateStatus; return irp;
        case cIrpReadBuff:
        case cIrpReadZbuf:
        case cIrpWriteBuff: kept.push_back(irp); return nullptr;
        default: return irp;
        }
    }
    int dump() override { return 0; }
    // Answers a kept read with data. The Irp is the device's again: once the read is used up
    // the device recycles it, so it leaves the kept ones.
    void answerRead(Irp *irp, const char *text)
    {
        taskLock();
        auto at = std::find(kept.begin(), kept.end(), irp);
        if (at != kept.end())
            kept.erase(at);
        irp->buffer = vude->getWriteBuffer();
        irp->ownsDmaBuffer = true;
        irp->owner = 64;
        irp->length = (uint32_t)strlen(text);
        memcpy(irp->buffer, text, irp->length);
        handleResponse(irp);
        taskUnlock();
    }
    void answerAll(uint32_t kind)
    {
        taskLock();
        std::vector<Irp *> rest;
        for (Irp *i : kept)
            if (i->kind == kind)
                handleResponse(i);
            else
                rest.push_back(i);
        kept = rest;
        taskUnlock();
    }
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> codes;
    std::vector<Irp *> kept;
    uint32_t activateStatus = 0;
};

class Device : public Channels {
protected:
    void SetUp() override
    {
        Channels::SetUp();
        bp = new TestBackplane(vude);
        ASSERT_EQ(vude->registerHandler("test.0", 0x777, bp, 1460, true), 0);
    }
    void TearDown() override
    {
        bp->answerAll(cIrpReadBuff);
        bp->answerAll(cIrpReadZbuf);
        bp->answerAll(cIrpWriteBuff);
        vude->unregisterHandler("test.0", 0x777);
        delete bp;
    }
    size_t count(uint32_t kind)
    {
        size_t n = 0;
        taskLock(); // the card's tasks add to the record under it
        for (uint32_t k : bp->kinds)
            n += k == kind;
        taskUnlock();
        return n;
    }
    TestBackplane *bp = nullptr;
};

TEST_F(Device, WritesAreCutToTheMaximumWriteSize)
{
    int fd = openJob("test.0");
    std::string data = pattern(3000, 9);
    EXPECT_EQ(zvk_write(fd, data.data(), data.size()), 1460);
    EXPECT_EQ(count(cIrpWriteBuff), 1u);
    ASSERT_EQ(bp->kept.size(), 3u); // two reads, one write
    EXPECT_EQ(bp->kept[2]->length, 1460u);
    EXPECT_EQ(memcmp(bp->kept[2]->buffer, data.data(), 1460), 0);
    zvk_close(fd);
}

TEST_F(Device, ReadsTakeFromTheQueuedIrp)
{
    int fd = openJob("test.0");
    ASSERT_EQ(count(cIrpReadBuff), 2u) << "two read credits";
    bp->answerRead(bp->kept[0], "0123456789abcdefghijklmno");
    char b[32];
    ASSERT_TRUE(ready(fd, false));
    EXPECT_EQ(zvk_read(fd, b, 10), 10);
    EXPECT_TRUE(ready(fd, false, 100)) << "still readable";
    EXPECT_EQ(count(cIrpReadBuff), 2u) << "the partly read Irp still holds a credit";
    EXPECT_EQ(zvk_read(fd, b, sizeof b), 15);
    EXPECT_EQ(std::string(b, 15), "abcdefghijklmno");
    EXPECT_EQ(count(cIrpReadBuff), 3u) << "an emptied read is posted again";
    zvk_close(fd);
}

TEST_F(Device, ControlCodesBeforeActivationWaitForIt)
{
    int fd = openChannel("test.0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zvk_ioctl(fd, 4610, 700), 0);
    EXPECT_EQ(zvk_ioctl(fd, 4616, 1), 0);
    EXPECT_TRUE(bp->kinds.empty()) << "nothing before the first select";
    ASSERT_TRUE(ready(fd, true));
    EXPECT_EQ(bp->kinds.front(), cIrpActivate);
    EXPECT_EQ(bp->codes, (std::vector<uint32_t>{4610}));
    EXPECT_EQ(zvk_write(fd, "a", 1), 1);
    EXPECT_EQ(zvk_write(fd, "b", 1), -1) << "one write outstanding at most";
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0010u);
    zvk_close(fd);
}

TEST_F(Device, SecondDescriptorWaitsAndItsCloseSendsNothing)
{
    int a = openJob("test.0");
    int b = openChannel("test.0");
    ASSERT_GE(b, 0);
    size_t before = bp->kinds.size();
    EXPECT_FALSE(ready(b, true, 50)) << "state 2 behind the first";
    EXPECT_EQ(bp->kinds.size(), before);
    EXPECT_EQ(zvk_close(b), 0);
    EXPECT_EQ(bp->kinds.size(), before) << "closing a waiting descriptor sends nothing";
    EXPECT_EQ(zvk_close(a), 0);
    EXPECT_EQ(count(cIrpEoj), 1u);
    EXPECT_EQ(count(cIrpClose), 1u);
}

TEST_F(Device, FailedActivationFailsEveryOperation)
{
    bp->activateStatus = 0x031FAAABu;
    int fd = openChannel("test.0");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ready(fd, true)) << "a failed descriptor wakes its selects";
    char b[4];
    EXPECT_EQ(zvk_write(fd, "x", 1), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031FAAABu);
    EXPECT_EQ(zvk_read(fd, b, sizeof b), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031FAAABu);
    EXPECT_EQ(zvk_ioctl(fd, 163, 0), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031FAAABu);
    EXPECT_EQ(count(cIrpOpen), 0u);
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Device, UnregisteredChannelLeavesItsDescriptors)
{
    int fd = openJob("test.0");
    bp->answerAll(cIrpReadBuff);
    ASSERT_EQ(vude->unregisterHandler("test.0", 0x777), 0);
    EXPECT_EQ(vude->unregisterHandler("test.0", 0x777), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F000Fu);
    char b[4];
    EXPECT_EQ(zvk_write(fd, "x", 1), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0016u);
    EXPECT_EQ(zvk_read(fd, b, sizeof b), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0016u);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_LT(openChannel("test.0"), 0);
    EXPECT_EQ(errnoGet(), ENOENT);
    ASSERT_EQ(vude->registerHandler("test.0", 0x777, bp, 1460, true), 0);
    EXPECT_EQ(vude->registerHandler(nullptr, 1, bp, 0, true), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F000Fu);
}

} // namespace

namespace {

TEST_F(Device, ZeroCopyErrors)
{
    int fd = openChannel("test.0", 0x10);
    ASSERT_GE(fd, 0);
    ZBUF_ID z = _mbufCreate();
    std::string data = pattern(2000, 4);
    ASSERT_NE(_mbufInsertCopy(z, nullptr, 0, data.data(), 2000), nullptr);
    uint32_t send[2] = {(uint32_t)(uintptr_t)z, 2000};
    EXPECT_EQ(zvk_ioctl(fd, 1280, send), -1) << "not open yet";
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0015u) << "1280 has no bit 0x1000";
    ASSERT_TRUE(ready(fd, true));
    EXPECT_EQ(zvk_ioctl(fd, 1280, send), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0014u) << "above the maximum write size";
    send[1] = 1000;
    EXPECT_EQ(zvk_ioctl(fd, 1280, send), 1000) << "the chain now belongs to the channel";
    EXPECT_EQ(count(cIrpWriteZbuf), 1u);
    // A buffer read on a zero-copy descriptor.
    ASSERT_EQ(count(cIrpReadZbuf), 2u);
    Irp *read = nullptr;
    for (Irp *i : bp->kept)
        if (i->kind == cIrpReadZbuf)
            read = i;
    ASSERT_NE(read, nullptr);
    bp->answerRead(read, "plain");
    char b[8];
    ASSERT_TRUE(ready(fd, false));
    EXPECT_EQ(zvk_read(fd, b, sizeof b), -1);
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0006u);
    EXPECT_EQ(zvk_close(fd), 0);
    ZbufCounts counts;
    zbufCountsGet(&counts);
    EXPECT_EQ(counts.chains, 0) << "the answered write released its chain";
}

} // namespace

namespace {

// The write timer's order over the data-pending bits: from the channel's word on, wrapping
// after the fifth; channel 0 is never returned.
TEST(WritePendingBits, NextChannelWithDataPending)
{
    ASSERT_NE(IioMgrPtr, nullptr);
    struct Case {
        std::vector<uint32_t> set;
        uint32_t from;
        uint32_t next;
    } cases[] = {
        {{}, 1, 0},
        {{0}, 1, 0},
        {{5, 40, 130}, 1, 5},
        {{5, 40, 130}, 33, 40},
        {{5, 40, 130}, 64, 130},
        {{5, 40, 130}, 140, 130},
        {{5}, 159, 5},
        {{31, 32}, 1, 31},
    };
    taskLock();
    for (const Case &c : cases) {
        for (uint32_t n = 0; n < 160; n++)
            IioMgrPtr->resetWriteChannelDataPendingFlag(n);
        for (uint32_t n : c.set)
            IioMgrPtr->setWriteChannelDataPendingFlag(n);
        EXPECT_EQ(IioMgrPtr->getNextWriteChannelWithDataPending(c.from), c.next) << c.from;
        for (uint32_t n : c.set)
            EXPECT_TRUE(IioMgrPtr->isWriteChannelDataPending(n));
    }
    for (uint32_t n = 0; n < 160; n++)
        IioMgrPtr->resetWriteChannelDataPendingFlag(n);
    taskUnlock();
}

} // namespace

namespace {

// On an exclusive channel an end of job returns the descriptor to activation: its next
// select opens the next job on the same descriptor; a close right after an end of job sends
// no second one.
TEST_F(Device, ExclusiveDescriptorRunsJobAfterJob)
{
    uint32_t live = vude->irpsOutstanding(); // other channels' Irps still waiting
    int fd = openJob("test.0", 0x20);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(count(cIrpOpen), 1u);
    EXPECT_EQ(zvk_ioctl(fd, 163, 0), 0);
    EXPECT_EQ(count(cIrpEoj), 1u);
    EXPECT_EQ(zvk_write(fd, "x", 1), -1) << "between jobs";
    EXPECT_EQ((uint32_t)errnoGet(), 0x031F0009u);
    ASSERT_TRUE(ready(fd, true)) << "the select opens the next job";
    EXPECT_EQ(count(cIrpOpen), 2u);
    EXPECT_EQ(count(cIrpActivate), 1u) << "no second activation";
    EXPECT_EQ(zvk_write(fd, "y", 1), 1);
    EXPECT_EQ(zvk_ioctl(fd, 163, 0), 0);
    EXPECT_EQ(count(cIrpEoj), 2u);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(count(cIrpEoj), 2u) << "the end of job was sent already";
    EXPECT_EQ(count(cIrpClose), 1u);
    // Everything answered, every Irp is back in the pool.
    bp->answerAll(cIrpReadBuff);
    bp->answerAll(cIrpWriteBuff);
    EXPECT_EQ(vude->irpsOutstanding(), live);
}

} // namespace
