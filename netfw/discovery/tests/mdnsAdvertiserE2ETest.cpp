// The advertiser's task "mirlmdns" on the card's own interface (a veth end of the test's
// namespace as "umac0") with real peers on the far side: avahi-browse (its own daemon on a
// private bus) and python3-zeroconf list the card's services with their TXT records; switches
// take services away with goodbyes and bring them back; avahi-publish makes name conflicts; the
// publication timer restarts the advertiser on the stepped clock.
#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "discoveryLib.h"
#include "discoveryTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys0F.h"
#include "dmKeys47.h"
#include "dmKeys4B.h"
#include "dmLib.h"
#include "mdnsAdvertiser.h"
#include "netLib.h"
#include "vslWdLib.h"
#include "zvkhost.h"

namespace {

const char *far() { return getenv("ZVK_NETNS_RUN"); }
const std::string kName = "Printer\\032\\091A1B2C3\\093";
std::string avahi(const std::string &args)
{
    return run(std::string(far()) + " --far " SOURCE_DIR "/avahiRun.sh " + args);
}
std::string browseAll() { return avahi("timeout 20 avahi-browse -rptk -a"); }
std::string peer() { return std::string(far()) + " --far /usr/bin/python3 " + SOURCE_DIR "/mdnsPeer.py"; }
// avahi-browse of one type as it goes: "+" lines for new instances, "-" lines for goodbyes.
std::string watcher(const std::string &type)
{
    return std::string(far()) + " --far " SOURCE_DIR "/avahiRun.sh avahi-browse -pk " + type;
}
std::string added(const std::string &type) { return "+;far0;IPv4;" + kName + ";" + type + ";local"; }
std::string removed(const std::string &type) { return "-;far0;IPv4;" + kName + ";" + type + ";local"; }

std::string hex(const std::vector<uint8_t> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
std::vector<uint8_t> strings(const std::vector<std::string> &list)
{
    std::vector<uint8_t> out;
    for (const std::string &s : list) {
        out.push_back((uint8_t)s.size());
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// A resolved line of avahi-browse -p for the instance, type and port on the card.
std::string resolved(const std::string &instance, const std::string &type, int port)
{
    return "=;far0;IPv4;" + instance + ";" + type + ";local;ZAVa1b2c3.local;10.77.0.10;" + std::to_string(port) + ";";
}

int registered(int32_t number)
{
    MdnsCore *core = mdnsAdvertiserCore();
    auto *ps = (PlatformStorage *)core->platform;
    if (ps == nullptr || !mdnsAdvertiserUp())
        return 0;
    for (const mirl_service_record &s : ps->slots)
        if (s.serviceNumber == number && s.state == 2)
            return 1;
    return 0;
}

void noop(int) {}
// Steps the card's clock; a timer of one tick makes the watchdog task look at its timers at
// once, and so fire those the step has passed.
void stepClock(uint32_t seconds)
{
    zvkhostClockAdvance(seconds, 0);
    WDOG_ID poke = wdCreate();
    wdStart(poke, 1, noop, 0);
    usleep(100 * 1000);
    wdCancel(poke);
    wdDelete(poke);
}

class AdvertiserE2E : public ::testing::Test {
protected:
    // Once per binary: the suites derived from this one run it again, and a second advertiser
    // task would share the first one's sockets and state.
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        discoveryUp();
        const uint8_t mac[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3};
        ASSERT_EQ(netDevAttach(getenv("ZVK_NETNS_CARD_DEV"), mac), 0);
        char dev[] = "umac0", address[] = "10.77.0.10";
        ASSERT_EQ(ifAddrSet(dev, address), 0);
        ASSERT_EQ(ifMaskSet(dev, (int)0xFFFFFF00), 0);
        dmSetIpAddr(0xA0011001u, inet_addr("10.77.0.10"), 0);
        dmSetIpAddr(0xA0011002u, inet_addr("255.255.255.0"), 0);
        OtherValues v;
        v.model = "Printer";
        setOthers(v);
        setWord(mirlKeyMDNSAirPrintStatus, 0);
        static uint32_t notice;
        dmCreateUint32(cKeySdShutdownNotice, dmGetDefault, dmSetDefault, nullptr, 0, &notice, 1);
        ASSERT_EQ(mdns_init(), 0);
        ASSERT_EQ(vantor_mdnsactv(), 0);
        ASSERT_TRUE(within(30, [] { return registered(1) && registered(15); })) << "the services are registered";
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(settled()); }
    // The services registered, no restart for two seconds (probing and the first announcements
    // done).
    static bool settled()
    {
        return within(60, [] {
            int starts = mdnsAdvertiserStarts();
            if (!registered(1) || !registered(15) || !registered(13))
                return false;
            usleep(2000 * 1000);
            return starts == mdnsAdvertiserStarts() && registered(1) && registered(15) && registered(13);
        });
    }
};

TEST_F(AdvertiserE2E, AvahiBrowseListsTheEnabledServices)
{
    std::string out = browseAll();
    EXPECT_NE(out.find(resolved(kName, "_pdl-datastream._tcp", 9100)), std::string::npos) << out;
    EXPECT_NE(out.find(resolved(kName, "_telnet._tcp", 23)), std::string::npos) << out;
    EXPECT_NE(out.find(resolved(kName, "_http._tcp", 80)), std::string::npos) << out;
    EXPECT_NE(out.find(resolved(kName, "_ipp._tcp", 631)), std::string::npos) << out;
    EXPECT_NE(out.find(resolved(kName, "_ipps._tcp", 443)), std::string::npos) << out;
    EXPECT_EQ(out.find("_printer._tcp"), std::string::npos) << "LPD is off: its placeholder lists nothing\n" << out;
    EXPECT_EQ(out.find("_ftp._tcp"), std::string::npos) << out;
    EXPECT_EQ(textOf(mirlKeyMDNSServiceNameCurrent), "Printer [A1B2C3]");
    EXPECT_EQ(textOf(mirlKeyMDNSDomainName), "ZAVa1b2c3.local.");
}

TEST_F(AdvertiserE2E, TheRecordsAreTheBuildersByteForByte)
{
    std::string out = run(peer() + " browse 3 _pdl-datastream._tcp.local. _http._tcp.local.");
    // No printer behind the backplane (zero UUID), no languages known but the URF.
    std::vector<uint8_t> raw = strings({"txtvers=1", "adminurl=http://ZAVa1b2c3.local/airprint_mob_status.htm",
                                        "UUID=urn:uuid:00000000-0000-0000-0000-000000000000", "note=", "ty=Printer",
                                        "qtotal=1", "pdl=image/urf", "product=(Printer)", "usb_MFG=", "usb_MDL=Printer",
                                        "priority=60", "Duplex=F", "Color=F", "Fax=F", "Scan=F"});
    EXPECT_NE(out.find("\"port\": 9100, \"server\": \"ZAVa1b2c3.local.\", \"txt\": \"" + hex(raw) + "\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"port\": 80, \"server\": \"ZAVa1b2c3.local.\", \"txt\": \"00\""), std::string::npos) << out;
}

struct IppCase {
    uint32_t control;
    bool ipp, ipps;
};
class IppControl : public AdvertiserE2E, public ::testing::WithParamInterface<IppCase> {};
TEST_P(IppControl, SaysWhichIppServicesShowWithTheirSubtypes)
{
    setWord(mirlKeyMDNSAirPrintStatus, 1);
    setWord(cKeyTcpAppIPPCtrl, GetParam().control);
    ASSERT_TRUE(settled());
    // A subtype lists the instance under its service type. A browse that ends before the
    // daemon has the card's answer is tried again (a few times) where the instance is expected.
    auto subtype = [&](const std::string &type, const std::string &line, bool want) {
        std::string got;
        for (int k = 0; k < (want ? 5 : 1); k++) {
            got = avahi("timeout 20 avahi-browse -ptk " + type);
            if ((got.find(line) != std::string::npos) == want)
                break;
        }
        return got;
    };
    const std::string ippLine = "+;far0;IPv4;" + kName + ";_ipp._tcp;local";
    const std::string ippsLine = "+;far0;IPv4;" + kName + ";_ipps._tcp;local";
    std::string subIpp = subtype("_universal._sub._ipp._tcp", ippLine, GetParam().ipp);
    std::string subIpps = subtype("_universal._sub._ipps._tcp", ippsLine, GetParam().ipps);
    std::string out = browseAll();
    EXPECT_EQ(out.find(resolved(kName, "_ipp._tcp", 631)) != std::string::npos, GetParam().ipp) << out;
    EXPECT_EQ(out.find(resolved(kName, "_ipps._tcp", 443)) != std::string::npos, GetParam().ipps) << out;
    EXPECT_EQ(subIpp.find(ippLine) != std::string::npos, GetParam().ipp) << subIpp;
    EXPECT_EQ(subIpps.find(ippsLine) != std::string::npos, GetParam().ipps) << subIpps;
    setWord(cKeyTcpAppIPPCtrl, 1);
    setWord(mirlKeyMDNSAirPrintStatus, 0);
}
INSTANTIATE_TEST_SUITE_P(Table, IppControl,
                         ::testing::Values(IppCase{1, true, true}, IppCase{2, false, true}, IppCase{3, true, false}));

TEST_F(AdvertiserE2E, TelnetOffSaysGoodbyeWithoutARestartAndComesBack)
{
    Background watch(watcher("_telnet._tcp"));
    ASSERT_TRUE(watch.waitFor(added("_telnet._tcp"), 15));
    int starts = mdnsAdvertiserStarts();
    setWord(mirlKeyTelnetCtrl, 0);
    std::string seen;
    EXPECT_TRUE(watch.waitFor(removed("_telnet._tcp"), 5, &seen)) << seen;
    EXPECT_TRUE(registered(1)) << "the raw print service stays";
    setWord(mirlKeyTelnetCtrl, 1);
    EXPECT_TRUE(watch.waitFor(added("_telnet._tcp"), 10, &seen)) << seen;
    EXPECT_EQ(mdnsAdvertiserStarts(), starts) << "no restart";
}

struct GoodbyeCase {
    const char *what;
    uint32_t key, off, restoreKey, restore;
};
class EveryRecordSaysGoodbye : public AdvertiserE2E, public ::testing::WithParamInterface<GoodbyeCase> {};
TEST_P(EveryRecordSaysGoodbye, When)
{
    Background watch(watcher("_pdl-datastream._tcp"));
    Background telnet(watcher("_telnet._tcp"));
    ASSERT_TRUE(watch.waitFor(added("_pdl-datastream._tcp"), 15)) << browseAll();
    ASSERT_TRUE(telnet.waitFor(added("_telnet._tcp"), 15)) << browseAll();
    setWord(GetParam().key, GetParam().off);
    std::string seen;
    EXPECT_TRUE(watch.waitFor(removed("_pdl-datastream._tcp"), 5, &seen)) << seen;
    EXPECT_TRUE(telnet.waitFor(removed("_telnet._tcp"), 5, &seen)) << seen;
    setWord(GetParam().restoreKey, GetParam().restore);
}
INSTANTIATE_TEST_SUITE_P(
    Table, EveryRecordSaysGoodbye,
    ::testing::Values(GoodbyeCase{"BonjourOff", mirlKeyMDNSCtrl, 0, mirlKeyMDNSCtrl, 1},
                      // The card's shutdown notice; back once the power state changes.
                      GoodbyeCase{"ShutdownNotice", cKeySdShutdownNotice, 1, cKeyBpPowerManagementState, 1},
                      GoodbyeCase{"PowerState6", cKeyBpPowerManagementState, 6, cKeyBpPowerManagementState, 0}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(AdvertiserE2E, BonjourOffLeavesNothingInTheBrowser)
{
    setWord(mirlKeyMDNSCtrl, 0);
    usleep(1500 * 1000);
    std::string out = browseAll();
    EXPECT_EQ(out.find("ZAVa1b2c3"), std::string::npos) << out;
    setWord(mirlKeyMDNSCtrl, 1);
}

TEST_F(AdvertiserE2E, ThePublicationTimerRestartsTheAdvertiserOnTheSteppedClock)
{
    EXPECT_LT(setWord(mirlKeyMDNSDevReconfigTimer, 119), 0);
    ASSERT_GE(setWord(mirlKeyMDNSDevReconfigTimer, 120), 0);
    ASSERT_TRUE(within(30, [] { return mdnsPublicationTimerRunning(); }));
    ASSERT_TRUE(settled());
    // Not before the interval: no restart.
    int starts = mdnsAdvertiserStarts();
    stepClock(100);
    usleep(1500 * 1000);
    EXPECT_EQ(mdnsAdvertiserStarts(), starts);
    // At 120 s the advertiser starts again (goodbyes, probes, announcements), and again 120 s on.
    stepClock(21);
    EXPECT_TRUE(within(10, [&] { return mdnsAdvertiserStarts() == starts + 1; })) << mdnsAdvertiserStarts();
    ASSERT_TRUE(settled());
    stepClock(121);
    EXPECT_TRUE(within(10, [&] { return mdnsAdvertiserStarts() == starts + 2; })) << mdnsAdvertiserStarts();
    ASSERT_TRUE(settled());
    std::string out = avahi("timeout 20 avahi-browse -rptk _pdl-datastream._tcp");
    EXPECT_NE(out.find(resolved(kName, "_pdl-datastream._tcp", 9100)), std::string::npos) << out;
    ASSERT_GE(setWord(mirlKeyMDNSDevReconfigTimer, 0), 0);
    EXPECT_TRUE(within(10, [] { return !mdnsPublicationTimerRunning(); }));
}

TEST_F(AdvertiserE2E, NameConflictsGiveTheMacSuffixThenTheCoresName)
{
    // Two other hosts hold the configured name and the name with the suffix.
    Background first(std::string(far()) + " --far " SOURCE_DIR
                                          "/avahiRun.sh sh -c 'avahi-publish -s Office _pdl-datastream._tcp 9100 & "
                                          "avahi-publish -s \"Office [A1B2C3]\" _pdl-datastream._tcp 9100 & wait'");
    ASSERT_TRUE(first.waitFor("Established", 60));
    ASSERT_TRUE(first.waitFor("Established", 60)) << "both names held";
    ASSERT_GE(setText(mirlKeyMDNSServiceNameConfigured, "Office"), 0);
    EXPECT_TRUE(within(30, [] { return textOf(mirlKeyMDNSServiceNameCurrent) == "Office [A1B2C3] (2)"; }))
        << textOf(mirlKeyMDNSServiceNameCurrent);
    // The telnet service met no conflict: its name stays.
    MdnsCore *core = mdnsAdvertiserCore();
    auto *ps = (PlatformStorage *)core->platform;
    EXPECT_EQ(std::string((const char *)ps->slots[5].set.instance.c + 1, ps->slots[5].set.instance.c[0]), "Office");
    ASSERT_GE(setText(mirlKeyMDNSServiceNameConfigured, ""), 0);
    EXPECT_TRUE(within(30, [] { return textOf(mirlKeyMDNSServiceNameCurrent) == "Printer [A1B2C3]"; }));
}

TEST_F(AdvertiserE2E, AConflictOnA63ByteNameKeeps63Bytes)
{
    std::string name(63, 'N');
    Background other(std::string(far()) + " --far " SOURCE_DIR "/avahiRun.sh avahi-publish -s " + name +
                     " _pdl-datastream._tcp 9100");
    ASSERT_TRUE(other.waitFor("Established", 60));
    ASSERT_GE(setText(mirlKeyMDNSServiceNameConfigured, name), 0);
    std::string want = std::string(54, 'N') + " [A1B2C3]";
    EXPECT_TRUE(within(30, [&] { return textOf(mirlKeyMDNSServiceNameCurrent) == want; }))
        << textOf(mirlKeyMDNSServiceNameCurrent);
    EXPECT_EQ(want.size(), 63u);
    ASSERT_GE(setText(mirlKeyMDNSServiceNameConfigured, ""), 0);
    EXPECT_TRUE(within(30, [] { return textOf(mirlKeyMDNSServiceNameCurrent) == "Printer [A1B2C3]"; }));
}

TEST_F(AdvertiserE2E, AConfiguredHostNameInConflictFallsBackToTheDefault)
{
    Background other(std::string(far()) + " --far " SOURCE_DIR
                                          "/avahiRun.sh avahi-publish -a -R myprinter.local 10.77.0.2");
    ASSERT_TRUE(other.waitFor("Established", 60));
    int starts = mdnsAdvertiserStarts();
    ASSERT_GE(setText(mirlKeyTcpConfigSysName, "myprinter"), 0);
    // The new name restarts the advertiser on "myprinter.local." (briefly: the other host holds
    // it), then the conflict falls back to the default label.
    EXPECT_TRUE(within(30, [&] { return mdnsAdvertiserStarts() > starts; }));
    EXPECT_TRUE(within(30, [] { return textOf(mirlKeyMDNSDomainName) == "ZAVa1b2c3.local."; }))
        << textOf(mirlKeyMDNSDomainName);
    ASSERT_TRUE(settled());
    std::string out = avahi("timeout 20 avahi-browse -rptk _pdl-datastream._tcp");
    EXPECT_NE(out.find(resolved(kName, "_pdl-datastream._tcp", 9100)), std::string::npos) << out;
    setText(mirlKeyTcpConfigSysName, "");
}

} // namespace
