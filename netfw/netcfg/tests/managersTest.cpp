// The system manager and the TCP/IP configuration manager running, with doubles of the IPsec
// manager (order 3) and the IPv6 manager (order 5): the order of the commands, the waits on
// the applications that acknowledge state changes, the bound on a silent one (on the card's
// clock, stepped), the answers the system manager takes and the requests it keeps.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys0C.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "fpEnet.h"
#include "netcfgTestSupport.h"
#include "qvApi.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys09.h"
#include "dmKeys0F.h"

namespace {

constexpr uint32_t kIpsecCommand = 0x104F0022u;
constexpr uint32_t kBound = 10; // seconds a state change waits for the applications

struct Entry {
    std::string manager;
    uint32_t code;
    uint32_t level = 0, mode = 0;
    bool operator==(const Entry &o) const { return manager == o.manager && code == o.code; }
};

void PrintTo(const Entry &e, std::ostream *out)
{
    *out << e.manager << ":" << e.code << "(" << e.level << "," << e.mode << ")";
}

std::mutex g_lock;
std::vector<Entry> g_journal;

std::vector<Entry> journal()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_journal;
}

void clearJournal()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_journal.clear();
}

// The journal against the expected passes. The doubles record each command before they answer
// it, so their order is exact; the TCP/IP manager's commands are recorded by a watcher, which
// under ordinary scheduling may see one late: there the TCP/IP manager's entries are checked
// in their own order only.
bool samePasses(const std::vector<Entry> &got, const std::vector<Entry> &want)
{
    const char *mode = getenv("ZVK_SCHEDULING");
    if (mode == nullptr || strcmp(mode, "ordinary") != 0)
        return got == want;
    auto split = [](const std::vector<Entry> &all, bool tcp) {
        std::vector<Entry> part;
        for (const Entry &e : all)
            if ((e.manager == "tcp") == tcp)
                part.push_back(e);
        return part;
    };
    if (split(got, false) != split(want, false))
        return false;
    // The watcher of the TCP/IP manager's command reads it after the event: on a host that does
    // not let it run first it may find the next pass there already (and miss the one before).
    std::vector<Entry> tcp = split(got, true), wanted = split(want, true);
    if (tcp.empty() || wanted.empty() || !(tcp.back() == wanted.back()))
        return false;
    for (size_t k = 0; k < tcp.size(); k++) {
        if (k > 0 && tcp[k].code < tcp[k - 1].code)
            return false;
        if (std::find(wanted.begin(), wanted.end(), tcp[k]) == wanted.end())
            return false;
    }
    return true;
}

size_t count(const std::string &manager, uint32_t code)
{
    auto j = journal();
    return (size_t)std::count_if(j.begin(), j.end(),
                                 [&](const Entry &e) { return e.manager == manager && e.code == code; });
}

const char *nameOf(uint32_t key)
{
    if (key == kIpsecCommand)
        return "ipsec";
    if (key == cKeyIpv6SysMgrCommand)
        return "ipv6";
    return "tcp";
}

void note(uint32_t key, const SysMgrCommand &c)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_journal.push_back({nameOf(key), c.code, c.reason, c.flags});
}

// Records the commands the system manager writes to the TCP/IP manager. The doubles record
// their own before they answer: a watcher reads the command after the event and may find the
// next one there already.
int watcher(int, int, int, int, int, int, int, int, int, int)
{
    vantor_resource_t *event = nullptr;
    qvHandle_t handle = nullptr;
    qvEventOpen(&event);
    qvHandleCreate(&handle);
    qvEventRegister(event, mirlKeyTcpConfigSysMgrCommand);
    for (;;) {
        qvHandleClearAllResources(handle);
        qvHandleAddResourceMode(handle, event, 1);
        qvEvent_t e;
        if (qvBlock(handle, nullptr) != 0 || qvEventRead(event, &e) != 0)
            continue;
        SysMgrCommand c;
        if (dmGetStruct(e.key, &c, sizeof c, 0) < 0 || c.code == 0) // (0: the object's creation)
            continue;
        note(e.key, c);
    }
    return 0;
}

// A configuration manager that answers each command at once, unless it is told to hold.
struct Double {
    const char *name;
    uint32_t key;
    uint32_t order;
    uint32_t storage[4] = {};
    uint32_t reply = 0;
    std::atomic<bool> hold{false};
    std::atomic<uint32_t> pending{0};

    void answer(uint32_t code)
    {
        SysMgrAnswer a = {code + 1, key};
        dmSetStruct(reply, &a, sizeof a, 0);
    }
    void release()
    {
        hold = false;
        uint32_t code = pending.exchange(0);
        if (code != 0)
            answer(code);
    }
    static int run(int self, int, int, int, int, int, int, int, int, int)
    {
        Double *d = (Double *)self;
        vantor_resource_t *event = nullptr;
        qvHandle_t handle = nullptr;
        qvEventOpen(&event);
        qvHandleCreate(&handle);
        qvEventRegister(event, d->key);
        for (;;) {
            qvHandleClearAllResources(handle);
            qvHandleAddResourceMode(handle, event, 1);
            qvEvent_t e;
            if (qvBlock(handle, nullptr) != 0 || qvEventRead(event, &e) != 0)
                continue;
            SysMgrCommand c;
            if (dmGetStruct(d->key, &c, sizeof c, 0) < 0)
                continue;
            if (c.code != 0)
                note(d->key, c);
            if (d->hold)
                d->pending = c.code;
            else
                d->answer(c.code);
        }
        return 0;
    }
};

Double g_ipsec{"IpSec Manager", kIpsecCommand, 3};
Double g_ipv6{"ipv6Mgr", cKeyIpv6SysMgrCommand, 5};

void up()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    netcfgUp(false);
    netcfgOtherObjectsUp();
    zvCreateFpDMKeys(1, 3, 0);
    ASSERT_EQ(vantorSysMgrInit(), 0);
    ASSERT_EQ(tcpMgrInit(), 0);
    ASSERT_EQ(dataObjAttrLibInit(), 0);
    ASSERT_NE(taskSpawn("tJournal", 10, 0, 16384, watcher, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    for (Double *d : {&g_ipsec, &g_ipv6}) {
        ASSERT_EQ(
            dmCreateStruct(d->key, dmGetDefault, dmSetDefault, nullptr, d->storage, sizeof d->storage, d->storage, 1),
            0);
        ASSERT_EQ(sysMgrRegisterConfigManager(d->key, d->order, d->name, &d->reply), 0);
        ASSERT_EQ(d->reply, cKeySysMgrReply);
        ASSERT_NE(taskSpawn(d->name, 70, 0, 16384, Double::run, (int)d, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    }
    ASSERT_EQ(tcpMgrActv(), 0);
    ASSERT_EQ(sysMgrActv(), 0);
}

uint32_t state() { return u32(mirlKeyTcpConfigTCPIPState); }

void application(uint32_t id, uint32_t action) { dmSetUint32(mirlKeyTcpConfigAppRegister, id << 8 | action, 0); }
void acknowledge(uint32_t id) { dmSetUint32(mirlKeyTcpConfigAppAck, id << 8 | 1, 0); }

// A change of the address through a session of the default-address configurator (not a
// manual one, which would make the take-down wait a second): a reconfiguration.
void readdress(const char *address)
{
    Session s(eCfgDefaultIp | eCfgReadWrite);
    ASSERT_TRUE(s.open());
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigIP, ip(address)), 0);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigSubnetMask, ip("255.255.255.0")), 0);
    bool handed = false;
    ASSERT_EQ(s.commit(nullptr, &handed), 0);
    ASSERT_TRUE(handed);
    s.leaveToSystemManager();
}

const std::vector<Entry> kFullPasses = {{"ipv6", 10},  {"tcp", 10},   {"ipsec", 10}, {"ipv6", 20}, {"tcp", 20},
                                        {"ipsec", 20}, {"ipsec", 30}, {"tcp", 30},   {"ipv6", 30}};

class Managers : public ::testing::Test {
protected:
    void SetUp() override { up(); }
};

// In host mode the card takes the loopback address and raises IPv4 through the managers.
TEST_F(Managers, TheCardStartsOnTheLoopbackAddress)
{
    ASSERT_TRUE(within(20, [] { return state() == 1; })) << "IPv4 was not raised";
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "127.0.0.1");
    EXPECT_EQ(u32(mirlKeyTcpConfigMethod), (uint32_t)TCP_METHOD_DEFAULT_IP);
    within(5, [] { return samePasses(journal(), kFullPasses); });
    EXPECT_TRUE(samePasses(journal(), kFullPasses))
        << ::testing::PrintToString(journal()) << "a reconfiguration in three passes";
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << "the handed-over session was ended";
}

// The security policy's configuration manager, as far as a session it asks to reconfigure;
// the saved events of that session, each with the idle time-out then in the data manager.
std::atomic<bool> g_policyAsks{false};
std::atomic<void *> g_policySession{nullptr};
std::mutex g_savedLock;
std::vector<uint32_t> g_savedTimeouts;
int policyEvent(void *session, unsigned event, int *error)
{
    if (event == TM_EVENT_COMMIT && g_policyAsks.exchange(false)) {
        g_policySession = session;
        tmSetReConfig(session, eCfgMgrIpsec, 3, 4, 0, error);
    }
    if (event == TM_EVENT_SAVED && session == g_policySession.load()) {
        uint32_t timeout = 0;
        dmGetUint32(mirlKeyTcpConfigIdleTimeout, &timeout, 0);
        std::lock_guard<std::mutex> hold(g_savedLock);
        g_savedTimeouts.push_back(timeout);
    }
    return 0;
}
std::vector<uint32_t> savedTimeouts()
{
    std::lock_guard<std::mutex> hold(g_savedLock);
    return g_savedTimeouts;
}

// A reconfiguration for the security policy (reason 3) keeps the reason recorded before;
// with none recorded yet the answer after the acknowledgements is still sent. The session's
// saved event comes once, at the system manager's save, not at the commit.
TEST_F(Managers, ASecurityReconfigurationIsAnsweredAfterTheAcknowledgements)
{
    ASSERT_TRUE(within(5, [] { return state() == 1 && journal().size() == kFullPasses.size(); }));
    static bool registered = [] {
        tmManagerRegistration_t r = {nullptr, policyEvent, TM_EVENT_COMMIT | TM_EVENT_SAVED};
        int error = 0;
        return tmRegisterManager(eCfgMgrIpsec, &r, &error) == 0;
    }();
    ASSERT_TRUE(registered);
    SteppedClock clock;
    application(9, 1); // (the entry of 9, which later tests use again)
    clearJournal();
    {
        Session s(eCfgWeb | eCfgReadWrite);
        ASSERT_EQ(s.setU32(mirlKeyTcpConfigIdleTimeout, 300), 0);
        g_policyAsks = true;
        bool handed = false;
        ASSERT_EQ(s.commit(nullptr, &handed), 0);
        ASSERT_TRUE(handed);
        EXPECT_TRUE(savedTimeouts().empty()) << "saved at the commit";
        s.leaveToSystemManager();
    }
    ASSERT_TRUE(within(5, [] { return state() == 0; }));
    usleep(100000);
    EXPECT_EQ(count("ipsec", 10), 0u) << "answered before the acknowledgement";
    acknowledge(9);
    EXPECT_TRUE(within(5, [] { return count("ipsec", 10) == 1; })) << "no answer after the acknowledgement";
    ASSERT_TRUE(within(5, [] { return state() == 1; }));
    acknowledge(9);
    EXPECT_TRUE(within(5, [] { return count("ipv6", 30) == 1; }));
    for (const Entry &e : journal())
        EXPECT_EQ(e.level, 3u) << e.manager << " " << e.code;
    EXPECT_TRUE(within(5, [] { return u32(mirlKeyTmSessionStatus) == 0; })) << "the session was not ended";
    EXPECT_EQ(savedTimeouts(), std::vector<uint32_t>{300}) << "one saved event, after the system manager's save";
    application(9, 0);
}

TEST_F(Managers, AShutdownSendsTenTwentyThirtyInOrder)
{
    ASSERT_TRUE(within(5, [] { return state() == 1 && journal().size() == kFullPasses.size(); }));
    clearJournal();
    uint32_t done = u32(cKeySdShutdownAckCount);
    ASSERT_GE(dmSetUint32(cKeySdShutdownNotice, 1, 0), 0);
    ASSERT_TRUE(within(10, [&] { return u32(cKeySdShutdownAckCount) == done + 1; })) << "the shutdown did not end";
    EXPECT_TRUE(samePasses(journal(), kFullPasses)) << ::testing::PrintToString(journal());
    EXPECT_EQ(state(), 0u) << "down after a shutdown";
}

// At state 0 there is nothing to take down: the answer does not wait for the applications.
TEST_F(Managers, TakingDownAtStateZeroIsAnsweredAtOnce)
{
    ASSERT_EQ(state(), 0u);
    SteppedClock clock; // held: a wait for the silent application would never end
    application(9, 1);
    clearJournal();
    uint32_t acks = u32(cKeySuTCPStateAck);
    ASSERT_GE(dmSetUint32(cKeySuTCPState, 0, 0), 0);
    EXPECT_TRUE(within(5, [&] { return u32(cKeySuTCPStateAck) == acks + 1; })) << "the protocol change did not end";
    EXPECT_GE(count("ipsec", 10), 1u) << "the take-down after the TCP/IP manager's was not sent";
    ASSERT_GE(dmSetUint32(cKeySuTCPState, 1, 0), 0);
    EXPECT_TRUE(within(5, [&] { return u32(cKeySuTCPStateAck) == acks + 2; }));
    application(9, 0);
    EXPECT_TRUE(within(5, [] { return u32(mirlKeyTmSessionStatus) == 0; }));
}

TEST_F(Managers, AnApplicationDelaysTheAnswerUntilItAcknowledges)
{
    SteppedClock clock;
    application(7, 1);
    clearJournal();
    readdress("10.1.2.3");
    ASSERT_TRUE(within(10, [] { return state() == 1; })) << "IPv4 was not raised";
    usleep(300000);
    EXPECT_EQ(count("ipv6", 30), 0u) << "answered before the application acknowledged";
    acknowledge(7);
    EXPECT_TRUE(within(5, [] { return count("ipv6", 30) == 1; })) << "not answered after the acknowledgement";
}

TEST_F(Managers, ASilentApplicationDelaysTheAnswerUntilTheBound)
{
    ASSERT_EQ(state(), 1u);
    SteppedClock clock;
    application(9, 1); // silent; 7 stays registered and acknowledges
    clearJournal();
    readdress("10.1.2.4");
    ASSERT_TRUE(within(10, [] { return state() == 0; }));
    acknowledge(7);
    usleep(100000);
    clock.step(kBound - 1);
    usleep(200000);
    EXPECT_EQ(count("ipsec", 10), 0u) << "answered before the bound";
    clock.step(1);
    EXPECT_TRUE(within(5, [] { return count("ipsec", 10) == 1; })) << "not answered at the bound";
    ASSERT_TRUE(within(10, [] { return state() == 1; }));
    acknowledge(7);
    usleep(100000);
    clock.step(kBound);
    EXPECT_TRUE(within(5, [] { return count("ipv6", 30) == 1; }));
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "10.1.2.4");
    application(9, 0);
}

// Twelve applications fit the registry; a thirteenth is refused, so its silence does not hold
// an answer.
TEST_F(Managers, AThirteenthApplicationIsRefused)
{
    ASSERT_EQ(state(), 1u);
    SteppedClock clock;
    // 7 and 9 hold two entries (9 no longer registered); ten more fill the registry.
    std::vector<uint32_t> ids = {7};
    for (uint32_t id = 100; id < 110; id++) {
        application(id, 1);
        ids.push_back(id);
    }
    application(9, 1);
    ids.push_back(9);
    application(110, 1); // the thirteenth entry
    clearJournal();
    readdress("10.1.2.5");
    ASSERT_TRUE(within(10, [] { return state() == 0; }));
    for (uint32_t id : ids)
        acknowledge(id);
    EXPECT_TRUE(within(5, [] { return count("ipsec", 10) == 1; })) << "the refused application was awaited";
    ASSERT_TRUE(within(10, [] { return state() == 1; }));
    for (uint32_t id : ids)
        acknowledge(id);
    EXPECT_TRUE(within(5, [] { return count("ipv6", 30) == 1; }));
    for (uint32_t id : ids)
        application(id, 0);
    application(110, 0);
}

// Only the awaited answer moves the system manager on; an IPv6 protocol change carries level
// 2 and mode 2 in every command.
TEST_F(Managers, TheSystemManagerTakesOnlyTheAwaitedAnswer)
{
    clearJournal();
    g_ipv6.hold = true;
    ASSERT_GE(dmSetUint32(cKeySuIPv6State, 0, 0), 0);
    ASSERT_TRUE(within(5, [] { return g_ipv6.pending.load() == 10; }));
    SysMgrAnswer wrong[] = {{11, kIpsecCommand}, {21, cKeyIpv6SysMgrCommand}, {11, 0}};
    for (auto &w : wrong) {
        dmSetStruct(cKeySysMgrReply, &w, sizeof w, 0);
        usleep(100000);
    }
    EXPECT_EQ(count("tcp", 10), 0u) << "a wrong answer moved the system manager on";
    g_ipv6.release();
    ASSERT_TRUE(within(10, [] { return count("ipv6", 30) == 1; }));
    for (const Entry &e : journal()) {
        EXPECT_EQ(e.level, 2u) << e.manager << " " << e.code;
        EXPECT_EQ(e.mode, 2u) << e.manager << " " << e.code;
    }
    EXPECT_EQ(journal().size(), kFullPasses.size());
}

// Four requests wait while one runs; a fifth one with a session cannot wait, but its session
// is saved and ended, so that the next read-write session is admitted.
TEST_F(Managers, AFifthRequestWithASessionIsSavedAndEnded)
{
    g_ipv6.hold = true;
    ASSERT_GE(dmSetUint32(cKeySuIPv6State, 1, 0), 0);
    ASSERT_TRUE(within(5, [] { return g_ipv6.pending.load() == 10; }));
    uint32_t done = u32(cKeySdShutdownAckCount);
    for (uint32_t n = 2; n < 6; n++)
        ASSERT_GE(dmSetUint32(cKeySdShutdownNotice, n, 0), 0);
    usleep(200000);
    readdress("10.1.2.6");
    EXPECT_TRUE(within(5, [] { return u32(mirlKeyTmSessionStatus) == 0; })) << "the session stays open";
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "10.1.2.6") << "the session's values were not saved";
    g_ipv6.release();
    EXPECT_TRUE(within(20, [&] { return u32(cKeySdShutdownAckCount) == done + 4; })) << "the waiting requests ran";
}

// A new locally administered address takes the managers down; the restart brings them up;
// a restart without a new address is not one.
TEST_F(Managers, AnAddressChangeGoesDownAndItsRestartComesUp)
{
    ASSERT_TRUE(within(10, [] { return g_ipv6.pending.load() == 0; }));
    usleep(300000);
    clearJournal();
    uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    ASSERT_GE(dmSetStruct(cKeyFpMacAddress, mac, sizeof mac, 0), 0);
    const std::vector<Entry> down(kFullPasses.begin(), kFullPasses.begin() + 6);
    EXPECT_TRUE(within(10, [&] { return samePasses(journal(), down); }));
    usleep(200000);
    EXPECT_TRUE(samePasses(journal(), down)) << ::testing::PrintToString(journal()) << "only the down passes";
    clearJournal();
    ASSERT_GE(dmSetUint32(cKeyFpLAARestart, 35, 0), 0);
    const std::vector<Entry> upPass(kFullPasses.begin() + 6, kFullPasses.end());
    EXPECT_TRUE(within(10, [&] { return samePasses(journal(), upPass); }));
    clearJournal();
    ASSERT_GE(dmSetUint32(cKeyFpLAARestart, 36, 0), 0);
    usleep(300000);
    EXPECT_TRUE(journal().empty()) << "a restart without an address change";
}

} // namespace
