// A setting changed from a browser page, end to end: the web server's task with its engine on
// real sockets in a network namespace of its own, the test archive of pages/ installed beside
// the card's, the printer's session service of sim/formatter on 127.0.0.1:2709, and curl with a
// cookie jar as the browser. The settings form shows and sets the session time-out key; a post
// with the session's token changes it, one without, with a wrong one or from a foreign origin
// does not; a guest role is refused the page; an idle session is refreshed at the printer and
// then expires on the stepped clock; a multipart upload reaches its file system byte for byte;
// with the access list checked, a client outside it gets the refusal page and is counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "cardUp.h"
#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "vslPeriph.h"
#include "ewsLib.h"
#include "ewsPage.h"
#include "ewsServer.h"
#include "ewsSession.h"
#include "formsPages.h"
#include "runFolder.h"
#include "sessionService.h"
#include "steppedClock.h"

extern "C" {
const VorawebFormRow forms_form_table[3] = {vorawebForm_Settings, vorawebForm_Upload, vorawebForm_CertInfo};
const char *const forms_enum_table[5] = {"fast", "slow", "auto", "10", "100"};
}

namespace {

std::string g_upload; // what the upload's file system received
int g_uploadCloses;
EwsFileSystem *g_uploadFs;
std::string g_folder;

int upWrite(EwsContext_s *, void *, const uint8_t *b, uint32_t n)
{
    g_upload.append((const char *)b, n);
    return (int)n;
}
int upRead(EwsContext_s *, void *, uint8_t *, uint32_t) { return 0; }
int upClose(void *, int) { return ++g_uploadCloses, 0; }
void *upOpen(EwsContext_s *, EwsFileParams_s *, EwsFileSystem *) { return nullptr; }

} // namespace

extern "C" {

void *formsFilePost(EwsContext_s *, EwsFileParams_s *, EwsFileSystem **fs)
{
    g_upload.clear();
    *fs = g_uploadFs;
    return &g_upload;
}

void *formsString(EwsContext_s *, uint32_t index)
{
    static uint32_t none = 0;
    return index == 5 ? &none : nullptr;
}
const char *formsInclude(EwsContext_s *, uint32_t) { return nullptr; }
void *formsQueues(EwsContext_s *, VorawebOption *, void *) { return nullptr; }

// The settings form shows and sets the session time-out (minutes) in "Count".
void *ewaFormServe_Settings(EwsContext_s *, void *v)
{
    formSetWord(formSlot(vorawebForm_Settings, v, "Count"), dmGetUint32Or(cKeyBpSessionTimeout, 0, 0));
    return nullptr;
}
void *ewaFormSubmit_Settings(EwsContext_s *, void *v)
{
    FormSlot count = formSlot(vorawebForm_Settings, v, "Count");
    if (*count.status & EWS_FIELD_ERROR)
        return (void *)"/form.html?error";
    if (*count.status & EWS_FIELD_RECEIVED)
        dmSetUint32(cKeyBpSessionTimeout, formWord(count), 0);
    return (void *)"/form.html";
}
void *ewaFormServe_Upload(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSubmit_Upload(EwsContext_s *, void *v)
{
    void *handle;
    memcpy(&handle, (uint8_t *)v + vorawebForm_Upload.fields[2].valueOffset, sizeof handle);
    if (handle != nullptr)
        upClose(handle, 0);
    return (void *)"/upload.html";
}
void *ewaFormServe_CertInfo(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSubmit_CertInfo(EwsContext_s *, void *) { return nullptr; }

} // extern "C"

namespace {

PrinterSessionService g_printer;
const char kCard[] = "10.9.9.1";

std::string run(const std::string &command) { return commandRun(command).text; }

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        realPause(20000);
    }
    return true;
}

// curl with the jar as the browser's cookies: the status code, then the body.
struct Got {
    std::string code, body;
};
Got curl(const std::string &jar, const std::string &args)
{
    std::string out = run("curl -s -m 10 -c " + jar + " -b " + jar + " -w '\\n%{http_code}' " + args);
    size_t nl = out.rfind('\n');
    return {nl == std::string::npos ? out : out.substr(nl + 1), nl == std::string::npos ? "" : out.substr(0, nl)};
}

std::string tokenOf(const std::string &page)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("name=\"CSRFToken\" value=\"([^\"]*)\"")))
        return "";
    std::string out;
    for (char ch : m[1].str())
        out += ch == '+' ? "%2B" : ch == '/' ? "%2F" : std::string(1, ch);
    return out;
}

std::string cookieOf(const std::string &jar)
{
    std::ifstream f(jar);
    std::string line;
    while (std::getline(f, line)) {
        size_t at = line.find("\tsessionId\t");
        if (at != std::string::npos)
            return line.substr(at + 11);
    }
    return "";
}

class FormsE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(commandRunnerStart());
        // the card's address: its own loopback peers pass the Origin check, a browser does not
        run(std::string("ip addr add ") + kCard + "/32 dev lo");
        static RunFolder folder("ews_forms_e2e");
        ASSERT_TRUE(folder.ready());
        g_folder = folder.path();
        ASSERT_TRUE(g_printer.start()) << "127.0.0.1:2709 is taken";
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        static uint32_t words[32];
        struct U {
            uint32_t key, value;
        } us[] = {{mirlKeyTcpConfigTCPIPState, 0},
                  {mirlKeyTcpConfigTCPIPv6State, 0},
                  {mirlKeyTcpConfigIPv6AppRegister, 0},
                  {cKeyTcpConfigTCPIPv6StateAck, 0},
                  {cKeyTcpAppIPPCtrl, 0},
                  {mirlKeyTcpConfigIdleTimeout, 270},
                  {mirlKeycmStatus, 0},
                  {mirlKeySSLEncryptStrength, 1},
                  {cKeySuDeviceExecutionMode, 0},
                  {cKeySuIPv6State, 0},
                  {cKeySuTCPState, 1},
                  {cKeyBpFormTokenSwitch, 1},
                  {cKeyBpSessionTimeout, 5},
                  {cKeyXip2PortRemapBase + 80, 8080}};
        int i = 0;
        for (const U &u : us)
            ASSERT_EQ(dmCreateUint32(u.key, dmGetDefault, dmSetDefault, dmValDefault, u.value, &words[i++], 1), 0);
        static char password[18];
        ASSERT_EQ(
            dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "", 17, password, 1),
            0);
        ASSERT_EQ(initWebDmKeys(), 1);
        createDmObjects();
        ASSERT_GE(dmSetUint32(mirlKeyVoraWebSSLState, 2, 0), 0); // HTTPS optional: plain HTTP serves pages
        ASSERT_EQ(ewaTaskStart(), 0);
        ASSERT_TRUE(
            waitFor([] { return run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/") == "200"; }, 20000));
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0); // the stack is up: every address
        ASSERT_TRUE(
            waitFor([] { return run("curl -s -o /dev/null -w '%{http_code}' http://10.9.9.1/") == "200"; }, 20000));
        ASSERT_EQ(ewsDocumentInstallArchive(&forms_archive, forms_archive_data), 0);
        ewsUrlTabInfo("/form.html", 1, EWS_PERM_SETTINGS);
        EwsFileSystemCallbacks cb = {upWrite, upRead, upClose, upOpen, upOpen};
        g_uploadFs = ewsFileSystemRegister(&cb);
        ewsFilePostRegister(formsFilePost); // in place of the server's own upload receiver
        // the printer manages sessions: the card fetches its roles
        ASSERT_GE(dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 1, 0), 0);
        ASSERT_TRUE(waitFor([] { return dmGetUint32Or(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0) == 2; }, 20000));
    }
    std::string jar(const char *name) { return g_folder + "/" + name; }
};

TEST_F(FormsE2E, ASettingChangedWithTheSessionsTokenOnly)
{
    std::string j = jar("jar");
    Got page = curl(j, "http://10.9.9.1/form.html");
    ASSERT_EQ(page.code, "200") << page.body;
    std::string token = tokenOf(page.body), id = cookieOf(j);
    ASSERT_EQ(token.size() >= 32, true) << page.body;
    EXPECT_EQ(id.compare(0, 3, "prn"), 0) << "the printer's session id: " << id;
    EXPECT_NE(page.body.find("name=\"Count\" value=\"5\""), std::string::npos) << page.body;

    Got ok = curl(j, "-d 'Count=7&CSRFToken=" + token + "' http://10.9.9.1/form.html");
    EXPECT_EQ(ok.code, "303");
    EXPECT_EQ(dmGetUint32Or(cKeyBpSessionTimeout, 0, 0), 7u);
    EXPECT_NE(curl(j, "http://10.9.9.1/form.html").body.find("name=\"Count\" value=\"7\""), std::string::npos);

    struct Case {
        const char *what;
        std::string args, code;
    } refused[] = {
        {"no token", "-d 'Count=9'", "400"},
        {"a wrong token", "-d 'Count=9&CSRFToken=" + std::string(32, 'A') + "'", "400"},
        {"a foreign Origin", "-H 'Origin: http://evil.example' -d 'Count=9&CSRFToken=" + token + "'", "403"},
        {"a foreign Referer", "-H 'Referer: http://evil.example/x' -d 'Count=9&CSRFToken=" + token + "'", "403"},
    };
    for (const Case &k : refused) {
        Got r = curl(j, k.args + " http://10.9.9.1/form.html");
        EXPECT_EQ(r.code, k.code) << k.what;
        EXPECT_EQ(dmGetUint32Or(cKeyBpSessionTimeout, 0, 0), 7u) << k.what;
    }
}

TEST_F(FormsE2E, AGuestIsRefusedTheSettingsPage)
{
    ewsAuthRealmEnable("Master"); // an administrator password: new sessions are guests
    Got guest = curl(jar("guest"), "-D - -o /dev/null http://10.9.9.1/form.html");
    EXPECT_EQ(guest.code, "301");
    EXPECT_NE(guest.body.find("\r\nLocation: http://10.9.9.1/qv/device/SignIn/Index"), std::string::npos) << guest.body;
    ewsAuthRealmDisable("Master");
}

TEST_F(FormsE2E, AnIdleSessionIsRefreshedAtThePrinterThenExpires)
{
    ASSERT_GE(dmSetUint32(cKeyBpSessionTimeout, 2, 0), 0); // two minutes, for every session
    std::string j = jar("idle");
    HeldClock held;
    Got first = curl(j, "http://10.9.9.1/form.html");
    ASSERT_EQ(first.code, "200");
    std::string id = cookieOf(j), token = tokenOf(first.body);
    ASSERT_FALSE(id.empty());
    // active on the card's pages for 30 s
    clockStep(30000);
    ASSERT_EQ(curl(j, "-o /dev/null http://10.9.9.1/form.html").code, "200");
    auto refreshed = [&] {
        for (const PrinterSessionService::Refresh &r : g_printer.refreshes())
            if (r.sessionId == id)
                return r.seconds >= 29 && r.seconds <= 31;
        return false;
    };
    EXPECT_GE(stepUntil(refreshed, 120000, 1000, 20), 0) << "no refresh of the 30 s reached the printer";
    // then idle beyond its two minutes: gone, and its token with it
    // (every other session is older and idle as well: the count reads the web task's cache)
    auto gone = [] { return ewaSessionCount() == 0; };
    EXPECT_GE(stepUntil(gone, 180000, 1000, 20), 0) << "the idle session did not expire";
    Got late = curl(j, "-d 'Count=3&CSRFToken=" + token + "' http://10.9.9.1/form.html");
    EXPECT_EQ(late.code, "400");
    EXPECT_EQ(dmGetUint32Or(cKeyBpSessionTimeout, 0, 0), 2u);
    EXPECT_EQ(curl(j, "-o /dev/null http://10.9.9.1/form.html").code, "200");
    EXPECT_NE(cookieOf(j), id) << "a new session";
}

TEST_F(FormsE2E, AClientOutsideTheAccessListGetsTheRefusalPage)
{
    static uint32_t denied, deniedIp;
    static hostAccessElement list[HOST_ACCESS_LIST_SIZE];
    const hostAccessElement listed = {inet_addr("10.9.9.0"), inet_addr("255.255.255.0")};
    ASSERT_EQ(dmCreateUint32(mirlKeyTcpStatConnsDenied, dmGetDefault, dmSetDefault, dmValDefault, 0, &denied, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpStatDeniedIP, dmGetDefault, dmSetDefault, dmValDefault, 0, &deniedIp, 1), 0);
    ASSERT_EQ(dmCreateStruct(mirlKeyAccessListEntries, dmGetDefaultArray, dmSetDefaultArray, nullptr, &listed,
                             sizeof listed, list, HOST_ACCESS_LIST_SIZE),
              0);
    ASSERT_EQ(dmSetStruct(mirlKeyAccessListEntries, &listed, sizeof listed, 0), 0);
    run("ip addr add 10.8.8.8/32 dev lo");
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebCheckACL, 1, 0), 0);
    for (const char *page : {"/form.html", "/"}) {
        Got outsider = curl(jar("outsider"), std::string("--interface 10.8.8.8 http://10.9.9.1") + page);
        EXPECT_EQ(outsider.code, "200") << page;
        EXPECT_NE(outsider.body.find("Access denied"), std::string::npos) << page << ": " << outsider.body;
    }
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpStatConnsDenied, 0, 0), 2u);
    EXPECT_EQ(dmGetIpAddrOr(mirlKeyTcpStatDeniedIP, 0, 0), inet_addr("10.8.8.8"));
    Got member = curl(jar("member"), "--interface 10.9.9.1 http://10.9.9.1/form.html");
    EXPECT_EQ(member.code, "200");
    EXPECT_EQ(member.body.find("Access denied"), std::string::npos);
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0), 0);
    Got open = curl(jar("outsider"), "--interface 10.8.8.8 http://10.9.9.1/form.html");
    EXPECT_EQ(open.body.find("Access denied"), std::string::npos) << "the list unchecked: everyone served";
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpStatConnsDenied, 0, 0), 2u);
}

TEST_F(FormsE2E, AMultipartUploadReachesItsFileSystemByteForByte)
{
    std::string j = jar("upload");
    Got page = curl(j, "http://10.9.9.1/upload.html");
    ASSERT_EQ(page.code, "200");
    std::string token = tokenOf(page.body);
    std::string raw = std::regex_replace(std::regex_replace(token, std::regex("%2B"), "+"), std::regex("%2F"), "/");
    std::string file = g_folder + "/image.bin", bytes;
    std::mt19937 rng(3);
    for (int i = 0; i < 300000; i++)
        bytes += (char)(rng() & 0xFF);
    std::ofstream(file, std::ios::binary) << bytes;
    int closes = g_uploadCloses;
    Got up = curl(j, "-F 'Label=two' -F '.Image=@" + file + "' -F 'CSRFToken=" + raw + "' http://10.9.9.1/upload.html");
    EXPECT_EQ(up.code, "303");
    EXPECT_EQ(g_uploadCloses, closes + 1);
    EXPECT_TRUE(g_upload == bytes) << "the upload differs: " << g_upload.size() << " of " << bytes.size() << " bytes";
}

} // namespace

namespace {

// Headless chromium (chromiumDriver.py over its DevTools protocol): the settings page opened,
// a value typed into the time-out field and the form submitted with its button, the page
// reloaded showing the value kept; a file chosen in the upload page's file input and sent.
TEST_F(FormsE2E, ChromiumChangesASettingAndUploadsAFile)
{
    std::string file = g_folder + "/chosen.bin", bytes;
    std::mt19937 rng(11);
    for (int i = 0; i < 100000; i++)
        bytes += (char)(rng() & 0xFF);
    std::ofstream(file, std::ios::binary) << bytes;
    g_upload.clear();
    CommandOutput out = commandRun(std::string("timeout 120 python3 ") + EWS_TEST_DIR +
                                   "/chromiumDriver.py http://10.9.9.1 Count 9 " + file + " " + g_folder);
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("\"title\": \"Settings\""), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("\"after_submit\": \"/form.html\""), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("\"after_reload\": \"9\""), std::string::npos) << out.text;
    EXPECT_EQ(dmGetUint32Or(cKeyBpSessionTimeout, 0, 0), 9u);
    EXPECT_NE(out.text.find("\"upload_page\": \"/upload.html\""), std::string::npos) << out.text;
    EXPECT_TRUE(g_upload == bytes) << "the upload differs: " << g_upload.size() << " of " << bytes.size() << " bytes";
}

} // namespace
