// The pending informs on a frozen clock stepped by ticks of 10 ms: resends after T, 3T and 6T,
// a reply that ends one, the list's limit, the order of records due at the same tick and a
// retry count of 0. This test plays the trap daemon: it waits for the alarm's message in the
// pipe, then runs checkInforms.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "selectLib.h"
#include "snmpIo.h"
#include "snmpTrapDest.h"
#include "snmpTrapd.h"
#include "zvkhost.h"

extern "C" {
// the firmware's descriptor calls
ssize_t zvk_read(int fd, void *buffer, size_t length);
int zvk_select(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);
}

namespace {

std::vector<std::string> g_sent; // the packets resent, in order

int tap(void *cookie, const uint8_t *bytes, int length, const void *)
{
    if (cookie == nullptr || *(const int *)cookie != 6)
        return -1;
    g_sent.emplace_back((const char *)bytes, (size_t)length);
    return length;
}

// The alarm's message within a deadline: true when one came and was served.
bool alarmServed()
{
    SelFdSet set = {};
    set.bits[informTmFd / 32] |= 1u << (informTmFd % 32);
    struct timeval wait = {5, 0};
    if (zvk_select(informTmFd + 1, (fd_set *)&set, nullptr, nullptr, &wait) <= 0)
        return false;
    char message[8];
    if (zvk_read(informTmFd, message, sizeof message) <= 0)
        return false;
    checkInforms();
    return true;
}

void save(int32_t id, const std::string &packet, int table = 2, int row = 0)
{
    uint8_t to[16] = {16, 2};
    saveInform(id, 6, to, (const uint8_t *)packet.data(), (uint32_t)packet.size(), row, table);
}

class Informs : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        zvkhostClockFreeze(7000, 0);
        zvkhostClockAdvance(0, 0);
        ASSERT_EQ(informInit(), 0);
        ASSERT_EQ(informPending(), 0);
        ASSERT_GE(dmSetUint32(cKeyInetTrapDestBaseTimeout, 2, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyInetTrapDestRetryNum, 3, 0), 0);
        g_sent.clear();
        g_ioWriteTap = tap;
        static const InformConnections kTransports = {snmpIoWrite};
        informConnect(&kTransports);
    }
    void TearDown() override
    {
        informInit();
        informConnect(nullptr);
        g_ioWriteTap = nullptr;
        zvkhostClockRun();
    }
    static void ticks(uint32_t n) { zvkhostClockAdvance(n / 100, n % 100 * 10000); }
};

// T 2, R 3: resends 20, 60 and 120 ms after the first send, then the record is gone.
TEST_F(Informs, ResendsAtGrowingIntervals)
{
    save(1, "first");
    struct Step {
        uint32_t after; // ticks
        size_t sent;
        int pending;
    } const steps[] = {{1, 0, 1}, {1, 1, 1}, {3, 1, 1}, {1, 2, 1}, {5, 2, 1}, {1, 3, 0}};
    int k = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(k++));
        ticks(s.after);
        if (s.sent > g_sent.size())
            ASSERT_TRUE(alarmServed());
        else
            checkInforms(); // nothing due yet
        EXPECT_EQ(g_sent.size(), s.sent);
        EXPECT_EQ(informPending(), s.pending);
    }
    EXPECT_EQ(g_sent.back(), "first");
    informReply(1); // too late: not found, nothing changes
    EXPECT_EQ(informPending(), 0);
}

// With no output routine connected a resend leaves nothing but counts: after R resends the
// record is gone all the same.
TEST_F(Informs, UnconnectedResendsSendNothingAndCount)
{
    informConnect(nullptr);
    save(1, "first");
    for (uint32_t after : {2u, 4u, 6u}) {
        ticks(after - 1);
        checkInforms(); // nothing due yet
        ticks(1);
        ASSERT_TRUE(alarmServed());
    }
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(informPending(), 0);
}

TEST_F(Informs, ReplyEndsOneAndTheAlarmFollowsTheNext)
{
    save(1, "one");
    ticks(1);
    save(2, "two");
    informReply(1);
    EXPECT_EQ(informPending(), 1);
    ticks(1);
    checkInforms(); // "one" would be due now
    EXPECT_TRUE(g_sent.empty());
    ticks(1);
    ASSERT_TRUE(alarmServed());
    EXPECT_EQ(g_sent, (std::vector<std::string>{"two"}));
    informReply(2);
    EXPECT_EQ(informPending(), 0);
}

TEST_F(Informs, LimitOrderAndRetryCountZero)
{
    // thirteen kept, the fourteenth not; two due at the same tick go in the order saved
    for (int i = 1; i <= 14; i++)
        save(i, "p" + std::to_string(i));
    EXPECT_EQ(informPending(), 13);
    ticks(2);
    ASSERT_TRUE(alarmServed());
    ASSERT_EQ(g_sent.size(), 13u);
    for (int i = 1; i <= 13; i++)
        EXPECT_EQ(g_sent[(size_t)i - 1], "p" + std::to_string(i));
    informInit();
    g_sent.clear();
    // an IPv4 row with time-out 5 and retry count 0: one resend, then gone
    std::vector<uint8_t> table(TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE);
    uint8_t *row = table.data() + TRAP_DEST_ROW_SIZE;
    row[TRAP_DEST_KIND] = 1;
    uint16_t timeout = 5;
    memcpy(row + TRAP_DEST_TIMEOUT, &timeout, 2);
    row[TRAP_DEST_RETRIES] = 0;
    ASSERT_GE(dmSetStruct(cKeyTrapDestTableWithPml, table.data(), (uint32_t)table.size(), 0), 0);
    save(40, "row", 1, 1);
    ticks(4);
    checkInforms();
    EXPECT_TRUE(g_sent.empty());
    ticks(1);
    ASSERT_TRUE(alarmServed());
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(informPending(), 0);
    std::vector<uint8_t> zero(table.size());
    dmSetStruct(cKeyTrapDestTableWithPml, zero.data(), (uint32_t)zero.size(), 0);
}

} // namespace
