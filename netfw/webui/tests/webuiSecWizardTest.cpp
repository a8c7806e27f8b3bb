// The security wizard's pages over their compiled forms: Start Wizard and the one-wizard rule on
// the stepped clock, the page sequence of each level, stale pages, Back and Cancel.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "nls.h"
#include "steppedClock.h"
#include "webuiDot1x.h"
#include "webuiDot1xKeys.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiPage.h"
#include "webuiRequest.h"
#include "webuiSecWizard.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
extern std::string replied;
}

namespace {

struct SecWizard : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiDot1xKeys());
    }
    void SetUp() override { webuiSendReply = netpages::recordReply; }
    void TearDown() override { webuiWizardEnd(); }

    // Start Wizard from "/welcome.html" by another browser, or by the one whose wizard cookie
    // names the running wizard; the page it answers.
    static std::string start()
    {
        return Post(&vorawebForm_welcomeForm).text("startwizard", "Start").submit(ewaFormSubmit_welcomeForm);
    }
    static std::string restart()
    {
        Post p(&vorawebForm_welcomeForm);
        p.text("startwizard", "Start");
        std::string cookie = std::to_string(CommonWizardInfo.wizardId);
        Request owner(nullptr, nullptr, {{"wizardid", cookie}});
        netpages::replied.clear();
        ewaFormSubmit_welcomeForm(&owner, p.block.data());
        return netpages::replied;
    }
    static uint32_t id() { return CommonWizardInfo.wizardId; }
    // A wizard page's button with the running wizard's id (or another).
    static std::string press(const VorawebFormRow *form, VorawebFormFn fn, const char *button, uint32_t hide,
                             std::initializer_list<const char *> ticked = {})
    {
        Post p(form);
        p.text(button, "x").word("Hide", hide);
        for (const char *t : ticked)
            p.word(t, 1);
        return p.submit(fn);
    }
    static std::string level(uint32_t option)
    {
        return Post(&vorawebForm_levelForm)
            .text("Next", "x")
            .word("Hide", id())
            .word("level", option)
            .submit(ewaFormSubmit_levelForm);
    }
};

// One page of a walk: its form, what is posted (Next with the running wizard's id and these
// fields) and the page it answers.
struct Page {
    const VorawebFormRow *form;
    VorawebFormFn fn;
    std::vector<std::pair<const char *, std::string>> texts;
    std::vector<const char *> ticked; // a list of its own: the pages are copied into the rows
    const char *reply;
};

TEST_F(SecWizard, LevelSequences)
{
    const std::string phrase = "pass phrase";
    const std::vector<std::pair<const char *, std::string>> v3 = {{"snmpusername", "user"},
                                                                  {"authPassphrase", phrase},
                                                                  {"privacyPassphrase", phrase},
                                                                  {"authPassphraseAlgorithm", "x"},
                                                                  {"privacyPassphraseAlgorithm", "x"}};
    const std::vector<std::pair<const char *, std::string>> password = {{"passwd", "s3cret"},
                                                                        {"confirmpassword", "s3cret"}};
    const std::vector<std::pair<const char *, std::string>> communities = {{"setcommunity", "wr1te"},
                                                                           {"confsetcommunity", "wr1te"},
                                                                           {"getcommunity", "r3ad"},
                                                                           {"confgetcommunity", "r3ad"}};
    const Page https = {&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, {}, {"TLS12"}, "/mgmt_protocols.html"};
    const Page mgmt = {&vorawebForm_mgmtprotoForm, ewaFormSubmit_mgmtprotoForm, {}, {}, "/snmp.html"};
    const Page protocols = {&vorawebForm_protocolsForm, ewaFormSubmit_protocolsForm, {}, {}, "/dot1x_config.htm"};
    const Page dot1x = {&vorawebForm_dot1xCfgForm, ewaFormSubmit_dot1xCfgForm, {}, {}, "review.html"};
    const Page acl = {&vorawebForm_aclForm, ewaFormSubmit_aclForm, {}, {}, "protocols.html"};
    struct Row {
        uint32_t option;
        const char *afterLevel;
        std::vector<Page> pages;
    };
    const Row rows[] = {
        // No level chosen yet, and the basic level: the password page, then the review.
        {7, "password.html", {{&vorawebForm_passwordForm, ewaFormSubmit_passwordForm, password, {}, "/review.html"}}},
        {48, "password.html", {{&vorawebForm_passwordForm, ewaFormSubmit_passwordForm, password, {}, "/review.html"}}},
        {49,
         "/snmp.html",
         {{&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, {}, {}, "/snmp_legacy.html"},
          {&vorawebForm_snmplegacyForm, ewaFormSubmit_snmplegacyForm, {}, {}, "review.html"}}},
        {49,
         "/snmp.html",
         {{&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, {}, {"SNMPv3"}, "/snmpv3_creds.html"},
          {&vorawebForm_snmpv3credsForm, ewaFormSubmit_snmpv3credsForm, v3, {}, "snmp_legacy.html"},
          {&vorawebForm_snmplegacyForm, ewaFormSubmit_snmplegacyForm, {}, {}, "review.html"}}},
        {50,
         "/websecurity/http_mgmt.html",
         {https,
          mgmt,
          {&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, {}, {}, "/snmp_legacy.html"},
          {&vorawebForm_snmplegacyForm, ewaFormSubmit_snmplegacyForm, {}, {}, "acl.html"},
          acl,
          protocols,
          dot1x}},
        {50,
         "/websecurity/http_mgmt.html",
         {https,
          mgmt,
          {&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, {}, {"SNMPv1v2", "SNMPv3"}, "/snmpv1v2_creds.html"},
          {&vorawebForm_snmpv1v2credsForm, ewaFormSubmit_snmpv1v2credsForm, communities, {}, "/snmpv3_creds.html"},
          {&vorawebForm_snmpv3credsForm, ewaFormSubmit_snmpv3credsForm, v3, {}, "acl.html"},
          acl,
          protocols,
          dot1x}},
        {50,
         "/websecurity/http_mgmt.html",
         {https,
          mgmt,
          {&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, {}, {"SNMPv1v2"}, "/snmpv1v2_creds.html"},
          {&vorawebForm_snmpv1v2credsForm, ewaFormSubmit_snmpv1v2credsForm, communities, {}, "/acl.html"},
          acl,
          protocols,
          dot1x}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.option);
        ASSERT_EQ(restart(), "level.html");
        EXPECT_EQ(level(r.option), r.afterLevel);
        for (const Page &p : r.pages) {
            Post post(p.form);
            post.text("Next", "x").word("Hide", id());
            for (const auto &t : p.texts)
                post.text(t.first, t.second);
            for (const char *t : p.ticked)
                post.word(t, 1);
            if (p.form == &vorawebForm_aclForm)
                post.rows("ip", 10);
            EXPECT_EQ(post.submit(p.fn), p.reply) << post.result;
        }
    }
}

// The basic level leaves SNMPv3 out; the SNMPv3 page keeps what it takes.
TEST_F(SecWizard, BasicLevelAndSnmpV3Choices)
{
    ASSERT_EQ(restart(), "level.html");
    ASSERT_EQ(level(48), "password.html");
    EXPECT_EQ(policywizard.level, 1u);
    EXPECT_EQ(policywizard.snmpV3Choice, 0u);
    EXPECT_EQ(policywizard.snmpV1V2Choice, 1u);
    ASSERT_EQ(restart(), "level.html");
    ASSERT_EQ(level(49), "/snmp.html");
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Next", id(), {"SNMPv3"}), "/snmpv3_creds.html");
    EXPECT_EQ(policywizard.snmpV3Choice, 1u);
    Post shown(&vorawebForm_snmpForm);
    Request inWizard;
    inWizard.connection.wizardRestore = 1;
    ewaFormServe_snmpForm(&inWizard, shown.block.data());
    EXPECT_EQ(shown.value("SNMPv3"), 1u);
}

TEST_F(SecWizard, BackWalksTheSequenceInReverse)
{
    ASSERT_EQ(start(), "level.html");
    ASSERT_EQ(level(50), "/websecurity/http_mgmt.html");
    struct Row {
        const VorawebFormRow *form;
        VorawebFormFn fn;
        const char *back;
    };
    const Row rows[] = {
        {&vorawebForm_reviewForm, ewaFormSubmit_reviewForm, "/dot1x_config.htm"},
        {&vorawebForm_dot1xCfgForm, ewaFormSubmit_dot1xCfgForm, "protocols.html"},
        {&vorawebForm_protocolsForm, ewaFormSubmit_protocolsForm, "acl.html"},
        {&vorawebForm_aclForm, ewaFormSubmit_aclForm, "snmp_legacy.html"},
        {&vorawebForm_snmplegacyForm, ewaFormSubmit_snmplegacyForm, "snmp.html"},
        {&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "/mgmt_protocols.html"},
        {&vorawebForm_mgmtprotoForm, ewaFormSubmit_mgmtprotoForm, "/websecurity/http_mgmt.html"},
        {&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, "/level.html"},
    };
    // The custom level's record: no SNMPv1/v2 read-write, no SNMPv3.
    policywizard.snmpV1V2Choice = policywizard.snmpV3Choice = 0;
    for (const Row &r : rows)
        EXPECT_EQ(press(r.form, r.fn, "Back", id()), r.back);
    policywizard.level = 2;
    EXPECT_EQ(press(&vorawebForm_reviewForm, ewaFormSubmit_reviewForm, "Back", id()), "/snmp_legacy.html");
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Back", id()), "level.html");
    policywizard.level = 1;
    EXPECT_EQ(press(&vorawebForm_reviewForm, ewaFormSubmit_reviewForm, "Back", id()), "/password.html");
}

// The wizard's own pages opened out of its flow (no wizard, another browser's, a connection that
// did not step it) show the start page in their place.
TEST_F(SecWizard, PagesOutOfTheFlowShowTheStartPage)
{
    const struct {
        uint32_t condition, include;
        const char *page;
    } pages[] = {{1484, 6, "/level.html"},        {1493, 7, "/mgmt_protocols.html"}, {1548, 8, "/review.html"},
                 {1716, 9, "/snmp.html"},         {1730, 10, "/snmp_legacy.html"},   {1736, 11, "/snmpv1v2_creds.html"},
                 {1742, 12, "/snmpv3_creds.html"}};
    struct Case {
        const char *what;
        bool running;
        int connection; // 0 the wizard's id, 1 another id, 2 none
        bool broken;
    };
    const Case cases[] = {{"no wizard", false, 2, true},
                          {"no wizard, a stale connection", false, 1, true},
                          {"the wizard's connection", true, 0, false},
                          {"another connection", true, 2, true},
                          {"another wizard's id", true, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        webuiWizardEnd();
        if (c.running) {
            ASSERT_EQ(start(), "level.html");
        }
        Request request;
        request.connection.wizardId = c.connection == 0 ? id() : c.connection == 1 ? 12345 : 0;
        for (const auto &p : pages) {
            SCOPED_TRACE(p.page);
            EXPECT_EQ(voraweb_string(&request, p.condition) != nullptr, c.broken);
            EXPECT_STREQ(voraweb_include(&request, p.include), "/welcome.html");
        }
    }
}

TEST_F(SecWizard, StalePagesChangeNothing)
{
    ASSERT_EQ(start(), "level.html");
    ASSERT_EQ(level(50), "/websecurity/http_mgmt.html");
    policywizard.telnet = 0;
    policywizard.snmpV3Choice = 0;
    uint32_t stale = id() + 1;
    EXPECT_EQ(press(&vorawebForm_mgmtprotoForm, ewaFormSubmit_mgmtprotoForm, "Next", stale, {"telftpfw"}),
              "/wizard_error.html");
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Next", stale, {"SNMPv3"}), "wizard_error.html");
    EXPECT_EQ(press(&vorawebForm_levelForm, ewaFormSubmit_levelForm, "Next", stale), "wizard_error.html");
    EXPECT_EQ(press(&vorawebForm_reviewForm, ewaFormSubmit_reviewForm, "Finish", stale), "wizard_error.html");
    EXPECT_EQ(policywizard.telnet, 0u);
    EXPECT_EQ(policywizard.snmpV3Choice, 0u);
    EXPECT_EQ(policywizard.level, 3u);
    // A stale Cancel leaves the wizard running.
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Cancel", stale), "/welcome.html");
    EXPECT_EQ(CommonWizardInfo.state, 1u);
    // The wizard's error page leads back to the start.
    EXPECT_EQ(Post(&vorawebForm_wizarderrorForm).text("ok", "OK").submit(ewaFormSubmit_wizarderrorForm),
              "/welcome.html");
}

TEST_F(SecWizard, CancelEndsTheWizardAndWipesItsSecrets)
{
    ASSERT_EQ(start(), "level.html");
    ASSERT_EQ(level(49), "/snmp.html");
    strcpy(policywizard.adminPassword, "secret");
    strcpy(policywizard.authPassphrase, "pass phrase");
    strcpy(policywizard.getCommunity, "community");
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Cancel", id()), "/welcome.html");
    EXPECT_EQ(CommonWizardInfo.state, 0u);
    EXPECT_EQ(policywizard.adminPassword[0], 0);
    EXPECT_EQ(policywizard.authPassphrase[0], 0);
    EXPECT_EQ(policywizard.getCommunity[0], 0);
    // The ended wizard's pages are stale.
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Next", 0), "wizard_error.html");
}

TEST_F(SecWizard, SecondBrowserBlockedAt119TakesOverAt120)
{
    HeldClock held;
    ASSERT_EQ(start(), "level.html");
    uint32_t first = id();
    ASSERT_EQ(level(49), "/snmp.html");
    strcpy(policywizard.privPassphrase, "first browser");
    zvkhostClockAdvance(119, 0);
    EXPECT_EQ(start(), "wizard_error.html");
    EXPECT_EQ(id(), first);
    EXPECT_EQ(policywizard.level, 2u);
    // The first browser goes on; its step restarts the 120 seconds.
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Next", first), "/snmp_legacy.html");
    zvkhostClockAdvance(119, 0);
    EXPECT_EQ(start(), "wizard_error.html");
    zvkhostClockAdvance(1, 0);
    EXPECT_EQ(start(), "level.html");
    EXPECT_NE(id(), first);
    EXPECT_EQ(policywizard.level, 0u);
    EXPECT_EQ(policywizard.privPassphrase[0], 0);
    // The first browser's pages are stale now.
    EXPECT_EQ(press(&vorawebForm_snmpForm, ewaFormSubmit_snmpForm, "Next", first), "wizard_error.html");
    // Its own cookie restarts its wizard at any age.
    uint32_t second = id();
    EXPECT_EQ(restart(), "level.html");
    EXPECT_NE(id(), second);
}

TEST_F(SecWizard, LevelPagePreselects)
{
    ASSERT_EQ(start(), "level.html");
    Post fresh(&vorawebForm_levelForm);
    fresh.serve(ewaFormServe_levelForm);
    EXPECT_EQ(fresh.value("level"), 49u);
    EXPECT_EQ(fresh.value("Hide"), id());
    ASSERT_EQ(level(50), "/websecurity/http_mgmt.html");
    Post custom(&vorawebForm_levelForm);
    custom.serve(ewaFormServe_levelForm);
    EXPECT_EQ(custom.value("level"), 50u);
    // A value outside the three keeps the level.
    EXPECT_EQ(level(3), "/websecurity/http_mgmt.html");
    EXPECT_EQ(policywizard.level, 3u);
}

TEST_F(SecWizard, CommunitiesCheckedBeforeKept)
{
    ASSERT_EQ(start(), "level.html");
    ASSERT_EQ(level(50), "/websecurity/http_mgmt.html");
    policywizard.snmpV3Choice = 0;
    struct Row {
        const char *set, *confirmSet, *get, *confirmGet;
        bool refusePublic;
        const char *reply, *message;
    };
    const std::string long256(256, 'a'), long255(255, 'a');
    const Row rows[] = {
        {"wr1te", "wr1tf", "r3ad", "r3ad", false, "/error_back.htm", "The set community names do not match."},
        {"wr1te", "wr1te", "r3ad", "r4ad", false, "/error_back.htm", "The get community names do not match."},
        {"bad\x7f", "bad\x7f", "r3ad", "r3ad", false, "/error_back.htm", "Invalid set community name."},
        {"wr1te", "wr1te", long256.c_str(), long256.c_str(), false, "/error_back.htm", "Invalid get community name."},
        // "public" refused without a get community: warned once, then taken.
        {"wr1te", "wr1te", "", "", true, "/error_back.htm", "cannot be read"},
        {"wr1te", "wr1te", "", "", true, "/acl.html", ""},
        {WZD_PLACEHOLDER, WZD_PLACEHOLDER, long255.c_str(), long255.c_str(), false, "/acl.html", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.set + std::string(" ") + r.get);
        strcpy(policywizard.setCommunity, "kept");
        Post p(&vorawebForm_snmpv1v2credsForm);
        p.text("Next", "x").word("Hide", id()).text("setcommunity", r.set).text("confsetcommunity", r.confirmSet);
        p.text("getcommunity", r.get).text("confgetcommunity", r.confirmGet);
        if (r.refusePublic)
            p.word("dispublic", 1);
        EXPECT_EQ(p.submit(ewaFormSubmit_snmpv1v2credsForm), r.reply);
        EXPECT_NE(p.result.find(r.message), std::string::npos) << p.result;
        bool taken = std::string(r.reply) == "/acl.html";
        EXPECT_STREQ(policywizard.setCommunity, taken ? r.set : "kept");
        if (!taken) {
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 5u);
        }
    }
    // A configured community is served as the placeholder only.
    Post shown(&vorawebForm_snmpv1v2credsForm);
    strcpy(policywizard.getCommunity, "r3ad");
    shown.serve(ewaFormServe_snmpv1v2credsForm);
    EXPECT_EQ(shown.shown("getcommunity"), WZD_PLACEHOLDER);
    EXPECT_EQ(shown.shown("confgetcommunity"), WZD_PLACEHOLDER);
}

// The HTTPS management step: what Next takes into the record and what it refuses unchanged.
TEST_F(SecWizard, HttpsStepChecksBeforeTaking)
{
    ASSERT_EQ(start(), "level.html");
    ASSERT_EQ(level(50), "/websecurity/http_mgmt.html");
    struct Row {
        std::vector<const char *> ticked; // a list of its own: the pages are copied into the rows
        uint32_t strength; // select option: 19 low, 20 medium, 21 high
        bool stale;
        const char *reply, *message;
        uint32_t tls, encryption, https, fips; // the record after the post
    };
    const std::string noVersion = nls(3278), fipsLow = nls(3283);
    const Row rows[] = {
        {{"TLS12"}, 20, false, "/mgmt_protocols.html", "", 0x08, 1, 0, 0},
        {{"TLS10", "TLS11", "TLS12", "encryptall"}, 21, false, "/mgmt_protocols.html", "", 0x0e, 2, 1, 0},
        {{"encryptall"}, 19, false, "/error_back.htm", noVersion.c_str(), 0x0e, 2, 1, 0},
        {{"TLS12", "enableFIPS"}, 19, false, "/error_back.htm", fipsLow.c_str(), 0x0e, 2, 1, 0},
        {{"TLS12", "enableFIPS"}, 20, false, "/mgmt_protocols.html", "", 0x08, 1, 0, 1},
        {{"TLS11"}, 19, true, "/wizard_error.html", "", 0x08, 1, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.reply + std::string(" ") + r.message);
        CommonWizardInfo.errorBackPage = 0;
        Post p(&vorawebForm_httpmgmtForm);
        p.text("Next", "x").word("Hide", r.stale ? id() + 1 : id()).word("encStrength", r.strength);
        for (const char *t : r.ticked)
            p.word(t, 1);
        EXPECT_EQ(p.submit(ewaFormSubmit_httpmgmtForm), r.reply);
        EXPECT_NE(p.result.find(r.message), std::string::npos) << p.result;
        EXPECT_EQ(CommonWizardInfo.errorBackPage, std::string(r.reply) == "/error_back.htm" ? 69u : 0u);
        EXPECT_EQ(policywizard.tlsProtocols, r.tls);
        EXPECT_EQ(policywizard.encryptionStrength, r.encryption);
        EXPECT_EQ(policywizard.requireHttps, r.https);
        EXPECT_EQ(policywizard.fipsMode, r.fips);
    }
    // Served in the wizard the page shows the record.
    Post shown(&vorawebForm_httpmgmtForm);
    Request inWizard;
    inWizard.connection.wizardRestore = 1;
    ewaFormServe_httpmgmtForm(&inWizard, shown.block.data());
    EXPECT_EQ(shown.value("encStrength"), 20u);
    EXPECT_EQ(shown.value("TLS12"), 1u);
    EXPECT_EQ(shown.value("TLS11"), 0u);
    EXPECT_EQ(shown.value("enableFIPS"), 1u);
    EXPECT_EQ(shown.value("Hide"), id());
}

// "Configure..." opens the certificate wizard: inside the security wizard for its holder only,
// on its own under the one-wizard rule.
TEST_F(SecWizard, HttpsConfigureOpensTheCertificateWizard)
{
    ASSERT_EQ(start(), "level.html");
    ASSERT_EQ(level(50), "/websecurity/http_mgmt.html");
    uint32_t running = id();
    EXPECT_EQ(press(&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, "CAcert_wiz", running + 1),
              "/wizard_error.html");
    EXPECT_EQ(policywizard.certWizardActive, 0u);
    EXPECT_EQ(press(&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, "CAcert_wiz", running),
              "/websecurity/cert_option.html");
    EXPECT_EQ(policywizard.certWizardActive, 1u);
    EXPECT_EQ(certwizard.certKind, 2u);
    EXPECT_EQ(certwizard.origin, 5u);
    policywizard.tlsProtocols = 0x0e;
    EXPECT_EQ(press(&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, "Secwizardconfig", running, {"TLS12"}),
              "/websecurity/cert_option.html");
    EXPECT_EQ(certwizard.certKind, 1u);
    EXPECT_EQ(policywizard.tlsProtocols, 0x08u);
    EXPECT_EQ(CommonWizardInfo.kind, (uint32_t)WEBUI_WIZARD_SECURITY);
    // On its own: refused while the security wizard runs, then a wizard of its own.
    EXPECT_EQ(press(&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, "Httpstdaloneconfig", 0),
              "/wizard_error.html");
    webuiWizardEnd();
    EXPECT_EQ(press(&vorawebForm_httpmgmtForm, ewaFormSubmit_httpmgmtForm, "Httpstdaloneconfig", 0),
              "/websecurity/cert_option.html");
    EXPECT_EQ(CommonWizardInfo.kind, (uint32_t)WEBUI_WIZARD_HTTPS);
    EXPECT_EQ(certwizard.origin, 5u);
    EXPECT_EQ(certwizard.certKind, 1u);
}

// Apply outside the wizard: one session; a refused page changes nothing.
TEST(SecHttpMgmt, ApplyTable)
{
    ASSERT_TRUE(webuiCardUp());
    nlsInit();
    ASSERT_EQ(vantorNLSInit(), 0);
    webuiSendReply = netpages::recordReply;
    static uint32_t cells[4];
    ASSERT_TRUE(webuiKeyWord(mirlKeySSLEncryptStrength, &cells[0], 1));
    ASSERT_TRUE(webuiKeyWord(mirlKeyVoraWebSSLState, &cells[1], 2));
    ASSERT_TRUE(webuiKeyWord(mirlKeyFipsMode, &cells[2], 0));
    ASSERT_TRUE(webuiKeyWord(mirlKeySSLProtocolType, &cells[3], 0x0e));
    dmSetUint32(mirlKeySSLEncryptStrength, 1, 0);
    dmSetUint32(mirlKeyVoraWebSSLState, 2, 0);
    dmSetUint32(mirlKeySSLProtocolType, 0x0e, 0);
    struct Row {
        std::vector<const char *> ticked; // a list of its own: the pages are copied into the rows
        uint32_t strength;
        const char *reply;
        int message;
        uint32_t tls, encryption, https; // stored after the post
    };
    const Row rows[] = {
        {{"encryptall"}, 21, "/success_result.htm", 3278, 0x0e, 1, 2},
        {{"TLS12"}, 21, "/success_result.htm", 6000, 0x08, 2, 2},
        {{"TLS11", "TLS12", "clientCertLogin"}, 20, "/websecurity/reload.html", 6000, 0x0c, 1, 1},
        {{}, 19, "/success_result.htm", 3278, 0x0c, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        Post p(&vorawebForm_httpmgmtForm);
        p.text("Apply", "x").word("encStrength", r.strength);
        for (const char *t : r.ticked)
            p.word(t, 1);
        EXPECT_EQ(p.submit(ewaFormSubmit_httpmgmtForm), r.reply);
        EXPECT_NE(p.result.find(nls(r.message)), std::string::npos) << p.result;
        EXPECT_EQ(p.resultPage, 2u);
        EXPECT_EQ(netpages::number(mirlKeySSLProtocolType), r.tls);
        EXPECT_EQ(netpages::number(mirlKeySSLEncryptStrength), r.encryption);
        EXPECT_EQ(netpages::number(mirlKeyVoraWebSSLState), r.https);
    }
    // Served from the store; a strength outside the three leaves the select unset.
    Post shown(&vorawebForm_httpmgmtForm);
    shown.serve(ewaFormServe_httpmgmtForm);
    EXPECT_EQ(shown.value("encStrength"), 20u);
    EXPECT_EQ(shown.value("encryptall"), 1u);
    EXPECT_EQ(shown.value("TLS11"), 1u);
    EXPECT_EQ(shown.value("TLS10"), 0u);
    dmSetUint32(mirlKeySSLEncryptStrength, 7, 0);
    Post odd(&vorawebForm_httpmgmtForm);
    odd.serve(ewaFormServe_httpmgmtForm);
    EXPECT_FALSE(odd.set("encStrength"));
    dmSetUint32(mirlKeySSLEncryptStrength, 1, 0);
    dmSetUint32(mirlKeyVoraWebSSLState, 2, 0);
    dmSetUint32(mirlKeySSLProtocolType, 0x0e, 0);
    // Cancel shows the page again and changes nothing.
    EXPECT_EQ(Post(&vorawebForm_httpmgmtForm).text("Cancel", "x").submit(ewaFormSubmit_httpmgmtForm),
              "/websecurity/http_mgmt.html");
}

} // namespace
