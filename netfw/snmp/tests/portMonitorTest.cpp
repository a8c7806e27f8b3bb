// The printer port monitor MIB and the web management group through the engine: the general
// leaves, the printer row, the five ports with their service URIs, the walk in name order, the
// management URL.
#include <gtest/gtest.h>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "snmpPrivMib.h"

namespace {

// Runs gets and get-next walks against the port monitor and web leaves after setting the keys they
// are built from. SetUp makes the keys and registers the MIB once, then gives each test the same
// address, queue name, host name and device id, which later turn up inside the URIs and the
// printer row. Tests that need another state change a key in the middle and ask again, so they
// also show that values are worked out at the time of the request.
const int V2 = SNMP_VERSION_2C;
const std::string PPM = "1.3.6.1.4.1.2699.1.2.1", PORT = PPM + ".3.1.1", PRINTER = PPM + ".2.1.1",
                  WEB = "E.2.36.1.1.1.1";

class PortMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        testMibUp();
        static bool up;
        if (!up) {
            for (uint32_t k :
                 {mirlKeyp9100Ctrl, mirlKeyLPDCtrl, cKeyTcpAppIPPCtrl, cKeyTcpAppFTPCtrl, cKeyBpNumPrintChannelsMapped})
                dmEnsure(k, 4, nullptr);
            dmEnsure(mirlKeyTcpConfigIP, 4, nullptr);
            dmEnsure(mirlKeyTcpConfigSysName, 33, nullptr);
            dmEnsure(mirlKeyLPDDefaultQueue, 33, nullptr);
            dmEnsure(cKeyBpDeviceId, 1024, nullptr);
            ASSERT_EQ(snmpPrivPortMonitorInit(), 0);
            up = true;
        }
        agentReset();
        // With no channels mapped, column 8 of the port table reads 0 for all five ports.
        ASSERT_GE(dmSetUint32(cKeyBpNumPrintChannelsMapped, 0, 0), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ipWord("10.3.0.8"), 0), 0);
        ASSERT_GE(dmSetString(mirlKeyLPDDefaultQueue, "TEXT", 0), 0);
        ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "card-7", 0), 0);
        ASSERT_GE(dmSetString(cKeyBpDeviceId, "MFG:Test;", 0), 0);
    }
};

TEST_F(PortMonitor, PortsAndTheirUris)
{
    // A raw port other than 9100 shows that both the URI and the target port of the first row
    // follow this key.
    ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 9101, 0), 0);
    struct Case {
        int port;
        std::string uri;
        int32_t target, type;
    } const cases[] = {
        {1, "socket://10.3.0.8:9101", 9101, 38}, {2, "lpr://10.3.0.8/TEXT", 515, 38},
        {3, "ipp://10.3.0.8/ipp/port1", 631, 1}, {4, "http://10.3.0.8:3910", 3910, 38},
        {5, "ftp://10.3.0.8", 21, 38},
    };
    for (const Case &c : cases) {
        // The index has two parts, the printer and then the port, so ".1.3" is port 3 of printer
        // 1.
        std::string i = ".1." + std::to_string(c.port);
        SCOPED_TRACE(i);
        // The columns are asked for in the order 4, 6, 5, 8, so the target port is in vbs[1] and
        // the type in vbs[2].
        Reply r =
            get(V2, "public", {nul(PORT + ".4" + i), nul(PORT + ".6" + i), nul(PORT + ".5" + i), nul(PORT + ".8" + i)});
        ASSERT_EQ(r.vbs.size(), 4u);
        EXPECT_EQ(r.vbs[0].text, c.uri);
        EXPECT_EQ(r.vbs[1].number, c.target);
        EXPECT_EQ(r.vbs[2].number, c.type);
        EXPECT_EQ(r.vbs[3].number, 0); // no printer channels
    }
    // Zero means no port was configured, and the URI falls back to 9100.
    ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 0, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(PORT + ".4.1.1")}).vbs[0].text, "socket://10.3.0.8:9100");
    // Ports 0, 6 and 7 lie outside the range 1 to 5, and ".1" is an index without its port part.
    for (const char *port : {".1.0", ".1.6", ".1.7", ".1"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(get(V2, "public", {nul(PORT + ".2" + port)}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    }
}

TEST_F(PortMonitor, WalkInNameOrder)
{
    std::vector<Vb> general = walkBelow(PPM + ".1", PPM + ".1");
    ASSERT_EQ(general.size(), 3u);
    EXPECT_EQ(general[0].text, "en-US");
    EXPECT_EQ(general[2].number, 5);
    std::vector<Vb> ports = walkBelow(PPM + ".3", PPM + ".3");
    // Eight columns, 2 to 9, of five ports each. Entry 12 gives 12 / 5 + 2 = 4 and 12 % 5 + 1 = 3,
    // which is ".4.1.3".
    ASSERT_EQ(ports.size(), 8u * 5u);
    for (size_t i = 0; i < ports.size(); i++)
        EXPECT_EQ(ports[i].name, PORT + "." + std::to_string(i / 5 + 2) + ".1." + std::to_string(i % 5 + 1));
    std::vector<Vb> printer = walkBelow(PRINTER + ".1", PRINTER);
    ASSERT_EQ(printer.size(), 8u);
    EXPECT_EQ(printer[1].text, "card-7");
    EXPECT_EQ(printer[2].text, "MFG:Test;");
    EXPECT_EQ(printer[3].number, 5);
    EXPECT_EQ(printer[4].number, 1);
    EXPECT_EQ(printer[6].text, "public");
    EXPECT_EQ(printer[7].number, 0); // no printer answers PML here
    // without the default community "public" reads no more; a get community does
    ASSERT_GE(dmSetString(mirlKeySnmpGetCommunity, "reader", 0), 0);
    ASSERT_GE(dmSetUint32(cKeySnmpDefaultReadCmnty, 0, 0), 0);
    Reply r = get(V2, "reader", {nul(PRINTER + ".7.1"), nul(PRINTER + ".7.0")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_OCTET_STRING);
    EXPECT_EQ(r.vbs[0].text, "");
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // Clears the community again, so that "reader" does not stay configured for later tests.
    ASSERT_GE(dmSetString(mirlKeySnmpGetCommunity, "", 0), 0);
}

// The agent's management URL, built from the card's address.
TEST_F(PortMonitor, ManagementUrl)
{
    Reply r = get(V2, "public", {nul(WEB + ".0"), nul(WEB + ".1")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_OCTET_STRING);
    EXPECT_EQ(r.vbs[0].text, "http://10.3.0.8/index.html");
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // A get-next from the bare object name must arrive at instance 0, its single instance.
    r = ask(V2, SNMP_PDU_GETNEXT, "public", {nul(WEB)});
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].name, WEB + ".0");
}

} // namespace
