// The platform layer and the core on the card's own interface (a veth end of the test's
// namespace as "umac0"), real peers on the far side: the multicast group is joined only once
// the start-up conditions hold; python3-zeroconf and avahi-browse see the services with their
// SRV, TXT and subtypes; dig asks by legacy unicast and gets NSEC for a no-such-service name;
// avahi-publish of the same instance or of the host name makes a conflict; a deregistration
// leaves the browser at once.
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "discoveryTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "mirlModule.h"
#include "netLib.h"
#include "valLib.h"

namespace {

// Runs the platform through a Driver on one end of a network link and checks what tools on the
// other end receive. The command prefix returned here, followed by --far, starts a program on that
// other side; the device name comes from a second environment variable, and both must be set. The
// suite attaches the interface and gives it an address, then each test sets the start-up values,
// starts the driver and polls with a time limit, because the platform works in the background.
// Interface and key values outlast a test, so tests that change a key set it back.
const char *far() { return getenv("ZVK_NETNS_RUN"); }

// Runs of white space as one blank (dig aligns its columns).
std::string squash(const std::string &s)
{
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\t' || c == '\n';
        // Newlines count as blanks as well, so a whole reply becomes one line and a search can
        // span the heading and the record below it, as in "ANSWER SECTION: ZAVa1b2c3.local. 10 IN
        // AAAA".
        if (blank && !out.empty() && out.back() == ' ')
            continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// SOURCE_DIR is a string literal joined at compile time. Callers append the peer's subcommand with
// a leading blank.
std::string peer() { return std::string(far()) + " --far /usr/bin/python3 " + SOURCE_DIR "/mdnsPeer.py"; }

// Asks the kernel for the memberships of the device, so the checks do not depend on what the
// platform believes it has joined.
std::string groups() { return run(std::string("ip maddr show dev ") + getenv("ZVK_NETNS_CARD_DEV")); }
bool joined() { return groups().find("224.0.0.251") != std::string::npos; }

// Host mode: the card's interface is not attached, the machine's own device has an address
// and a default route. The platform takes no interface: no group is joined, nothing is sent.
// (Run in a process of its own: the platform goes on looking for its interface.)
TEST(HostMode, TheMachinesOwnDeviceIsNeverTaken)
{
    discoveryUp();
    const char *dev = getenv("ZVK_NETNS_CARD_DEV");
    // With an address and a default route in place, the one thing the platform lacks is the
    // attached interface, which the other tests get from netDevAttach.
    run(std::string("ip addr add 10.77.0.10/24 dev ") + dev + " && ip route add default via 10.77.0.2");
    setOthers(OtherValues());
    Driver driver;
    driver.start();
    // That something does not happen cannot be polled for, so the test gives the platform a fixed
    // four seconds in which it could have joined.
    usleep(4000 * 1000);
    EXPECT_FALSE(joined()) << groups();
    EXPECT_EQ(driver.storage().iface.recordCount, 0);
    EXPECT_FALSE(driver.storage().iface.ipv4Open);
}

class MdnsE2E : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, before its first test. StartupWait inherits it and gets
    // a run of its own.
    static void SetUpTestSuite()
    {
        discoveryUp();
        // The last three bytes return in the names the tests look for: host ZAVa1b2c3 and printer
        // [A1B2C3].
        const uint8_t mac[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3};
        ASSERT_EQ(netDevAttach(getenv("ZVK_NETNS_CARD_DEV"), mac), 0);
        addLinkLocal(getenv("ZVK_NETNS_CARD_DEV"), mac);
        // Writable arrays, since a string literal does not convert to a plain char pointer.
        char dev[] = "umac0", address[] = "10.77.0.10";
        ASSERT_EQ(ifAddrSet(dev, address), 0);
        ASSERT_EQ(ifMaskSet(dev, (int)0xFFFFFF00), 0);
        uint32_t a = inet_addr("10.77.0.10"), m = inet_addr("255.255.255.0");
        dmSetIpAddr(0xA0011001u, a, 0);
        dmSetIpAddr(0xA0011002u, m, 0);
    }
    // Runs after a failed assertion too, so the next test does not find the group still joined. A
    // test may have stopped the driver itself, hence the check.
    void TearDown() override
    {
        if (driver.running())
            driver.stop();
    }
    // The default OtherValues are the ones under which every start-up condition holds; they are
    // written before the start so that the platform need not wait. A failed assertion leaves just
    // this helper, not the test.
    void startAllOn()
    {
        setOthers(OtherValues());
        driver.start();
        ASSERT_TRUE(within(20, [&] { return driver.running(); })) << "the platform started";
    }
    Driver driver;
};

// ---------------------------------------------------------------- start-up conditions

struct Condition {
    // Also the suffix of the test's name, so letters and digits only.
    const char *what;
    // Spoils one value in an otherwise good set, which ties a failure to a single condition.
    std::function<void(OtherValues &)> off;
};

class StartupWait : public MdnsE2E, public ::testing::WithParamInterface<Condition> {};

TEST_P(StartupWait, TheGroupIsJoinedOnlyOnceEveryConditionHolds)
{
    OtherValues v;
    GetParam().off(v);
    setOthers(v);
    // The Bonjour switch is a key of its own and no member of OtherValues, so this case has an
    // empty function and is recognised by its name.
    setWord(mirlKeyMDNSCtrl, std::string(GetParam().what) == "BonjourOff" ? 0 : 1);
    driver.start();
    usleep(1500 * 1000);
    EXPECT_FALSE(joined()) << "waiting: " << groups();
    EXPECT_FALSE(driver.running());
    // The driver is not restarted: the waiting platform has to notice by itself that the last
    // condition now holds.
    setWord(mirlKeyMDNSCtrl, 1);
    setOthers(OtherValues());
    EXPECT_TRUE(within(15, [] { return joined(); })) << groups();
    EXPECT_TRUE(within(10, [&] { return driver.running(); }));
    // Stopped here and not in TearDown, so that leaving the group can be checked.
    driver.stop();
    EXPECT_TRUE(within(5, [] { return !joined(); })) << "the group is left when the platform closes";
}

INSTANTIATE_TEST_SUITE_P(Table, StartupWait,
                         ::testing::Values(Condition{"NoModel", [](OtherValues &v) { v.model = ""; }},
                                           Condition{"BonjourOff", [](OtherValues &) {}},
                                           Condition{"MulticastOff", [](OtherValues &v) { v.multicast = 0; }},
                                           Condition{"InterfaceDown", [](OtherValues &v) { v.interfaceState = 1; }},
                                           Condition{"IPv4Down", [](OtherValues &v) { v.tcpState = 0; }},
                                           Condition{"JobStreamNotReady", [](OtherValues &v) { v.jobStream = 2; }},
                                           Condition{"NoUrfYet", [](OtherValues &v) { v.urf = ""; }}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(MdnsE2E, ADomainNameWithoutADotFailsTheStartUp)
{
    setText(mirlKeyMDNSDomainName, "nodot");
    setOthers(OtherValues());
    driver.start();
    // Polls for as long as the result is 1, then expects the failure code. The group must not have
    // been joined on the way.
    EXPECT_TRUE(within(10, [&] { return driver.initResult() != 1; }));
    EXPECT_EQ(driver.initResult(), MDNS_ERR_FAILURE);
    EXPECT_FALSE(joined());
    // The key keeps its value, and a name without a dot would make later start-ups fail as well.
    setText(mirlKeyMDNSDomainName, "");
}

// The link-local address of a device ("" while it is still tentative).
std::string linkLocal(const std::string &command)
{
    std::string out = run(command);
    size_t at = out.find("inet6 fe80::");
    // A tentative address is still being checked for duplicates and cannot be used yet, so the
    // caller polls until the word is gone.
    if (at == std::string::npos || out.find("tentative") != std::string::npos)
        return "";
    // Skips the six characters of "inet6 " and takes what precedes the slash: "inet6 fe80::1/64"
    // gives fe80::1.
    at += 6;
    return out.substr(at, out.find('/', at) - at);
}

TEST_F(MdnsE2E, WithIPv6TheGroupsOfBothFamiliesAndOneInterfacePerAddress)
{
    std::string card, farAddress;
    // Both ends need a usable link-local address: the card's goes into the key and the query, the
    // far one lets dig send from there.
    ASSERT_TRUE(within(10, [&] {
        card = linkLocal(std::string("ip -6 addr show dev ") + getenv("ZVK_NETNS_CARD_DEV"));
        farAddress = linkLocal(std::string(far()) + " --far ip -6 addr show dev far0");
        return !card.empty() && !farAddress.empty();
    }));
    // Layout of the row as used here: 16 bytes of address, the prefix length as a 16-bit number in
    // the machine's byte order at 16, and the state at 20.
    uint8_t entry[24] = {};
    ASSERT_EQ(inet_pton(AF_INET6, card.c_str(), entry), 1);
    uint16_t prefix = 64;
    memcpy(entry + 16, &prefix, 2);
    entry[20] = 1; // preferred
    ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, entry, sizeof entry, 0), 0);
    OtherValues v;
    v.ipv6State = 1;
    setOthers(v);
    driver.start();
    ASSERT_TRUE(within(20, [&] { return driver.running(); }));
    EXPECT_TRUE(within(5, [] { return groups().find("ff02::fb") != std::string::npos; })) << groups();
    EXPECT_TRUE(joined());
    EXPECT_EQ(driver.storage().iface.recordCount, 2) << "the IPv4 address and the one IPv6 address";
    // asked again until the card answers (its probes and announcements come first)
    std::string aaaa;
    // A link-local address is meaningful just together with an interface, hence the %far0 in the
    // query. The address in the answer must be the one written into the row.
    EXPECT_TRUE(within(20, [&] {
        aaaa = squash(
            run(std::string(far()) + " --far dig -p 5353 @" + card + "%far0 +time=2 +tries=1 ZAVa1b2c3.local AAAA"));
        return aaaa.find("ANSWER SECTION: ZAVa1b2c3.local. 10 IN AAAA " + card) != std::string::npos;
    })) << aaaa;
    driver.stop();
    EXPECT_TRUE(within(5, [] { return groups().find("ff02::fb") == std::string::npos; })) << groups();
    // An all-zero row and state 0 take IPv6 away again, so later tests run with IPv4 alone.
    memset(entry, 0, sizeof entry);
    dmSetStruct(mirlKeyTcpConfigIPv6Addrs, entry, sizeof entry, 0);
    setWord(mirlKeyTcpConfigTCPIPv6State, 0);
}

// ---------------------------------------------------------------- browsers

std::vector<uint8_t> txt(const std::vector<std::string> &strings)
{
    // Each string is preceded by its length in one byte; an empty list gives no bytes at all.
    std::vector<uint8_t> out;
    for (auto &s : strings) {
        out.push_back((uint8_t)s.size());
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    // Two digits and the terminator. Digits are zero-padded, so "txtvers=1" with its length byte 9
    // starts as 0974, the form in which the peer prints a record.
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

TEST_F(MdnsE2E, BrowsersSeeTheServicesWithTheirRecords)
{
    startAllOn();
    auto rawTxt = txt({"txtvers=1", "qtotal=1", "ty=Printer", "pdl=application/postscript"});
    auto ippTxt = txt({"txtvers=1", "rp=ipp/print", "URF=V1.4"});
    ASSERT_GE(driver.add({"Printer [A1B2C3]", "_pdl-datastream._tcp", 9100, rawTxt, {}}), 0);
    ASSERT_GE(driver.add({"Printer [A1B2C3]", "_ipp._tcp", 631, ippTxt, {"_universal._sub._ipp._tcp"}}), 0);
    // The last argument registers a no-such-service name: port 0 and no TXT. The checks below
    // expect browsers not to list it and a direct question to be answered with NSEC.
    ASSERT_GE(driver.add({"Printer [A1B2C3]", "_printer._tcp", 0, {}, {}, true}), 0);
    usleep(2500 * 1000); // probing and the first announcement
    std::string out = run(peer() +
                          " browse 3 _pdl-datastream._tcp.local. _ipp._tcp.local. "
                          "_universal._sub._ipp._tcp.local. _printer._tcp.local.");
    // The record is compared in hex, so length bytes and the order of the strings are checked
    // along with the text.
    EXPECT_NE(out.find("\"name\": \"Printer [A1B2C3]._pdl-datastream._tcp.local.\", \"port\": 9100, \"server\": "
                       "\"ZAVa1b2c3.local.\", \"txt\": \"" +
                       hex(rawTxt) + "\", \"addresses\": [\"10.77.0.10\"]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"name\": \"Printer [A1B2C3]._ipp._tcp.local.\", \"port\": 631"), std::string::npos) << out;
    EXPECT_NE(out.find("\"txt\": \"" + hex(ippTxt) + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"_universal._sub._ipp._tcp.local.\": [{\"name\": \"Printer [A1B2C3]._ipp._tcp.local.\""),
              std::string::npos)
        << "the subtype lists the instance: " << out;
    EXPECT_NE(out.find("\"_printer._tcp.local.\": []"), std::string::npos) << "no LPD service: " << out;

    // avahi-browse on a daemon of its own, on a private bus.
    std::string avahi = run(std::string(far()) + " --far " SOURCE_DIR
                                                 "/avahiRun.sh timeout 20 avahi-browse -rptk _pdl-datastream._tcp");
    // avahi-browse writes the blank and the brackets as decimal escapes, 032, 091 and 093, and
    // lists the TXT strings in the reverse of the order in which they were registered.
    EXPECT_NE(avahi.find("=;far0;IPv4;Printer\\032\\091A1B2C3\\093;_pdl-datastream._tcp;local;ZAVa1b2c3.local;"
                         "10.77.0.10;9100;"
                         "\"pdl=application/postscript\" \"ty=Printer\" \"qtotal=1\" \"txtvers=1\""),
              std::string::npos)
        << avahi;

    // Legacy unicast: dig from its own port gets its id back, TTLs at most 10.
    std::string dig =
        squash(run(std::string(far()) + " --far dig -p 5353 @10.77.0.10 +time=2 +tries=2 _ipp._tcp.local PTR"));
    EXPECT_NE(dig.find("status: NOERROR"), std::string::npos) << dig;
    EXPECT_EQ(dig.find("mismatch"), std::string::npos) << dig;
    // dig escapes the blank but prints the brackets as they are, so this name differs from the
    // avahi one. The 10 is the capped TTL.
    EXPECT_NE(dig.find("_ipp._tcp.local. 10 IN PTR Printer\\032[A1B2C3]._ipp._tcp.local."), std::string::npos) << dig;
    // A no-such-service name answers NSEC.
    std::string nsec =
        squash(run(std::string(far()) +
                   " --far dig -p 5353 @10.77.0.10 +time=2 +tries=2 'Printer [A1B2C3]._printer._tcp.local' SRV"));
    EXPECT_NE(nsec.find("ANSWER SECTION: Printer\\032[A1B2C3]._printer._tcp.local. 10 IN NSEC "
                        "Printer\\032[A1B2C3]._printer._tcp.local. NSEC"),
              std::string::npos)
        << nsec;
}

TEST_F(MdnsE2E, ADeregisteredServiceLeavesTheBrowserAtOnce)
{
    startAllOn();
    int i = driver.add({"Gone Soon", "_telnet._tcp", 23, {}, {}});
    ASSERT_GE(i, 0);
    // The watcher has to run and to have reported the service before it is removed, otherwise
    // there would be no removal to see.
    Background watch(peer() + " watch _telnet._tcp.local.");
    ASSERT_TRUE(watch.waitFor("added Gone Soon._telnet._tcp.local.", 15));
    driver.remove(i);
    std::string seen;
    // Three seconds is enough for an explicit goodbye, but far too short for a record that merely
    // ages out.
    EXPECT_TRUE(watch.waitFor("removed Gone Soon._telnet._tcp.local.", 3, &seen)) << seen;
    // The released status comes through the driver's callback, independently of the browser, so it
    // gets a wait of its own.
    EXPECT_TRUE(within(2, [&] {
        auto s = driver.serviceStatuses(i);
        return !s.empty() && s.back() == MDNS_ERR_RELEASED;
    }));
}

// A datagram from the far side of the given length: a header with no records, zero bytes after.
void sendDatagram(size_t length)
{
    // All bytes are zero, so the four record counts in the 12-byte DNS header are zero too, and
    // the length is the one thing that varies.
    run(std::string(far()) +
        " --far /usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, "
        "socket.SOCK_DGRAM); s.sendto(bytes(" +
        std::to_string(length) + "), (\"10.77.0.10\", 5353))'");
}

TEST_F(MdnsE2E, DatagramsReachTheCoreFromAHeaderToTheLargestSize)
{
    startAllOn();
    auto received = [&] {
        // The platform's own thread updates the counter, so it is read under the platform lock.
        mDNSPlatformLock(&driver.core());
        uint32_t n = driver.core().received;
        mDNSPlatformUnlock(&driver.core());
        return n;
    };
    struct {
        size_t length;
        bool reaches;
    } cases[] = {{11, false}, {12, true}, {1453, false}, {1452, true}, {4000, false}};
    // 12 bytes is a bare header and 1452 the largest size accepted; 11 and 1453 lie just outside.
    // The 1452 case comes after 1453, which also shows that a dropped datagram does not stop the
    // next one from arriving.
    for (auto &c : cases) {
        uint32_t before = received();
        sendDatagram(c.length);
        if (c.reaches)
            EXPECT_TRUE(within(3, [&] { return received() == before + 1; })) << c.length;
        else {
            // A drop leaves no trace to poll for, so the counter is read again after a fixed half
            // second.
            usleep(500 * 1000);
            EXPECT_EQ(received(), before) << c.length << " bytes are dropped, not parsed cut";
        }
    }
}

// ---------------------------------------------------------------- conflicts

TEST_F(MdnsE2E, AnInstanceAnotherHostHoldsIsAConflictAndTheCoreRenames)
{
    Background publish(std::string(far()) + " --far " SOURCE_DIR
                                            "/avahiRun.sh avahi-publish -s 'Shared Name' _http._tcp 80");
    // The other host must own the name before the card starts probing; the card is then the
    // newcomer and has to give way.
    ASSERT_TRUE(publish.waitFor("Established", 20));
    startAllOn();
    // A TXT record of one zero byte, the standard empty one.
    int i = driver.add({"Shared Name", "_http._tcp", 80, {0}, {}});
    ASSERT_GE(i, 0);
    EXPECT_TRUE(within(10, [&] {
        auto s = driver.serviceStatuses(i);
        return !s.empty() && s[0] == MDNS_ERR_NAME_CONFLICT;
    }));
    // The new name is formed by adding a number to the instance: "Shared Name" becomes "Shared
    // Name (2)".
    EXPECT_EQ(driver.instance(i), "Shared Name (2)");
    // browsed again until the renamed service is announced
    std::string out;
    EXPECT_TRUE(within(20, [&] {
        out = run(peer() + " browse 3 _http._tcp.local.");
        return out.find("Shared Name (2)._http._tcp.local.\", \"port\": 80, \"server\": \"ZAVa1b2c3.local.\"") !=
               std::string::npos;
    })) << out;
}

TEST_F(MdnsE2E, AHostNameAnotherHostHoldsReachesTheInitCallback)
{
    Background publish(std::string(far()) + " --far " SOURCE_DIR
                                            "/avahiRun.sh avahi-publish -a -R ZAVa1b2c3.local 10.77.0.2");
    ASSERT_TRUE(publish.waitFor("Established", 20));
    startAllOn();
    EXPECT_TRUE(within(10, [&] {
        // All reported statuses are searched, since the conflict need not be the first one the
        // init callback delivers.
        for (MdnsStatus s : driver.initStatuses())
            if (s == MDNS_ERR_NAME_CONFLICT)
                return true;
        return false;
    }));
    char name[300];
    // The core may rename the host from its own thread, so the name is converted to text while the
    // lock is held.
    mDNSPlatformLock(&driver.core());
    ConvertDomainNameToCString_withescape(&driver.core().hostName, name, '\\');
    mDNSPlatformUnlock(&driver.core());
    // A host name gets a hyphen and a number within its first label, ahead of ".local.", and not
    // the " (2)" used for service instances.
    EXPECT_STREQ(name, "ZAVa1b2c3-2.local.");
}

} // namespace
