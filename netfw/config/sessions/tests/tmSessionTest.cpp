// Configuration sessions: the one read-write session rule and its DHCPv4 exception, the
// session-state objects, recording with checks, reads through the session, commit order,
// the managers' passes, the saved event, the hand-over to the system manager, abort, null
// sessions, the shell entries and the release of a session whose task has ended.
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "iosLib.h"
#include "platformTestSupport.h"
#include "tmTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys4E.h"

namespace {

// Drives configuration sessions through the C entry points and checks them against the data
// manager's objects, the state keys and a journal of manager callbacks. A session opens under the
// read-write lock, records checked values and writes nothing before its commit. The commit asks
// the managers to validate, sends the commit event, and then either saves the values or hands the
// session to the system manager. An open session keeps the lock, so tests end theirs by commit,
// abort or destroy. Tests that call the class directly must release the committer's reference by
// hand.
class TmSession : public TmFixture {};

// The C entry points hand out the manager object itself as a void pointer, so a cast is enough to
// reach its state.
TransactionManager *tm(void *s) { return (TransactionManager *)s; }

TEST_F(TmSession, SecondReadWriteOpenIsRefusedButDhcpGetsIn)
{
    int error = 1;
    void *web = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(tm(web)->getSessionNumber(), 1u);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u);
    EXPECT_EQ(u32(mirlKeyTmCurSessionConfigurator), (uint32_t)eCfgWeb);

    // These opens are refused while the web session holds the lock. DHCP combined with DHCPv6 is
    // refused as well, since the exception is for the DHCP configurator alone, and mode 6 counts
    // against the lock although such a session can change nothing.
    struct Case {
        eSessionConfigurator word;
        bool admitted;
    } cases[] = {
        {eCfgTelnet | eCfgReadWrite, false},
        {eCfgSnmp, false}, // mode 0 is read-write
        {eCfgBootp | eCfgReadWrite, false},
        {eCfgDhcp | eCfgDhcpv6 | eCfgReadWrite, false},
        {eCfgUser | 6, false},
    };
    for (const Case &c : cases) {
        error = 0;
        EXPECT_EQ(tmOpenSession(c.word, &error), nullptr) << std::hex << c.word;
        EXPECT_EQ((uint32_t)error, TM_E_SESSION_OPEN);
    }
    void *dhcp = tmOpenSession(0x12, &error);
    ASSERT_NE(dhcp, nullptr);
    EXPECT_EQ(tm(dhcp)->getSessionNumber(), 2u);
    // The high flag in the word is not part of the configurator: getConfigurator still answers
    // eCfgDhcp and getUpdateOnly answers 1. DHCP sessions may pile up this way, so three are in
    // progress and the state key names the configurator of the last one opened.
    void *dhcpUpdate = tmOpenSession(0x40000012, &error);
    ASSERT_NE(dhcpUpdate, nullptr);
    EXPECT_EQ(tm(dhcpUpdate)->getSessionNumber(), 3u);
    EXPECT_EQ(tm(dhcpUpdate)->getUpdateOnly(), 1);
    EXPECT_EQ(tm(dhcpUpdate)->getConfigurator(), (uint32_t)eCfgDhcp);
    EXPECT_EQ(TransactionManager::sTransInProgress, 3u);
    EXPECT_EQ(u32(mirlKeyTmCurSessionConfigurator), (uint32_t)eCfgDhcp);
    EXPECT_EQ(tmAbort(dhcpUpdate), 0);
    EXPECT_EQ(tmAbort(dhcp), 0);
    EXPECT_EQ(tmAbort(web), 0);
    // Numbers are never reused.
    void *next = tmOpenSession(eCfgTelnet, &error);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(tm(next)->getSessionNumber(), 4u);
    tmAbort(next);
}

// Releasing one of two read-write sessions leaves the state of the other one published.
TEST_F(TmSession, ReleasingOneOfTwoSessionsKeepsTheOthersStatus)
{
    // Round 0 releases the DHCP session first and leaves web, round 1 does the reverse. The state
    // keys must name the survivor each time and go back to 0 only with the last release.
    for (int releaseFirst = 0; releaseFirst < 2; releaseFirst++) {
        int error;
        void *web = tmOpenSession(eCfgWeb, &error);
        void *dhcp = tmOpenSession(eCfgDhcp | eCfgReadWrite, &error);
        ASSERT_NE(web, nullptr);
        ASSERT_NE(dhcp, nullptr);
        void *first = releaseFirst ? web : dhcp;
        void *second = releaseFirst ? dhcp : web;
        uint32_t remaining = releaseFirst ? eCfgDhcp : eCfgWeb;
        EXPECT_EQ(tmCommit(first, &error), 0);
        EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u);
        EXPECT_EQ(u32(mirlKeyTmCurSessionConfigurator), remaining);
        // The lock on read-write sessions is still held.
        EXPECT_EQ(tmOpenSession(eCfgTelnet, &error), nullptr);
        EXPECT_EQ(tmAbort(second), 0);
        EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u);
        EXPECT_EQ(u32(mirlKeyTmCurSessionConfigurator), 0u);
    }
}

TEST_F(TmSession, ReadOnlySessionsAreUnlimitedAndRefuseChanges)
{
    int error;
    void *web = tmOpenSession(eCfgWeb, &error);
    std::vector<void *> readers;
    for (int i = 0; i < 5; i++) {
        void *r = tmOpenSession(eCfgSnmp | eCfgReadOnly, &error);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(tm(r)->getSessionNumber(), 0u);
        EXPECT_EQ(getTmConfiguratorMode(r), (int)eCfgReadOnly);
        readers.push_back(r);
    }
    // The five readers have session number 0 and are left out of this count, so only the web
    // session is in it.
    EXPECT_EQ(TransactionManager::sTransInProgress, 1u);
    EXPECT_EQ(setU32(readers[0], kU32, 5), TM_NOT_READ_WRITE);
    error = 0;
    EXPECT_EQ(tmCommit(readers[1], &error), TM_NOT_READ_WRITE);
    EXPECT_EQ((uint32_t)error, TM_E_COMMIT_NOT_RW);
    EXPECT_EQ(tmAbort(readers[0]), 0);
    // Starts at 2 because readers[0] was aborted and the refused commit already released
    // readers[1]; a released session must not be touched again.
    for (size_t i = 2; i < readers.size(); i++)
        EXPECT_EQ(tmAbort(readers[i]), 0);
    // Read-only sessions never touch the state objects.
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u);
    tmAbort(web);
    void *r = tcpReadOnlyTransStart(&error);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u);
    tmAbort(r);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u);
}

// Mode 6 takes the lock and a number like a read-write session, but sets and commits are refused
// as for a read-only one. The refused commit still releases it, so the status is back at 0 without
// an abort.
TEST_F(TmSession, ModeSixIsNumberedButRefusesEverything)
{
    int error;
    void *s = tmOpenSession(eCfgUser | 6, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tm(s)->getSessionNumber(), 1u);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u);
    EXPECT_EQ(setU32(s, kU32, 5), TM_NOT_READ_WRITE);
    EXPECT_EQ(tmCommit(s, &error), TM_NOT_READ_WRITE);
    EXPECT_EQ((uint32_t)error, TM_E_COMMIT_NOT_RW);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u);
}

// A refused set leaves what was recorded before: 13 is rejected for kU32, and the earlier 5 is
// what the commit writes. Three of the seven rows are accepted, each for a different object, hence
// the count of 3.
TEST_F(TmSession, RecordingChecksTheValue)
{
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    ASSERT_NE(s, nullptr);
    struct Case {
        uint32_t key, value, index, multiBit;
        uint32_t expected;
    } cases[] = {
        {kU32, 5, 0, 0, 0},
        {kU32, 13, 0, 0, TM_S_REJECTED}, // its validate callback refuses 13
        {kU32b, 13, 0, 0, 0}, // no validate callback
        {kU32b, 1, 1, 0, TM_E_BAD_INDEX}, // index without multiBit
        {kMulti, 7, 2, 1, 0},
        {0x08770099, 1, 0, 0, TM_S_REJECTED}, // no such object
        {0x00770099, 1, 0, 0, TM_S_REJECTED}, // no such type
    };
    for (const Case &c : cases)
        EXPECT_EQ((uint32_t)setU32(s, c.key, c.value, c.index, c.multiBit), c.expected) << std::hex << c.key;
    EXPECT_EQ(tm(s)->recordedCount(), 3u);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(vars.u32, 5u);
    EXPECT_EQ(vars.u32b, 13u);
    EXPECT_EQ(vars.multi[2], 7u);
}

TEST_F(TmSession, ValueLengthLimit)
{
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    std::vector<uint8_t> blob(4097, 0xa5);
    EXPECT_EQ(tcpTransSetStruct(s, kBlob, blob.data(), 4097, 0), (int)TM_S_FAILED);
    EXPECT_EQ(tm(s)->recordedCount(), 0u);
    EXPECT_EQ(tcpTransSetStruct(s, kBlob, blob.data(), 4096, 0), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(vars.blob[4095], 0xa5);
}

TEST_F(TmSession, ReadsSeeTheSessionsOwnValuesFirst)
{
    vars.u32b = 1;
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    uint32_t v = 0;
    EXPECT_EQ(getU32(s, kU32b, &v), 4);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(setU32(s, kU32b, 2), 0);
    EXPECT_EQ(getU32(s, kU32b, &v), 4);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(vars.u32b, 1u);
    // The call itself answers 0 for success; whether the key was recorded comes back through the
    // fourth argument, here 1 for kU32b and 0 for the untouched kU32.
    EXPECT_EQ(keyModifiedInTmSession(s, kU32b, 0, (int *)&v, &error), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(keyModifiedInTmSession(s, kU32, 0, (int *)&v, &error), 0);
    EXPECT_EQ(v, 0u);
    // Indexed reads.
    vars.multi[3] = 33;
    EXPECT_EQ(getU32(s, kMulti, &v, 3, 1), 4);
    EXPECT_EQ(v, 33u);
    EXPECT_EQ(setU32(s, kMulti, 34, 3, 1), 0);
    EXPECT_EQ(getU32(s, kMulti, &v, 3, 1), 4);
    EXPECT_EQ(v, 34u);
    EXPECT_LT(getU32(s, 0x08770099, &v), 0);
    tmAbort(s);
}

// A buffer too short for a recorded value is a failure and nothing is copied.
TEST_F(TmSession, ShortBufferReadOfARecordedValueFails)
{
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    uint8_t value[16];
    memset(value, 0x11, sizeof value);
    ASSERT_EQ(tcpTransSetStruct(s, kBlob, value, 16, 0), 0);
    uint8_t buffer[15];
    memset(buffer, 0, sizeof buffer);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, kBlob, buffer, 15, 0, 0);
    int r = tmGet(s, &o);
    EXPECT_LT(r, 0);
    EXPECT_EQ((uint32_t)r, TM_S_LENGTH);
    EXPECT_EQ(buffer[0], 0);
    uint8_t room[20];
    tmFillSessObjStruct(&o, kBlob, room, 20, 0, 0);
    EXPECT_EQ(tmGet(s, &o), 16);
    tmAbort(s);
}

// Texts keep their terminator: what is read back and what the data manager gets.
TEST_F(TmSession, RecordedTextsStayTerminated)
{
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(tcpTransSetString(s, kText, "abc", 0), 0);
    char buffer[16];
    memset(buffer, 'Z', sizeof buffer);
    tmSessionObject_t o;
    tmFillSessObjString(&o, kText, buffer, sizeof buffer, 0, 0);
    EXPECT_EQ(tmGet(s, &o), 4);
    EXPECT_STREQ(buffer, "abc");
    // A text recorded by length alone, from a buffer with more behind it.
    char longer[] = "defXYZ";
    // Only 3 bytes are recorded, yet the read leaves "def" terminated in a buffer filled with 'Z'.
    // The returned length stays 3, unlike the 4 for "abc", whose terminator was part of the
    // recorded value.
    tmFillSessObjString(&o, kHostName, longer, 3, 0, 0);
    EXPECT_EQ(tmSet(s, &o), 0);
    memset(buffer, 'Z', sizeof buffer);
    tmFillSessObjString(&o, kHostName, buffer, sizeof buffer, 0, 0);
    EXPECT_EQ(tmGet(s, &o), 3);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_STREQ(vars.text, "abc");
    EXPECT_STREQ(vars.host, "def");
}

TEST_F(TmSession, CommitWritesInOrderOfFirstRecording)
{
    // One watcher gets the notifications of all four keys, so their order in a single queue is the
    // order of the writes.
    KeyWatcher w(kU32b);
    NotificationManager::addFilter(w.h, kText);
    NotificationManager::addFilter(w.h, kMulti);
    NotificationManager::addFilter(w.h, kAddr);
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setU32(s, kU32b, 1), 0);
    EXPECT_EQ(setText(s, kText, "first"), 0);
    EXPECT_EQ(setU32(s, kMulti, 9, 1, 1), 0);
    EXPECT_EQ(tcpTransSetIpAddr(s, kAddr, 0x0201a8c0, 0), 0);
    // Recording a key again replaces its value but keeps its place: six sets make four records,
    // and kU32b is written first, with 2 rather than 1.
    EXPECT_EQ(setU32(s, kU32b, 2), 0);
    EXPECT_EQ(setText(s, kText, "second"), 0);
    EXPECT_EQ(tm(s)->recordedCount(), 4u);
    EXPECT_TRUE(w.drain().empty());
    EXPECT_EQ(tmCommit(s, &error), 0);
    std::vector<NmRecord> records = w.drain();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].key, kU32b);
    EXPECT_EQ(records[0].value, 2u);
    EXPECT_EQ(records[1].key, kText);
    EXPECT_EQ(records[2].key, kMulti);
    EXPECT_EQ(records[2].index, 1u);
    EXPECT_EQ(records[3].key, kAddr);
    EXPECT_STREQ(vars.text, "second");
    EXPECT_EQ(vars.addr, 0x0201a8c0u);
}

TEST_F(TmSession, ManagersValidateThenApplyInRegistrationOrder)
{
    FakeManager a, b, opens, validateOnly;
    a.name = "a";
    b.name = "b";
    opens.name = "opens";
    validateOnly.name = "v";
    for (FakeManager *m : {&a, &b, &opens, &validateOnly})
        m->journal = &journal;
    // The first argument is a mask of session events: a hears open and commit, b the commit only,
    // opens the open only. validateOnly hears none but is still asked to validate, after the
    // others since it registered last.
    a.registerWith(3);
    b.registerWith(2);
    opens.registerWith(1);
    validateOnly.registerWith(0, true, false);
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    void *r = tmOpenSession(eCfgReadOnly, &error);
    std::vector<std::string> opened = {"a:event1", "opens:event1", "a:event1", "opens:event1"};
    EXPECT_EQ(journal, opened);
    tmAbort(r);
    journal.clear();
    // Samples the variable while the commit event is being delivered. The value is still 0 there,
    // so a manager cannot read the new settings from the data manager during that event.
    b.onCommitEvent = [&](void *) { journal.push_back(vars.u32b == 0 ? "b:unwritten" : "b:written"); };
    EXPECT_EQ(setU32(s, kU32b, 8), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(error, 0);
    std::vector<std::string> expected = {"a:validate", "b:validate", "opens:validate", "v:validate",
                                         "a:event2",   "b:event2",   "b:unwritten"};
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(vars.u32b, 8u);
}

TEST_F(TmSession, SessionEventsAnswerTheLastCallback)
{
    FakeManager a, b;
    a.name = "a";
    b.name = "b";
    a.journal = b.journal = &journal;
    a.registerWith(2);
    b.registerWith(1);
    int error;
    TransactionManager *s = TransactionManager::tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(s->sendSessionEvent(TM_EVENT_COMMIT), 1); // only a hears it
    // The event is matched as a whole mask: 3 needs a manager with both bits, and a has only 2
    // while b has only 1.
    EXPECT_EQ(s->sendSessionEvent(3), 0); // nobody has both bits
    tmRegistriesClear();
    EXPECT_EQ(s->sendSessionEvent(TM_EVENT_OPEN), 0);
    tmAbort(s);
}

// The first negative validate result ends the round, so later is not asked and nothing is written.
// The commit returns that result as it is; the error word is the manager's own if it set one and
// TM_E_VALIDATE otherwise.
TEST_F(TmSession, ARefusingManagerStopsTheCommit)
{
    struct Case {
        int result, ownError;
        uint32_t expectedError;
    } cases[] = {
        {-1, 0, TM_E_VALIDATE},
        {-5, (int)0xa0000099, 0xa0000099},
    };
    for (const Case &c : cases) {
        // The managers live for one round only, so the registrations of the previous round must go
        // before a new session calls on them.
        tmRegistriesClear();
        journal.clear();
        FakeManager first, refusing, later;
        first.name = "first";
        refusing.name = "refusing";
        later.name = "later";
        for (FakeManager *m : {&first, &refusing, &later})
            m->journal = &journal;
        refusing.validateResult = c.result;
        refusing.validateError = c.ownError;
        first.registerWith(2);
        refusing.registerWith(2);
        later.registerWith(2);
        vars.u32b = 0;
        int error;
        void *s = tmOpenSession(eCfgWeb, &error);
        EXPECT_EQ(setU32(s, kU32b, 4), 0);
        EXPECT_EQ(tmCommit(s, &error), c.result);
        EXPECT_EQ((uint32_t)error, c.expectedError);
        std::vector<std::string> expected = {"first:validate", "refusing:validate"};
        EXPECT_EQ(journal, expected);
        EXPECT_EQ(vars.u32b, 0u);
        EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u); // the C commit released the session
    }
}

int handlerCalls;
int refuseAll(void *, tmSessionObject_t *) { return -1; }
int ownCode(void *, tmSessionObject_t *) { return 0x55; }
int acceptAll(void *, tmSessionObject_t *)
{
    handlerCalls++;
    return 0;
}
int countGets(void *, tmSessionObject_t *)
{
    handlerCalls++;
    return 77;
}

// A negative handler result turns into TM_S_REJECTED, a positive one such as 0x55 is passed on
// unchanged, and in both cases nothing is recorded. The second registration for kU32 is answered
// with 0 but has no effect, or its refuseAll would stop both sets.
TEST_F(TmSession, RegisteredSetAndGetHandlers)
{
    tmObjectRegistration_t r = {kU32, 0, acceptAll, countGets};
    tmObjectRegistration_t ignored = {kU32, 0, refuseAll, nullptr};
    tmObjectRegistration_t refusing = {kU32b, 0, refuseAll, nullptr};
    tmObjectRegistration_t coded = {kMulti, 0, ownCode, nullptr};
    int error = 999;
    EXPECT_EQ(tmRegisterObject(eCfgMgrGeneral, &r, &error), 0);
    EXPECT_EQ(tmRegisterObject(eCfgMgrTcpIp, &ignored, &error), 0);
    EXPECT_EQ(tmRegisterObject(eCfgMgrTcpIp, &refusing, &error), 0);
    EXPECT_EQ(tmRegisterObject(eCfgMgrTcpIp, &coded, &error), 0);
    EXPECT_EQ(error, 999);
    handlerCalls = 0;
    void *s = tmOpenSession(eCfgWeb, &error);
    // The first registration's handler takes the place of the data manager's validation
    // (which refuses 13); the data manager still checks the value it is given at commit.
    EXPECT_EQ(setU32(s, kU32, 13), 0);
    EXPECT_EQ(setU32(s, kU32, 12), 0);
    EXPECT_EQ((uint32_t)setU32(s, kU32b, 1), TM_S_REJECTED);
    EXPECT_EQ(setU32(s, kMulti, 1, 0, 1), 0x55);
    EXPECT_EQ(tm(s)->recordedCount(), 1u);
    uint32_t v = 0;
    // The get handler runs, but its 77 does not replace the result: the read still gives 4 bytes
    // and the recorded 12. The 3 calls counted are two sets and this get.
    EXPECT_EQ(getU32(s, kU32, &v), 4);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(handlerCalls, 3);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(vars.u32, 12u);
}

// The smallest level decides the manager and the argument, while the flags of all requests are
// joined. In the first row level 3 beats 4 and 5, giving manager 4 and argument 20, and 2 | 4 | 8
// gives 14. On equal levels the first request stays. Level 0 counts as no level, so 9 replaces it
// in the last row, but on its own it still leaves a re-configuration pending.
TEST_F(TmSession, ReConfigurationRecordKeepsTheSmallestLevel)
{
    struct Request {
        eConfigMgr manager;
        unsigned level, flags, argument;
    };
    struct Case {
        std::vector<Request> requests;
        eConfigMgr manager;
        unsigned level, flags, argument;
    } cases[] = {
        {{{2, 4, 2, 10}, {4, 3, 4, 20}, {5, 5, 8, 30}}, 4, 3, 14, 20},
        {{{2, 4, 2, 10}, {4, 4, 4, 20}}, 2, 4, 6, 10},
        {{{7, 0, 1, 40}}, 7, 0, 1, 40},
        {{{7, 0, 1, 40}, {5, 9, 0, 50}}, 5, 9, 1, 50},
    };
    for (const Case &c : cases) {
        int error;
        void *s = tmOpenSession(eCfgWeb, &error);
        EXPECT_EQ(tm(s)->isReConfigPending(), 0);
        for (const Request &r : c.requests)
            EXPECT_EQ(tmSetReConfig(s, r.manager, r.level, r.flags, r.argument, &error), 0);
        eConfigMgr manager = 0;
        unsigned level = 0, flags = 0, argument = 0;
        EXPECT_EQ(tmGetReConfig(s, &manager, &level, &flags, &argument, &error), 0);
        EXPECT_EQ(manager, c.manager);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(argument, c.argument);
        EXPECT_EQ(tm(s)->isReConfigPending(), 1);
        tmAbort(s);
    }
}

// A manager asks for a re-configuration: the session goes to the system manager, which
// writes the values and destroys it; until then no other configurator gets in.
TEST_F(TmSession, CommitHandsTheSessionOverForReConfiguration)
{
    FakeManager tcp;
    tcp.name = "tcp";
    tcp.journal = &journal;
    tcp.reConfigLevel = 4;
    tcp.reConfigFlags = 2;
    tcp.registerWith(3);
    KeyWatcher handOver(mirlKeyTmSessionObject);
    KeyWatcher values(kU32b);
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setU32(s, kU32b, 21), 0);
    error = 0;
    EXPECT_EQ(tmCommit(s, &error), 0);
    // A return of 0 alone does not mean that the values are written. TM_HANDED_OVER in the error
    // word tells the caller that the session now belongs to the system manager.
    EXPECT_EQ(error, TM_HANDED_OVER);
    EXPECT_EQ(vars.u32b, 0u);
    EXPECT_TRUE(values.drain().empty());
    std::vector<NmRecord> published = handOver.drain();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].value, (uint32_t)(uintptr_t)s);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u);
    EXPECT_EQ(tmOpenSession(eCfgTelnet, &error), nullptr);

    // The system manager, in a task of its own.
    std::atomic<int> done{0};
    std::function<void()> systemManager = [&] {
        void *handed = (void *)(uintptr_t)u32(mirlKeyTmSessionObject);
        eConfigMgr manager;
        unsigned level, flags, argument;
        int e;
        // The order matters: the save needs the session that the destroy ends, so the chain saves
        // first and stops at the first step that fails.
        if (tmGetReConfig(handed, &manager, &level, &flags, &argument, &e) == 0 && manager == 2 && level == 4 &&
            flags == 2 && tmSaveSessionObjects(handed, &e) == 0 && tmDestroySession(handed, &e) == 0)
            done = 1;
        else
            done = -1;
    };
    ASSERT_NE(spawnTask("mirlSysMgr", 70, &systemManager), -1);
    ASSERT_TRUE(eventually([&] { return done != 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(vars.u32b, 21u);
    EXPECT_EQ(values.drain().size(), 1u);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u);
    void *next = tmOpenSession(eCfgTelnet, &error);
    EXPECT_NE(next, nullptr);
    tmAbort(next);
}

TEST_F(TmSession, AbortWhileHandedOverChangesNothing)
{
    FakeManager ipsec;
    ipsec.name = "ipsec";
    ipsec.journal = &journal;
    ipsec.reConfigLevel = 3;
    ipsec.reConfigFlags = 4;
    ipsec.registerWith(2);
    int error;
    TransactionManager *s = TransactionManager::tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setU32(s, kU32b, 3), 0);
    // Calls the class instead of the C entry, which would also have dropped the committer's
    // reference. So two references remain, the committer's and the system manager's, and the
    // session can still be inspected.
    EXPECT_EQ(s->tmCommit(&error), 0);
    EXPECT_EQ(error, TM_HANDED_OVER);
    EXPECT_EQ(s->getReferenceCount(), 2);
    // Refused because the session now waits for the system manager; the recorded value must
    // survive for its save.
    EXPECT_EQ((uint32_t)s->tmAbort(), TM_S_FAILED);
    EXPECT_EQ(s->recordedCount(), 1u);
    TransactionManager::remove(s); // the committer's release
    EXPECT_EQ(s->getReferenceCount(), 1);
    EXPECT_EQ(tmSaveSessionObjects(s, &error), 0);
    EXPECT_EQ(tmDestroySession(s, &error), 0);
    EXPECT_EQ(vars.u32b, 3u);
}

// Values are written in recording order, and the save stops at the first failure without undoing
// earlier writes: kU32b keeps its 1, and the object behind the failing one stays 0.
TEST_F(TmSession, FailedWriteStopsTheSave)
{
    uint32_t gone = 0, extra = 0;
    ASSERT_EQ(dmCreateUint32(0x08770010, dmGetDefault, dmSetDefault, nullptr, 0, &gone, 1), 0);
    ASSERT_EQ(dmCreateUint32(0x08770011, dmGetDefault, dmSetDefault, nullptr, 0, &extra, 1), 0);
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setU32(s, kU32b, 1), 0);
    EXPECT_EQ(setU32(s, 0x08770010, 2), 0);
    EXPECT_EQ(setU32(s, 0x08770011, 3), 0);
    // Destroyed only after its value was recorded, since a set on a missing object is rejected at
    // once and there would be no write to fail.
    ASSERT_EQ(dmDestroy(0x08770010), 0);
    EXPECT_EQ((uint32_t)tmCommit(s, &error), TM_S_FAILED);
    EXPECT_EQ((uint32_t)error, TM_E_SAVE);
    // The failing write's errno survives the release of the session.
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
    EXPECT_EQ(vars.u32b, 1u);
    EXPECT_EQ(extra, 0u);
}

// The saved event comes after a committed session's values are all written, never after a
// refused check, a failed write or an abort; a handed-over session's comes once, at the
// system manager's save, and the commit event stays where it was.
TEST_F(TmSession, SavedEventFollowsAPassedSaveOnly)
{
    constexpr uint32_t kGone = 0x08770012;
    enum End { kCommit, kAbort, kHandOver };
    struct Case {
        const char *name;
        int validate;
        bool failedWrite;
        End end;
        // The callbacks expected by the time the session is committed or aborted; for the
        // hand-over row the saved event is still to come.
        std::vector<std::string> atEnd;
    } cases[] = {
        {"saved", 0, false, kCommit, {"m:validate", "m:event2", "m:unwritten", "m:event4", "m:written"}},
        {"refused check", -1, false, kCommit, {"m:validate"}},
        {"failed write", 0, true, kCommit, {"m:validate", "m:event2", "m:unwritten"}},
        {"abort", 0, false, kAbort, {}},
        {"handed over", 0, false, kHandOver, {"m:validate", "m:event2", "m:unwritten"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tmRegistriesClear();
        journal.clear();
        vars.u32b = 0;
        FakeManager m;
        m.name = "m";
        m.journal = &journal;
        m.validateResult = c.validate;
        m.reConfigLevel = c.end == kHandOver ? 4 : 0;
        m.reConfigFlags = c.end == kHandOver ? 2 : 0;
        // The same check hangs on both events, so each adds a line saying whether the value was
        // already in place: unwritten at event 2, written at event 4.
        auto written = [&](void *) { journal.push_back(vars.u32b == 5 ? "m:written" : "m:unwritten"); };
        m.onCommitEvent = written;
        m.onSavedEvent = written;
        m.registerWith(TM_EVENT_COMMIT | TM_EVENT_SAVED);
        uint32_t gone = 0;
        int error;
        void *s = tmOpenSession(eCfgWeb, &error);
        EXPECT_EQ(setU32(s, kU32b, 5), 0);
        // kGone is recorded behind kU32b and then destroyed, so the save fails at its second
        // write. Event 2 has gone out by then, and event 4 must not follow.
        if (c.failedWrite) {
            ASSERT_EQ(dmCreateUint32(kGone, dmGetDefault, dmSetDefault, nullptr, 0, &gone, 1), 0);
            EXPECT_EQ(setU32(s, kGone, 2), 0);
            ASSERT_EQ(dmDestroy(kGone), 0);
        }
        if (c.end == kAbort)
            EXPECT_EQ(tmAbort(s), 0);
        else
            EXPECT_EQ(tmCommit(s, &error), c.validate < 0 ? c.validate : c.failedWrite ? (int)TM_S_FAILED : 0);
        EXPECT_EQ(journal, c.atEnd);
        if (c.end != kHandOver)
            continue;
        // The system manager's save and end of the handed-over session.
        void *handed = (void *)(uintptr_t)u32(mirlKeyTmSessionObject);
        ASSERT_EQ(handed, s);
        // The save has to come before the destroy, which ends the session; only now do event 4 and
        // the written value appear.
        EXPECT_EQ(tmSaveCommittedSession(handed, &error), 0);
        EXPECT_EQ(tmDestroySession(handed, &error), 0);
        std::vector<std::string> saved = c.atEnd;
        saved.insert(saved.end(), {"m:event4", "m:written"});
        EXPECT_EQ(journal, saved);
    }
    // A failed write at the system manager's save: no saved event.
    tmRegistriesClear();
    journal.clear();
    FakeManager m;
    m.name = "m";
    m.journal = &journal;
    m.registerWith(TM_EVENT_SAVED);
    uint32_t gone = 0;
    ASSERT_EQ(dmCreateUint32(kGone, dmGetDefault, dmSetDefault, nullptr, 0, &gone, 1), 0);
    int error;
    TransactionManager *s = TransactionManager::tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setU32(s, kGone, 2), 0);
    ASSERT_EQ(dmDestroy(kGone), 0);
    // The request is made directly on the session, so the commit hands it over although m asks for
    // nothing. m registered for the saved event only, and the journal therefore ends at its
    // validate.
    ASSERT_EQ(tmSetReConfig(s, 2, 4, 2, 0, &error), 0);
    EXPECT_EQ(s->tmCommit(&error), 0);
    EXPECT_EQ(error, TM_HANDED_OVER);
    // Drops the committer's reference, as the C commit would; the system manager's reference keeps
    // the session alive for the calls below.
    TransactionManager::remove(s);
    EXPECT_EQ((uint32_t)tmSaveCommittedSession(s, &error), TM_S_FAILED);
    EXPECT_EQ(tmDestroySession(s, &error), 0);
    EXPECT_EQ(journal, std::vector<std::string>{"m:validate"});
}

// Entry points that take an error word store TM_E_NULL_SESSION in it, and for the others it stays
// 0; each row returns TM_S_NULL_SESSION. The 5 in answer shows that keyModifiedInTmSession gives
// no answer for a null session.
TEST_F(TmSession, NullSessionTouchesNothing)
{
    int error = 0, answer = 5;
    tmSessionObject_t o;
    uint32_t v = 1;
    tmFillSessObjUint32(&o, kU32b, &v, 0, 0);
    eConfigMgr m;
    unsigned a, b, c;
    struct Case {
        const char *name;
        std::function<int()> call;
        bool setsError;
    } cases[] = {
        {"tmSet", [&] { return tmSet(nullptr, &o); }, false},
        {"tmGet", [&] { return tmGet(nullptr, &o); }, false},
        {"tmCommit", [&] { return tmCommit(nullptr, &error); }, true},
        {"tmAbort", [&] { return tmAbort(nullptr); }, false},
        {"tmDestroySession", [&] { return tmDestroySession(nullptr, &error); }, true},
        {"tmSaveSessionObjects", [&] { return tmSaveSessionObjects(nullptr, &error); }, true},
        {"tmSaveCommittedSession", [&] { return tmSaveCommittedSession(nullptr, &error); }, true},
        {"keyModifiedInTmSession", [&] { return keyModifiedInTmSession(nullptr, 1, 0, &answer, &error); }, true},
        {"tmGetReConfig", [&] { return tmGetReConfig(nullptr, &m, &a, &b, &c, &error); }, true},
        {"tmSetReConfig", [&] { return tmSetReConfig(nullptr, 2, 4, 2, 0, &error); }, true},
        {"tcpTransSetUint32", [&] { return tcpTransSetUint32(nullptr, kU32b, 1, 0); }, false},
    };
    for (const Case &k : cases) {
        error = 0;
        EXPECT_EQ((uint32_t)k.call(), TM_S_NULL_SESSION) << k.name;
        EXPECT_EQ((uint32_t)error, k.setsError ? TM_E_NULL_SESSION : 0u) << k.name;
    }
    EXPECT_EQ(answer, 5);
    EXPECT_EQ(vars.u32b, 0u);
    EXPECT_EQ(getTmConfiguratorMode(nullptr), 0);
}

TEST_F(TmSession, ShellEntries)
{
    int error;
    void *s = tcpTransStart(&error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tm(s)->getConfigurator(), (uint32_t)eCfgUser);
    EXPECT_EQ(getTmConfiguratorMode(s), (int)eCfgReadWrite);
    EXPECT_EQ(tcpTransSetUint32(s, kU32b, 1, 1), (int)TM_E_BAD_INDEX);
    EXPECT_EQ(tcpTransSetUint32(s, kU32b, 6, 0), 0);
    uint32_t w = 17;
    EXPECT_EQ(tcpTransSet(s, kU32, &w, 4, 0), 0);
    EXPECT_EQ(tcpTransSetUniCode(s, kBlob, "u", 1, 1), (int)TM_E_BAD_INDEX);
    // These entries take no session and answer 1 without doing anything to s: its two recorded
    // values are still there for the commit below, although tcpTransCommit and tcpTransAbort are
    // among them.
    for (int (*f)(void) : {tcpTransStrSet, tcpTransSetFromString, tcpTransGet, tcpTransGetUint32, tcpTransGetIpAddr,
                           tcpTransGetString, tcpTransGetStruct, tcpTransGetUniCode, tcpTransStrGet,
                           tcpTransGetToString, tcpTransCheckCommit, tcpTransCommit, tcpTransAbort})
        EXPECT_EQ(f(), 1);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(vars.u32b, 6u);
    EXPECT_EQ(vars.u32, 17u);
}

TEST_F(TmSession, ModuleEntries)
{
    // The word splits into flag, configurator and mode: of 0x40008006, 0x8000 is the configurator
    // and 6 the mode, and the high bit appears in neither.
    EXPECT_EQ(tmGetConfigurator(0x40008006u), 0x8000u);
    EXPECT_EQ(tmGetConfiguratorMode(0x40008006u), 6u);
    EXPECT_EQ(TransactionManagerActv(), 0);
    EXPECT_EQ(vantor_tmActv(), 0);
    EXPECT_EQ(transMgrModuleTest(), 4);
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(transMgrShow(), 4);
    tmSetSessionUserRole(s, eRoleGuest);
    EXPECT_EQ(tmGetSessionUserRole(s), eRoleGuest);
    EXPECT_EQ(tmGetSessionConfigurator(s), (uint32_t)eCfgWeb);
    tmAbort(s);
}

// A read-write session whose task has ended no longer locks the others out.
TEST_F(TmSession, SessionOfAnEndedTaskIsReleased)
{
    void *left = nullptr;
    std::function<void()> body = [&] {
        int e;
        left = tmOpenSession(eCfgTelnet, &e);
        setU32(left, kU32b, 99);
    };
    int tid = spawnTask("tTelnetConn", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return taskGone(tid); }));
    ASSERT_NE(left, nullptr);
    // The end of the task alone releases nothing; the session stays published until the next
    // read-write open finds its holder gone.
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u);
    // A foreign thread too.
    int error;
    void *web = tmOpenSession(eCfgWeb, &error);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(TransactionManager::sTransInProgress, 1u);
    EXPECT_EQ(u32(mirlKeyTmCurSessionConfigurator), (uint32_t)eCfgWeb);
    tmAbort(web);
    std::thread thread([&] { left = tmOpenSession(eCfgSnmp, &error); });
    thread.join();
    ASSERT_NE(left, nullptr);
    void *again = tmOpenSession(eCfgWeb, &error);
    EXPECT_NE(again, nullptr);
    // Its values were never written.
    EXPECT_EQ(vars.u32b, 0u);
    // A live holder still keeps the others out.
    EXPECT_EQ(tmOpenSession(eCfgTelnet, &error), nullptr);
    tmAbort(again);
}

} // namespace
