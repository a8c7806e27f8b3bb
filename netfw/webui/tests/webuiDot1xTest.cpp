// The 802.1X pages over the 802.1X manager's real keys and checks: the record's transfer (only
// what differs is recorded), the checks of single values and of the whole set, the page on its
// own (Apply, Cancel, Restore Defaults), the security wizard's step (Next, Back, the review and
// Finish), the certificate wizard's detours and the page record shown once.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <string>
#include <vector>

#include "dmKeys01.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dot1xTls.h"
#include "ewsPage.h"
#include "nls.h"
#include "steppedClock.h"
#include "tmLib.h"
#include "vslTaskLib.h"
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

const VorawebFormRow *const page = &vorawebForm_dot1xCfgForm;
std::vector<unsigned char> caCertificate();

struct Dot1x : testing::Test {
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
        store(0, 0, "", "", "", 0, 1);
        setCa(false);
        dot1xEwsClearCookie(nullptr, 0);
    }
    void TearDown() override
    {
        webuiWizardEnd();
        dot1xEwsClearCookie(nullptr, 0);
        setCa(false);
    }

    // The stored settings, written directly.
    static void store(uint32_t enabled, uint32_t methods, const char *user, const char *password, const char *server,
                      uint32_t exact, uint32_t strength, uint32_t failSafe = 0)
    {
        ASSERT_GE(dmSetUint32(cKeyDot1xMgrEnabled, enabled, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTmDot1xServerAuthentication, methods, 0), 0);
        ASSERT_GE(dmSetString(mirlKeyTmDot1xMD5Identity, user, 0), 0);
        unsigned char secret[130] = {};
        strncpy((char *)secret, password, sizeof secret - 1);
        ASSERT_GE(dmSetUniCode(mirlKeyTmDot1xMD5Secret, secret, (uint32_t)strlen(password) + 1, 0), 0);
        Dot1xServerId s{};
        strncpy(s.name, server, sizeof s.name - 1);
        s.requireExactMatch = exact;
        ASSERT_GE(dmSetStruct(mirlKeyTcpConfigDot1xRecord, &s, sizeof s, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeySSLEncryptStrength, strength, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyDot1xMgrFailSafe, failSafe, 0), 0);
    }
    // A CA certificate in the store, or none.
    static void setCa(bool present)
    {
        static unsigned char cell[21251];
        static const unsigned char none[2] = {};
        static unsigned char probe[21251];
        if (dmGetUniCode(mirlKeyTLSTrustedCACertificate, probe, sizeof probe, 0) < 0) {
            ASSERT_EQ(dmCreateUniCode(mirlKeyTLSTrustedCACertificate, dmGetDefault, dmSetDefault, dmValDefault, none, 1,
                                      sizeof cell, cell, 1),
                      0);
        }
        if (present) {
            std::vector<unsigned char> der = caCertificate();
            ASSERT_FALSE(der.empty());
            ASSERT_GE(dmSetUniCode(mirlKeyTLSTrustedCACertificate, der.data(), (uint32_t)der.size(), 0), 0);
        } else
            ASSERT_GE(dmSetUniCode(mirlKeyTLSTrustedCACertificate, none, 1, 0), 0);
    }
    // The stored password as the supplicant reads it (every other task gets a mask).
    static std::string secret()
    {
        domSetSupplicantTask(taskIdSelf());
        unsigned char b[131] = {};
        dmGetUniCode(mirlKeyTmDot1xMD5Secret, b, 130, 0);
        domSetSupplicantTask(0);
        return (const char *)b;
    }
    static Dot1xEwsConfig stored()
    {
        Dot1xEwsConfig r;
        EXPECT_EQ(dot1xReadConfigFromDm(&r), 0);
        return r;
    }
    static uint32_t id() { return CommonWizardInfo.wizardId; }
    // The security wizard started and walked to its 802.1X step (the custom level).
    static void toDot1xStep()
    {
        ASSERT_EQ(Post(&vorawebForm_welcomeForm).text("startwizard", "x").submit(ewaFormSubmit_welcomeForm),
                  "level.html");
        ASSERT_EQ(Post(&vorawebForm_levelForm)
                      .text("Next", "x")
                      .word("Hide", id())
                      .word("level", 50)
                      .submit(ewaFormSubmit_levelForm),
                  "/websecurity/http_mgmt.html");
        ASSERT_EQ(
            Post(&vorawebForm_protocolsForm).text("Next", "x").word("Hide", id()).submit(ewaFormSubmit_protocolsForm),
            "/dot1x_config.htm");
    }
    // A post of the page: its button and fields.
    struct Fields {
        bool peap = false, tls = false;
        std::string user, password, confirm, server;
        bool exact = false, reauth = true, block = false;
        uint32_t strength = 143;
    };
    static Post post(const char *button, const Fields &f, uint32_t hide = 0)
    {
        Post p(page);
        p.text(button, "x").word("Hide", hide);
        if (f.peap)
            p.word("dot1x_auth_eap_enable_peap", 1);
        if (f.tls)
            p.word("dot1x_auth_eap_enable_tls", 1);
        p.text("dot1x_auth_eap_username", f.user).text("dot1x_auth_eap_passwd", f.password);
        p.text("dot1x_auth_eap_passwd_conf", f.confirm).text("dot1x_auth_eap_serverid", f.server);
        if (f.exact)
            p.word("dot1x_auth_eap_serverid_match", 1);
        if (f.reauth)
            p.word("dot1x_auth_reauth", 1);
        p.word("dot1x_auth_eap_encrstr", f.strength).word("AuthState", f.block ? 146 : 145);
        return p;
    }
};

// A self-signed CA certificate (DER), made once.
std::vector<unsigned char> caCertificate()
{
    static std::vector<unsigned char> der = [] {
        std::vector<unsigned char> out;
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
        X509_set_pubkey(x, key);
        X509_NAME *name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"Test CA", -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
        X509_sign(x, key, EVP_sha256());
        int n = i2d_X509(x, nullptr);
        if (n > 0) {
            out.resize((size_t)n);
            unsigned char *p = out.data();
            i2d_X509(x, &p);
        }
        X509_free(x);
        EVP_PKEY_free(key);
        return out;
    }();
    return der;
}

// The keys a session recorded, in the order of the write.
std::vector<uint32_t> recorded(void *session)
{
    const uint32_t keys[] = {cKeyDot1xMgrEnabled,         mirlKeyTmDot1xServerAuthentication,
                             mirlKeyTmDot1xMD5Identity,   mirlKeyTmDot1xMD5Secret,
                             mirlKeyTcpConfigDot1xRecord, mirlKeySSLEncryptStrength,
                             cKeyDot1xSuppInitialize,     cKeyDot1xMgrFailSafe};
    std::vector<uint32_t> out;
    for (uint32_t k : keys) {
        int answer = 0, error = 0;
        if (keyModifiedInTmSession(session, k, 0, &answer, &error) == 0 && answer != 0)
            out.push_back(k);
    }
    return out;
}

TEST_F(Dot1x, WriteRecordsOnlyWhatDiffers)
{
    store(1, DOT1X_EAP_PEAP, "user", "s3cret", "radius.example.com", 1, 1, 1);
    struct Row {
        const char *what;
        void (*change)(Dot1xEwsConfig &);
        int result;
        std::vector<uint32_t> keys;
    };
    const Row rows[] = {
        {"equal", [](Dot1xEwsConfig &) {}, 0, {cKeyDot1xSuppInitialize, cKeyDot1xMgrFailSafe}},
        {"equal, no re-authentication", [](Dot1xEwsConfig &r) { r.reauthenticate = 0; }, 0, {cKeyDot1xMgrFailSafe}},
        {"user name",
         [](Dot1xEwsConfig &r) { strcpy(r.userName, "other"); },
         0,
         {mirlKeyTmDot1xMD5Identity, cKeyDot1xSuppInitialize, cKeyDot1xMgrFailSafe}},
        {"password",
         [](Dot1xEwsConfig &r) { strcpy(r.password, "new secret"); },
         0,
         {mirlKeyTmDot1xMD5Secret, cKeyDot1xSuppInitialize, cKeyDot1xMgrFailSafe}},
        {"exact match only",
         [](Dot1xEwsConfig &r) { r.serverIdExact = 0; },
         0,
         {mirlKeyTcpConfigDot1xRecord, cKeyDot1xSuppInitialize, cKeyDot1xMgrFailSafe}},
        {"methods and strength",
         [](Dot1xEwsConfig &r) { r.methods = DOT1X_EAP_TLS | DOT1X_EAP_PEAP, r.strength = 2; },
         0,
         {mirlKeyTmDot1xServerAuthentication, mirlKeySSLEncryptStrength, cKeyDot1xSuppInitialize,
          cKeyDot1xMgrFailSafe}},
        {"server identity refused",
         [](Dot1xEwsConfig &r) { strcpy(r.serverId, "bad name!"); },
         DOT1X_SERVER_ID_REFUSED,
         {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Dot1xEwsConfig record = stored();
        EXPECT_STREQ(record.password, "********"); // the store's mask, never the password
        r.change(record);
        int error = 0;
        void *session = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(dot1xWriteConfigToTrans(&record, session), r.result);
        if (r.result == 0) {
            EXPECT_EQ(recorded(session), r.keys);
        }
        tmAbort(session);
    }
    EXPECT_EQ(secret(), "s3cret");
}

// Single values through the store's checks, and the whole set through the 802.1X manager.
TEST_F(Dot1x, ChecksOfValuesAndOfTheSet)
{
    struct Row {
        uint32_t methods;
        const char *user, *password, *server;
        bool ca;
        int userOk, serverOk; // 0 taken, -1 refused
        int set; // 0, or the manager's code
    };
    const std::string name129(129, 'a');
    const Row rows[] = {
        {0, "", "", "", false, 0, 0, 0},
        {DOT1X_EAP_TLS, "", "", "", false, 0, 0, 0x3270023},
        {DOT1X_EAP_TLS, "user", "", "", true, 0, 0, 0x3270026},
        {DOT1X_EAP_PEAP, "user", "pw", "", false, 0, 0, 0x3270027},
        {DOT1X_EAP_PEAP, "user", "", "", true, 0, 0, 0x3270034},
        {DOT1X_EAP_PEAP, name129.c_str(), "pw", "radius.example.com", true, 0, 0, 0},
        {DOT1X_EAP_PEAP, "user", "pw", "bad name!", true, 0, -1, -1},
        {DOT1X_EAP_PEAP, "user", "pw", "-radius", true, 0, -1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.user) + " " + r.server);
        setCa(r.ca);
        Dot1xEwsConfig record{};
        record.methods = r.methods;
        record.enabled = r.methods != 0;
        strcpy(record.userName, r.user);
        strcpy(record.password, r.password);
        strcpy(record.serverId, r.server);
        EXPECT_EQ(Validatedot1xEAPUserName(&record) == 0 ? 0 : -1, r.userOk);
        EXPECT_EQ(Validatedot1xEAPPassword(&record), 0);
        EXPECT_EQ(Validatedot1xServerId(&record) == 0 ? 0 : -1, r.serverOk);
        int code = 0;
        int result = webUI_dot1xVerifyDependencyCheck(&record, &code);
        if (r.set == 0) {
            EXPECT_EQ(result, 0);
        } else if (r.set == -1) {
            EXPECT_EQ(result, DOT1X_SERVER_ID_REFUSED);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(code, r.set);
        }
    }
    // Nothing of the checks reached the store.
    EXPECT_EQ(stored().enabled, 0u);
    EXPECT_STREQ(stored().userName, "");
}

TEST_F(Dot1x, Predicates)
{
    Dot1xEwsConfig r{};
    EXPECT_FALSE(webDot1xIncludeEAPUserName(&r));
    r.methods = DOT1X_EAP_PEAP;
    EXPECT_TRUE(webDot1xIncludeEAPUserName(&r));
    EXPECT_FALSE(webDot1xIncludeEAPPassword(&r));
    EXPECT_TRUE(webDot1xIncludeServerID(&r));
    r.methods = DOT1X_EAP_PEAP | DOT1X_EAP_TLS;
    EXPECT_TRUE(webDot1xIncludeEAPPassword(&r));
    // A record that is off reports the stored methods.
    store(1, DOT1X_EAP_TLS, "u", "", "", 0, 1);
    Request request;
    r.enabled = 0;
    EXPECT_STREQ(webdot1xGetAuthType(&request, &r), "802.1x [EAP-TLS]");
    r.enabled = 1;
    EXPECT_STREQ(webdot1xGetAuthType(&request, &r), "802.1x [EAP-TLS, EAP-PEAP]");
    strcpy(r.userName, "<b>");
    EXPECT_STREQ(webSecurityDot1xEAPUsernameSet(&request, &r), "&lt;b&gt;");
    strcpy(r.serverId, "radius.example.com");
    r.serverIdExact = 1;
    EXPECT_EQ(std::string(websecurityDot1xServerId(&request, &r)), "radius.example.com (" + nls(4206) + ")");
}

TEST_F(Dot1x, ApplyOnItsOwn)
{
    store(1, DOT1X_EAP_PEAP, "kept", "old secret", "", 0, 1, 1);
    setCa(true);
    struct Row {
        Fields f;
        int message;
        uint32_t methods; // stored after the post
        const char *user, *password;
    };
    Fields none, differ, badServer, peap, kept, exactEmpty;
    none.user = "x";
    differ.peap = true, differ.user = "u", differ.password = "a1", differ.confirm = "a2";
    badServer.peap = true, badServer.user = "u", badServer.server = "bad name!";
    peap.peap = true, peap.user = "new user", peap.password = "new secret", peap.confirm = "new secret";
    peap.server = "radius.example.com", peap.exact = true;
    kept.peap = kept.tls = false, kept.peap = true, kept.user = "new user";
    kept.password = kept.confirm = "****************";
    exactEmpty = kept;
    exactEmpty.exact = true;
    const Row rows[] = {
        {none, 3110, DOT1X_EAP_PEAP, "kept", "old secret"},
        {differ, 6299, DOT1X_EAP_PEAP, "kept", "old secret"},
        {badServer, 3111, DOT1X_EAP_PEAP, "kept", "old secret"},
        {peap, 6000, DOT1X_EAP_PEAP, "new user", "new secret"},
        // The placeholder keeps the stored password; an exact match needs a server identity.
        {kept, 6000, DOT1X_EAP_PEAP, "new user", "new secret"},
        {exactEmpty, 6000, DOT1X_EAP_PEAP, "new user", "new secret"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        Post p = post("dot1xcfg_apply", r.f);
        EXPECT_EQ(p.submit(ewaFormSubmit_dot1xCfgForm), "success_result.htm");
        EXPECT_NE(p.result.find(nls(r.message)), std::string::npos) << p.result;
        EXPECT_EQ(p.resultPage, 24u);
        Dot1xEwsConfig s = stored();
        EXPECT_EQ(s.methods, r.methods);
        EXPECT_EQ(s.enabled, 1u);
        EXPECT_STREQ(s.userName, r.user);
        EXPECT_EQ(secret(), r.password);
        // A refused page is kept for the next serve; an applied one is not.
        EXPECT_EQ(gDot1xConfig.marker == DOT1X_EWS_MARKER, r.message != 6000 && r.message != 3110 && r.message != 6299);
        EXPECT_FALSE(webuiDot1xWizardPending());
        dot1xEwsClearCookie(nullptr, 0);
    }
    Dot1xEwsConfig s = stored();
    EXPECT_EQ(s.serverId[0], 0);
    EXPECT_EQ(s.serverIdExact, 0u);
    EXPECT_EQ(s.strength, 1u);
    // The page shows the stored settings, the password only as a placeholder.
    Post shown(page);
    shown.serve(ewaFormServe_dot1xCfgForm);
    EXPECT_EQ(shown.shown("dot1x_auth_eap_username"), "new user");
    EXPECT_EQ(shown.shown("dot1x_auth_eap_passwd"), "****************");
    EXPECT_EQ(shown.value("dot1x_auth_eap_enable_peap"), 1u);
    EXPECT_EQ(shown.value("dot1x_auth_eap_encrstr"), 143u);
    EXPECT_EQ(shown.value("AuthState"), 145u);
}

TEST_F(Dot1x, CancelResetAndTheRecordShownOnce)
{
    store(1, DOT1X_EAP_PEAP, "kept", "old secret", "radius.example.com", 1, 2, 1);
    Fields edit;
    edit.tls = true, edit.user = "edited", edit.block = true;
    // Restore Defaults keeps the edits for the confirmation page; its Cancel shows them once.
    EXPECT_EQ(post("dot1xcfg_reset", edit).submit(ewaFormSubmit_dot1xCfgForm), "dot1x_reset_conf.htm");
    EXPECT_EQ(Post(&vorawebForm_dot1xResetConfForm).text("reset_cancel", "x").submit(ewaFormSubmit_dot1xResetConfForm),
              "dot1x_config.htm");
    Post once(page);
    once.serve(ewaFormServe_dot1xCfgForm);
    EXPECT_EQ(once.shown("dot1x_auth_eap_username"), "edited");
    EXPECT_EQ(once.value("AuthState"), 146u);
    Post again(page);
    again.serve(ewaFormServe_dot1xCfgForm);
    EXPECT_EQ(again.shown("dot1x_auth_eap_username"), "kept");
    EXPECT_EQ(again.value("dot1x_auth_eap_encrstr"), 144u);
    // Cancel: the stored settings again, nothing written.
    Post cancel = post("dot1xcfg_cancel", edit);
    EXPECT_EQ(cancel.submit(ewaFormSubmit_dot1xCfgForm), "dot1x_config.htm");
    EXPECT_NE(cancel.result.find(nls(83)), std::string::npos);
    EXPECT_FALSE(webuiDot1xWizardPending());
    EXPECT_STREQ(stored().userName, "kept");
    // OK writes the defaults.
    EXPECT_EQ(post("dot1xcfg_reset", edit).submit(ewaFormSubmit_dot1xCfgForm), "dot1x_reset_conf.htm");
    EXPECT_EQ(Post(&vorawebForm_dot1xResetConfForm).text("reset_ok", "x").submit(ewaFormSubmit_dot1xResetConfForm),
              "dot1x_config.htm");
    Dot1xEwsConfig s = stored();
    EXPECT_EQ(s.enabled, 0u);
    EXPECT_EQ(s.methods, 0u);
    EXPECT_STREQ(s.userName, "");
    EXPECT_STREQ(s.serverId, "");
    EXPECT_EQ(s.failureAction, 0u);
    EXPECT_EQ(s.strength, 0u);
    EXPECT_EQ(secret(), "");
    EXPECT_FALSE(webuiDot1xWizardPending());
}

TEST_F(Dot1x, WizardStepNextBackAndFinish)
{
    toDot1xStep();
    uint32_t running = id();
    Fields tls;
    tls.tls = true, tls.user = "u";
    Fields peap;
    peap.peap = true, peap.user = "wizard user", peap.password = peap.confirm = "wizard secret";
    // A stale page changes nothing.
    EXPECT_EQ(post("Next", peap, running + 1).submit(ewaFormSubmit_dot1xCfgForm), "wizard_error.html");
    EXPECT_EQ(post("Back", peap, running + 1).submit(ewaFormSubmit_dot1xCfgForm), "wizard_error.html");
    EXPECT_FALSE(webuiDot1xWizardPending());
    // Refusals lead back to the page through the error page.
    struct Row {
        Fields f;
        bool ca;
        int message;
    };
    Fields differ = peap;
    differ.confirm = "other";
    const Row rows[] = {{tls, true, 3114}, {peap, false, 4186}, {differ, true, 6299}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        setCa(r.ca);
        CommonWizardInfo.errorBackPage = 0;
        Post p = post("Next", r.f, running);
        EXPECT_EQ(p.submit(ewaFormSubmit_dot1xCfgForm), "/error_back.htm");
        EXPECT_NE(p.result.find(nls(r.message)), std::string::npos) << p.result;
        EXPECT_EQ(CommonWizardInfo.errorBackPage, 23u);
    }
    // Back keeps the page for the protocols page's Next.
    EXPECT_EQ(post("Back", tls, running).submit(ewaFormSubmit_dot1xCfgForm), "protocols.html");
    EXPECT_TRUE(webuiDot1xWizardPending());
    Post shown(page);
    Request inWizard;
    inWizard.connection.wizardRestore = 1;
    ewaFormServe_dot1xCfgForm(&inWizard, shown.block.data());
    EXPECT_EQ(shown.shown("dot1x_auth_eap_username"), "u");
    EXPECT_EQ(shown.value("dot1x_auth_eap_enable_tls"), 1u);
    EXPECT_EQ(shown.value("Hide"), running);
    // The step stays for the wizard's pages only.
    EXPECT_TRUE(webuiDot1xWizardPending());
    Post outside(page);
    outside.serve(ewaFormServe_dot1xCfgForm);
    EXPECT_EQ(outside.shown("dot1x_auth_eap_username"), "");
    // Next takes the step: the review shows it, its Back returns to it.
    setCa(true);
    EXPECT_EQ(post("Next", peap, running).submit(ewaFormSubmit_dot1xCfgForm), "review.html");
    EXPECT_TRUE(webuiDot1xWizardPending());
    Request review;
    EXPECT_STREQ((char *)voraweb_string(&review, 1148), "802.1x [EAP-PEAP]");
    EXPECT_STREQ((char *)voraweb_string(&review, 1149), "wizard user");
    EXPECT_EQ(std::string((char *)voraweb_string(&review, 1150)), nls(107));
    EXPECT_EQ(Post(&vorawebForm_reviewForm).text("Back", "x").word("Hide", running).submit(ewaFormSubmit_reviewForm),
              "/dot1x_config.htm");
    // Back and Next again with the placeholder: the step keeps the password typed before.
    Post again(page);
    ewaFormServe_dot1xCfgForm(&inWizard, again.block.data());
    EXPECT_EQ(again.shown("dot1x_auth_eap_passwd"), "****************");
    Fields placeholder = peap;
    placeholder.password = placeholder.confirm = "****************";
    EXPECT_EQ(post("Next", placeholder, running).submit(ewaFormSubmit_dot1xCfgForm), "review.html");
    EXPECT_STREQ(stored().userName, ""); // nothing stored before Finish
    Post finish(&vorawebForm_reviewForm);
    EXPECT_EQ(finish.text("Finish", "x").word("Hide", running).submit(ewaFormSubmit_reviewForm), "/results.html");
    EXPECT_NE(finish.result.find(nls(6178)), std::string::npos) << finish.result;
    Dot1xEwsConfig s = stored();
    EXPECT_EQ(s.enabled, 1u);
    EXPECT_EQ(s.methods, DOT1X_EAP_PEAP);
    EXPECT_STREQ(s.userName, "wizard user");
    EXPECT_EQ(secret(), "wizard secret");
    // Finish wiped the step's record, the password with it.
    EXPECT_FALSE(webuiDot1xWizardPending());
    EXPECT_EQ(gDot1xConfig.password[0], 0);
    // The security page shows the stored settings.
    Request status;
    EXPECT_EQ(voraweb_string(&status, 1086), nullptr);
    EXPECT_STREQ((char *)voraweb_string(&status, 1585), "802.1x [EAP-PEAP]");
    EXPECT_STREQ((char *)voraweb_string(&status, 1586), "wizard user");
}

// A Finish of a level without the 802.1X step leaves 802.1X as it is.
TEST_F(Dot1x, FinishWithoutTheStepKeepsTheSettings)
{
    store(1, DOT1X_EAP_PEAP, "kept", "old secret", "radius.example.com", 1, 1, 1);
    ASSERT_EQ(Post(&vorawebForm_welcomeForm).text("startwizard", "x").submit(ewaFormSubmit_welcomeForm), "level.html");
    ASSERT_EQ(Post(&vorawebForm_levelForm)
                  .text("Next", "x")
                  .word("Hide", id())
                  .word("level", 49)
                  .submit(ewaFormSubmit_levelForm),
              "/snmp.html");
    EXPECT_EQ(Post(&vorawebForm_reviewForm).text("Finish", "x").word("Hide", id()).submit(ewaFormSubmit_reviewForm),
              "/results.html");
    Dot1xEwsConfig s = stored();
    EXPECT_EQ(s.enabled, 1u);
    EXPECT_STREQ(s.userName, "kept");
    EXPECT_STREQ(s.serverId, "radius.example.com");
    EXPECT_EQ(secret(), "old secret");
}

// The certificate buttons: inside the wizard for its holder, on their own under the one-wizard
// rule; the page's edits wait in the page record.
TEST_F(Dot1x, CertificateDetours)
{
    HeldClock held;
    toDot1xStep();
    uint32_t running = id();
    Fields edit;
    edit.user = "edited";
    EXPECT_EQ(post("dot1x_cert_wiz", edit, running + 1).submit(ewaFormSubmit_dot1xCfgForm), "/wizard_error.html");
    EXPECT_FALSE(webuiDot1xWizardPending());
    EXPECT_EQ(post("dot1x_cacert_wiz", edit, running).submit(ewaFormSubmit_dot1xCfgForm),
              "/websecurity/cert_option.html");
    EXPECT_EQ(certwizard.origin, 3u);
    EXPECT_EQ(certwizard.certKind, 2u);
    EXPECT_EQ(policywizard.certWizardActive, 1u);
    EXPECT_EQ(CommonWizardInfo.kind, (uint32_t)WEBUI_WIZARD_SECURITY);
    EXPECT_TRUE(webuiDot1xWizardPending());
    // Another browser's stand-alone page is refused while the wizard stepped less than 120 s ago,
    // and changes nothing.
    strcpy(policywizard.adminPassword, "admin");
    Fields other;
    other.user = "other browser";
    zvkhostClockAdvance(119, 0);
    EXPECT_EQ(post("dot1xcfg_cert", other).submit(ewaFormSubmit_dot1xCfgForm), "wizard_error.html");
    EXPECT_EQ(id(), running);
    EXPECT_STREQ(gDot1xConfig.userName, "edited");
    zvkhostClockAdvance(1, 0);
    EXPECT_EQ(post("dot1xcfg_cert", other).submit(ewaFormSubmit_dot1xCfgForm), "/websecurity/cert_option.html");
    EXPECT_NE(id(), running);
    EXPECT_EQ(CommonWizardInfo.kind, (uint32_t)WEBUI_WIZARD_CERT);
    EXPECT_EQ(certwizard.origin, 3u);
    EXPECT_EQ(certwizard.certKind, 1u);
    // The taken-over security wizard's secrets are gone; the stand-alone page's edits wait.
    EXPECT_EQ(policywizard.adminPassword[0], 0);
    EXPECT_FALSE(webuiDot1xWizardPending());
    EXPECT_EQ(gDot1xConfig.marker, DOT1X_EWS_MARKER);
    EXPECT_STREQ(gDot1xConfig.userName, "other browser");
    // The same browser's cookie restarts its own wizard at any age.
    Post again = post("dot1xcfg_cacert", edit);
    std::string cookie = std::to_string(id());
    Request owner(nullptr, nullptr, {{"wizardid", cookie}});
    netpages::replied.clear();
    ewaFormSubmit_dot1xCfgForm(&owner, again.block.data());
    EXPECT_EQ(netpages::replied, "/websecurity/cert_option.html");
    EXPECT_EQ(certwizard.certKind, 2u);
}

} // namespace
