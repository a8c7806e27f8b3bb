// The pre-shared and manual keys of the stored IPsec policies: masked to every reader of the
// data manager and of a session, kept where a reader writes the mask back, taken whole by the
// commit's read and by the persistence image across a restart.
#include <string.h>

#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "pmKeys.h"
#include "pmPolicy.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "vslSemLib.h"

namespace {

PmIpsecPolicy preset(uint32_t bit, const char *name)
{
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    p.keying.ike.version = bit <= 64 ? 1 : 2;
    EXPECT_EQ(pmGetDefaultTemplate(&p, bit, PM_FAMILY_IPSEC, 0), 0);
    strcpy(p.name, name);
    return p;
}

PmIpsecPolicy ikev1()
{
    PmIpsecPolicy p = preset(1, "ikev1");
    strcpy(p.keying.ike.psk, "v1 shared secret");
    return p;
}

PmIpsecPolicy ikev2()
{
    PmIpsecPolicy p = preset(128, "ikev2");
    PmIkeP1Info &k = p.keying.ike;
    k.localPsk = {2, 12, "a1b2c3d4e5f6"};
    k.remotePsk = {1, 14, "remote secret!"};
    k.localId = {4, 13, "me@host.local"};
    k.remoteId = {4, 15, "you@peer.domain"};
    return p;
}

PmIpsecPolicy manual()
{
    PmIpsecPolicy p = preset(2, "manual");
    strcpy(p.tunnelPeer, "192.0.2.9");
    PmManualKeys &m = p.keying.manual;
    m.espInSpi = 300;
    m.espOutSpi = 301;
    strcpy(m.encIn, "encryption-key-in-0123456789abcd");
    strcpy(m.encOut, "encryption-key-out-123456789abcd");
    strcpy(m.intIn, "integrity-key-in-0123456789abcdef0123456789abcdef0123456789abcde");
    strcpy(m.intOut, "integrity-key-out-123456789abcdef0123456789abcdef0123456789abcde");
    return p;
}

struct Case {
    const char *what;
    PmIpsecPolicy (*make)();
    std::vector<std::string> keys;
};

const Case kCases[] = {
    {"an IKEv1 pre-shared key", ikev1, {"v1 shared secret"}},
    {"IKEv2 local and remote pre-shared keys", ikev2, {"a1b2c3d4e5f6", "remote secret!"}},
    {"manual keys", manual, {"encryption-key-in", "encryption-key-out", "integrity-key-in", "integrity-key-out"}},
};

// Whether any of the key texts (or a piece of one) shows in the record's bytes.
bool showsKey(const PmIpsecPolicy &p, const std::vector<std::string> &keys)
{
    for (const std::string &k : keys)
        if (memmem(&p, sizeof p, k.data(), k.size() / 2) != nullptr)
            return true;
    return false;
}

bool same(const PmIpsecPolicy &a, const PmIpsecPolicy &b) { return memcmp(&a, &b, sizeof a) == 0; }

void *session(uint32_t mode)
{
    int error = 0;
    void *s = tmOpenSession(eCfgIpsec | mode, &error);
    EXPECT_NE(s, nullptr) << error;
    return s;
}

int sessionGet(void *s, uint32_t index, PmIpsecPolicy *p)
{
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmIpsecPolicy, p, sizeof *p, 1, index);
    return tmGet(s, &o);
}

int sessionSet(void *s, uint32_t index, PmIpsecPolicy p)
{
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmIpsecPolicy, &p, sizeof p, 1, index);
    return tmSet(s, &o);
}

PmIpsecPolicy stored(uint32_t index)
{
    PmIpsecPolicy p;
    EXPECT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &p, index), 0);
    return p;
}

class PolicyKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Dm::pToMe == nullptr) {
            registerTaskLock();
            ASSERT_EQ(semVslLibInit(), 0);
        }
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        ASSERT_EQ(pmCreateDmKeys(), 0);
    }
    void TearDown() override { dmShutdown(); }
    // Saves the image, restarts the data manager from it and creates the IPsec keys again.
    static void restart()
    {
        Dm::pToMe->persKeyTable->save();
        ASSERT_EQ(dmShutdown(), 0);
        ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
        ASSERT_EQ(pmCreateDmKeys(), 0);
    }
};

TEST_F(PolicyKeys, ReadersGetMasksTheCommitTheKeys)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const PmIpsecPolicy real = c.make();
        ASSERT_EQ(validatePmIpsecPolicy(cKeyPmIpsecPolicy, &real), 0) << std::hex << errnoGet();
        ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &real, sizeof real, 1), 0);
        ASSERT_TRUE(same(stored(1), real));

        PmIpsecPolicy direct, inSession;
        ASSERT_GE(dmGetStruct(cKeyPmIpsecPolicy, &direct, sizeof direct, 1), 0);
        EXPECT_FALSE(showsKey(direct, c.keys)) << "a reader of the data manager";
        void *ro = session(eCfgReadOnly);
        ASSERT_GE(sessionGet(ro, 1, &inSession), 0);
        tmAbort(ro);
        EXPECT_FALSE(showsKey(inSession, c.keys)) << "a reader of a session";
        EXPECT_TRUE(same(inSession, direct));
        // Only the keys are masked; the pages check the masked record as they would the stored one.
        PmIpsecPolicy masked = direct;
        EXPECT_EQ(memcmp(masked.name, real.name, sizeof real.name), 0);
        EXPECT_EQ(masked.keying.keyingMode, real.keying.keyingMode);
        EXPECT_EQ(masked.encryption, real.encryption);
        EXPECT_EQ(validatePmIpsecPolicy(cKeyPmIpsecPolicy, &masked), 0) << std::hex << errnoGet();
        // What the commit reads: the stored keys in place of the masks.
        ASSERT_EQ(pmUnmaskIpsecPolicy(&masked, 1), 0);
        EXPECT_TRUE(same(masked, real));
        // Another slot's keys are not this one's.
        masked = direct;
        ASSERT_EQ(pmUnmaskIpsecPolicy(&masked, 2), 0);
        EXPECT_TRUE(same(masked, direct));
        EXPECT_EQ(pmUnmaskIpsecPolicy(&masked, PM_IPSEC_POLICIES), -1);

        // A reader writes the record back renamed, masks and all: the keys stay.
        void *rw = session(eCfgReadWrite);
        PmIpsecPolicy edited = direct;
        strcpy(edited.name, "renamed");
        ASSERT_EQ(sessionSet(rw, 1, edited), 0);
        PmIpsecPolicy again;
        ASSERT_GE(sessionGet(rw, 1, &again), 0);
        EXPECT_FALSE(showsKey(again, c.keys)) << "the session answers what its reader wrote";
        int error = 0;
        ASSERT_GE(tmCommit(rw, &error), 0) << error;
        PmIpsecPolicy want = real;
        strcpy(want.name, "renamed");
        EXPECT_TRUE(same(stored(1), want));
        // The image holds the keys: they come back after a restart, masked to readers again.
        restart();
        EXPECT_TRUE(same(stored(1), want));
        ASSERT_GE(dmGetStruct(cKeyPmIpsecPolicy, &direct, sizeof direct, 1), 0);
        EXPECT_FALSE(showsKey(direct, c.keys));
    }
}

TEST_F(PolicyKeys, NewKeysAndEmptyKeys)
{
    // A key written in full replaces the stored one.
    PmIpsecPolicy p = ikev2();
    ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, 0), 0);
    PmIpsecPolicy read;
    ASSERT_GE(dmGetStruct(cKeyPmIpsecPolicy, &read, sizeof read, 0), 0);
    read.keying.ike.remotePsk = {1, 9, "new-3f9a1"};
    ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &read, sizeof read, 0), 0);
    PmIpsecPolicy want = ikev2();
    want.keying.ike.remotePsk = {1, 9, "new-3f9a1"};
    EXPECT_TRUE(same(stored(0), want));
    // An empty key reads empty: nothing is stored, nothing is masked.
    p = manual();
    p.encryption = 1; // null encryption: no encryption keys
    memset(p.keying.manual.encIn, 0, sizeof p.keying.manual.encIn);
    memset(p.keying.manual.encOut, 0, sizeof p.keying.manual.encOut);
    ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, 3), 0);
    ASSERT_GE(dmGetStruct(cKeyPmIpsecPolicy, &read, sizeof read, 3), 0);
    EXPECT_EQ(read.keying.manual.encIn[0], 0);
    EXPECT_EQ(std::string(read.keying.manual.intIn), std::string(strlen(p.keying.manual.intIn), '*'));
    // A certificate policy's key block holds the certificates' keys: shown as they are.
    PmIpsecPolicy cert = preset(1, "cert");
    cert.keying.ike.auth = PM_AUTH_CERT;
    cert.keying.ike.cert.idCertKey = 0x1234;
    cert.keying.ike.cert.caCertKey = 0x5678;
    ASSERT_EQ(setPmArrayStruct(cKeyPmIpsecPolicy, &cert, 4), 0); // its certificates are not in this card
    ASSERT_GE(dmGetStruct(cKeyPmIpsecPolicy, &read, sizeof read, 4), 0);
    EXPECT_TRUE(same(read, cert));
}

} // namespace
