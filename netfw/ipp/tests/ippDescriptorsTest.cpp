// The zero-copy descriptors: a backplane channel "/dev/vude/ipp.0" over the whole backplane
// with the formatter spooling what reaches the printer, and a TCP connection on loopback (in
// a network namespace of its own) with its idle time-out on a fast card clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "cardUp.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "ippDescriptors.h"
#include "runFolder.h"
#include "sockLib.h"
#include "steppedClock.h"
#include "zvkhost.h"

extern "C" int zvk_close(int fd);

namespace {

using formatter::Formatter;

// Null until the first suite set-up has brought the link up; SetUpTestSuite uses that to tell
// whether its work is already done.
Formatter *peer;
const uint16_t kIpp = 8; // the channel of "ipp.0"

// Repeatable pseudo-random bytes: the same n and seed give the same string, so sender and check
// need not share a buffer. The arithmetic wraps at 32 bits, and bits 16 to 23 are taken because
// the low bits of such a generator repeat quickly. Seed 0 starts from x = 1, steps to 0x41C67EA6
// and yields 0xC6 as its first byte.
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

// Polls every 5 ms of real time, not of the card's clock, so 20000 allows 4000 tries. The
// condition is tested once more after the last sleep, and a limit below 5 ms still gets that one
// test.
bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    for (int k = 0; k < milliseconds / 5; k++) {
        if (done())
            return true;
        usleep(5000);
    }
    return done();
}

// The preset value comes back if the read stores nothing, which makes a missing key stand out in a
// failed comparison.
uint32_t key(uint32_t k)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(k, &v, 0);
    return v;
}

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// this helper.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The most the channel accepts in one write, as it was registered. It is 0 while "ipp.0" is not
// registered.
uint32_t maxWrite()
{
    for (const Vude::Registration &r : vude->registrations())
        if (r.name == "ipp.0")
            return r.maxWrite;
    return 0;
}

// The number of buffer chains now in existence; the fixture compares it before and after a test to
// find a chain that was lost or freed twice.
int chainsAlive()
{
    ZbufCounts c;
    zbufCountsGet(&c);
    return c.chains;
}

// Runs cycles until the descriptor is ready for the direction (or gives up).
bool cycleUntil(InitiationDispatcher &d, const std::function<bool()> &ready, int cycles = 200)
{
    // The condition is tested before a round is run, because handleEvents can block when the
    // awaited state is already there and nothing else happens.
    for (int k = 0; k < cycles && !ready(); k++)
        d.handleEvents();
    return ready();
}

// A data pump as a job is one: counts its calls from the descriptor.
class Pump : public CallBack {
public:
    void call() override { calls++; }
    int calls = 0;
};

// The card, the link and the keys come up once and are shared, so a test that changes a key must
// put it back. SetUp notes how many chains exist and TearDown expects the same number.
class Descriptors : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Keeps a repeated suite set-up in the same process, as with gtest's repeat option, from
        // attaching the formatter and creating the keys again.
        if (peer != nullptr)
            return;
        // Static because the formatter goes on spooling into this folder after the set-up returns.
        static RunFolder folder("ippdesc");
        ASSERT_TRUE(folder.ready());
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        Formatter::Options options;
        options.bringUp = true;
        options.ackEndOfJob = true;
        options.spoolDir = folder / "spool";
        formatter::attachToHost(options);
        ASSERT_EQ(vudeInit(), 0);
        {
            // The link's bring-up waits on the card's clock: held and stepped until it is up.
            HeldClock held;
            ASSERT_EQ(BpInit(), 0);
            peer = formatter::hostFormatter();
            ASSERT_NE(peer, nullptr);
            // waitBroughtUp(0) only asks and does not wait; a real wait here would stop the
            // stepping that moves the held clock on. A negative result means the limit passed
            // first.
            ASSERT_GE(stepUntil([] { return peer->waitBroughtUp(0) && vude->isRegistered("ipp.0"); }, 60000), 0);
        }
        // Static because the keys are created on this storage and are used by the tests long after
        // this function returns.
        static uint32_t idle, window, idleEnds;
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, 270, &idle, 1),
                  0);
        ASSERT_GE(
            dmCreateUint32(mirlKeyTcpConfigWindowSize, dmGetDefault, dmSetDefault, dmValDefault, 64240, &window, 1), 0);
        ASSERT_GE(dmCreateUint32(cKeyTcpStatIdleTimeouts, dmGetDefault, dmSetDefault, dmValDefault, 0, &idleEnds, 1),
                  0);
    }
    void SetUp() override { chains = chainsAlive(); }
    void TearDown() override
    {
        zvkhostClockSetRate(1);
        // The test's local objects are gone by now, so chains that their destructors free are
        // already off the count.
        EXPECT_EQ(chainsAlive(), chains) << "every chain sent or freed";
    }
    int chains = 0;
};

// ---------------------------------------------------------------- backplane

TEST_F(Descriptors, ChainsReachThePrinterWholeAndTheEndOfJobAlone)
{
    InitiationDispatcher d;
    Pump pump;
    VudeFileDescriptor vude(nullptr, d, &pump);
    int fd = vude.openVude("/dev/vude/ipp.0", 2);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(vude.openVude("/dev/vude/ipp.0", 2), fd) << "an open descriptor opens nothing";
    // The open left two registrations and the second openVude added none; endOfJob takes them down
    // to 0 below.
    EXPECT_EQ(d.registered().size(), 2);
    EXPECT_EQ(vude.VudeBufSend(nullptr, 0), 0) << "no call for nothing";

    ZBuffer early("x", 1);
    early.setSize(1);
    EXPECT_EQ(vude.zBufSend(early), 0) << "not write-ready: nothing happens";
    // A send refused for want of readiness leaves the chain with the caller, who has to delete it.
    zbufDelete(early.getId());

    // Jobs of earlier tests stay in the list, so the new one is recognised by the list growing.
    size_t before = peer->spooled().size();
    std::string job;
    for (int k = 0; k < 3; k++) {
        // A chain of three segments, as long as the channel takes at once.
        int n = (int)std::min(maxWrite(), 3900u);
        // Three segments need at least a byte each; an unregistered channel, with maxWrite() at 0,
        // stops here too.
        ASSERT_GE(n, 3);
        std::string part = pattern((size_t)n, (unsigned)k + 1);
        ZBuffer z(part.data(), n / 3);
        ASSERT_NE(z.getId(), nullptr);
        ASSERT_NE(zbufInsertCopy(z.getId(), nullptr, ZBUF_END, part.data() + n / 3, n / 3), nullptr);
        // The last segment takes the remainder of the division: 3900 bytes split into 1300 each,
        // 3899 into 1299, 1299 and 1301.
        ASSERT_NE(zbufInsertCopy(z.getId(), nullptr, ZBUF_END, part.data() + 2 * (n / 3), n - 2 * (n / 3)), nullptr);
        z.setSize(n);
        ASSERT_TRUE(cycleUntil(d, [&] { return vude == FileDescriptor::eWriteReady; })) << k;
        EXPECT_GT(pump.calls, 0) << "the descriptor runs its callback";
        EXPECT_EQ(vude.zBufSend(z), n);
        z.clear(); // the channel owns it now
        job += part;
    }
    ZBuffer end;
    // This buffer has no chain, only the request. It must follow the last data chain, since it
    // closes the job that the formatter then lists as spooled.
    end.setIocReq(cZBufEndOfJob);
    ASSERT_TRUE(cycleUntil(d, [&] { return vude == FileDescriptor::eWriteReady; }));
    EXPECT_GE(vude.zBufSend(end), 0) << "only the end-of-job control call";
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() > before; }, 20000));
    Formatter::Spooled s = peer->spooled().back();
    EXPECT_EQ(s.channel, kIpp);
    EXPECT_FALSE(s.abandoned);
    EXPECT_EQ(s.bytes, job.size());
    EXPECT_TRUE(fileText(s.path) == job) << "the chains arrived whole and in order";
    vude.endOfJob();
    EXPECT_EQ(d.registered().size(), 0);
    EXPECT_EQ(vude.getHandle().fd(), 0);
    vude.reset(); // nothing held: nothing happens
}

TEST_F(Descriptors, AStoredErrnoIsNeverAppliedAsAControlCall)
{
    InitiationDispatcher d;
    VudeFileDescriptor vude(nullptr, d);
    ASSERT_GT(vude.openVude("/dev/vude/ipp.0", 2), 0);
    size_t before = peer->spooled().size();
    std::string data = pattern(500, 9);
    ZBuffer z(data.data(), (int)data.size());
    z.setSize((int)data.size());
    // The data must still go out as data: only a request such as cZBufEndOfJob may lead to a
    // control call, so the result stays the 500 bytes sent.
    z.setIocReq(0x031F000Du); // what a failed receive leaves there
    ASSERT_TRUE(cycleUntil(d, [&] { return vude == FileDescriptor::eWriteReady; }));
    EXPECT_EQ(vude.zBufSend(z), 500) << "the send's result, no control call";
    z.clear();
    ZBuffer end;
    end.setIocReq(cZBufEndOfJob);
    ASSERT_TRUE(cycleUntil(d, [&] { return vude == FileDescriptor::eWriteReady; }));
    // Ends the job, without which the formatter would not list a finished file to compare.
    vude.zBufSend(end);
    ASSERT_TRUE(waitFor([&] { return peer->spooled().size() > before; }, 20000));
    EXPECT_EQ(fileText(peer->spooled().back().path), data);
    vude.close();
}

TEST_F(Descriptors, AFailedBackplaneSendFreesTheChain)
{
    InitiationDispatcher d;
    VudeFileDescriptor vude(nullptr, d);
    ASSERT_GT(vude.openVude("/dev/vude/ipp.0", 2), 0);
    std::string data = pattern(700, 3);
    ZBuffer z(data.data(), (int)data.size());
    z.setSize((int)data.size());
    ASSERT_TRUE(cycleUntil(d, [&] { return vude == FileDescriptor::eWriteReady; }));
    // Closed only after the descriptor became write-ready. Earlier, zBufSend would return at its
    // readiness check and the failing send would not be reached.
    zvk_close(vude.getHandle().fd()); // the channel fails the send
    EXPECT_EQ(vude.zBufSend(z), -1);
    // Unlike a send refused as not ready, a failed one uses up the chain and clears the id, so the
    // caller must not delete it again.
    EXPECT_EQ(z.getId(), nullptr) << "freed by the descriptor (the teardown counts the chains)";
    EXPECT_EQ(vude.writeState(), FileDescriptor::eWriteWaiting);
    // Without this, close() would close the same number a second time, and it may by then belong
    // to something else.
    vude.getHandle().set(0); // already closed
    vude.close();
}

TEST_F(Descriptors, OpenFailureKeepsNothing)
{
    InitiationDispatcher d;
    VudeFileDescriptor vude(nullptr, d);
    EXPECT_EQ(vude.openVude("/dev/vude/nosuch.0", 2), -1);
    EXPECT_EQ(d.registered().size(), 0);
    // Ending a job must be harmless after a failed open, since there is no channel to send it to.
    vude.endOfJob(); // nothing held
}

// ---------------------------------------------------------------- TCP

// A connected pair on loopback: the accepted side as a firmware socket, the client as a host
// socket.
struct Connection {
    Connection()
    {
        listener = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
        EXPECT_GE(listener, 0);
        struct rtos_sockaddr_in a;
        memset(&a, 0, sizeof a);
        // The firmware's address structure carries its own length, which the host's sockaddr_in
        // below does not have.
        a.sin_len = sizeof a;
        a.sin_family = RTOS_AF_INET;
        a.sin_port = htons(8631);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        // The tests and their rows bind the same port one after another, and a connection just
        // ended could otherwise keep it taken.
        rtosSetsockopt(listener, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
        EXPECT_EQ(rtosBind(listener, (struct rtos_sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(rtosListen(listener, 1), 0);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in h;
        memset(&h, 0, sizeof h);
        h.sin_family = AF_INET;
        h.sin_port = htons(8631);
        h.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One thread can do both ends: the listening socket's backlog completes the connect before
        // rtosAccept is called.
        EXPECT_EQ(::connect(client, (struct sockaddr *)&h, sizeof h), 0);
        accepted = rtosAccept(listener, nullptr, nullptr);
        EXPECT_GE(accepted, 0);
    }
    ~Connection()
    {
        ::close(client);
        // The accepted socket is not closed here, because the tests hand it to a
        // TCPFileDescriptor.
        zvk_close(listener);
    }
    void send(const std::string &data)
    {
        size_t at = 0;
        while (at < data.size()) {
            // One call may take only part of the data, and it blocks while the receiver's buffers
            // are full, so a large send needs a reader on another thread.
            ssize_t n = ::send(client, data.data() + at, data.size() - at, 0);
            ASSERT_GT(n, 0);
            at += (size_t)n;
        }
    }
    int listener = -1, client = -1, accepted = -1;
};

// Copies the bytes out and leaves the chain alive; deleting it remains the caller's task.
std::string chainText(ZBUF_ID z)
{
    std::string s((size_t)zbufLength(z), 0);
    zbufExtractCopy(z, nullptr, 0, &s[0], (int)s.size());
    return s;
}

TEST_F(Descriptors, IdleExpiryResetsOnceAndLateDataIsStillTaken)
{
    HeldClock held; // the idle time-out passes only as the test steps the card's clock
    Connection c;
    InitiationDispatcher d;
    TCPFileDescriptor tcp(nullptr, d);
    EXPECT_EQ(tcp.idleTimeout(), 270) << "from the key";
    Handle h(c.accepted);
    ASSERT_EQ(tcp.openTcp(h, 0), c.accepted);
    EXPECT_EQ(tcp.window(), 64240);
    tcp.setIdleTimeout(3);
    // At most 3, not exactly 3, as part of the time-out may already have passed since the open.
    EXPECT_LE(tcp.wait(eRead), 3);

    // Late data: the time-out has passed, but bytes wait.
    c.send("late but welcome");
    long passed = stepUntil([&] { return tcp.timeUntilTimeOut() <= 0; }, 10000, 500);
    ASSERT_GE(passed, 0);
    EXPECT_GE(passed, 3000) << "the time-out of 3 s kept";
    // No time is left, so the dispatcher is told not to wait at all.
    EXPECT_EQ(tcp.wait(eRead), 0);
    d.handleEvents();
    ASSERT_EQ(tcp.readState(), FileDescriptor::eReadReady);
    uint32_t ends = key(cKeyTcpStatIdleTimeouts);
    ZBuffer z;
    // The 16 bytes of the text are delivered although the time-out has passed, and the time-out
    // counter stays where it was: waiting data wins over the expiry.
    EXPECT_EQ(tcp.zBufRecv(z), 16);
    EXPECT_EQ(chainText(z.getId()), "late but welcome");
    zbufDelete(z.getId());
    z.clear();
    EXPECT_EQ(key(cKeyTcpStatIdleTimeouts), ends);

    // Silent past the time-out: the dispatcher wakes it, and the receive asks for a reset.
    ASSERT_GE(stepUntil([&] { return tcp.timeUntilTimeOut() <= 0; }, 10000, 500), 0);
    d.handleEvents();
    ASSERT_EQ(tcp.readState(), FileDescriptor::eReadReady) << "dispatched on its time-out";
    // With no bytes waiting, the receive reports the expiry in the buffer itself: size -1, a reset
    // request and no chain, so there is nothing to delete.
    EXPECT_EQ(tcp.zBufRecv(z), -1);
    EXPECT_EQ(z.getSize(), -1);
    EXPECT_EQ(z.getIocReq(), cZBufReset);
    EXPECT_EQ(z.getId(), nullptr);
    EXPECT_EQ(key(cKeyTcpStatIdleTimeouts), ends + 1);
    // The receive only asks for the reset; carrying it out is up to the caller.
    tcp.reset();
    char b;
    EXPECT_LE(::recv(c.client, &b, 1, 0), 0) << "the connection was ended";
}

TEST_F(Descriptors, NoIdleTimeoutMeansNoWake)
{
    InitiationDispatcher d;
    // A stored 0 must mean no time-out by itself, while with a stored 5 it is setIdleTimeout(0)
    // that has to override the key. The descriptor reads the key when constructed, so the key is
    // set first.
    const uint32_t rows[] = {0, 5};
    for (uint32_t stored : rows) {
        dmSetUint32(mirlKeyTcpConfigIdleTimeout, stored, 0);
        TCPFileDescriptor tcp(nullptr, d);
        Connection c;
        Handle h(c.accepted);
        tcp.openTcp(h, 0);
        if (stored == 0) {
            EXPECT_EQ(tcp.wait(eRead), cWaitForever) << "a stored 0";
        }
        tcp.setIdleTimeout(0);
        EXPECT_EQ(tcp.wait(eRead), cWaitForever) << "set to 0";
        uint32_t size = 8192; // the stack refuses a receive buffer of 0
        EXPECT_EQ(tcp.setSockOption(RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, (char *)&size, 4), 0);
        tcp.close();
        // The open stack would be asked about an unknown option here; the 0 shows that a closed
        // descriptor does not pass the call on.
        EXPECT_EQ(tcp.setSockOption(RTOS_SOL_SOCKET, 0x7777, (char *)&size, 4), 0) << "closed: no call";
    }
    dmSetUint32(mirlKeyTcpConfigIdleTimeout, 270, 0);
}

TEST_F(Descriptors, AReceiveTakesAtMostAWindow)
{
    const struct {
        uint32_t window;
        size_t sent;
    } rows[] = {{64240, 300000}, {8000, 30000}, {1459, 100}};
    // 300000 bytes need at least 5 receives of 64240, and 30000 at least 4 of 8000. 1459 is one
    // byte below the 1460 a receive needs room for, so that row gets 0 and no chain.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.window);
        dmSetUint32(mirlKeyTcpConfigWindowSize, r.window, 0);
        Connection c;
        InitiationDispatcher d;
        TCPFileDescriptor tcp(nullptr, d);
        Handle h(c.accepted);
        ASSERT_GE(tcp.openTcp(h, 0), 0);
        std::string data = pattern(r.sent, r.window);
        // Sent from a second thread because 300000 bytes may not fit the socket buffers; on this
        // thread the send could block before the first receive.
        std::thread writer([&] { c.send(data); });
        std::string got;
        int calls = 0;
        while (got.size() < data.size() && calls < 500) {
            if (!cycleUntil(d, [&] { return tcp == FileDescriptor::eReadReady; }))
                break;
            // The counter runs on over all receives, so only the difference counts; being
            // unsigned, it stays right when the counter wraps.
            uint32_t passes = g_zbufrecv_perfloops;
            ZBuffer z;
            int n = tcp.zBufRecv(z);
            calls++;
            EXPECT_LE(g_zbufrecv_perfloops - passes, 10u) << "at most 10 receives";
            if (r.window < 1460) {
                EXPECT_EQ(n, 0) << "no room for a receive";
                EXPECT_EQ(z.getId(), nullptr);
                break;
            }
            ASSERT_GT(n, 0);
            EXPECT_LE(n, (int)r.window);
            EXPECT_EQ(zbufLength(z.getId()), n) << "the size is the chain's";
            got += chainText(z.getId());
            zbufDelete(z.getId());
        }
        // The thread uses c and data by reference, so it has to end before they go out of scope.
        writer.join();
        if (r.window >= 1460) {
            EXPECT_TRUE(got == data) << "every byte in order";
        }
        EXPECT_EQ(tcp.window(), (int32_t)r.window);
        tcp.close();
    }
    dmSetUint32(mirlKeyTcpConfigWindowSize, 64240, 0);
}

TEST_F(Descriptors, TcpSendsChainsAndRefusesWhenNotReady)
{
    Connection c;
    InitiationDispatcher d;
    TCPFileDescriptor tcp(nullptr, d);
    Handle h(c.accepted);
    ASSERT_GE(tcp.openTcp(h, 1), 0);
    std::string data = pattern(5000, 77);
    ZBuffer z(data.data(), (int)data.size());
    z.setSize((int)data.size());
    // Here a send that is not ready gives -1, where the backplane descriptor gives 0. The chain
    // stays with the caller in both cases, so the same buffer is sent again below.
    EXPECT_EQ(tcp.zBufSend(z), -1) << "not write-ready";
    ASSERT_TRUE(cycleUntil(d, [&] { return tcp == FileDescriptor::eWriteReady; }));
    EXPECT_EQ(tcp.zBufSend(z), 5000);
    z.clear();
    std::string got(5000, 0);
    size_t at = 0;
    // TCP keeps no message borders, so the 5000 bytes may arrive in several pieces.
    while (at < got.size()) {
        ssize_t n = ::recv(c.client, &got[at], got.size() - at, 0);
        ASSERT_GT(n, 0);
        at += (size_t)n;
    }
    EXPECT_TRUE(got == data);
    tcp.close();
}

} // namespace
