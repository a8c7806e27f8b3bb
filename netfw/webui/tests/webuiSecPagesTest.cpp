// The security wizard's password, SNMPv3 and access-list pages over their compiled forms: what
// each step takes into the wizard's record and what it refuses unchanged, Apply outside the
// wizard through one session, the self-lockout warning and the list Finish stores.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "netcfgLib.h"
#include "nls.h"
#include "tmLib.h"
#include "webuiDot1xKeys.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiRequest.h"
#include "webuiSecWizard.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
extern std::string replied;
}

namespace {

struct SecPages : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiSecFinishKeys());
    }
    void SetUp() override
    {
        webuiSendReply = netpages::recordReply;
        dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0);
    }
    void TearDown() override { webuiWizardEnd(); }

    static uint32_t id() { return CommonWizardInfo.wizardId; }
    // Start Wizard and the level page's Next.
    static void begin(uint32_t option)
    {
        ASSERT_EQ(Post(&vorawebForm_welcomeForm).text("startwizard", "Start").submit(ewaFormSubmit_welcomeForm),
                  "level.html");
        Post p(&vorawebForm_levelForm);
        p.text("Next", "x").word("Hide", id()).word("level", option);
        p.submit(ewaFormSubmit_levelForm);
    }
    // A post from a browser at address (the page it answers, its result text in result).
    static std::string from(const char *address, Post &p, VorawebFormFn fn)
    {
        Request r;
        auto *in = (rtos_sockaddr_in *)&r.connection.peer;
        r.connection.peer.ss_family = RTOS_AF_INET;
        rtosInet_pton(RTOS_AF_INET, address, &in->sin_addr);
        netpages::replied.clear();
        fn(&r, p.block.data());
        p.result = r.result();
        p.resultPage = r.connection.resultPage;
        return netpages::replied;
    }
    // The access-list page with rows (1-based row, address, mask), ticked.
    static Post acl(const char *button, std::initializer_list<std::tuple<uint32_t, const char *, const char *>> rows,
                    bool http)
    {
        Post p(&vorawebForm_aclForm);
        p.rows("ip", 10).text(button, "x").word("Hide", id());
        for (const auto &[row, ip, sm] : rows) {
            p.rowText(row - 1, "ip", ip).rowText(row - 1, "sm", sm);
            uint8_t *status = nullptr;
            void *box = webuiFormRowField(p.form, p.block.data(), row - 1, "en", &status);
            uint32_t on = 1;
            memcpy(box, &on, sizeof on);
            *status |= VORAWEB_STATUS_RETURNED;
        }
        if (http)
            p.word("aclCheckOn", 1);
        return p;
    }
    static std::string entry(uint32_t i)
    {
        uint8_t row[8] = {};
        dmGetStruct(mirlKeyAccessListEntries, row, 8, i);
        char a[16], m[16];
        inet_ntop(AF_INET, row, a, sizeof a);
        inet_ntop(AF_INET, row + 4, m, sizeof m);
        return std::string(a) + "/" + m;
    }
};

TEST_F(SecPages, PasswordStepTakesOnlyWhatPasses)
{
    begin(48);
    struct Row {
        const char *passwd, *confirm;
        const char *reply;
        int message;
        const char *kept; // the record's password after the post
    };
    const Row rows[] = {
        {"s3cret", "s3creT", "/error_back.htm", 3286, ""},
        {"", "", "/error_back.htm", 164, ""},
        {"seventeen-chars-x", "seventeen-chars-x", "/error_back.htm", 164, ""},
        {"with space", "with space", "/error_back.htm", 164, ""},
        {"sixteen-chars-xx", "sixteen-chars-xx", "/review.html", 0, "sixteen-chars-xx"},
        // The placeholder keeps the password taken before.
        {"*************", "*************", "/review.html", 0, "sixteen-chars-xx"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.passwd);
        CommonWizardInfo.errorBackPage = 0;
        Post p(&vorawebForm_passwordForm);
        p.text("Next", "x").word("Hide", id()).text("passwd", r.passwd).text("confirmpassword", r.confirm);
        EXPECT_EQ(p.submit(ewaFormSubmit_passwordForm), r.reply);
        if (r.message != 0) {
            EXPECT_NE(p.result.find(nls(r.message)), std::string::npos) << p.result;
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 1u);
        }
        EXPECT_STREQ(policywizard.adminPassword, r.kept);
    }
    // Served in the wizard: the placeholder, never the password.
    Post shown(&vorawebForm_passwordForm);
    Request inWizard;
    inWizard.connection.wizardRestore = 1;
    ewaFormServe_passwordForm(&inWizard, shown.block.data());
    EXPECT_EQ(shown.shown("passwd"), "*************");
    EXPECT_EQ(shown.value("Hide"), id());
    // A stale page changes nothing; no button keeps the browser on the page.
    Post stale(&vorawebForm_passwordForm);
    stale.text("Next", "x").word("Hide", id() + 1).text("passwd", "other1").text("confirmpassword", "other1");
    EXPECT_EQ(stale.submit(ewaFormSubmit_passwordForm), "wizard_error.html");
    EXPECT_EQ(Post(&vorawebForm_passwordForm).text("passwd", "x").submit(ewaFormSubmit_passwordForm), "");
    EXPECT_STREQ(policywizard.adminPassword, "sixteen-chars-xx");
    // Finish stores it; Cancel would have wiped it.
    Post finish(&vorawebForm_reviewForm);
    finish.text("Finish", "x").word("Hide", id());
    EXPECT_EQ(finish.submit(ewaFormSubmit_reviewForm), "/results.html") << finish.result;
    EXPECT_EQ(netpages::text(mirlKeyTcpConfigPasswdAdmin), "sixteen-chars-xx");
    EXPECT_EQ(policywizard.adminPassword[0], 0);
}

TEST_F(SecPages, PasswordApplyThroughOneSession)
{
    struct Row {
        const char *passwd, *confirm;
        int message;
        const char *stored;
    };
    const Row rows[] = {
        {"n3w", "n3w", 6000, "n3w"},
        {"*************", "*************", 6000, "n3w"},
        {"other", "0ther", 3286, "n3w"},
        {"seventeen-chars-x", "seventeen-chars-x", 164, "n3w"},
        {"", "", 6000, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.passwd);
        Post p(&vorawebForm_passwordForm);
        p.text("Apply", "x").text("passwd", r.passwd).text("confirmpassword", r.confirm);
        EXPECT_EQ(p.submit(ewaFormSubmit_passwordForm), "success_result.htm");
        EXPECT_NE(p.result.find(nls(r.message)), std::string::npos) << p.result;
        EXPECT_EQ(p.resultPage, 1u);
        EXPECT_EQ(netpages::text(mirlKeyTcpConfigPasswdAdmin), r.stored);
    }
    dmSetString(mirlKeyTcpConfigPasswdAdmin, "s3t", 0);
    Post shown(&vorawebForm_passwordForm);
    shown.serve(ewaFormServe_passwordForm);
    EXPECT_EQ(shown.shown("passwd"), "*************");
    EXPECT_EQ(shown.shown("confirmpassword"), "*************");
    dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0);
    Post none(&vorawebForm_passwordForm);
    none.serve(ewaFormServe_passwordForm);
    EXPECT_EQ(none.shown("passwd"), "");
}

// The web time-out and lock-out values of the password, review, status and reset pages, the
// advanced password note, the secure-state condition and the user slots: none is kept on this
// card, in the wizard or outside it.
TEST_F(SecPages, LockoutAndTimeoutValuesAreNone)
{
    const struct {
        const char *name;
        char *(*value)(EwsContext_s *);
    } values[] = {
        {"webui_Std_AdvancedPwdNote", webui_Std_AdvancedPwdNote},
        {"webui_Std_AccLockoutTimeNote", webui_Std_AccLockoutTimeNote},
        {"webui_Std_webTimeOutNote", webui_Std_webTimeOutNote},
        {"webui_Std_AccLockAttemptNote", webui_Std_AccLockAttemptNote},
        {"webWizawebTimeout", webWizawebTimeout},
        {"webWizAcclockout", webWizAcclockout},
        {"webWizlockoutAttempt", webWizlockoutAttempt},
        {"webTimeoutState", webTimeoutState},
        {"webAcclockoutState", webAcclockoutState},
        {"webAcclockoutAttemptState", webAcclockoutAttemptState},
        {"webTimeoutDefState", webTimeoutDefState},
        {"webAcclockoutDefState", webAcclockoutDefState},
        {"webAcclockoutDefAttemptState", webAcclockoutDefAttemptState},
        {"getSecureState", getSecureState},
    };
    for (bool inWizard : {false, true}) {
        if (inWizard)
            begin(50);
        Request r;
        r.connection.wizardId = id();
        for (const auto &v : values)
            EXPECT_EQ(v.value(&r.context), nullptr) << v.name << (inWizard ? " in the wizard" : "");
        for (int slot : {0, 1, 15}) {
            EXPECT_EQ(SecWebUI_getUsername(&r.context, slot), nullptr) << slot;
            EXPECT_EQ(SecWebUI_getPassword(&r.context, slot), nullptr) << slot;
        }
    }
}

// The protocols page reads the boxes of the features the card has; the others keep their
// choice, and the page does not show them. On this model only AppleTalk, DLC/LLC and IPP fax-out
// can be missing (their package keys); the other predicates are fixed on.
TEST_F(SecPages, ProtocolsPageTakesPresentFeaturesOnly)
{
    static uint32_t cells[3];
    const uint32_t packages[] = {cKeyAppleTalkPkgState, cKeySuDLCPkgState, cKeyIppFaxSupported};
    uint32_t before[3];
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(webuiKeyWord(packages[k], &cells[k], 0));
        before[k] = netpages::number(packages[k]);
    }
    const struct {
        const char *field;
        uint32_t choice;
        bool optional; // present only with its package
    } boxes[] = {
        {"IPXSPX", WZD_IPXSPX, false},
        {"AppleTalk", WZD_APPLETALK, true},
        {"DLCLLC", WZD_DLCLLC, true},
        {"Port9100", WZD_PORT9100, false},
        {"LPD", WZD_LPD, false},
        {"IPP", WZD_IPP, false},
        {"IPPS", WZD_IPPS, false},
        {"CertPullPrint", WZD_CERTPULL, false},
        {"AirPrint", WZD_AIRPRINT, false},
        {"WINSPort", WZD_WINSPORT, false},
        {"WINSReg", WZD_WINSREG, false},
        {"FTP", WZD_FTPPRINT, false},
        {"IPPFaxOut", WZD_FAXOUT, true},
        {"SLP", WZD_SLP, false},
        {"M_DNS", WZD_MDNS, false},
        {"M_IPV4", WZD_MIPV4, false},
        {"Ws_wizDiscovery", WZD_WSDISCOVERY, false},
        {"WS_wizPrint", WZD_WSPRINT, false},
        {"LLMNR", WZD_LLMNR, false},
        {"XML_Ser", WZD_XMLSER, false},
        {"TftpFilePullDown", WZD_TFTP, false},
        {"CertMs", WZD_CERTMS, false},
        {"CCCLogging", WZD_CCCLOGGING, false},
    };
    static_assert(sizeof boxes / sizeof boxes[0] == WZD_PROTOCOLS, "every choice");
    struct Row {
        const char *what;
        bool packages;
        uint32_t before; // every choice before the post
        bool tickAll;
    };
    const Row rows[] = {
        {"all unticked, every feature", true, 1, false},
        {"all unticked, three features missing", false, 1, false},
        {"all ticked, three features missing", false, 0, true},
        {"all ticked, every feature", true, 0, true},
    };
    begin(50);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (uint32_t k : packages)
            ASSERT_EQ(dmSetUint32(k, r.packages ? 1 : 0, 0), 0);
        for (uint32_t &c : policywizard.protocols)
            c = r.before;
        Post p(&vorawebForm_protocolsForm);
        p.text("Next", "x").word("Hide", id());
        if (r.tickAll)
            for (const auto &b : boxes)
                p.word(b.field, 1);
        EXPECT_NE(p.submit(ewaFormSubmit_protocolsForm), "wizard_error.html");
        Post shown(&vorawebForm_protocolsForm);
        Request inWizard;
        inWizard.connection.wizardRestore = 1;
        ewaFormServe_protocolsForm(&inWizard, shown.block.data());
        for (const auto &b : boxes) {
            bool present = r.packages || !b.optional;
            EXPECT_EQ(policywizard.protocols[b.choice], present ? (r.tickAll ? 1u : 0u) : r.before) << b.field;
            EXPECT_EQ(shown.set(b.field), present) << b.field;
        }
    }
    for (int k = 0; k < 3; k++)
        dmSetUint32(packages[k], before[k], 0);
}

// The management page's Next: a box of a feature the card lacks (firmware download over FTP)
// stores 0 whatever is posted.
TEST_F(SecPages, ManagementPageStoresZeroForAbsentFeatures)
{
    begin(50);
    struct Row {
        std::vector<const char *> ticked; // a list of its own: the rows are copied
        uint32_t telnet, ftp, remote;
    };
    const Row rows[] = {
        {{"telftpfw", "ftpdld", "rcfg"}, 1, 0, 1},
        {{"ftpdld"}, 0, 0, 0},
        {{}, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ticked.size());
        policywizard.telnet = policywizard.ftpFirmwareDownload = policywizard.remoteConfig = 1;
        Post p(&vorawebForm_mgmtprotoForm);
        p.text("Next", "x").word("Hide", id());
        for (const char *t : r.ticked)
            p.word(t, 1);
        EXPECT_EQ(p.submit(ewaFormSubmit_mgmtprotoForm), "/snmp.html");
        EXPECT_EQ(policywizard.telnet, r.telnet);
        EXPECT_EQ(policywizard.ftpFirmwareDownload, r.ftp);
        EXPECT_EQ(policywizard.remoteConfig, r.remote);
    }
    Post shown(&vorawebForm_mgmtprotoForm);
    shown.serve(ewaFormServe_mgmtprotoForm);
    EXPECT_TRUE(shown.set("telftpfw"));
    EXPECT_FALSE(shown.set("ftpdld"));
    EXPECT_TRUE(shown.set("rcfg"));
}

TEST_F(SecPages, SnmpV3StepChecksBeforeTaking)
{
    begin(49);
    policywizard.snmpV3Choice = 1;
    struct Row {
        const char *user, *auth, *priv;
        const char *reply;
        std::initializer_list<int> messages;
    };
    const std::string long32(32, 'u'), long33(33, 'u'), phrase255(255, 'p'), phrase256(256, 'p');
    const Row rows[] = {
        {"u", "12345678", "12345678", "error_back.htm", {4184}},
        {"user", "1234567", "12345678", "error_back.htm", {3197, 3198}},
        {"user", "12345678", "1234567", "error_back.htm", {3199, 3198}},
        {"user", "", "12345678", "error_back.htm", {6167}},
        {"", "12345678", "12345678", "error_back.htm", {6167}},
        {"us er", "12345678", "12345678", "error_back.htm", {4184}},
        {"user", phrase256.c_str(), "12345678", "error_back.htm", {3197}},
        // The placeholder with nothing kept is no pass phrase.
        {"user", WZD_PLACEHOLDER, "12345678", "error_back.htm", {6167}},
        {long32.c_str(), "12345678", phrase255.c_str(), "snmp_legacy.html", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.user + std::string(" ") + r.auth);
        Post p(&vorawebForm_snmpv3credsForm);
        p.text("Next", "x").word("Hide", id()).text("snmpusername", r.user);
        p.text("authPassphrase", r.auth).text("privacyPassphrase", r.priv);
        p.option("authPassphraseAlgorithm", "AuthPassphraseMD5")
            .option("privacyPassphraseAlgorithm", "PrivPassphraseDES");
        EXPECT_EQ(p.submit(ewaFormSubmit_snmpv3credsForm), r.reply);
        for (int m : r.messages)
            EXPECT_NE(p.result.find(nls(m)), std::string::npos) << m << " " << p.result;
        bool taken = std::string(r.reply) == "snmp_legacy.html";
        EXPECT_STREQ(policywizard.snmpV3User, taken ? r.user : "");
        EXPECT_EQ(policywizard.snmpV3Passphrases, taken ? 1u : 0u);
        if (!taken) {
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 4u);
        }
    }
    EXPECT_EQ(policywizard.authProtocol, 2u);
    EXPECT_EQ(policywizard.privProtocol, 2u);
    // Placeholders keep the pass phrases; in FIPS mode SHA-1 and AES-128 whatever the selects say.
    policywizard.fipsMode = 1;
    Post again(&vorawebForm_snmpv3credsForm);
    again.text("Next", "x").word("Hide", id()).text("snmpusername", "other");
    again.text("authPassphrase", WZD_PLACEHOLDER).text("privacyPassphrase", WZD_PLACEHOLDER);
    again.option("authPassphraseAlgorithm", "AuthPassphraseMD5")
        .option("privacyPassphraseAlgorithm", "PrivPassphraseDES");
    Request inWizard;
    inWizard.connection.wizardRestore = 1;
    netpages::replied.clear();
    ewaFormSubmit_snmpv3credsForm(&inWizard, again.block.data());
    EXPECT_EQ(netpages::replied, "snmp_legacy.html");
    EXPECT_EQ(policywizard.authProtocol, 3u);
    EXPECT_EQ(policywizard.privProtocol, 3u);
    EXPECT_STREQ(policywizard.authPassphrase, "12345678");
    EXPECT_STREQ(policywizard.privPassphrase, phrase255.c_str());
    Post shown(&vorawebForm_snmpv3credsForm);
    ewaFormServe_snmpv3credsForm(&inWizard, shown.block.data());
    EXPECT_EQ(shown.shown("authPassphrase"), WZD_PLACEHOLDER);
    EXPECT_EQ(shown.shown("snmpusername"), "other");
    EXPECT_EQ(shown.value("authPassphraseAlgorithm"), 61u);
    EXPECT_EQ(shown.value("privacyPassphraseAlgorithm"), 63u);
    // Finish stores the user and the pass phrases; the record's secrets are wiped after it.
    Post legacy(&vorawebForm_snmplegacyForm);
    legacy.text("Next", "x").word("Hide", id());
    EXPECT_EQ(legacy.submit(ewaFormSubmit_snmplegacyForm), "review.html");
    policywizard.fipsMode = 0;
    Post finish(&vorawebForm_reviewForm);
    finish.text("Finish", "x").word("Hide", id());
    EXPECT_EQ(finish.submit(ewaFormSubmit_reviewForm), "/results.html");
    EXPECT_NE(finish.result.find(nls(6178)), std::string::npos) << finish.result;
    EXPECT_EQ(netpages::text(cKeySnmpV3UserName), "other");
    unsigned char stored[256] = {};
    dmGetUniCode(cKeySnmpV3AuthParameter, stored, sizeof stored, 0);
    EXPECT_STREQ((const char *)stored, "12345678");
    EXPECT_EQ(netpages::number(cKeySnmpAccess), 3u);
    EXPECT_EQ(policywizard.authPassphrase[0], 0);
}

TEST_F(SecPages, AclApplyPacksRowsAndRefusesUnchanged)
{
    dmSetUint32(mirlKeyAccessListNum, 0, 0);
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    // With no entries every row shows empty.
    Post empty(&vorawebForm_aclForm);
    empty.rows("ip", 10).serve(ewaFormServe_aclForm);
    for (uint32_t r = 0; r < 10; r++) {
        EXPECT_STREQ(webuiFormRowText(&vorawebForm_aclForm, empty.block.data(), r, "ip"), "");
        EXPECT_STREQ(webuiFormRowText(&vorawebForm_aclForm, empty.block.data(), r, "sm"), "");
    }
    struct Row {
        std::initializer_list<std::tuple<uint32_t, const char *, const char *>> rows;
        const char *message;
        uint32_t count;
    };
    const Row rows[] = {
        {{{2, "192.0.2.7", ""}, {5, "198.51.100.0", "255.255.255.0"}}, "The settings were applied.", 2},
        {{{1, "0.0.0.0", ""}}, " 1 : Invalid access list entry", 2},
        {{{3, "10.a.0.1", "255.0.0.0"}}, "Invalid access list entry ip=10.*.0.1 mask=255.0.0.0", 2},
        {{{4, "", "255.0.0.0"}}, "4 : Enter the IP address", 2},
        {{{6, "", ""}}, " 6 : The ticked row is empty", 2},
        {{{1, "192.0.2.1", "255.255.0.x"}}, "ip=192.0.2.1 mask=255.255.0.*", 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        Post p = acl("Apply", r.rows, false);
        EXPECT_EQ(p.submit(ewaFormSubmit_aclForm), "success_result.htm");
        EXPECT_NE(p.result.find(r.message), std::string::npos) << p.result;
        EXPECT_EQ(p.resultPage, 6u);
        EXPECT_EQ(netpages::number(mirlKeyAccessListNum), r.count);
        EXPECT_EQ(entry(0), "192.0.2.7/0.0.0.0");
        EXPECT_EQ(entry(1), "198.51.100.0/255.255.255.0");
    }
    Post shown(&vorawebForm_aclForm);
    shown.rows("ip", 10).serve(ewaFormServe_aclForm);
    EXPECT_EQ(std::string(webuiFormRowText(&vorawebForm_aclForm, shown.block.data(), 0, "ip")), "192.0.2.7");
    EXPECT_EQ(std::string(webuiFormRowText(&vorawebForm_aclForm, shown.block.data(), 1, "sm")), "255.255.255.0");
    EXPECT_EQ(webuiFormRowWord(&vorawebForm_aclForm, shown.block.data(), 1, "en"), 1u);
    EXPECT_EQ(webuiFormRowWord(&vorawebForm_aclForm, shown.block.data(), 2, "en"), 0u);
    EXPECT_EQ(shown.value("aclCheckOn"), 0u);
}

// Checking the list for web access when it leaves out the browser's own address warns once,
// on Apply and in the wizard; an address inside a row's mask is in the list.
TEST_F(SecPages, SelfLockoutWarnedOnce)
{
    dmSetUint32(mirlKeyAccessListNum, 0, 0);
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    Post covered = acl("Apply", {{1, "192.0.2.0", "255.255.255.0"}}, true);
    EXPECT_EQ(from("192.0.2.9", covered, ewaFormSubmit_aclForm), "success_result.htm");
    EXPECT_NE(covered.result.find(nls(6000)), std::string::npos) << covered.result;
    EXPECT_EQ(netpages::number(mirlKeyVoraWebCheckACL), 1u);
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    for (int attempt = 0; attempt < 2; attempt++) {
        Post p = acl("Apply", {{1, "198.51.100.4", ""}}, true);
        EXPECT_EQ(from("192.0.2.9", p, ewaFormSubmit_aclForm), "success_result.htm");
        bool warned = p.result.find(nls(6307)) != std::string::npos;
        EXPECT_EQ(warned, attempt == 0) << p.result;
        EXPECT_EQ(netpages::number(mirlKeyVoraWebCheckACL), attempt == 0 ? 0u : 1u);
        EXPECT_EQ(entry(0), attempt == 0 ? "192.0.2.0/255.255.255.0" : "198.51.100.4/0.0.0.0");
    }
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    // In the wizard's custom level.
    begin(50);
    for (int attempt = 0; attempt < 2; attempt++) {
        Post p = acl("Next", {{3, "198.51.100.4", ""}}, true);
        EXPECT_EQ(from("192.0.2.9", p, ewaFormSubmit_aclForm), attempt == 0 ? "error_back.htm" : "protocols.html");
        EXPECT_EQ(p.result.find(nls(6307)) != std::string::npos, attempt == 0) << p.result;
        EXPECT_EQ(policywizard.aclClientWarning, attempt == 0 ? 1u : 2u);
    }
    EXPECT_STREQ(wizip[2], "198.51.100.4");
    EXPECT_EQ(wizen[2], 1u);
    EXPECT_EQ(HttpAccess, 1u);
    // A refused row in the wizard keeps the rows; a stale page changes nothing.
    Post bad = acl("Next", {{1, "0.0.0.0", ""}}, false);
    EXPECT_EQ(bad.submit(ewaFormSubmit_aclForm), "error_back.htm");
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 6u);
    Post stale = acl("Next", {{1, "192.0.2.1", ""}}, false);
    stale.word("Hide", id() + 1);
    EXPECT_EQ(stale.submit(ewaFormSubmit_aclForm), "wizard_error.html");
    EXPECT_EQ(wizen[0], 0u);
    EXPECT_EQ(HttpAccess, 1u);
    // Finish stores the wizard's rows and checks web access against them.
    Post finish(&vorawebForm_reviewForm);
    finish.text("Finish", "x").word("Hide", id());
    EXPECT_EQ(finish.submit(ewaFormSubmit_reviewForm), "/results.html") << finish.result;
    EXPECT_EQ(netpages::number(mirlKeyAccessListNum), 1u);
    EXPECT_EQ(entry(0), "198.51.100.4/0.0.0.0");
    EXPECT_EQ(netpages::number(mirlKeyVoraWebCheckACL), 1u);
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    dmSetUint32(mirlKeyAccessListNum, 0, 0);
}

// Finish's refusals: the key a session refuses, the commit the managers refuse (with the
// security services' reasons) and the replies counted.
constexpr uint32_t kKeyRemoteConfig = 0x880300b4u;
uint32_t refusedKey;
bool refuseCommit;
uint32_t commitReasons;
int replies;

int refuseOne(void *, tmSessionObject_t *o)
{
    uint32_t v = 0;
    memcpy(&v, o->value, sizeof v);
    return o->key == refusedKey || dmValidateUint32(o->key, v) != 0 ? -1 : 0;
}

int refuseTheCommit(void *, int *)
{
    if (!refuseCommit)
        return 0;
    dmSetUint32(mirlKeyFipsValidationErrCode, commitReasons, 0);
    return -1;
}

int countReply(EwsContext_s *context, const char *page)
{
    replies++;
    return netpages::recordReply(context, page);
}

testing::AssertionResult refusalsRegistered()
{
    static testing::AssertionResult made = []() -> testing::AssertionResult {
        static uint32_t reasons, remote;
        if (!webuiKeyWord(mirlKeyFipsValidationErrCode, &reasons, 0) || !webuiKeyWord(kKeyRemoteConfig, &remote, 0))
            return testing::AssertionFailure() << "reasons or remote configuration key";
        int error = 0;
        for (uint32_t key : {cKeySnmpAccess, mirlKeyFipsMode}) {
            tmObjectRegistration_t o = {key, 0, refuseOne, nullptr};
            if (tmRegisterObject(eCfgMgrGeneral, &o, &error) != 0)
                return testing::AssertionFailure() << "object " << std::hex << key;
        }
        tmManagerRegistration_t m = {refuseTheCommit, nullptr, 0};
        if (tmRegisterManager(eCfgMgrGeneral, &m, &error) != 0)
            return testing::AssertionFailure() << "manager";
        return testing::AssertionSuccess();
    }();
    return made;
}

// A Finish that fails changes nothing stored and answers once: while another session is open
// the wizard stays for another try; a refused write or commit ends it with the reason.
TEST_F(SecPages, FinishFailuresChangeNothing)
{
    ASSERT_TRUE(refusalsRegistered());
    const std::string br = "<br />";
    struct Row {
        const char *what;
        bool otherSession;
        uint32_t refused; // key refused in the session
        bool commit; // the commit refused, with these reasons
        uint32_t reasons;
        const char *reply;
        std::string message;
        uint32_t state; // the wizard's afterwards
    };
    const Row rows[] = {
        {"another session open", true, 0, false, 0, "success_result.htm", nls(6001), 1},
        {"SNMP mode refused", false, cKeySnmpAccess, false, 0, "/results.html", nls(6081), 0},
        {"FIPS mode refused", false, mirlKeyFipsMode, false, 0, "/results.html", nls(6236), 0},
        {"commit refused, no reason", false, 0, true, 0, "/results.html", nls(6236), 0},
        {"commit refused, FIPS agent and protocol", false, 0, true, 0x41, "/results.html",
         nls(3279) + br + nls(712) + "." + nls(713) + "." + br, 0},
        {"commit refused, the other reasons", false, 0, true, 0x3a, "/results.html",
         nls(3280) + br + nls(3281) + br + nls(3282) + br + nls(3283) + br, 0},
    };
    uint32_t access = netpages::number(cKeySnmpAccess);
    dmSetUint32(cKeySnmpAccess, 3, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        webuiWizardEnd();
        begin(48);
        ASSERT_EQ(policywizard.level, 1u);
        strcpy(policywizard.adminPassword, "n3w-secret");
        // A choice of the writes made only after a commit, turned over.
        uint32_t remote = netpages::number(kKeyRemoteConfig);
        policywizard.remoteConfig = remote == 0;
        void *other = nullptr;
        if (r.otherSession) {
            int error = 0;
            other = tmOpenSession((eSessionConfigurator)(eCfgTelnet | eCfgReadWrite), &error);
            ASSERT_NE(other, nullptr);
        }
        refusedKey = r.refused;
        refuseCommit = r.commit;
        commitReasons = r.reasons;
        replies = 0;
        webuiSendReply = countReply;
        Post p(&vorawebForm_reviewForm);
        p.text("Finish", "x").word("Hide", id());
        EXPECT_EQ(p.submit(ewaFormSubmit_reviewForm), r.reply);
        webuiSendReply = netpages::recordReply;
        refusedKey = 0;
        refuseCommit = false;
        if (other != nullptr)
            tmAbort(other);
        EXPECT_EQ(replies, 1);
        EXPECT_EQ(p.result, r.message);
        if (r.otherSession) {
            EXPECT_EQ(p.resultPage, 55u);
            EXPECT_EQ(policywizard.level, 1u);
            EXPECT_STREQ(policywizard.adminPassword, "n3w-secret");
        }
        EXPECT_EQ(CommonWizardInfo.state, r.state);
        EXPECT_EQ(netpages::text(mirlKeyTcpConfigPasswdAdmin), "");
        EXPECT_EQ(netpages::number(cKeySnmpAccess), 3u);
        EXPECT_EQ(netpages::number(kKeyRemoteConfig), remote);
    }
    dmSetUint32(mirlKeyFipsValidationErrCode, 0, 0);
    dmSetUint32(cKeySnmpAccess, access, 0);
}

} // namespace

namespace {

TEST_F(SecPages, Summaries)
{
    Request r;
    PolicyWizard_t w{};
    struct Mask {
        uint32_t mask;
        const char *text;
    };
    for (const Mask &m : {Mask{0x0e, "TLS 1.0 TLS 1.1 TLS 1.2"}, Mask{0x08, "TLS 1.2"}, Mask{0x10, ""}}) {
        w.tlsProtocols = m.mask;
        EXPECT_STREQ(webWzdSSLProtocolString(&r.context, &w), m.text);
        dmSetUint32(mirlKeySSLProtocolType, m.mask, 0);
        EXPECT_STREQ(webSecuritySSLProtocol(&r.context), m.text);
    }
    dmSetUint32(mirlKeySSLProtocolType, 0x0e, 0);
    // A strength of 5: high when stored, the custom text in the wizard.
    dmSetUint32(mirlKeySSLEncryptStrength, 5, 0);
    EXPECT_EQ(std::string(webSecurityEncryptionStrengthString(&r.context)), nls(129));
    w.encryptionStrength = 5;
    EXPECT_EQ(std::string(webWzdEncryptionStrengthString(&r.context, &w)), nls(61));
    dmSetUint32(mirlKeySSLEncryptStrength, 1, 0);
    // SNMPv1/v2 off: no community lines.
    uint32_t enabled = netpages::number(cKeySNMPEnableDisable);
    dmSetUint32(cKeySNMPEnableDisable, 0, 0);
    EXPECT_EQ(webSecuritySnmpGetCommunityNameSet(&r.context), nullptr);
    EXPECT_EQ(webSecuritySnmpSetCommunityNameSet(&r.context), nullptr);
    EXPECT_EQ(std::string(webSecuritySnmpv1v2StatusString(&r.context)), nls(52));
    dmSetUint32(cKeySNMPEnableDisable, enabled, 0);
    // The access list: off without entries; with them, whether web access is checked too.
    dmSetUint32(mirlKeyAccessListNum, 0, 0);
    EXPECT_EQ(std::string(webAccessControlEnabledString(&r.context)), nls(52));
    dmSetUint32(mirlKeyAccessListNum, 1, 0);
    dmSetUint32(mirlKeyVoraWebCheckACL, 1, 0);
    EXPECT_EQ(std::string(webAccessControlEnabledString(&r.context)), nls(4269));
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    EXPECT_EQ(std::string(webAccessControlEnabledString(&r.context)), nls(51));
    dmSetUint32(mirlKeyAccessListNum, 0, 0);
    // The wizard's rows count at the custom level only.
    w.level = 2;
    wizen[4] = 1;
    HttpAccess = 1;
    EXPECT_EQ(std::string(webWzdAccessControlEnabledString(&r.context, &w)), nls(52));
    w.level = 3;
    EXPECT_EQ(std::string(webWzdAccessControlEnabledString(&r.context, &w)), nls(4269));
    wizen[4] = 0;
    HttpAccess = 0;
    // SNMPv1/v2 choices: on; read only; off.
    w.snmpV1V2Choice = 1;
    EXPECT_EQ(std::string(webWzdSnmpv1v2StatusString(&r.context, &w)), nls(51));
    w.snmpV1V2Choice = 0;
    w.snmpV1V2ReadOnly = 1;
    EXPECT_EQ(std::string(webWzdSnmpv1v2StatusString(&r.context, &w)), nls(4274));
    w.snmpV1V2ReadOnly = 0;
    EXPECT_EQ(std::string(webWzdSnmpv1v2StatusString(&r.context, &w)), nls(52));
    w.level = 1;
    EXPECT_EQ(std::string(webWzdSnmpSetCommunityNameSet(&r.context, &w)), nls(4277));
    strcpy(w.adminPassword, "x");
    EXPECT_EQ(std::string(webWizAdminPwdSetString(&r.context, &w)), nls(107));
}

} // namespace
