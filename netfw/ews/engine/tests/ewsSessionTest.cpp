// Sessions, tokens, roles and the form code below the request: the session cache (hash,
// insert, lookup, the bound, the sweep and its refreshes on the stepped clock), the session
// check's results, proxy-session records, the role table from JSON, the token check, the
// submit converters, and the form-data reader fed in random pieces.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../ewsFormData.h"
#include "cardUp.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmLib.h"
#include "ewsForm.h"
#include "ewsSession.h"
#include "fakeNet.h"
#include "iosLib.h"
#include "steppedClock.h"

namespace {

uint32_t g_tokenSwitch = 1;

// ---- the sweep and the refreshes, against a listener in place of the printer's service
struct RefreshListener {
    int fd = -1;
    uint16_t port = 0;
    std::thread t;
    std::mutex m;
    std::vector<std::string> requests;
    std::atomic<bool> stop{false};
    RefreshListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, (sockaddr *)&a, sizeof a) != 0 || ::listen(fd, 8) != 0 || getsockname(fd, (sockaddr *)&a, &n))
            return;
        port = ntohs(a.sin_port);
        t = std::thread([this] {
            while (!stop) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    return;
                std::string got;
                char buf[2048];
                while (got.find("\r\n\r\n") == std::string::npos) {
                    ssize_t r = ::recv(c, buf, sizeof buf, 0);
                    if (r <= 0)
                        break;
                    got.append(buf, (size_t)r);
                }
                const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
                ::close(c);
                std::lock_guard<std::mutex> l(m);
                requests.push_back(got);
            }
        });
    }
    ~RefreshListener()
    {
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (t.joinable())
            t.join();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(m);
        return requests.size();
    }
};

class Sessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        EXPECT_EQ(getCSRFStatus(), 1u) << "a token switch that cannot be read leaves checking on";
        ASSERT_EQ(dmCreateUint32(cKeyBpFormTokenSwitch, dmGetDefault, dmSetDefault, dmValDefault, 1, &g_tokenSwitch, 1),
                  0);
        fakeNetSetUp();
        // what lives for good: the pipes, the alarm, "EwsSessRefresh" and libcurl's own state
        curl_global_init(CURL_GLOBAL_DEFAULT);
        accountLockOutInit();
        // one refresh through "EwsSessRefresh": its pipe open and its first transfer made
        {
            RefreshListener warm;
            std::string service = "127.0.0.1:" + std::to_string(warm.port);
            ewaSessionServiceSet(service.c_str());
            ewaRefreshTARSKSession("warm", 100);
            for (int i = 0; i < 10000 && warm.count() < 1; i++)
                realPause(1000);
            ASSERT_EQ(warm.count(), 1u);
            ewaSessionServiceSet("127.0.0.1:2709");
        }
        char id[33];
        ewaGenerateUniqueId(id); // the random source's own state, at its first use
    }
    void SetUp() override
    {
        ewaSessionCacheInit();
        ewaRoleTableClear();
        dmSetUint32(cKeyBpFormTokenSwitch, 1, 0);
    }
    void TearDown() override
    {
        ewaSessionCacheShutdown();
        ewaSessionCacheInit();
        ewaRoleTableClear();
        EXPECT_EQ(ewaSessionCount(), 0u);
    }
};

// A request context with cookies, a URL and a scheme (freed with it).
struct Request {
    EwsContext_s c{};
    std::vector<EwsCookie> cookies;
    std::string url;
    Request(const char *id, const char *path = "/page.html", bool https = false) : url(path)
    {
        cookies.reserve(2);
        if (id != nullptr)
            cookies.push_back({nullptr, (char *)"sessionId", (char *)id});
        c.cookies = cookies.empty() ? nullptr : &cookies[0];
        c.url = &url[0];
        c.https = https ? 1 : 0;
    }
};

const char kRoles[] = R"({
  "BuiltInReadOnlyRoles": [
    {"DeviceRole": "deviceAdministrator", "DeviceRoleName": "Administrator", "Permissions": []},
    {"DeviceRole": "deviceGuest", "DeviceRoleName": "Guest", "Permissions": ["useEwsInformation"]}
  ],
  "BuiltInConfigurableRoles": [
    {"DeviceRole": "deviceUser", "DeviceRoleName": "User",
     "Permissions": ["useEwsInformation", "useEwsSettings", "useEwsQvWebServicesPages", "noSuchPermission"]}
  ],
  "CustomRoles": [
    {"DeviceRole": "printer", "DeviceRoleName": "Printer", "Permissions": ["useEwsPrintPages", "useEwsFaxPages"]},
    {"DeviceRole": "a-role-key-of-forty-characters-1234567890", "DeviceRoleName": "Long"},
    {"DeviceRoleName": "No key"}
  ]
})";

TEST_F(Sessions, CacheHashInsertLookupDelete)
{
    EXPECT_EQ(ewaSessionCacheHash(""), 0u);
    EXPECT_EQ(ewaSessionCacheHash("A"), (uint32_t)'A' % 32);
    // equal byte sums share a bucket and are both found; new records go to the head
    ASSERT_EQ(ewaSessionCacheHash("ab"), ewaSessionCacheHash("ba"));
    uint32_t b = ewaSessionCacheHash("ab");
    EwsSession *ab = ewaSessionAdd(nullptr, "ab");
    EwsSession *ba = ewaSessionAdd(nullptr, "ba");
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(ba, nullptr);
    EXPECT_EQ(ewaSessionBucket(b), ba);
    EXPECT_EQ(ewaSessionCacheHashLookup(b, "ab"), ab);
    EXPECT_EQ(ewaSessionCacheHashLookup(b, "ba"), ba);
    EXPECT_EQ(ewaSessionCacheHashLookup(b, "AB"), nullptr) << "ids are compared with case";
    EXPECT_EQ(ewaSessionAdd(nullptr, "ab"), ab) << "an id is added once";
    EXPECT_EQ(strlen(ab->FormValue), 32u);
    EXPECT_STRNE(ab->FormValue, ba->FormValue);
    ewaSessionCacheHashDelete(ba); // the head: the bucket moves to the next
    EXPECT_EQ(ewaSessionBucket(b), ab);
    ewaSessionDelete("ab");
    EXPECT_EQ(ewaSessionBucket(b), nullptr);
    EXPECT_EQ(ewaSessionCount(), 0u);

    // 127 characters stay whole; a longer id is cut to 127
    std::string id127(127, 'x'), id200(200, 'y');
    EXPECT_EQ(strlen(ewaSessionAdd(nullptr, id127.c_str())->SessionId), 127u);
    EwsSession *cut = ewaSessionAdd(nullptr, id200.c_str());
    EXPECT_EQ(std::string(cut->SessionId), std::string(127, 'y'));

    // unique ids: 32 Base64 characters
    char id[33];
    ewaGenerateUniqueId(id);
    EXPECT_EQ(strspn(id, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 32u) << id;
}

TEST_F(Sessions, CacheIsBoundedTheLongestIdleGoesFirst)
{
    HeldClock held;
    ewaSessionAdd(nullptr, "oldest");
    clockStep(1000);
    for (uint32_t i = 1; i < EWS_SESSION_MAX; i++)
        ewaSessionAdd(nullptr, ("s" + std::to_string(i)).c_str());
    ASSERT_EQ(ewaSessionCount(), EWS_SESSION_MAX);
    clockStep(1000);
    ASSERT_NE(ewaSessionAdd(nullptr, "s1"), nullptr);
    ewaSessionAdd(nullptr, "newcomer");
    EXPECT_EQ(ewaSessionCount(), EWS_SESSION_MAX);
    EXPECT_EQ(ewaSessionCacheHashLookup(ewaSessionCacheHash("oldest"), "oldest"), nullptr);
    EXPECT_NE(ewaSessionCacheHashLookup(ewaSessionCacheHash("newcomer"), "newcomer"), nullptr);
}

TEST_F(Sessions, ValidateResults)
{
    HeldClock held;
    ASSERT_GT(parseaccdata(kRoles), 0);
    int32_t user = getAccountPermissionIndexByRole("deviceUser");
    ASSERT_GE(user, 0);
    auto make = [&](const char *id, int32_t role, bool secure) {
        EwsSession *s = ewaSessionAdd(nullptr, id);
        s->userRolePermissionIndex = role;
        s->secure = secure;
        s->Validity = 300u * 100u;
        return s;
    };
    EwsSession *valid = make("valid", user, false);
    EwsSession *noRole = make("norole", -1, false);
    EwsSession *secure = make("secure", user, true);
    clockStep(400 * 1000); // idle beyond the validity
    EwsSession *fresh = make("fresh", user, false);
    uint32_t t0 = tickGet();
    struct Case {
        const char *what;
        const char *id;
        const char *url;
        bool https;
        uint32_t result;
    } cases[] = {
        {"no cookie", nullptr, "/a.html", false, EWS_SESSION_NO_COOKIE},
        {"unknown id", "nobody", "/a.html", false, EWS_SESSION_UNKNOWN},
        {"an HTTPS session over HTTP", "secure", "/a.html", false, EWS_SESSION_UNKNOWN},
        {"an HTTPS session over HTTPS", "secure", "/a.html", true, EWS_SESSION_EXPIRED},
        {"a session without role, however idle", "norole", "/a.html", false, EWS_SESSION_NO_ROLE},
        {"idle beyond its validity", "valid", "/a.html", false, EWS_SESSION_EXPIRED},
        {"within its validity", "fresh", "/a.html", false, EWS_SESSION_VALID},
    };
    for (const Case &k : cases) {
        Request r(k.id, k.url, k.https);
        EXPECT_EQ(ewaValidateSession(&r.c), k.result) << k.what;
        EXPECT_EQ(r.c.sessionResult, k.result) << k.what;
        EXPECT_EQ(r.c.sessionValid, k.result == EWS_SESSION_VALID ? 1u : 0u) << k.what;
        if (k.result == EWS_SESSION_VALID) {
            EXPECT_EQ(r.c.permissionSet, EWS_PERM_INFORMATION | EWS_PERM_SETTINGS | EWS_PERM_WEB_SERVICES);
        }
        if (k.result >= EWS_SESSION_NO_COOKIE) {
            EXPECT_EQ(r.c.sessionId, nullptr) << k.what;
        }
    }
    EXPECT_EQ(noRole->ZVKAccessTime, t0) << "a session without role is touched";
    EXPECT_EQ(valid->ZVKAccessTime + 400u * 100u, t0) << "an expired session keeps its times";
    EXPECT_NE(ewaSessionCacheHashLookup(ewaSessionCacheHash("valid"), "valid"), nullptr) << "and its record";
    EXPECT_EQ(secure->ZVKAccessTime + 400u * 100u, t0);

    // the card's pages move the card's time; the printer's pages both; the message summary none
    clockStep(1000);
    uint32_t t1 = tickGet();
    Request page("fresh", "/settings.html");
    ewaValidateSession(&page.c);
    EXPECT_EQ(fresh->ZVKAccessTime, t1);
    EXPECT_EQ(fresh->TARSKAccessTime, t0);
    clockStep(1000);
    Request printer("fresh", "/qv/device/Settings");
    ewaValidateSession(&printer.c);
    EXPECT_EQ(fresh->TARSKAccessTime, tickGet());
    clockStep(1000);
    Request summary("fresh", "/qv/device/MessageCenter/Summary");
    uint32_t before = fresh->ZVKAccessTime;
    EXPECT_EQ(ewaValidateSession(&summary.c), (uint32_t)EWS_SESSION_VALID);
    EXPECT_EQ(fresh->ZVKAccessTime, before);
    (void)secure;
}

TEST_F(Sessions, ProxySessionRecords)
{
    ASSERT_GT(parseaccdata(kRoles), 0);
    Request r(nullptr, "/a.html", true);
    EwsProxySession p{};
    p.state = EWS_PROXY_AUTHORIZED;
    p.validity = 120500; // ms
    snprintf(p.userName, sizeof p.userName, "%s", std::string(300, 'u').c_str());
    snprintf(p.displayName, sizeof p.displayName, "Jo");
    p.roleIndex = getAccountPermissionIndexByRole("printer");
    ewaSessionHandle(&r.c, "id1", &p);
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash("id1"), "id1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Validity, 12050u);
    EXPECT_EQ(strlen(s->userName), 255u);
    EXPECT_STREQ(s->DisplayName, "Jo");
    EXPECT_EQ(s->secure, 1u);
    EXPECT_EQ(getAccountPermissionSetByIndex(s->userRolePermissionIndex), EWS_PERM_PRINT | EWS_PERM_FAX);
    p.validity = 0; // leaves the validity
    ewaSessionHandle(&r.c, "id1", &p);
    EXPECT_EQ(s->Validity, 12050u);
    ewaSessionCacheRemoveForUser(std::string(255, 'u').c_str());
    EXPECT_EQ(ewaSessionCount(), 0u);
    ewaSessionHandle(&r.c, "id2", &p);
    p.state = EWS_PROXY_DELETED;
    ewaSessionHandle(&r.c, "id2", &p);
    EXPECT_EQ(ewaSessionCount(), 0u);

    updateSessionValidity(5);
    ewaSessionAdd(nullptr, "a");
    updateSessionValidity(5);
    EXPECT_EQ(ewaSessionBucket(ewaSessionCacheHash("a"))->Validity, 30000u);
}

TEST_F(Sessions, RoleTable)
{
    EXPECT_EQ(getAccountPermissionSetByIndex(-1), 0u);
    EXPECT_EQ(parseaccdata(kRoles), 6);
    EXPECT_EQ(getAccountPermissionSet("deviceAdministrator"), 0xFFFFFFFFu) << "whatever its list";
    EXPECT_EQ(getAccountPermissionSet("deviceGuest"), EWS_PERM_INFORMATION);
    EXPECT_EQ(getAccountPermissionSet("printer"), 0xA0u);
    EXPECT_EQ(getAccountPermissionSet("nobody"), 0u);
    EXPECT_EQ(getAccountPermissionIndexByRole("nobody"), -1);
    int32_t cut = getAccountPermissionIndexByRole("a-role-key-of-forty-characters-");
    ASSERT_GE(cut, 0) << "a key of 40 characters is kept as 31";
    EXPECT_EQ(getAccountPermissionSetByIndex(cut), 0u) << "no Permissions: none";
    EXPECT_EQ(getAccountPermissionSetByIndex(-1), 0u);
    EXPECT_EQ(getAccountPermissionSetByIndex(6), 0u);
    EXPECT_EQ(webServiceTabPermissionAvailable(), 1);

    // a text without the arrays, or with empty ones, leaves the table as it was
    EXPECT_EQ(parseaccdata(R"({"Other": []})"), 0);
    EXPECT_EQ(parseaccdata(R"({"CustomRoles": []})"), 0);
    EXPECT_EQ(parseaccdata("not json"), 0);
    EXPECT_EQ(ewaRoleCount(), 6u);

    // eleven roles all fit; the table is replaced whole
    std::string many = R"({"CustomRoles": [)";
    for (int i = 0; i < 11; i++)
        many += std::string(i ? "," : "") + R"({"DeviceRole": "r)" + std::to_string(i) +
                R"(", "Permissions": ["useEwsSecurity"]})";
    many += "]}";
    EXPECT_EQ(parseaccdata(many.c_str()), 11);
    EXPECT_EQ(ewaRoleCount(), 11u);
    EXPECT_EQ(getAccountPermissionSet("r10"), EWS_PERM_SECURITY);
    EXPECT_EQ(getAccountPermissionIndexByRole("deviceGuest"), -1);
    EXPECT_EQ(webServiceTabPermissionAvailable(), 0);
}

TEST_F(Sessions, BasicOnlyPagesAreWholeSegments)
{
    struct Case {
        const char *url;
        uint32_t result;
        int allowed;
    } cases[] = {
        {"/websecurity/cert_info.html", EWS_SESSION_NO_COOKIE, 1},
        {"/snmp_creds.html", EWS_SESSION_NO_COOKIE, 1},
        {"/snmp_creds.html/x", EWS_SESSION_NO_COOKIE, 1},
        {"/websecurity/cert_info.html", EWS_SESSION_UNKNOWN, 0},
        {"/websecurity/cert_info.htmlx", EWS_SESSION_NO_COOKIE, 0},
        {"/websecurity/cert_info.html.evil", EWS_SESSION_NO_COOKIE, 0},
        {"/x_snmp_creds.html", EWS_SESSION_NO_COOKIE, 0},
        {"/settings.html", EWS_SESSION_NO_COOKIE, 0},
    };
    for (const Case &k : cases) {
        Request r(nullptr, k.url);
        EXPECT_EQ(allowURLThroughBasicAuthentication(&r.c, k.result), k.allowed) << k.url << " " << k.result;
    }
}

TEST_F(Sessions, TokenCheck)
{
    EwsSession *a = ewaSessionAdd(nullptr, "a");
    EwsSession *b = ewaSessionAdd(nullptr, "b");
    std::string tokenA = a->FormValue, tokenB = b->FormValue;
    Request ra("a"), none(nullptr), gone("b");
    ewaValidateSession(&ra.c);
    ewaValidateSession(&none.c);
    ewaValidateSession(&gone.c);
    ewaSessionDelete("b");
    char buffer[33];
    EXPECT_EQ(std::string(ewaGetHiddenFormValue(&ra.c, buffer, sizeof buffer)), tokenA);
    EXPECT_EQ(std::string(ewaGetHiddenFormValue(&none.c, buffer, sizeof buffer)), "");
    struct Case {
        const char *what;
        Request *r;
        std::string value;
        int accepted;
    } on[] = {
        {"the session's token", &ra, tokenA, 1},
        {"another session's token", &ra, tokenB, 0},
        {"the token and more", &ra, tokenA + "x", 0},
        {"a prefix of it", &ra, tokenA.substr(0, 31), 0},
        {"empty", &ra, "", 0},
        {"no session", &none, tokenA, 0},
        {"a session swept away", &gone, tokenB, 0},
    };
    for (const Case &k : on)
        EXPECT_EQ(ewaCompareFormHiddenValue(&k.r->c, k.value.c_str()), k.accepted) << "on: " << k.what;
    dmSetUint32(cKeyBpFormTokenSwitch, 0, 0);
    EXPECT_EQ(ewaCompareFormHiddenValue(&ra.c, ""), 1) << "off: an empty field";
    EXPECT_EQ(ewaCompareFormHiddenValue(&ra.c, tokenA.c_str()), 0) << "off: a value";
    EXPECT_EQ(std::string(ewaGetHiddenFormValue(&ra.c, buffer, sizeof buffer)), "") << "off: served empty";
}

TEST_F(Sessions, SweepExpiresAndRefreshes)
{
    RefreshListener printer;
    ASSERT_NE(printer.port, 0);
    std::string service = "127.0.0.1:" + std::to_string(printer.port);
    ewaSessionServiceSet(service.c_str());
    HeldClock held;
    EXPECT_EQ(ewaSessionAlarmTicks(), 0u) << "no sessions: no alarm";
    EwsSession *a = ewaSessionAdd(nullptr, "alpha");
    EwsSession *b = ewaSessionAdd(nullptr, "beta");
    EwsSession *s = ewaSessionAdd(nullptr, "short");
    a->userRolePermissionIndex = b->userRolePermissionIndex = s->userRolePermissionIndex = 0;
    s->Validity = 50 * 100; // under a minute: never refreshed
    EXPECT_EQ(ewaSessionAlarmTicks(), 50u * 100u) << "the short one's end comes first";
    ewaSessionDelete("short");
    EXPECT_EQ(ewaSessionAlarmTicks(), 240u * 100u + 1u) << "a minute before the printer's copy expires";
    // both active on the card's pages for 100 s, then idle
    clockStep(100 * 1000);
    Request ra("alpha"), rb("beta");
    ewaValidateSession(&ra.c);
    ewaValidateSession(&rb.c);
    clockStep(141 * 1000);
    ewaSessionSweep();
    EXPECT_EQ(a->TARSKAccessTime, a->ZVKAccessTime);
    for (int i = 0; i < 10000 && printer.count() < 2; i++)
        realPause(1000);
    {
        std::lock_guard<std::mutex> l(printer.m);
        ASSERT_EQ(printer.requests.size(), 2u);
        std::string both = printer.requests[0] + printer.requests[1];
        for (const char *id : {"alpha", "beta"})
            EXPECT_NE(both.find(std::string("\r\nCookie: sessionId=") + id + "\r\n"), std::string::npos) << both;
        for (const std::string &r : printer.requests) {
            EXPECT_EQ(r.compare(0, 6, "PUT / "), 0) << r;
            EXPECT_NE(r.find("\r\nQV-Proxy-Session: Validity=100\r\n"), std::string::npos) << r;
            EXPECT_NE(r.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << r;
        }
    }
    // idle beyond the validity: one sweep removes both
    clockStep(201 * 1000);
    ewaSessionSweep();
    EXPECT_EQ(ewaSessionCount(), 0u);
    ewaSessionServiceSet("127.0.0.1:2709");
}

// ---- submit converters
struct Conv {
    uint32_t type;
    const char *text;
    int result;
    uint8_t status; // the status after, from 0
    uint32_t value;
};

TEST(Forms, SubmitConverters)
{
    const Conv cases[] = {
        {EWS_FIELD_UDECIMAL, "0", 0, 0x10, 0},
        {EWS_FIELD_UDECIMAL, "4294967295", 0, 0x10, 0xFFFFFFFFu},
        {EWS_FIELD_UDECIMAL, "-5", 16, 0x20, 0},
        {EWS_FIELD_UDECIMAL, "4294967296", 16, 0x20, 0},
        {EWS_FIELD_UDECIMAL, "12a", 16, 0x20, 0},
        {EWS_FIELD_UDECIMAL, "", 16, 0x20, 0},
        {EWS_FIELD_UDECIMAL, " 1", 16, 0x20, 0},
        {EWS_FIELD_DECIMAL, "-2147483648", 0, 0x10, 0x80000000u},
        {EWS_FIELD_DECIMAL, "2147483647", 0, 0x10, 0x7FFFFFFFu},
        {EWS_FIELD_DECIMAL, "2147483648", 16, 0x20, 0},
        {EWS_FIELD_DECIMAL, "-2147483649", 16, 0x20, 0},
        {EWS_FIELD_DECIMAL, "-7", 0, 0x10, (uint32_t)-7},
        {EWS_FIELD_HEX, "ffffffff", 0, 0x10, 0xFFFFFFFFu},
        {EWS_FIELD_HEX, "1A", 0, 0x10, 0x1A},
        {EWS_FIELD_HEX, "100000000", 16, 0x20, 0},
        {EWS_FIELD_HEX, "0x10", 16, 0x20, 0},
        {EWS_FIELD_HEX, "g", 16, 0x20, 0},
        {EWS_FIELD_DOTTED_IP, "255.255.255.0", 0, 0x10, 0xFFFFFF00u},
        {EWS_FIELD_DOTTED_IP, "10.0.0.1", 0, 0x10, 0x0A000001u},
        {EWS_FIELD_DOTTED_IP, "256.1.1.1", 16, 0x20, 0},
        {EWS_FIELD_DOTTED_IP, "1.2.3", 16, 0x20, 0},
        {EWS_FIELD_DOTTED_IP, "1.2.3.4.", 16, 0x20, 0},
        {EWS_FIELD_DOTTED_IP, "1..3.4", 16, 0x20, 0},
        {EWS_FIELD_DOTTED_IP, "0001.2.3.4", 16, 0x20, 0},
        {EWS_FIELD_CHECKBOX, "on", 0, 0x10, 1},
        {EWS_FIELD_CHECKBOX, "", 0, 0x10, 1},
    };
    for (const Conv &k : cases) {
        EwsSubmitFn conv = ewsFieldSubmitter(k.type);
        ASSERT_NE(conv, nullptr) << k.type;
        EwsFormField f{};
        f.type = k.type;
        uint8_t value[8] = {};
        uint8_t status = 0;
        EXPECT_EQ(conv(nullptr, &f, value, &status, k.text), k.result) << k.type << " " << k.text;
        EXPECT_EQ(status, k.status) << k.type << " " << k.text;
        uint32_t v;
        memcpy(&v, value, 4);
        EXPECT_EQ(v, k.value) << k.type << " " << k.text;
    }
    // types without a submit converter
    for (uint32_t t : {0u, 2u, 4u, 8u, 12u, 14u, 23u, 24u, 26u, 30u})
        EXPECT_EQ(ewsFieldSubmitter(t), nullptr) << t;
}

TEST(Forms, TextConverterKeepsTheFirstValue)
{
    EwsSubmitFn conv = ewsFieldSubmitter(EWS_FIELD_TEXT);
    EwsFormField f{};
    f.type = EWS_FIELD_TEXT;
    uint8_t value[8] = {};
    uint8_t status = 0;
    EXPECT_EQ(conv(nullptr, &f, value, &status, "first"), 0);
    EXPECT_EQ(status, EWS_FIELD_RECEIVED | EWS_FIELD_OWNED);
    EXPECT_EQ(conv(nullptr, &f, value, &status, "second"), 3);
    EXPECT_TRUE(status & EWS_FIELD_ERROR);
    char *text;
    memcpy(&text, value, sizeof text);
    EXPECT_STREQ(text, "first");
    ewFieldFreeText(nullptr, &f, value);
    uint8_t empty = 0;
    EXPECT_EQ(conv(nullptr, &f, value, &empty, ""), 0);
    EXPECT_EQ(empty, EWS_FIELD_RECEIVED) << "the shared empty text owns nothing";
}

TEST(Forms, DynamicMultiSelectHoldsItsLargestCount)
{
    // three numbers at most; the count at offset 8 of the value area
    EwsDynamicSelect select = {EWS_FIELD_DECIMAL, nullptr, {8, 3}};
    EwsFormField f{};
    f.type = EWS_FIELD_DYNAMIC_MULTI;
    f.arg = &select;
    uint8_t values[16] = {};
    EwsFormState st{};
    st.values = st.valueBase = st.statusBase = values;
    EwsContext_s c{};
    c.later = &st;
    EwsSubmitFn conv = ewsFieldSubmitter(EWS_FIELD_DYNAMIC_MULTI);
    uint8_t status = 0;
    EXPECT_EQ(conv(&c, &f, values, &status, "7"), 0);
    EXPECT_EQ(conv(&c, &f, values, &status, "x"), 16) << "a bad element";
    EXPECT_EQ(status & EWS_FIELD_ERROR, EWS_FIELD_ERROR);
    EXPECT_EQ(conv(&c, &f, values, &status, "9"), 16) << "in error from then on";
    status &= (uint8_t)~EWS_FIELD_ERROR;
    EXPECT_EQ(conv(&c, &f, values, &status, "-2"), 0);
    EXPECT_EQ(conv(&c, &f, values, &status, "5"), 0);
    EXPECT_EQ(conv(&c, &f, values, &status, "6"), 4) << "the fourth value";
    EXPECT_EQ(status & EWS_FIELD_ERROR, EWS_FIELD_ERROR);
    int32_t *elements;
    memcpy(&elements, values, sizeof elements);
    uint32_t count;
    memcpy(&count, values + 8, 4);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(elements[0], 7);
    EXPECT_EQ(elements[1], -2);
    EXPECT_EQ(elements[2], 5);
    EXPECT_TRUE(status & EWS_FIELD_OWNED);
    ewFieldFreeDynamicMultiSel(&c, &f, values);
    c.later = nullptr;
}

// ---- the form-data reader
struct Recorder : ews::FormDataSink {
    std::vector<std::string> fields;
    std::string upload;
    std::vector<std::string> parts;
    int refuseField = 0;
    int field(const char *name, const char *value) override
    {
        fields.push_back(std::string(name) + "=" + value);
        return refuseField;
    }
    int uploadBegin(const ews::FormPart &p) override
    {
        parts.push_back(std::string(p.name) + "|" + p.fileName + "|" + p.type + "|" + std::to_string(p.length));
        return 0;
    }
    void uploadData(const uint8_t *b, size_t n) override { upload.append((const char *)b, n); }
    void uploadEnd() override { parts.back() += "|end"; }
};

// Feeds body in random pieces (seeded) and ends it: the reader's last result.
int feedInPieces(ews::FormDataReader &reader, const std::string &body, uint32_t seed, bool finish = true)
{
    std::mt19937 rng(seed);
    size_t at = 0;
    int r = ews::FormDataReader::kMore;
    while (at < body.size() && (r == ews::FormDataReader::kMore || r == ews::FormDataReader::kDone)) {
        size_t n = 1 + rng() % 23;
        if (n > body.size() - at)
            n = body.size() - at;
        r = reader.feed((const uint8_t *)body.data() + at, n);
        at += n;
    }
    if (finish && (r == ews::FormDataReader::kMore || r == ews::FormDataReader::kDone))
        r = reader.finish();
    return r;
}

TEST(FormData, UrlEncodedInAnySplit)
{
    struct Case {
        const char *body;
        int result;
        std::vector<std::string> fields;
    } cases[] = {
        {"a=1&b=two+words&c=%41%2b%zz&d=", 1, {"a=1", "b=two words", "c=A+%zz", "d="}},
        {"name%3D=%26", 1, {"name==&"}},
        {"&&a=1&", 1, {"a=1"}},
        {"", 1, {}},
        {"a=1\r\n", 400, {"a=1"}},
        {"a=1 b=2", 400, {"a=1"}},
        {"novalue", 400, {}},
        {"a&b=1", 400, {}},
        {"a=1\n", 1, {"a=1"}}, // a line break as the last byte ends the data
    };
    for (const Case &k : cases)
        for (uint32_t seed = 1; seed < 40; seed++) {
            Recorder rec;
            ews::FormDataReader reader;
            ASSERT_TRUE(reader.start(&rec, nullptr));
            EXPECT_EQ(feedInPieces(reader, k.body, seed), k.result) << k.body << " seed " << seed;
            EXPECT_EQ(rec.fields, k.fields) << k.body << " seed " << seed;
        }
    // names and values are bounded
    Recorder rec;
    ews::FormDataReader reader;
    reader.start(&rec, nullptr);
    std::string big = "v=" + std::string(ews::FormDataReader::kMaxField + 1, 'x');
    EXPECT_EQ(feedInPieces(reader, big, 7), 413);
    reader.start(&rec, nullptr);
    EXPECT_EQ(feedInPieces(reader, "v=" + std::string(ews::FormDataReader::kMaxField, 'x'), 7), 1);
    // the sink's refusal ends the body with its answer
    Recorder refusing;
    refusing.refuseField = 400;
    reader.start(&refusing, nullptr);
    EXPECT_EQ(feedInPieces(reader, "a=1&b=2", 3), 400);
    EXPECT_EQ(refusing.fields.size(), 1u);
}

TEST(FormData, MultipartInAnySplit)
{
    std::string file;
    for (int i = 0; i < 3000; i++)
        file += (char)(i * 7 + i / 13); // every byte value, CR, LF and dashes among them
    file += "\r\n--boun\r\n-"; // begins like the boundary but is not it
    const std::string body =
        "preamble --bound not at a line start\r\n"
        "--bound\r\n"
        "Content-Disposition: form-data; name=\"host\"\r\n\r\n"
        "printer-1\r\n"
        "--bound\r\n"
        "content-disposition: form-data;\r\n"
        "\tname=\".firmware\"; filename=\"fw.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Length: 3009\r\n\r\n" +
        file +
        "\r\n--bound\r\n"
        "Content-Disposition: form-data; name=\"CSRFToken\"\r\n\r\n"
        "tok\r\n"
        "--bound--\r\n"
        "epilogue, ignored";
    for (uint32_t seed = 1; seed < 60; seed++) {
        Recorder rec;
        ews::FormDataReader reader;
        ASSERT_TRUE(reader.start(&rec, "bound"));
        EXPECT_EQ(feedInPieces(reader, body, seed), 1) << "seed " << seed;
        EXPECT_EQ(rec.fields, (std::vector<std::string>{"host=printer-1", "CSRFToken=tok"})) << "seed " << seed;
        ASSERT_EQ(rec.parts.size(), 1u);
        EXPECT_EQ(rec.parts[0], "firmware|fw.bin|application/octet-stream|3009|end");
        EXPECT_TRUE(rec.upload == file) << "seed " << seed << ": the upload differs";
    }
    struct Bad {
        const char *what;
        std::string body;
        int result;
    } bad[] = {
        {"no final boundary", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b\r\n", 400},
        {"the body ends inside a part", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", 400},
        {"a header line without a colon", "--b\r\nnonsense\r\n\r\n1\r\n--b--\r\n", 400},
        {"a header line too long", "--b\r\nX-A: " + std::string(2000, 'a') + "\r\n\r\n1\r\n--b--\r\n", 400},
        {"a value too long",
         "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(5000, 'v') + "\r\n--b--\r\n", 413},
    };
    for (const Bad &k : bad) {
        Recorder rec;
        ews::FormDataReader reader;
        ASSERT_TRUE(reader.start(&rec, "b"));
        EXPECT_EQ(feedInPieces(reader, k.body, 5), k.result) << k.what;
    }
    ews::FormDataReader reader;
    Recorder rec;
    EXPECT_FALSE(reader.start(&rec, ""));
    EXPECT_FALSE(reader.start(&rec, std::string(71, 'b').c_str()));
}

} // namespace
