// Portability API: resource records and the bank, time-outs, status and errno maps of the two
// families, memory, the blocking handle, data access, event channels, timers and select.
#include <string.h>
#include <sys/select.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dmTestSupport.h"
#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "qvApi.h"
#include "tmAlarmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

class QvApi : public DmFixture {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        ASSERT_EQ(tmInit(), 0);
        ASSERT_EQ(nmInit(), 0);
    }
};

vantor_resource_t *record(uint32_t kind, int descriptor)
{
    vantor_resource_t *r = nullptr;
    EXPECT_EQ(vantorResourceMalloc(&r), 0);
    r->kind = kind;
    r->descriptor = descriptor;
    return r;
}

// ---------------------------------------------------------------- records and the bank

TEST_F(QvApi, RecordValidation)
{
    struct {
        const char *what;
        int descriptor;
        uint32_t kind;
        uint32_t askFor;
        bool breakEnd;
        int want;
    } cases[] = {
        {"descriptor 1", 1, 1, 1, false, 0},
        {"descriptor 499", 499, 1, 1, false, 0},
        {"descriptor 0", 0, 1, 1, false, 1},
        {"descriptor 500", 500, 1, 1, false, 1},
        {"socket asked as event channel", 7, 1, 3, false, 1},
        {"socket asked as any kind", 7, 1, 0, false, 0},
        {"end magic overwritten", 7, 1, 1, true, 1},
        {"end magic overwritten, any kind", 7, 1, 0, true, 1},
    };
    for (auto &c : cases) {
        vantor_resource_t *r = record(c.kind, c.descriptor);
        if (c.breakEnd)
            r->endMagic = 0x12345678;
        EXPECT_EQ(vantorResourceValidate(r, c.askFor), c.want) << c.what;
        r->endMagic = VANTOR_RESOURCE_END_MAGIC;
        r->descriptor = 7;
        EXPECT_EQ(vantorResourceFree(r), 0);
    }
    EXPECT_EQ(vantorResourceValidate(nullptr, 0), 1);
    EXPECT_EQ(vantorResourceFree(nullptr), 1);
}

TEST_F(QvApi, BankLookupFreeAndFullBank)
{
    EXPECT_EQ(vantorNgResourcePtr(321), nullptr) << "never opened";
    for (uint32_t kind : {0u, 1u, 3u, 4u})
        EXPECT_EQ(vantorNgResourceValidate(321, kind), 1);
    EXPECT_EQ(vantorNgResourcePtr(0), nullptr);
    EXPECT_EQ(vantorNgResourcePtr(-4), nullptr);
    ASSERT_NE(vantorNgResourceMalloc(321), nullptr);
    EXPECT_EQ(vantorNgResourceValidate(321, 0), 0);
    EXPECT_EQ(vantorNgResourceFree(321), 0);
    EXPECT_EQ(vantorNgResourcePtr(321), nullptr);
    EXPECT_EQ(vantorNgResourceFree(321), 1) << "a second free";

    // All 100 slots taken: an open gets no record, fails with errno 12 and leaves no
    // descriptor behind.
    std::vector<int> taken;
    for (int d = 400; vantorNgResourceMalloc(d) != nullptr; d++)
        taken.push_back(d);
    EXPECT_EQ(taken.size(), 100u);
    int before = zvk_open("/test/std", 2, 0);
    ASSERT_GE(before, 0);
    zvk_close(before);
    errnoSet(0);
    EXPECT_EQ(qvNgEventOpen(), -1);
    EXPECT_EQ(errnoGet(), 12);
    EXPECT_EQ(qvNgTimerOpen(), -1);
    EXPECT_EQ(errnoGet(), 12);
    int after = zvk_open("/test/std", 2, 0);
    EXPECT_EQ(after, before) << "the failed opens closed their descriptors";
    zvk_close(after);
    EXPECT_EQ(vantorNgResourceFree(taken.back()), 0);
    taken.pop_back();
    int fd = qvNgEventOpen();
    EXPECT_GE(fd, 1) << "room again";
    EXPECT_EQ(qvNgEventClose(fd), 0);
    for (int d : taken)
        vantorNgResourceFree(d);
}

// Once the kernel's close is under way the number can be another task's, with a record of its
// own (here made from inside the device's close): the close drops its own record before that,
// and never the newcomer's.
TEST_F(QvApi, CloseLeavesTheRecordOfTheNumbersNextOwner)
{
    static const char kName[] = "/test/closing";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    state.onClose = [](void *fd) {
        if (vantor_resource_t *next = vantorNgResourceMalloc(*(int *)fd))
            next->kind = VANTOR_RESOURCE_EVENT;
    };
    for (bool ownRecord : {false, true}) {
        SCOPED_TRACE(ownRecord ? "a descriptor with a record" : "a descriptor without one (a socket)");
        int fd = zvk_open(kName, 2, 0);
        ASSERT_GE(fd, 1);
        state.onCloseArgument = &fd;
        if (ownRecord) {
            vantor_resource_t *own = vantorNgResourceMalloc(fd);
            ASSERT_NE(own, nullptr);
            own->kind = VANTOR_RESOURCE_TIMER;
        }
        EXPECT_EQ(qvBSDClose(fd), 0);
        EXPECT_EQ(vantorNgResourceValidate(fd, VANTOR_RESOURCE_EVENT), 0) << "the next owner's record was dropped";
        EXPECT_EQ(vantorNgResourceValidate(fd, VANTOR_RESOURCE_TIMER), 1) << "the closed descriptor's record was kept";
        while (vantorNgResourceFree(fd) == 0) {}
    }
    EXPECT_EQ(state.closes, 2);
    fwDeviceRemove(device);
}

// Descriptors run to 999 but records only to 499: an open that gets a higher descriptor fails
// (errno 12) and gives the descriptor back instead of keeping a record no call accepts.
TEST_F(QvApi, OpensAbove499AreRefused)
{
    std::vector<int> held;
    for (;;) {
        int fd = zvk_open("/test/std", 2, 0);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        if (fd >= 499)
            break;
    }
    errnoSet(0);
    EXPECT_EQ(qvNgEventOpen(), -1);
    EXPECT_EQ(errnoGet(), 12);
    EXPECT_EQ(qvNgTimerOpen(), -1);
    EXPECT_EQ(errnoGet(), 12);
    vantor_resource_t *r = nullptr;
    EXPECT_EQ(qvEventOpen(&r), QV_ERR_LOWER);
    EXPECT_EQ(r, nullptr);
    int next = zvk_open("/test/std", 2, 0);
    EXPECT_EQ(next, 500) << "the refused opens closed their descriptors";
    zvk_close(next);
    for (int fd : held)
        zvk_close(fd);
}

// ---------------------------------------------------------------- time-outs

TEST_F(QvApi, TimeoutsToTicks)
{
    ASSERT_EQ(sysClkRateGet(), 100);
    struct {
        uint32_t s, us, ticks;
    } cases[] = {{0, 9999, 0}, {0, 10000, 1}, {2, 500000, 250}, {0, 0, 0}, {1, 19999, 101}};
    for (auto &c : cases) {
        qvTimeout_t t = {c.s, c.us};
        EXPECT_EQ(vantorConvertTimeoutToTicks(&t), c.ticks) << c.s << "s " << c.us << "us";
        struct timeval tv = {(time_t)c.s, (suseconds_t)c.us};
        EXPECT_EQ(vantorNgConvertTimeoutToTicks(&tv), (int)c.ticks);
    }
    EXPECT_EQ(vantorNgConvertTimeoutToTicks(nullptr), 0);
    uint32_t start = tickGet();
    EXPECT_EQ(qvNgOSThreadDelay(nullptr), 0) << "null time-out delays 0 ticks";
    EXPECT_LE(tickGet() - start, 10u);
}

// ---------------------------------------------------------------- status and errno maps

// A mutex held by another task for the length of the test.
struct HeldElsewhere {
    SEM_ID mutex = semMCreate(0);
    SEM_ID release = semBCreate(0, 0);
    SEM_ID taken = semBCreate(0, 0);
    HeldElsewhere()
    {
        taskSpawn(
            "tHolder", 70, 0, 16384,
            (TASK_ENTRY)(void *)+[](int self, int, int, int, int, int, int, int, int, int) -> int {
                HeldElsewhere *h = (HeldElsewhere *)(intptr_t)self;
                semTake(h->mutex, -1);
                semGive(h->taken);
                semTake(h->release, -1);
                semGive(h->mutex);
                semGive(h->taken);
                return 0;
            },
            (int)(intptr_t)this, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        semTake(taken, 500);
    }
    ~HeldElsewhere()
    {
        semGive(release);
        semTake(taken, 500);
        semDelete(mutex);
        semDelete(release);
        semDelete(taken);
    }
};

TEST_F(QvApi, StatusAndErrnoMaps)
{
    HeldElsewhere held;
    qvMutex_t heldMutex = held.mutex;
    qvSem_t empty = semBCreate(0, 0);
    qvMsgQ_t full = msgQCreate(1, 8, 0);
    ASSERT_GE(msgQSend((MSG_Q_ID)full, "x", 1, 0, 0), 0);
    qvMsgQ_t none = msgQCreate(1, 8, 0);
    qvMsgQ_t made = nullptr;
    qvTimeout_t short_ = {0, 30000};
    struct timeval shortTv = {0, 30000};
    char buffer[16];
    int length = 0;
    struct {
        const char *what;
        std::function<uint32_t()> handle;
        uint32_t status;
        std::function<int()> descriptor;
        int err; // errno after -1
    } cases[] = {
        {"mutex held by another task", [&] { return qvOSThreadMutexTryLock(&heldMutex); }, QV_ERR_MUTEX_HELD,
         [&] { return qvNgOSThreadMutexTryLock(&heldMutex); }, 16},
        {"semaphore try-wait, empty", [&] { return qvOSSemTryWait(empty); }, QV_ERR_NOT_AVAILABLE,
         [&] { return qvNgOSSemTryWait(empty); }, 11},
        {"semaphore timed wait", [&] { return qvOSSemTimedWait(empty, &short_); }, QV_ERR_TIMEOUT,
         [&] { return qvNgOSSemTimedWait(empty, &shortTv); }, 60},
        {"semaphore create of type 3", [&] { return qvOSSemCreate(&empty, 3, 0); }, QV_ERR_FAILURE,
         [&] { return qvNgOSSemCreate(&empty, 3, 0); }, 101},
        {"queue timed send, full", [&] { return qvOSMsgQTimedSend(full, "y", 1, &short_); }, QV_ERR_TIMEOUT,
         [&] { return qvNgOSMsgQTimedSend(full, "y", 1, &shortTv); }, 60},
        {"queue timed receive, empty", [&] { return qvOSMsgQTimedReceive(none, buffer, 8, &length, &short_); },
         QV_ERR_TIMEOUT, [&] { return qvNgOSMsgQTimedReceive(none, buffer, 8, &length, &shortTv); }, 79},
        {"queue create of no messages", [&] { return qvOSMsgQCreate(&made, 8, 0); }, QV_ERR_FAILURE,
         [&] { return qvNgOSMsgQCreate(&made, 8, 0); }, 101},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.handle(), c.status) << c.what;
        errnoSet(0);
        EXPECT_EQ(c.descriptor(), -1) << c.what;
        EXPECT_EQ(errnoGet(), c.err) << c.what;
    }
    // Fine calls answer 0 in both families.
    qvMutex_t mine;
    ASSERT_EQ(qvOSThreadMutexCreate(&mine, nullptr), 0u);
    EXPECT_EQ(qvOSThreadMutexTryLock(&mine), 0u);
    EXPECT_EQ(qvOSThreadMutexUnlock(&mine), 0u);
    EXPECT_EQ(qvNgOSThreadMutexLock(&mine), 0);
    EXPECT_EQ(qvNgOSThreadMutexUnlock(&mine), 0);
    EXPECT_EQ(qvOSThreadMutexDestroy(&mine), 0u);
    EXPECT_EQ(empty, (qvSem_t)empty) << "a refused create leaves *out alone";
    semDelete((SEM_ID)empty);
    msgQDelete((MSG_Q_ID)full);
    msgQDelete((MSG_Q_ID)none);
}

TEST_F(QvApi, QueueOfTheApiArgumentOrder)
{
    qvMsgQ_t q = nullptr;
    ASSERT_EQ(qvOSMsgQCreate(&q, 300, 400), 0u);
    char message[301];
    memset(message, 'm', sizeof message);
    // 400 messages of 300 bytes fit; the 401st does not.
    qvTimeout_t poll = {0, 0}, tick = {0, 10000};
    for (int k = 0; k < 400; k++)
        ASSERT_EQ(qvOSMsgQTimedSend(q, message, 300, &poll), 0u) << k;
    EXPECT_EQ(qvOSMsgQTimedSend(q, message, 300, &tick), QV_ERR_TIMEOUT);
    int count = -1;
    EXPECT_EQ(qvOSMsgQCount(q, &count), 0u);
    EXPECT_EQ(count, 400);
    char got[300];
    int length = 0;
    EXPECT_EQ(qvOSMsgQReceive(q, got, sizeof got, &length), 0u);
    EXPECT_EQ(length, 300);
    EXPECT_EQ(qvOSMsgQDestroy(q), 0u);
}

TEST_F(QvApi, ThreadsRun)
{
    static std::atomic<int> seen;
    seen = 0;
    int id = -1;
    ASSERT_EQ(qvOSThreadCreate(
                  &id, "tQvThread", 70, 16384, [](int a) -> int { return seen = a, 0; }, 42),
              0u);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(eventually([] { return seen == 42; }));
    EXPECT_NE(qvOSThreadSelf(), 0);
}

TEST_F(QvApi, CallocRefusesAWrappingSize)
{
    EXPECT_EQ(qvOSCalloc(0x10000, 0x10001), nullptr) << "count x size wraps 32 bits";
    EXPECT_EQ(qvOSCalloc(0xFFFFFFFFu, 2), nullptr);
    uint8_t *p = (uint8_t *)qvOSCalloc(3, 5);
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 15; k++)
        EXPECT_EQ(p[k], 0);
    p = (uint8_t *)qvOSRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    qvOSFree(p);
}

// ---------------------------------------------------------------- blocking handle

TEST_F(QvApi, BlockingHandlePollsAndQueries)
{
    qvHandle_t h = nullptr;
    ASSERT_EQ(qvHandleCreate(&h), 0u);
    vantor_resource_t *timer = nullptr;
    ASSERT_EQ(qvTimerOpen(&timer), 0u);
    EXPECT_EQ(qvHandleAddResourceMode(h, timer, 1), 0u);
    EXPECT_EQ(timer->owner, h);
    qvTimeout_t poll = {0, 0};
    uint32_t start = tickGet();
    EXPECT_EQ(qvBlock(h, &poll), QV_ERR_TIMEOUT) << "nothing ready";
    EXPECT_LE(tickGet() - start, 10u);
    EXPECT_EQ(qvHandleQueryResource(h, timer, 1), 0u);
    EXPECT_EQ(qvHandleQueryResource(h, timer, 3), 0u);
    vantor_resource_t *bad = record(1, 0);
    EXPECT_EQ(qvHandleAddResourceMode(h, bad, 1), QV_ERR_INVALID_RESOURCE);
    EXPECT_EQ(qvHandleQueryResource(h, bad, 1), QV_ERR_INVALID_RESOURCE);
    bad->descriptor = 5;
    vantorResourceFree(bad);
    EXPECT_EQ(qvTimerClose(&timer), 0u);
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(qvHandleDestroy(&h), 0u);
    EXPECT_EQ(h, nullptr);
}

// Closing a resource after its handle was destroyed must not reach into whatever handle took
// the freed memory since.
TEST_F(QvApi, ResourceOutlivesItsHandle)
{
    qvHandle_t h = nullptr;
    ASSERT_EQ(qvHandleCreate(&h), 0u);
    vantor_resource_t *timer = nullptr;
    ASSERT_EQ(qvTimerOpen(&timer), 0u);
    ASSERT_EQ(qvHandleAddResourceMode(h, timer, 1), 0u);
    void *old = h;
    EXPECT_EQ(qvHandleDestroy(&h), 0u);
    qvHandle_t again = nullptr;
    ASSERT_EQ(qvHandleCreate(&again), 0u);
    if (again != old) {
        qvHandleDestroy(&again);
        qvTimerClose(&timer);
        GTEST_SKIP() << "the new handle did not take the old one's memory";
    }
    // The new handle watches the timer's descriptor through a record of its own; the timer
    // itself was added to the destroyed handle, whose memory the new one took.
    int d = timer->descriptor;
    vantor_resource_t *other = record(0, d);
    ASSERT_EQ(qvHandleAddResourceMode(again, other, 1), 0u);
    EXPECT_EQ(qvTimerClose(&timer), 0u);
    // The descriptor is closed now: a select over the new handle's set still names it and fails.
    qvTimeout_t poll = {0, 0};
    EXPECT_EQ(qvBlock(again, &poll), QV_ERR_FAILURE) << "the new handle's set was left alone";
    qvHandleClearResourceMode(again, other, 3);
    other->owner = nullptr;
    vantorResourceFree(other);
    qvHandleDestroy(&again);
}

// ---------------------------------------------------------------- data access

constexpr uint32_t kWord = 0x08770001;
constexpr uint32_t kText = 0x18770002;
constexpr uint32_t kAddress = 0x20770003;
constexpr uint32_t kChecked = 0x08770004;
constexpr uint32_t kMissing = 0x08770099;

int refuseSeven(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 7) {
        errnoSet(S_dm_VALIDATE_ERROR);
        return -1;
    }
    return 0;
}

class QvData : public QvApi {
protected:
    void SetUp() override
    {
        QvApi::SetUp();
        ASSERT_EQ(dmCreateUint32(kWord, dmGetDefault, dmSetDefault, nullptr, 5, &word, 1), 0);
        ASSERT_EQ(dmCreateString(kText, varGet, varSet, nullptr, "abc", 32, &textVar, 1), 0);
        ASSERT_EQ(dmCreateIpAddr(kAddress, dmGetDefault, dmSetDefault, nullptr, 0x0100007f, &address, 1), 0);
        ASSERT_EQ(dmCreateUint32(kChecked, dmGetDefault, dmSetDefault, refuseSeven, 0, &checked, 1), 0);
    }
    uint32_t word = 0, address = 0, checked = 0;
    Var textVar;
};

TEST_F(QvData, BothFamiliesReadAndWrite)
{
    uint32_t v = 0;
    EXPECT_EQ(qvDataGet(kWord, 0, &v, 4), 4) << "the length read";
    EXPECT_EQ(v, 5u);
    uint32_t nine = 9;
    EXPECT_EQ(qvDataSet(kWord, 0, &nine, 4), 0);
    EXPECT_EQ(qvNgDataGet(kWord, 0, &v, 4), 4);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(qvDataIncrement(kWord, 3), 0);
    EXPECT_EQ(qvNgDataGet(kWord, 0, &v, 4), 4);
    EXPECT_EQ(v, 12u);
    char text[32] = "";
    EXPECT_EQ(qvDataSet(kText, 1, "printer", 8), 0);
    EXPECT_GT(qvDataGet(kText, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "printer");
    uint32_t a = 0x0a01a8c0;
    EXPECT_EQ(qvNgDataSet(kAddress, 2, &a, 4), 0) << "bit 29 set: the address";
    uint32_t back = 0;
    EXPECT_EQ(qvDataGet(kAddress, 2, &back, 4), 4);
    EXPECT_EQ(back, a);
}

TEST_F(QvData, FailureMaps)
{
    uint32_t v = 0, seven = 7;
    struct {
        const char *what;
        std::function<int()> handle;
        uint32_t status;
        std::function<int()> descriptor;
        int err;
    } cases[] = {
        {"get of type 4", [&] { return qvDataMGet(kWord, 4, &v, 4, 0); }, QV_ERR_FAILURE,
         [&] { return qvNgDataMGet(kWord, 4, &v, 4, 0); }, 22},
        {"set of type 4", [&] { return qvDataMSet(kWord, 4, &v, 4, 0); }, QV_ERR_LOWER,
         [&] { return qvNgDataMSet(kWord, 4, &v, 4, 0); }, 22},
        {"get of no key", [&] { return qvDataGet(kMissing, 0, &v, 4); }, QV_ERR_NOT_FOUND,
         [&] { return qvNgDataGet(kMissing, 0, &v, 4); }, 22},
        {"set refused by validation", [&] { return qvDataSet(kChecked, 0, &seven, 4); }, QV_ERR_INVALID_OBJECT,
         [&] { return qvNgDataSet(kChecked, 0, &seven, 4); }, 22},
        {"increment of no key", [&] { return qvDataIncrement(kMissing, 1); }, QV_ERR_FAILURE,
         [&] { return qvNgDataIncrement(kMissing, 1); }, 22},
    };
    for (auto &c : cases) {
        EXPECT_EQ((uint32_t)c.handle(), c.status) << c.what;
        errnoSet(0);
        EXPECT_EQ(c.descriptor(), -1) << c.what;
        EXPECT_EQ(errnoGet(), c.err) << c.what;
    }
    errnoSet(0);
    EXPECT_EQ(qvNgDataSet(kWord, 0, nullptr, 4), -1) << "null value";
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(word, 5u) << "the data manager was not called";
}

// ---------------------------------------------------------------- events

TEST_F(QvData, EventReportsKeyValueAndIndex)
{
    vantor_resource_t *channel = nullptr;
    ASSERT_EQ(qvEventOpen(&channel), 0u);
    EXPECT_EQ(qvEventRegister(channel, kWord), 0u);
    EXPECT_EQ(dmSetUint32(kWord, 77, 0), 1);
    qvEvent_t e;
    ASSERT_EQ(qvEventRead(channel, &e), 0u);
    EXPECT_EQ(e.key, kWord);
    EXPECT_EQ(e.value, 77u);
    EXPECT_EQ(e.index, 0u);
    EXPECT_EQ(qvEventRead(channel, &e), QV_ERR_LOWER) << "nothing waiting";
    EXPECT_EQ(qvEventUnregister(channel, kWord), 0u);
    EXPECT_EQ(qvEventClose(&channel), 0u);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(qvEventRead(channel, &e), QV_ERR_INVALID_RESOURCE);

    int fd = qvNgEventOpen();
    ASSERT_GE(fd, 1);
    EXPECT_EQ(qvNgEventRegister(fd, kWord), 0);
    EXPECT_EQ(dmSetUint32(kWord, 78, 0), 1);
    EXPECT_EQ(qvNgEventRead(fd, &e), 16);
    EXPECT_EQ(e.key, kWord);
    EXPECT_EQ(e.value, 78u);
    errnoSet(0);
    EXPECT_EQ(qvNgEventRead(fd, nullptr), -1);
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(qvNgEventClose(fd), 0);
    EXPECT_EQ(qvNgEventRegister(fd, kWord), -1);
    EXPECT_EQ(errnoGet(), 9);
}

// The report takes words 1, 4 and 2 of the change record.
TEST_F(QvData, EventReportFromARecordOfAMultiValueKey)
{
    constexpr uint32_t kMulti = 0x08770010;
    Var multi;
    ASSERT_EQ(dmCreateUint32(kMulti, varGet, varSet, nullptr, 0, &multi, 3), 0);
    int fd = qvNgEventOpen();
    ASSERT_GE(fd, 1);
    EXPECT_EQ(qvNgEventRegister(fd, kMulti), 0);
    EXPECT_EQ(dmSetUint32(kMulti, 0x55, 2), 1);
    qvEvent_t e;
    EXPECT_EQ(qvNgEventRead(fd, &e), 16);
    EXPECT_EQ(e.key, kMulti);
    EXPECT_EQ(e.value, 0x55u);
    EXPECT_EQ(e.index, 2u);
    EXPECT_EQ(qvNgEventClose(fd), 0);
}

// ---------------------------------------------------------------- timers

bool readable(int fd, int waitMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval t = {waitMs / 1000, (waitMs % 1000) * 1000};
    return zvk_select(fd + 1, &set, nullptr, nullptr, &t) == 1;
}

TEST_F(QvApi, TimersArmFireClearAndReArm)
{
    vantor_resource_t *t = nullptr;
    ASSERT_EQ(qvTimerOpen(&t), 0u);
    EXPECT_EQ(t->kind, 4u);
    EXPECT_EQ(t->messageWord, 4660u);
    EXPECT_EQ(strncmp(t->pipeName, "/pipe/timer", 11), 0);
    EXPECT_EQ(strlen(t->pipeName), 16u) << t->pipeName;
    qvTimeout_t half = {1, 500000};
    EXPECT_EQ(qvTimerSet(t, &half), 0u);
    EXPECT_EQ(t->armedTicks, 150u);
    EXPECT_EQ(qvTimerCancel(t), 0u);
    EXPECT_EQ(t->armedTicks, 0u);
    EXPECT_FALSE(readable(t->descriptor, 0));
    EXPECT_EQ(qvTimerClear(t), 0u) << "clearing an unfired timer returns at once";

    qvTimeout_t tiny = {0, 5000};
    uint32_t start = tickGet();
    EXPECT_EQ(qvTimerSet(t, &tiny), 0u);
    EXPECT_EQ(t->armedTicks, 0u);
    EXPECT_TRUE(readable(t->descriptor, 2000));
    EXPECT_GE(tickGet() - start, 1u) << "fires after one tick";
    uint32_t message[2] = {0, 1};
    EXPECT_EQ(zvk_read(t->descriptor, message, sizeof message), 8);
    EXPECT_EQ(message[0], 4660u);
    EXPECT_EQ(message[1], 0u);

    // A second set replaces the first: one expiry message.
    qvTimeout_t longer = {0, 300000}, shorter = {0, 50000};
    EXPECT_EQ(qvTimerSet(t, &longer), 0u);
    EXPECT_EQ(qvTimerSet(t, &shorter), 0u);
    EXPECT_TRUE(readable(t->descriptor, 2000));
    taskDelay(40);
    EXPECT_EQ(qvTimerClear(t), 0u);
    EXPECT_FALSE(readable(t->descriptor, 0)) << "cleared, and no second message";
    EXPECT_EQ(qvTimerClose(&t), 0u);
    EXPECT_EQ(t, nullptr);

    int fd = qvNgTimerOpen();
    ASSERT_GE(fd, 1);
    EXPECT_EQ(strncmp(vantorNgResourcePtr(fd)->pipeName, "/pipe/ngTimer", 13), 0);
    errnoSet(0);
    EXPECT_EQ(qvNgTimerSet(fd, nullptr), -1);
    EXPECT_EQ(errnoGet(), 22);
    struct timeval tv = {0, 20000};
    EXPECT_EQ(qvNgTimerSet(fd, &tv), 0);
    EXPECT_TRUE(readable(fd, 2000));
    EXPECT_EQ(qvNgTimerClear(fd), 0);
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_EQ(qvNgTimerClose(fd), 0);
    EXPECT_EQ(qvNgTimerCancel(fd), -1);
    EXPECT_EQ(errnoGet(), 9);
}

// ---------------------------------------------------------------- select, ioctl, fcntl

TEST_F(QvApi, SelectIoctlAndFcntlChecks)
{
    SelFdSet set;
    memset(&set, 0, sizeof set);
    struct timeval none = {0, 0}, negative = {0, -1};
    errnoSet(0);
    EXPECT_EQ(qvSelect(2049, (fd_set *)&set, nullptr, nullptr, &none), -1);
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(qvSelect(2048, (fd_set *)&set, nullptr, nullptr, &none), 0) << "2048 proceeds";
    EXPECT_EQ(qvSelect(8, nullptr, nullptr, nullptr, &negative), -1);
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(qvIoctl(-1, 1, 0), -1);
    EXPECT_EQ(errnoGet(), 9);
    EXPECT_EQ(qvFcntl(3, 1, 0), -1);
    EXPECT_EQ(errnoGet(), 22);
}

} // namespace
