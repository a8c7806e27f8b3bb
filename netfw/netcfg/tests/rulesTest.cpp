// The TCP/IP configuration rules inside sessions: the rules of one value, the checks before a
// commit, the choice between applying live and asking for a reconfiguration, the
// reconfiguration itself and the flags each session keeps. In host mode: no "umac0".
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys0C.h"
#include "dmKeys4D.h"
#include "dmKeys4E.h"
#include "dmLib.h"
#include "netLib.h"
#include "netcfgTestSupport.h"
#include "tcpMgrInternal.h"
#include "vslMfgInfo.h"

// The layer's host name (the card's own objects call it by this name).
extern "C" int zvk_gethostname(char *buffer, size_t size);

namespace {

// Runs configuration sessions against the data manager and checks what they leave in the session,
// in the stored objects and in the stack. Before each test the fixture writes a known stored
// configuration directly, so no rule acts on it. A typical test then sets objects through a
// session, where the rules of single values act, and commits, where the combination is checked and
// the change is either applied live or handed over for a reconfiguration. A handed-over session
// stays open until it is saved and released, which must happen before TearDown looks for open
// sessions.
constexpr uint32_t kWebRw = eCfgWeb | eCfgReadWrite;
constexpr uint32_t kTelnetRw = eCfgTelnet | eCfgReadWrite;
// eCfgUpdateOnly admits this session while another one is open; FlagsBelongToTheirSession needs it
// to hold two at once.
constexpr uint32_t kDhcpBeside = eCfgDhcp | eCfgReadWrite | eCfgUpdateOnly;

// The defaults describe a manually configured card whose first apply is over, so a test changes
// just the members its case is about. The enables 1, 0, 1 match no row of the method table further
// down, so a rule that rewrites them always shows.
struct Stored {
    uint32_t method = TCP_METHOD_MANUAL;
    const char *address = "10.1.2.3";
    const char *mask = "255.255.255.0";
    const char *gateway = "10.1.2.1";
    // Goes to the CurMethod object, the method that configured the interface, while method is the
    // one asked for. The two differ as long as the wanted method has not been applied.
    uint32_t configuredBy = TCP_METHOD_MANUAL;
    uint32_t firstApply = 0;
    uint32_t bootp = 1, dhcp = 0, rarp = 1;
};

warn_node warning()
{
    // Zeroed before the read, whose result is not looked at: with no warning posted the caller
    // sees code 0 and an empty text.
    warn_node r;
    memset(&r, 0, sizeof r);
    dmGetStruct(cKeyTcpStatWarnIPv4, &r, sizeof r, 0);
    return r;
}

class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        netcfgUp(true);
        store(Stored());
        // A warning found later in the test must come from the test itself.
        statusClear(cKeyTcpStatWarnIPv4, 0, 0);
    }
    // Runs after the test body's Session objects are destroyed, so a status other than 0 means a
    // session outlived its owner.
    void TearDown() override { EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << "a session was left open"; }
    // The stored configuration, written as the data manager keeps it (no session, no rules).
    void store(const Stored &s)
    {
        // All nine objects are written each time, so calling store() again within a test also
        // undoes what an earlier session committed to them.
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, s.method, 0), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip(s.address), 0), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, ip(s.mask), 0), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDefaultGw, ip(s.gateway), 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigCurMethod, s.configuredBy, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigFirstApplyPending, s.firstApply, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigBootpEnable, s.bootp, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigDhcpEnable, s.dhcp, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigRarpEnable, s.rarp, 0), 0);
    }
};

TEST_F(Rules, ALinkLocalAddressNeedsTheSixteenBitMask)
{
    Session s(kWebRw);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigIP, ip("169.254.10.20")), 0);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigSubnetMask, ip("255.255.255.0")), 0);
    int error = 0;
    EXPECT_LT(s.commit(&error), 0);
    EXPECT_EQ((uint32_t)error, 0xa000000cu);
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "10.1.2.3") << "nothing stored";
}

TEST_F(Rules, AHostNameAloneIsAppliedLive)
{
    Session s(kTelnetRw);
    ASSERT_EQ(s.setText(mirlKeyTcpConfigSysName, "lab-printer"), 0);
    // Starts as true so that the check below passes only if commit writes false; tests that expect
    // a handover start from false for the same reason.
    bool handed = true;
    EXPECT_EQ(s.commit(nullptr, &handed), 0);
    EXPECT_FALSE(handed) << "a reconfiguration was asked for";
    char name[40] = "";
    dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0);
    EXPECT_STREQ(name, "lab-printer");
    char layer[40] = "";
    EXPECT_EQ(zvk_gethostname(layer, sizeof layer), 0);
    EXPECT_STREQ(layer, "lab-printer") << "the stack's host name";
    char lookup[] = "lab-printer";
    // The name was the only change, yet the host table pairs it with the address already stored,
    // 10.1.2.3.
    EXPECT_EQ((uint32_t)hostGetByName(lookup), ip("10.1.2.3")) << "the stack's host table";
}

TEST_F(Rules, AWebSessionThatSwitchesFromManualToDhcpDropsTheAddressAndReconfigures)
{
    Stored st;
    st.gateway = st.address;
    store(st);
    Session s(kWebRw);
    ASSERT_EQ(s.setU32(mirlKeyTcpConfigMethod, TCP_METHOD_DHCP), 0);
    // Setting the method alone already rewrites the enables in the session, from BOOTP 1, DHCP 0,
    // RARP 1 to 0, 1, 0, before anything is committed.
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigDhcpEnable), 1u);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigBootpEnable), 0u);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigRarpEnable), 0u);
    bool handed = false;
    ASSERT_EQ(s.commit(nullptr, &handed), 0);
    ASSERT_TRUE(handed) << "no reconfiguration asked for";
    // Read through the session, because a handed-over commit has not yet written its values to the
    // store.
    EXPECT_EQ(s.getAddr(mirlKeyTcpConfigIP), 0u);
    EXPECT_EQ(s.getAddr(mirlKeyTcpConfigSubnetMask), 0u);
    EXPECT_EQ(s.getAddr(mirlKeyTcpConfigDefaultGw), 0u) << "a gateway equal to the old address";
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigReconfigNeeded), 1u);
    eConfigMgr manager = 0;
    unsigned level = 0, flags = 0, argument = 0;
    int error = 0;
    // Reads back what the commit asked for: the TCP/IP manager at level 4 with flags 2.
    tmGetReConfig(s.get(), &manager, &level, &flags, &argument, &error);
    EXPECT_EQ(manager, (eConfigMgr)eCfgMgrTcpIp);
    EXPECT_EQ(level, 4u);
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 1u) << "the handed-over session is open until it is saved";
    // The stored objects are compared only after this call, which writes the session's values out
    // and closes it.
    s.saveAndRelease();
    EXPECT_EQ(u32(mirlKeyTcpConfigDhcpEnable), 1u);
    EXPECT_EQ(u32(mirlKeyTcpConfigMethod), (uint32_t)TCP_METHOD_DHCP);
}

TEST_F(Rules, EntryZeroOfThePrecedenceTableRestoresAllFive)
{
    // The entries first get one common value, so a rule that restored entry 0 alone would leave
    // 0x40 in the others.
    for (uint32_t i = 0; i < TCP_PREC_LEVELS; i++)
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigPrecedence, 0x40, i), 0);
    Session s(kWebRw);
    // Writing 0 to entry 0 is the request to restore. The value itself is not kept; the whole
    // table comes back from tcpMgrPrecTableInit.
    ASSERT_EQ(s.setU32(mirlKeyTcpConfigPrecedence, 0, 0), 0);
    EXPECT_EQ(s.commit(), 0);
    for (uint32_t i = 0; i < TCP_PREC_LEVELS; i++)
        EXPECT_EQ(u32(mirlKeyTcpConfigPrecedence, i), tcpMgrPrecTableInit[i]) << i;
}

TEST_F(Rules, AGatewayOutsideTheSubnetBecomesTheCardsOwnAddress)
{
    Session s(kWebRw);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigDefaultGw, ip("10.9.9.9")), 0);
    bool handed = true;
    EXPECT_EQ(s.commit(nullptr, &handed), 0);
    EXPECT_FALSE(handed);
    EXPECT_EQ(text(addr(mirlKeyTcpConfigDefaultGw)), "10.1.2.3");
    warn_node w = warning();
    EXPECT_EQ(w.code, 68u);
    EXPECT_STREQ(w.text, "10.9.9.9") << "the refused gateway";
}

TEST_F(Rules, HostAndDomainNameTogetherAtMost258Characters)
{
    // Three labels of 63, the longest DNS allows, one of 35 and three dots: 189 + 35 + 3 = 227.
    // With a host name of 32 the sum is 259 and is refused as soon as it is set; with 31 it is 258
    // and passes. No separator between the two names is counted.
    std::string domain =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(35, 'd');
    ASSERT_EQ(domain.size(), 227u);
    Session s(kWebRw);
    ASSERT_EQ(s.setText(mirlKeyTcpConfigDomainName, domain.c_str()), 0);
    EXPECT_EQ(s.setText(mirlKeyTcpConfigSysName, std::string(32, 'h').c_str()), (int)0xa0000018u) << "259";
    EXPECT_EQ(s.setText(mirlKeyTcpConfigSysName, std::string(31, 'h').c_str()), 0) << "258";
}

TEST_F(Rules, TheMethodSetsTheEnablesUnlessAnAddressWasSet)
{
    // Each row gives the method set and the values expected afterwards. The obtained flag starts
    // at 1; BOOTP and DHCP clear it, the other methods leave it alone.
    struct {
        uint32_t method;
        uint32_t bootp, dhcp, rarp, obtained;
    } cases[] = {
        {TCP_METHOD_BOOTP, 1, 0, 0, 0}, {TCP_METHOD_DHCP, 0, 1, 0, 0},    {TCP_METHOD_RARP, 0, 0, 1, 1},
        {TCP_METHOD_NONE, 1, 1, 1, 1},  {TCP_METHOD_AUTO_IP, 0, 0, 0, 1}, {TCP_METHOD_MANUAL, 0, 0, 0, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.method);
        Stored st;
        // With each enable at 1 beforehand, an enable the method has to clear cannot be 0 by
        // chance.
        st.bootp = st.dhcp = st.rarp = 1;
        store(st);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigServerObtained, 1, 0), 0);
        Session s(kWebRw);
        ASSERT_EQ(s.setU32(mirlKeyTcpConfigMethod, c.method), 0);
        EXPECT_EQ(s.getU32(mirlKeyTcpConfigBootpEnable), c.bootp);
        EXPECT_EQ(s.getU32(mirlKeyTcpConfigDhcpEnable), c.dhcp);
        EXPECT_EQ(s.getU32(mirlKeyTcpConfigRarpEnable), c.rarp);
        EXPECT_EQ(s.getU32(mirlKeyTcpConfigServerObtained), c.obtained);
        EXPECT_EQ(s.getU32(mirlKeyTcpConfigSource), c.method) << "a manual configurator's choice is kept";
    }
    // The sessions of the loop were never committed, so the store still holds the enables 1, 1, 1
    // of the last pass. By the table BOOTP would clear RARP; the address set first in this session
    // prevents that, and RARP stays 1.
    Session s(kWebRw);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigIP, ip("10.1.2.60")), 0);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigMethod), (uint32_t)TCP_METHOD_MANUAL) << "a manual configurator's address";
    ASSERT_EQ(s.setU32(mirlKeyTcpConfigMethod, TCP_METHOD_BOOTP), 0);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigRarpEnable), 1u) << "an address set in the session keeps the enables";
}

TEST_F(Rules, TheConfigurationServerIsShownInTheStatus)
{
    Session s(kWebRw);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigServerId, ip("10.5.5.5")), 0);
    // The status object follows within the same session, before any commit.
    EXPECT_EQ(text(s.getAddr(mirlKeyTcpStatLastConfigIP)), "10.5.5.5");
}

TEST_F(Rules, DhcpMayNotSetNamesDuringATftpTransfer)
{
    {
        // The host name's last setter outranks DHCP otherwise.
        Session clear(kWebRw);
        uint32_t key = mirlKeyTcpConfigSysName;
        ASSERT_EQ(dataObjAttrLibClearObject(clear.get(), &key), 0);
        // Committed and closed before the DHCP session opens, so that the later refusal can only
        // come from the transfer and not from the name's last setter.
        ASSERT_EQ(clear.commit(), 0);
    }
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 1, 0), 0);
    {
        Session dhcp(eCfgDhcp | eCfgReadWrite);
        // Opened explicitly, so a session that was not admitted is told apart from a name that was
        // refused.
        ASSERT_TRUE(dhcp.open());
        EXPECT_EQ(dhcp.setText(mirlKeyTcpConfigSysName, "from-dhcp"), (int)0x801a006cu);
    }
    {
        Session web(kWebRw);
        EXPECT_EQ(web.setText(mirlKeyTcpConfigSysName, "from-web"), 0);
    }
    // The mark was written past any session, so ending the sessions does not take it back.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 0, 0), 0);
}

TEST_F(Rules, SuffixEntriesMustBeDomainNames)
{
    struct {
        const char *name;
        int result;
    } cases[] = {{"example.com", 0}, {"bad..name", (int)TM_S_REJECTED}, {"-dash.com", (int)TM_S_REJECTED}};
    for (auto &c : cases) {
        Session s(kWebRw);
        std::string entry = std::string("$") + c.name;
        // The length includes the terminating zero. An empty label and a label that begins with a
        // dash are refused when set, without a commit.
        EXPECT_EQ(s.setBytes(mirlKeyTcpConfigDnsSuffixList, 3, entry.c_str(), (uint32_t)entry.size() + 1, 1), c.result)
            << c.name;
    }
    Session s(kWebRw);
    // One character over the DNS limit of 63 for a label; this gets a result of its own, not the
    // TM_S_REJECTED of a malformed name.
    std::string tooLong = "$" + std::string(64, 'x') + ".com";
    EXPECT_EQ(s.setBytes(mirlKeyTcpConfigDnsSuffixList, 3, tooLong.c_str(), (uint32_t)tooLong.size() + 1, 2),
              (int)0x80000015u)
        << "a label of 64";
    // Eight bytes with no terminating zero anywhere in the given length are refused too.
    char unterminated[8];
    memset(unterminated, 'x', sizeof unterminated);
    EXPECT_EQ(s.setBytes(mirlKeyTcpConfigDnsSuffixList, 3, unterminated, sizeof unterminated, 3), (int)TM_S_REJECTED);
}

// A session admitted beside another (bit 30) keeps flags of its own: an address set in one
// session does not stop the method of the other from setting the enables, and the second
// session's opening does not clear the first one's.
TEST_F(Rules, FlagsBelongToTheirSession)
{
    Stored st;
    st.bootp = 1, st.dhcp = 0, st.rarp = 1;
    store(st);
    Session a(kWebRw);
    ASSERT_EQ(a.setAddr(mirlKeyTcpConfigIP, ip("10.1.2.50")), 0);
    Session b(kDhcpBeside);
    // Opened only after the first session has noted its address, since the opening itself must not
    // clear that note.
    ASSERT_TRUE(b.open());
    ASSERT_EQ(b.setU32(mirlKeyTcpConfigMethod, TCP_METHOD_DHCP), 0);
    EXPECT_EQ(b.getU32(mirlKeyTcpConfigDhcpEnable), 1u) << "the other session's address kept the enables";
    EXPECT_EQ(b.getU32(mirlKeyTcpConfigBootpEnable), 0u);
    // By the method table BOOTP would set RARP to 0. It stays 1 because this session set an
    // address, even though the other one has been opened and has set a method since.
    ASSERT_EQ(a.setU32(mirlKeyTcpConfigMethod, TCP_METHOD_BOOTP), 0);
    EXPECT_EQ(a.getU32(mirlKeyTcpConfigRarpEnable), 1u) << "the second session's opening cleared the first's flag";
}

TEST_F(Rules, InterdependenciesRefuseWhenStrictAndWarnOtherwise)
{
    struct {
        const char *what;
        const char *address, *mask, *gateway;
        uint32_t warning;
        const char *warned;
    } cases[] = {
        {"a broadcast address", "10.1.2.255", "255.255.255.0", "0.0.0.0", 66, "10.1.2.255"},
        {"a network gateway", "10.1.2.3", "255.255.255.0", "10.1.2.0", 68, "10.1.2.0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second row would find the first row's warning after its strict check.
        statusClear(cKeyTcpStatWarnIPv4, 0, 0);
        Session s(kWebRw);
        ASSERT_EQ(s.setAddr(mirlKeyTcpConfigIP, ip(c.address)), 0);
        s.setAddr(mirlKeyTcpConfigSubnetMask, ip(c.mask));
        s.setAddr(mirlKeyTcpConfigDefaultGw, ip(c.gateway));
        int error = 0;
        // The strict call has to come first: the lenient one posts the warning, and the check for
        // code 0 in between would then fail.
        EXPECT_EQ(tcpMgrValidateIpInterdependencies(s.get(), 1, &error), (int)TM_S_FAILED);
        EXPECT_EQ(warning().code, 0u) << "strict mode only refuses";
        EXPECT_EQ(tcpMgrValidateIpInterdependencies(s.get(), 0, &error), 0);
        EXPECT_EQ(warning().code, c.warning);
        EXPECT_STREQ(warning().text, c.warned);
    }
}

// The interface took no address (host mode has no "umac0"): the method is not recorded as the
// one that configured it.
TEST_F(Rules, AReconfigurationRecordsTheMethodOnlyWhenTheInterfaceTookTheAddress)
{
    Stored st;
    // No method and no address so far, with the first apply pending: the state in which a first
    // address leads to a reconfiguration instead of a live change.
    st.method = TCP_METHOD_NONE, st.configuredBy = TCP_METHOD_NONE, st.address = "0.0.0.0", st.gateway = "0.0.0.0";
    st.firstApply = 1;
    store(st);
    Session s(eCfgUser | eCfgReadWrite);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigIP, ip("10.1.2.3")), 0);
    ASSERT_EQ(s.setAddr(mirlKeyTcpConfigSubnetMask, ip("255.255.255.0")), 0);
    bool handed = false;
    ASSERT_EQ(s.commit(nullptr, &handed), 0);
    ASSERT_TRUE(handed) << "the first address is applied by reconfiguration";
    // Establishes the precondition: the interface refuses the address, which is why the method
    // must not be recorded below.
    ASSERT_EQ(ifConfigSetIpAddr(0, ip("10.1.2.3"), ip("255.255.255.0")), (int)TM_S_FAILED) << "no umac0";
    // Returns 0 although the interface took nothing. CurMethod stays at TCP_METHOD_NONE, while the
    // first-apply mark and the reconfiguration request are both cleared.
    EXPECT_EQ(doReconfig(s.get()), 0);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigCurMethod), (uint32_t)TCP_METHOD_NONE);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigFirstApplyPending), 0u);
    EXPECT_EQ(s.getU32(mirlKeyTcpConfigReconfig), 0u);
    s.saveAndRelease();
}

// Auto IP ranks below the default configurator that set the first-apply mark: its
// reconfiguration still ends the first apply, so that a switch to DHCP afterwards drops the
// link-local address.
TEST_F(Rules, AutoIpEndsTheFirstApplySoThatASwitchToDhcpDropsItsAddress)
{
    Stored st;
    st.method = TCP_METHOD_DEFAULT_IP, st.configuredBy = TCP_METHOD_NONE, st.address = "0.0.0.0";
    st.gateway = "0.0.0.0", st.firstApply = 1;
    store(st);
    {
        Session a(eCfgAutoIp | eCfgReadWrite);
        ASSERT_EQ(a.setAddr(mirlKeyTcpConfigIP, ip("169.254.10.20")), 0);
        ASSERT_EQ(a.setAddr(mirlKeyTcpConfigSubnetMask, ip("255.255.0.0")), 0);
        // The gateway is the card's own address, so the later switch to DHCP has to drop both.
        ASSERT_EQ(a.setAddr(mirlKeyTcpConfigDefaultGw, ip("169.254.10.20")), 0);
        bool handed = false;
        ASSERT_EQ(a.commit(nullptr, &handed), 0);
        ASSERT_TRUE(handed);
        EXPECT_EQ(doReconfig(a.get()), 0);
        a.saveAndRelease();
    }
    // The session set only addresses; the stored method moved from the default one to Auto IP
    // because of the configurator that set them.
    EXPECT_EQ(u32(mirlKeyTcpConfigMethod), (uint32_t)TCP_METHOD_AUTO_IP);
    EXPECT_EQ(u32(mirlKeyTcpConfigFirstApplyPending), 0u) << "the first apply is still pending after Auto IP";

    // The second half depends on the first apply having ended and on the Auto IP session being
    // released by the block above.
    Session s(kTelnetRw);
    ASSERT_EQ(s.setU32(mirlKeyTcpConfigMethod, TCP_METHOD_DHCP), 0);
    bool handed = false;
    ASSERT_EQ(s.commit(nullptr, &handed), 0);
    ASSERT_TRUE(handed);
    EXPECT_EQ(s.getAddr(mirlKeyTcpConfigIP), 0u) << "the link-local address is kept under DHCP";
    EXPECT_EQ(s.getAddr(mirlKeyTcpConfigDefaultGw), 0u);
    EXPECT_EQ(autoConfigChangeNecessary(s.get()), 0) << "the reconfiguration applies address 0 (doReconfig)";
    s.saveAndRelease();
}

// The stored address is preferred and the board's is asked only when that read fails. The two
// calls report success differently: the first by a result of at least 0, the second by exactly 0.
bool cardMac(uint8_t mac[6]) { return dmGetStruct(cKeyFpMacAddress, mac, 6, 0) >= 0 || sysGetMacAddr(mac) == 0; }

// An Ethernet frame of an IPv4 ICMP message: destination and source MAC, addresses, type and
// code; cut to length bytes when given.
std::vector<uint8_t> echoFrame(const uint8_t *dstMac, const uint8_t *srcMac, const char *from, const char *to,
                               uint8_t type = 8, uint8_t code = 0, size_t length = 0)
{
    // Ethernet header 14, IP header 20, ICMP header 8 and 16 bytes of data make 58. What is not
    // set below stays 0, both checksums included.
    std::vector<uint8_t> f(14 + 20 + 8 + 16, 0);
    memcpy(f.data(), dstMac, 6);
    memcpy(f.data() + 6, srcMac, 6);
    f[12] = 0x08;
    // Version 4 with a header of five 32-bit words, 20 bytes. The total length that follows, 44,
    // is 20 + 8 + 16, and protocol 1 is ICMP.
    f[14] = 0x45;
    f[16] = 0, f[17] = 44;
    f[23] = 1;
    uint32_t a = ip(from), b = ip(to);
    // Copied without swapping, so ip() has to deliver network byte order. Offsets 26 and 30 are
    // bytes 12 and 16 of the IP header, which starts at 14.
    memcpy(f.data() + 26, &a, 4);
    memcpy(f.data() + 30, &b, 4);
    f[34] = type, f[35] = code;
    // The IP length field keeps saying 44 after the cut. Length 35 leaves one byte of the ICMP
    // header; length 30 ends just before the destination address.
    if (length != 0)
        f.resize(length);
    return f;
}

// The card on the legacy default address: an echo request to its MAC from a valid host gives it
// the request's destination address once; the others are ignored and ARP-ping stays.
TEST_F(Rules, AnEchoRequestToTheCardsMacGivesTheDefaultAddressCardItsDestination)
{
    uint8_t card[6];
    ASSERT_TRUE(cardMac(card));
    const uint8_t host[6] = {0x02, 0, 0, 0x77, 0, 0x42}, other[6] = {0x02, 0, 0, 0x77, 0, 0x43};
    // The lowest bit of the first byte marks a group address, which cannot be a valid sender.
    const uint8_t group[6] = {0x01, 0, 0x5e, 0, 0, 1};
    // Each row departs in a single point from the request that is accepted after the loop, so each
    // condition is tested by itself.
    struct {
        const char *what;
        uint32_t method, enabled;
        std::vector<uint8_t> frame;
    } ignored[] = {
        {"method DHCP", TCP_METHOD_DHCP, 1, echoFrame(card, host, "10.7.0.2", "10.7.0.99")},
        {"disabled", TCP_METHOD_DEFAULT_IP, 0, echoFrame(card, host, "10.7.0.2", "10.7.0.99")},
        {"source 0.0.0.0", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, host, "0.0.0.0", "10.7.0.99")},
        {"source = destination", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, host, "10.7.0.99", "10.7.0.99")},
        {"another MAC", TCP_METHOD_DEFAULT_IP, 1, echoFrame(other, host, "10.7.0.2", "10.7.0.99")},
        {"a group sender", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, group, "10.7.0.2", "10.7.0.99")},
        {"an echo reply", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, host, "10.7.0.2", "10.7.0.99", 0)},
        {"code 1", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, host, "10.7.0.2", "10.7.0.99", 8, 1)},
        {"cut in the ICMP header", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, host, "10.7.0.2", "10.7.0.99", 8, 0, 35)},
        {"cut in the IP header", TCP_METHOD_DEFAULT_IP, 1, echoFrame(card, host, "10.7.0.2", "10.7.0.99", 8, 0, 30)},
    };
    Stored st;
    st.method = TCP_METHOD_DEFAULT_IP, st.configuredBy = TCP_METHOD_DEFAULT_IP;
    st.address = st.gateway = "192.0.0.192";
    store(st);
    // Started once for the whole loop: the accepted request afterwards also shows that none of the
    // ignored frames ended ARP-ping.
    ASSERT_EQ(tcpAppArpPingStartC(), 0);
    for (const auto &c : ignored) {
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, c.method, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigArpPingEnable, c.enabled, 0), 0);
        ipICMPArpPing(c.frame.data(), c.frame.size());
        EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << c.what << ": a session was opened";
        EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "192.0.0.192") << c.what;
    }
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, TCP_METHOD_DEFAULT_IP, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigArpPingEnable, 1, 0), 0);
    std::vector<uint8_t> good = echoFrame(card, host, "10.7.0.2", "10.7.0.99");
    ipICMPArpPing(good.data(), good.size());
    // No Session object owns this session, as ipICMPArpPing opened it. The test finds it through
    // the session object's key and must save it before destroying it, or the address would not
    // reach the store.
    void *handed = (void *)(uintptr_t)u32(mirlKeyTmSessionObject);
    ASSERT_EQ(u32(mirlKeyTmSessionStatus), 1u) << "the address was not committed";
    int error = 0;
    tmSaveSessionObjects(handed, &error);
    tmDestroySession(handed, &error);
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "10.7.0.99");
    EXPECT_EQ(text(addr(mirlKeyTcpStatLastConfigIP)), "10.7.0.2") << "the pinging host as the server";
    EXPECT_EQ(u32(mirlKeyTcpConfigMethod), (uint32_t)TCP_METHOD_MANUAL);

    // Applied once: a later request is ignored.
    store(st);
    std::vector<uint8_t> later = echoFrame(card, host, "10.7.0.2", "10.7.0.98");
    ipICMPArpPing(later.data(), later.size());
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << "a second address taken";
    tcpAppArpPingStopC();
}

// Stopping acquisition keeps ARP-ping while it is allowed, and ends it once it is disabled.
TEST_F(Rules, AStopEndsArpPingOnlyWhenItIsNotAllowed)
{
    uint8_t card[6];
    ASSERT_TRUE(cardMac(card));
    const uint8_t host[6] = {0x02, 0, 0, 0x77, 0, 0x42};
    Stored st;
    st.method = TCP_METHOD_DEFAULT_IP, st.configuredBy = TCP_METHOD_DEFAULT_IP;
    st.address = st.gateway = "192.0.0.192";
    store(st);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigArpPingEnable, 1, 0), 0);
    tcpAppArpPingStartC();
    tcpAppArpPingStopC();
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigArpPingEnable, 0, 0), 0);
    tcpAppArpPingStopC();
    // Allowed again, so that the frame can be ignored only because the second stop, made while
    // disabled, ended ARP-ping.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigArpPingEnable, 1, 0), 0);
    std::vector<uint8_t> f = echoFrame(card, host, "10.7.0.2", "10.7.0.99");
    ipICMPArpPing(f.data(), f.size());
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << "ARP-ping went on after a stop while disabled";
    EXPECT_EQ(text(addr(mirlKeyTcpConfigIP)), "192.0.0.192");
}

TEST_F(Rules, AColdResetRestoresTheInitialValuesUnlessTheAddressIsManual)
{
    struct {
        uint32_t method, configuredBy;
        bool reset;
    } cases[] = {{TCP_METHOD_DHCP, TCP_METHOD_DHCP, true}, {TCP_METHOD_MANUAL, TCP_METHOD_MANUAL, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.method);
        Stored st;
        st.method = c.method, st.configuredBy = c.configuredBy;
        store(st);
        // store() does not cover the idle timeout, and the first pass leaves 270 there, so each
        // pass writes its own 100.
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigIdleTimeout, 100, 0), 0);
        Session s(kWebRw);
        ASSERT_EQ(s.setU32(mirlKeyTcpConfigColdReset, 1), 0);
        bool handed = false;
        ASSERT_EQ(s.commit(nullptr, &handed), 0);
        EXPECT_EQ(handed, c.reset);
        // A reset is handed over, so the initial values are seen first in the session and in the
        // store after saving. With a manual address the commit succeeds without a reset or a
        // handover, and the store can be read at once.
        if (c.reset) {
            EXPECT_EQ(s.getU32(mirlKeyTcpConfigIdleTimeout), 270u);
            EXPECT_EQ(s.getU32(mirlKeyTcpConfigMethod), (uint32_t)TCP_METHOD_NONE);
            s.saveAndRelease();
            EXPECT_EQ(u32(mirlKeyTcpConfigIdleTimeout), 270u);
        } else {
            EXPECT_EQ(u32(mirlKeyTcpConfigIdleTimeout), 100u);
            EXPECT_EQ(u32(mirlKeyTcpConfigColdReset), 0u) << "the request is withdrawn";
        }
    }
}

} // namespace
