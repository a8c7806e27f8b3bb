// The BOOTP vendor area and the reply's fields without the network: the card's tags as a table,
// the walk's bounds (the 312 bytes, option 43's own length), the tag search's errors, the
// values a reply fills, and the wait cycle's arithmetic.
#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootpLib.h"
#include "rarpLib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A vendor area: the cookie, the options, the end, zeros to 312 bytes.
Bytes area(const Bytes &options, bool end = true)
{
    Bytes a = {99, 130, 83, 99};
    a.insert(a.end(), options.begin(), options.end());
    if (end)
        a.push_back(255);
    a.resize(BOOTP_VENDOR_SIZE, 0);
    return a;
}
Bytes opt(uint8_t tag, const std::string &value)
{
    Bytes o = {tag, (uint8_t)value.size()};
    o.insert(o.end(), value.begin(), value.end());
    return o;
}
Bytes opt(uint8_t tag, const Bytes &value)
{
    Bytes o = {tag, (uint8_t)value.size()};
    o.insert(o.end(), value.begin(), value.end());
    return o;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(BootpVendor, CardTags)
{
    std::string file70(70, 'f');
    struct Case {
        const char *what;
        Bytes options;
        uint32_t ports;
        int haveExtensionsPath;
        void (*check)(const BootpZvOptions &);
    } cases[] = {
        {"151 BOOTP-ONLY", opt(151, "BOOTP-ONLY"), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 0u); }},
        {"151 bootp", opt(151, "bootp"), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 0u); }},
        {"151 bootp-only", opt(151, "bootp-only"), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 0u); }},
        {"151 default", opt(151, "default"), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 1u); }},
        {"151 other five", opt(151, "boots"), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 1u); }},
        {"151 of six", opt(151, "bootpx"), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 65535u); }},
        {"no 151", Bytes{}, 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.bootpMode, 65535u); }},
        {"149 0x23", opt(149, Bytes{0x23}), 3, 0,
         [](const BootpZvOptions &o) {
             EXPECT_EQ(o.interlock[1], 3u);
             EXPECT_EQ(o.interlock[0], BOOTP_UNSET);
             EXPECT_EQ(o.interlock[2], BOOTP_UNSET);
         }},
        {"149 0x0F", opt(149, Bytes{0x0F}), 3, 0,
         [](const BootpZvOptions &o) {
             for (uint32_t v : o.interlock)
                 EXPECT_EQ(v, BOOTP_UNSET);
         }},
        {"149 port above the count", opt(149, Bytes{0x31}), 2, 0,
         [](const BootpZvOptions &o) {
             for (uint32_t v : o.interlock)
                 EXPECT_EQ(v, BOOTP_UNSET);
         }},
        {"144 cut to 64", opt(144, file70), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(std::string(o.tftpFile), std::string(64, 'f')); }},
        {"144 beside 18", opt(144, "cfg"), 1, 1, [](const BootpZvOptions &o) { EXPECT_STREQ(o.tftpFile, ""); }},
        {"145 of one byte", opt(145, Bytes{90}), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.idleTimeout, 90u); }},
        {"145 big-endian", opt(145, Bytes{0x01, 0x2C}), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(o.idleTimeout, 300u); }},
        {"145 of three", opt(145, Bytes{1, 2, 3}), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(o.idleTimeout, BOOTP_UNSET); }},
        {"146 and 147: first byte", cat({opt(146, Bytes{1, 9}), opt(147, Bytes{2})}), 1, 0,
         [](const BootpZvOptions &o) {
             EXPECT_EQ(o.bufferPacking, 1u);
             EXPECT_EQ(o.writeMode, 2u);
         }},
        {"148 one", opt(148, Bytes{1}), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.gwDisable, 1u); }},
        {"148 other", opt(148, Bytes{7}), 1, 0, [](const BootpZvOptions &o) { EXPECT_EQ(o.gwDisable, 0u); }},
        {"150", opt(150, Bytes{10, 0, 0, 9}), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(o.tftpServer, inet_addr("10.0.0.9")); }},
        {"inside 43", opt(43, cat({opt(150, Bytes{10, 0, 0, 8}), opt(151, "default")})), 1, 0,
         [](const BootpZvOptions &o) {
             EXPECT_EQ(o.tftpServer, inet_addr("10.0.0.8"));
             EXPECT_EQ(o.bootpMode, 1u);
         }},
        {"43 within 43 not entered", opt(43, opt(43, opt(148, Bytes{1}))), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(o.gwDisable, BOOTP_UNSET); }},
        {"pads skipped", cat({Bytes{0, 0, 0}, opt(148, Bytes{1})}), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(o.gwDisable, 1u); }},
        {"after the end", cat({Bytes{255}, opt(148, Bytes{1})}), 1, 0,
         [](const BootpZvOptions &o) { EXPECT_EQ(o.gwDisable, BOOTP_UNSET); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BootpZvOptions o;
        ASSERT_EQ(bootpZvOptionsParse(area(c.options).data(), c.ports, c.haveExtensionsPath, &o), 0);
        c.check(o);
    }
}

TEST(BootpVendor, MalformedAreasRejectTheReply)
{
    Bytes overrun = area({}, false);
    overrun[BOOTP_VENDOR_SIZE - 2] = 148;
    overrun[BOOTP_VENDOR_SIZE - 1] = 1; // its byte would be the 313th
    Bytes noEnd = area({}, false);
    noEnd[BOOTP_VENDOR_SIZE - 1] = 148; // a tag with no length byte left
    struct Case {
        const char *what;
        Bytes area;
        uint32_t tag, length;
    } cases[] = {
        {"zero length", area(cat({opt(148, Bytes{}), opt(150, Bytes{1, 2, 3, 4})})), 148, 0},
        {"zero length inside 43", area(opt(43, opt(146, Bytes{}))), 146, 0},
        {"past 43's end", area(cat({Bytes{43, 3, 150, 4, 1}, Bytes{2, 3, 4}})), 150, 4},
        {"past the area", overrun, 148, 1},
        {"no length byte", noEnd, 148, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BootpZvOptions o;
        EXPECT_EQ(bootpZvOptionsParse(c.area.data(), 1, 0, &o), -1);
        EXPECT_EQ(o.badTag, c.tag);
        EXPECT_EQ(o.badLength, c.length);
    }
    BootpZvOptions o;
    Bytes noCookie(BOOTP_VENDOR_SIZE, 0);
    EXPECT_EQ(bootpZvOptionsParse(noCookie.data(), 1, 0, &o), 0) << "an area without the cookie holds no tags";
    EXPECT_EQ(o.bootpMode, 65535u);
}

TEST(BootpVendor, TagFindErrors)
{
    Bytes a = area(cat({opt(12, "printer"), opt(1, Bytes{255, 255, 255, 0})}));
    Bytes overrun = area({});
    overrun[4] = 12;
    overrun[5] = 250;
    overrun[6 + 250] = 1;
    overrun[7 + 250] = 200; // runs past the 312 bytes
    Bytes noCookie = a;
    noCookie[0] = 98;
    struct Case {
        const uint8_t *area;
        int tag, found, length, error;
    } cases[] = {
        {a.data(), 12, 1, 7, 0},
        {a.data(), 1, 1, 4, 0},
        {a.data(), 3, 0, 0, 0}, // the end option: none, length 0
        {nullptr, 1, 0, 0, S_bootpLib_BAD_ARGUMENT},
        {a.data(), 0, 0, 0, S_bootpLib_INVALID_TAG},
        {a.data(), 255, 0, 0, S_bootpLib_INVALID_TAG},
        {noCookie.data(), 1, 0, 0, S_bootpLib_INVALID_COOKIE},
        {overrun.data(), 3, 0, 0, S_bootpLib_OPTION_OVERRUN},
        {overrun.data(), 12, 1, 250, 0},
    };
    for (const Case &c : cases) {
        int length = -1, error = -1;
        const uint8_t *v = bootpTagLookup(c.area, c.tag, &length, &error);
        EXPECT_EQ(v != nullptr, c.found == 1) << c.tag;
        EXPECT_EQ(error, c.error) << c.tag;
        if (c.area != nullptr) {
            EXPECT_EQ(length, c.length) << c.tag;
        }
    }
    int length = 0;
    EXPECT_EQ(bootpTagLookup(a.data(), 1, nullptr, nullptr), nullptr);
    EXPECT_NE(bootpTagLookup(a.data(), 12, &length, nullptr), nullptr);
}

TEST(BootpVendor, ReplyFillsWhatIsWanted)
{
    BootpMsg m;
    memset(&m, 0, sizeof m);
    m.yiaddr = inet_addr("10.1.2.3");
    m.siaddr = inet_addr("10.1.2.1");
    Bytes v = area(cat({opt(1, Bytes{255, 255, 255, 0}), opt(3, Bytes{10, 1, 2, 254, 10, 1, 2, 253}),
                        opt(6, Bytes{10, 1, 2, 5, 10, 1, 2, 6, 10, 1, 2, 7}), opt(12, std::string(40, 'h')),
                        opt(15, "example.com"), opt(26, Bytes{0x05, 0xDC}), opt(7, Bytes{10, 1, 2})}));
    memcpy(m.vend, v.data(), BOOTP_VENDOR_SIZE);
    uint32_t client = 0, mask = 0, mtu = 0, noServer = 7;
    uint32_t routers[1], dns[2], logs[1];
    char host[33], domain[258], root[65] = "stale";
    BootpAddrList routerList = {1, routers}, dnsList = {2, dns}, logList = {1, logs};
    BootpText hostText = {sizeof host, host}, domainText = {sizeof domain, domain}, rootText = {sizeof root, root};
    BootpParams p;
    memset(&p, 0, sizeof p);
    p.clientAddr = &client;
    p.netmask = &mask;
    p.routers = &routerList;
    p.dnsServers = &dnsList;
    p.logServers = &logList;
    p.hostName = &hostText;
    p.domainName = &domainText;
    p.rootPath = &rootText;
    p.intfMtu = &mtu;
    p.swapServer = &noServer;
    EXPECT_EQ(bootpOptionCheck(&p), 1);
    bootpParamsFill(&m, &p);
    EXPECT_EQ(client, m.yiaddr);
    EXPECT_EQ(mask, inet_addr("255.255.255.0"));
    EXPECT_EQ(routerList.count, 1u) << "the list's capacity";
    EXPECT_EQ(routers[0], inet_addr("10.1.2.254"));
    EXPECT_EQ(dnsList.count, 2u);
    EXPECT_EQ(dns[1], inet_addr("10.1.2.6"));
    EXPECT_EQ(logList.count, 0u) << "3 bytes hold no address";
    EXPECT_EQ(std::string(host), std::string(32, 'h')) << "cut to 32";
    EXPECT_STREQ(domain, "example.com");
    EXPECT_STREQ(root, "") << "a missing text is empty";
    EXPECT_EQ(mtu, 1500u);
    EXPECT_EQ(noServer, 0u) << "a missing address is 0";
    BootpParams none;
    memset(&none, 0, sizeof none);
    none.clientAddr = &client;
    EXPECT_EQ(bootpOptionCheck(&none), 0);
}

TEST(BootpSchedule, WaitCycles)
{
    const uint8_t macA[6] = {0x02, 0, 0, 0x01, 0x02, 0x03}; // 6 mod 5 = 1
    const uint8_t macB[6] = {0x02, 0, 0, 0x01, 0x02, 0x05}; // 8 mod 5 = 3
    EXPECT_EQ(bootpCardOffset(macA, 6), 1);
    EXPECT_EQ(bootpCardOffset(macB, 6), 3);
    // Times of the requests of a card with offset 1, in selects: the first cycle 4 + 1 + 1.
    std::vector<int> sends;
    int t = 0, rexmit = BOOTP_REXMIT_SECS;
    for (int cycle = 0; cycle < 10; cycle++) {
        sends.push_back(t);
        t += bootpCycleSelects(rexmit, cycle == 0, 1);
        rexmit = bootpNextReXmit(rexmit);
    }
    EXPECT_EQ(sends, (std::vector<int>{0, 6, 15, 32, 65, 130, 259, 516, 817, 1118}));
    // "Default IP": thirty selects hold three requests, whatever the offset.
    for (int offset = 0; offset < 5; offset++) {
        int at = 0, r = BOOTP_REXMIT_SECS, requests = 0;
        for (bool first = true; at < 30; first = false) {
            requests++;
            at += bootpCycleSelects(r, first, offset);
            r = bootpNextReXmit(r);
        }
        EXPECT_EQ(requests, 3) << offset;
    }
    EXPECT_EQ(bootpNextReXmit(128), 256);
    EXPECT_EQ(bootpNextReXmit(150), 300);
    EXPECT_EQ(bootpNextReXmit(300), 300);
}

TEST(RarpSchedule, Intervals)
{
    struct {
        uint16_t interval;
        uint32_t method, random;
        uint16_t next;
    } cases[] = {
        {1, 64, 0, 2},     {2, 64, 1, 5},   {128, 64, 0, 256}, {200, 64, 0, 400}, {201, 64, 0, 300},
        {300, 64, 1, 301}, {30, 32, 0, 60}, {60, 1, 1, 91},    {210, 32, 0, 300}, {1, 8, 0, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rarpNextInterval(c.interval, c.method, c.random), c.next) << c.interval << " " << c.method;
    for (uint32_t r : {0u, 7u, 99u, 100u, 12345u, 0xFFFFFFFFu})
        EXPECT_LT(rarpExtraTicks(r), 8u);
    EXPECT_EQ(rarpExtraTicks(100), (100u - 4u) % 8u);
}

} // namespace
