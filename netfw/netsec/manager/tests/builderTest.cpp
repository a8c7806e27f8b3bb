// The builders and the commit over the card's data manager and sessions, recorded through the
// toolkit's inspection (the test's process shares no namespace of its own with a card device:
// nothing reaches the kernel): flag mappings, precedences, decoders, tunnels, the expansion of
// stored rules into toolkit rules and the check of a session's policy.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "iosLib.h"
#include "pmIpsec.h"
#include "pmKeys.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "vslSemLib.h"

namespace {

uint32_t g_address = 0, g_mask = 0, g_ports = 1, g_unit = 0, g_printerLevel = 0, g_cardLevel = 1280;
char g_devName[16] = "umac";

void cardUp()
{
    static bool up = false;
    if (up)
        return;
    up = true;
    registerTaskLock();
    ASSERT_EQ(semVslLibInit(), 0);
    ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    ASSERT_EQ(dmCreateUint32(mirlKeyXip2PrinterLevel, dmGetDefault, dmSetDefault, nullptr, 0, &g_printerLevel, 1), 0);
    ASSERT_EQ(dmCreateUint32(mirlKeyXip2CardLevel, dmGetDefault, dmSetDefault, nullptr, 1280, &g_cardLevel, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, htonl(0x0A4D0001), &g_address, 1),
              0);
    ASSERT_EQ(
        dmCreateIpAddr(mirlKeyTcpConfigSubnetMask, dmGetDefault, dmSetDefault, nullptr, htonl(0xFFFFFF00), &g_mask, 1),
        0);
    ASSERT_EQ(dmCreateUint32(cKeyFpNumberOfPorts, dmGetDefault, dmSetDefault, nullptr, 1, &g_ports, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeyFpUnitNumber, dmGetDefault, dmSetDefault, nullptr, 0, &g_unit, 1), 0);
    ASSERT_EQ(
        dmCreateString(cKeyFpDeviceName, dmGetDefault, dmSetDefault, nullptr, "umac", sizeof g_devName, g_devName, 1),
        0);
}

std::vector<SshPmInspectRule> inForce()
{
    std::vector<SshPmInspectRule> v(PM_RULE_IDS);
    int n = ssh_pm_inspect_rules(pm, v.data(), (int)v.size());
    v.resize((size_t)std::max(n, 0));
    return v;
}

std::vector<SshPmInspectTunnel> tunnels()
{
    std::vector<SshPmInspectTunnel> v(8);
    int n = ssh_pm_inspect_tunnels(pm, v.data(), (int)v.size());
    v.resize((size_t)std::max(n, 0));
    return v;
}

int installedIds()
{
    int n = 0;
    for (uint32_t id : pmRuleIds)
        n += id != SSH_IPSEC_INVALID_INDEX;
    return n;
}

class Builders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cardUp(); }
    void SetUp() override
    {
        pmDestroyDmKeys();
        ASSERT_EQ(pmCreateDmKeys(), 0);
        ASSERT_EQ(dmSetUint32(cKeyFpNumberOfPorts, 1, 0), 0);
        ssh_pm_create("/ipsec", nullptr, nullptr, nullptr);
        pm = ssh_pm_current();
        ASSERT_NE(pm, nullptr);
        for (uint32_t &id : pmRuleIds)
            id = SSH_IPSEC_INVALID_INDEX;
    }
    void TearDown() override
    {
        ssh_pm_destroy(pm, nullptr, nullptr);
        pm = nullptr;
    }
    // A tunnel in force on one rule: what the toolkit keeps of it.
    SshPmInspectTunnel inForceTunnel(const PmIpsecPolicy &p)
    {
        SshPmTunnel t = pmCreateTunnel(&p);
        EXPECT_NE(t, nullptr);
        PmRule r = {PM_ACTION_IPSEC, 0, PM_KIND_CUSTOM, 5, 0, 0, PM_INDEX_NONE};
        EXPECT_NE(pmCreateRule(&r, 0, nullptr, nullptr, t, nullptr, nullptr, nullptr, nullptr, 9),
                  SSH_IPSEC_INVALID_INDEX);
        ssh_pm_tunnel_destroy(pm, t);
        ssh_pm_commit(pm, nullptr, nullptr);
        std::vector<SshPmInspectTunnel> v = tunnels();
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? SshPmInspectTunnel{} : v[0];
    }
    void write(uint32_t key, int index, const void *value, uint32_t size)
    {
        ASSERT_GE(dmSetStruct(key, value, size, (uint32_t)index), 0) << std::hex << key << " " << index;
    }
};

TEST(FlagMappings, StoredChoicesToToolkitFlags)
{
    struct Case {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"null", pmGetEncryptFlag(0x1), 0x4},
        {"des 3des", pmGetEncryptFlag(0x6), 0x18},
        {"aes sizes", pmGetEncryptFlag(0x38), 0x20},
        {"md5 sha1 sha2", pmGetHashFlag(0x16, 1, PM_KEYING_IKE), 0x2C00},
        {"xcbc ikev1", pmGetHashFlag(0x8, 3, PM_KEYING_IKE), 0},
        {"xcbc ikev2 only", pmGetHashFlag(0x8, 2, PM_KEYING_IKE), 0x1000},
        {"xcbc manual", pmGetHashFlag(0x8, 1, PM_KEYING_MANUAL), 0x1000},
        {"no integrity", pmGetHashFlag(0x1, 2, PM_KEYING_IKE), 0},
        {"dh groups", pmGetDhGroupFlag(0x7FFE), 0x3FFF},
        {"dh group 2", pmGetDhGroupFlag(0x4), 0x2},
        {"ike versions", pmGetIkeVersionFlag(0x7), 3},
        {"esn 32", pmGetESNFlag(1), 0x4000},
        {"esn both", pmGetESNFlag(3), 0x20004000},
        {"secret 2", pmGetSecretEncoding(2), 2},
        {"secret 3", pmGetSecretEncoding(3), 0},
        {"identity 5", pmGetIdentityType(5), 5},
        {"identity 6", pmGetIdentityType(6), 0},
        {"dh offered v1", pmGetSupportedDHGroups(1), 0x1FE},
        {"dh offered v2", pmGetSupportedDHGroups(2), 0x7FFE},
        {"auth offered v1", pmGetSupportedAuthenticationAlgs(1), 0x77},
        {"auth offered v3", pmGetSupportedAuthenticationAlgs(3), 0},
        {"id types remote cert", pmGetSupportedIkeIdType(1, 2), 7},
        {"id types local cert", pmGetSupportedIkeIdType(0, 2), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(MappedPrecedence, BandsAndTheirEdges)
{
    EXPECT_EQ(pmGetMappedPrecedence(3, 2), 515u);
    EXPECT_EQ(pmGetMappedPrecedence(1, 0), 1u);
    EXPECT_EQ(pmGetMappedPrecedence(90000002, 0), 90000129u);
    EXPECT_EQ(pmGetMappedPrecedence(90000001, 5), 90000006u);
    EXPECT_EQ(pmGetMappedPrecedence(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pmGetMappedPrecedence(7, 256), 0xFFFFFFFFu);
    // Large configured precedences neither wrap nor reach the hidden rules' band.
    for (uint32_t p : {351562u, 351563u, 1u << 24, 90000000u}) {
        uint32_t lo = pmGetMappedPrecedence(p, 0), hi = pmGetMappedPrecedence(p, 255);
        EXPECT_LT(hi, 90000001u) << p;
        EXPECT_LT(lo, hi) << p;
        EXPECT_GE(lo, pmGetMappedPrecedence(p - 1, 255) > lo ? lo : pmGetMappedPrecedence(p - 1, 0)) << p;
    }
    EXPECT_GT(pmGetMappedPrecedence(1u << 24, 0), pmGetMappedPrecedence(1000, 255));
}

TEST(Decoders, AddressIdentities)
{
    struct Case {
        uint32_t kind;
        const char *first, *second;
        int result;
        const char *start, *end;
    } cases[] = {
        {PM_ID_V4_PREFIX, "192.168.1.77", "24", 0, "192.168.1.0", "192.168.1.255"},
        {PM_ID_V4_ADDR, "10.1.1.1", "0", 0, "10.1.1.1", "10.1.1.1"},
        {PM_ID_V4_RANGE, "10.0.0.5", "10.0.0.9", 0, "10.0.0.5", "10.0.0.9"},
        {PM_ID_V4_ALL, "0.0.0.0", "255.255.255.255", 0, "0.0.0.0", "255.255.255.255"},
        {PM_ID_V6_PREFIX, "fe80::1:2", "64", 0, "fe80::", "fe80::ffff:ffff:ffff:ffff"},
        {PM_ID_V4_PREFIX, "10.0.0.1", "33", -1, "", ""},
        {PM_ID_V4_PREFIX, "10.0.0.1", "2x", -1, "", ""},
        {PM_ID_V4_RANGE, "10.0.0.1", "nowhere", -1, "", ""},
        {PM_ID_NONE, "10.0.0.1", "0", -1, "", ""},
        {9, "10.0.0.1", "0", -1, "", ""},
        {PM_ID_V4_ADDR, "10.0.0.999", "0", -1, "", ""},
    };
    for (const Case &c : cases) {
        PmIpId id = {};
        id.kind = c.kind;
        strcpy(id.first, c.first);
        strcpy(id.second, c.second);
        char start[PM_ADDRESS_TEXT] = "", end[PM_ADDRESS_TEXT] = "";
        ASSERT_EQ(pmDecodeIpId(&id, start, end, sizeof start), c.result) << c.first << " " << c.second;
        if (c.result == 0) {
            EXPECT_STREQ(start, c.start);
            EXPECT_STREQ(end, c.end);
        }
    }
    // Full-width fields without a terminator stay within their bounds.
    PmIpId wide;
    memset(&wide, '1', sizeof wide);
    wide.kind = PM_ID_V4_ADDR;
    char start[PM_ADDRESS_TEXT], end[PM_ADDRESS_TEXT];
    EXPECT_EQ(pmDecodeIpId(&wide, start, end, sizeof start), -1);
}

TEST_F(Builders, SubnetBroadcast)
{
    EXPECT_EQ(ntohl(pmGetSubnetBcastAddr()), 0x0A4D00FFu);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, 0, 0), 0);
    EXPECT_EQ(ntohl(pmGetSubnetBcastAddr()), 0x0AFFFFFFu) << "class A without a mask";
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, htonl(0xFFFFFF00), 0), 0);
}

TEST(Decoders, ServicePortsAndProtocols)
{
    PmService icmp;
    pmSetService(&icmp, 0, "ping", 1, 0, 0, 0, PM_RANGE_SINGLE, 8, 0, 2, 4, 1);
    uint8_t proto = 0;
    uint16_t rs, re, ls, le;
    ASSERT_EQ(pmDecodeServiceParams(&icmp, nullptr, &proto, &rs, &re, &ls, &le), 1);
    EXPECT_EQ(proto, 1);
    EXPECT_EQ(rs, 2048);
    EXPECT_EQ(re, 2303);
    EXPECT_EQ(ls, 2048);
    EXPECT_EQ(le, 2303);
    PmService range;
    pmSetService(&range, 0, "ftp", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_RANGE, 41960, 41969, 2, 4, 1);
    ASSERT_EQ(pmDecodeServiceParams(&range, nullptr, &proto, &rs, &re, &ls, &le), 1);
    EXPECT_EQ(rs, 0);
    EXPECT_EQ(re, 0xFFFF);
    EXPECT_EQ(ls, 41960);
    EXPECT_EQ(le, 41969);
    PmService bad = range;
    bad.protocol = 3;
    EXPECT_EQ(pmDecodeServiceParams(&bad, nullptr, &proto, &rs, &re, &ls, &le), 0);
    bad = range;
    bad.localKind = 4;
    EXPECT_EQ(pmDecodeServiceParams(&bad, nullptr, &proto, &rs, &re, &ls, &le), 0);
    bad = range;
    bad.localLow = 70000;
    EXPECT_EQ(pmDecodeServiceParams(&bad, nullptr, &proto, &rs, &re, &ls, &le), 0);
    EXPECT_EQ(pmDecodeServiceParams(nullptr, nullptr, &proto, &rs, &re, &ls, &le), 1);
    EXPECT_EQ(proto, 0);
    char a[8], b[8];
    char *pa = a, *pb = b;
    ASSERT_EQ(pmDecodeServicePorts(&range, 1, &pa, &pb, sizeof a), 0);
    EXPECT_STREQ(a, "41960");
    EXPECT_STREQ(b, "41969");
    ASSERT_EQ(pmDecodeServicePorts(&range, 0, &pa, &pb, sizeof a), 0);
    EXPECT_EQ(pa, nullptr);
    EXPECT_EQ(pb, nullptr);
    pa = a;
    pb = b;
    EXPECT_EQ(pmDecodeServicePorts(&range, 1, &pa, &pb, 5), -1);
    char text[32];
    EXPECT_EQ(pmDecodeKeyToAscii(1, "0x414243", 8, text), 3);
    EXPECT_EQ(memcmp(text, "ABC", 3), 0);
    EXPECT_EQ(pmDecodeKeyToAscii(2, "plain", 5, text), 5);
    EXPECT_EQ(pmDecodeKeyToAscii(1, "0x4", 3, text), -1);
}

PmIpsecPolicy manualPolicy()
{
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    strcpy(p.name, "manual");
    p.type = PM_KIND_CUSTOM;
    p.keying.keyingMode = PM_KEYING_MANUAL;
    p.keying.manual.espInSpi = 0x1001;
    p.keying.manual.espOutSpi = 0x1002;
    strcpy(p.keying.manual.encIn, "0123456789abcdef");
    strcpy(p.keying.manual.encOut, "fedcba9876543210");
    strcpy(p.keying.manual.intIn, "ABCDEFGHIJKLMNOPQRST");
    strcpy(p.keying.manual.intOut, "TSRQPONMLKJIHGFEDCBA");
    strcpy(p.tunnelPeer, "10.77.0.2");
    strcpy(p.tunnelLocal, "0");
    p.saLifetime.flags = PM_LIFETIME_NONE;
    p.protocols = PM_PROTO_ESP;
    p.antiReplay = 0;
    p.encryption = 0x8 | 0x20;
    p.integrity = 0x4;
    p.esn = 1;
    p.reserved = 1;
    p.pfs.mode = 1;
    return p;
}

TEST_F(Builders, TunnelFromAStoredPolicy)
{
    PmIpsecPolicy p = manualPolicy();
    p.antiReplay = 1;
    p.saLifetime.flags = PM_LIFETIME_SECONDS;
    p.saLifetime.seconds = 3600;
    SshPmInspectTunnel t = inForceTunnel(p);
    EXPECT_STREQ(t.name, "manual");
    EXPECT_EQ(t.manual, 1);
    EXPECT_EQ(t.algorithms, 0x20u | 0x800 | 0x4000 | 0x40000);
    EXPECT_EQ(t.flags, 0x2020u | 1 | 4);
    EXPECT_EQ(t.espSpiIn, 0x1001u);
    EXPECT_EQ(t.espSpiOut, 0x1002u);
    EXPECT_STREQ(t.peer, "10.77.0.2");
    EXPECT_STREQ(t.local, "") << "\"0\" adds no local address";
    EXPECT_EQ(t.lifeSeconds, 3600u);
    // AES-128 and AES-256: from 128 to 256, 256 by default.
    EXPECT_EQ(t.minKey[0], 128u);
    EXPECT_EQ(t.maxKey[0], 256u);
    EXPECT_EQ(t.defaultKey[0], 256u);
}

TEST_F(Builders, TunnelModeAndNoAntiReplay)
{
    PmIpsecPolicy p = manualPolicy();
    p.encapsulation = 1;
    p.antiReplay = 0;
    strcpy(p.tunnelPeer, "0");
    strcpy(p.tunnelLocal, "10.77.0.1");
    p.protocols = PM_PROTO_AH | PM_PROTO_ESP;
    p.integrity = 0x10 | 0x40;
    SshPmInspectTunnel t = inForceTunnel(p);
    EXPECT_EQ(t.algorithms & 0x500000u, 0x500000u);
    EXPECT_EQ(t.flags, 0x2020u | 1 | 8);
    EXPECT_STREQ(t.peer, "");
    EXPECT_STREQ(t.local, "10.77.0.1");
    EXPECT_EQ(t.minKey[1], 256u);
    EXPECT_EQ(t.maxKey[1], 512u);
}

TEST_F(Builders, RuleFromARecord)
{
    PmService https;
    pmSetService(&https, 0, "HTTPS", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 443, 0, 2, 4, 1);
    SshPmService ts = pmCreateService(&https);
    PmRule allow = {PM_ACTION_ALLOW, 0, PM_KIND_CUSTOM, 3, 0, PM_INDEX_NONE, 0};
    uint32_t id = pmCreateRule(&allow, 1, ts, &https, nullptr, "10.0.0.1", "10.0.0.1", "10.0.0.0", "10.0.0.255",
                               pmGetMappedPrecedence(3, 3));
    ssh_pm_service_destroy(ts);
    ASSERT_NE(id, SSH_IPSEC_INVALID_INDEX);
    PmRule refused[] = {{9, 0, PM_KIND_CUSTOM, 3, 0, -10, 0}, {PM_ACTION_DROP, 0, PM_KIND_CUSTOM, 3, 0, -10, 0}};
    EXPECT_EQ(pmCreateRule(&refused[0], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5),
              SSH_IPSEC_INVALID_INDEX);
    EXPECT_EQ(pmCreateRule(&refused[1], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x80000000u),
              SSH_IPSEC_INVALID_INDEX);
    EXPECT_EQ(pmCreateRule(&refused[1], 0, nullptr, nullptr, nullptr, "10.0.0.1", "nowhere", nullptr, nullptr, 5),
              SSH_IPSEC_INVALID_INDEX);
    ssh_pm_commit(pm, nullptr, nullptr);
    std::vector<SshPmInspectRule> v = inForce();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].precedence, 516u);
    EXPECT_EQ(v[0].inbound, 1);
    EXPECT_EQ(v[0].action, SSH_PM_INSPECT_PASS);
    EXPECT_STREQ(v[0].service, "HTTPS");
    EXPECT_STREQ(v[0].ifname, "umac0");
    EXPECT_STREQ(v[0].side[0].start, "10.0.0.0") << "inbound: the remote side is the source";
    EXPECT_STREQ(v[0].side[0].end, "10.0.0.255");
    EXPECT_STREQ(v[1 - 1].side[1].start, "10.0.0.1");
    EXPECT_EQ(v[0].side[1].portStart, 443);
    EXPECT_EQ(v[0].side[1].portEnd, 443);
    EXPECT_EQ(v[0].side[0].portStart, 0);
    EXPECT_EQ(v[0].side[0].portEnd, 0xFFFF);
    EXPECT_EQ(v[0].side[1].protocol, 6);
    // Without the card's device no rule is made.
    ASSERT_EQ(dmSetUint32(cKeyFpNumberOfPorts, 0, 0), 0);
    EXPECT_EQ(pmCreateRule(&allow, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5),
              SSH_IPSEC_INVALID_INDEX);
}

TEST_F(Builders, SwitchedOffPolicyPassesEverything)
{
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 0, 0), 0);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    std::vector<SshPmInspectRule> v = inForce();
    ASSERT_EQ(v.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[i].precedence, 4u - i);
        EXPECT_EQ(v[i].action, SSH_PM_INSPECT_PASS);
        EXPECT_EQ(v[i].inbound, i % 2 == 1);
        EXPECT_EQ(v[i].selectors, i < 2 ? 2 : 0);
    }
    EXPECT_EQ(installedIds(), 4);
    // The IKE retry settings and dead-peer detection went to the toolkit.
    SshPmInspection i;
    ASSERT_EQ(ssh_pm_inspect(pm, &i), 0);
    EXPECT_EQ(i.retryLimit, 3u);
    EXPECT_EQ(i.ikev1RetryLimit, 3u);
    EXPECT_EQ(i.retryTimerMs, 1000u);
    EXPECT_EQ(i.ikev1RetryTimer, 1u);
    EXPECT_EQ(i.dpdInterval, 10u);
    EXPECT_EQ(i.dpdWorkers, 18u);
    EXPECT_EQ(i.kernel, 0) << "no namespace of its own: nothing in the kernel";
    // A second commit replaces them.
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    EXPECT_EQ(inForce().size(), 4u);
}

int registered(const char *name)
{
    int n = 0;
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, (uint32_t)i) >= 0 && s.status != PM_STATUS_FREE &&
            strcmp(s.name, name) == 0)
            n++;
    }
    return n;
}

TEST_F(Builders, LegacyPrinterServicesFollowTheLevels)
{
    ASSERT_EQ(dmSetUint32(mirlKeyXip2PrinterLevel, 512, 0), 0);
    ASSERT_EQ(pmUpdateWithXipInfo(), 0);
    EXPECT_EQ(registered("CIFS"), 4);
    EXPECT_EQ(registered("QV Carrowell - QV Printer Utility"), 1);
    // Both levels new enough: no kind-8 template converted, the legacy services go.
    ASSERT_EQ(dmSetUint32(mirlKeyXip2PrinterLevel, 1280, 0), 0);
    ASSERT_EQ(pmUpdateWithXipInfo(), 0);
    EXPECT_EQ(registered("CIFS"), 0);
    EXPECT_EQ(registered("RPC"), 0);
    ASSERT_EQ(dmSetUint32(mirlKeyXip2PrinterLevel, 0, 0), 0);
}

// The stored policy of a switched-on card: the two default rules and one rule of the test's.
class Expansion : public Builders {
protected:
    void SetUp() override
    {
        Builders::SetUp();
        for (uint32_t type : {PM_RULE_DEFAULT_1, PM_RULE_DEFAULT_2}) {
            PmRule d = {PM_ACTION_DROP, 0, type, type, PM_INDEX_NONE, PM_INDEX_NONE, PM_INDEX_NONE};
            write(cKeyPmRule, (int)type - 1, &d, sizeof d);
        }
        for (int i = 0; i < PM_HI_LVL_RULES; i++) {
            PmRule free;
            pmGetFreeRule(&free);
            write(mirlKeyPmHiLvlRule, i, &free, sizeof free);
        }
    }
    void services(int count)
    {
        PmServicePolicy t;
        pmGetFreeServicePolicy(&t);
        t.useMark = PM_TEMPLATE_USED;
        t.kind = PM_KIND_CUSTOM;
        strcpy(t.name, "three");
        for (int i = 0; i < count; i++) {
            PmService s;
            pmSetService(&s, 0, ("svc" + std::to_string(i)).c_str(), 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE,
                         (uint32_t)(8000 + i), 0, 1, PM_SOURCE_ADMIN, 1);
            write(cKeyPmIpsecService, i, &s, sizeof s);
            t.services[i] = i;
        }
        write(cKeyPmServiceTemplate, 0, &t, sizeof t);
    }
    void address()
    {
        PmIdPolicy id;
        pmGetFreeIdPolicy(&id);
        id.kind = PM_KIND_CUSTOM;
        strcpy(id.name, "peer");
        id.local.kind = PM_ID_V4_ADDR;
        strcpy(id.local.first, "10.77.0.1");
        strcpy(id.local.second, "0");
        id.remote.kind = PM_ID_V4_ADDR;
        strcpy(id.remote.first, "10.77.0.2");
        strcpy(id.remote.second, "0");
        write(cKeyPmIdPolicy, 0, &id, sizeof id);
    }
    void rule(int index, uint32_t action, uint32_t precedence, int ipsec, int serviceTemplate)
    {
        PmRule r = {action, 0, PM_KIND_CUSTOM, precedence, 0, ipsec, serviceTemplate};
        write(cKeyPmRule, index, &r, sizeof r);
    }
    std::vector<SshPmInspectRule> configured()
    {
        std::vector<SshPmInspectRule> out;
        for (auto &r : inForce())
            if (r.precedence < 90000001u && r.precedence >= pmGetMappedPrecedence(3, 0))
                out.push_back(r);
        return out;
    }
};

TEST_F(Expansion, ServicesTimesDirectionsTimesVariants)
{
    services(3);
    address();
    PmIpsecPolicy p = manualPolicy();
    p.encryption = 0x8; // manual keys take one algorithm
    errnoSet(0);
    write(cKeyPmIpsecPolicy, 0, &p, sizeof p);
    ASSERT_EQ(errnoGet(), 0) << std::hex << errnoGet();
    rule(2, PM_ACTION_IPSEC, 3, 0, 0);
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    std::vector<SshPmInspectRule> v = configured();
    ASSERT_EQ(v.size(), 12u);
    std::sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.precedence < b.precedence; });
    for (int s = 0; s < 3; s++) {
        for (int k = 0; k < 4; k++) {
            const SshPmInspectRule &r = v[(size_t)(4 * s + k)];
            EXPECT_EQ(r.precedence, pmGetMappedPrecedence(3, (uint32_t)(4 * s + k)));
            EXPECT_EQ(r.inbound, k % 2) << s << " " << k;
            EXPECT_EQ(r.action, k < 2 ? SSH_PM_INSPECT_DROP : SSH_PM_INSPECT_PROTECT) << s << " " << k;
            EXPECT_EQ(std::string(r.service), "svc" + std::to_string(s));
            EXPECT_EQ(pmRuleIds[2 * 256 + 4 * s + k], r.id);
        }
    }
    // Two rules naming one policy share a tunnel.
    rule(3, PM_ACTION_IPSEC, 4, 0, PM_INDEX_NONE);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    EXPECT_EQ(configured().size(), 14u);
    EXPECT_EQ(tunnels().size(), 1u);
}

TEST_F(Expansion, AllServicesAndDefaultRules)
{
    address();
    rule(2, PM_ACTION_ALLOW, 3, PM_INDEX_NONE, PM_INDEX_NONE);
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    std::vector<SshPmInspectRule> v = configured();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].precedence, pmGetMappedPrecedence(3, 1));
    EXPECT_EQ(v[0].inbound, 1);
    EXPECT_EQ(v[1].precedence, pmGetMappedPrecedence(3, 0));
    EXPECT_EQ(v[1].inbound, 0);
    EXPECT_STREQ(v[1].side[0].start, "10.77.0.1") << "outbound: the local side is the source";
    // The default rules: rule 0 without selectors, rule 1 over every IPv6 address.
    int drops = 0;
    for (auto &r : inForce())
        if (r.action == SSH_PM_INSPECT_DROP) {
            drops++;
            EXPECT_TRUE(r.selectors == 0 || (r.selectors == 2 && strcmp(r.side[0].start, "::") == 0));
        }
    EXPECT_EQ(drops, 4);
}

TEST_F(Expansion, HiddenRulesFollowTheSwitches)
{
    const uint32_t off = 0, on = 1;
    for (int i = 0; i < 9; i++)
        ASSERT_GE(dmSetStruct(cKeyPmPassXcastService, &off, 4, (uint32_t)i), 0);
    ASSERT_EQ(pmUpdateHiLvlRules(nullptr), 0);
    int broadcastRules = 0;
    for (int i = 0; i < PM_HI_LVL_RULES; i++) {
        PmRule r;
        ASSERT_GE(dmGetStruct(mirlKeyPmHiLvlRule, &r, sizeof r, (uint32_t)i), 0);
        if (r.type == PM_KIND_CUSTOM && r.serviceTemplate == 2) {
            broadcastRules++;
            EXPECT_EQ(r.state, (uint32_t)PM_RULE_INACTIVE);
        }
        if (r.type == PM_KIND_CUSTOM) {
            EXPECT_EQ(r.action, (uint32_t)PM_ACTION_ALLOW);
            EXPECT_EQ(r.precedence, 90000001u + (uint32_t)i);
        }
    }
    EXPECT_GT(broadcastRules, 0);
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    int hidden = 0;
    for (auto &r : inForce())
        if (r.precedence >= 90000001u) {
            hidden++;
            EXPECT_EQ(r.action, SSH_PM_INSPECT_PASS);
            EXPECT_STRNE(r.service, "Bonjour") << "no broadcast service passes";
        }
    EXPECT_GT(hidden, 0) << "the always-on services";
    // One switch on: its services pass.
    ASSERT_GE(dmSetStruct(cKeyPmPassXcastService, &on, 4, 4), 0);
    ASSERT_EQ(pmUpdateHiLvlRules(nullptr), 0);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    bool bonjour = false;
    for (auto &r : inForce())
        bonjour |= strcmp(r.service, "Bonjour") == 0;
    EXPECT_TRUE(bonjour);
}

TEST_F(Expansion, FailedExpansionKeepsTheRulesInForce)
{
    address();
    rule(2, PM_ACTION_ALLOW, 3, PM_INDEX_NONE, PM_INDEX_NONE);
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
    ASSERT_EQ(pmCommitPolicy(nullptr), 0);
    std::vector<SshPmInspectRule> before = inForce();
    std::vector<uint32_t> ids(pmRuleIds, pmRuleIds + PM_RULE_IDS);
    // No card device: no rule can be made, the commit fails.
    ASSERT_EQ(dmSetUint32(cKeyFpNumberOfPorts, 0, 0), 0);
    ipsecStartup = 0;
    EXPECT_EQ(pmCommitPolicy(nullptr), -1);
    EXPECT_EQ(inForce().size(), before.size());
    EXPECT_EQ(std::vector<uint32_t>(pmRuleIds, pmRuleIds + PM_RULE_IDS), ids);
    EXPECT_EQ(dmGetUint32Or(cKeyPmPolicyFail, 0, 0), 1u);
    EXPECT_EQ(ipsecReconfig, 0u) << "the previous policy is in force: nothing to hold back";
    EXPECT_EQ(ssh_pm_batch_open(pm), 0);
}

TEST_F(Expansion, SessionCheckRefusesAndKeepsThePolicy)
{
    address();
    rule(2, PM_ACTION_ALLOW, 3, PM_INDEX_NONE, PM_INDEX_NONE);
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
    int error = 0;
    void *s = tmOpenSession(eCfgIpsec | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    errnoSet(0);
    EXPECT_GE(pmPreCommitPolicy(s, &error), 0) << std::hex << errnoGet();
    // One default rule gone while the policy is on.
    PmRule free;
    pmGetFreeRule(&free);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmRule, &free, sizeof free, 1, 1);
    ASSERT_EQ(tmSet(s, &o), 0);
    errnoSet(0);
    EXPECT_LT(pmPreCommitPolicy(s, &error), 0);
    EXPECT_EQ(pmGetOneErrorCode(errnoGet()), (int)0x20000100);
    // Two rules of one precedence.
    PmRule twin = {PM_ACTION_ALLOW, 0, PM_KIND_CUSTOM, 3, 0, PM_INDEX_NONE, PM_INDEX_NONE};
    tmFillSessObjStruct(&o, cKeyPmRule, &twin, sizeof twin, 1, 5);
    ASSERT_EQ(tmSet(s, &o), 0);
    errnoSet(0);
    EXPECT_LT(pmPreCommitPolicy(s, &error), 0);
    EXPECT_NE(errnoGet() & 0x1000001, 0);
    tmAbort(s);
    errnoSet(0);
    EXPECT_EQ((int)pmPreCommitPolicy(nullptr, &error), (int)0x90000000u);
    EXPECT_EQ(errnoGet() & 0x1000040, 0x1000040);
}

} // namespace
