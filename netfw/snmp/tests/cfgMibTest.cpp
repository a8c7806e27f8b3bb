// The private MIB's configuration group through the engine: the leaves' own rules per version,
// the address applied first, writes taking effect at the commit or straight with undo, the
// password pair, the manual IPv6 address and the precedence text, and the four tables.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string.h>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "securityEventLog.h"
#include "snmpPrivMib.h"

namespace {

// Sends requests for the configuration group below CFG through the engine and checks both the
// reply and what the data manager holds afterwards. CfgMib::SetUp creates the keys and installs
// the group once, then for each test resets the agent, plugs in the fake IPv6 readers and empties
// their records. Writes over SNMPv1 and SNMPv2c use the community W, which SetUp stores as the set
// community; reads there use "public". Other key values outlive a test, so several tests write
// their starting values or put them back at the end.
const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
const char *W = "private";
const std::string CFG = "E.2.4.3.5";

// The IPv6 manager's readers, faked: the records a test puts here.
std::vector<qvIPv6Info_t> g_addresses;
std::vector<qvIPv6RouterInfo_t> g_routers;
int g_infoResult = 0; // a value other than 0 answers that in place of the records

// Returns the bytes the records need, whether or not they were copied. When they exceed size
// nothing is copied, so a result above size tells the caller how large a buffer to bring: two
// records offered to a buffer for one return twice the record size.
template <typename T> int copyOut(const std::vector<T> &from, T *to, int size)
{
    int bytes = (int)(from.size() * sizeof(T));
    if (bytes > size)
        return bytes;
    // data() of an empty vector may be null, which memcpy must not be given even for a length of
    // 0.
    if (bytes > 0)
        memcpy(to, from.data(), (size_t)bytes);
    return bytes;
}
int fakeInfo(qvIPv6Info_t *a, int size) { return g_infoResult != 0 ? g_infoResult : copyOut(g_addresses, a, size); }
int fakeRouters(qvIPv6RouterInfo_t *a, int size) { return copyOut(g_routers, a, size); }

// The lifetimes default to -1, which the address table shows as "Never" in column 8. Fields not
// named here stay zero from the initialiser.
qvIPv6Info_t address6(const char *text, uint16_t prefix, uint8_t kind, int32_t valid = -1, int32_t preferred = -1)
{
    qvIPv6Info_t r = {};
    inet_pton(AF_INET6, text, r.info.addr.addr);
    r.info.addr.prefixLen = prefix;
    r.info.state = 1;
    r.info.kind = kind;
    r.valid = valid;
    r.preferred = preferred;
    return r;
}

// These four buffers are handed to the data manager when SetUp creates the keys, so they have to
// live as long as the process. Their sizes match the creation calls: one record of 24 bytes, five
// precedence words, 32 suffixes of 258 bytes and two DNS addresses of 16.
uint8_t g_manual[24];
uint32_t g_precedence[5];
uint8_t g_suffixes[32 * 258];
uint8_t g_dns6[32];

class CfgMib : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        // Has to run before the suffix list is destroyed and created again below, as it brings a
        // list of its own. It also supplies the leaf E.99.20, which the undo tests make fail on
        // purpose.
        testMibUp();
        static bool up;
        if (!up) {
            for (uint32_t k : {mirlKeyTcpConfigMethod, mirlKeyLPDConfigBanner, mirlKeyTcpConfigInterLockMode,
                               mirlKeyTcpConfigColdReset, mirlKeyAccessListNum, mirlKeyTcpConfigKept2030,
                               mirlKeyTcpConfigIdleTimeout, cKeyDhcpv6Policy, mirlKeySyslogProtocol})
                dmEnsure(k, 4, nullptr);
            for (uint32_t k : {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw})
                dmEnsure(k, 4, nullptr);
            dmEnsure(mirlKeyTcpConfigPasswdAdmin, 17, nullptr);
            dmEnsure(mirlKeySyslogLastClientIP, 47, nullptr);
            dmEnsure(mirlKeySyslogSecurityEvent, 4, nullptr);
            dmEnsure(mirlKeyTcpConfigIPv6DomainName, 256, nullptr);
            dmEnsure(cKeyFpMacAddress, 6, nullptr);
            dmEnsure(cKeySnmpLaaChanging, 6, nullptr);
            static const uint8_t zeros[24] = {};
            dmCreateStruct(mirlKeyTcpConfigIPv6MSAddrs, dmGetDefault, dmSetDefault, nullptr, zeros, 24, g_manual, 1);
            dmCreateUint32(mirlKeyTcpConfigPrecedence, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0x8000,
                           g_precedence, 5);
            dmCreateStruct(mirlKeyTcpConfigIPv6DNSAddrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, zeros, 16,
                           g_dns6, 2);
            static const unsigned char empty[1] = {0};
            dmDestroy(mirlKeyTcpConfigDnsSuffixList); // the test MIB's holds one suffix
            dmCreateUniCode(mirlKeyTcpConfigDnsSuffixList, dmGetDefaultArray, dmSetDefaultArray, nullptr, empty, 1, 258,
                            g_suffixes, 32);
            ASSERT_EQ(snmpPrivConfigInit(), 0);
            // Reached only when the group was installed: a failed ASSERT returns from SetUp and
            // leaves the flag false.
            up = true;
        }
        agentReset();
        // Needed for every test, because TearDown takes the fakes out again.
        snmpPrivIpv6ReadersSet(fakeInfo, fakeRouters);
        g_addresses.clear();
        g_routers.clear();
        g_infoResult = 0;
        ASSERT_GE(dmSetUint32(mirlKeyAccessListNum, 0, 0), 0); // every host admitted
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
    }
    void TearDown() override { snmpPrivIpv6ReadersSet(nullptr, nullptr); }
};

// Reads through the address accessor and returns the network order word, so results compare
// directly with ipWord.
uint32_t ip(uint32_t key)
{
    uint32_t v = 0xDEADBEEFu;
    dmGetIpAddr(key, &v, 0);
    return v;
}

std::vector<std::string> names(const std::vector<Vb> &vbs)
{
    std::vector<std::string> out;
    for (const Vb &v : vbs)
        out.push_back(v.name);
    return out;
}

TEST_F(CfgMib, LeafRulesPerVersion)
{
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, 0x8000, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyLPDConfigBanner, 1, 0), 0);
    // The rows run in order and share keys. Writing 6 to .1.0 is refused and leaves 0x8000, then 5
    // is taken and stored as 0x10. The idle timeout rows expect 0 because the row that stores 90
    // comes after them. One refusal has two names: wrongValue over SNMPv2c is badValue over
    // SNMPv1, and inconsistentName is noSuchName.
    struct Case {
        int version;
        std::string leaf;
        int32_t value;
        int32_t status;
        uint32_t key, stored;
    } const cases[] = {
        {V2, ".1.0", 6, SNMP_ERR_WRONGVALUE, mirlKeyTcpConfigMethod, 0x8000},
        {V1, ".1.0", 6, SNMP_ERR_BADVALUE, mirlKeyTcpConfigMethod, 0x8000},
        {V2, ".1.0", 5, 0, mirlKeyTcpConfigMethod, 0x10},
        {V2, ".31.0", 2, SNMP_ERR_WRONGVALUE, mirlKeyLPDConfigBanner, 1},
        {V2, ".31.0", 0, 0, mirlKeyLPDConfigBanner, 0},
        {V2, ".32.0", 3, SNMP_ERR_WRONGVALUE, mirlKeyTcpConfigInterLockMode, 0},
        {V2, ".20.0", 0, SNMP_ERR_WRONGVALUE, mirlKeyTcpConfigColdReset, 0},
        {V1, ".20.0", 0, SNMP_ERR_BADVALUE, mirlKeyTcpConfigColdReset, 0},
        {V2, ".20.0", 1, 0, mirlKeyTcpConfigColdReset, 1},
        {V2, ".10.1", 5, SNMP_ERR_INCONSISTENTNAME, mirlKeyTcpConfigIdleTimeout, 0},
        {V1, ".10.1", 5, SNMP_ERR_NOSUCHNAME, mirlKeyTcpConfigIdleTimeout, 0},
        {V2, ".10.0", 90, 0, mirlKeyTcpConfigIdleTimeout, 90},
        {V2, ".51.0", 3, SNMP_ERR_WRONGVALUE, cKeyDhcpv6Policy, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf + " = " + std::to_string(c.value) + " v" + std::to_string(c.version));
        Reply r = set(c.version, W, {integer(CFG + c.leaf, c.value)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(u32(c.key), c.stored);
    }
    // The key holds 1 here from the accepted .20.0 row, so the 0 in the reply shows that the leaf
    // does not give out the stored value. For .1.0 the stored 0x10 is turned back into 5.
    Reply r = get(V2, "public", {nul(CFG + ".20.0"), nul(CFG + ".1.0")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].number, 0); // the cold reset reads 0
    EXPECT_EQ(r.vbs[1].number, 5);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigColdReset, 0, 0), 0);
}

// The mask ahead of the address in the request: the address still goes first, and a refused
// address fails the request at its own place with nothing applied.
TEST_F(CfgMib, AddressFirst)
{
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ipWord("10.1.0.5"), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, ipWord("255.255.0.0"), 0), 0);
    Reply r = set(
        V2, W,
        {ipaddr(CFG + ".12.0", "255.255.255.0"), ipaddr(CFG + ".2.0", "10.2.0.7"), ipaddr(CFG + ".13.0", "10.2.0.1")});
    ASSERT_EQ(r.status, 0) << r.show(0);
    EXPECT_EQ(ip(mirlKeyTcpConfigIP), ipWord("10.2.0.7"));
    EXPECT_EQ(ip(mirlKeyTcpConfigSubnetMask), ipWord("255.255.255.0"));
    EXPECT_EQ(ip(mirlKeyTcpConfigDefaultGw), ipWord("10.2.0.1"));
    r = set(V2, W, {ipaddr(CFG + ".12.0", "255.0.0.0"), ipaddr(CFG + ".2.0", "0.0.0.0")});
    EXPECT_EQ(r.status, SNMP_ERR_WRONGVALUE);
    // Indexes count from 1, so 2 is the address. The mask at place 1 keeps its earlier value,
    // which applying the var-binds one after another would have changed to 255.0.0.0.
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(ip(mirlKeyTcpConfigSubnetMask), ipWord("255.255.255.0"));
    // both refused: the address answers, being judged first
    r = set(V2, W, {integer(CFG + ".1.0", 6), ipaddr(CFG + ".2.0", "0.0.0.0")});
    EXPECT_EQ(r.status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(r.index, 2);
}

// Over SNMPv1 and SNMPv2c the password pair is refused; the check leaf reads empty.
TEST_F(CfgMib, PasswordPairOnlyOverV3)
{
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
    // SNMPv1 has no notWritable status, so the same refusal appears there as noSuchName.
    EXPECT_EQ(set(V1, W, {octets(CFG + ".29.0", "secret")}).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(set(V2, W, {octets(CFG + ".29.0", "secret")}).status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(set(V2, W, {octets(CFG + ".28.0", "")}).status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(str(mirlKeyTcpConfigPasswdAdmin), "");
    // Written straight to the key, past the refused leaf. The read then answers the fixed word
    // "SET" and not the password.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "pw", 0), 0);
    Reply r = get(V2, "public", {nul(CFG + ".29.0"), nul(CFG + ".28.0")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].text, "SET");
    EXPECT_EQ(r.vbs[1].text, "");
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
}

// Over SNMPv3 the password is written, the requester recorded and the security event queued;
// the verify leaf compares with the stored password and writes nothing.
TEST_F(CfgMib, PasswordPairOverV3)
{
    // The queue and the logging switch are prepared before the password write, which is expected
    // to queue an event.
    ASSERT_EQ(securityEventQueueInit(), 0);
    isPrinterLoggingEnabled = 1;
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "old", 0), 0);
    ASSERT_GE(dmSetString(mirlKeySyslogLastClientIP, "", 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogSecurityEvent, 0, 0), 0);
    // Differs from the default sender's address, so the client address checked below can only come
    // from this request.
    const From manager{"198.51.100.23", 40000, 161};
    Reply r = askV3(SNMP_PDU_SET, {octets(CFG + ".29.0", "n3wPass")}, manager);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 0) << r.show(0);
    char stored[17] = {};
    ASSERT_GE(dmGetString(mirlKeyTcpConfigPasswdAdmin, stored, sizeof stored, 0), 0);
    EXPECT_STREQ(stored, "n3wPass");
    EXPECT_EQ(str(mirlKeySyslogLastClientIP), "198.51.100.23");
    EXPECT_EQ(u32(mirlKeySyslogSecurityEvent), 1u); // an event is queued for the syslog task
    r = askV3(SNMP_PDU_GET, {nul(CFG + ".29.0"), nul(CFG + ".28.0")}, manager);
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].text, "SET");
    EXPECT_EQ(r.vbs[1].text, "");
    // The comparison is exact: one character less, one more and an empty text all fail against
    // "n3wPass".
    struct Case {
        std::string value;
        int32_t status;
    } const cases[] = {{"n3wPass", 0},
                       {"n3wPas", SNMP_ERR_INCONSISTENTNAME},
                       {"n3wPassX", SNMP_ERR_INCONSISTENTNAME},
                       {"", SNMP_ERR_INCONSISTENTNAME}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Cleared in each round, so the 0 checked at the end shows that this verification queued
        // no event, not even when it matched.
        ASSERT_GE(dmSetUint32(mirlKeySyslogSecurityEvent, 0, 0), 0);
        EXPECT_EQ(askV3(SNMP_PDU_SET, {octets(CFG + ".28.0", c.value)}, manager).status, c.status);
        ASSERT_GE(dmGetString(mirlKeyTcpConfigPasswdAdmin, stored, sizeof stored, 0), 0);
        EXPECT_STREQ(stored, "n3wPass");
        EXPECT_EQ(u32(mirlKeySyslogSecurityEvent), 0u);
    }
    isPrinterLoggingEnabled = 0;
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
}

TEST_F(CfgMib, LocallyAdministeredAddress)
{
    static const uint8_t mac[6] = {0x00, 0x1B, 0x77, 0x10, 0x20, 0x30}, none[6] = {};
    // The leaf reads from this key but writes to cKeySnmpLaaChanging, which is why the two are set
    // up and checked apart.
    ASSERT_GE(dmSetStruct(cKeyFpMacAddress, mac, 6, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(CFG + ".73.0")}).vbs[0].text, std::string((const char *)mac, 6));
    // The first octet decides. 0x00 lacks the locally administered bit 0x02, 0x03 has the group
    // bit 0x01 as well, and 0x02 passes. The explicit lengths keep the zero octets in the strings,
    // which a plain literal would cut off.
    struct Case {
        std::string value;
        int32_t status;
    } const cases[] = {
        {std::string("\x00\x00\x00\x00\x00\x01", 6), SNMP_ERR_WRONGVALUE},
        {std::string("\x03\x00\x00\x00\x00\x01", 6), SNMP_ERR_WRONGVALUE},
        {std::string("\x02\x00\x00\x00\x00", 5), SNMP_ERR_WRONGLENGTH},
        {std::string("\x02\x00\x00\x00\x00\x01", 6), 0},
    };
    ASSERT_GE(dmSetStruct(cKeySnmpLaaChanging, none, 6, 0), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.size());
        EXPECT_EQ(set(V2, W, {octets(CFG + ".73.0", c.value)}).status, c.status);
        uint8_t laa[6] = {};
        ASSERT_GE(dmGetStruct(cKeySnmpLaaChanging, laa, 6, 0), 0);
        // A refused value must leave the key at zeros. This holds because the accepted row is the
        // last one; a refused row placed after it would find 02 00 00 00 00 01.
        EXPECT_EQ(memcmp(laa, c.status == 0 ? c.value.data() : (const char *)none, 6), 0);
    }
}

TEST_F(CfgMib, PrecedenceText)
{
    // An accepted text names five different codes with 4 in the last place. A refused one leaves
    // the table alone, so shown stays "3:2:1:0:4" from the second row on. "1::0:2:34" has the nine
    // characters of a good text, so a check of the length alone would let it through.
    struct Case {
        std::string text;
        int32_t status;
        std::string shown; // after the write
    } const cases[] = {
        {"0:1:2:3:4", 0, "0:1:2:3:4"},
        {"3:2:1:0:4", 0, "3:2:1:0:4"},
        {"0:1:2:4:3", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
        {"0:0:1:2:4", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
        {"0:1:2:3", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
        {"0:1:2:3:4:5", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
        {"1::0:2:3:4", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
        {"1::0:2:34", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
        {"1:0::2:3:4", SNMP_ERR_BADVALUE, "3:2:1:0:4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(set(V2, W, {octets(CFG + ".59.0", c.text)}).status, c.status);
        EXPECT_EQ(get(V2, "public", {nul(CFG + ".59.0")}).vbs[0].text, c.shown);
    }
    // a mask without a code shows its number
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigPrecedence, 7, 2), 0);
    EXPECT_EQ(get(V2, "public", {nul(CFG + ".59.0")}).vbs[0].text, "3:2:7:0:4");
    // a later failing var-bind writes the table back
    ASSERT_EQ(set(V2, W, {octets(CFG + ".59.0", "3:2:1:0:4")}).status, 0);
    g_failSet = true;
    // The second var-bind asks for one more than its key holds, so it is a real change, and it
    // fails while g_failSet is on. The precedence text in the same request has to be undone with
    // it.
    Reply r = set(V2, W, {octets(CFG + ".59.0", "0:1:2:3:4"), integer("E.99.20.0", (int32_t)u32(0x887F0009u) + 1)});
    // Switched off before the checks, since SetUp does not clear it and later tests would meet
    // failing sets.
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(get(V2, "public", {nul(CFG + ".59.0")}).vbs[0].text, "3:2:1:0:4");
}

TEST_F(CfgMib, ManualIpv6Address)
{
    auto manual = [] {
        qvIPv6AddrInfo_t m = {};
        dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &m, sizeof m, 0);
        return m;
    };
    ASSERT_EQ(set(V2, W, {octets(CFG + ".54.0", "fe80::1")}).status, 0);
    qvIPv6AddrInfo_t m = manual();
    EXPECT_EQ(m.addr.prefixLen, 64);
    EXPECT_EQ(m.state, 1);
    EXPECT_EQ(m.kind, QV_IPV6_KIND_MANUAL);
    EXPECT_EQ(m.addr.addr[0], 0xfe);
    // Both texts clear the whole record, prefix and state included, and count as successful
    // writes.
    for (const char *none : {"::", ""}) {
        ASSERT_EQ(set(V2, W, {octets(CFG + ".54.0", none)}).status, 0);
        m = manual();
        EXPECT_EQ(m.state, 0);
        EXPECT_EQ(m.addr.prefixLen, 0);
        EXPECT_EQ(m.addr.addr[0], 0);
    }
    EXPECT_EQ(set(V2, W, {octets(CFG + ".54.0", "fe80::zz")}).status, SNMP_ERR_GENERR);
    // A text that is too long gets another status than the short one above that does not parse.
    EXPECT_EQ(set(V2, W, {octets(CFG + ".54.0", std::string(47, '1'))}).status, SNMP_ERR_BADVALUE);
    // prefix and state need a manual address of the manager's
    EXPECT_EQ(set(V2, W, {integer(CFG + ".55.0", 48)}).status, SNMP_ERR_GENERR);
    // Only the second address is of the manual kind. The record was cleared above, so when the
    // prefix write leaves 0x20 as its first octet, the address was taken from this list.
    g_addresses = {address6("fe80::2", 64, 1), address6("2001:db8::9", 64, QV_IPV6_KIND_MANUAL)};
    EXPECT_EQ(set(V2, W, {integer(CFG + ".55.0", 0)}).status, SNMP_ERR_BADVALUE);
    EXPECT_EQ(set(V2, W, {integer(CFG + ".55.0", 129)}).status, SNMP_ERR_BADVALUE);
    EXPECT_EQ(set(V2, W, {integer(CFG + ".55.0", 48)}).status, 0);
    EXPECT_EQ(manual().addr.prefixLen, 48);
    EXPECT_EQ(manual().addr.addr[0], 0x20);
    // Reads answer from the manager's list and not from the stored record: the prefix shows as 64
    // although the record now holds 48. For the same reason the address reads "::" once the list
    // is empty.
    Reply r = get(V2, "public", {nul(CFG + ".54.0"), nul(CFG + ".55.0"), nul(CFG + ".52.0")});
    ASSERT_EQ(r.vbs.size(), 3u);
    EXPECT_EQ(r.vbs[0].text, "2001:db8::9");
    EXPECT_EQ(r.vbs[1].number, 64);
    EXPECT_EQ(r.vbs[2].number, 1);
    g_addresses.clear();
    EXPECT_EQ(get(V2, "public", {nul(CFG + ".54.0")}).vbs[0].text, "::");
    // a later failing var-bind brings the record before back
    g_failSet = true;
    // An address write sets the prefix to 64, as fe80::1 did above. Finding 48 afterwards
    // therefore shows that the earlier record was restored.
    r = set(V2, W, {octets(CFG + ".54.0", "fd00::5"), integer("E.99.20.0", (int32_t)u32(0x887F0009u) + 1)});
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(manual().addr.prefixLen, 48);
}

// Writes pick no row: an address appends, a mask re-masks the last entry, 0.0.0.0 clears.
TEST_F(CfgMib, AccessList)
{
    ASSERT_EQ(set(V2, W, {ipaddr(CFG + ".9.1.2.1", "0.0.0.0")}).status, 0);
    EXPECT_EQ(u32(mirlKeyAccessListNum), 0u);
    Reply r = set(V2, W, {ipaddr(CFG + ".9.1.2.7", "10.0.0.5"), ipaddr(CFG + ".9.1.3.7", "255.255.255.0")});
    ASSERT_EQ(r.status, 0) << r.show(0);
    EXPECT_EQ(u32(mirlKeyAccessListNum), 1u);
    r = get(V2, "public", {nul(CFG + ".9.1.1.1"), nul(CFG + ".9.1.2.1"), nul(CFG + ".9.1.3.1"), nul(CFG + ".8.0")});
    ASSERT_EQ(r.vbs.size(), 4u);
    EXPECT_EQ(r.vbs[0].number, 1);
    EXPECT_EQ(r.vbs[1].number, ipWord("10.0.0.5"));
    EXPECT_EQ(r.vbs[2].number, ipWord("255.255.255.0"));
    EXPECT_EQ(r.vbs[3].number, 1);
    EXPECT_EQ(get(V2, "public", {nul(CFG + ".9.1.2.2")}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // from now on only hosts of the list may write
    const From listed{"10.0.0.9", 40000, 161};
    EXPECT_FALSE(set(V2, W, {integer(CFG + ".10.0", 60)}).answered);
    // a host alone (mask 255.255.255.255) twice: the second is a duplicate
    ASSERT_EQ(set(V2, W, {ipaddr(CFG + ".9.1.2.1", "10.0.0.77")}, listed).status, 0);
    EXPECT_EQ(set(V2, W, {ipaddr(CFG + ".9.1.2.2", "10.0.0.77")}, listed).status, SNMP_ERR_GENERR);
    EXPECT_EQ(u32(mirlKeyAccessListNum), 2u);
    EXPECT_EQ(get(V2, "public", {nul(CFG + ".9.1.3.2")}).vbs[0].number, ipWord("255.255.255.255"));
    EXPECT_EQ(set(V2, W, {integer(CFG + ".9.1.1.1", 1)}, listed).status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(names(walkBelow(CFG + ".9")),
              (std::vector<std::string>{CFG + ".9.1.1.1", CFG + ".9.1.1.2", CFG + ".9.1.2.1", CFG + ".9.1.2.2",
                                        CFG + ".9.1.3.1", CFG + ".9.1.3.2"}));
    ASSERT_EQ(set(V2, W, {ipaddr(CFG + ".9.1.3.1", "0.0.0.0")}, listed).status, 0);
    EXPECT_EQ(u32(mirlKeyAccessListNum), 0u);
}

TEST_F(CfgMib, DnsSuffixes)
{
    // This key holds the number of suffixes in use, so rows 1 to 3 exist and row 4 answers
    // noSuchInstance.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigKept2030, 3, 0), 0);
    for (uint32_t i = 0; i < 3; i++) {
        // Stored suffixes begin with "$", which the leaf drops on reading and adds on writing.
        // Rows count from 1 and entries from 0, so row 2 reads "$s1.example" as "s1.example".
        std::string s = "$s" + std::to_string(i) + ".example";
        ASSERT_GE(
            dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, (const unsigned char *)s.c_str(), (uint32_t)s.size() + 1, i),
            0);
    }
    Reply r = get(V2, "public", {nul(CFG + ".61.1.2.2"), nul(CFG + ".61.1.1.3"), nul(CFG + ".61.1.2.4")});
    ASSERT_EQ(r.vbs.size(), 3u);
    EXPECT_EQ(r.vbs[0].text.c_str(), std::string("s1.example"));
    EXPECT_EQ(r.vbs[1].number, 3);
    EXPECT_EQ(r.vbs[2].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // With three in use only the next row can be added: 5 is refused for its name, while 4 is
    // refused only for an empty text.
    EXPECT_EQ(set(V2, W, {octets(CFG + ".61.1.2.5", "x.example")}).status, SNMP_ERR_INCONSISTENTNAME);
    EXPECT_EQ(set(V2, W, {octets(CFG + ".61.1.2.4", "")}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set(V1, W, {octets(CFG + ".61.1.2.4", "")}).status, SNMP_ERR_BADVALUE);
    ASSERT_EQ(set(V2, W, {octets(CFG + ".61.1.2.4", "new.example")}).status, 0);
    unsigned char stored[258] = {};
    ASSERT_GE(dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, stored, sizeof stored, 3), 0);
    EXPECT_STREQ((const char *)stored, "$new.example");
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigKept2030, 0, 0), 0);
}

// Row 1 the IPv4 address, the IPv6 addresses after it; each column over every row.
TEST_F(CfgMib, AddressTable)
{
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ipWord("10.2.0.7"), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, ipWord("255.255.240.0"), 0), 0);
    g_addresses = {address6("fe80::1", 64, 1), address6("2001:db8::5", 64, 2, 3600, 1800)};
    const std::string T = CFG + ".53.1";
    // Nine columns over three rows make 27 cells, walked column by column. Cell i is column i / 3
    // + 1 of row i % 3 + 1, so cell 18 is column 7 of row 1: the prefix length 20 of
    // 255.255.240.0.
    std::vector<Vb> cells = walkBelow(CFG + ".53");
    ASSERT_EQ(cells.size(), 27u);
    for (size_t i = 0; i < cells.size(); i++)
        EXPECT_EQ(cells[i].name, T + "." + std::to_string(i / 3 + 1) + "." + std::to_string(i % 3 + 1));
    EXPECT_EQ(cells[6].number, ipWord("10.2.0.7"));
    EXPECT_EQ(cells[7].text, "fe80::1");
    EXPECT_EQ(cells[13].number, 13); // link-local
    EXPECT_EQ(cells[14].number, 12); // stateless
    EXPECT_EQ(cells[18].number, 20); // from the mask
    EXPECT_EQ(cells[21].text, "Never");
    EXPECT_EQ(cells[22].text, "Never");
    EXPECT_NE(cells[23].text, "Never");
    EXPECT_EQ(cells[24].text, "Always");
    // Rows past the end answer with an error status even over SNMPv2c, and not with an exception
    // in the var-bind. Row 4, just after the last, gets a different status than row 9.
    EXPECT_EQ(get(V2, "public", {nul(T + ".1.9")}).status, SNMP_ERR_GENERR);
    EXPECT_EQ(get(V2, "public", {nul(T + ".1.4")}).status, SNMP_ERR_NOSUCHNAME);
    // A failing reader costs only the IPv6 rows; the IPv4 row comes from its own keys.
    g_infoResult = -1;
    EXPECT_EQ(names(walkBelow(CFG + ".53")).size(), 9u); // the IPv4 row alone
}

TEST_F(CfgMib, DefaultRouters)
{
    const std::string T = CFG + ".58.1";
    std::vector<Vb> cells = walkBelow(CFG + ".58");
    ASSERT_EQ(cells.size(), 3u); // one empty row
    EXPECT_EQ(cells[1].text, "::");
    EXPECT_EQ(cells[2].text, "0s");
    qvIPv6RouterInfo_t r = {};
    inet_pton(AF_INET6, "fe80::77", r.addr);
    r.lifetime = -1;
    // The same router twice gives two rows, as duplicates are not merged. With two rows the walk
    // shifts: cell 2 is now the address of row 1, and cell 5 the lifetime of row 2.
    g_routers = {r, r};
    cells = walkBelow(CFG + ".58");
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[2].text, "fe80::77");
    EXPECT_EQ(cells[5].text, "Never");
}

} // namespace
