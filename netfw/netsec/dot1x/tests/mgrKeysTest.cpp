// The manager's setting keys on the data manager: the password masked to every reader but the
// supplicant's task, the masked text written back keeping it, the values' rules; the commit of
// a configuration session refused by the rule's errno.
#include <string.h>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dmTestSupport.h"
#include "dot1xMgr.h"
#include "dot1xTls.h"
#include "iosLib.h"
#include "netcfgBase.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

// Runs the manager's settings through the data manager and its sessions. The suite brings the card
// up once and creates the keys; SetUp then puts each test back to manager off, mask 0, no identity
// and no password. Tests reach the keys directly, with secret() and setSecret() for the password,
// or through commit(), which sends four settings in one session. The registered supplicant task is
// shared state that decides whether secret() sees the password or its mask, so tests switch it
// around their reads.
class MgrKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerTaskLock();
        ASSERT_EQ(semVslLibInit(), 0);
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        // The keys need the card's data manager up first, and they exist before they are
        // registered for the sessions that commit() opens.
        ASSERT_EQ(dom_createDot1xKeys(), 0);
        registerDot1xDataObjectsWithTM();
    }
    void SetUp() override
    {
        // PasswordMaskedButForTheSupplicant ends with its own task still registered; without this
        // reset, a later test on that task would read passwords unmasked.
        domSetSupplicantTask(0);
        ASSERT_GE(dmSetUint32(cKeyDot1xMgrEnabled, 0, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTmDot1xServerAuthentication, 0, 0), 0);
        ASSERT_GE(dmSetString(mirlKeyTmDot1xMD5Identity, "", 0), 0);
        static const unsigned char kEmpty[10] = {};
        ASSERT_GE(dmSetUniCode(mirlKeyTmDot1xMD5Secret, kEmpty, sizeof kEmpty, 0), 0);
    }
    static std::string secret()
    {
        // One byte longer than the 130 given to the read, so the text stays terminated even when
        // the read fills its whole length.
        unsigned char b[131] = {};
        EXPECT_GE(dmGetUniCode(mirlKeyTmDot1xMD5Secret, b, 130, 0), 0);
        return std::string((const char *)b);
    }
    static void setSecret(const char *text)
    {
        ASSERT_GE(dmSetUniCode(mirlKeyTmDot1xMD5Secret, (const unsigned char *)text, (uint32_t)strlen(text) + 1, 0), 0);
    }
    // A session setting the words and texts, committed: tmCommit's result and the errno.
    static int commit(uint32_t enabled, uint32_t mask, const char *identity, const char *password, int *code)
    {
        int error = 0;
        void *s = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
        EXPECT_NE(s, nullptr);
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, cKeyDot1xMgrEnabled, &enabled, 0, 0);
        EXPECT_EQ(tmSet(s, &o), 0);
        tmFillSessObjUint32(&o, mirlKeyTmDot1xServerAuthentication, &mask, 0, 0);
        EXPECT_EQ(tmSet(s, &o), 0);
        char id[131] = {}, pw[131] = {};
        strncpy(id, identity, 130);
        strncpy(pw, password, 130);
        tmFillSessObjString(&o, mirlKeyTmDot1xMD5Identity, id, 130, 0, 0);
        EXPECT_EQ(tmSet(s, &o), 0);
        tmFillSessObjString(&o, mirlKeyTmDot1xMD5Secret, pw, (uint32_t)strlen(pw) + 1, 0, 0);
        // Set after the fill, so that the object reaches tmSet with type 3 whatever type the
        // string fill chose.
        o.type = 3;
        EXPECT_EQ(tmSet(s, &o), 0);
        // Cleared so that the errno read next belongs to the check. The check is called on its own
        // before the commit because tmCommit releases the session, after which there is nothing
        // left to check.
        errnoSet(0);
        *code = validateDot1xInterdependencies(s) == 0 ? 0 : errnoGet();
        return tmCommit(s, &error); // releases the session either way
    }
};

TEST_F(MgrKeys, PasswordMaskedButForTheSupplicant)
{
    EXPECT_EQ(secret(), "") << "nothing stored reads empty";
    // Six characters in seven bytes, as the accented letter takes two in UTF-8. The mask has eight
    // asterisks, so it does not follow the length of the password.
    setSecret("s3cr\xc3\xa9t");
    EXPECT_EQ(secret(), "********");
    domSetSupplicantTask(taskIdSelf());
    EXPECT_EQ(secret(), "s3cr\xc3\xa9t");
    domSetSupplicantTask(0);
    // A settings copy that writes back what it read keeps the password.
    setSecret("********");
    domSetSupplicantTask(taskIdSelf());
    EXPECT_EQ(secret(), "s3cr\xc3\xa9t");
    setSecret("x");
    EXPECT_EQ(secret(), "x") << "the new password cleared the old bytes";
}

TEST_F(MgrKeys, ValuesRefusedByTheirRules)
{
    EXPECT_LT(dmSetUint32(cKeyDot1xMgrEnabled, 2, 0), 0);
    EXPECT_LT(dmSetUint32(mirlKeyTmDot1xServerAuthentication, 3, 0), 0) << "bit 1 is never accepted";
    EXPECT_GE(dmSetUint32(mirlKeyTmDot1xServerAuthentication, 128, 0), 0);
    Dot1xServerId id = {};
    strcpy(id.name, "bad name!");
    errnoSet(0);
    EXPECT_LT(dmSetStruct(mirlKeyTcpConfigDot1xRecord, &id, sizeof id, 0), 0);
    EXPECT_EQ(errnoGet(), 0x3270035);
    strcpy(id.name, "radius.example.com");
    id.requireExactMatch = 1;
    EXPECT_GE(dmSetStruct(mirlKeyTcpConfigDot1xRecord, &id, sizeof id, 0), 0);
    Dot1xServerId back = {};
    EXPECT_GE(dmGetStruct(mirlKeyTcpConfigDot1xRecord, &back, sizeof back, 0), 0);
    EXPECT_STREQ(back.name, "radius.example.com");
    EXPECT_EQ(back.requireExactMatch, 1u);
}

TEST_F(MgrKeys, SessionCommitChecksTheRules)
{
    // A disabled manager passes with mask 0 and an identity; enabled, the same values give
    // 0x327000d, and dropping the identity makes them pass again. Mask 4 needs both texts and has
    // a code for each one missing. Mask 2 stops at 0x3270026 because no certificate is stored.
    struct Case {
        uint32_t enabled, mask;
        const char *identity, *password;
        int code;
    } cases[] = {
        {0, 0, "user", "", 0},           {1, 0, "user", "", 0x327000d}, {1, 0, "", "", 0},
        {1, 4, "", "pw", 0x3270022},     {1, 4, "user", "", 0x3270024}, {1, 4, "user", "pw", 0},
        {1, 8, "user", "pw", 0x3270027}, // no trusted CA stored
        {1, 2, "user", "", 0x3270026},
    };
    for (const Case &c : cases) {
        // Starts at a value that no row expects, so a code left unwritten shows as a failure.
        int code = -1;
        int r = commit(c.enabled, c.mask, c.identity, c.password, &code);
        EXPECT_EQ(code, c.code) << c.enabled << " " << c.mask << " '" << c.identity << "'";
        if (c.code == 0)
            EXPECT_EQ(r, 0) << c.mask;
        else
            EXPECT_NE(r, 0) << c.mask;
        // An accepted row has stored its values; putting the defaults back keeps them from
        // reaching the next row.
        SetUp();
    }
}

} // namespace
