// The flex menu tree and its binders over the real transaction manager, on a fixture
// configuration: values read into the widgets, checked and refused stores, commits that reach
// the data manager, the hiding rules by a table of stack states, the short trees, and the
// Flex Menu Protocol's requests served by its channel.
#include <arpa/inet.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "flexTestSupport.h"
#include "iosLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys33.h"
#include "dmKeys4F.h"
#include "dmKeys5F.h"
#include "dmKeys49.h"
#include "dmKeys4B.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "flexMenuBinders.h"
#include "flexMenuSession.h"
#include "flexMenuTree.h"
#include "ipv6Info.h"
#include "nls.h"
#include "pruiApp.h"
#include "qvApi.h"
#include "tmLib.h"

namespace {

// Bits of the protocol mask kept under cKeySuProtoStateExt. Both stacks on make 8 | 32 = 40; tests
// that expect another mask build it from these two and the literal bit 16.
const uint32_t kIPv4 = 8, kIPv6 = 32;

// Starting state of the card for one test. The defaults describe a card with both stacks on, a
// manual address (method 32768), IPv6 running and no bound DHCP lease, as dhcpState 1 is the bound
// state. A test changes the fields it cares about and passes the result to setFixture before it
// opens a session.
struct Fixture {
    uint32_t mask = kIPv4 | kIPv6, method = 32768, ipv6State = 1, dhcpState = 2, ssl = 1, proxy = 0;
    uint32_t deviceClass = 0, network = 0, lanTest = 1, idle = 90;
    uint32_t ip = htonl(0x0A010203u), dns = htonl(0x0A010201u);
};

// A switch of the tests' own (group 0x77, outside every attribute list).
const uint32_t kSwitchKey = 0x08770101;

// Values the configuration refuses while a test lists them: the validator of the keys the
// binders store to. Words by value (addresses in network order), texts by text.
std::set<std::pair<uint32_t, uint32_t>> g_refusedWords;
// Process-wide because refuseListed is a plain function pointer and gets no context of its own.
std::set<std::pair<uint32_t, std::string>> g_refusedTexts;

// Validator given to the data manager with each key made by createChecked: -1 refuses the value, 0
// accepts it. With both sets empty it accepts everything, so tests without a Refusals object see
// no refusal from the configuration.
int refuseListed(uint32_t key, const void *value, uint32_t)
{
    // The key's type decides how the untyped pointer is read. A string key points at text with a
    // terminator; numbers and addresses are both compared as one raw 32-bit word, which is why
    // address entries are listed through htonl.
    if (dmKeyType(key) == DM_TYPE_STRING)
        return g_refusedTexts.count({key, (const char *)value}) != 0 ? -1 : 0;
    uint32_t word;
    memcpy(&word, value, 4);
    return g_refusedWords.count({key, word}) != 0 ? -1 : 0;
}

// Scope guard for the two refusal sets: the constructor replaces them and the destructor empties
// both. Keep one alive at a time, since a second would overwrite the first one's lists and the
// first to end would clear them for both.
struct Refusals {
    Refusals(std::initializer_list<std::pair<uint32_t, uint32_t>> words,
             std::initializer_list<std::pair<uint32_t, std::string>> texts)
    {
        g_refusedWords = words;
        g_refusedTexts = texts;
    }
    ~Refusals()
    {
        g_refusedWords.clear();
        g_refusedTexts.clear();
    }
};

// Creates one key of the type its number encodes, with refuseListed as its validator. Each call
// takes the next free slot of the static arrays, which have room for 16 words and 2 texts, so a
// longer key list in setFixture may need larger arrays.
void createChecked(uint32_t key)
{
    static uint32_t words[16];
    // 64 bytes for each text: the 63 characters passed as the limit below, and the terminator.
    static char texts[2][64];
    static int nextWord = 0, nextText = 0;
    int rc;
    if (dmKeyType(key) == DM_TYPE_STRING)
        rc = dmCreateString(key, dmGetDefault, dmSetDefault, refuseListed, "", 63, texts[nextText++], 1);
    else if (dmKeyType(key) == DM_TYPE_IPADDR)
        rc = dmCreateIpAddr(key, dmGetDefault, dmSetDefault, refuseListed, 0, &words[nextWord++], 1);
    else
        rc = dmCreateUint32(key, dmGetDefault, dmSetDefault, refuseListed, 0, &words[nextWord++], 1);
    // A fatal assertion leaves just this helper, so after a failure setFixture goes on with the
    // next key and the test still runs.
    ASSERT_EQ(rc, 0) << std::hex << key;
}

// The keys the tree reads, created once; each test sets the values it needs.
void setFixture(const Fixture &f)
{
    // Keys outlive a test, so they are created on the first call in the process. The flag is
    // raised before the work: a creation that fails is reported once and not tried again by later
    // tests.
    static bool created = false;
    if (!created) {
        created = true;
        // These keys take the validator, so a test can have their stores refused. The ones below
        // are created without it.
        for (uint32_t key : {cKeySuProtoStateExt, mirlKeyTcpConfigMethod, mirlKeyTcpConfigDefaultIp,
                             mirlKeyVoraWebSSLState, mirlKeyInterfaceModeConfigured, cKeyDaPingDestinationType,
                             cKeyDaPingPacketSize, cKeyDaPingDestinationIP, cKeyDaPingDestinationIPv6, kSwitchKey})
            createChecked(key);
        for (uint32_t key :
             {mirlKeyTcpConfigTCPIPv6State, cKeyTcpStatDhcpLeaseState, mirlKeyVoraWebPeriphProxyConfigured,
              cKeyBpDeviceClass, cKeyFpNetworkType, cKeyDaState, mirlKeyTcpConfigIdleTimeout, cKeyDhcpv6Policy})
            ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
        for (uint32_t key : {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw,
                             mirlKeyTcpConfigDNSNameServerId, mirlKeyTcpConfigDNSNameServerIdSec})
            ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigSysName, 256, "lab-1"), 0);
        // Backing memory for the record keys: seven 24-byte addresses, one manual 24-byte record
        // and two 16-byte DNS addresses. It is static because the keys stay in use after this
        // function returns.
        static uint8_t addresses[7][24], manual[24], dns6[2][16];
        ASSERT_EQ(dmCreateStruct(mirlKeyTcpConfigIPv6Addrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, addresses[0],
                                 24, addresses, 7),
                  0);
        dmCreateStruct(mirlKeyTcpConfigIPv6MSAddrs, dmGetDefault, dmSetDefault, nullptr, manual, 24, manual, 1);
        dmCreateStruct(mirlKeyTcpConfigIPv6DNSAddrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, dns6[0], 16, dns6,
                       2);
    }
    // Written on every call, so what an earlier test committed to these keys is undone. The
    // default IP, interface mode, ping, IPv6 DNS and manual IPv6 keys are not reset here; a test
    // that depends on their value has to set it itself.
    dmSetUint32(cKeySuProtoStateExt, f.mask, 0);
    dmSetUint32(mirlKeyTcpConfigMethod, f.method, 0);
    dmSetUint32(mirlKeyTcpConfigTCPIPv6State, f.ipv6State, 0);
    dmSetUint32(cKeyTcpStatDhcpLeaseState, f.dhcpState, 0);
    dmSetUint32(mirlKeyVoraWebSSLState, f.ssl, 0);
    dmSetUint32(mirlKeyVoraWebPeriphProxyConfigured, f.proxy, 0);
    dmSetUint32(cKeyBpDeviceClass, f.deviceClass, 0);
    dmSetUint32(cKeyFpNetworkType, f.network, 0);
    dmSetUint32(cKeyDaState, f.lanTest, 0);
    dmSetUint32(mirlKeyTcpConfigIdleTimeout, f.idle, 0);
    dmSetIpAddr(mirlKeyTcpConfigIP, f.ip, 0);
    dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, f.dns, 0);
    // The host name is no Fixture field but is reset as well, because several tests commit a
    // different one.
    dmSetString(mirlKeyTcpConfigSysName, "lab-1", 0);
}

class Tree : public ::testing::Test {
protected:
    // Inherited by Fmp and TestChannel, and so run once for each of the three suites; flexCardUp
    // has to bear being called again.
    static void SetUpTestSuite() { ASSERT_TRUE(flexCardUp()); }
    void SetUp() override
    {
        flexMenuSetRootBuilder(nullptr);
        setFixture(Fixture());
    }
    // Sessions declared in a test body are destroyed before this runs, so a count above zero means
    // some session or transaction was not closed. Suites that keep sessions in static state must
    // end them before calling this.
    void TearDown() override { EXPECT_EQ(TransactionManager::sTransInProgress, 0u) << "a session left open"; }

    // Finds an entry by uid and casts it to its widget class. W has to match the entry's real
    // class: otherwise the cast gives null, which the tests dereference directly.
    template <typename W> static W *widget(FlexMenuSession &s, int uid)
    {
        return dynamic_cast<W *>(s.root()->uidEntry(uid));
    }
    // Has the entry fill a menu response and reads the hidden flag from it. The rule is evaluated
    // anew on each call, so a value recorded in the session meanwhile can change the answer.
    static bool hidden(FlexMenuSession &s, int uid)
    {
        MenuResponse r(20);
        s.root()->uidEntry(uid)->GetDDE(&r);
        return r.isHidden();
    }
    // Sends a value the way a client does: it looks up the element id for the uid, wraps the value
    // in a small XML document and runs it as a set command. The value is inserted without
    // escaping, so it must not contain markup characters. For a choice it is the index, not the
    // label.
    std::string set(FlexMenuSession &s, int uid, const char *value)
    {
        XMLReportInfo report;
        std::string doc = "<elem id=\"" + std::to_string(s.root()->uidEntry(uid)->elementId) + "\"><value>" + value +
                          "</value></elem>";
        s.commandXML(fmcXmlSet, doc.c_str(), report);
        return report.errorFlag ? "refused" : "taken";
    }
    // The value the entry reports (a choice's index).
    static std::string shown(FlexMenuSession &s, int uid)
    {
        // Reads the entry's own XML report, so the result is what a client would see in the
        // session, including values not yet committed.
        XMLReportInfo report;
        s.root()->uidEntry(uid)->GetXML(report);
        std::string xml = report.writer.output.c_str();
        size_t from = xml.find("<value>"), to = xml.find("</value>");
        // The opening tag is 7 characters long. Found at 10 with the closing tag at 18, the value
        // starts at 17 and is 18 - 10 - 7 = 1 character long. A report without both tags gives a
        // question mark, which no expected value equals.
        return from == std::string::npos || to == std::string::npos ? "?" : xml.substr(from + 7, to - from - 7);
    }
};

TEST_F(Tree, BindersReadTheFixture)
{
    Fixture f;
    f.method = 32; // default IP is shown as manual
    setFixture(f);
    {
        // The inner scope ends this session before the fixture is rewritten, so the second session
        // reads the new method with nothing held open.
        FlexMenuSession s(flexMenuLoopback, 0);
        ASSERT_FALSE(s.isBusyMenu());
        EXPECT_EQ(widget<MenuTextBoxWidget>(s, 31)->text, "lab-1");
        // The box takes 32 characters although the key was created with 256 bytes; the widget sets
        // the limit a client meets.
        EXPECT_EQ(widget<MenuTextBoxWidget>(s, 31)->maxLength, 32);
        EXPECT_EQ(widget<MenuIpAddrWidget>(s, 44)->octets[3], 3);
        EXPECT_EQ(widget<MenuNumberWidget>(s, 36)->value, 90u);
        EXPECT_EQ(widget<MenuNumberWidget>(s, 36)->maximum, 3600u);
        EXPECT_EQ(widget<MenuChoiceWidget>(s, 37)->index, 3u); // MANUAL
        EXPECT_EQ(widget<MenuTextBoxWidget>(s, 51)->maxLength, 46);
        EXPECT_EQ(widget<MenuTextBoxWidget>(s, 51)->textClass, 2);
    }
    f.method = 64; // missing from the table: the first element
    setFixture(f);
    FlexMenuSession s(flexMenuLoopback, 0);
    EXPECT_EQ(widget<MenuChoiceWidget>(s, 37)->index, 0u);
}

TEST_F(Tree, StoresGoThroughTheSessionUntilTheCommit)
{
    FlexMenuSession s(flexMenuLoopback, 0);
    // The rows run in order in one session, and a refused row must not disturb the value taken
    // before it. 3601 is one above the idle timeout's maximum of 3600, and index 9 lies outside
    // the method list.
    struct Case {
        int uid;
        const char *value, *outcome;
    } cases[] = {
        {31, "lab-7", "taken"},  {31, "lab.7", "refused"}, {44, "10.1.2.9", "taken"}, {44, "0.0.0.0", "refused"},
        {36, "3601", "refused"}, {36, "600", "taken"},     {37, "9", "refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.value);
        EXPECT_EQ(set(s, c.uid, c.value), c.outcome);
    }
    // The refused address shows the one recorded before, with the refusal in the result.
    EXPECT_EQ(widget<MenuIpAddrWidget>(s, 44)->octets[3], 9);
    EXPECT_EQ(widget<MenuIpAddrWidget>(s, 44)->result, -1);
    char name[64] = {};
    dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0);
    // The data manager is read directly here, past the session: lab-7 is recorded in the
    // transaction but the stored name is still the old one.
    EXPECT_STREQ(name, "lab-1");
    EXPECT_EQ(s.commit(), 0);
    dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0);
    EXPECT_STREQ(name, "lab-7");
    uint32_t ip = 0, idle = 0;
    dmGetIpAddr(mirlKeyTcpConfigIP, &ip, 0);
    EXPECT_EQ(ip, htonl(0x0A010209u));
    dmGetUint32(mirlKeyTcpConfigIdleTimeout, &idle, 0);
    EXPECT_EQ(idle, 600u);
    // After the commit the session holds no configuration session (the protocol calls it busy).
    EXPECT_TRUE(s.isBusyMenu());
}

TEST_F(Tree, IPv6TextsConvertAndStoreRecords)
{
    FlexMenuSession s(flexMenuLoopback, 0);
    // Entry 61 takes an address with an optional prefix length. A length of 129 exceeds the 128
    // bits of an address, a ten-digit one and an empty one after the slash are refused too. The
    // refused rows come after the good ones, so the commit must still store 2001:db8::5 with
    // length 48.
    struct Case {
        int uid;
        const char *value, *outcome;
    } cases[] = {
        {51, "2001:db8::53", "taken"},   {51, "2001:db8::zz", "refused"},       {52, "", "taken"},
        {61, "2001:db8::5/48", "taken"}, {61, "fe80::1/1234567890", "refused"}, {61, "fe80::1/129", "refused"},
        {61, "fe80::1/", "refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.value);
        EXPECT_EQ(set(s, c.uid, c.value), c.outcome);
    }
    ASSERT_EQ(s.commit(), 0);
    uint8_t dns[16] = {}, expected[16] = {};
    inet_pton(AF_INET6, "2001:db8::53", expected);
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, dns, sizeof dns, 0), 0);
    EXPECT_EQ(memcmp(dns, expected, 16), 0);
    qvIPv6AddrInfo_t manual = {};
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &manual, sizeof manual, 0), 0);
    // The buffer can be reused without clearing, as a successful inet_pton writes all 16 bytes.
    inet_pton(AF_INET6, "2001:db8::5", expected);
    EXPECT_EQ(memcmp(manual.addr.addr, expected, 16), 0);
    EXPECT_EQ(manual.addr.prefixLen, 48);
    EXPECT_EQ(manual.state, 1);
    EXPECT_EQ(manual.kind, QV_IPV6_KIND_MANUAL);
    // Without a length: 64; an empty text switches the manual address off.
    FlexMenuSession again(flexMenuLoopback, 0);
    // A session takes no further sets once committed, so each later store opens a new one. The
    // earlier sessions still exist in this scope but no longer hold the configuration.
    EXPECT_EQ(set(again, 61, "2001:db8::6"), "taken");
    ASSERT_EQ(again.commit(), 0);
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &manual, sizeof manual, 0), 0);
    EXPECT_EQ(manual.addr.prefixLen, 64);
    FlexMenuSession off(flexMenuLoopback, 0);
    EXPECT_EQ(set(off, 61, ""), "taken");
    ASSERT_EQ(off.commit(), 0);
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &manual, sizeof manual, 0), 0);
    // Switching off is checked by the record's state, 1 for on and 0 for off; the address bytes
    // themselves are not checked.
    EXPECT_EQ(manual.state, 0);
}

// Each family on a key: a store taken, one the configuration refuses. A checked store shows the
// value recorded before and answers refused; a plain store (IPv6 switch, destination type) answers
// refused and records nothing.
TEST_F(Tree, StoresTheConfigurationRefusesKeepTheRecordedValue)
{
    // Starting values for keys that setFixture does not reset. They are written before the
    // refusals are listed, because default IP 2 and destination type 0 are among the values
    // refused from then on.
    dmSetUint32(mirlKeyTcpConfigDefaultIp, 2, 0);
    dmSetUint32(mirlKeyInterfaceModeConfigured, 3, 0);
    dmSetUint32(cKeyDaPingDestinationType, 0, 0);
    dmSetUint32(cKeyDaPingPacketSize, 100, 0);
    dmSetIpAddr(cKeyDaPingDestinationIP, htonl(0x0A010101u), 0);
    dmSetString(cKeyDaPingDestinationIPv6, "2001:db8::1", 0);
    // The list holds stored values, while the cases below send choice indexes. Method 8 is index
    // 0, default IP 2 is index 1, interface mode 5 is index 6, and HTTPS state 1 is index 0.
    // Switching IPv6 off would turn mask 40 into 8, which is listed as kIPv4.
    Refusals refusals({{mirlKeyTcpConfigMethod, 8},
                       {mirlKeyTcpConfigDefaultIp, 2},
                       {mirlKeyInterfaceModeConfigured, 5},
                       {mirlKeyVoraWebSSLState, 1},
                       {cKeyDaPingDestinationIP, htonl(0x0A090909u)},
                       {cKeyDaPingPacketSize, 1000},
                       {cKeyDaPingDestinationType, 0},
                       {cKeySuProtoStateExt, kIPv4}},
                      {{cKeyDaPingDestinationIPv6, "fe80::1"}});
    FlexMenuSession s(flexMenuLoopback, 0);
    // What each entry shows before any set. Choices report an index: method 32768 is index 3, and
    // interface mode 3 is index 4.
    const std::pair<int, const char *> initial[] = {{37, "3"},   {39, "1"},        {11, "4"},
                                                    {69, "0"},   {89, "10.1.1.1"}, {90, "2001:db8::1"},
                                                    {91, "100"}, {88, "0"},        {48, "0"}};
    for (const auto &k : initial)
        EXPECT_EQ(shown(s, k.first), k.second) << k.first;
    // Order matters. Each refused row expects the value left by the taken row before it, and the
    // packet size rows come before the destination type, whose change resets the size. 2049 fails
    // the entry's own range, while 1000 is within range and fails because the configuration
    // refuses it.
    struct Case {
        int uid;
        const char *value, *outcome, *shown; // null: not checked
    } cases[] = {
        {37, "1", "taken", "1"}, // CONFIG METHOD: DHCP
        {37, "0", "refused", "1"},
        {39, "0", "taken", "0"}, // DEFAULT IP: Auto-IP
        {39, "1", "refused", "0"},
        {11, "2", "taken", "2"}, // LINK SPEED: mode 1
        {11, "6", "refused", "2"},
        {69, "1", "taken", "1"}, // SECURE WEB: HTTPS OPTIONAL
        {69, "0", "refused", "1"},
        {89, "10.1.1.9", "taken", "10.1.1.9"}, // DEST IPv4
        {89, "10.9.9.9", "refused", "10.1.1.9"},
        {90, "2001:db8::9", "taken", "2001:db8::9"}, // DEST IPv6
        {90, "fe80::1", "refused", "2001:db8::9"},
        {91, "2049", "refused", "100"}, // PACKET SIZE, up to 2048 while the type is IPv4
        {91, "1500", "taken", "1500"},
        {91, "1000", "refused", "1500"},
        {88, "1", "taken", nullptr}, // DEST TYPE: IPv6, the size brought back to 64
        {88, "0", "refused", nullptr},
        {48, "1", "refused", nullptr}, // IPv6 ENABLE: OFF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.value);
        EXPECT_EQ(set(s, c.uid, c.value), c.outcome);
        if (c.shown != nullptr) {
            EXPECT_EQ(shown(s, c.uid), c.shown);
        }
    }
    ASSERT_EQ(s.commit(), 0);
    // What the commit must leave behind: the value of the last taken row for each key. The packet
    // size is 64 and not 1500 because the switch to IPv6 changed it afterwards, and the mask is
    // still 40 because switching IPv6 off was refused.
    struct Stored {
        uint32_t key, value;
    } stored[] = {
        {mirlKeyTcpConfigMethod, 16},         {mirlKeyTcpConfigDefaultIp, 1}, {mirlKeyInterfaceModeConfigured, 1},
        {mirlKeyVoraWebSSLState, 2},          {cKeyDaPingPacketSize, 64},     {cKeyDaPingDestinationType, 1},
        {cKeySuProtoStateExt, kIPv4 | kIPv6},
    };
    for (const Stored &k : stored) {
        SCOPED_TRACE(k.key);
        uint32_t v = 0;
        dmGetUint32(k.key, &v, 0);
        EXPECT_EQ(v, k.value);
    }
    uint32_t ip = 0;
    dmGetIpAddr(cKeyDaPingDestinationIP, &ip, 0);
    EXPECT_EQ(ip, htonl(0x0A010109u));
    char text[64] = {};
    dmGetString(cKeyDaPingDestinationIPv6, text, sizeof text, 0);
    EXPECT_STREQ(text, "2001:db8::9");
    // HTTPS never set: the choice is taken and nothing stored.
    dmSetUint32(mirlKeyVoraWebSSLState, 0, 0);
    FlexMenuSession unset(flexMenuLoopback, 0);
    // Index 0 would normally store 1, and 1 is still on the refusal list. Being taken therefore
    // shows that no store was tried.
    EXPECT_EQ(set(unset, 69, "0"), "taken");
    ASSERT_EQ(unset.commit(), 0);
    // Starts at a value that is not expected, so a read that delivers nothing cannot pass for the
    // stored 0.
    uint32_t ssl = 9;
    dmGetUint32(mirlKeyVoraWebSSLState, &ssl, 0);
    EXPECT_EQ(ssl, 0u);
}

// The stacks' switches: the mask bit of their key, or any other key stored as it is.
TEST_F(Tree, ProtocolSwitchesStoreTheMaskOrTheirKey)
{
    // Set before 0 is listed as refused for this key, so the switch starts off and can go on but
    // not back.
    dmSetUint32(kSwitchKey, 0, 0);
    Refusals refusals({{cKeySuProtoStateExt, kIPv6 | 16}, {kSwitchKey, 0}}, {});
    FlexMenuSession s(flexMenuLoopback, 0);
    // The widgets below are driven directly and not through commandXML, so the test has to obtain
    // the read-write session itself before the first store.
    ASSERT_EQ(s.context()->enableReadWrite(), 1); // as a set does
    // The second row depends on the first. With bit 16 recorded the mask is 40 | 16 = 56, and
    // clearing bit 8 gives 48, the listed value. Without the first row it would give 32, which is
    // not refused.
    struct Case {
        uint32_t key;
        const char *value, *outcome; // index 0 ON, 1 OFF
        int shown; // -1: not checked
    } cases[] = {
        {cKeySuATKState, "0", "taken", 0}, // bit 16 on: mask 56
        {cKeySuTCPState, "1", "refused", -1}, // bit 8 off: mask 48 refused
        {kSwitchKey, "0", "taken", 0},
        {kSwitchKey, "1", "refused", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + c.value);
        // This widget belongs to no page, so the steps a page would do are done by hand: bind it
        // to the session's context, load its value, then set it.
        MenuChoiceWidget w(1839, 200, 1956, new MESysProtocolEnable(c.key));
        w.sysDataBind(s.context());
        w.sysDataInit();
        XMLReportInfo report;
        qvTools::string value = c.value;
        w.SetXML(value, report);
        EXPECT_EQ(report.errorFlag ? "refused" : "taken", std::string(c.outcome));
        if (c.shown >= 0) {
            EXPECT_EQ(w.index, (uint32_t)c.shown);
        }
    }
    ASSERT_EQ(s.commit(), 0);
    uint32_t mask = 0, value = 0;
    dmGetUint32(cKeySuProtoStateExt, &mask, 0);
    // 56: the first switch was stored and the refused one left the IPv4 bit on.
    EXPECT_EQ(mask, kIPv4 | kIPv6 | 16);
    dmGetUint32(kSwitchKey, &value, 0);
    EXPECT_EQ(value, 1u);
}

TEST_F(Tree, ActionsRecordRequestsAndSwitches)
{
    // Keys that only the action entries use, so they are made here and not in setFixture.
    for (uint32_t key : {cKeyPmIpsecState, cKeyPmModified, mirlKeyTcpConfigDhcpCtrl, cKeyDmColdResetWipe,
                         cKeyDaTaskToExecute, cKeyDaExecute, cKeyDaPingNoPrint})
        ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
    ASSERT_EQ(dmEnsure(mirlKeySyslogLastClientIP, 46, "10.1.1.1"), 0);
    dmSetString(mirlKeySyslogLastClientIP, "10.1.1.1", 0);
    // Start values opposite to what the actions write: IPsec on, nothing marked modified, no task,
    // printing suppressed. An action that does nothing would then show up in the checks below.
    dmSetUint32(cKeyPmIpsecState, 1, 0);
    dmSetUint32(cKeyPmModified, 0, 0);
    dmSetUint32(cKeyDaTaskToExecute, 0, 0);
    dmSetUint32(cKeyDaPingNoPrint, 1, 0);
    Fixture f;
    // The release and renew page shows only with method 16 and lease state 1 together; both differ
    // from the defaults.
    f.method = 16;
    f.dhcpState = 1;
    setFixture(f);
    FlexMenuSession s(flexMenuLoopback, 0);
    EXPECT_FALSE(hidden(s, 40)); // DHCP bound, method DHCP: release and renew shown
    struct Case {
        int uid;
        const char *index; // of the choice
    } cases[] = {
        {76, "0"}, // RESET SECURITY: YES
        {72, "0"}, // 802.1X: RESET
        {70, "1"}, // IPSEC: DISABLE
        {41, "0"}, // DHCP RENEW: YES
        {80, "0"}, // LAN HW TEST: YES
        {82, "0"}, // SNMP TEST: YES
        {94, "0"}, // PRINT RESULTS: YES (at once)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(set(s, c.uid, c.index), "taken");
    }
    // The two resets leave a request in the session's context; the test checks the marks, not a
    // reset being carried out.
    EXPECT_EQ(s.context()->securityResetRequest, 1);
    EXPECT_EQ(s.context()->dot1xResetRequest, 1);
    // Each test chosen adds its bit, 2 | 8 = 10, and the commit writes that sum to
    // cKeyDaTaskToExecute, as the stored table below expects.
    EXPECT_EQ(s.context()->diagnosticsMask, 2u | 8u);
    // Filled with text first, so that an empty string afterwards comes from the read.
    char source[46] = "x";
    dmGetString(mirlKeySyslogLastClientIP, source, sizeof source, 0);
    EXPECT_STREQ(source, ""); // forgotten at once
    uint32_t v = 9;
    dmGetUint32(cKeyDaPingNoPrint, &v, 0);
    EXPECT_EQ(v, 0u); // at once
    dmGetUint32(cKeyPmIpsecState, &v, 0);
    EXPECT_EQ(v, 1u); // not before the commit
    ASSERT_EQ(s.commit(), 0);
    // Effects that wait for the commit: IPsec off with its modified mark, the DHCP renew request
    // as 2, and the diagnostics to run as 10.
    struct Stored {
        uint32_t key, value;
    } stored[] = {{cKeyPmIpsecState, 0}, {cKeyPmModified, 1}, {mirlKeyTcpConfigDhcpCtrl, 2}, {cKeyDaTaskToExecute, 10}};
    for (const Stored &k : stored) {
        SCOPED_TRACE(k.key);
        dmGetUint32(k.key, &v, 0);
        EXPECT_EQ(v, k.value);
    }
    // IPsec already off: DISABLE writes nothing.
    dmSetUint32(cKeyPmModified, 0, 0);
    // The modified mark was cleared just before, so a repeated DISABLE that wrote anything would
    // set it to 1 again.
    FlexMenuSession again(flexMenuLoopback, 0);
    EXPECT_EQ(set(again, 70, "1"), "taken");
    ASSERT_EQ(again.commit(), 0);
    dmGetUint32(cKeyPmModified, &v, 0);
    EXPECT_EQ(v, 0u);
}

TEST_F(Tree, HidingRulesFollowTheStackState)
{
    // The first five values are the card's state, the flags are the expected hidden state, true
    // for hidden. Host name and both settings pages follow the IPv4 bit, IPv6 address and DHCPv6
    // the IPv6 bit, and the ping destination entries the running state. The row with IPv6 on but
    // not running separates the last two: mask 40 with state 0 shows the address and hides the
    // ping entries.
    struct Case {
        const char *name;
        uint32_t mask, method, ipv6State, dhcpState, ssl;
        bool ipv4Page, ipv6Page, ipv6Address, manualPage, hostName, dhcpv6, release, secureWeb, destType, destIPv6;
    } cases[] = {
        {"both stacks, manual", kIPv4 | kIPv6, 32768, 1, 2, 1, false, false, false, false, false, false, true, false,
         false, false},
        {"IPv4 only, DHCP bound", kIPv4, 16, 0, 1, 1, false, false, true, true, false, true, false, false, true, true},
        {"IPv6 only", kIPv6, 16, 1, 2, 0, true, true, false, true, true, false, true, true, false, false},
        {"IPv6 on, not running", kIPv4 | kIPv6, 16, 0, 2, 1, false, false, false, true, false, false, true, false, true,
         true},
        {"default IP", kIPv4 | kIPv6, 32, 1, 1, 2, false, false, false, false, false, false, true, false, false, false},
        {"no stack", 0, 8, 0, 2, 1, true, true, true, true, true, true, true, false, true, true},
    };
    // Shown in every state: LINK SPEED, CONFIG METHOD, DEFAULT IP, IPv6 ENABLE, DEST IPv4, PACKET SIZE.
    const int alwaysShown[] = {11, 37, 39, 48, 89, 91};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Begins from the defaults, so fields the table does not name cannot carry over from the
        // row before.
        Fixture f;
        f.mask = c.mask;
        f.method = c.method;
        f.ipv6State = c.ipv6State;
        f.dhcpState = c.dhcpState;
        f.ssl = c.ssl;
        setFixture(f);
        FlexMenuSession s(flexMenuLoopback, 0);
        EXPECT_EQ(hidden(s, 32), c.ipv4Page);
        EXPECT_EQ(hidden(s, 33), c.ipv6Page);
        EXPECT_EQ(hidden(s, 49), c.ipv6Address);
        // Shown for methods 32768 and 32, hidden for 16 and 8: the default IP counts as manual
        // here too.
        EXPECT_EQ(hidden(s, 38), c.manualPage);
        EXPECT_EQ(hidden(s, 31), c.hostName);
        EXPECT_EQ(hidden(s, 50), c.dhcpv6);
        // Needs method DHCP and a bound lease. The default IP row has lease state 1 but method 32,
        // so the entry stays hidden.
        EXPECT_EQ(hidden(s, 40), c.release);
        // Depends on the HTTPS state alone: 0, never set, hides it, and the stacks play no part,
        // as the row without a stack shows.
        EXPECT_EQ(hidden(s, 69), c.secureWeb);
        EXPECT_EQ(hidden(s, 88), c.destType);
        EXPECT_EQ(hidden(s, 90), c.destIPv6);
        for (int uid : alwaysShown) {
            EXPECT_FALSE(hidden(s, uid)) << uid;
        }
    }
}

// The IPv6 settings page follows the IPv4 stack, so its first entry can switch IPv6 on; the
// IPv6 entries behind it show once the switch is recorded.
TEST_F(Tree, IPv6IsSwitchedOnFromItsSettingsPage)
{
    // IPv4 alone with IPv6 neither enabled nor running, the state from which a user would switch
    // it on.
    Fixture f;
    f.mask = kIPv4;
    f.ipv6State = 0;
    setFixture(f);
    FlexMenuSession s(flexMenuLoopback, 0);
    EXPECT_FALSE(hidden(s, 33));
    EXPECT_FALSE(hidden(s, 48));
    EXPECT_EQ(shown(s, 48), "1"); // OFF
    EXPECT_TRUE(hidden(s, 49));
    EXPECT_TRUE(hidden(s, 50));
    EXPECT_EQ(set(s, 48, "0"), "taken");
    // Asked before the commit, while the data manager still holds mask 8: the rules read through
    // the session and see the recorded 40.
    EXPECT_FALSE(hidden(s, 49));
    EXPECT_FALSE(hidden(s, 50));
    ASSERT_EQ(s.commit(), 0);
    uint32_t mask = 0;
    dmGetUint32(cKeySuProtoStateExt, &mask, 0);
    EXPECT_EQ(mask, kIPv4 | kIPv6);
}

TEST_F(Tree, ShapesOfTheRoot)
{
    // Uid 1 is shared by several entries, so the root is compared as a list of uids in order. A
    // class 5 device on network type 12 loses entries 2 and 11, and a configured proxy adds two
    // entries to the TCP page, 4 becoming 6. A tcpEntries of 0 means that the page is absent and
    // not looked at.
    struct Case {
        const char *name;
        uint32_t deviceClass, network, lanTest, proxy;
        int restricted;
        std::vector<int> uids; // the root's entries
        int tcpEntries;
    } cases[] = {
        {"full", 0, 0, 1, 0, 0, {2, 4, 9, 10, 11, 1, 1}, 4},
        {"with a proxy", 0, 0, 1, 1, 0, {2, 4, 9, 10, 11, 1, 1}, 6},
        {"no printing, wireless", 5, 12, 1, 0, 0, {4, 9, 10, 1, 1}, 4},
        {"LAN test running", 0, 0, 2, 0, 0, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"restricted", 0, 0, 1, 0, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.deviceClass = c.deviceClass;
        f.network = c.network;
        f.lanTest = c.lanTest;
        f.proxy = c.proxy;
        setFixture(f);
        // Built without a session: the page's shape comes from the data manager's values and the
        // restricted argument at construction, so the fixture has to be set first.
        FlexMenuRootPage root(206, c.restricted);
        std::vector<int> uids;
        for (MenuEntry *e : root.entries())
            uids.push_back(e->uid);
        EXPECT_EQ(uids, c.uids);
        if (c.tcpEntries > 0) {
            EXPECT_EQ((int)root.uidEntry(4)->getPagePointer()->entries().size(), c.tcpEntries);
        }
        // Entries with uid 1 behind the first must be pages that hide themselves. The loop starts
        // at 1 because the restricted root has uid 1 in first place as well, and that entry is not
        // held to this.
        for (size_t k = 1; k < root.entries().size(); k++) {
            if (root.entries()[k]->uid == 1) {
                EXPECT_TRUE(root.entries()[k]->getPagePointer()->decideToHide());
            }
        }
    }
    // The ping page drops its print switch on a device that does not print.
    Fixture f;
    f.deviceClass = 5;
    setFixture(f);
    FlexMenuDiagPingPage ping;
    EXPECT_EQ(ping.entries().size(), 7u);
    // With the prefix list off the manual IPv6 page holds ENABLE and ADDRESS.
    FlexMenuIPv6ManualPage manual;
    EXPECT_EQ(manual.entries().size(), 2u);
}

// ---------------------------------------------------------------- the protocol's requests

class Fmp : public Tree {
protected:
    void TearDown() override
    {
        // Protocol sessions live in a static list and can outlast the test's channels, so they are
        // ended before the base class checks for open transactions.
        FMP_Channel::purgeAllSessions();
        Tree::TearDown();
    }
    // One request through the channel: the reply packet's status, handle, flags and text.
    struct Answer {
        int status;
        uint32_t handle;
        int flags;
        std::string text;
        int length;
    };
    // Runs one request synchronously on the test's own thread and returns a copy of the reply. The
    // commands used below are 0 open, 1 commit, 2 close, 4 locale, 5 whole menu, 6 read an element
    // and 7 set; handle 0 goes with open and, for close, means all sessions. The data must fit
    // into one packet.
    Answer ask(FMP_Channel &channel, uint32_t handle, uint8_t command, const std::string &data = "")
    {
        // A new packet is made only when the free queue is empty. It is appended to that queue at
        // the end, so the next request on the channel finds it there.
        FMP_Packet *p = static_cast<FMP_Packet *>(channel.freeQueue().take());
        if (p == nullptr)
            p = new FMP_Packet;
        p->clear();
        // The packet may come from an earlier request; clearing the 16 header bytes keeps its old
        // status and flags out of this one.
        memset(p->getHeaderPointer(), 0, 16);
        p->setSessionHandle(handle);
        p->getHeaderPointer()[8] = (char)command;
        memcpy(p->getDataPointer(), data.data(), data.size());
        p->setDataLength((int)data.size());
        p->completeData();
        channel.processPacket(p);
        FMP_Packet *reply = static_cast<FMP_Packet *>(channel.replyQueue().take());
        // The channel answers in the request's own packet, so the same object must come back.
        EXPECT_EQ(reply, p);
        // The text is copied into a string here, before the packet returns to the free queue and
        // may be overwritten.
        Answer a{reply->status(), reply->sessionHandle(), (uint8_t)reply->getHeaderPointer()[11],
                 reply->getDataLength() > 0 ? std::string(reply->getDataPointer()) : "", reply->getDataLength()};
        channel.freeQueue().append(reply);
        return a;
    }
};

TEST_F(Fmp, OpenReadSetCommitClose)
{
    FMP_Channel channel("fmp", nullptr);
    Answer open = ask(channel, 0, 0);
    ASSERT_EQ(open.status, 0);
    ASSERT_NE(open.handle, 0u);
    EXPECT_EQ(open.flags & 2, 0);
    EXPECT_EQ(ask(channel, 5, 0).status, 1); // open with a handle
    Answer menu = ask(channel, open.handle, 5);
    EXPECT_EQ(menu.status, 0);
    // The length on the wire includes the text's terminator.
    EXPECT_EQ(menu.length, (int)menu.text.size() + 1);
    EXPECT_NE(menu.text.find("network configuration menu, root page, FMP 0.9"), std::string::npos);
    EXPECT_NE(menu.text.find("<label>HOST NAME</label>"), std::string::npos);
    EXPECT_EQ(ask(channel, open.handle, 3).status, 2);
    EXPECT_EQ(ask(channel, open.handle, 8).status, 2);
    EXPECT_EQ(ask(channel, open.handle + 99, 5).status, 1);
    EXPECT_EQ(ask(channel, open.handle, 4, "<locale languageID=\"20\" countryID=\"102\"/>").length, 0);
    // A set through one connection, the commit through another.
    FlexMenuSession *s = FMP_Channel::FMPSessionList().front().session;
    std::string element =
        "<elem id=\"" + std::to_string(s->root()->uidEntry(31)->elementId) + "\"><value>fmp-host</value></elem>";
    vantor_resource_t *changes = nullptr;
    // Registered before the set, so a change record posted too early would be caught by the read
    // that follows it.
    ASSERT_EQ(qvEventOpen(&changes), 0u);
    ASSERT_EQ(qvEventRegister(changes, mirlKeyTcpConfigSysName), 0u);
    Answer setting = ask(channel, open.handle, 7, element);
    EXPECT_EQ(setting.status, 0);
    EXPECT_NE(setting.text.find("<value>fmp-host</value>"), std::string::npos);
    qvEvent_t record = {};
    EXPECT_NE(qvEventRead(changes, &record), 0u) << "a change record before the commit";
    {
        // A handle is not tied to the connection that opened it. This second channel commits the
        // session and then ends, and the reads below show that its end does not close a session it
        // did not open.
        FMP_Channel other("fmp", nullptr);
        EXPECT_EQ(ask(other, open.handle, 1).status, 0);
    }
    // The commit posts the host name's change record.
    EXPECT_EQ(qvEventRead(changes, &record), 0u);
    EXPECT_EQ(record.key, mirlKeyTcpConfigSysName);
    qvEventClose(&changes);
    char name[64] = {};
    dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0);
    EXPECT_STREQ(name, "fmp-host");
    // Committed: busy, so commit and set fail; reads still answer.
    EXPECT_EQ(ask(channel, open.handle, 1).status, 1);
    EXPECT_EQ(ask(channel, open.handle, 7, element).status, 1);
    EXPECT_EQ(ask(channel, open.handle, 6, "id=0").status, 0);
    EXPECT_EQ(ask(channel, open.handle, 2).status, 0);
    // The handle was closed by the request before, so it is unknown now; until then reads had
    // still been answered.
    EXPECT_EQ(ask(channel, open.handle, 5).status, 1);
}

TEST_F(Fmp, SessionsAreCappedAndEndWithTheirConnection)
{
    // This channel's session takes one place in the shared list and must survive the end of the
    // other connection.
    FMP_Channel keeper("fmp", nullptr);
    uint32_t kept = ask(keeper, 0, 0).handle;
    {
        FMP_Channel channel("fmp", nullptr);
        std::vector<uint32_t> handles;
        // The list holds at most four sessions. With the keeper's one, three of these four opens
        // succeed and the last gets handle 0.
        for (int k = 0; k < 4; k++)
            handles.push_back(ask(channel, 0, 0).handle);
        EXPECT_EQ(handles.back(), 0u); // the fifth session of the list is refused
        EXPECT_EQ(FMP_Channel::sessionCount(), 4);
        // A session holding the read-write session from its first set...
        std::string element =
            "<elem id=\"" +
            std::to_string(FMP_Channel::FMPSessionList().back().session->root()->uidEntry(36)->elementId) +
            "\"><value>77</value></elem>";
        EXPECT_EQ(ask(channel, handles[2], 7, element).status, 0);
        int error = 0;
        void *blocked = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
        // Refusal may show as a null session or as an error code. If a session did come back it is
        // aborted, so a failure here does not spoil the checks that follow.
        EXPECT_TRUE(blocked == nullptr || error != 0);
        if (blocked != nullptr)
            tmAbort(blocked);
    }
    // ...and its connection gone: its sessions are closed, the other connection's stay.
    EXPECT_EQ(FMP_Channel::sessionCount(), 1);
    EXPECT_EQ(ask(keeper, kept, 5).status, 0);
    int error = 0;
    void *telnet = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    EXPECT_TRUE(telnet != nullptr && error == 0);
    if (telnet != nullptr)
        tmAbort(telnet);
    // Close all: every handle is gone.
    FMP_Channel other("fmp", nullptr);
    uint32_t second = ask(other, 0, 0).handle;
    // Close with handle 0 reaches across connections: the keeper's session ends as well, although
    // the request came through another channel.
    EXPECT_EQ(ask(other, 0, 2).status, 0);
    EXPECT_EQ(ask(other, second, 5).status, 1);
    EXPECT_EQ(ask(keeper, kept, 5).status, 1);
}

TEST_F(Fmp, AnIdleSessionGivesTheConfigurationBack)
{
    FMP_Channel channel("fmp", nullptr);
    uint32_t handle = ask(channel, 0, 0).handle;
    FlexMenuSession *s = FMP_Channel::FMPSessionList().front().session;
    std::string element =
        "<elem id=\"" + std::to_string(s->root()->uidEntry(36)->elementId) + "\"><value>77</value></elem>";
    // The set makes the session hold the read-write configuration, which is what the expiry has to
    // give back.
    ASSERT_EQ(ask(channel, handle, 7, element).status, 0);
    const uint32_t idle = (uint32_t)FMP_Channel::idleSeconds * (uint32_t)sysClkRateGet();
    // The limit is counted in ticks from the last request. Stopping two ticks short leaves room
    // for the clock to advance between the set and this call: if one tick has passed, the session
    // has been idle for idle - 1 and stays. The next call, a full idle time from now, is past the
    // limit in either case.
    FMP_Channel::expireIdleSessions(tickGet() + idle - 2);
    EXPECT_EQ(FMP_Channel::sessionCount(), 1);
    FMP_Channel::expireIdleSessions(tickGet() + idle);
    EXPECT_EQ(FMP_Channel::sessionCount(), 0);
    EXPECT_EQ(ask(channel, handle, 5).status, 1);
    int error = 0;
    void *telnet = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    EXPECT_TRUE(telnet != nullptr && error == 0);
    if (telnet != nullptr)
        tmAbort(telnet);
}

// ---------------------------------------------------------------- the test channel

class TestChannel : public Tree {
protected:
    void TearDown() override
    {
        // The active session is static and would outlive the test's channel, so it is ended before
        // the base class counts open transactions.
        PRUI_TestChannel::endActiveSession();
        Tree::TearDown();
    }
    // Hands the bytes to the channel as one read: the reply's text, or "" when it waits for more.
    std::string feed(PRUI_TestChannel &channel, const std::string &bytes)
    {
        // Unlike ask, this makes no packet of its own: the channel must have a free one, so
        // replies are handed back after use. The bytes of one call must fit into that packet.
        PRUI_PacketInterface *p = channel.freeQueue().take();
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return "<no packet>";
        p->clear();
        memcpy(p->getDataPointer(), bytes.data(), bytes.size());
        p->completeBlock((int)bytes.size());
        channel.processPacket(p);
        PRUI_PacketInterface *reply = channel.replyQueue().take();
        // No reply means that the channel has kept the bytes and waits for the request's end.
        if (reply == nullptr)
            return "";
        std::string text = reply->getDataPointer();
        channel.freeQueue().append(reply);
        return text;
    }
    // A complete request; the blank line at its end is what makes the channel answer at once.
    static std::string get(const std::string &path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }
    static std::string location(const std::string &reply)
    {
        size_t at = reply.find("Location: ");
        // The header name with its colon and space is 10 characters, so the value begins at + 10
        // and runs to the line's end. An answer without the header gives an empty string, which
        // equals none of the expected targets.
        return at == std::string::npos ? "" : reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
    }
};

TEST_F(TestChannel, PathsAnswersAndSessions)
{
    PRUI_TestChannel channel("test", nullptr);
    // A request in two reads is answered once its blank line has come.
    EXPECT_EQ(feed(channel, "GET /menu/ho"), "");
    std::string home = feed(channel, "me HTTP/1.1\r\n\r\n");
    EXPECT_EQ(home.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(home.find("Content-Length: " + std::to_string(strlen(pruiTestHomePage))), std::string::npos);
    EXPECT_NE(home.find("<title>Flex Menus</title>"), std::string::npos);
    // Unknown paths lead home, and so does a session id that is not a clean hexadecimal number.
    for (const char *path : {"/", "/menu", "/no/such/page", "/menu/sessionId=0x5z"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(location(feed(channel, get(path))), "/menu/home");
    }
    // Without an active session the whole menu is answered directly; once one exists, the same
    // path redirects to that session, as checked further down.
    std::string all = feed(channel, get("/menu/all"));
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(all.find("network configuration menu, root page, FMP 0.9"), std::string::npos);
    // A well-formed id that matches no session gets the error page, and so does 0x1, the commit
    // request, while no session is active.
    EXPECT_NE(feed(channel, get("/menu/sessionId=0x77")).find("Flex Menus - ERROR"), std::string::npos);
    EXPECT_NE(feed(channel, get("/menu/sessionId=0x1")).find("Flex Menus - ERROR"), std::string::npos);
    // An active session: its menu, an element by hexadecimal and decimal id, commit, delete.
    std::string made = location(feed(channel, get("/menu/sessionId=0x0")));
    ASSERT_EQ(made.rfind("/menu/sessionId=0x", 0), 0u);
    ASSERT_NE(PRUI_TestChannel::activeSession, nullptr);
    EXPECT_EQ(location(feed(channel, get("/menu/all"))), made);
    EXPECT_EQ(location(feed(channel, get("/menu/top"))), made + "/elementId=0x0");
    uint32_t host = PRUI_TestChannel::activeSession->root()->uidEntry(31)->elementId;
    char hex[16];
    snprintf(hex, sizeof hex, "%x", host);
    // With the 0x prefix the id is read as hexadecimal, without it as decimal; both must give the
    // identical answer.
    std::string byHex = feed(channel, get(made + "/elementId=0x" + hex));
    std::string byDecimal = feed(channel, get(made + "/elementId=" + std::to_string(host)));
    EXPECT_NE(byHex.find("<label>HOST NAME</label>"), std::string::npos);
    EXPECT_EQ(byHex, byDecimal);
    // Id 0x1 commits and stays on the session, 0x2 ends it and leads home.
    EXPECT_EQ(location(feed(channel, get("/menu/sessionId=0x1"))), made);
    EXPECT_EQ(location(feed(channel, get("/menu/sessionId=0x2"))), "/menu/home");
    EXPECT_EQ(PRUI_TestChannel::activeSession, nullptr);
    // A request longer than the channel keeps, without its blank line: refused, and the next is served.
    std::string refusal;
    // Each read adds 2005 bytes without a blank line, 12030 in all at most. The loop ends at the
    // first answer, since a further read would begin the next request.
    for (int k = 0; k < 6 && refusal.empty(); k++)
        refusal = feed(channel, "GET /" + std::string(2000, 'a'));
    EXPECT_NE(refusal.find("Flex Menus - ERROR"), std::string::npos);
    EXPECT_NE(feed(channel, get("/menu/home")).find("<title>Flex Menus</title>"), std::string::npos);
}

} // namespace
