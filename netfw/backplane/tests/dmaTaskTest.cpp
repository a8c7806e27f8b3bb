// The DMA manager's entry list and completion order, the register form of the card register
// block, the backplane task's card-task commands, the heartbeat, exceptions and failed calls.
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <utility>

#include "bpFixture.h"
#include "steppedClock.h"
#include "vslPlatform.h"
#include "ezvHost.h"
#include "zvkhost.h"

static std::atomic<int> g_haltValue{-1};
static std::atomic<uint32_t> g_startType{0};
static std::vector<std::pair<uint32_t, uint32_t>> g_stored;
static pthread_mutex_t g_storedLock = PTHREAD_MUTEX_INITIALIZER;

// The data store as far as the backplane reads and writes it.
extern "C" int dmGetUint32(uint32_t key, uint32_t *out, uint32_t)
{
    if (key != 0x08090012u)
        return -1;
    *out = g_startType;
    return 0;
}
extern "C" int dmSetUint32(uint32_t key, uint32_t value, uint32_t)
{
    pthread_mutex_lock(&g_storedLock);
    g_stored.push_back({key, value});
    pthread_mutex_unlock(&g_storedLock);
    return 0;
}
static bool stored(uint32_t key, uint32_t value)
{
    pthread_mutex_lock(&g_storedLock);
    bool found = false;
    for (auto &kv : g_stored)
        found = found || (kv.first == key && kv.second == value);
    pthread_mutex_unlock(&g_storedLock);
    return found;
}

// The board's halt register, as the tests watch it.
extern "C" void sysBoardHalt(uint16_t value) { g_haltValue = value; }

namespace {

// A DMA manager whose hardware records the entries and reports chosen entries active.
class RecordingDma : public EioDmaMgr {
public:
    void setupDmaEntry(DmaSetupRecord *record) override { entries.push_back(*record); }
    int hwActive(int index) override
    {
        asked.push_back(index);
        return index == activeEntry ? 1 : 0;
    }
    std::vector<DmaSetupRecord> entries;
    std::vector<int> asked;
    int activeEntry = -1;
};

class Finished : public DmaEventHandler {
public:
    explicit Finished(EioDmaMgr *m) : mgr(m) {}
    void dmaFinished(IioDmaEvent *e) override
    {
        order.push_back(e->extra);
        mgr->dmaFreeEvent(e);
    }
    EioDmaMgr *mgr;
    std::vector<uint32_t> order;
};

uint8_t g_buffer[64];

} // namespace

TEST(DmaManager, EntryListRestartsAfter256)
{
    RecordingDma m;
    Finished f(&m);
    for (int k = 0; k < 200; k++)
        m.dmaSubmitReq(m.dmaGetEvent(g_buffer, 0x1000, 4, &f, kDmaTxStreamLast, nullptr, (uint32_t)k));
    ASSERT_EQ(m.nextEntryIndex(), 200u);
    // 99 pieces wait without starting; the 100th event starts the pass.
    for (int k = 0; k < 99; k++)
        m.dmaSubmitReq(m.dmaGetEvent(g_buffer, 0x1000, 4, &f, kDmaRxStreamPiece, nullptr, 0));
    EXPECT_EQ(m.waitingCount(), 99);
    m.dmaSubmitReq(m.dmaGetEvent(g_buffer, 0x1000, 4, &f, kDmaTxStreamLast, nullptr, 999));
    EXPECT_EQ(m.entries.size(), 256u);
    EXPECT_EQ(m.entries.back().entry, 255u);
    EXPECT_EQ(m.nextEntryIndex(), 0u);
    EXPECT_EQ(m.waitingCount(), 44);
    m.dmaServiceQs();
    EXPECT_EQ(m.entries[256].entry, 0u);
    EXPECT_EQ(m.waitingCount(), 0);
    EXPECT_EQ(f.order.size(), 200u); // pieces produce no completion; the last waits its turn
    m.dmaServiceQs();
    EXPECT_EQ(f.order.back(), 999u);
}

TEST(DmaManager, CompletionsInQueueOrder)
{
    RecordingDma m;
    Finished f(&m);
    m.activeEntry = 0;
    m.dmaSubmitReq(m.dmaGetEvent(g_buffer, 0x1000, 8, &f, kDmaTxStreamLast, nullptr, 1));
    m.dmaSubmitReq(m.dmaGetEvent(nullptr, 0, 0, &f, kDmaMarker, nullptr, 2));
    m.dmaServiceQs();
    EXPECT_TRUE(f.order.empty()) << "a marker behind an active transfer waits";
    m.activeEntry = -1;
    m.dmaServiceQs();
    ASSERT_EQ(f.order, (std::vector<uint32_t>{1, 2}));
    // At the head of the queue a marker completes without asking the hardware.
    m.asked.clear();
    m.dmaSubmitReq(m.dmaGetEvent(nullptr, 0, 0, &f, kDmaMarker, nullptr, 3));
    m.dmaServiceQs();
    EXPECT_EQ(f.order.back(), 3u);
    EXPECT_TRUE(m.asked.empty());
    // GP data the card sends gets an entry but no completion.
    size_t before = m.entries.size();
    m.dmaSubmitReq(m.dmaGetEvent(g_buffer, 0x1000, 8, &f, kDmaTxGpData, nullptr, 4));
    EXPECT_EQ(m.entries.size(), before + 1);
    EXPECT_EQ(m.inProgressCount(), 0);
}

TEST(RegisterForm, HeartbeatAndIndexes)
{
    static ORB regs;
    EioTransport t(&regs);
    EXPECT_EQ(regs.crb.offsetRegister, kOffsetSignature);
    regs.crb.queueSetup = 32;
    t.initializeCRB(false);
    EXPECT_EQ(regs.crb.queueSetup, 32u | (32u << 8));
    EXPECT_EQ(regs.crb.cardStatus, 1u);
    struct {
        uint32_t from, to;
    } beats[] = {{0, 1}, {65533, 65534}, {65534, 0}};
    for (auto &b : beats) {
        regs.crb.heartBeat = b.from;
        t.transIncrementHeartbeat();
        EXPECT_EQ(regs.crb.heartBeat, b.to) << b.from;
    }
    // Peripheral producer 2, shadow consumer 30: 4 waiting.
    for (int k = 0; k < 30; k++)
        t.IncTransCardConsumerIndex();
    regs.crb.peripheralProducerIndex = 2;
    EXPECT_EQ(t.transPacketsPending(), 4u);
    regs.crb.interruptPolicy = 1;
    regs.crb.cardProducerIndex = 31;
    t.IncCardProducerIndex();
    EXPECT_EQ(regs.crb.cardProducerIndex, 0u);
    EXPECT_EQ(regs.intaInterrupt, 1);
    char dump[2048];
    int n = t.modTestHw(2, dump);
    EXPECT_EQ((size_t)n, strlen(dump));
    EXPECT_NE(strstr(dump, "  Transport: pRegs->crb.queuePositionSize=0x20\n"), nullptr);
    EXPECT_NE(strstr(dump, "  Transport: transCardConsumerIndex=0x1e\n"), nullptr);
}

// Register form start-up: a warm start takes the block's indexes as shadows and touches
// nothing; a cold start initialises the block once the peripheral has cleared the signature.
TEST(RegisterForm, WarmAndColdStart)
{
    static ORB regs;
    EioTransport t(&regs);
    regs.crb.offsetRegister = 0;
    regs.crb.queueSetup = 32;
    regs.crb.cardProducerIndex = 7;
    regs.crb.cardConsumerIndex = 9;
    regs.crb.heartBeat = 40;
    g_startType = 2;
    t.transportInit();
    EXPECT_EQ(t.getTransCardProducerIndex(), 7);
    EXPECT_EQ(t.getTransCardConsumerIndex(), 9);
    EXPECT_EQ(regs.crb.heartBeat, 40u);
    EXPECT_EQ(regs.crb.cardStatus, 0u);
    g_startType = 0;
    t.transportInit();
    EXPECT_EQ(t.getTransCardProducerIndex(), 0);
    EXPECT_EQ(regs.crb.cardProducerIndex, 0u);
    EXPECT_EQ(regs.crb.cardStatus, 1u);
    EXPECT_EQ(regs.crb.heartBeat, 41u);
}

TEST_F(BackplaneLink, CardTaskIsAcknowledged)
{
    for (uint32_t task : {5u, 2u, 0x7777u}) {
        region->crb[kCrbCardStatus] = 1;
        region->crb[kCrbCardTask] = task;
        dma->servicePass();
        EXPECT_EQ(region->crb[kCrbCardTask], 0u) << task;
        EXPECT_EQ(region->crb[kCrbCardStatus], 0x11u) << task;
    }
    region->crb[kCrbCardTask] = 0;
    dma->servicePass();
    EXPECT_EQ(region->crb[kCrbCardStatus], 0x11u);
    EXPECT_EQ(iio.services, 4);
}

static void serviceForever(int) { DmaMgrPtr->servicePass(); }

TEST_F(BackplaneLink, CardTaskOneStopsTheCard)
{
    peer->stop(); // so that the signature stays to be seen
    region->crb[kCrbHeartBeat] = 7;
    region->crb[kCrbCardTask] = 1;
    ASSERT_NE(ezvTaskSpawn("tBpTest", 60, 0, 65536, serviceForever, 0), -1);
    waitReal([&] { return region->crb[kCrbOffsetRegister] == ZVKBP_OFFSET_SIGNATURE; }, 10);
    EXPECT_EQ(region->crb[kCrbOffsetRegister], ZVKBP_OFFSET_SIGNATURE);
    EXPECT_EQ(region->crb[kCrbHeartBeat], 0u);
    EXPECT_EQ(region->crb[kCrbCardTask], 0u);
    EXPECT_EQ(region->crb[kCrbCardStatus], 0u);
    // The task stays idle: nothing it serves changes any more.
    peer->start();
    ASSERT_NE(peer->lendReadPacket(1, 4), 0u);
    usleep(50000);
    EXPECT_TRUE(iio.packets.empty());
    keepForTasks();
}

TEST_F(BackplaneLink, PeripheralErrorGoesToTheStore)
{
    region->crb[kCrbPeripheralError] = 0x42;
    dma->servicePass();
    EXPECT_TRUE(stored(0x080B0004u, 0x42)); // cKeyBpPeriphFatalError
    EXPECT_EQ(region->crb[kCrbCardStatus], 1u); // the card goes on
}

TEST_F(BackplaneLink, HeartbeatEveryFiveSeconds)
{
    uint32_t start = region->crb[kCrbHeartBeat];
    EioIncrementHeartbeat(0);
    EXPECT_EQ(region->crb[kCrbHeartBeat], start + 1);
    // Three more beats on the stepped clock: fifteen seconds of it.
    long stepped = stepUntil([&] { return region->crb[kCrbHeartBeat] >= start + 4; }, 60000, 500, 5);
    EXPECT_GE(region->crb[kCrbHeartBeat], start + 4);
    EXPECT_GE(stepped, 14500) << "a beat came sooner than five seconds after the last";
}

struct ExceptionCall {
    uint32_t code;
    int kind;
};
static void raiseException(int argument)
{
    auto *c = (ExceptionCall *)(intptr_t)argument;
    eioHandleException(c->code, c->kind);
}

TEST_F(BackplaneLink, ExceptionsStopTheCard)
{
    static ExceptionCall calls[] = {{0x1234, 0}, {0x4321, 1}};
    for (auto &c : calls) {
        SCOPED_TRACE(c.kind);
        g_haltValue = -1;
        region->crb[kCrbCardStatus] = 1;
        region->crb[kCrbCardError] = 0;
        ASSERT_NE(ezvTaskSpawn("tExc", 60, 0, 65536, raiseException, (int)(intptr_t)&c), -1);
        // The card stops 90 seconds of its clock after the exception, stepped through.
        long stepped = stepUntil([&] { return region->crb[kCrbCardStatus] == 8; }, 200000, 5000, 5);
        EXPECT_EQ(region->crb[kCrbCardStatus], 8u);
        EXPECT_GE(stepped, 85000) << "stopped before the 90 seconds";
        EXPECT_EQ(region->crb[kCrbCardError], c.code);
        EXPECT_TRUE(stored(0x080B0003u, 5)); // cKeyBpState
        if (c.kind == 1)
            waitReal([&] { return g_haltValue >= 0; }, 10);
        else
            stepUntil([] { return g_haltValue >= 0; }, 30000, 5000, 10); // no halt follows
        EXPECT_EQ(g_haltValue.load(), c.kind == 1 ? 0xEE : -1);
    }
    iio.shutdownRequest = 0;
    EXPECT_EQ(eioHandleException(0, 2), 0);
    EXPECT_EQ(iio.shutdownRequest, 2);
    keepForTasks(); // the halted task keeps its transport
}

TEST_F(BackplaneLink, FailedCallsAreNotTakenForResults)
{
    // A copy to an address outside the peripheral's memory fails in the driver.
    uint32_t word = 0;
    DmaSetupRecord bad = {0, 0, 0x10, (uint32_t)(uintptr_t)&word, 4, kDmaTxStreamLast};
    transport->setupDmaEntry(&bad);
    EXPECT_EQ(transport->failures, 1u);
    // Once the driver is gone, a getter answers 0, not the value of an earlier call.
    region->crb[kCrbCardTask] = 9;
    EXPECT_EQ(transport->getCardTask(), 9);
    ASSERT_EQ(ezvCloseExternal(transport->driverHandle()), 0);
    EXPECT_EQ(transport->getCardTask(), 0);
    EXPECT_EQ(transport->transPacketsPending(), 0u);
    EXPECT_GE(transport->failures, 3u);
    EioXportDriverIface closed;
    EXPECT_EQ(closed.getCardTask(), 0);
    EXPECT_EQ(closed.failures, 1u);
    region->crb[kCrbCardTask] = 0;
}

TEST_F(BackplaneLink, BackplaneTaskServesTheLink)
{
    peer->stop();
    zvkbpRegionReset(region);
    peer->start();
    {
        // The handshake waits on the card's clock: held and stepped until the card is up.
        HeldClock held;
        dma->dmaInitHw(); // spawns "tBpTask", which runs the handshake again
        ASSERT_GE(
            stepUntil([&] { return peer->waitIdentified(0) && region->crb[kCrbCardStatus] == 1; }, 600000, 1000, 5), 0);
    }
    ASSERT_NE(peer->lendReadPacket(3, 8), 0u);
    waitReal([&] { return !iio.packets.empty(); }, 10);
    ASSERT_EQ(iio.packets.size(), 1u);
    keepForTasks(); // tBpTask runs on until the process ends
}
