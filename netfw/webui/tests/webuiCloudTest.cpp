// The web services tab over its compiled forms: the cloud manager's command and control keys the
// pages write, the states they show, the proxy page's checks, the stack query and the stack
// pages' writes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorKeys.h"
#include "webuiCloud.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiPeriph.h"
#include "webuiRequest.h"
#include "webuiNetPagesTest.h"

namespace netpages {
extern std::string replied;
}

namespace {

using namespace netpages;

uint32_t command, control, webStatus, connection, lastError, optIn, myInterface, stackIndex, certValidation,
    devCredentials, proxyPort;
char emailAddr[257], modelNumber[15], proxyServer[257], proxyUser[65], proxyPassword[257], proxyExceptions[257],
    serverAddr[257];

// The printer's cloud address object as the printer answers it (two leading bytes).
std::string printerAddress;
int fakePml(const uint32_t *c, int n, int, void *buffer, int size, uint32_t, int)
{
    if (n == 4 && c[2] == 25 && c[3] == 21 && !printerAddress.empty()) {
        std::string v(2, '\0');
        v += printerAddress;
        int length = (int)v.size() < size ? (int)v.size() : size;
        memcpy(buffer, v.data(), (size_t)length);
        return length;
    }
    return -1;
}

// A handler's answer: the page it served ("" none) or the address it redirected to.
struct Answer {
    std::string served, redirect, result;
    uint32_t resultPage;
};
Answer run(VorawebFormFn fn, Post &p, const char *query = nullptr)
{
    Request r(query);
    replied.clear();
    void *out = fn(&r, p.block.data());
    return {replied, out != nullptr ? (const char *)out : "", r.result(), r.connection.resultPage};
}

struct Cloud : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        struct Word {
            uint32_t key, *cell, initial;
        } words[] = {{cKeyPellorMgrCommand, &command, 0},
                     {cKeyPellorConnectionCtrl, &control, 0},
                     {cKeyPellorWebServiceStatus, &webStatus, 2},
                     {cKeyPellorConnectionStatus, &connection, 0},
                     {cKeyPellorMgrLastError, &lastError, 0},
                     {cKeyPellorOptInCtrl, &optIn, 1},
                     {cKeyPellorMyInterface, &myInterface, 4},
                     {cKeyPellorOfframpServerIndx, &stackIndex, 0},
                     {cKeyPellorOffRampCertValidation, &certValidation, 1},
                     {cKeyPellorUseDevCredentials, &devCredentials, 0},
                     {mirlKeyVoraWebProxyServerPort, &proxyPort, 80}};
        for (auto &w : words)
            ASSERT_TRUE(webuiKeyWord(w.key, w.cell, w.initial));
        struct Text {
            uint32_t key;
            char *cell;
            uint32_t size;
        } texts[] = {{cKeyPellorEmailAddr, emailAddr, sizeof emailAddr},
                     {cKeyPellorCloudModelNumber, modelNumber, sizeof modelNumber},
                     {cKeyPellorCloudServerAddr, serverAddr, sizeof serverAddr},
                     {mirlKeyVoraWebProxyServerId, proxyServer, sizeof proxyServer},
                     {mirlKeyVoraWebProxyUserName, proxyUser, sizeof proxyUser},
                     {mirlKeyVoraWebProxyUserPasswd, proxyPassword, sizeof proxyPassword},
                     {mirlKeyVoraWebProxyExceptionList, proxyExceptions, sizeof proxyExceptions}};
        for (auto &t : texts)
            ASSERT_TRUE(webuiKeyText(t.key, t.cell, t.size));
        webuiSendReply = recordReply;
    }
    void SetUp() override
    {
        webuiPmlGet = fakePml;
        webuiPmlForget();
        printerAddress.clear();
        dmSetUint32(cKeyPellorMgrCommand, 0, 0);
        dmSetUint32(cKeyPellorConnectionCtrl, 1, 0);
        dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
        dmSetUint32(cKeyPellorMgrLastError, 0, 0);
    }
    void TearDown() override { webuiPmlForget(); }
};

TEST_F(Cloud, UiStateByCommand)
{
    struct Case {
        uint32_t status, command;
        int state;
    } cases[] = {{1, 0, 130}, {1, 1, 140}, {1, 2, 140}, {1, 3, 140}, {1, 4, 130},
                 {1, 5, 130}, {1, 6, 130}, {1, 7, 140}, {2, 0, 140}, {0, 4, 140}};
    for (auto &c : cases) {
        dmSetUint32(cKeyPellorWebServiceStatus, c.status, 0);
        dmSetUint32(cKeyPellorMgrCommand, c.command, 0);
        EXPECT_EQ(cloudwebUIState(), c.state) << c.status << "/" << c.command;
    }
}

TEST_F(Cloud, RegistrationStateByError)
{
    struct Case {
        uint32_t command, error;
        int state;
    } cases[] = {{1, 0, 20},  {0, 0, 40},  {0, 5, 100}, {0, 6, 110}, {0, 7, 80},
                 {0, 11, 80}, {0, 13, 80}, {0, 8, 90},  {0, 9, 120}, {0, 99, 120}};
    for (auto &c : cases) {
        dmSetUint32(cKeyPellorMgrCommand, c.command, 0);
        dmSetUint32(cKeyPellorMgrLastError, c.error, 0);
        EXPECT_EQ(cloudRegitrationState(), c.state) << c.command << "/" << c.error;
    }
}

TEST_F(Cloud, PrinterAddressAndRegistered)
{
    EXPECT_STREQ(getEmailAddress(), "");
    EXPECT_EQ(checkRegistered(), 0);
    printerAddress = "printer@cloud.example";
    webuiPmlForget();
    EXPECT_STREQ(getEmailAddress(), "printer@cloud.example");
    EXPECT_EQ(checkRegistered(), 1);
    dmSetString(cKeyPellorEmailAddr, "printer@cloud.example", 0);
    EXPECT_EQ(CurrentlyRegistered(), 1);
    printerAddress = "UnRegistering(Interface=4)";
    webuiPmlForget();
    EXPECT_EQ(checkRegistered(), 0);
    EXPECT_EQ(CurrentlyRegistered(), 0);
}

TEST_F(Cloud, MainPageCommands)
{
    // The box as stored: nothing written, 6000.
    {
        Post p(&vorawebForm_cloudconfigForm);
        p.word("EnableQVPellor", 1).text("Apply", "Apply");
        Answer a = run(ewaFormSubmit_cloudconfigForm, p);
        EXPECT_EQ(a.served, "cloudconfig_result.htm");
        EXPECT_NE(a.result.find(nls(6000)), std::string::npos) << a.result;
        EXPECT_EQ(a.resultPage, 64u);
        EXPECT_EQ(number(cKeyPellorMgrCommand), 0u);
    }
    // Register: command 1, then the progress page.
    {
        Post p(&vorawebForm_cloudconfigForm);
        p.text("Register", "x");
        Answer a = run(ewaFormSubmit_cloudconfigForm, p);
        EXPECT_EQ(a.redirect, "/pellorregstate.htm");
        EXPECT_EQ(number(cKeyPellorMgrCommand), 1u);
    }
    // While it runs another button is refused with 3233.
    {
        Post p(&vorawebForm_cloudconfigForm);
        p.text("Refresh", "x");
        Answer a = run(ewaFormSubmit_cloudconfigForm, p);
        EXPECT_EQ(a.served, "cloudconfig_result.htm");
        EXPECT_NE(a.result.find(nls(3233)), std::string::npos) << a.result;
        EXPECT_EQ(number(cKeyPellorMgrCommand), 1u);
    }
    // Cancel on the progress page writes command 3.
    {
        Post p(&vorawebForm_PellorRegStateForm);
        p.text("Cancel", "Cancel");
        Answer a = run(ewaFormSubmit_PellorRegStateForm, p);
        EXPECT_EQ(a.redirect, "/pellorregstate.htm");
        EXPECT_EQ(number(cKeyPellorMgrCommand), 3u);
    }
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    // The printer still registering: 6671, nothing written.
    printerAddress = "Registering(Interface=4)";
    webuiPmlForget();
    {
        Post p(&vorawebForm_cloudconfigForm);
        p.text("Register", "x");
        Answer a = run(ewaFormSubmit_cloudconfigForm, p);
        EXPECT_NE(a.result.find(nls(6671)), std::string::npos) << a.result;
        EXPECT_EQ(number(cKeyPellorMgrCommand), 0u);
    }
    struct Button {
        const char *name;
        uint32_t command;
        const char *next;
    } buttons[] = {{"Refresh", 6, "/pellorregstate.htm"}, {"PrintWelcomePage", 4, "/pellorregstate.htm"}};
    for (auto &b : buttons) {
        dmSetUint32(cKeyPellorMgrCommand, 0, 0);
        Post p(&vorawebForm_cloudconfigForm);
        p.text(b.name, "x");
        EXPECT_EQ(run(ewaFormSubmit_cloudconfigForm, p).redirect, b.next) << b.name;
        EXPECT_EQ(number(cKeyPellorMgrCommand), b.command) << b.name;
    }
}

TEST_F(Cloud, RemovalAndUnregistrationConfirmed)
{
    // Clearing the box writes nothing yet and asks for confirmation.
    Post p(&vorawebForm_cloudconfigForm);
    p.word("EnableQVPellor", 0).text("Apply", "Apply");
    EXPECT_EQ(run(ewaFormSubmit_cloudconfigForm, p).redirect, "/cloudcfgconfirm.htm");
    EXPECT_EQ(number(cKeyPellorConnectionCtrl), 1u);
    EXPECT_EQ(number(cKeyPellorMgrCommand), 0u);
    Post shown(&vorawebForm_cloudcfgcnfmForm);
    shown.serve(ewaFormServe_cloudcfgcnfmForm);
    EXPECT_EQ(shown.shown("navigate"), "rmpellor");
    Post ok(&vorawebForm_cloudcfgcnfmForm);
    ok.text("ok", "OK").text("navigate", "rmpellor");
    EXPECT_EQ(run(ewaFormSubmit_cloudcfgcnfmForm, ok).redirect, "/pellorregstate.htm");
    EXPECT_EQ(number(cKeyPellorConnectionCtrl), 0u);
    EXPECT_EQ(number(cKeyPellorMgrCommand), 5u);

    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    Post remove(&vorawebForm_cloudconfigForm);
    remove.text("Remove", "x");
    EXPECT_EQ(run(ewaFormSubmit_cloudconfigForm, remove).redirect, "/cloudcfgconfirm.htm");
    EXPECT_EQ(number(cKeyPellorMgrCommand), 0u);
    // Another unregistration still running: 6671.
    printerAddress = "UnRegistering(Interface=4)";
    webuiPmlForget();
    Post busy(&vorawebForm_cloudcfgcnfmForm);
    busy.text("ok", "OK").text("navigate", "unregister");
    Answer a = run(ewaFormSubmit_cloudcfgcnfmForm, busy);
    EXPECT_NE(a.result.find(nls(6671)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeyPellorMgrCommand), 0u);
    printerAddress = "printer@cloud.example";
    webuiPmlForget();
    Post go(&vorawebForm_cloudcfgcnfmForm);
    go.text("ok", "OK").text("navigate", "unregister");
    EXPECT_EQ(run(ewaFormSubmit_cloudcfgcnfmForm, go).redirect, "/pellorregstate.htm");
    EXPECT_EQ(number(cKeyPellorMgrCommand), 2u);
}

TEST_F(Cloud, ResultPageLeadsBack)
{
    struct Case {
        uint32_t code;
        const char *page;
    } cases[] = {{64, "cloudconfig.htm"},
                 {65, "webserviceproxy.htm"},
                 {66, "webserviceDebug.htm"},
                 {90, "webserviceApps.htm"},
                 {92, ""}};
    for (auto &c : cases) {
        Post p(&vorawebForm_cloudcfgresForm);
        p.text("ok", "OK").word("Hide", c.code);
        EXPECT_EQ(run(ewaFormSubmit_cloudcfgresForm, p).served, c.page) << c.code;
    }
}

TEST_F(Cloud, StackQuery)
{
    struct Case {
        const char *query;
        int stack;
    } cases[] = {{"Stack=-1", offRampStackCount - 1},
                 {"Stack=99", offRampStackCount - 1},
                 {"Stack=3", 3},
                 {"Stack=0", 0},
                 {"a=1&Stack=2", 2},
                 {"Networking", 0},
                 {nullptr, 0}};
    for (auto &c : cases) {
        Request r(c.query);
        EXPECT_EQ(ewaGetStackQueryString(&r), c.stack) << (c.query ? c.query : "(none)");
    }
    Request r("Stack=-1");
    EXPECT_STREQ(getStackSelected(&r, offRampStackCount - 1, 1), "CUSTOM");
    EXPECT_EQ(getStackSelected(&r, 0, 10), nullptr);
    EXPECT_EQ(getStackSelected(&r, 0, 0), nullptr);
    // The option list: every stack once, by index, the stored one selected.
    dmSetUint32(cKeyPellorOfframpServerIndx, 3, 0);
    VorawebOption o{};
    void *h = nullptr;
    int count = 0, selected = -1;
    while ((h = ewaFormSelect_stackSelection(&r, &o, h)) != nullptr && count < 20) {
        EXPECT_EQ(*(const int32_t *)o.value, count);
        EXPECT_STREQ(o.text, offRampStacks[count].name);
        if (o.selected)
            selected = count;
        count++;
    }
    EXPECT_EQ(count, offRampStackCount);
    EXPECT_EQ(selected, 3);
    dmSetUint32(cKeyPellorOfframpServerIndx, 0, 0);
}

Post proxyPost()
{
    Post p(&vorawebForm_PellorProxyForm);
    p.text("cloudproxy_server", "proxy.example")
        .text("cloudproxy_username", "user")
        .text("cloudproxy_password", "**********")
        .text("cloudproxy_exceptions", "printer.example")
        .text("Apply", "Apply");
    return p;
}

TEST_F(Cloud, ProxyPortAndPassword)
{
    dmSetString(mirlKeyVoraWebProxyUserPasswd, "secret", 0);
    struct Case {
        const char *port;
        bool taken;
    } cases[] = {{"0", false},   {"65536", false}, {"8o", false},   {"", false},
                 {"+80", false}, {"1", true},      {"65535", true}, {"3128", true}};
    for (auto &c : cases) {
        dmSetUint32(mirlKeyVoraWebProxyServerPort, 80, 0);
        dmSetString(mirlKeyVoraWebProxyServerId, "0.0.0.0", 0);
        Post p = proxyPost();
        p.text("cloudproxy_port", c.port);
        Answer a = run(ewaFormSubmit_PellorProxyForm, p);
        EXPECT_EQ(a.served, "cloudconfig_result.htm") << c.port;
        EXPECT_EQ(a.resultPage, 65u);
        EXPECT_EQ(a.result.find(nls(6346)) != std::string::npos, !c.taken) << c.port << ": " << a.result;
        EXPECT_EQ(number(mirlKeyVoraWebProxyServerPort), c.taken ? (uint32_t)atoi(c.port) : 80u) << c.port;
        // A refused port stores nothing of the page.
        EXPECT_EQ(text(mirlKeyVoraWebProxyServerId), c.taken ? "proxy.example" : "0.0.0.0") << c.port;
        EXPECT_EQ(text(mirlKeyVoraWebProxyUserPasswd), "secret") << c.port;
    }
    // The page shows the mask, never the password; an empty field clears it.
    Post shown(&vorawebForm_PellorProxyForm);
    shown.serve(ewaFormServe_PellorProxyForm);
    EXPECT_EQ(shown.shown("cloudproxy_password"), "**********");
    EXPECT_EQ(shown.shown("cloudproxy_server"), "proxy.example");
    Post cleared = proxyPost();
    cleared.text("cloudproxy_password", "").text("cloudproxy_port", "3128");
    run(ewaFormSubmit_PellorProxyForm, cleared);
    EXPECT_EQ(text(mirlKeyVoraWebProxyUserPasswd), "");
    Post none(&vorawebForm_PellorProxyForm);
    none.serve(ewaFormServe_PellorProxyForm);
    EXPECT_EQ(none.shown("cloudproxy_password"), "");
}

TEST_F(Cloud, ProxyFromNetworkingTab)
{
    Post p = proxyPost();
    p.text("cloudproxy_port", "8080").text("navigator", "Networking");
    Answer a = run(ewaFormSubmit_PellorProxyForm, p);
    EXPECT_EQ(a.served, "success_result.htm");
    EXPECT_EQ(a.resultPage, 92u);
    Post c(&vorawebForm_PellorProxyForm);
    c.text("cancel", "Cancel").text("navigator", "Networking");
    EXPECT_EQ(run(ewaFormSubmit_PellorProxyForm, c).redirect, "/webserviceproxy.htm?Networking");
}

TEST_F(Cloud, StackPageWritesTheSelectedRow)
{
    const int last = offRampStackCount - 1;
    const char *kept = offRampStacks[2].registrationUrl;
    // Another stack: only the index (and the model number) change.
    Post other(&vorawebForm_PellorDebugForm);
    other.text("PrntModelNumber", "MODEL-123456789012")
        .word("stackSelection", 2)
        .text("offramp", "https://elsewhere.example")
        .text("certval", "DS")
        .text("Apply", "Apply");
    Answer a = run(ewaFormSubmit_PellorDebugForm, other);
    EXPECT_EQ(a.served, "cloudconfig_result.htm");
    EXPECT_EQ(a.resultPage, 66u);
    EXPECT_EQ(text(cKeyPellorCloudModelNumber), "MODEL-12345678");
    EXPECT_EQ(number(cKeyPellorOfframpServerIndx), 2u);
    EXPECT_STREQ(offRampStacks[2].registrationUrl, kept);
    EXPECT_EQ(number(cKeyPellorOffRampCertValidation), (uint32_t)offRampStacks[2].registrationCertValidation);
    // The user-defined stack: its address and validation go to its own row.
    Post custom(&vorawebForm_PellorDebugForm);
    custom.text("PrntModelNumber", "M")
        .word("stackSelection", (uint32_t)last)
        .text("offramp", "https://cloud.test.example")
        .text("certval", "DS")
        .text("devcred", "1")
        .text("Apply", "Apply");
    run(ewaFormSubmit_PellorDebugForm, custom);
    EXPECT_EQ(number(cKeyPellorOfframpServerIndx), (uint32_t)last);
    EXPECT_STREQ(offRampStacks[last].registrationUrl, "https://cloud.test.example");
    EXPECT_STREQ(offRampStacks[2].registrationUrl, kept);
    EXPECT_EQ(offRampStacks[last].registrationCertValidation, 0);
    EXPECT_EQ(number(cKeyPellorOffRampCertValidation), 0u);
    // The template page shows the row.
    Post tmpl(&vorawebForm_Pellordebugtmpl);
    {
        Request r("Stack=-1");
        ewaFormServe_Pellordebugtmpl(&r, tmpl.block.data());
    }
    EXPECT_EQ(tmpl.shown("OfframpUrl"), "https://cloud.test.example");
    EXPECT_EQ(tmpl.value("certState"), 141u);
    // Back on, as the other tests expect.
    custom.text("certval", "EN");
    run(ewaFormSubmit_PellorDebugForm, custom);
    EXPECT_EQ(offRampStacks[last].registrationCertValidation, 1);
    dmSetUint32(cKeyPellorOfframpServerIndx, 0, 0);
}

TEST_F(Cloud, HelpLinkAndMoreAppsEnvelope)
{
    Request english;
    EXPECT_STREQ(getPellorEwsHelpLinkHtml(&english), "/help/engl/engl/pellor/pellor_ewshelp.htm");
    std::string banner = webDisplayPellorHelpBanner(&english);
    EXPECT_NE(banner.find("/support.htm"), std::string::npos);
    EXPECT_NE(banner.find("buttonHelp"), std::string::npos);
    char a[2048], b[2048];
    ASSERT_GT(moreAppsPutEnvelope(a, sizeof a, 1, 0), 0);
    ASSERT_GT(moreAppsPutEnvelope(b, sizeof b, 1, 0), 0);
    std::string x = a, y = b;
    EXPECT_NE(x.find("<mapriv:MoreAppsEnabled>enabled<"), std::string::npos);
    EXPECT_NE(x.find("<mapriv:AllowUserCreateAccount>false<"), std::string::npos);
    EXPECT_NE(x.find("transfer/Put"), std::string::npos);
    auto id = [](const std::string &s) { return s.substr(s.find("MessageID>"), 60); };
    EXPECT_NE(id(x), id(y)); // a fresh message id per request
    EXPECT_EQ(moreAppsPutEnvelope(a, 100, 1, 1), -1);
}

} // namespace
