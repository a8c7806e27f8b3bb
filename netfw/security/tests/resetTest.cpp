// The security reset over real sessions: every setting of each variant's list back at its
// factory value after one commit, the offered print protocols only, a caller's session left to
// its caller, a refused value changing nothing, and the 802.1X reset waiting for an open
// read-write session to end; the reset's audit posted once its commit's values are saved (at
// the commit or at the system manager's save of a handed-over session), never before them nor
// for a refused commit or a failed save.
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys4A.h"
#include "dmKeys4F.h"
#include "dmKeys51.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmKeys5C.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys5F.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "dmTestSupport.h"
#include "eventually.h"
#include "securityLib.h"
#include "secUtilsReset.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

extern "C" int tcpSyslogFormatC(int, int number, const char *, const char *, const char *, const char *);

namespace {

// Each word setting with its factory value in the full reset; `panel` when the control
// panel's reset sets it too.
struct Word {
    uint32_t key, factory;
    bool panel;
};
const Word kWords[] = {
    {mirlKeyVoraWebCheckACL, 0, true},
    {mirlKeyFipsMode, 0, true},
    {mirlKeyVoraWebSSLState, 1, true},
    {mirlKeySSLEncryptStrength, 1, true},
    {mirlKeySSLProtocolType, 14, true},
    {cKeySnmpDefaultReadCmnty, 1, true},
    {cKeySnmpV3Default, 1, true},
    {cKeySNMPEnableDisable, 1, true},
    {cKeyPellorPrintUriCertCheck, 1, false},
    {mirlKeyMDNSCtrl, 1, false},
    {cKeyWsPrintCtrl, 1, false},
    {cKeyWsdCtrl, 1, false},
    {mirlKeyTmDot1xServerAuthentication, 0, true},
    {cKeyDot1xMgrEnabled, 0, true},
    {cKeyDot1xMgrFailSafe, 0, true},
    {cKeyDot1xSuppInitialize, 1, true},
    {mirlKeyCertificateHashType, 0, false},
    {mirlKeySlpCtrl, 1, false},
    {mirlKeyTcpConfigIPv4MCast, 1, false},
    {mirlKeyTelnetCtrl, 0, false},
    {cKeyPmIpsecState, 0, true},
    {cKeyPmModified, 1, true},
    {mirlKeyLLMNRCtrl, 1, false},
    {mirlKeySyslogLoggingStatus, 0, false},
    {mirlKeySSLAllowLegacyReneg, 1, true},
    {cKeyCertMgmtService, 1, false},
    {cKeyXmlServicesCtrl, 1, false},
    {mirlKeyWINSCtrl, 1, false},
    {mirlKeyWINSRegCtrl, 1, false},
    {mirlKeyTcpTftpFilePullDownEnable, 0, false},
    {mirlKeyMDNSHighestPriorityServiceManualConfiguration, 0, false},
    {mirlKeyMDNSHighestPriorityServiceConfigured, 0, false},
    {mirlKeyMDNSGoodByePktIn1W, 0, false},
    {mirlKeyAccessListNum, 0, true},
};
// The print settings a reset sets only when their package is offered: package key, setting,
// factory value.
struct Offered {
    uint32_t package, key, factory;
};
const Offered kOffered[] = {
    {cKeySu9100PkgState, mirlKeyp9100Ctrl, 1},       {cKeySuLpdPkgState, mirlKeyLPDCtrl, 1},
    {cKeyPkgPrintIpp, cKeyTcpAppIPPCtrl, 1},         {cKeyPkgPrintIpp, cKeyIppAuth, 0},
    {cKeyPkgPrintIpp, mirlKeyMDNSAirPrintStatus, 1}, {cKeySuFtpPkgState, cKeyTcpAppFTPCtrl, 0},
    {cKeyIppFaxSupported, cKeyIppFaxStatus, 0},
};
const uint32_t kTexts[] = {mirlKeySnmpSetCommunity, mirlKeySnmpGetCommunity, cKeyIppAuthUsername, cKeyIppAuthPassword,
                           mirlKeyTmDot1xMD5Identity};
constexpr uint32_t kEntries = 8;

uint32_t u32(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

std::string secret()
{
    unsigned char b[65];
    memset(b, 0, sizeof b);
    uint32_t n = 0;
    if (dmGetLength(mirlKeyTmDot1xMD5Secret, &n, 0) != 0 || dmGetUniCode(mirlKeyTmDot1xMD5Secret, b, 64, 0) < 0)
        return "?";
    return std::string((const char *)b, n);
}

std::string text(uint32_t key)
{
    char b[300] = "?";
    dmGetString(key, b, sizeof b, 0);
    return b;
}

// A refusing handler for one key, switched by the test.
std::atomic<uint32_t> g_refused{0};
int refuseOne(void *, tmSessionObject_t *o) { return o->key == g_refused.load() ? -1 : 0; }

// The syslog client is the test's recorder: each audit number with whether 802.1X (a setting
// of all three lists) was already off in the data manager when it came.
struct Audit {
    int number;
    bool applied;
};
std::mutex g_auditLock;
std::vector<Audit> g_audits;
constexpr int kResetAudit = 78;

std::vector<Audit> audits()
{
    std::lock_guard<std::mutex> hold(g_auditLock);
    return g_audits;
}

// The security configuration manager as the security task registers it: a commit check (one
// the test can make refuse) and the session events handed to the reset; at the commit event it
// can ask for a re-configuration, which hands the session over to the system manager.
std::atomic<bool> g_refuseCommit{false};
std::atomic<bool> g_handOver{false};
int commitCheck(void *, int *) { return g_refuseCommit.load() ? -1 : 0; }
int securityEvent(void *session, unsigned event, int *error)
{
    if (event == TM_EVENT_COMMIT && g_handOver.load())
        tmSetReConfig(session, eCfgMgrSecurity, 4, 2, 0, error);
    secUtilsResetSessionEvent(session, event);
    return 0;
}

class SecurityReset : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerTaskLock();
        ASSERT_EQ(semVslLibInit(), 0);
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        for (const Word &w : kWords)
            ASSERT_EQ(dmEnsure(w.key, 4, nullptr), 0) << std::hex << w.key;
        for (const Offered &o : kOffered) {
            ASSERT_EQ(dmEnsure(o.package, 4, nullptr), 0);
            ASSERT_EQ(dmEnsure(o.key, 4, nullptr), 0);
        }
        for (uint32_t key : kTexts)
            ASSERT_EQ(dmEnsure(key, 256, nullptr), 0);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigSysName, 131, "printer-7"), 0);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigDot1xRecord, 260, nullptr), 0);
        static unsigned char md5Secret[65];
        static const unsigned char kEmpty[1] = {0};
        ASSERT_EQ(
            dmCreateUniCode(mirlKeyTmDot1xMD5Secret, dmGetDefault, dmSetDefault, nullptr, kEmpty, 1, 64, md5Secret, 1),
            0);
        static unsigned char entries[kEntries][8];
        ASSERT_EQ(dmCreateStruct(mirlKeyAccessListEntries, dmGetDefaultArray, dmSetDefaultArray, nullptr, entries[0], 8,
                                 entries, kEntries),
                  0);
        for (uint32_t key : {mirlKeyTelnetCtrl, mirlKeyTmDot1xMD5Identity}) {
            tmObjectRegistration_t r = {key, 0, refuseOne, nullptr};
            int error = 0;
            ASSERT_EQ(tmRegisterObject(eCfgMgrGeneral, &r, &error), 0);
        }
        tmManagerRegistration_t manager = {commitCheck, securityEvent,
                                           TM_EVENT_OPEN | TM_EVENT_COMMIT | TM_EVENT_SAVED};
        int error = 0;
        ASSERT_EQ(tmRegisterManager(eCfgMgrSecurity, &manager, &error), 0);
    }
    void SetUp() override
    {
        g_refused = 0;
        g_refuseCommit = false;
        g_handOver = false;
        {
            std::lock_guard<std::mutex> hold(g_auditLock);
            g_audits.clear();
        }
        // Every setting away from its factory value.
        for (const Word &w : kWords)
            ASSERT_GE(dmSetUint32(w.key, w.key == mirlKeySSLProtocolType ? 6 : w.factory ^ 1, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyAccessListNum, 5, 0), 0);
        for (const Offered &o : kOffered) {
            ASSERT_GE(dmSetUint32(o.package, 1, 0), 0);
            ASSERT_GE(dmSetUint32(o.key, o.factory ^ 1, 0), 0);
        }
        for (uint32_t key : kTexts)
            ASSERT_GE(dmSetString(key, "changed", 0), 0);
        ASSERT_GE(dmSetUniCode(mirlKeyTmDot1xMD5Secret, (const unsigned char *)"md5-key", 7, 0), 0);
        unsigned char record[260];
        memset(record, 'r', sizeof record);
        record[255] = 0;
        ASSERT_GE(dmSetStruct(mirlKeyTcpConfigDot1xRecord, record, sizeof record, 0), 0);
        for (uint32_t i = 0; i < kEntries; i++) {
            unsigned char e[8] = {10, 0, 0, (unsigned char)i, 255, 255, 255, 0};
            ASSERT_GE(dmSetStruct(mirlKeyAccessListEntries, e, 8, i), 0);
        }
    }
    static std::vector<std::vector<unsigned char>> entries()
    {
        std::vector<std::vector<unsigned char>> out;
        for (uint32_t i = 0; i < kEntries; i++) {
            std::vector<unsigned char> e(8);
            dmGetStruct(mirlKeyAccessListEntries, e.data(), 8, i);
            out.push_back(e);
        }
        return out;
    }
    // Whether every setting and text (but `except`) is still as SetUp left it.
    static void expectUnchanged(uint32_t except = 0)
    {
        for (const Word &w : kWords) {
            if (w.key == except)
                continue;
            uint32_t before = w.key == mirlKeyAccessListNum ? 5 : w.key == mirlKeySSLProtocolType ? 6 : w.factory ^ 1;
            EXPECT_EQ(u32(w.key), before) << std::hex << w.key;
        }
        for (uint32_t key : kTexts)
            EXPECT_EQ(text(key), "changed") << std::hex << key;
        EXPECT_EQ(secret(), "md5-key");
    }
};

TEST_F(SecurityReset, FullResetSetsEveryFactoryValueInOneCommit)
{
    ASSERT_EQ(secUtils_securityReset(nullptr), 0);
    for (const Word &w : kWords)
        EXPECT_EQ(u32(w.key), w.factory) << std::hex << w.key;
    for (const Offered &o : kOffered)
        EXPECT_EQ(u32(o.key), o.factory) << std::hex << o.key;
    for (uint32_t key : kTexts)
        EXPECT_EQ(text(key), key == mirlKeyTmDot1xMD5Identity ? "printer-7" : "") << std::hex << key;
    EXPECT_EQ(secret(), std::string(1, '\0'));
    unsigned char record[260];
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigDot1xRecord, record, sizeof record, 0), 0);
    EXPECT_EQ(std::vector<unsigned char>(record, record + 260), std::vector<unsigned char>(260, 0));
    // The five configured entries are opened, the others stay as they are.
    auto e = entries();
    for (uint32_t i = 0; i < kEntries; i++) {
        std::vector<unsigned char> open = {0, 0, 0, 0, 255, 255, 255, 255};
        std::vector<unsigned char> kept = {10, 0, 0, (unsigned char)i, 255, 255, 255, 0};
        EXPECT_EQ(e[i], i < 5 ? open : kept) << i;
    }
}

TEST_F(SecurityReset, ProtocolsNotOfferedAreLeftAlone)
{
    for (const Offered &o : kOffered)
        ASSERT_GE(dmSetUint32(o.package, 0, 0), 0);
    ASSERT_EQ(secUtils_securityReset(nullptr), 0);
    for (const Offered &o : kOffered)
        EXPECT_EQ(u32(o.key), o.factory ^ 1) << std::hex << o.key;
    EXPECT_EQ(text(cKeyIppAuthUsername), "changed");
    EXPECT_EQ(u32(mirlKeyTelnetCtrl), 0u);
}

TEST_F(SecurityReset, CallersSessionIsCommittedByTheCaller)
{
    int error = 0;
    void *s = tmOpenSession((eSessionConfigurator)(eCfgTelnet | eCfgReadWrite), &error);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(secUtils_securityReset(s), 0);
    expectUnchanged();
    ASSERT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(u32(mirlKeyTelnetCtrl), 0u);
    EXPECT_EQ(u32(mirlKeyAccessListNum), 0u);
    EXPECT_EQ(text(mirlKeySnmpSetCommunity), "");
}

TEST_F(SecurityReset, RefusedValueChangesNothing)
{
    struct Case {
        const char *name;
        uint32_t refused;
        int (*reset)();
    } cases[] = {
        {"full", mirlKeyTelnetCtrl, [] { return secUtils_securityReset(nullptr); }},
        {"panel", mirlKeyTmDot1xMD5Identity, secUtils_securityResetControlPanel},
        {"802.1X", mirlKeyTmDot1xMD5Identity, secUtils_resetDot1x},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_refused = c.refused;
        EXPECT_LT(c.reset(), 0) << "the reset says it failed";
        expectUnchanged();
        // The session was given back: the next reset opens its own.
        g_refused = 0;
        EXPECT_EQ(c.reset(), 0);
    }
    // A refused value in a caller's session is the reset's failure, whatever follows it.
    SetUp();
    g_refused = mirlKeyTelnetCtrl;
    int error = 0;
    void *s = tmOpenSession((eSessionConfigurator)(eCfgTelnet | eCfgReadWrite), &error);
    ASSERT_NE(s, nullptr);
    EXPECT_LT(secUtils_securityReset(s), 0);
    tmAbort(s);
    expectUnchanged();
}

TEST_F(SecurityReset, ControlPanelLeavesProtocolsAndTelnet)
{
    ASSERT_EQ(secUtils_securityResetControlPanel(), 0);
    for (const Word &w : kWords) {
        bool mdns = w.key == mirlKeyMDNSHighestPriorityServiceConfigured || w.key == mirlKeyMDNSGoodByePktIn1W;
        uint32_t before = w.key == mirlKeySSLProtocolType ? 6 : w.factory ^ 1;
        EXPECT_EQ(u32(w.key), w.panel ? w.factory : before) << std::hex << w.key << (mdns ? " (the full reset's)" : "");
    }
    EXPECT_EQ(u32(mirlKeyp9100Ctrl), 0u);
    EXPECT_EQ(u32(cKeyIppAuth), 0u) << "IPP authentication is the one print setting it resets";
    EXPECT_EQ(text(mirlKeyTmDot1xMD5Identity), "printer-7");
}

std::atomic<int> g_dot1xResult{1};
int dot1xTask(int, int, int, int, int, int, int, int, int, int)
{
    g_dot1xResult = secUtils_resetDot1x();
    return 0;
}

TEST_F(SecurityReset, Dot1xResetWaitsForTheOpenSession)
{
    int error = 0;
    void *other = tmOpenSession((eSessionConfigurator)(eCfgWeb | eCfgReadWrite), &error);
    ASSERT_NE(other, nullptr);
    g_dot1xResult = 1;
    ASSERT_NE(taskSpawn("t8021XReset", 51, 0, 16384, dot1xTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_FALSE(eventually([] { return g_dot1xResult.load() != 1; }, 200)) << "it waits for the session";
    EXPECT_EQ(u32(cKeyDot1xMgrEnabled), 1u);
    tmAbort(other);
    ASSERT_TRUE(eventually([] { return g_dot1xResult.load() != 1; }));
    EXPECT_EQ(g_dot1xResult.load(), 0);
    EXPECT_EQ(u32(cKeyDot1xMgrEnabled), 0u);
    EXPECT_EQ(u32(cKeyDot1xSuppInitialize), 1u);
    EXPECT_EQ(text(mirlKeyTmDot1xMD5Identity), "printer-7");
    EXPECT_EQ(u32(mirlKeyTelnetCtrl), 1u) << "802.1X only";
}

TEST_F(SecurityReset, AuditFollowsAPassedCommitOnly)
{
    struct Case {
        const char *name;
        int (*reset)();
    } cases[] = {
        {"full", [] { return secUtils_securityReset(nullptr); }},
        {"panel", secUtils_securityResetControlPanel},
        {"802.1X", secUtils_resetDot1x},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A commit refused by a manager's check: no audit, nothing changed (but the full
        // reset's Bonjour good-bye, written after any commit attempt).
        SetUp();
        g_refuseCommit = true;
        EXPECT_LT(c.reset(), 0);
        expectUnchanged(mirlKeyMDNSGoodByePktIn1W);
        EXPECT_TRUE(audits().empty());
        // A refused value: the reset never reaches its commit.
        g_refuseCommit = false;
        g_refused = mirlKeyTmDot1xMD5Identity;
        EXPECT_LT(c.reset(), 0);
        EXPECT_TRUE(audits().empty());
        // A passed commit: one audit, after the values are in.
        g_refused = 0;
        ASSERT_EQ(c.reset(), 0);
        auto a = audits();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].number, kResetAudit);
        EXPECT_TRUE(a[0].applied) << "the audit came before the commit";
    }

    // In a caller's session: nothing at the reset, nothing for an abort or a refused commit nor
    // for a later session of the same caller; one audit at the caller's passed commit.
    SetUp();
    int error = 0;
    auto open = [&] {
        void *s = tmOpenSession((eSessionConfigurator)(eCfgTelnet | eCfgReadWrite), &error);
        EXPECT_NE(s, nullptr);
        return s;
    };
    void *s = open();
    ASSERT_EQ(secUtils_securityReset(s), 0);
    EXPECT_TRUE(audits().empty()) << "posted before the caller's commit";
    tmAbort(s);
    s = open();
    ASSERT_EQ(secUtils_securityReset(s), 0);
    g_refuseCommit = true;
    EXPECT_LT(tmCommit(s, &error), 0);
    g_refuseCommit = false;
    s = open();
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_TRUE(audits().empty());
    expectUnchanged();
    s = open();
    ASSERT_EQ(secUtils_securityResetControlPanelIn(s), 0);
    EXPECT_TRUE(audits().empty());
    ASSERT_EQ(tmCommit(s, &error), 0);
    auto a = audits();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].number, kResetAudit);
    EXPECT_TRUE(a[0].applied) << "the audit came before the values were in";
    EXPECT_EQ(u32(cKeyDot1xMgrEnabled), 0u);

    // A commit whose save fails (the caller's first value can no longer be written): no audit.
    constexpr uint32_t kGone = 0x08770020;
    SetUp();
    ASSERT_EQ(dmEnsure(kGone, 4, nullptr), 0);
    s = open();
    uint32_t one = 1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, kGone, &one, 0, 0);
    ASSERT_EQ(tmSet(s, &o), 0);
    ASSERT_EQ(secUtils_securityResetControlPanelIn(s), 0);
    ASSERT_EQ(dmDestroy(kGone), 0);
    EXPECT_EQ((uint32_t)tmCommit(s, &error), TM_S_FAILED);
    EXPECT_TRUE(audits().empty()) << "posted for a failed save";
    expectUnchanged();

    // Handed over for re-configuration, a DHCPv4 session coming and going meanwhile: no audit
    // at the commit, one at the system manager's save, after the values are in.
    SetUp();
    s = open();
    ASSERT_EQ(secUtils_securityResetControlPanelIn(s), 0);
    g_handOver = true;
    ASSERT_EQ(tmCommit(s, &error), 0);
    g_handOver = false;
    EXPECT_EQ(error, TM_HANDED_OVER);
    void *dhcp = tmOpenSession((eSessionConfigurator)(eCfgDhcp | eCfgReadWrite), &error);
    ASSERT_NE(dhcp, nullptr);
    tmAbort(dhcp);
    EXPECT_TRUE(audits().empty()) << "posted before the system manager's save";
    ASSERT_EQ(tmSaveCommittedSession(s, &error), 0);
    ASSERT_EQ(tmDestroySession(s, &error), 0);
    a = audits();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].number, kResetAudit);
    EXPECT_TRUE(a[0].applied) << "the audit came before the system manager's save";
}

} // namespace

extern "C" int tcpSyslogFormatC(int, int number, const char *, const char *, const char *, const char *)
{
    bool applied = u32(cKeyDot1xMgrEnabled) == 0;
    std::lock_guard<std::mutex> hold(g_auditLock);
    g_audits.push_back({number, applied});
    return 0;
}
