// The route answers and the address checks over the data manager: a card at 10.1.2.3/24 with
// a gateway, IPv6 prefixes and routers of the test's own; address texts, admissions, valid
// destinations.
#include <arpa/inet.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "printed.h"
#include "sslProxy.h"

namespace {

uint32_t g_ip, g_mask, g_gateway, g_v6State, g_mode, g_debugMode;
qvIPv6AddrInfo_t g_v6Addrs[7];
std::string g_prefixList; // records of qvInaddr6p_t
int g_routers; // default routers reported
bool g_prefixFails;

int prefixes(qvInaddr6p_t *array, int size)
{
    if (g_prefixFails)
        return -1;
    if (size < (int)g_prefixList.size())
        return (int)g_prefixList.size();
    memcpy(array, g_prefixList.data(), g_prefixList.size());
    return (int)g_prefixList.size();
}

int routers(qvIPv6RouterInfo_t *array, int size)
{
    int need = g_routers * (int)sizeof(qvIPv6RouterInfo_t);
    if (size < need)
        return need;
    memset(array, 0, (size_t)need);
    return need;
}

void addPrefix(const char *text, int bits)
{
    qvInaddr6p_t p{};
    inet_pton(AF_INET6, text, p.addr);
    p.prefixLen = (uint16_t)bits;
    g_prefixList.append((const char *)&p, sizeof p);
}

std::string packet(uint8_t command, const std::string &data)
{
    uint32_t l = (uint32_t)data.size();
    std::string p(1, (char)command);
    p += (char)(l >> 24);
    p += (char)(l >> 16);
    p += (char)(l >> 8);
    p += (char)l;
    return p + data;
}

int route(uint8_t command, const std::string &data)
{
    std::string p = packet(command, data);
    return processRouteBuffer((const uint8_t *)p.data(), (int)p.size());
}

class Routes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        {
            Printed quiet;
            ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        }
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, 0, &g_ip, 1), 0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigSubnetMask, dmGetDefault, dmSetDefault, nullptr, 0, &g_mask, 1), 0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigDefaultGw, dmGetDefault, dmSetDefault, nullptr, 0, &g_gateway, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigTCPIPv6State, dmGetDefault, dmSetDefault, nullptr, 0, &g_v6State, 1),
                  0);
        ASSERT_EQ(dmCreateUint32(cKeySuDeviceExecutionMode, dmGetDefault, dmSetDefault, nullptr, 0, &g_mode, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeySuDebugExecMode, dmGetDefault, dmSetDefault, nullptr, 0, &g_debugMode, 1), 0);
        static const qvIPv6AddrInfo_t none[7] = {};
        ASSERT_EQ(dmCreateStruct(mirlKeyTcpConfigIPv6Addrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, none,
                                 sizeof none[0], g_v6Addrs, 7),
                  0);
        routeValidConnectIpv6(prefixes, routers);
    }
    static void TearDownTestSuite()
    {
        routeValidConnectIpv6(nullptr, nullptr);
        Printed quiet;
        dmShutdown();
    }
    void SetUp() override
    {
        g_ip = inet_addr("10.1.2.3");
        g_mask = inet_addr("255.255.255.0");
        g_gateway = inet_addr("10.1.2.1");
        g_v6State = 1;
        g_mode = 0;
        qvIPv6AddrInfo_t own[7] = {};
        inet_pton(AF_INET6, "fe80::1234", own[0].addr.addr);
        own[0].state = 1;
        for (uint32_t k = 0; k < 7; k++)
            ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &own[k], sizeof own[k], k), 0);
        g_prefixList.clear();
        addPrefix("2001:db8:1::", 64);
        addPrefix("2001:db8:2:80::", 57);
        g_routers = 1;
        g_prefixFails = false;
    }
};

TEST_F(Routes, Answers)
{
    struct Case {
        uint8_t command;
        std::string data;
        int answer;
        void (*setup)();
    } cases[] = {
        {2, "10.1.2.77", 100, nullptr},
        {2, "10.1.2.77/8", 100, nullptr}, // the prefix is taken and ignored
        {2, "192.0.2.5", 101, nullptr},
        {2, "192.0.2.5", 14, [] { g_gateway = 0; }},
        {2, "192.0.2.5", 14, [] { g_gateway = inet_addr("255.255.255.255"); }},
        {2, "224.0.0.1", 2, nullptr},
        {2, "0.0.0.0", 2, nullptr},
        {2, "no-letters-here", 2, nullptr},
        {2, "::1", 2, nullptr},
        {2, "fe80::1234", 2, nullptr}, // the card's own
        {2, "2001:db8:1::99", 100, nullptr},
        {2, "2001:db8:2:ff::1", 100, nullptr}, // within the 57 bits
        {2, "2001:db8:2:7f::1", 101, nullptr}, // bit 57 differs: off-link, routed
        {2, "2001:db8:9::1", 101, nullptr},
        {2, "2001:db8:9::1", 14, [] { g_routers = 0; }}, // off-link, no router: no route
        {2, "2001:db8:9::1", 12, [] { g_prefixFails = true; }},
        {2, "2001:db8:9::1", 12, [] { g_prefixList.assign(21 * sizeof(qvInaddr6p_t), '\0'); }},
        {1, "10.1.2.9", 100, nullptr}, // a numeric name resolves as itself
        {1, "192.0.2.5", 101, [] { g_v6State = 0; }},
        {1, "", 1, nullptr},
        {1, std::string("10.1.2.9\0evil", 13), 1, nullptr},
        {1, "224.0.0.1", 1, nullptr}, // resolved, but no valid destination
        {1, "no-such-host.invalid", 13, nullptr},
        {200, "", 0, nullptr},
        {7, "x", 9, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.setup != nullptr)
            c.setup();
        Printed quiet;
        EXPECT_EQ(route(c.command, c.data), c.answer) << (int)c.command << " " << c.data;
    }
    // Requests that are not one whole packet.
    EXPECT_EQ(processRouteBuffer((const uint8_t *)"\x02\x00", 2), 0);
    std::string cut = packet(2, "10.1.2.77");
    cut.pop_back();
    Printed quiet;
    EXPECT_EQ(processRouteBuffer((const uint8_t *)cut.data(), (int)cut.size()), 11);
    EXPECT_EQ(processRouteBuffer((const uint8_t *)(cut + "7x").data(), (int)cut.size() + 2), 11);
}

TEST_F(Routes, PrefixCompare)
{
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0xff}, b[16] = {0x20, 0x01, 0x0d, 0xb8, 0xf0};
    EXPECT_EQ(compare_prefix(a, b, 32), 1);
    EXPECT_EQ(compare_prefix(a, b, 36), 1);
    EXPECT_EQ(compare_prefix(a, b, 37), 0);
    EXPECT_EQ(compare_prefix(a, b, 0), 1);
    EXPECT_EQ(compare_prefix(a, a, 128), 1);
    EXPECT_EQ(compare_prefix(a, a, 200), 1); // bounded to the address
}

TEST_F(Routes, AddressTexts)
{
    struct Case {
        const char *text;
        int size, result, family, prefix, sizeAfter;
    } cases[] = {
        {"10.1.2.3/24", 128, 1, 2, 24, 16},
        {"10.1.2.3/33", 128, 0, 0, 0, 128},
        {"fe80::1/129", 128, 0, 0, 0, 128},
        {"fe80::1/128", 128, 1, 28, 128, 28},
        {"10.1.2.3/1024", 128, 0, 0, 0, 128},
        {"10.1.2.3/2a", 128, 0, 0, 0, 128},
        {"10.1.2.3/", 128, 1, 2, 0, 16},
        {"printer", 128, 0, 0, 0, 128},
        {"2001:db8::5", 128, 1, 28, 0, 28},
        {"2001:db8::5", 16, 0, 0, 0, 16},
        {"", 128, 0, 0, 0, 128},
    };
    for (const Case &c : cases) {
        rtos_sockaddr_storage a{};
        int size = c.size, prefix = -1;
        Printed quiet;
        EXPECT_EQ(mirl_inet_verify_addr(c.text, (rtos_sockaddr *)&a, &size, &prefix), c.result) << c.text;
        EXPECT_EQ(a.ss_family, c.family) << c.text;
        EXPECT_EQ(size, c.sizeAfter) << c.text;
        if (c.result == 1) {
            EXPECT_EQ(prefix, c.prefix) << c.text;
        }
    }
    std::string longText(65, '1');
    int size = 128;
    rtos_sockaddr_storage a{};
    Printed quiet;
    EXPECT_EQ(mirl_inet_verify_addr(longText.c_str(), (rtos_sockaddr *)&a, &size, nullptr), 0);
    EXPECT_EQ(mirl_inet_verify_addr("10.1.2.3", (rtos_sockaddr *)&a, nullptr, nullptr), 0);
    EXPECT_EQ(mirl_inet_verify_addr("10.1.2.3", nullptr, nullptr, nullptr), 1);
}

TEST_F(Routes, ValidDestinations)
{
    struct Case {
        const char *text;
        int valid;
    } v4[] = {{"224.0.0.1", 0}, {"239.255.255.255", 0}, {"223.255.255.255", 1}, {"240.0.0.1", 1},
              {"127.0.0.1", 1}, {"0.0.0.0", 0},         {"255.255.255.255", 0}},
      v6[] = {{"::1", 0}, {"ff02::1", 0}, {"fe80::1234", 0}, {"::", 0}, {"fe80::1235", 1}, {"2001:db8::1", 1}};
    for (const Case &c : v4)
        EXPECT_EQ(validIp4(inet_addr(c.text)), c.valid) << c.text;
    for (const Case &c : v6) {
        uint8_t a[16];
        inet_pton(AF_INET6, c.text, a);
        EXPECT_EQ(validIp6(a), c.valid) << c.text;
    }
    EXPECT_EQ(mirl_inet_preferred_family(), 28);
    g_v6State = 0;
    EXPECT_EQ(mirl_inet_preferred_family(), 2);
}

TEST_F(Routes, PeerAdmission)
{
    auto peer = [](const char *text) {
        rtos_sockaddr_in a{};
        a.sin_len = sizeof a;
        a.sin_family = 2;
        a.sin_addr.s_addr = inet_addr(text);
        return isExternalIp((const rtos_sockaddr *)&a);
    };
    rtos_sockaddr_in6 six{};
    six.sin6_len = sizeof six;
    six.sin6_family = 28;
    EXPECT_EQ(peer("127.0.0.1"), 0);
    EXPECT_EQ(peer("10.1.2.3"), 0);
    EXPECT_EQ(peer("10.1.2.4"), 1);
    EXPECT_EQ(isExternalIp((const rtos_sockaddr *)&six), 1);
    g_ip = 0; // no address of its own: only the loopback
    EXPECT_EQ(peer("0.0.0.0"), 1);
    g_mode = 2;
    EXPECT_EQ(peer("10.1.2.4"), 0);
    EXPECT_EQ(isExternalIp((const rtos_sockaddr *)&six), 0);
}

} // namespace
