// The system-information requests: the request's bounds and each id's arguments (plain code),
// then every id of the table against the data manager with known values, the sets (IPv4
// through a session, firewall entries) and the worker's order, on the card's platform.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys32.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "dmTestSupport.h"
#include "eventually.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmService.h"
#include "vslBytes.h"
#include "xip2Msg.h"
#include "xip2SysInfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes be(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((uint8_t)(w >> s));
    return b;
}
Bytes text(const char *t, size_t size = 0)
{
    Bytes b(t, t + strlen(t) + 1);
    if (size > b.size())
        b.resize(size, 0);
    return b;
}
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A request as the intake leaves it (host-order words from 12 on) in a copy of 4096 bytes.
struct Request {
    uint8_t bytes[kSysInfoCopy] = {};
    size_t size = 0;
    Request(uint32_t operation, uint32_t id, const Bytes &data, int32_t lengthDelta = 0)
    {
        bytes[0] = kXip2SysInfoReq;
        uint32_t words[4] = {operation, 0, id, (uint32_t)((int32_t)data.size() + lengthDelta)};
        memcpy(bytes + 12, words, sizeof words);
        if (!data.empty())
            memcpy(bytes + 28, data.data(), data.size());
        size = 28 + data.size();
    }
    uint32_t status() const { return word(16); }
    uint32_t length() const { return word(24); }
    uint32_t word(size_t at) const
    {
        uint32_t v;
        memcpy(&v, bytes + at, 4);
        return v;
    }
    Bytes data() const { return Bytes(bytes + 28, bytes + 28 + (length() < 4068 ? length() : 0)); }
};

// ---------------------------------------------------------------- the plain part

TEST(SysInfoRequest, TheDataLengthStaysWithinTheMessage)
{
    struct Case {
        const char *what;
        size_t data;
        int32_t delta;
        uint32_t status;
    } cases[] = {
        {"no data", 0, 0, kSysInfoOk},
        {"data as long as the message holds", 100, 0, kSysInfoOk},
        {"a length one past the message", 100, 1, kSysInfoFailed},
        {"a length far past the message", 4, 0x7FFFFFF0, kSysInfoFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Request r(kSysInfoGet, 6, Bytes(c.data, 0xAB), c.delta);
        Xip2SysInfoView v;
        EXPECT_EQ(v.Decode(r.bytes, r.size, sizeof r.bytes), c.status);
        EXPECT_EQ(v.room, kSysInfoRoom);
        if (c.status == kSysInfoOk) {
            EXPECT_EQ(v.length, c.data);
            EXPECT_EQ(v.id, 6u);
        }
    }
    Xip2SysInfoView v;
    uint8_t shortMessage[27] = {};
    EXPECT_EQ(v.Decode(shortMessage, sizeof shortMessage, sizeof shortMessage), kSysInfoFailed);
}

// The address lookup's names lie from byte 56 of the request's data (the canonical-name area,
// then the node and the service name), behind the seven argument words.
Bytes addrInfoData(const char *node, const char *service, uint32_t flags, uint32_t family, uint32_t canon,
                   uint32_t nodeDelta = 0)
{
    Bytes names = cat(Bytes(canon, 0), cat(node ? text(node) : Bytes(), service ? text(service) : Bytes()));
    uint32_t nodeLength = node ? (uint32_t)strlen(node) + 1 + nodeDelta : 0;
    uint32_t serviceLength = service ? (uint32_t)strlen(service) + 1 : 0;
    Bytes head = be({nodeLength, serviceLength, flags, family, 1, 0, canon});
    head.resize(56, 0);
    return cat(head, names);
}

TEST(SysInfoRequest, AddressLookupArgumentsAreBounded)
{
    struct Case {
        const char *what;
        Bytes data;
        uint32_t status;
        const char *node, *service;
    } cases[] = {
        {"node and service", addrInfoData("printer.lan", "631", 0, 0, 0), kSysInfoOk, "printer.lan", "631"},
        {"the service alone", addrInfoData(nullptr, "ipp", 0, 0, 0), kSysInfoOk, nullptr, "ipp"},
        {"a canonical-name area with the flag", addrInfoData("a", nullptr, 2, 0, 64), kSysInfoOk, "a", nullptr},
        {"a canonical-name area without the flag", addrInfoData("a", nullptr, 0, 0, 64), kSysInfoBadArgument, nullptr,
         nullptr},
        {"a canonical-name area over 255", addrInfoData("a", nullptr, 2, 0, 256), kSysInfoBadArgument, nullptr,
         nullptr},
        {"a node length past the data", addrInfoData("a", nullptr, 0, 0, 0, 1), kSysInfoFailed, nullptr, nullptr},
        {"a node length that wraps", addrInfoData("a", nullptr, 0, 0, 0, 0xFFFFFFF0u), kSysInfoFailed, nullptr,
         nullptr},
        {"shorter than the names' offset", Bytes(55, 0), kSysInfoFailed, nullptr, nullptr},
        {"a node name over 255 bytes", addrInfoData(std::string(300, 'n').c_str(), nullptr, 0, 0, 0), kSysInfoFailed,
         nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Xip2AddrInfoArgs a;
        ASSERT_EQ(Xip2ParseAddrInfo(c.data.data(), (uint32_t)c.data.size(), &a), c.status);
        if (c.status != kSysInfoOk)
            continue;
        EXPECT_EQ(a.hasNode, c.node != nullptr);
        EXPECT_EQ(a.hasService, c.service != nullptr);
        if (c.node) {
            EXPECT_STREQ(a.node, c.node);
        }
        if (c.service) {
            EXPECT_STREQ(a.service, c.service);
        }
    }
}

TEST(SysInfoRequest, NameLookupQueryAndPortArguments)
{
    Xip2NameInfoArgs n;
    Bytes v4 = cat(be({(64u << 16) | 32, 0}), cat(be({(2u << 16) | 631, 0x7F000001}), Bytes(8, 0)));
    ASSERT_EQ(Xip2ParseNameInfo(v4.data(), (uint32_t)v4.size(), &n), kSysInfoOk);
    EXPECT_FALSE(n.inet6);
    EXPECT_EQ(n.port, 631);
    EXPECT_EQ(n.hostLength, 64);
    EXPECT_EQ(n.serviceLength, 32);
    Bytes v6 = cat(be({(64u << 16), 0, (28u << 16) | 80, 0}), Bytes(20, 0));
    v6[12 + 4 + 15] = 1; // ::1
    ASSERT_EQ(Xip2ParseNameInfo(v6.data(), (uint32_t)v6.size(), &n), kSysInfoOk);
    EXPECT_TRUE(n.inet6);
    EXPECT_EQ(n.address[15], 1);
    EXPECT_EQ(Xip2ParseNameInfo(v6.data(), 8 + 27, &n), kSysInfoFailed) << "an IPv6 address cut short";
    Bytes none = cat(be({0, 0, (2u << 16) | 631, 0x7F000001}), Bytes(8, 0));
    EXPECT_EQ(Xip2ParseNameInfo(none.data(), (uint32_t)none.size(), &n), kSysInfoFailed) << "nothing asked";

    Xip2ResQueryArgs q;
    Bytes query = cat(text("example.lan", 256), be({1, 16, 10000}));
    ASSERT_EQ(Xip2ParseResQuery(query.data(), (uint32_t)query.size(), 4064, &q), kSysInfoOk);
    EXPECT_STREQ(q.name, "example.lan");
    EXPECT_EQ(q.type, 16u);
    EXPECT_EQ(q.size, 4064u - kResQueryAnswerAt) << "the answer area is clamped to the answer's room";
    EXPECT_EQ(Xip2ParseResQuery(query.data(), 267, 4064, &q), kSysInfoFailed);
    Bytes unterminated = cat(Bytes(256, 'x'), be({1, 1, 512}));
    EXPECT_EQ(Xip2ParseResQuery(unterminated.data(), (uint32_t)unterminated.size(), 4064, &q), kSysInfoFailed);

    uint16_t port = 0;
    Bytes status = be({9100});
    ASSERT_EQ(Xip2ParsePortStatus(status.data(), 4, &port), kSysInfoOk);
    EXPECT_EQ(port, 9100);
    EXPECT_EQ(Xip2ParsePortStatus(status.data(), 3, &port), kSysInfoFailed);
}

TEST(SysInfoRequest, AddressRecordsKeepRoomForIpv4)
{
    uint8_t a4[16] = {0, 2, 0x02, 0x77, 10, 0, 0, 1}, a6[28] = {0, 28, 0x02, 0x77};
    a6[8 + 15] = 1;
    std::vector<Xip2AddrResult> results;
    for (int i = 0; i < 10; i++)
        results.push_back({0, 28, 1, 6, a6, 28, nullptr});
    results.push_back({0, 2, 1, 6, a4, 16, "printer.lan"});
    uint8_t out[992];
    // 48 bytes a record: IPv6 records stop once less than 30 % of the room is left.
    uint32_t n = Xip2WriteAddrInfo(results.data(), results.size(), 64, out, 480);
    ASSERT_GT(n, 0u);
    int v6 = 0, v4 = 0;
    for (uint32_t at = 0; at < n;) {
        uint32_t family = getBe32(out + at + 4), name = getBe32(out + at + 16);
        (family == 28 ? v6 : v4)++;
        if (family == 2) {
            EXPECT_EQ(name, 12u) << "the canonical name with its zero";
            EXPECT_STREQ((const char *)out + at + 48, "printer.lan");
            EXPECT_EQ(memcmp(out + at + 20, a4, 16), 0);
        }
        at += 48 + ((name + 3) & ~3u);
    }
    EXPECT_EQ(v6, 8) << "384 of 480 bytes, then under 30 % left";
    EXPECT_EQ(v4, 1) << "the IPv4 result found its room";
    EXPECT_EQ(Xip2WriteAddrInfo(results.data(), results.size(), 0, out, 40), 0u) << "no record fits";
}

TEST(SysInfoRequest, ServiceRangesAndConfigurationMethods)
{
    struct Split {
        uint16_t low, high;
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
    } splits[] = {
        {100, 200, {{100, 136}, {138, 200}, {11137, 11137}}},
        {137, 137, {{11137, 11137}}},
        {137, 140, {{138, 140}, {11137, 11137}}},
        {9100, 9100, {{9100, 9100}}},
        {1, 136, {{1, 136}}},
    };
    for (const Split &s : splits) {
        SCOPED_TRACE(s.low);
        uint16_t lows[3], highs[3];
        int n = Xip2SplitServiceRange(s.low, s.high, lows, highs);
        ASSERT_EQ((size_t)n, s.ranges.size());
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(lows[i], s.ranges[i].first);
            EXPECT_EQ(highs[i], s.ranges[i].second);
        }
    }
    const std::pair<int32_t, uint32_t> toStore[] = {{-1, 0}, {3, 0x8000}, {4, 8},    {5, 16}, {7, 32},
                                                    {8, 64}, {9, 4},      {10, 128}, {6, 1},  {0, 1}};
    for (auto [message, store] : toStore)
        EXPECT_EQ(Xip2ConvertToNewConfigType(message), store) << message;
    const std::pair<uint32_t, int32_t> toMessage[] = {{0, -1},   {2, 9},       {4, 9},     {8, 4},  {256, 4},
                                                      {16, 5},   {0x20000, 5}, {32, 7},    {64, 8}, {0x10000, 8},
                                                      {128, 10}, {512, 3},     {32768, 3}, {1, 6},  {0x8000, 3}};
    for (auto [store, message] : toMessage)
        EXPECT_EQ(Xip2ConvertToOldConfigType(store), message) << store;

    Xip2ServiceRecord r;
    Bytes record = cat(cat(be({1}), text("ScanService", 64)), be({2, (100u << 16) | 200, (0u << 16) | 6, 0}));
    ASSERT_EQ(Xip2ParseServiceRecord(record.data(), (uint32_t)record.size(), &r), kSysInfoOk);
    EXPECT_STREQ(r.name, "ScanService");
    EXPECT_EQ(r.flags, 33u);
    EXPECT_EQ(r.localLow, 100);
    EXPECT_EQ(r.localHigh, 200);
    EXPECT_EQ(r.protocol, 6);
    Bytes v2 = record;
    v2[3] = 2;
    EXPECT_EQ(Xip2ParseServiceRecord(v2.data(), (uint32_t)v2.size(), &r), kSysInfoFailed) << "version 2";
    Bytes direction = record;
    direction[71] = 6;
    EXPECT_EQ(Xip2ParseServiceRecord(direction.data(), (uint32_t)direction.size(), &r), kSysInfoFailed);
    EXPECT_EQ(Xip2ParseServiceRecord(record.data(), 83, &r), kSysInfoFailed);
}

// ---------------------------------------------------------------- the card's side

uint8_t g_dns6[2][16];
unsigned char g_suffixes[3][258];

class SysInfo : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.store = dmTestStoreClear}));
        ASSERT_EQ(pmCreateDmKeys(), 0);
        const uint8_t mac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
        ASSERT_EQ(dmEnsure(cKeyFpMacAddress, 6, mac), 0);
        uint32_t warn[9] = {};
        ASSERT_EQ(dmEnsure(cKeyTcpStatWarnIPv4, sizeof warn, warn), 0);
        for (uint32_t key : {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw,
                             mirlKeySyslogServerId, mirlKeyTcpConfigDNSNameServerId, mirlKeyWINSNameServerIdPri,
                             mirlKeyWINSNameServerIdSec, mirlKeyTcpConfigDNSNameServerIdSec})
            ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
        for (uint32_t key :
             {mirlKeyTcpConfigIdleTimeout, mirlKeyTcpConfigCurMethod, mirlKeyTcpConfigMethod, mirlKeyIfCounter201,
              mirlKeyIfCounter204, cKeyFpRxFramingErrors, mirlKeyIfCounter301, cKeyFpTxCollisions,
              cKeyFpTxLateCollisions, cKeyPruiFlexMenuEnable, mirlKeyVoraWebProxyServerPort, cKeyFpMacState,
              mirlKeyTcpConfigTCPIPv6State, mirlKeyXip2PortDisableBase + 9100})
            ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
        for (uint32_t key :
             {mirlKeySuPartNum, mirlKeySuFwRev, mirlKeySuMfgId, cKeyNetAtalkName, mirlKeyTcpConfigSysName,
              mirlKeyTcpConfigDomainName, mirlKeyTcpConfigIPv6DomainName, cKeyNwCfgUnitName, mirlKeySysLocation,
              mirlKeyVoraWebProxyServerId, mirlKeyVoraWebProxyUserName, mirlKeyVoraWebProxyUserPasswd,
              mirlKeyVoraWebProxyExceptionList})
            ASSERT_EQ(dmEnsure(key, 256, nullptr), 0) << std::hex << key;
        const uint8_t none[16] = {};
        ASSERT_EQ(dmCreateStruct(mirlKeyTcpConfigIPv6DNSAddrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 16,
                                 g_dns6, 2),
                  0)
            << std::hex << errnoGet();
        ASSERT_EQ(dmCreateUniCode(mirlKeyTcpConfigDnsSuffixList, dmGetDefaultArray, dmSetDefaultArray, nullptr,
                                  (const unsigned char *)"", 1, 258, g_suffixes, 3),
                  0);
    }

    void SetUp() override
    {
        const uint8_t mac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
        dmSetStruct(cKeyFpMacAddress, mac, 6, 0);
        dmSetIpAddr(mirlKeyTcpConfigIP, inet_addr("10.77.0.10"), 0);
        dmSetIpAddr(mirlKeyTcpConfigSubnetMask, inet_addr("255.255.255.0"), 0);
        dmSetIpAddr(mirlKeyTcpConfigDefaultGw, inet_addr("10.77.0.1"), 0);
        dmSetIpAddr(mirlKeySyslogServerId, inet_addr("10.77.0.5"), 0);
        dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, inet_addr("10.77.0.53"), 0);
        dmSetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, inet_addr("10.77.0.54"), 0);
        dmSetIpAddr(mirlKeyWINSNameServerIdPri, inet_addr("10.77.0.137"), 0);
        dmSetIpAddr(mirlKeyWINSNameServerIdSec, inet_addr("10.77.0.138"), 0);
        const std::pair<uint32_t, uint32_t> numbers[] = {{mirlKeyTcpConfigIdleTimeout, 270},
                                                         {mirlKeyTcpConfigCurMethod, 0x8000},
                                                         {mirlKeyIfCounter201, 201},
                                                         {mirlKeyIfCounter204, 204},
                                                         {cKeyFpRxFramingErrors, 0x20A},
                                                         {mirlKeyIfCounter301, 301},
                                                         {cKeyFpTxCollisions, 306},
                                                         {cKeyFpTxLateCollisions, 0x30A},
                                                         {cKeyPruiFlexMenuEnable, 1},
                                                         {mirlKeyVoraWebProxyServerPort, 3128},
                                                         {cKeyFpMacState, 6},
                                                         {mirlKeyTcpConfigTCPIPv6State, 0},
                                                         {mirlKeyXip2PortDisableBase + 9100, 0}};
        for (auto [key, value] : numbers)
            dmSetUint32(key, value, 0);
        const std::pair<uint32_t, const char *> strings[] = {
            {mirlKeySuPartNum, "Q41A"},
            {mirlKeySuFwRev, "2.4.1"},
            {mirlKeySuMfgId, "QV-0042"},
            {cKeyNetAtalkName, "Office"},
            {mirlKeyTcpConfigSysName, "ZAV3D4E5F"},
            {mirlKeyTcpConfigDomainName, "office.lan"},
            {mirlKeyTcpConfigIPv6DomainName, ""},
            {cKeyNwCfgUnitName, "QV LaserPrinter 4100"},
            {mirlKeySysLocation, "Room 12"},
            {mirlKeyVoraWebProxyServerId, "proxy.office.lan"},
            {mirlKeyVoraWebProxyUserName, "scanner"},
            {mirlKeyVoraWebProxyUserPasswd, "s3cret"},
            {mirlKeyVoraWebProxyExceptionList, "*.office.lan"},
        };
        for (auto [key, value] : strings)
            ASSERT_EQ(dmSetString(key, value, 0), 0) << std::hex << key;
        uint8_t a6[16] = {0xFD, 0};
        a6[15] = 0x53;
        dmSetStruct(mirlKeyTcpConfigIPv6DNSAddrs, a6, 16, 0);
        a6[15] = 0x54;
        dmSetStruct(mirlKeyTcpConfigIPv6DNSAddrs, a6, 16, 1);
        const char *suffixes[] = {"office.lan", "lab.office.lan", ""};
        for (uint32_t i = 0; i < 3; i++)
            dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, (const unsigned char *)suffixes[i],
                         (uint32_t)strlen(suffixes[i]) + 1, i);
    }

    // Runs a request as the worker or the offload task does; the request holds the answer.
    static Request run(uint32_t operation, uint32_t id, const Bytes &data)
    {
        Request r(operation, id, data);
        EXPECT_EQ(Xip2SysInfoReqSynchronous(r.bytes, r.size, sizeof r.bytes, nullptr), kXip2Ok);
        return r;
    }
};

Bytes ip(const char *dotted)
{
    uint32_t a = inet_addr(dotted);
    return Bytes((uint8_t *)&a, (uint8_t *)&a + 4);
}
Bytes sockaddr4(const char *dotted)
{
    Bytes b = {0, 2, 0, 0};
    return cat(cat(b, ip(dotted)), Bytes(8, 0));
}

TEST_F(SysInfo, EveryIdOfTheTableAnswersItsKindAndBytes)
{
    struct Case {
        uint32_t id;
        Bytes data; // the request's arguments
        uint32_t status;
        Bytes answer;
    };
    Bytes dns6(32, 0);
    dns6[0] = dns6[16] = 0xFD;
    dns6[15] = 0x53;
    dns6[31] = 0x54;
    Bytes tcpConfig =
        cat(cat(cat(ip("10.77.0.10"), ip("255.255.255.0")), cat(ip("10.77.0.1"), ip("10.77.0.5"))), be({270, 3}));
    const Case cases[] = {
        {3, {}, 0, text("001b2c3d4e5f")},
        {13, {}, 0, text("READY")},
        {6, {}, 0, ip("10.77.0.10")},
        {14, {}, 0, ip("255.255.255.0")},
        {15, {}, 0, ip("10.77.0.1")},
        {42, {}, 0, {}}, // no IPv6 router (the IPv6 readers answer none)
        {22, {}, 0, ip("10.77.0.5")},
        {10, {}, 0, text("Q41A")},
        {11, {}, 0, text("2.4.1")},
        {12, {}, 0, text("QV-0042")},
        {24, {}, 0, be({270})},
        {23, {}, 0, be({0x8000})},
        {16, {}, 0, be({201})},
        {17, {}, 0, be({204})},
        {18, {}, 0, be({0x20A})},
        {19, {}, 0, be({301})},
        {20, {}, 0, be({306})},
        {21, {}, 0, be({0x30A})},
        {52, {}, 0, be({1})},
        {26, {}, 0, text("Office")},
        {4, {}, 0, text("ZAV3D4E5F.office.lan")},
        {40, {}, 0, text("ZAV3D4E5F")}, // no IPv6 domain name: no dot
        {5, {}, 0, sockaddr4("10.77.0.53")},
        {41, {}, 0, dns6},
        {31, {}, 0, sockaddr4("10.77.0.137")},
        {7, {}, 0, text("QV LaserPrinter 4100")},
        {29, {}, 0, text("Room 12")},
        {35, {}, 0, text("proxy.office.lan")},
        {36, {}, 0, be({3128})},
        {37, {}, 0, text("scanner")},
        {38, {}, 0, text("s3cret")}, // the printer needs it; it is sent, never logged
        {39, {}, 0, text("*.office.lan")},
        {49, {}, 0, cat(text("office.lan"), text("lab.office.lan"))},
        {51, cat(text("name.invalid", 256), be({1, 1, 512})), kSysInfoFailed, {}}, // no server answers here
        {25, {}, 0, tcpConfig},
        {45, {}, kSysInfoFailed, {}}, // no card device: its IPv6 list cannot be read
        {43, addrInfoData("127.0.0.1", "631", 4 | 8, 0, 0), 0,
         cat(be({4 | 8, 2, 1, 6, 0}), cat(Bytes{0, 2, 0x02, 0x77, 127, 0, 0, 1}, Bytes(20, 0)))},
        {44, cat(be({(64u << 16) | 32, 2 | 8}), sockaddr4("127.0.0.1")), 0,
         cat(be({10, 2}), cat(text("127.0.0.1"), text("0")))},
        {30, {}, kSysInfoFailed, {}}, // the IPX carriage reports no network numbers
        {32, be({9100}), 0, be({0})},
        {32, be({9101}), 0, be({1})}, // no object: taken
        {33, text("127.0.0.1"), 0, ip("127.0.0.1")},
        {34, ip("127.0.0.1"), 0, text("localhost")},
        {47, {}, 0, sockaddr4("10.77.0.138")},
        {48, {}, 0, sockaddr4("10.77.0.54")},
        {53, {}, kSysInfoFailed, {}}, // no by-pass entry is offered
        {54, {}, 0, be({1})},
    };
    std::vector<uint32_t> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        seen.push_back(c.id);
        Request r = run(kSysInfoGet, c.id, c.data);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.data(), c.answer);
        const Xip2SysInfoEntry *e = Xip2SysInfoProcessGet::Find(c.id);
        ASSERT_NE(e, nullptr);
        EXPECT_LE(r.length(), e->max) << "within the id's largest length";
    }
    // The table has no id the cases leave out.
    size_t ids = 0;
    for (const Xip2SysInfoEntry *e = Xip2SysInfoProcessGet::Table(); e->handler != nullptr; e++, ids++)
        EXPECT_NE(std::find(seen.begin(), seen.end(), e->id), seen.end()) << "id " << e->id;
    EXPECT_EQ(ids, 46u);
}

TEST_F(SysInfo, StatesFailuresAndUnknownIds)
{
    struct Status {
        uint32_t first;
        const char *text;
    } states[] = {{0, "READY"}, {239, "ERROR"}, {240, "INITIALIZING"}, {1000, "INITIALIZING"}};
    for (const Status &s : states) {
        uint32_t warn[9] = {s.first};
        ASSERT_EQ(dmSetStruct(cKeyTcpStatWarnIPv4, warn, sizeof warn, 0), 0);
        EXPECT_EQ(run(kSysInfoGet, 13, {}).data(), text(s.text)) << s.first;
    }
    // A value longer than the id's largest length: an empty string and the store's status.
    ASSERT_EQ(dmSetString(mirlKeySuPartNum, "QV-TOO-LONG", 0), 0);
    Request part = run(kSysInfoGet, 10, {});
    EXPECT_EQ(part.status(), kSysInfoBadLength);
    EXPECT_EQ(part.data(), text(""));
    // An interface state other than 6, an id of no entry, an operation of neither kind.
    dmSetUint32(cKeyFpMacState, 3, 0);
    EXPECT_EQ(run(kSysInfoGet, 54, {}).data(), be({0}));
    for (uint32_t id : {0u, 1u, 2u, 8u, 9u, 55u, 0x031B00FEu}) {
        Request r = run(kSysInfoGet, id, {});
        EXPECT_EQ(r.status(), kSysInfoUnknown) << id;
        EXPECT_EQ(r.length(), 0u) << id;
    }
    // A socket option names an endpoint; none is found here.
    Request option(kSysInfoGet, 27, be({0xFFFF, 4, 4, 0}));
    EXPECT_EQ(Xip2SysInfoReqSynchronous(option.bytes, option.size, sizeof option.bytes, nullptr), kXip2BadEndpoint);
    // A room smaller than an id's largest answer (a channel of small datagrams) cuts the answer.
    Request cut(kSysInfoGet, 49, {});
    EXPECT_EQ(Xip2SysInfoReqSynchronous(cut.bytes, cut.size, 28 + 12, nullptr), kXip2Ok);
    EXPECT_EQ(cut.status(), 0u);
    EXPECT_EQ(cut.data(), text("office.lan")) << "the suffixes that fit";
    Request other(3, 6, {});
    EXPECT_EQ(Xip2SysInfoReqSynchronous(other.bytes, other.size, sizeof other.bytes, nullptr), kXip2BadOption);
    EXPECT_EQ(run(kSysInfoSet, 6, {}).status(), kSysInfoNoOperation) << "a set of a value that cannot be set";
    // Requests that do not fit their message, or arguments cut short, are refused.
    Request past(kSysInfoGet, 43, addrInfoData("127.0.0.1", nullptr, 4, 0, 0), 4);
    EXPECT_EQ(Xip2SysInfoReqSynchronous(past.bytes, past.size, sizeof past.bytes, nullptr), kXip2Ok);
    EXPECT_EQ(past.status(), kSysInfoFailed);
    EXPECT_EQ(past.length(), 0u);
    EXPECT_EQ(run(kSysInfoGet, 32, Bytes{0, 0}).status(), kSysInfoFailed);
    EXPECT_EQ(run(kSysInfoGet, 34, Bytes{127, 0}).status(), kSysInfoFailed);
    EXPECT_EQ(run(kSysInfoGet, 33, {}).status(), kSysInfoFailed);
}

TEST_F(SysInfo, AddressLookupWithIpv6DownAnswersIpv4Only)
{
    // A family-0 lookup of both numeric forms: with IPv6 down the family is forced to IPv4.
    dmSetUint32(mirlKeyTcpConfigTCPIPv6State, 0, 0);
    Request v6 = run(kSysInfoGet, 43, addrInfoData("::1", nullptr, 4, 0, 0));
    EXPECT_GE(v6.status(), kSysInfoLookupBase + 1) << "no IPv4 address for ::1";
    EXPECT_LE(v6.status(), kSysInfoLookupBase + 15);
    EXPECT_EQ(v6.length(), 0u);
    Request v4 = run(kSysInfoGet, 43, addrInfoData("localhost", nullptr, 0, 28, 0));
    ASSERT_EQ(v4.status(), 0u);
    Bytes d = v4.data();
    ASSERT_GE(d.size(), 48u);
    for (size_t at = 0; at + 48 <= d.size(); at += 48 + ((getBe32(&d[at + 16]) + 3) & ~3u))
        EXPECT_EQ(getBe32(&d[at + 4]), 2u) << "an IPv4 record only";
    // IPv6 up: the IPv6 loopback is answered.
    dmSetUint32(mirlKeyTcpConfigTCPIPv6State, 1, 0);
    Request up = run(kSysInfoGet, 43, addrInfoData("::1", nullptr, 4, 0, 0));
    ASSERT_EQ(up.status(), 0u);
    EXPECT_EQ(getBe32(&up.data()[4]), 28u);
}

TEST_F(SysInfo, TheIpv4SetGoesThroughASession)
{
    uint32_t before = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    // Manual (message 3): the address, mask and gateway; the fourth address and the idle time
    // left as they are.
    Bytes manual = cat(cat(ip("10.77.0.20"), ip("255.255.0.0")), cat(ip("10.77.0.2"), be({0xFFFFFFFF, 0xFFFFFFFF, 3})));
    EXPECT_EQ(run(kSysInfoSet, 25, manual).status(), 0u);
    EXPECT_NE(dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0), before);
    EXPECT_EQ(dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0), inet_addr("10.77.0.20"));
    EXPECT_EQ(dmGetIpAddrOr(mirlKeyTcpConfigSubnetMask, 0, 0), inet_addr("255.255.0.0"));
    EXPECT_EQ(dmGetIpAddrOr(mirlKeySyslogServerId, 0, 0), inet_addr("10.77.0.5")) << "0xFFFFFFFF leaves it";
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 0, 0), 270u);
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpConfigMethod, 0, 0), 0x8000u);
    // A method that is neither manual nor automatic is refused, nothing written.
    Bytes other = cat(cat(ip("10.77.0.30"), ip("255.255.255.0")), cat(ip("10.77.0.1"), be({0xFFFFFFFF, 5, 7})));
    EXPECT_EQ(run(kSysInfoSet, 25, other).status(), kSysInfoSetFailed);
    EXPECT_EQ(dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0), inet_addr("10.77.0.20"));
    EXPECT_EQ(run(kSysInfoSet, 25, Bytes(20, 0)).status(), kSysInfoFailed) << "six words wanted";
}

TEST_F(SysInfo, FirewallEntriesMoveAsideFrom137)
{
    Bytes record = cat(cat(be({1}), text("PrinterScan", 64)), be({0, (100u << 16) | 200, 17, 0}));
    EXPECT_EQ(run(kSysInfoSet, 46, record).status(), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (uint32_t i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, i) >= 0 && s.status != PM_STATUS_FREE &&
            strcmp(s.name, "PrinterScan") == 0) {
            EXPECT_EQ(s.protocol, 17u);
            ranges.push_back({s.localLow, s.localHigh == 0 ? s.localLow : s.localHigh});
        }
    }
    std::sort(ranges.begin(), ranges.end());
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{100, 136}, {138, 200}, {11137, 11137}};
    EXPECT_EQ(ranges, want);
    // Unregistered again; a record of another version is refused.
    EXPECT_EQ(run(kSysInfoSet, 50, record).status(), 0u);
    int left = 0;
    for (uint32_t i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        left += dmGetStruct(mirlKeyPmRegService, &s, sizeof s, i) >= 0 && s.status != PM_STATUS_FREE &&
                strcmp(s.name, "PrinterScan") == 0;
    }
    EXPECT_EQ(left, 0);
    record[3] = 2;
    EXPECT_EQ(run(kSysInfoSet, 46, record).status(), kSysInfoFailed);
}

TEST_F(SysInfo, TheWorkerAnswersInOrderAndAFullListIsRefused)
{
    uint32_t notify = 0;
    if (dmGetUint32(uKeyXip2MsgPipeResponseNotify, &notify, 0) < 0) {
        ASSERT_EQ(dmEnsure(uKeyXip2MsgPipeResponseNotify, 4, nullptr), 0);
    }
    uint32_t start = dmGetUint32Or(uKeyXip2MsgPipeResponseNotify, 0, 0);
    Xip2AsyncMsgPipe pipe(uKeyXip2MsgPipeResponseNotify);
    ASSERT_TRUE(pipe.Running());
    // Requests of several owners; answered in the order handed over.
    const uint32_t ids[] = {33, 34, 44, 33, 43};
    const Bytes args[] = {text("127.0.0.1"), ip("127.0.0.1"),
                          cat(be({(64u << 16) | 32, 2 | 8}), sockaddr4("127.0.0.1")), text("127.0.0.2"),
                          addrInfoData("127.0.0.1", "631", 4 | 8, 0, 0)};
    for (uint32_t k = 0; k < 5; k++) {
        Request r(kSysInfoGet, ids[k], args[k]);
        uint32_t owner = 0x100 + k;
        memcpy(r.bytes + 4, &owner, 4);
        ASSERT_TRUE(pipe.SendRequest(r.bytes, r.size, sizeof r.bytes));
    }
    std::vector<uint32_t> owners;
    uint8_t out[kSysInfoCopy];
    ASSERT_TRUE(eventually([&] {
        size_t n;
        while ((n = pipe.RecvResponse(out, sizeof out)) > 0) {
            EXPECT_EQ(out[0], kXip2SysInfoAck);
            uint32_t owner, status;
            memcpy(&owner, out + 4, 4);
            memcpy(&status, out + 16, 4);
            EXPECT_EQ(status, 0u) << owner;
            owners.push_back(owner);
        }
        return owners.size() == 5;
    }));
    EXPECT_EQ(owners, (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104}));
    EXPECT_GE(dmGetUint32Or(uKeyXip2MsgPipeResponseNotify, 0, 0), start + 5) << "each answer told";
    EXPECT_EQ(pipe.Pending(), 0);
    // With the worker held (a lookup that hangs), the list fills: the request past it is
    // refused, and every one it took is answered once the worker goes on.
    pipe.Hold(true);
    int accepted = 0;
    for (int k = 0; k <= Xip2AsyncMsgPipe::kDepth; k++) {
        Request r(kSysInfoGet, 34, ip("127.0.0.1"));
        accepted += pipe.SendRequest(r.bytes, r.size, sizeof r.bytes);
    }
    EXPECT_EQ(accepted, Xip2AsyncMsgPipe::kDepth);
    EXPECT_EQ(pipe.RecvResponse(out, sizeof out), 0u) << "nothing answered while the worker is held";
    pipe.Hold(false);
    int answered = 0;
    ASSERT_TRUE(eventually([&] {
        while (pipe.RecvResponse(out, sizeof out) > 0)
            answered++;
        return answered == accepted;
    }));
}

} // namespace
