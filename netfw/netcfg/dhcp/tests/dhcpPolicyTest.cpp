// The DHCPv4 policy in process, over the card's configuration (no network): the vendor options
// of replies, the choice among offers, the store of a lease and the client FQDN option.
#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dhcpPolicy.h"
#include "dhcpPolicyInternal.h"
#include "dhcpVendor.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "netcfgTestSupport.h"
#include "qvApi.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes opt(uint8_t code, const Bytes &data)
{
    Bytes o = {code, (uint8_t)data.size()};
    o.insert(o.end(), data.begin(), data.end());
    return o;
}
Bytes txt(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes addrBytes(const char *a)
{
    uint32_t v = ip(a);
    const uint8_t *b = (const uint8_t *)&v;
    return Bytes(b, b + 4);
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const Bytes &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The options area as the client hands it over: the cookie, the options, the end, zeros to 312.
Bytes area(const Bytes &options)
{
    Bytes a = {99, 130, 83, 99};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(255);
    a.resize(DHCP_OPTAREA_LEN, 0);
    return a;
}

// A server's reply with the options, decoded as the client decodes it.
std::unique_ptr<DhcpParam> reply(uint8_t type, const char *yiaddr, const Bytes &options)
{
    Bytes m(DHCP_FIXED, 0);
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    uint32_t y = ip(yiaddr);
    memcpy(&m[16], &y, 4);
    Bytes rest = area(cat({opt(53, {type}), options}));
    m.insert(m.end(), rest.begin(), rest.end());
    auto p = std::make_unique<DhcpParam>();
    dhcpcDefaultsSet(p.get());
    EXPECT_EQ(dhcp_msgtoparam(m.data(), (int)m.size(), p.get()), 0);
    return p;
}

// The names of a stored search list, following its pointers; empty on a fault in the form
// (a pointer forward or outside, a label past the end).
std::vector<std::string> storedNames(const uint8_t *list, int size)
{
    std::vector<std::string> names;
    int at = 0;
    while (at < size && list[at] != 0) {
        std::string name;
        int p = at, next = -1, hops = 0;
        for (;;) {
            if (p >= size || hops > 64)
                return {};
            uint8_t b = list[p];
            if ((b & 0xC0) == 0xC0) {
                if (p + 1 >= size)
                    return {};
                int target = ((b & 0x3F) << 8) | list[p + 1];
                if (target >= p)
                    return {};
                if (next < 0)
                    next = p + 2;
                p = target;
                hops++;
                continue;
            }
            if (b > 63 || p + 1 + b > size)
                return {};
            if (b == 0) {
                if (next < 0)
                    next = p + 1;
                break;
            }
            if (!name.empty())
                name += '.';
            name.append((const char *)list + p + 1, b);
            p += 1 + b;
        }
        names.push_back(name);
        at = next;
    }
    return names;
}

class DhcpPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        netcfgUp(true);
        tcpDhcpConnect(); // the replies decode through the policy's calls
        tcpDhcpPolicyReset();
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigDhcpEnable, 1, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigNoHostNameOption, 0, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyBpNumPorts, 1, 0), 0);
        current("10.1.2.3", "printer", "", TCP_METHOD_DHCP);
        statusClearRange(cKeyTcpStatWarnIPv4, 0, 255, 0);
    }
    void TearDown() override { EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << "a session was left open"; }
    void current(const char *address, const char *host, const char *domain, uint32_t method)
    {
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip(address), 0), 0);
        ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, host, 0), 0);
        ASSERT_GE(dmSetString(mirlKeyTcpConfigDomainName, domain, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, method, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigCurMethod, method, 0), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, ip("255.255.255.0"), 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigFirstApplyPending, 0, 0), 0);
    }
    std::string str(uint32_t key)
    {
        char b[300] = {};
        dmGetString(key, b, sizeof b, 0);
        return b;
    }
};

// ---------------------------------------------------------------- vendor options

struct VendorCase {
    const char *what;
    Bytes options;
    uint32_t ports;
    int result;
    std::function<void(const ZVParams &)> check;
};

TEST_F(DhcpPolicy, VendorOptionsAreReadAsTheCardMeansThem)
{
    const std::string host33(33, 'h');
    const VendorCase cases[] = {
        {"149 port 2 of two", opt(149, {0x21}), 2, 0,
         [](const ZVParams &b) {
             EXPECT_EQ(b.interlock[1], 1u);
             EXPECT_EQ(b.interlock[0], ZV_NONE32);
         }},
        {"149 port 4", opt(149, {0x41}), 2, 0,
         [](const ZVParams &b) {
             for (uint32_t v : b.interlock)
                 EXPECT_EQ(v, ZV_NONE32);
         }},
        {"149 port 0", cat({opt(148, {1}), opt(149, {0x01})}), 2, 0,
         [](const ZVParams &b) {
             for (uint32_t v : b.interlock)
                 EXPECT_EQ(v, ZV_NONE32);
             EXPECT_EQ(b.gatewayDisable, 1u);
         }},
        {"151 Dhcp-Only", opt(151, txt("Dhcp-Only")), 1, 0, [](const ZVParams &b) { EXPECT_EQ(b.methodMode, 0u); }},
        {"151 DEFAULT", opt(151, txt("DEFAULT")), 1, 0, [](const ZVParams &b) { EXPECT_EQ(b.methodMode, 1u); }},
        {"151 of 6 characters", opt(151, txt("dhcpv4")), 1, 0,
         [](const ZVParams &b) { EXPECT_EQ(b.methodMode, ZV_NONE16); }},
        {"81 as text", opt(81, cat({{0, 0, 0}, txt("printer.example.com")})), 1, 0,
         [](const ZVParams &b) {
             EXPECT_STREQ(b.fqdnHost, "printer");
             EXPECT_STREQ(b.fqdnDomain, "example.com");
         }},
        {"81 starting with a dot", opt(81, cat({{0, 0, 0}, txt(".example.com")})), 1, 0,
         [](const ZVParams &b) {
             EXPECT_STREQ(b.fqdnHost, "");
             EXPECT_STREQ(b.fqdnDomain, "example.com");
         }},
        {"81 in wire labels (E flag)",
         opt(81, cat({{0x05, 0, 0}, {7}, txt("printer"), {3}, txt("lab"), {4}, txt("test"), {0}})), 1, 0,
         [](const ZVParams &b) {
             EXPECT_STREQ(b.fqdnHost, "printer");
             EXPECT_STREQ(b.fqdnDomain, "lab.test");
         }},
        {"81 wire label past its end", opt(81, cat({{0x04, 0, 0}, {40}, txt("short")})), 1, 0,
         [](const ZVParams &b) {
             EXPECT_STREQ(b.fqdnHost, "");
             EXPECT_STREQ(b.fqdnDomain, "");
         }},
        {"81 host of 33", opt(81, cat({{0, 0, 0}, txt(host33 + ".x")})), 1, 0,
         [host33](const ZVParams &b) { EXPECT_EQ(std::string(b.fqdnHost), host33); }},
        {"two 144s", cat({opt(144, txt("first.cfg")), opt(144, txt("second.cfg"))}), 1, 0,
         [](const ZVParams &b) { EXPECT_STREQ(b.configFile, "first.cfg"); }},
        {"144 of 70 characters", opt(144, txt(std::string(70, 'f'))), 1, 0,
         [](const ZVParams &b) { EXPECT_EQ(std::string(b.configFile), std::string(64, 'f')); }},
        {"inside 43", opt(43, cat({opt(145, {0x01, 0x2C}), opt(146, {1}), opt(150, addrBytes("10.9.9.9")), opt(152, {0})})),
         1, 0,
         [](const ZVParams &b) {
             EXPECT_EQ(b.idleTimeout, 300);
             EXPECT_EQ(b.bufferPacking, 1u);
             EXPECT_EQ(b.tftpServer, ip("10.9.9.9"));
             EXPECT_EQ(b.prevLease, 0u);
         }},
        {"152 outside 43", opt(152, {0}), 1, 0, [](const ZVParams &b) { EXPECT_EQ(b.prevLease, 1u); }},
        {"43 whose inner option runs past 43's end", cat({opt(43, {145, 4, 1, 2}), {0, 0}}), 1, -1, nullptr},
        {"145 of one byte, 148", cat({opt(145, {9}), opt(148, {7})}), 1, 0,
         [](const ZVParams &b) {
             EXPECT_EQ(b.idleTimeout, 9);
             EXPECT_EQ(b.gatewayDisable, 0u);
         }},
        {"54", opt(54, addrBytes("10.0.0.9")), 1, 0, [](const ZVParams &b) { EXPECT_EQ(b.serverId, ip("10.0.0.9")); }},
    };
    for (const VendorCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(dmSetUint32(cKeyBpNumPorts, c.ports, 0), 0);
        ZVParams b;
        memset(&b, 0x5A, sizeof b);
        Bytes a = area(c.options);
        EXPECT_EQ(tcpAutoConfigParseZVOptions(a.data(), (int)a.size(), &b), c.result);
        if (c.check)
            c.check(b);
    }
}

TEST_F(DhcpPolicy, AMalformedOptionIsRecordedAndAnAnswerWithout81KeepsTheNames)
{
    ZVParams b;
    memset(&b, 0, sizeof b);
    Bytes with = area(opt(81, cat({{1, 0, 0}, txt("card.lab.test")})));
    ASSERT_EQ(tcpAutoConfigParseZVOptions(with.data(), (int)with.size(), &b), 0);
    EXPECT_EQ(u32(mirlKeyTcpConfigDhcpFqdnFlags), 1u);
    Bytes without = area(opt(144, txt("x.cfg")));
    ASSERT_EQ(tcpAutoConfigParseZVOptions(without.data(), (int)without.size(), &b), 0);
    EXPECT_STREQ(b.fqdnHost, "card");
    EXPECT_STREQ(b.fqdnDomain, "lab.test");

    Bytes bad = {99, 130, 83, 99, 144, 3, 'a', 'b', 'c', 146, 200, 1};
    EXPECT_EQ(tcpAutoConfigParseZVOptions(bad.data(), (int)bad.size(), &b), -1);
    EXPECT_STREQ(b.configFile, "abc") << "what came before stays";
    EXPECT_EQ(u32(mirlKeyTcpConfigBadOptionTag), 146u);
    EXPECT_EQ(u32(mirlKeyTcpConfigBadOptionLength), 200u);
    warn_node w = {};
    dmGetStruct(cKeyTcpStatWarnIPv4, &w, sizeof w, 0);
    EXPECT_EQ(w.code, 82u);
}

TEST_F(DhcpPolicy, Option153SwitchesToTheServersNamesOnceAndStopsThatParse)
{
    ZVParams b;
    Bytes a = area(cat({opt(153, {1}), opt(144, txt("after.cfg"))}));
    EXPECT_EQ(tcpAutoConfigParseZVOptions(a.data(), (int)a.size(), &b), -1);
    EXPECT_EQ(u32(mirlKeyTcpConfigNoHostNameOption), 1u);
    EXPECT_STREQ(b.configFile, "") << "parsed only up to 153";
    EXPECT_EQ(tcpAutoConfigParseZVOptions(a.data(), (int)a.size(), &b), 0);
    EXPECT_STREQ(b.configFile, "after.cfg");
    Bytes off = area(opt(153, {0}));
    EXPECT_EQ(tcpAutoConfigParseZVOptions(off.data(), (int)off.size(), &b), 0);
    EXPECT_EQ(u32(mirlKeyTcpConfigNoHostNameOption), 0u);
}

struct SearchCase {
    const char *what;
    Bytes data;
    std::vector<std::string> names;
};

TEST_F(DhcpPolicy, TheSearchListIsStoredTaggedWithItsPointersRebased)
{
    const std::string l60(60, 'a'), l62(62, 'b'), l63(63, 'c'), l9(9, 'd');
    Bytes many;
    std::vector<std::string> fitting;
    for (int i = 0; i < 85; i++) { // 85 names of 3 bytes, 4 when tagged: 64 fit 258 bytes
        std::string label(1, (char)('0' + i));
        many = cat({many, {1}, txt(label), {0}});
        if (i < 64)
            fitting.push_back("@" + label);
    }
    const SearchCase cases[] = {
        {"two names, the second compressed",
         cat({{7}, txt("example"), {4}, txt("test"), {0}, {3}, txt("lab"), {0xC0, 0x00}}),
         {"@example.test", "@lab.example.test"}},
        {"a shared suffix behind the first label",
         cat({{1}, txt("a"), {3}, txt("lab"), {4}, txt("test"), {0}, {1}, txt("b"), {0xC0, 0x02}}),
         {"@a.lab.test", "@b.lab.test"}},
        {"a pointer forward ends the list",
         cat({{1}, txt("a"), {0}, {1}, txt("b"), {0xC0, 0x08}, {0}, {1}, txt("c"), {0}}),
         {"@a"}},
        {"a pointer to itself", Bytes{0xC0, 0x00}, {}},
        {"a label past the end", cat({{1}, txt("a"), {0}, {30}, txt("short")}), {"@a"}},
        {"a first label of 63 has no room for the tag", cat({{63}, txt(l63), {0}, {1}, txt("k"), {0}}), {"@k"}},
        {"a first label of 62 has", cat({{62}, txt(l62), {0}}), {"@" + l62}},
        {"a name of 255 bytes, 256 with the tag",
         cat({{60}, txt(l60), {60}, txt(l60), {60}, txt(l60), {60}, txt(l60), {9}, txt(l9), {0}}),
         {}},
        {"more than 258 bytes: the names that fit", many, fitting},
        {"the plain RFC form, not a length first", cat({{3}, txt("abc"), {0}}), {"@abc"}},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(c.what);
        ZVParams b;
        Bytes a = area(opt(119, c.data));
        ASSERT_EQ(tcpAutoConfigParseZVOptions(a.data(), (int)a.size(), &b), 0);
        EXPECT_EQ(storedNames(b.searchList, sizeof b.searchList), c.names);
    }
}

// ---------------------------------------------------------------- offers

struct OfferCase {
    const char *what;
    const char *address;
    const char *host;
    const char *domain;
    uint32_t method;
    Bytes held; // options of the held offer (with its address first), empty: none held
    const char *heldAddress;
    Bytes fresh;
    const char *freshAddress;
    int taken;
    bool afterTwoDeclines = false; // another address is acceptable by then
};

TEST_F(DhcpPolicy, OffersAreScoredAgainstTheCardsOwnSettings)
{
    const Bytes lease100 = opt(51, {0, 0, 0, 100}), lease200 = opt(51, {0, 0, 0, 200});
    const Bytes sid1 = opt(54, addrBytes("10.1.2.1")), sid2 = opt(54, addrBytes("10.1.2.2"));
    const OfferCase cases[] = {
        {"nothing held", "0.0.0.0", "printer", "", TCP_METHOD_DHCP, {}, nullptr, cat({sid1, lease100}), "10.1.2.50", 1},
        {"the same address outscores two names", "10.1.2.3", "printer", "lab", TCP_METHOD_DHCP, cat({sid1, lease100}),
         "10.1.2.3", cat({sid2, lease200, opt(12, txt("printer")), opt(15, txt("lab"))}), "10.1.2.51", 0, true},
        {"the same address is taken over two names", "10.1.2.3", "printer", "lab", TCP_METHOD_DHCP,
         cat({sid2, lease200, opt(12, txt("printer")), opt(15, txt("lab"))}), "10.1.2.51", cat({sid1, lease100}),
         "10.1.2.3", 1, true},
        {"the host name scores", "0.0.0.0", "printer", "", TCP_METHOD_DHCP, cat({sid1, lease200}), "10.1.2.50",
         cat({sid2, lease100, opt(12, txt("printer"))}), "10.1.2.51", 1},
        {"the domain scores", "0.0.0.0", "printer", "lab", TCP_METHOD_DHCP, cat({sid1, lease200}), "10.1.2.50",
         cat({sid2, lease100, opt(15, txt("lab"))}), "10.1.2.51", 1},
        {"equal scores: the longer lease", "0.0.0.0", "printer", "", TCP_METHOD_DHCP, cat({sid1, lease100}),
         "10.1.2.50", cat({sid2, lease200}), "10.1.2.51", 1},
        {"equal scores and leases: the first stays", "0.0.0.0", "printer", "", TCP_METHOD_DHCP, cat({sid1, lease100}),
         "10.1.2.50", cat({sid2, lease100}), "10.1.2.51", 0},
        {"any address under Auto-IP at once",
         "169.254.7.7",
         "printer",
         "",
         TCP_METHOD_AUTO_IP,
         {},
         nullptr,
         cat({sid1, lease100}),
         "10.1.2.50",
         1},
        {"any address under the legacy default at once",
         "192.0.0.192",
         "printer",
         "",
         TCP_METHOD_DEFAULT_IP,
         {},
         nullptr,
         cat({sid1, lease100}),
         "10.1.2.50",
         1},
    };
    for (const OfferCase &c : cases) {
        SCOPED_TRACE(c.what);
        tcpDhcpPolicyReset();
        current(c.address, c.host, c.domain, c.method);
        if (c.afterTwoDeclines) {
            auto other = reply(DHCPOFFER, "10.1.2.99", opt(54, addrBytes("10.1.2.9")));
            for (int i = 0; i < 2; i++)
                ASSERT_EQ(tcpDhcpCheckOffer(nullptr, other.get()), 0);
        }
        auto fresh = reply(DHCPOFFER, c.freshAddress, c.fresh);
        std::unique_ptr<DhcpParam> held;
        if (!c.held.empty())
            held = reply(DHCPOFFER, c.heldAddress, c.held);
        EXPECT_EQ(tcpDhcpCheckOffer(held.get(), fresh.get()), c.taken);
    }
}

TEST_F(DhcpPolicy, AnotherAddressIsDeclinedTwiceAndANakingServerAlways)
{
    current("10.1.2.3", "printer", "", TCP_METHOD_DHCP);
    auto other = reply(DHCPOFFER, "10.1.2.60", opt(54, addrBytes("10.1.2.1")));
    auto same = reply(DHCPOFFER, "10.1.2.3", opt(54, addrBytes("10.1.2.1")));
    EXPECT_EQ(tcpDhcpCheckOffer(nullptr, other.get()), 0);
    EXPECT_EQ(tcpDhcpCheckOffer(nullptr, same.get()), 1) << "the card's own address is taken at once";
    EXPECT_EQ(tcpDhcpCheckOffer(nullptr, other.get()), 0);
    EXPECT_EQ(tcpDhcpCheckOffer(nullptr, other.get()), 1) << "the third offer of another address";

    EXPECT_EQ(tcpDhcpAddNACKServer(ip("10.1.2.1")), 0);
    EXPECT_EQ(tcpDhcpCheckOffer(nullptr, same.get()), 0) << "a server that sent a NAK";
    for (int i = 1; i < 10; i++)
        EXPECT_EQ(tcpDhcpAddNACKServer(htonl(0x0A000100u + (uint32_t)i)), i);
    EXPECT_EQ(tcpDhcpAddNACKServer(ip("10.9.9.9")), -1) << "the list holds 10";
    tcpDhcpClearNACKServersList();
    EXPECT_EQ(tcpDhcpCheckOffer(nullptr, same.get()), 1);
}

// ---------------------------------------------------------------- storing a lease

TEST_F(DhcpPolicy, ALeaseIsStoredThroughTheDhcpSession)
{
    // The lease renews the card's address (a new one would hand the session to the system
    // manager for a reconfiguration).
    current("10.1.2.77", "printer", "", TCP_METHOD_DHCP);
    // Configured by hand so far: the session starts from the stored values (a card configured
    // automatically starts its parameters afresh at every automatic session).
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigCurMethod, TCP_METHOD_MANUAL, 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, ip("10.5.5.5"), 0), 0);
    auto p = reply(DHCPACK, "10.1.2.77",
                   cat({opt(54, addrBytes("10.1.2.1")), opt(1, addrBytes("255.255.255.0")),
                        opt(3, addrBytes("10.1.2.254")), opt(6, addrBytes("10.1.2.53")), opt(15, txt("lab.test")),
                        opt(51, {0, 0, 0x0E, 0x10}), opt(144, txt("card.cfg")), opt(150, addrBytes("10.1.2.9"))}));
    ASSERT_EQ(tcpDhcpSaveParams(p.get()), 0);
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "10.1.2.77");
    EXPECT_EQ(text(addr(mirlKeyTcpConfigSubnetMask)), "255.255.255.0");
    EXPECT_EQ(text(addr(mirlKeyTcpConfigDefaultGw)), "10.1.2.254");
    EXPECT_EQ(text(addr(mirlKeyTcpConfigDNSNameServerId)), "10.1.2.53");
    EXPECT_EQ(text(addr(mirlKeyTcpConfigDNSNameServerIdSec)), "10.5.5.5") << "one DNS server leaves the second";
    EXPECT_EQ(str(mirlKeyTcpConfigDomainName), "lab.test");
    EXPECT_EQ(u32(mirlKeyTcpConfigDhcpLeaseTime), 3600u);
    EXPECT_EQ(str(mirlKeyTcpConfigTFTPFileName), "card.cfg");
    EXPECT_EQ(text(addr(mirlKeyTcpConfigTftpServerId)), "10.1.2.9");
    EXPECT_EQ(text(addr(mirlKeyTcpConfigServerId)), "10.1.2.1");
    EXPECT_EQ(u32(cKeyTcpStatDhcpLeaseState), 1u);
    EXPECT_EQ(u32(mirlKeyTcpTftpFilePullDownEnable), 0u) << "the named file is not fetched";

    auto none = reply(DHCPACK, "0.0.0.0", opt(54, addrBytes("10.1.2.1")));
    EXPECT_EQ(tcpDhcpSaveParams(none.get()), -1) << "a lease without an address";
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigDhcpEnable, 0, 0), 0);
    EXPECT_EQ(tcpDhcpSaveParams(p.get()), -1) << "DHCP disabled";
}

TEST_F(DhcpPolicy, ServerNamesAreCutAndPassTheValidators)
{
    vantor_resource_t *event = nullptr;
    qvHandle_t handle = nullptr;
    ASSERT_EQ(qvEventOpen(&event), 0u);
    ASSERT_EQ(qvHandleCreate(&handle), 0u);
    ASSERT_EQ(qvEventRegister(event, mirlKeyTcpConfigSysName), 0u);
    auto changed = [&] {
        bool any = false;
        for (;;) {
            qvHandleClearAllResources(handle);
            qvHandleAddResourceMode(handle, event, 1);
            qvTimeout_t t = {0, 200000};
            if (qvBlock(handle, &t) != 0 || qvHandleQueryResource(handle, event, 1) != 1)
                return any;
            qvEvent_t e;
            qvEventRead(event, &e);
            any = true;
        }
    };
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigCurMethod, TCP_METHOD_MANUAL, 0), 0);
    const Bytes mask = opt(1, addrBytes("255.255.255.0"));
    auto same = reply(DHCPACK, "10.1.2.3", cat({mask, opt(12, txt("printer"))}));
    ASSERT_EQ(tcpDhcpSaveParams(same.get()), 0);
    EXPECT_EQ(str(mirlKeyTcpConfigSysName), "printer");

    const std::string n33 = "h" + std::string(31, 'x') + "Z";
    auto longer = reply(DHCPACK, "10.1.2.3", cat({mask, opt(12, txt(n33))}));
    ASSERT_EQ(tcpDhcpSaveParams(longer.get()), 0);
    EXPECT_EQ(str(mirlKeyTcpConfigSysName), n33.substr(0, 32));
    EXPECT_TRUE(changed()) << "a new name is announced";

    auto refused = reply(DHCPACK, "10.1.2.3", cat({mask, opt(12, txt("bad name!")), opt(15, txt("bad domain<>"))}));
    ASSERT_EQ(tcpDhcpSaveParams(refused.get()), 0) << "the lease is kept";
    EXPECT_EQ(str(mirlKeyTcpConfigSysName), n33.substr(0, 32));
    EXPECT_EQ(str(mirlKeyTcpConfigDomainName), "");
    EXPECT_EQ(tcpDhcpHostMessage(), 1);
    warn_node w = {};
    dmGetStruct(cKeyTcpStatWarnIPv4, &w, sizeof w, 0);
    EXPECT_EQ(w.code, 93u);
    qvHandleDestroy(&handle);
    qvEventClose(&event);
}

TEST_F(DhcpPolicy, TheClientFqdnCarriesTheFlagsAndTheName)
{
    uint8_t out[295];
    current("10.1.2.3", "printer", "", TCP_METHOD_DHCP);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigDhcpFqdnFlags, 1, 0), 0);
    ASSERT_EQ(tcpDhcpUpdateFQDN(nullptr, out), 10);
    EXPECT_EQ(Bytes(out, out + 10), cat({{1, 0, 0}, txt("printer")}));

    current("10.1.2.3", "printer", "lab.test", TCP_METHOD_DHCP);
    ASSERT_EQ(tcpDhcpUpdateFQDN(nullptr, out), 19);
    EXPECT_EQ(std::string((const char *)out + 3, 16), "printer.lab.test");

    // With the server's names in use, a 33-character host part of its FQDN goes out whole.
    const std::string n33(33, 'q');
    Bytes a = area(opt(81, cat({{0, 0, 0}, txt(n33 + ".srv.test")})));
    ASSERT_EQ(tcpAutoConfigParseZVOptions(a.data(), (int)a.size(), nullptr), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigNoHostNameOption, 1, 0), 0);
    int n = tcpDhcpUpdateFQDN(nullptr, out);
    EXPECT_EQ(std::string((const char *)out + 3, (size_t)(n - 3)), n33 + ".srv.test");

    current("10.1.2.3", "", "", TCP_METHOD_DHCP);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigNoHostNameOption, 0, 0), 0);
    EXPECT_EQ(tcpDhcpUpdateFQDN(nullptr, out), -1) << "no host name, no option";
}

// The stored user class is a length byte, then the text: only a text that names the four
// fields, none of them unknown, within its length, is accepted.
TEST_F(DhcpPolicy, TheUserClassTextIsCheckedWithinItsLength)
{
    const struct {
        std::string text;
        int length; // the length byte; -1: the text's
        int accepted;
    } cases[] = {
        {"Mfg=QV;Typ=MFP;Mod=M4;Ser=CN12;", -1, 1},
        {"Mfg=QV;Typ=Unknown;Mod=M4;Ser=CN12;", -1, 0},
        {"Mfg=QV;Typ=MFP;Mod=M4;", -1, 0},
        {"Typ=MFP;Mod=M4;Ser=CN12;", -1, 0},
        {"Mfg=QV;Typ=MFP;Mod=M4;Ser=CN12;", 22, 0}, // the serial field lies past the length
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        std::string stored(1, (char)(c.length < 0 ? (int)c.text.size() : c.length));
        stored += c.text;
        if (c.text.empty())
            stored.clear();
        ASSERT_GE(dmSetString(mirlKeyTcpConfigUserClass, stored.c_str(), 0), 0);
        EXPECT_EQ(validateUserClassData(), c.accepted) << c.text << " / " << c.length;
    }
    ASSERT_GE(dmSetString(mirlKeyTcpConfigUserClass, "", 0), 0);
}

} // namespace
