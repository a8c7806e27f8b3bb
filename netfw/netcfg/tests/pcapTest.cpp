// The packet capture on its own: the ring's cut to the free memory, the refusals and their
// errno, loopback chains led by their family, the filter's reads within the frame, the MAC
// filter's text and the status lines.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "endLib.h"
#include "iosLib.h"
#include "netcfgTestSupport.h"
#include "pcapFilter.h"
#include "pcapLib.h"
#include "printed.h"
#include "zvkhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    uint32_t included, original;
    Bytes data;
};

// The capture file: its link type and records.
std::vector<Record> dumped(uint32_t *linkType)
{
    char path[512];
    std::ifstream in(zvkhostPath(PCAP_FILE_NAME, path, sizeof path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string file = s.str();
    std::vector<Record> records;
    if (file.size() < 24)
        return records;
    memcpy(linkType, file.data() + 20, 4);
    for (size_t at = 24; at + 16 <= file.size();) {
        uint32_t h[4];
        memcpy(h, file.data() + at, 16);
        at += 16;
        if (at + h[2] > file.size())
            break;
        records.push_back({h[2], h[3], Bytes(file.begin() + (long)at, file.begin() + (long)(at + h[2]))});
        at += h[2];
    }
    return records;
}

class Pcap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { netcfgUp(false); }
    void SetUp() override { pcap_init(); }
    void TearDown() override
    {
        pcap_stop();
        pcap_init();
    }
};

TEST_F(Pcap, TheRingIsCutToSixtyPercentOfTheFreeMemory)
{
    const struct {
        int requested, packetSize;
        uint32_t freeBytes;
        int packets;
    } cases[] = {
        {10000, 1540, 20000000, 7712}, // 15560000 bytes asked, 12000000 allowed
        {3300, 1540, 20000000, 3300},
        {7712, 1540, 20000000, 7712},
        {7713, 1540, 20000000, 7712},
        {10, 54, 0, 0},
        {0, 1540, 100, 0},
        {-1, 1540, 100, 0},
        {1000000, 1600, 0xFFFFFFFFu, 1000000},
        {2000000, 1600, 0xFFFFFFFFu, 1594666},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pcapRingPackets(c.requested, c.packetSize, c.freeBytes), c.packets) << c.requested;
}

TEST_F(Pcap, StartsAreRefusedWithTheirErrno)
{
    errnoSet(0);
    EXPECT_EQ(pcap_start(2, 10), -1);
    EXPECT_EQ(errnoGet(), 22);
    errnoSet(0);
    EXPECT_EQ(pcap_start(1, -1), -1);
    EXPECT_EQ(errnoGet(), 22);
    ASSERT_EQ(pcap_start(1, 4), 0);
    errnoSet(0);
    EXPECT_EQ(pcap_start(0, 4), -1);
    EXPECT_EQ(errnoGet(), 68);
    EXPECT_EQ(pcap_set_pkt_size(100), -1); // settings wait for the capture's end
    EXPECT_EQ(pcap_get_iface(), 1);
}

TEST_F(Pcap, LoopbackChainsAreLedByTheirFamily)
{
    ASSERT_EQ(pcap_set_pkt_size(60), 0);
    ASSERT_EQ(pcap_start(0, 8), 0);
    Bytes head(20, 0x45), rest(30, 0x66);
    M_BLK second{}, first{};
    second.mData = (char *)rest.data();
    second.mLen = (int)rest.size();
    first.mNext = &second;
    first.mData = (char *)head.data();
    first.mLen = (int)head.size();
    first.mFlags = M_PKTHDR;
    first.pktLen = 50;
    pcap_add_mbuf(0, &first, 2); // 50 bytes and the family fit in 60
    pcap_add_mbuf(1, &first, 2); // not the captured interface
    Bytes big(70, 0x77);
    M_BLK one{};
    one.mData = (char *)big.data();
    one.mLen = one.pktLen = (int)big.size();
    one.mFlags = M_PKTHDR;
    pcap_add_mbuf(0, &one, 28); // cut to 60 with the family in it
    pcap_add_mbuf(0, &one, 0); // no family word
    ASSERT_EQ(pcap_dump(), 0);
    uint32_t link = 99;
    auto records = dumped(&link);
    EXPECT_EQ(link, 0u);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].included, 54u);
    EXPECT_EQ(records[0].original, 54u);
    uint32_t family;
    memcpy(&family, records[0].data.data(), 4);
    EXPECT_EQ(family, 2u);
    EXPECT_EQ(Bytes(records[0].data.begin() + 4, records[0].data.begin() + 24), head);
    EXPECT_EQ(Bytes(records[0].data.begin() + 24, records[0].data.end()), rest);
    EXPECT_EQ(records[1].included, 60u);
    EXPECT_EQ(records[1].original, 74u);
    memcpy(&family, records[1].data.data(), 4);
    EXPECT_EQ(family, 28u);
    EXPECT_EQ(records[2].included, 60u);
    EXPECT_EQ(records[2].original, 70u);
    EXPECT_EQ(records[2].data, Bytes(big.begin(), big.begin() + 60));
}

// An IPv4 frame of the given header length (in words) whose bytes end after length.
Bytes ipv4Frame(int headerWords, uint16_t sourcePort, const uint8_t source[4])
{
    Bytes f(14 + 4 * headerWords + 8, 0);
    f[12] = 0x08;
    f[14] = (uint8_t)(0x40 | headerWords);
    memcpy(&f[14 + 12], source, 4);
    f[14 + 4 * headerWords] = (uint8_t)(sourcePort >> 8);
    f[14 + 4 * headerWords + 1] = (uint8_t)sourcePort;
    return f;
}

TEST_F(Pcap, TheFilterReadsOnlyWithinTheFrame)
{
    const uint8_t host[4] = {192, 168, 9, 5}, other[4] = {10, 0, 0, 1};
    PcapFilter port{1, 9100, {}, {}, {}};
    PcapFilter address{1, 0, {192, 168, 9, 5}, {}, {}};
    PcapFilter mac{1, 0, {}, {}, {0x02, 0, 0, 0, 0, 0x77}};
    Bytes v6(14 + 40 + 4, 0);
    v6[12] = 0x86;
    v6[13] = 0xDD;
    v6[14 + 42] = 0x23; // destination port 9100
    v6[14 + 43] = 0x8C;
    Bytes dot3(60, 0);
    dot3[13] = 46;
    const struct {
        const char *what;
        const PcapFilter *filter;
        Bytes frame;
        int length; // bytes given (the frame's tail cut)
        int match;
    } cases[] = {
        {"port, IPv4", &port, ipv4Frame(5, 9100, other), -1, 1},
        {"port after options", &port, ipv4Frame(15, 9100, other), -1, 1},
        {"port cut off", &port, ipv4Frame(15, 9100, other), 14 + 60 + 3, 0},
        {"header length beyond the frame", &port, ipv4Frame(15, 9100, other), 14 + 30, 0},
        {"header length below 20", &port, ipv4Frame(2, 9100, other), -1, 0},
        {"port, IPv6", &port, v6, -1, 1},
        {"port, IPv6 cut", &port, v6, 14 + 43, 0},
        {"address", &address, ipv4Frame(5, 1, host), -1, 1},
        {"other address", &address, ipv4Frame(5, 1, other), -1, 0},
        {"address cut", &address, ipv4Frame(5, 1, host), 14 + 19, 0},
        {"MAC", &mac, Bytes{0x02, 0, 0, 0, 0, 0x77, 1, 2, 3, 4, 5, 6, 0x08, 0}, -1, 1},
        {"shorter than a link header", &mac, Bytes{0x02, 0, 0, 0, 0, 0x77}, -1, 0},
        {"802.3", &address, dot3, -1, 0},
    };
    for (const auto &c : cases) {
        int length = c.length < 0 ? (int)c.frame.size() : c.length;
        // a copy of exactly the bytes given: the address checker sees any read beyond them
        Bytes exact(c.frame.begin(), c.frame.begin() + length);
        int dot3Seen = 0;
        EXPECT_EQ(pcapFilterMatch(c.filter, exact.data(), length, 0, &dot3Seen), c.match) << c.what;
    }
    int dot3Seen = 0;
    pcapFilterMatch(&address, dot3.data(), (int)dot3.size(), 0, &dot3Seen);
    EXPECT_EQ(dot3Seen, 1);
    PcapFilter off{};
    EXPECT_EQ(pcapFilterMatch(&off, v6.data(), 1, 0, nullptr), 1);
    // a loopback packet: its family word, then the network header
    Bytes loop(4 + 20, 0);
    uint32_t inet = 2;
    memcpy(loop.data(), &inet, 4);
    memcpy(&loop[4 + 16], host, 4);
    EXPECT_EQ(pcapFilterMatch(&address, loop.data(), (int)loop.size(), 2, nullptr), 1);
    EXPECT_EQ(pcapFilterMatch(&address, loop.data(), 3, 2, nullptr), 0);
}

TEST_F(Pcap, TheMacFilterTakesSixGroups)
{
    char text[32];
    EXPECT_EQ(pcap_set_filter_mac_addr("02:00:00:00:00:77:99"), 0);
    pcap_get_filter_mac_addr(text, sizeof text);
    EXPECT_STREQ(text, "02:00:00:00:00:77");
    EXPECT_EQ(pcap_set_filter_mac_addr("02-00-00-00-00-78"), 0);
    EXPECT_EQ(pcap_set_filter_mac_addr("02:00:00:00:00"), -1);
    pcap_get_filter_mac_addr(text, sizeof text);
    EXPECT_STREQ(text, "00:00:00:00:00:00");
}

std::string shown(void (*print)(void))
{
    Printed out;
    print();
    return out.text();
}

TEST_F(Pcap, ShowTellsTheStateAndHelpTheCommands)
{
    std::string off = shown(pcap_show);
    EXPECT_NE(off.find("packet capture is OFF. Use pcap_start to turn it on"), std::string::npos) << off;
    ASSERT_EQ(pcap_start(1, 5), 0);
    pcap_add_pkt(1, "\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02\x08\x00", 14);
    std::string on = shown(pcap_show);
    EXPECT_NE(on.find("Packet capture is ON for network interface #1"), std::string::npos) << on;
    EXPECT_NE(on.find("Ring buffer configured for 5 packets with 1540 bytes of data"), std::string::npos) << on;
    EXPECT_NE(on.find("Number of packets captured = 1"), std::string::npos) << on;
    EXPECT_NE(on.find("Current packet index = 1"), std::string::npos) << on;
    std::string help = shown(pcap_help);
    EXPECT_NE(help.find("\tpcap_start <interface index>,<number of packets>\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\npcap_pkt_size : Set max packet size for capture\n"), std::string::npos) << help;
}

} // namespace
