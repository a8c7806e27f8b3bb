// The card-description publisher: the data contract from a table of values, then the task
// "wsCpUtils" against the printer's service of sim/printerws (the contract as put to
// "/netvora", byte for byte) and the printer's formatter over the backplane (the host name
// by control 532).
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "eventually.h"
#include "ipv6Info.h"
#include "linkBringUp.h"
#include "printerWebService.h"
#include "printerWebServicesClient.h"
#include "webServicesLib.h"
#include "wsCpUtils.h"

namespace {

const char kNs[] = WS_VENDOR_NS_BASE "/schemas/qvimaging/con/";
const uint8_t kLinkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x78, 0xff, 0xfe, 0x12, 0x34, 0x56};
const uint8_t kGlobal[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0x02, 0x1b, 0x78, 0xff, 0xfe, 0x12, 0x34, 0x56};

std::string opening()
{
    std::string ns = kNs;
    return "<zv:Netvora xsi:schemaLocation=\"" + ns + "service/netvora/2011/08/10 Netvora.xsd\" xmlns:dd=\"" + ns +
           "dictionaries/1.0/\" xmlns:dd2=\"" + ns + "dictionaries/2008/10/10\" xmlns:zv=\"" + ns +
           "service/netvora/2011/08/10\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
}

struct Shown {
    std::string host, fqdn4, fqdn6, ipv4, ipv6a, ipv6b, state;
};

// The whole contract of the values the fixture stores, with the parts that vary.
std::string contractOf(const Shown &s)
{
    return opening() +
           " <dd:MacAddress>001B7812AB0C</dd:MacAddress> <zv:ModelName>QV Netvora J8031A</zv:ModelName>"
           " <zv:InterfaceType>Zvk</zv:InterfaceType> <zv:AirPrint>enabled</zv:AirPrint> <zv:WebScan></zv:WebScan>"
           " <zv:SecureWebScan></zv:SecureWebScan> <zv:AirPrintName>Office &amp; Lab</zv:AirPrintName>"
           " <zv:Wireless>disabled</zv:Wireless> <zv:Ssid></zv:Ssid> <dd2:Hostname>" +
           s.host + "</dd2:Hostname> <zv:FullyQualifiedDomainNameV4>" + s.fqdn4 +
           "</zv:FullyQualifiedDomainNameV4> <zv:FullyQualifiedDomainNameV6>" + s.fqdn6 +
           "</zv:FullyQualifiedDomainNameV6> <dd:IPv4Address>" + s.ipv4 + "</dd:IPv4Address> <dd:IPv6Address>" +
           s.ipv6a + "</dd:IPv6Address> <dd:IPv6Address>" + s.ipv6b +
           "</dd:IPv6Address> <zv:ProxyServerAddress>proxy.example.com</zv:ProxyServerAddress>"
           " <zv:ProxyServerPort>3128</zv:ProxyServerPort> <zv:ProxyServerUserName>joe</zv:ProxyServerUserName>"
           " <zv:ProxyServerPassword>p&lt;w</zv:ProxyServerPassword>"
           " <zv:ProxyServerExclusionList>*.local</zv:ProxyServerExclusionList>"
           " <zv:IsPellorSupported>true</zv:IsPellorSupported> <zv:Wpa2Passphrase></zv:Wpa2Passphrase>"
           " <zv:InterfaceState>" +
           s.state +
           "</zv:InterfaceState> <zv:NumWirelessClients>0</zv:NumWirelessClients>"
           " <zv:MaxWirelessClients>0</zv:MaxWirelessClients> <zv:HideWpa2PassPhrase></zv:HideWpa2PassPhrase>"
           " </zv:Netvora>";
}

WsCpValues valuesOf(const char *host, const char *domain4, uint32_t state, uint32_t protocols)
{
    WsCpValues v;
    memset(&v, 0, sizeof v);
    const uint8_t mac[6] = {0x00, 0x1b, 0x78, 0x12, 0xab, 0x0c};
    memcpy(v.mac, mac, 6);
    strcpy(v.partNumber, "J8031A");
    v.airPrint = 1;
    strcpy(v.airPrintName, "Office & Lab");
    strcpy(v.hostName, host);
    strcpy(v.domainV4, domain4);
    strcpy(v.domainV6, "v6.example.com");
    v.ipv4 = inet_addr("192.0.2.17");
    memcpy(v.ipv6[0], kLinkLocal, 16);
    memcpy(v.ipv6[1], kGlobal, 16);
    strcpy(v.proxyServer, "proxy.example.com");
    v.proxyPort = 3128;
    strcpy(v.proxyUser, "joe");
    strcpy(v.proxyPassword, "p<w");
    strcpy(v.proxyExclusions, "*.local");
    v.networkState = state;
    v.protocols = protocols;
    return v;
}

struct ContractCase {
    const char *name;
    WsCpValues values;
    Shown shown;
};

TEST(WsCpContract, FollowsTheNetworkStateAndTheDomainNames)
{
    const std::vector<ContractCase> cases = {
        {"online with IPv6 on",
         valuesOf("npi1", "example.com", 6, 0x20),
         {"npi1", "npi1.example.com", "npi1.v6.example.com", "192.0.2.17", "fe80::21b:78ff:fe12:3456",
          "2001:db8:1:0:21b:78ff:fe12:3456", "online"}},
        {"online with IPv6 off: zero addresses",
         valuesOf("npi1", "example.com", 6, 0),
         {"npi1", "npi1.example.com", "npi1.v6.example.com", "192.0.2.17", "::", "::", "online"}},
        {"offline: no addresses at all",
         valuesOf("npi1", "example.com", 3, 0x20),
         {"npi1", "npi1.example.com", "npi1.v6.example.com", "0.0.0.0", "::", "::", "offline"}},
        {"an empty domain name gives the host name alone",
         valuesOf("a<b", "", 6, 0x20),
         {"a&lt;b", "a&lt;b", "a&lt;b.v6.example.com", "192.0.2.17", "fe80::21b:78ff:fe12:3456",
          "2001:db8:1:0:21b:78ff:fe12:3456", "online"}},
    };
    for (const ContractCase &c : cases) {
        SCOPED_TRACE(c.name);
        char out[15360];
        int n = wsCpFormatContract(&c.values, out, sizeof out);
        EXPECT_EQ(std::string(out), contractOf(c.shown));
        EXPECT_EQ(n, (int)strlen(out));
    }
}

TEST(WsCpContract, ATooSmallBufferIsRefused)
{
    WsCpValues v = valuesOf("npi1", "example.com", 6, 0x20);
    char out[15360];
    int n = wsCpFormatContract(&v, out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(wsCpFormatContract(&v, out, (size_t)n), -1);
    EXPECT_EQ(wsCpFormatContract(&v, out, (size_t)n + 1), n);
}

// ---------------------------------------------------------------- the task

PrinterWebService &printer()
{
    static PrinterWebService service;
    return service;
}

formatter::Formatter *peer;

std::vector<std::string> contractsPut()
{
    std::vector<std::string> out;
    for (const PrinterWebService::Request &r : printer().requests()) {
        if (r.path != "/netvora")
            continue;
        size_t from = r.body.find("<s:Body>"), to = r.body.rfind("</s:Body>");
        out.push_back(from == std::string::npos || to == std::string::npos ? r.body
                                                                           : r.body.substr(from + 8, to - from - 8));
    }
    return out;
}

bool linkUp() { return dmGetUint32Or(cKeyBpState, 0, 0) == 4; }

class WsCpTask : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        ASSERT_STREQ(getenv("ZVK_IN_NETNS"), "1") << "run through tools/netns-run";
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        static uint32_t words[8];
        static char texts[8][260];
        static uint8_t mac[6];
        static qvIPv6AddrInfo_t stored[7];
        const uint8_t macDef[6] = {0x00, 0x1b, 0x78, 0x12, 0xab, 0x0c};
        ASSERT_EQ(
            dmCreateUint32(cKeyXip2PortRemapBaseModified, dmGetDefault, dmSetDefault, dmValDefault, 0, &words[0], 1),
            0);
        ASSERT_EQ(dmCreateStruct(cKeyFpFactoryAddress, dmGetDefault, dmSetDefault, dmValDefault, macDef, 6, mac, 1), 0);
        ASSERT_EQ(dmCreateString(mirlKeySuPartNum, dmGetDefault, dmSetDefault, dmValDefault, "J8031A", 7, texts[0], 1),
                  0);
        ASSERT_EQ(dmCreateUint32(mirlKeyMDNSAirPrintStatus, dmGetDefault, dmSetDefault, dmValDefault, 1, &words[1], 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyMDNSServiceNameCurrent, dmGetDefault, dmSetDefault, dmValDefault,
                                 "Office & Lab", 64, texts[1], 1),
                  0);
        ASSERT_EQ(
            dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, dmValDefault, "npi1", 32, texts[2], 1),
            0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigDomainName, dmGetDefault, dmSetDefault, dmValDefault, "example.com",
                                 256, texts[3], 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigIPv6DomainName, dmGetDefault, dmSetDefault, dmValDefault,
                                 "v6.example.com", 256, texts[4], 1),
                  0);
        qvIPv6AddrInfo_t list[7] = {};
        memcpy(list[0].addr.addr, kLinkLocal, 16);
        list[0].state = 1;
        memcpy(list[1].addr.addr, kGlobal, 16);
        list[1].state = 1;
        ASSERT_GE(dmCreateStruct(mirlKeyTcpConfigIPv6Addrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, list,
                                 sizeof list[0], stored, 7),
                  0);
        for (uint32_t k = 0; k < 7; k++)
            ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &list[k], sizeof list[k], k), 0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, dmValDefault, inet_addr("192.0.2.17"),
                                 &words[2], 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyVoraWebProxyServerId, dmGetDefault, dmSetDefault, dmValDefault,
                                 "proxy.example.com", 255, texts[5], 1),
                  0);
        ASSERT_EQ(
            dmCreateUint32(mirlKeyVoraWebProxyServerPort, dmGetDefault, dmSetDefault, dmValDefault, 3128, &words[3], 1),
            0);
        ASSERT_EQ(dmCreateString(mirlKeyVoraWebProxyUserName, dmGetDefault, dmSetDefault, dmValDefault, "joe", 64,
                                 texts[6], 1),
                  0);
        static char password[40], exclusions[260], model[130];
        ASSERT_EQ(dmCreateString(mirlKeyVoraWebProxyUserPasswd, dmGetDefault, dmSetDefault, dmValDefault, "p<w", 32,
                                 password, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyVoraWebProxyExceptionList, dmGetDefault, dmSetDefault, dmValDefault, "*.local",
                                 255, exclusions, 1),
                  0);
        ASSERT_EQ(dmCreateUint32(cKeyFpMacState, dmGetDefault, dmSetDefault, dmValDefault, 3, &words[4], 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeySuProtoStateExt, dmGetDefault, dmSetDefault, dmValDefault, 0x20, &words[5], 1), 0);
        ASSERT_EQ(
            dmCreateUint32(mirlKeyPasswdValidationStatus, dmGetDefault, dmSetDefault, dmValDefault, 0, &words[6], 1),
            0);
        ASSERT_EQ(dmCreateUint32(cKeyVoraWebPepriperalPrivateWSStatus, dmGetDefault, dmSetDefault, dmValDefault, 0,
                                 &words[7], 1),
                  0);
        if (dmGetString(cKeyBpPeripheralModel, model, sizeof model, 0) < 0) {
            ASSERT_EQ(dmCreateString(cKeyBpPeripheralModel, dmGetDefault, dmSetDefault, dmValDefault, "Office Laser 1",
                                     127, model, 1),
                      0);
        }
        PrinterWebServicesClient::ippWsAvailable = 2;
        ASSERT_TRUE(printer().loadFixtures(ZVK_PRINTERWS_FIXTURES));
        ASSERT_TRUE(printer().start()) << "127.0.0.1:7628 is taken";
        // The task watches the backplane state before the link comes up: its rise sends the
        // host name.
        ASSERT_EQ(wsCpUtilsTaskInit(), 0);
        formatter::Formatter::Options options;
        options.bringUp = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(options, linkUp, &peer));
    }
};

const Shown kOffline = {"npi1", "npi1.example.com", "npi1.v6.example.com", "0.0.0.0", "::", "::", "offline"};
const Shown kOnline = {"npi1",       "npi1.example.com",         "npi1.v6.example.com",
                       "192.0.2.17", "fe80::21b:78ff:fe12:3456", "2001:db8:1:0:21b:78ff:fe12:3456",
                       "online"};

// Whether the last contract the printer took comes to be the given one, or to hold a text
// (the task may publish a state in between: when it runs between two changes depends on the
// scheduling).
bool lastMatches(const std::function<bool(const std::string &)> &match)
{
    bool same = eventually([&] { return !contractsPut().empty() && match(contractsPut().back()); }, 20000);
    if (!same)
        ADD_FAILURE() << contractsPut().size() << " contracts, the last:\n"
                      << (contractsPut().empty() ? std::string() : contractsPut().back());
    return same;
}
bool lastIs(const std::string &contract)
{
    return lastMatches([&](const std::string &c) { return c == contract; });
}
bool lastHas(const char *text)
{
    return lastMatches([&](const std::string &c) { return c.find(text) != std::string::npos; });
}

// One flow, as the card lives it: the steps depend on the task's state the previous ones left.
TEST_F(WsCpTask, PublishesWhileTheWebServiceIsUpAndTellsThePrinterTheHostName)
{
    // The backplane's rise sent the host name; nothing is published while the service is down.
    ASSERT_TRUE(peer->waitCardHostNames(1, 20000));
    EXPECT_EQ(peer->cardHostNames()[0], "npi1");
    EXPECT_TRUE(contractsPut().empty());
    ASSERT_GE(dmSetString(mirlKeyMDNSServiceNameCurrent, "Office & Lab 2", 0), 0);
    ASSERT_GE(dmSetString(mirlKeyMDNSServiceNameCurrent, "Office & Lab", 0), 0);

    // The service rises: one publication of the current values, offline; 0x08300023 set.
    ASSERT_GE(dmSetUint32(cKeyXip2PortRemapBaseModified, 1, 0), 0);
    ASSERT_TRUE(lastIs(contractOf(kOffline)));
    EXPECT_TRUE(eventually([] { return dmGetUint32Or(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0) == 1; }));

    // Another state that is not online publishes nothing; online publishes once (the next
    // publication is the online one, so nothing came between).
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 2, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 6, 0), 0);
    ASSERT_TRUE(lastIs(contractOf(kOnline)));
    // Each publication reads the values of its moment: the next change waits for it.
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebProxyServerPort, 8080, 0), 0);
    ASSERT_TRUE(lastHas("<zv:ProxyServerPort>8080</zv:ProxyServerPort>"));
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebProxyServerPort, 3128, 0), 0);
    ASSERT_TRUE(lastIs(contractOf(kOnline)));

    // A new host name reaches the printer and is published.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "npi2", 0), 0);
    ASSERT_TRUE(peer->waitCardHostNames(2, 20000));
    EXPECT_EQ(peer->cardHostNames()[1], "npi2");
    Shown renamed = kOnline;
    renamed.host = "npi2";
    renamed.fqdn4 = "npi2.example.com";
    renamed.fqdn6 = "npi2.v6.example.com";
    EXPECT_TRUE(lastIs(contractOf(renamed)));

    // The service goes down and rises again with changes made meanwhile: the values of then are
    // published (whether the task saw the service down before the changes depends on the
    // scheduling, so only the last contract is fixed).
    ASSERT_GE(dmSetUint32(cKeyXip2PortRemapBaseModified, 0, 0), 0);
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "npi1", 0), 0);
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 3, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyXip2PortRemapBaseModified, 1, 0), 0);
    EXPECT_TRUE(lastIs(contractOf(kOffline)));
}

} // namespace
