// The kernel's IPsec counters and SAs as the toolkit's statistics read them: the two texts
// parsed (good ones, as iproute2 prints them, and broken ones refused whole), and read for real
// in a namespace of the test's own.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipsecInternal.h"

using namespace ipsectk;

namespace {

const char *kStates =
    "src 10.9.0.1 dst 10.9.0.2\n"
    "\tproto esp spi 0x00001001(4097) reqid 1(0x00000001) mode transport\n"
    "\treplay-window 32 seq 0x00000000 flag  (0x00000000)\n"
    "\tauth-trunc hmac(sha1) 0x3132333435363738393031323334353637383930 (160 bits) 96\n"
    "\tenc cbc(aes) 0x31323334353637383930313233343536 (128 bits)\n"
    "\tsel src 10.9.0.1/32 dst 10.9.0.2/32 proto tcp sport 0 dport 443 \n"
    "\tlifetime config:\n"
    "\t  limit: soft (INF)(bytes), hard (INF)(bytes)\n"
    "\t  limit: soft (INF)(packets), hard (INF)(packets)\n"
    "\tlifetime current:\n"
    "\t  1200(bytes), 10(packets)\n"
    "\t  add 2026-12-29 04:00:00 use 2026-12-29 04:00:01\n"
    "\tstats:\n"
    "\t  replay-window 0 replay 2 failed 3\n"
    "src fd00::2 dst fd00::1\n"
    "\tproto ah spi 0x00002002(8194) reqid 2(0x00000002) mode tunnel\n"
    "\tsel src ::/0 dst ::/0 \n"
    "\tlifetime current:\n"
    "\t  0(bytes), 0(packets)\n"
    "\tstats:\n"
    "\t  replay-window 0 replay 0 failed 0\n";

TEST(IpsecStats, KernelSasParsed)
{
    std::vector<KernelSa> sas;
    ASSERT_EQ(parseKernelSas(kStates, &sas), 0);
    ASSERT_EQ(sas.size(), 2u);
    EXPECT_EQ(sas[0].protocol, 50);
    EXPECT_EQ(sas[0].spi, 0x1001u);
    EXPECT_EQ(sas[0].src.family, 4);
    EXPECT_EQ(sas[0].dst.bytes[3], 2);
    EXPECT_EQ(sas[0].selProtocol, 6);
    EXPECT_EQ(sas[0].selDport, 443);
    EXPECT_EQ(sas[0].bytes, 1200u);
    EXPECT_EQ(sas[0].packets, 10u);
    EXPECT_EQ(sas[0].replay, 2u);
    EXPECT_EQ(sas[0].failed, 3u);
    EXPECT_EQ(sas[1].protocol, 51);
    EXPECT_EQ(sas[1].src.family, 6);
    EXPECT_EQ(sas[1].packets, 0u);

    std::vector<KernelSa> none;
    EXPECT_EQ(parseKernelSas("", &none), 0);
    EXPECT_TRUE(none.empty());
}

TEST(IpsecStats, BrokenTextsAreRefusedWhole)
{
    std::string good = kStates;
    auto with = [&](const char *from, const char *to) {
        std::string t = good;
        t.replace(t.find(from), strlen(from), to);
        return t;
    };
    const std::string bad[] = {
        "\tproto esp spi 0x1(1)\n", // a detail before any SA
        with("src 10.9.0.1 dst", "src 10.9.0.x dst"), // an address that does not parse
        with("src fd00::2 dst fd00::1", "src fd00::2"), // a head line cut short
        with("spi 0x00001001(4097)", "spi 0x1000000001(1)"), // an SPI above 32 bits
        with("1200(bytes)", "12x0(bytes)"), // a counter that is not a number
        with("failed 3", "failed many"),
    };
    for (const std::string &text : bad) {
        std::vector<KernelSa> sas;
        EXPECT_EQ(parseKernelSas(text, &sas), -1) << text;
        EXPECT_TRUE(sas.empty());
    }

    XfrmCounters c;
    ASSERT_EQ(parseXfrmCounters("XfrmInError             \t4\nXfrmInNoStates          \t7\n", &c), 0);
    EXPECT_EQ(c["XfrmInError"], 4u);
    EXPECT_EQ(c["XfrmInNoStates"], 7u);
    EXPECT_EQ(parseXfrmCounters("XfrmInError 4 5\n", &c), -1);
    EXPECT_EQ(parseXfrmCounters("XfrmInError four\n", &c), -1);
    EXPECT_TRUE(c.empty());
}

// The test runs in a namespace of its own: the counters are there and no SA is.
TEST(IpsecStats, ReadFromTheNamespacesKernel)
{
    XfrmCounters c;
    std::vector<KernelSa> sas;
    ASSERT_EQ(readKernelCounters(&c, &sas), 0);
    EXPECT_TRUE(c.count("XfrmInNoStates")) << "the kernel keeps no IPsec counters";
    EXPECT_TRUE(sas.empty());
}

} // namespace
