// The manager against the printer's side of the control channel: the card's backplane up over
// the formatter stand-in, the manager's task on it, the test bed mapping the control channel,
// acknowledging and sending requests; the stack states and the backplane state changed through
// the configuration store, the card's clock stepped.
#include <stdint.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys34.h"
#include "dmKeys50.h"
#include "cardUp.h"
#include "dmLib.h"
#include "eventually.h"
#include "fdDevices.h"
#include "formatter.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "printed.h"
#include "linkBringUp.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "xip2Lib.h"
#include "xip2Mgr.h"
#include "xipClient.h"
#include "zvStop.h"
#include "zvkhost.h"

namespace {

using formatter::Formatter;
using formatter::XipClient;
using Message = XipClient::Message;

Formatter *peer;

uint32_t get(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

// A key of another module the manager reads, made here where its owner is not linked.
uint32_t g_store[8];
int g_stored;
void ensure(uint32_t key, uint32_t value)
{
    uint32_t v;
    bool address = (key >> 28) == 0xA;
    if ((address ? dmGetIpAddr(key, &v, 0) : dmGetUint32(key, &v, 0)) < 0) {
        ASSERT_LT(g_stored, 8);
        uint32_t *at = &g_store[g_stored++];
        int r = address ? dmCreateIpAddr(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, at, 1)
                        : dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, at, 1);
        ASSERT_GE(r, 0) << std::hex << key << " errno " << errnoGet();
    }
    ASSERT_GE(address ? dmSetIpAddr(key, value, 0) : dmSetUint32(key, value, 0), 0) << std::hex << key;
}

// The firmware descriptors open now.
int openDescriptors()
{
    int n = 0;
    for (int fd = 3; fd < 2048; fd++)
        if (iosFdValue(fd) != -1)
            n++;
    return n;
}

// The five (type, value) states of a new-state indication.
std::vector<std::pair<uint32_t, uint32_t>> states(const Message &m)
{
    std::vector<std::pair<uint32_t, uint32_t>> s;
    for (size_t i = 0; i < 5; i++)
        s.push_back({m.word(24 + 8 * i), m.word(28 + 8 * i)});
    return s;
}

std::vector<std::pair<uint32_t, uint32_t>> families(uint32_t v4, uint32_t v6)
{
    return {{6, v4}, {17, v4}, {1000, 0}, {4106, v6}, {4117, v6}};
}

class Manager : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        ASSERT_EQ(utilInit(), 0); // the select-loop devices
        Formatter::Options options;
        options.bringUp = true;
        // From here on, steps end the sleeps they pass.
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return IioMgrPtr->registrationState() == 3; }, &peer));
    }

    void SetUp() override
    {
        peer->clearReceived();
        client = new XipClient(*peer);
        ensure(mirlKeyTcpConfigTCPIPState, 0);
        ensure(mirlKeyTcpConfigTCPIPv6State, 0);
        ensure(mirlKeyTcpConfigIP, 0x0100007F);
        ensure(cKeySdShutdownNotice, 0);
        ensure(cKeySdShutdownAckCount, 0);
        ensure(cKeyBpState, 4);
    }

    void TearDown() override
    {
        // The shutdown ends the task; it acknowledges once.
        uint32_t acks = get(cKeySdShutdownAckCount);
        if (tid != 0 && tid != -1) {
            // The task counts among the watchers the card's stop waits for.
            EXPECT_EQ(zvShutdownWatchers(), watchers + 1);
            ASSERT_GE(dmSetUint32(cKeySdShutdownNotice, 1, 0), 0);
            EXPECT_TRUE(eventually([&] { return taskIdVerify(tid) != 0; }, 10000)) << "the task ended";
            EXPECT_EQ(get(cKeySdShutdownAckCount), acks + 1);
            EXPECT_TRUE(eventually([&] { return openDescriptors() == descriptors; }))
                << "descriptors back: " << openDescriptors() << " of " << descriptors;
            dmSetUint32(cKeySdShutdownNotice, 0, 0);
        }
        delete client;
    }

    // Starts the manager and takes the first indication.
    Message start()
    {
        descriptors = openDescriptors();
        watchers = zvShutdownWatchers();
        tid = xip2SpawnTask();
        EXPECT_NE(tid, -1);
        EXPECT_TRUE(client->waitMessages(1, 10000));
        return client->messages().at(0);
    }

    // The n-th message, waited for.
    Message nth(size_t n, int ms = 10000)
    {
        EXPECT_TRUE(client->waitMessages(n + 1, ms)) << "message " << n;
        std::vector<Message> m = client->messages();
        return m.size() > n ? m[n] : Message();
    }

    XipClient *client = nullptr;
    int tid = 0;
    int descriptors = 0;
    int watchers = 0;
};

// The control channel is mapped once for the process (the card keeps it registered).
bool mapped = false;

TEST_F(Manager, BringUpNewStateAndTheIpv4Family)
{
    ASSERT_TRUE(client->map());
    mapped = true;
    Message first = start();
    EXPECT_EQ(first.code, 0x10);
    EXPECT_EQ(first.error, 0xFE);
    EXPECT_EQ(first.word2, 254);
    EXPECT_EQ(first.owner, 254u);
    EXPECT_EQ(first.id, 254u);
    EXPECT_EQ(first.bytes.size(), 64u);
    EXPECT_EQ(first.word(12), 1280u);
    EXPECT_EQ(first.word(20), 5u);
    EXPECT_EQ(states(first), families(0, 0));

    // The acknowledgement makes the port active and is recorded.
    client->ackNewState(first, 0x4242);
    EXPECT_TRUE(eventually([] { return get(uKeyXip2StateActive) == 1; }));
    EXPECT_TRUE(eventually([] { return get(mirlKeyXip2PrinterLevel) == 0x4242; }));

    // IPv4 up: told five seconds of the card's clock after it was seen, not before (the clock
    // held, so only the steps pass them).
    HeldClock held;
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    realPause(300000);
    // A request answered meanwhile: the task serves while the up waits.
    client->send(XipClient::encode(0x29, 0x55, 7, 0x4444, {}));
    Message served = nth(1);
    EXPECT_EQ(served.code, 0x28);
    EXPECT_EQ(client->messages().size(), 2u) << "nothing before the delay";
    long delay = stepUntil([&] { return client->messages().size() >= 3; }, 20000);
    EXPECT_GE(delay, 5000) << "told before its five seconds";
    Message up = nth(2, 15000);
    EXPECT_EQ(up.code, 0x10);
    EXPECT_EQ(states(up), families(1, 0));
    client->ackNewState(up);

    // A second up value is ignored; down is told at once.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 2, 0), 0);
    EXPECT_EQ(stepUntil([&] { return client->messages().size() > 3; }, 10000, 500), -1)
        << "the repeated up sent nothing";
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    Message down = nth(3);
    EXPECT_EQ(states(down), families(0, 0));
    EXPECT_EQ(stepUntil([&] { return client->messages().size() > 4; }, 10000, 500), -1) << "nothing after the down";
}

TEST_F(Manager, RequestsWithoutEndpointsAreAnswered)
{
    ASSERT_TRUE(mapped);
    Message first = start();
    client->ackNewState(first);
    struct Case {
        const char *name;
        std::vector<uint8_t> request;
        uint8_t answer, error;
    } cases[] = {
        {"bind of an unknown endpoint", XipClient::encode(0x15, 0x1357, 7, 0x4444, {0, 0, 0}), 0x14, 4},
        {"unbind of an endpoint that is gone", XipClient::encode(0x29, 0x2468, 7, 0x4444, {}), 0x28, 0},
        {"open of an unknown type", XipClient::encode(0x22, 1, 7, 0, {5, 1}), 0x21, 49},
        {"open of TCP while IPv4 is down", XipClient::encode(0x22, 2, 7, 0, {6, 1}), 0x21, 52},
        {"bind with an address past its field", XipClient::encode(0x15, 3, 7, 9, {0, 0, 40}), 0x14, 1},
    };
    size_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client->send(c.request);
        Message a = nth(n++);
        EXPECT_EQ(a.code, c.answer);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(a.word2, (uint16_t)(c.request[2] << 8 | c.request[3])) << "the word at offset 2 comes back";
    }
    // An unknown code is logged and not answered; the channel goes on serving.
    Printed printed;
    client->send(XipClient::encode(0x77, 0, 5, 6, {}));
    client->send(XipClient::encode(0x29, 9, 7, 0x4444, {}));
    Message after = nth(n);
    EXPECT_EQ(after.code, 0x28);
    EXPECT_EQ(after.word2, 9);
    EXPECT_TRUE(printed.has("Bad Message 119 to 5 6")) << printed.text();
}

TEST_F(Manager, TheBackplaneLeavingReadyDropsThePort)
{
    ASSERT_TRUE(mapped);
    Message first = start();
    client->ackNewState(first);
    ASSERT_GE(dmSetUint32(cKeyBpState, 3, 0), 0);
    // Without a port nothing answers: the next message is the new port's indication.
    client->send(XipClient::encode(0x29, 1, 7, 0x4444, {}));
    usleep(200000);
    ASSERT_GE(dmSetUint32(cKeyBpState, 4, 0), 0);
    Message again = nth(1);
    EXPECT_EQ(again.code, 0x10);
    EXPECT_EQ(states(again), families(0, 0));
}

TEST_F(Manager, ASleepWithoutVetoHoldsTheTaskUntilTheResume)
{
    ASSERT_TRUE(mapped);
    Message first = start();
    client->ackNewState(first);
    uint32_t queries = get(uKeyXip2SleepQuery);
    // The answer comes from the task; a task that never answers fails the test, not hangs it.
    std::atomic<int> answer{-1};
    std::thread sleeper([&] { answer = xipSleep(); });
    bool answered = eventually([&] { return answer != -1; }, 10000);
    if (!answered)
        sleeper.detach();
    else
        sleeper.join();
    ASSERT_TRUE(answered) << "xipSleep was answered";
    EXPECT_EQ(answer, 0) << "no endpoint has a connection waiting";
    EXPECT_EQ(get(uKeyXip2SleepQuery), queries + 1);
    // Frozen: a request waits.
    client->send(XipClient::encode(0x29, 0x77, 7, 0x4444, {}));
    usleep(300000);
    EXPECT_EQ(client->messages().size(), 1u) << "nothing is served while the offload sleeps";
    xipResume();
    Message a = nth(1);
    EXPECT_EQ(a.code, 0x28);
    EXPECT_EQ(a.word2, 0x77);
}

} // namespace
