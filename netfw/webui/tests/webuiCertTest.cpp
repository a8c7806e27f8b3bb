// The certificate archive and the certificate wizard's pages over their compiled forms: the
// archive's ids and includes, the wizard's start and stale steps, the validity period, the
// install and import limits and names, the export's pass phrases, the results page's counter,
// and a Cancel that ends the wizard with its transfer state wiped.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dmKeys01.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "ewsRuntime.h"
#include "webuiCert.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiRequest.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
extern std::string replied;
}

namespace {

// Cells for the keys SetUpTestSuite may have to make. They are at file scope so that their
// addresses outlive the set-up.
uint32_t g_cmStatus, g_export, g_tpm, g_caType, g_modSize, g_hash;
char g_host[33], g_domain[256];
uint32_t g_address;

// One message as the result text holds it, with its line break. A refusal that gives two messages
// is compared with two of these joined, as with 4720 and 4721.
std::string msg(int id) { return nls(id) + "<br />"; }

// Each test begins inside a freshly started wizard for the card's own certificate and leaves none
// running. Wizard state is global, so a test that set it and skipped the end would carry it into
// the next one.
struct Cert : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_EQ(ewsInit(), 0);
        ASSERT_TRUE(webuiKeyWord(mirlKeycmStatus, &g_cmStatus, 0));
        ASSERT_TRUE(webuiKeyWord(mirlKeySSLCanExportPrivateKey, &g_export, 0));
        ASSERT_TRUE(webuiKeyWord(mirlKeySSLCSRPrivateKeyWithTPM, &g_tpm, 0));
        ASSERT_TRUE(webuiKeyWord(mirlKeyCAType, &g_caType, 0));
        ASSERT_TRUE(webuiKeyWord(mirlKeySSLRSAModSize, &g_modSize, 2048));
        ASSERT_TRUE(webuiKeyWord(mirlKeyCertificateHashType, &g_hash, 0));
        char text[300];
        // The name, domain and address keys are created only when reading them fails, so keys that
        // are already there keep their own storage and checks.
        if (dmGetString(mirlKeyTcpConfigSysName, text, sizeof text, 0) < 0) {
            ASSERT_TRUE(webuiKeyText(mirlKeyTcpConfigSysName, g_host, sizeof g_host));
        }
        if (dmGetString(mirlKeyTcpConfigDomainName, text, sizeof text, 0) < 0) {
            ASSERT_TRUE(webuiKeyText(mirlKeyTcpConfigDomainName, g_domain, sizeof g_domain));
        }
        uint32_t probe = 0;
        if (dmGetIpAddr(mirlKeyTcpConfigIP, &probe, 0) < 0) {
            ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_address, 1),
                      0);
        }
    }
    void SetUp() override
    {
        webuiSendReply = netpages::recordReply;
        // Ended first because a start is refused while another wizard holds the lock, as
        // StartAndStaleSteps shows with its second start.
        webuiWizardEnd();
        start("ZVconfigure");
    }
    void TearDown() override { webuiWizardEnd(); }
    // The status page's Configure button: the wizard of the card's certificate (ZVconfigure) or
    // the CA certificate (CAconfigure).
    static std::string start(const char *button)
    {
        // Returns the page the handler answers with. A refused start is seen only there, as
        // "/wizard_error.html", so a caller that depends on the start has to look at it or at the
        // wizard record.
        Post p(&vorawebForm_certstatusForm);
        p.text(button, "Configure...");
        return p.submit(ewaFormSubmit_certstatusForm);
    }
    // Adds the hidden field that carries the wizard's cookie, by which a step proves that it
    // belongs to the running wizard. An id of 0 stands for the running wizard's own. The same Post
    // comes back, so that submit can be chained on.
    static Post &hide(Post &p, uint32_t id = 0) { return p.word("Hide", id != 0 ? id : CommonWizardInfo.wizardId); }
};

TEST_F(Cert, ArchiveIdsAndIncludes)
{
    Request r;
    // The ids run from 1 to 497: 0 and 498 lie just outside and give null, and 497 is checked
    // further down.
    EXPECT_EQ(websecurity_string(&r.context, 0), nullptr);
    EXPECT_EQ(websecurity_string(&r.context, 498), nullptr);
    // An id that is a condition answers with the context pointer for true and null for false. The
    // pointer is a mark here, not text to show.
    EXPECT_EQ(websecurity_string(&r.context, 7), &r.context) << "always";
    EXPECT_EQ(websecurity_string(&r.context, 39), nullptr) << "never";
    for (uint32_t id = 1; id <= 7; id++)
        EXPECT_STREQ(websecurity_include(&r.context, id), "/websecurity/cert_status1.html") << id;
    EXPECT_EQ(websecurity_include(&r.context, 0), nullptr);
    EXPECT_EQ(websecurity_include(&r.context, 8), nullptr);
    // An NLS id replaces the result text; ids 6 and 292 show what it holds there.
    snprintf(r.connection.resultText, sizeof r.connection.resultText, "before");
    EXPECT_STREQ((const char *)websecurity_string(&r.context, 6), "before");
    // Asking for 313 has a side effect: its message overwrites the "before" put into the
    // connection's result text. That is why 292, asked next, gives the same message 4073, and why
    // the order of these lines matters.
    EXPECT_EQ(std::string((const char *)websecurity_string(&r.context, 313)), nls(4073));
    EXPECT_EQ(std::string((const char *)websecurity_string(&r.context, 292)), nls(4073));
    EXPECT_EQ(std::string((const char *)websecurity_string(&r.context, 497)), nls(6696));
    // Conditions of the wizard state.
    certwizard.certKind = 1;
    EXPECT_EQ(websecurity_string(&r.context, 85), &r.context);
    EXPECT_EQ(websecurity_string(&r.context, 87), nullptr);
    CommonWizardInfo.kind = 5;
    EXPECT_EQ(websecurity_string(&r.context, 17), &r.context);
    EXPECT_EQ(websecurity_string(&r.context, 43), nullptr);
    // The wizard's cookie is the record's id.
    EXPECT_EQ(std::string((const char *)websecurity_string(&r.context, 96)), std::to_string(CommonWizardInfo.wizardId));
}

TEST_F(Cert, StartAndStaleSteps)
{
    // What SetUp's press of ZVconfigure must have left in the wizard's records.
    EXPECT_EQ(CommonWizardInfo.kind, 1u);
    EXPECT_EQ(certwizard.certKind, 1u);
    EXPECT_EQ(certwizard.origin, 1u);
    // Another browser within the lock is refused.
    EXPECT_EQ(start("CAconfigure"), "/wizard_error.html");
    // One more than the running id, so it cannot match the cookie the handlers compare with.
    uint32_t stale = CommonWizardInfo.wizardId + 1;
    // The answer to a stale cookie differs by form and even by button: the install form gives
    // cert_error.html for Next but wizard_error.html for Finish, the import form gives its own
    // page again and the export form an empty name.
    struct Case {
        const VorawebFormRow *form;
        VorawebFormFn fn;
        const char *button;
        std::string page;
    } cases[] = {
        {&vorawebForm_certoptionForm, ewaFormSubmit_certoptionForm, "Next", "/wizard_error.html"},
        {&vorawebForm_certoptionForm, ewaFormSubmit_certoptionForm, "Cancel", "/wizard_error.html"},
        {&vorawebForm_certvalidityForm, ewaFormSubmit_certvalidityForm, "Apply", "/wizard_error.html"},
        {&vorawebForm_certfinishForm, ewaFormSubmit_certfinishForm, "Finish", "/wizard_error.html"},
        {&vorawebForm_certinfoForm, ewaFormSubmit_certinfoForm, "Finish", "/wizard_error.html"},
        {&vorawebForm_certinstallForm, ewaFormSubmit_certinstallForm, "Next", "/websecurity/cert_error.html"},
        {&vorawebForm_certinstallForm, ewaFormSubmit_certinstallForm, "Finish", "/wizard_error.html"},
        {&vorawebForm_certimportForm, ewaFormSubmit_certimportForm, "Finish", "/websecurity/cert_import.htm"},
        {&vorawebForm_certexportForm, ewaFormSubmit_certexportForm, "Finish", ""},
    };
    for (const Case &c : cases) {
        Post p(c.form);
        p.text(c.button, "x");
        hide(p, stale);
        EXPECT_EQ(p.submit(c.fn), c.page) << c.form->fields[0].name << " " << c.button;
    }
    EXPECT_EQ(certwizard.action, 0u) << "no stale step changed the wizard";
    // The running id steps on; Cancel ends the wizard of its own and wipes what it held.
    Post next(&vorawebForm_certoptionForm);
    // The chosen option sets the action and the next page: 11 gives action 2 and the information
    // page. Elsewhere in this suite 10 leads to the finish page with action 1, and 12 to the
    // install page.
    next.text("Next", "Next").word("certoptions", 11);
    EXPECT_EQ(hide(next).submit(ewaFormSubmit_certoptionForm), "/websecurity/cert_info.html");
    EXPECT_EQ(certwizard.action, 2u);
    // A transfer buffer and a pass phrase are planted by hand, so that Cancel has something to
    // release. Otherwise the null checks below would pass without any wiping.
    ASSERT_EQ(webuiCertBufferAllocate(100), 1);
    exportPassword = (char *)calloc(1, 33);
    Post cancel(&vorawebForm_certinfoForm);
    cancel.text("Cancel", "Cancel");
    EXPECT_EQ(hide(cancel).submit(ewaFormSubmit_certinfoForm), "/websecurity/cert_status1.html");
    // A state of 0 means that no wizard is running.
    EXPECT_EQ(CommonWizardInfo.state, 0u);
    EXPECT_EQ(certFileBuffer, nullptr);
    EXPECT_EQ(exportPassword, nullptr);
}

// The period is 1 to 3650 in plain digits, tried on both sides of each bound: 0 and 1, 3650 and
// 3651. "+5" and "12a" are refused, so the text itself is judged and not merely the number that
// could be read from its start.
TEST_F(Cert, ValidityPeriod)
{
    struct Case {
        const char *period;
        bool taken;
    } cases[] = {{"0", false},     {"3651", false}, {"12a", false}, {"", false},  {"+5", false},
                 {"99999", false}, {"1", true},     {"3650", true}, {"365", true}};
    for (const Case &c : cases) {
        Post p(&vorawebForm_certvalidityForm);
        p.text("Apply", "Apply").text("validPeriod", c.period).text("StartDate", "2026/01/01 00:00:00");
        // The rows share one wizard. A refused period does not end it, and the form can be posted
        // again after one was taken.
        std::string page = hide(p).submit(ewaFormSubmit_certvalidityForm);
        if (c.taken) {
            EXPECT_EQ(page, "/websecurity/cert_finish.html") << c.period;
            EXPECT_STREQ(certwizard.validityPeriod, c.period);
        } else {
            EXPECT_EQ(page, "/error_back.htm") << c.period;
            EXPECT_EQ(p.result, msg(6071)) << c.period;
            // Records which page the error page's Back leads to. The number belongs to the step:
            // 10 here, 9 for the install form and 21 for the import form.
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 10u);
        }
    }
}

TEST_F(Cert, InstallLimits)
{
    // Walks to the install step first, as a browser would, by choosing option 12.
    Post option(&vorawebForm_certoptionForm);
    option.text("Next", "Next").word("certoptions", 12);
    ASSERT_EQ(hide(option).submit(ewaFormSubmit_certoptionForm), "/websecurity/cert_install.html");
    // 21252 bytes through the upload: counted, not copied; refused with 4720 and 4721.
    Request r;
    // The upload opener serves more than one page: with this URL it takes "card.pem", while
    // ImportNamesAndLimits shows that with the import page's URL a name must end in ".pfx".
    r.context.url = (char *)"/websecurity/cert_install.html/config";
    EwsFileParams_s params;
    memset(&params, 0, sizeof params);
    snprintf(params.fileName, sizeof params.fileName, "card.pem");
    EwsFileSystem *fs = nullptr;
    void *h = webuiCertFilePost(&r.context, &params, &fs);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(fs, nullptr);
    std::string big(21252, 'A');
    // Sent as two chunks, 21000 and 252, which make 21252. The second is still answered with its
    // full length, so the upload runs to its end and the refusal is left to the form's submit,
    // which judges the counted length.
    EXPECT_EQ(cert_write(&r.context, h, (const uint8_t *)big.data(), 21000), 21000);
    EXPECT_EQ(cert_write(&r.context, h, (const uint8_t *)big.data(), 252), 252);
    EXPECT_EQ(certFileLen, 21252);
    EXPECT_EQ(certFileBuffer[21000], 0) << "the chunk past the limit is not copied";
    Post p(&vorawebForm_certinstallForm);
    p.text("Finish", "Finish");
    EXPECT_EQ(hide(p).submit(ewaFormSubmit_certinstallForm), "/error_back.htm");
    EXPECT_EQ(p.result, msg(4720) + msg(4721));
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 9u);
    EXPECT_EQ(certFileBuffer, nullptr) << "the upload is released";
    // Not a certificate.
    ASSERT_NE(webuiCertFilePost(&r.context, &params, &fs), nullptr);
    cert_write(&r.context, h, (const uint8_t *)"not a certificate", 17);
    Post bad(&vorawebForm_certinstallForm);
    bad.text("Next", "Next");
    // Next is refused just as Finish was above, here with the single message 6355 for content that
    // cannot be read as a certificate.
    EXPECT_EQ(hide(bad).submit(ewaFormSubmit_certinstallForm), "/error_back.htm");
    EXPECT_EQ(bad.result, msg(6355));
}

TEST_F(Cert, ImportNamesAndLimits)
{
    Request r;
    r.context.url = (char *)"/websecurity/cert_import.htm/config";
    EwsFileParams_s params;
    memset(&params, 0, sizeof params);
    EwsFileSystem *fs = nullptr;
    struct Name {
        // The ending has to be exactly ".pfx" and last in the name: "card.pfx.txt" and a name
        // without an ending are refused.
        const char *name;
        bool taken;
    } names[] = {{"card.pfx", true}, {"card.p12", false}, {"card", false}, {"card.pfx.txt", false}, {"", false}};
    for (const Name &n : names) {
        // Cleared before each name, so that the flag checked below was set by this name and not by
        // an earlier one.
        fileNameInvalid = 0;
        snprintf(params.fileName, sizeof params.fileName, "%s", n.name);
        EXPECT_EQ(webuiCertFilePost(&r.context, &params, &fs) != nullptr, n.taken) << n.name;
        EXPECT_EQ(fileNameInvalid, n.taken ? 0u : 1u) << n.name;
    }
    for (const char *button : {"Next", "Finish"}) {
        // The upload and the form's submit are separate steps, and this flag carries a refused
        // name from one to the other. Setting it by hand tests the submit alone. It is set again
        // for each button, so that neither pass depends on what the other left.
        fileNameInvalid = 1;
        Post p(&vorawebForm_certimportForm);
        p.text(button, "x").text("password", "secret");
        EXPECT_EQ(hide(p).submit(ewaFormSubmit_certimportForm), "/error_back.htm") << button;
        EXPECT_EQ(p.result, msg(strcmp(button, "Next") == 0 ? 6352 : 6355)) << button;
        EXPECT_EQ(CommonWizardInfo.errorBackPage, 21u);
    }
    // Cleared so that the name has no part in the next refusal, which is for the empty password.
    fileNameInvalid = 0;
    Post empty(&vorawebForm_certimportForm);
    empty.text("Next", "x").text("password", "");
    EXPECT_EQ(hide(empty).submit(ewaFormSubmit_certimportForm), "/error_back.htm");
    EXPECT_EQ(empty.result, msg(6348));
    // 16348 bytes: counted past the buffer, refused by the count.
    snprintf(params.fileName, sizeof params.fileName, "card.pfx");
    void *h = webuiCertFilePost(&r.context, &params, &fs);
    ASSERT_NE(h, nullptr);
    std::string big(16348, 'P');
    cert_write(&r.context, h, (const uint8_t *)big.data(), (uint32_t)big.size());
    EXPECT_EQ(certFileLen, 16348);
    Post p(&vorawebForm_certimportForm);
    p.text("Next", "x").text("password", "secret");
    EXPECT_EQ(hide(p).submit(ewaFormSubmit_certimportForm), "/error_back.htm");
    EXPECT_EQ(p.result, msg(4720) + msg(4721));
    // A file that is no PKCS#12 gives the import error's text.
    h = webuiCertFilePost(&r.context, &params, &fs);
    cert_write(&r.context, h, (const uint8_t *)"garbage", 7);
    Post g(&vorawebForm_certimportForm);
    g.text("Finish", "x").text("password", "secret");
    EXPECT_EQ(hide(g).submit(ewaFormSubmit_certimportForm), "/error_back.htm");
    // Checks only that some text is given, since its wording follows from the import error.
    EXPECT_NE(g.result, "");
    // Both buffers must be gone after a failed import too, as they may hold private key material.
    EXPECT_EQ(certFileBuffer, nullptr);
    EXPECT_EQ(keyBuffer, nullptr);
}

TEST_F(Cert, ExportPassphrases)
{
    // Pass phrases are compared only while export of the private key is permitted, so the
    // permission is switched on for the table.
    dmSetUint32(mirlKeySSLCanExportPrivateKey, 1, 0);
    struct Case {
        // The two entries must agree in case and in length. Two empty ones agree as well and are
        // kept as an empty text, which is not the same as the null that means none is held.
        const char *a, *b;
        bool taken;
    } cases[] = {{"secret", "secreT", false}, {"secret", "secret1", false}, {"", "", true}, {"secret", "secret", true}};
    for (const Case &c : cases) {
        Post p(&vorawebForm_certexportForm);
        p.text("Finish", "Save").text("passwd", c.a).text("confirmpassword", c.b);
        std::string page = hide(p).submit(ewaFormSubmit_certexportForm);
        // A mismatch is reported on success_result.htm, so the page name alone does not mean
        // success; message 6444 in the result does tell.
        EXPECT_EQ(page, c.taken ? "/websecurity/cert_results.html" : "/success_result.htm") << c.a << "/" << c.b;
        EXPECT_EQ(p.result, c.taken ? "" : msg(6444));
        if (c.taken) {
            ASSERT_NE(exportPassword, nullptr);
            EXPECT_STREQ(exportPassword, c.a);
        }
    }
    // Without export permission no pass phrase is asked.
    dmSetUint32(mirlKeySSLCanExportPrivateKey, 0, 0);
    Post p(&vorawebForm_certexportForm);
    // "a" and "b" differ on purpose: were they still compared, this would end in message 6444.
    p.text("Finish", "Save").text("passwd", "a").text("confirmpassword", "b");
    EXPECT_EQ(hide(p).submit(ewaFormSubmit_certexportForm), "/websecurity/cert_results.html");
    // The wizard's end wipes the kept pass phrase.
    webuiWizardEnd();
    EXPECT_EQ(exportPassword, nullptr);
}

TEST_F(Cert, ResultsPage)
{
    // Serving the results page counts refreshes, and after enough of them a status of 5 turns into
    // 3. Both globals are set first, so the count starts from a known place. Six serves are enough
    // for the change; the test does not fix at which of them it comes.
    certificateStatusType = 5;
    refreshCounter = 0;
    for (int i = 0; i < 6; i++) {
        Post p(&vorawebForm_certresultsForm);
        p.serve(ewaFormServe_certresultsForm);
    }
    EXPECT_EQ(certificateStatusType, 3u);
    // "OK" before the operation finished returns to the origin and ends the wizard.
    dmSetUint32(mirlKeycmStatus, 1, 0);
    Post ok(&vorawebForm_certresultsForm);
    // Posted without the hidden cookie, which this form does not need to end the wizard.
    ok.text("ok", "OK");
    EXPECT_EQ(ok.submit(ewaFormSubmit_certresultsForm), "/websecurity/cert_status1.html");
    EXPECT_EQ(CommonWizardInfo.state, 0u);
}

TEST_F(Cert, FinishWritesTheRenewal)
{
    Post option(&vorawebForm_certoptionForm);
    // Option 10, the renewal, goes straight to the finish page without the information page in
    // between.
    option.text("Next", "Next").word("certoptions", 10);
    ASSERT_EQ(hide(option).submit(ewaFormSubmit_certoptionForm), "/websecurity/cert_finish.html");
    EXPECT_EQ(certwizard.action, 1u);
    Post p(&vorawebForm_certfinishForm);
    // The posted choices are codes, not the values stored: an EncryType of 1 must store a modulus
    // of 1024 bits, and a SignAlgoType of 5 a hash type of 2.
    p.text("Finish", "Finish").word("EncryType", 1).word("SignAlgoType", 5);
    std::string page = hide(p).submit(ewaFormSubmit_certfinishForm);
    // Either page will do, because the test is about the two keys, which must be written whether
    // or not the operation itself succeeds.
    EXPECT_TRUE(page == "/websecurity/cert_results.html" || page == "/websecurity/cert_error.html") << page;
    EXPECT_EQ(netpages::number(mirlKeySSLRSAModSize), 1024u);
    EXPECT_EQ(netpages::number(mirlKeyCertificateHashType), 2u);
}

// The request page proposes a common name from the network settings. Host and domain are joined
// with a point and cut at 64 characters: "printer." takes 8, so 56 of the 100 letters remain. With
// no domain the address is shown instead of the host, and with no host the field stays empty.
TEST_F(Cert, RequestPageCommonName)
{
    // The card's own address, host and domain are kept here and written back after the loop,
    // because other tests share these keys.
    uint32_t address = 0;
    ASSERT_GE(dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0), 0);
    char host[300] = "", domain[300] = "";
    dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0);
    dmGetString(mirlKeyTcpConfigDomainName, domain, sizeof domain, 0);
    struct Case {
        const char *host, *domain;
        // The first byte in memory is the first number of the address: on a little-endian machine
        // 0x0702000C lies as 0C 00 02 07, which reads 12.0.2.7.
        uint32_t address; // network order
        std::string shown;
    } cases[] = {
        {"printer", "example.test", 0, "printer.example.test"},
        {"printer", std::string(100, 'd').c_str(), 0, ("printer." + std::string(56, 'd'))},
        {"printer", "", 0x0702000Cu, "12.0.2.7"},
        {"", "example.test", 0, ""},
    };
    std::string longDomain(100, 'd');
    cases[1].domain = longDomain.c_str();
    for (const Case &c : cases) {
        ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, c.host, 0), 0);
        ASSERT_GE(dmSetString(mirlKeyTcpConfigDomainName, c.domain, 0), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, c.address, 0), 0);
        // Blanked for each row, so that no subject kept from an earlier serve can be shown in
        // place of a name made from this row's keys.
        memset(certwizard.subject, 0, sizeof certwizard.subject);
        Post p(&vorawebForm_certinfoForm);
        p.serve(ewaFormServe_certinfoForm);
        EXPECT_EQ(p.shown("commonname"), c.shown) << c.host << "." << c.domain;
    }
    dmSetIpAddr(mirlKeyTcpConfigIP, address, 0);
    dmSetString(mirlKeyTcpConfigSysName, host, 0);
    dmSetString(mirlKeyTcpConfigDomainName, domain, 0);
}

} // namespace
