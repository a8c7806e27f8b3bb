// Test side of the transaction tests: the fixture and the fake configuration manager.
#include "tmTestSupport.h"

#include <errno.h>

#include <mutex>

#include "cardUp.h"
#include "iosLib.h"
#include "netcfgBase.h"
#include "dmKeys01.h"

// Copies four bytes out of the untyped pointer whatever the length argument says, so it suits only
// objects whose values have at least four. SetUp attaches it to kU32 alone; kU32b takes 13.
int refuse13(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 13) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

namespace {

// Maps a slot number to its fake, looked up at call time by the trampolines below. The pointers
// are not owned: a fake must outlive every commit that can still reach it.
FakeManager *registered[16];
int registeredCount;

// Commits of several sessions call the managers from their own tasks at once.
std::mutex journalLock;
// One lock serves every journal, since fakes may share one. It covers only the append, so a test
// should read the journal once the committing tasks are finished. The fake's journal pointer must
// be set beforehand.
void note(FakeManager *m, const std::string &what)
{
    std::lock_guard<std::mutex> hold(journalLock);
    m->journal->push_back(m->name + what);
}

int fakeValidate(FakeManager *m, void *, int *error)
{
    note(m, ":validate");
    // The result and the error code are independent: with validateError 0 a fake can refuse while
    // leaving the caller's error untouched.
    if (m->validateError != 0)
        *error = m->validateError;
    return m->validateResult;
}

// Runs in the committing task, so a hook shared by several sessions needs its own synchronisation,
// like the atomic counter in the stress test. The hooks run after note has released the journal
// lock.
int fakeEvent(FakeManager *m, void *session, unsigned event, int *error)
{
    note(m, ":event" + std::to_string(event));
    if (event == TM_EVENT_COMMIT) {
        if (m->onCommitEvent)
            m->onCommitEvent(session);
        if (m->reConfigLevel != 0)
            tmSetReConfig(session, m->id, m->reConfigLevel, m->reConfigFlags, 0, error);
    }
    if (event == TM_EVENT_SAVED && m->onSavedEvent)
        m->onSavedEvent(session);
    return 1;
}

// One trampoline per registration slot (the records carry plain function pointers).
template <int N> int validateN(void *s, int *e) { return fakeValidate(registered[N], s, e); }
template <int N> int eventN(void *s, unsigned ev, int *e) { return fakeEvent(registered[N], s, ev, e); }

// The index must equal the template argument: the third fake gets slot 2, hence validateN<2>,
// which reads registered[2].
tmCommitValidateFunc validators[] = {validateN<0>, validateN<1>, validateN<2>, validateN<3>,
                                     validateN<4>, validateN<5>, validateN<6>, validateN<7>};
tmSessionEventFunc events[] = {eventN<0>, eventN<1>, eventN<2>, eventN<3>, eventN<4>, eventN<5>, eventN<6>, eventN<7>};

} // namespace

void FakeManager::registerWith(unsigned mask, bool withValidate, bool withEvents)
{
    // The limit is the number of trampolines, not the size of registered.
    ASSERT_LT(registeredCount, 8);
    int slot = registeredCount++;
    // Filled in before the manager is registered, so a trampoline can never find an empty slot.
    registered[slot] = this;
    tmManagerRegistration_t r;
    r.commitValidate = withValidate ? validators[slot] : nullptr;
    r.sessionEventHandle = withEvents ? events[slot] : nullptr;
    r.eventMask = mask;
    // An arbitrary marker, which shows that a successful registration leaves error alone.
    int error = 12345;
    EXPECT_EQ(tmRegisterManager(id, &r, &error), 0);
    EXPECT_EQ(error, 12345);
}

// The objects are bound to fields of vars, which belong to the fixture and so outlive the
// dmShutdown in TearDown.
void TmFixture::SetUp()
{
    registeredCount = 0;
    ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.store = dmTestStoreClear}));
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, refuse13, 0, &vars.u32, 1), 0);
    ASSERT_EQ(dmCreateUint32(kU32b, dmGetDefault, dmSetDefault, nullptr, 0, &vars.u32b, 1), 0);
    ASSERT_EQ(dmCreateUint32(kMulti, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, vars.multi, 4), 0);
    ASSERT_EQ(dmCreateString(kText, dmGetDefault, dmSetDefault, nullptr, "", 33, vars.text, 1), 0);
    ASSERT_EQ(dmCreateStruct(kBlob, dmGetDefault, dmSetDefault, nullptr, vars.blob, 4096, vars.blob, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(kAddr, dmGetDefault, dmSetDefault, nullptr, 0, &vars.addr, 1), 0);
    ASSERT_EQ(dmCreateString(kHostName, dmGetDefault, dmSetDefault, nullptr, "", 33, vars.host, 1), 0);
    ASSERT_EQ(dmCreateString(kDomain, dmGetDefault, dmSetDefault, nullptr, "", 33, vars.domain, 1), 0);
    ASSERT_EQ(dmCreateString(kIpv6Domain, dmGetDefault, dmSetDefault, nullptr, "", 33, vars.v6domain, 1), 0);
    ASSERT_EQ(dmCreateString(kPartNum, dmGetDefault, dmSetDefault, nullptr, "", 33, vars.part, 1), 0);
    ASSERT_EQ(dmCreateStruct(kIpv6Dns, dmGetDefault, dmSetDefault, nullptr, vars.v6dns, 32, vars.v6dns, 1), 0);
    ASSERT_EQ(dmCreateUint32(kIpsecPolicy, dmGetDefault, dmSetDefault, nullptr, 0, &vars.policy, 1), 0);
}

void TmFixture::TearDown()
{
    // Checked before the resets, while the count is still what the test left. EXPECT rather than
    // ASSERT lets the cleanup go on after a failure.
    EXPECT_EQ(TransactionManager::sTransInProgress, 0u) << "a test left a read-write session open";
    dataObjAttrLibReset();
    tmRegistriesClear();
    tmSessionsReset();
    dmShutdown();
    registeredCount = 0;
}

void TmFixture::createPrecedenceTable(const uint32_t masks[5])
{
    ASSERT_EQ(
        dmCreateUint32(mirlKeyTcpConfigPrecedence, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, vars.prec, 5), 0);
    for (uint32_t i = 0; i < 5; i++)
        ASSERT_EQ(dmSetUint32(mirlKeyTcpConfigPrecedence, masks[i], i), 0);
}

void TmFixture::startAttributes()
{
    createPrecedenceTable();
    ASSERT_EQ(dataObjAttrLibInit(), 0);
}

int setU32(void *session, uint32_t key, uint32_t value, uint32_t index, uint32_t multiBit)
{
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, &value, multiBit, index);
    o.lowerPrecedence = 0;
    return tmSet(session, &o);
}

int setText(void *session, uint32_t key, const char *text) { return tcpTransSetString(session, key, text, 0); }

int getU32(void *session, uint32_t key, uint32_t *out, uint32_t index, uint32_t multiBit)
{
    tmSessionObject_t o;
    // Here out is the destination of the read. Unlike setU32, success is not 0: the stress test
    // expects 4 for one value.
    tmFillSessObjUint32(&o, key, out, multiBit, index);
    o.lowerPrecedence = 0;
    return tmGet(session, &o);
}
