// Validators and predicates of the qvUtil family, and every way in which they differ from
// their tcp twins.
#include <arpa/inet.h>

#include <string>
#include <thread>

#include "qvUtilFakes.h"
#include "valLib.h"
#include "valTestSupport.h"

namespace {

uint32_t A(const char *text) { return inet_addr(text); }

class QvUtilValTest : public DmFixture {
protected:
    ValObjects objects;
};

TEST(QvUtilVal, AddressRange)
{
    struct {
        const char *text;
        int result;
    } cases[] = {
        {"0.0.0.1", -1},      {"255.255.255.255", -1}, {"127.0.0.1", -2},  {"224.0.0.1", -2},   {"126.0.0.1", -2},
        {"191.0.1.1", -2},    {"223.255.255.1", -2},   {"126.0.0.0", 0},   {"191.255.0.0", 0},  {"0.0.0.0", 0},
        {"10.1.2.3", 0},      {"191.1.0.0", 0},        {"191.254.9.9", 0}, {"191.255.0.1", -2}, {"190.0.0.1", 0},
        {"223.255.255.0", 0}, {"255.1.1.1", -2},       {"254.1.1.1", -2},  {"1.2.3", -1},       {"1.2.3.4.5", -1},
        {"1.2.3.4x", -1},     {" 1.2.3.4", -1},        {"1.2.3.256", -1},  {"1000.1.1.1", -1},  {"", -1},
        {"126.1.0.1", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(validateIPv4AddressRange(c.text), c.result) << c.text;
    EXPECT_EQ(validateIPv4AddressRange(nullptr), -1);
}

// Each difference of the twin table, as a row of inputs with the answer of both.
TEST(QvUtilVal, TwinsDifferWhereTheyShould)
{
    struct {
        const char *mask;
        int tcp, qv;
    } masks[] = {{"0.0.0.0", 1, 0}, {"255.255.255.0", 1, 1}, {"255.255.255.255", 0, 0}, {"255.0.255.0", 0, 0}};
    for (auto &c : masks) {
        EXPECT_EQ(tcpValidateSubnetMask(A(c.mask)), c.tcp) << c.mask;
        EXPECT_EQ(qvUtilTcpValidateSubnetMask(A(c.mask)), c.qv) << c.mask;
    }
    struct {
        const char *a, *m;
        int tcp, qv;
    } acl[] = {{"192.168.1.1", "255.0.255.0", 0, 1},
               {"127.0.0.1", "255.255.255.255", 0, 0},
               {"10.0.0.0", "0.0.0.0", 1, 1},
               {"10.0.0.255", "255.255.255.0", 0, 0}};
    for (auto &c : acl) {
        EXPECT_EQ(tcpValidateIPforAcl(A(c.a), A(c.m)), c.tcp) << c.a;
        EXPECT_EQ(qvUtilTcpValidateIPforAcl(A(c.a), A(c.m)), c.qv) << c.a;
    }
    struct {
        const char *text;
        int tcp, qv;
    } ip[] = {
        {"0.0.0.0", 1, 1},   {"10.1.2.3", 1, 1},      {"127.0.0.1", 1, 0}, {"255.255.255.255", 1, 0},
        {"0.0.0.5", 1, 0},   {"224.0.0.1", 1, 0},     {"240.1.1.1", 1, 0}, {"126.0.0.1", 1, 0},
        {"191.0.1.1", 1, 0}, {"223.255.255.1", 1, 0}, {"01.2.3.4", 1, 1},  {"1.2.3", 0, 0},
    };
    for (auto &c : ip) {
        EXPECT_EQ(tcpValidateIP(c.text), c.tcp) << c.text;
        EXPECT_EQ(qvUtilTcpValidateIP(c.text), c.qv) << c.text;
    }
    // No difference: class masks, own address, domain names, passwords, numbers, DHCP codes.
    for (uint32_t h : {0x0a000001u, 0x80000001u, 0xc0000001u, 0xe0000001u})
        EXPECT_EQ(qvUtilTcpIpNetmask(h), tcpIpNetmask(h));
    EXPECT_EQ(qvUtilTcpValidateIP2(A("10.0.0.0"), 0, 0), 0);
    EXPECT_EQ(qvUtilTcpValidateIP2(A("10.0.0.1"), A("255.0.0.0"), A("10.0.0.2")), 1);
    std::string l64(64, 'a');
    EXPECT_EQ(qvUtilTcpValidateDomainName(l64.c_str()), 0) << "no error code, unlike the manager's twin";
    EXPECT_EQ(qvUtilTcpValidateDomainName("a.b."), 1);
    EXPECT_EQ(qvUtilTcpValidatePassword("a\tb"), 0);
    EXPECT_EQ(qvUtilTcpValidatePassword("secret"), 1);
    EXPECT_EQ(qvUtilIsNumeric(1, 0, "-123"), 1);
    EXPECT_EQ(qvUtilIsNumeric(0, 0, "+123"), 0);
    EXPECT_EQ(qvUtilTcpIsDhcpErrorCode(86), 1);
    EXPECT_EQ(qvUtilTcpIsDhcpErrorCode(89), 0);
    EXPECT_EQ(qvUtilIsTCP(), 1);
}

TEST(QvUtilVal, MacTextLeavesErrnoAlone)
{
    char text[] = "a1b2c3d4e5f6";
    errnoSet(77);
    unsigned char *r = qvUtilTcpMacStringToStruct(text);
    EXPECT_EQ(r[0], 0xA1);
    EXPECT_EQ(r[5], 0xF6);
    EXPECT_EQ(errnoGet(), 77);
    EXPECT_STREQ(text, "A1B2C3D4E5F6");
    char colons[] = "A1:B2:C3:D4:E5:F6";
    r = qvUtilTcpMacStringToStruct(colons);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(errnoGet(), 77);
    char bad[] = "zz0000000001";
    r = qvUtilTcpMacStringToStruct(bad);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(errnoGet(), 77);
    // The twin has a buffer of its own.
    char other[] = "FFFFFFFFFFFF";
    unsigned char *t = tcpMacStringToStruct(other);
    EXPECT_NE(t, r);
    EXPECT_EQ(r[5], 1);
}

TEST_F(QvUtilValTest, PredicatesThatDifferFromTheTcpFamily)
{
    // Print paths: fixed answers, whatever the objects hold.
    for (uint32_t key : {0x80900e9u, 0x80900eau, 0x80900ebu, 0x80900ecu, 0x80900eeu})
        objects.u32(key, 0);
    dmSetUint32(0x80900ee, 1, 0);
    EXPECT_EQ(isLPDPrint(), 0);
    EXPECT_EQ(qvUtilIsLPDPrint(), 1);
    EXPECT_EQ(qvUtilIsFTPPrint(), 1);
    EXPECT_EQ(qvUtilIs9100Print(), 1);
    EXPECT_EQ(qvUtilIsIPPPrint(), 1);
    EXPECT_EQ(isSmtpPrint(), 1);
    EXPECT_EQ(qvUtilIsSmtpPrint(), 0);
    EXPECT_EQ(qvUtilIsTCPPrint(), 1);

    // Interface types: bit tests in place of exact values, and unreadable answers 0.
    EXPECT_EQ(qvUtilIsEthernet(), 0);
    EXPECT_EQ(qvUtilIsWLAN(), 0);
    EXPECT_EQ(qvUtilIsFpCapable(8), 0) << "unreadable";
    objects.u32(0x80c0001, 0);
    struct {
        uint32_t type;
        int tcpEth, qvEth, tcpWlan, qvWlan, tr;
    } types[] = {
        {3, 1, 1, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, {2, 0, 1, 0, 0, 0},  {12, 0, 0, 1, 1, 0},
        {8, 0, 0, 0, 1, 0}, {4, 0, 0, 0, 1, 1}, {16, 0, 0, 0, 0, 0},
    };
    for (auto &t : types) {
        dmSetUint32(0x80c0001, t.type, 0);
        EXPECT_EQ(isEthernet(), t.tcpEth) << t.type;
        EXPECT_EQ(qvUtilIsEthernet(), t.qvEth) << t.type;
        EXPECT_EQ(isWLAN(), t.tcpWlan) << t.type;
        EXPECT_EQ(qvUtilIsWLAN(), t.qvWlan) << t.type;
        EXPECT_EQ(qvUtilIsTokenRing(), t.tr) << t.type;
        EXPECT_EQ(isTokenRing(), t.tr) << t.type;
    }
    EXPECT_EQ(qvUtilIsFpCapable(8), 1);
    EXPECT_EQ(qvUtilIsFpCapable(3), 0);
    EXPECT_EQ(isFpCapable(3), 1);
    EXPECT_EQ(isFpCapable(8), 0);

    // Ports and Senwell products: bit 0x4 against the value 5, and always one port.
    objects.u32(0x80b0000, 3);
    objects.u32(0x80b001c, 0, 3);
    EXPECT_EQ(tcpGetPorts(), 3);
    EXPECT_EQ(qvUtilTcpGetPorts(), 1);
    EXPECT_EQ(tcpCheckPort(2), 2);
    EXPECT_EQ(qvUtilTcpCheckPort(2), 0);
    struct {
        uint32_t kind;
        int tcp, qv;
    } kinds[] = {{5, 1, 1}, {4, 0, 1}, {6, 0, 1}, {1, 0, 0}, {0, 0, 0}};
    for (auto &k : kinds) {
        dmSetUint32(0x80b001c, k.kind, 0);
        EXPECT_EQ(isSenwell(0), k.tcp) << k.kind;
        EXPECT_EQ(qvUtilIsSenwell(0), k.qv) << k.kind;
        EXPECT_EQ(qvUtilIsPrintCapableAtPort(0), k.qv ? 0 : 1) << k.kind;
        EXPECT_EQ(qvUtilIsPrintCapable(), k.qv ? 0 : 1) << "only port 0 counts";
    }
    dmSetUint32(0x80b001c, 4, 0);
    EXPECT_EQ(isPrintCapable(), 1) << "the tcp form looks at all three ports";
}

TEST_F(QvUtilValTest, PredicatesWithoutDifference)
{
    struct {
        uint32_t key;
        int (*tcp)(void);
        int (*qv)(void);
    } flags[] = {
        {0x80900dc, isLLC, qvUtilIsLLC},
        {0x8020013, isATK, qvUtilIsATK},
        {0x80300b0, isIPX, qvUtilIsIPX},
        {0x8400003, isMultiFunction, qvUtilIsMultiFunction},
        {0x80300b2, isRPTRPrint, qvUtilIsRPTRPrint},
        {0x80300b1, isQSPrint, qvUtilIsQSPrint},
        {0x80300b3, isDirectPrintMode, qvUtilIsDirectPrintMode},
    };
    for (auto &f : flags) {
        EXPECT_EQ(f.qv(), 0) << std::hex << f.key << " unreadable";
        objects.u32(f.key, 1);
        EXPECT_EQ(f.qv(), 1) << std::hex << f.key;
        EXPECT_EQ(f.tcp(), 1) << std::hex << f.key;
        dmSetUint32(f.key, 3, 0);
        EXPECT_EQ(f.qv(), 0) << std::hex << f.key;
    }
    objects.u32(0x80b0001, 0);
    for (uint32_t link : {0u, 2u, 4u, 6u, 7u}) {
        dmSetUint32(0x80b0001, link, 0);
        EXPECT_EQ(qvUtilIsEX(), isEX()) << link;
        EXPECT_EQ(qvUtilIsUSB(), isUSB()) << link;
    }
    objects.u32(0x80a0015, 100 * 3725);
    EXPECT_STREQ(qvUtilTcpGetUpTime(), "1:02:05");
    EXPECT_STREQ(tcpGetUpTime(), "1:02:05");
    EXPECT_NE(qvUtilTcpGetUpTime(), tcpGetUpTime()) << "one buffer each";
}

TEST_F(QvUtilValTest, AccessListAllowsHosts)
{
    EXPECT_EQ(qvUtilTcpValidateHost(A("10.1.1.1")), 1) << "no list";
    const uint32_t none[2] = {0, 0};
    objects.bytes(0x9001103d, none, 8, 10);
    EXPECT_EQ(qvUtilTcpValidateHost(A("10.1.1.1")), 1) << "an empty list allows every host";
    const uint32_t net[2] = {A("192.168.1.0"), A("255.255.255.0")};
    const uint32_t one[2] = {A("10.1.1.7"), 0};
    ASSERT_EQ(dmSetStruct(0x9001103d, net, 8, 0), 0);
    ASSERT_EQ(dmSetStruct(0x9001103d, one, 8, 1), 0);
    struct {
        const char *host;
        int allowed;
    } cases[] = {{"192.168.1.44", 1}, {"192.168.2.44", 0}, {"10.1.1.7", 1}, {"10.1.1.8", 0}};
    for (auto &c : cases)
        EXPECT_EQ(qvUtilTcpValidateHost(A(c.host)), c.allowed) << c.host;
    // An entry behind an empty one is not looked at.
    ASSERT_EQ(dmSetStruct(0x9001103d, none, 8, 0), 0);
    EXPECT_EQ(qvUtilTcpValidateHost(A("10.1.1.8")), 1);
}

TEST(QvUtilVal, TrapHostReset)
{
    for (int twin = 0; twin < 2; twin++) {
        TcpTrapWork work;
        memset(&work, 0x5a, sizeof work);
        for (int slot : {-1, 4, 2}) {
            if (twin)
                qvUtilTcpInitTrapHost(&work, slot);
            else
                tcpInitTrapHost(&work, slot);
        }
        EXPECT_EQ(work.hosts[2].address, 0u);
        EXPECT_STREQ(work.hosts[2].community, "FFFFFF");
        EXPECT_EQ(work.hosts[2].community[35], 0);
        EXPECT_EQ(work.hosts[2].port, 162u);
        EXPECT_EQ(work.hosts[1].port, 0x5a5a5a5au) << "only the slot given";
        EXPECT_EQ(work.hosts[3].address, 0x5a5a5a5au);
        EXPECT_EQ(work.spare, 0x5a5a5a5au);
    }
    tcpInitTrapHost(nullptr, 0);
}

TEST(QvUtilVal, ReadOnlyRowsPerInterface)
{
    struct {
        int restricted;
        uint32_t flags, mask;
        int selector, admin, readOnly;
    } cases[] = {
        {1, 0x4, 0x10, 16, 1, 1}, {0, 0x2, 0x10, 16, 1, 1},  {0, 0x4, 0x20, 16, 0, 1}, {0, 0x0, 0x20, 16, 0, 0},
        {0, 0x4, 0x20, 16, 1, 0}, {0, 0x4, 0x10, 16, 0, 0},  {0, 0x2, 0x20, 32, 0, 1}, {0, 0x0, 0x10, 32, 0, 1},
        {0, 0x0, 0x20, 32, 0, 0}, {1, 0x2, 0x00, 256, 0, 0},
    };
    for (auto &c : cases) {
        CommandLineEntry row = {"x", 159, 1, 0, "", "", 0, c.flags, c.mask, "", 0};
        EXPECT_EQ(qvUtilTcpReadOnly(c.restricted, &row, c.selector, c.admin), c.readOnly)
            << c.restricted << " " << c.flags << " " << c.mask << " " << c.selector << " " << c.admin;
    }
}

TEST_F(QvUtilValTest, TimestampSettingAndPeer)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvUtilIsICMPv4TimestampRequestConfig(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("qvDataGet reurned Error for key 0x88012026"), std::string::npos) << out;
    objects.u32(0x88012026, 1);
    EXPECT_EQ(qvUtilIsICMPv4TimestampRequestConfig(), 1);
    EXPECT_EQ(qvUtilTcpClientIpAddress(nullptr), 0u) << "no peer to ask";
}

} // namespace

extern "C" int qvNetGetPeerName(void *resource, struct sockaddr *address, int *length)
{
    if (resource == nullptr)
        return -1;
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = inet_addr("10.9.8.7");
    memcpy(address, &in, 16);
    *length = 16;
    return 0;
}

TEST(QvUtilVal, PeerAddressOfAConnection)
{
    int resource = 1;
    EXPECT_EQ(qvUtilTcpClientIpAddress(&resource), inet_addr("10.9.8.7"));
}
