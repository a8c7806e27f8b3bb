// ping in the stand-in's shell, in the card's namespace of tools/netns-run --pair (the interface
// at 10.77.0.1 on its veth): replies from the peer's own stack on the far side, time-outs from a
// silent address behind a second veth pair (one per request, two seconds of virtual time after
// it), Esc, and the option and argument errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "ShellCmdFixture.h"
#include "UefiSim.h"
#include "UefiSimNet.h"

using namespace pbtest;

namespace {

class PingCmd : public ShellCmdFixture {
protected:
    static void SetUpTestSuite()
    {
        // only in a namespace of the test's own: it changes the namespace's settings
        const char *ns = getenv("ZVK_IN_NETNS");
        const char *card = getenv("ZVK_NETNS_CARD_DEV"), *far = getenv("ZVK_NETNS_FAR_ADDR");
        ASSERT_TRUE(ns && std::string(ns) == "1" && card && far) << "run through tools/netns-run --pair";
        peer = far;
        // the card's end of the pair gets the interface's address
        ASSERT_EQ(0, system(("ip addr show dev " + std::string(card) + " | grep -q 10.77.0.1/24 || ip addr add " +
                             "10.77.0.1/24 dev " + card)
                                .c_str()));
        // ping sockets for every group, and a silent subnet: what goes to 10.66.0.9 vanishes
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
        // (a veth pair whose far end has no address: nothing answers its neighbour requests)
        ASSERT_EQ(0, system("ip link show silent0 >/dev/null 2>&1 || { ip link add silent0 type veth peer name silent1 "
                            "&& ip addr add 10.66.0.1/24 dev silent0 && ip link set silent0 up && "
                            "ip link set silent1 up; }"));
    }
    void SetUp() override
    {
        ShellCmdFixture::SetUp();
        UefiSimNic n = {{10, 77, 0, 1}, {255, 255, 255, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
        startShell();
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    static std::string peer;
};

std::string PingCmd::peer;

TEST_F(PingCmd, PeerRepliesWithStatistics)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ping -n 3 " + peer, &out));
    EXPECT_NE(std::string::npos, out.find("Network adapter: 03.0b\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Pinging " + peer + " with 0 bytes data:\n\n")) << out;
    EXPECT_EQ(3u, count(out, "Reply from " + peer + ": bytes=8 time")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("bytes=8 time[<=][0-9]+ms TTL=[0-9]+\n"))) << out;
    EXPECT_EQ(0u, count(out, "Request time out.")) << out;
    EXPECT_NE(std::string::npos, out.find("\nPing statistics for " + peer +
                                          ":\n"
                                          "  Packets: Sent = 3, Received = 3, Lost = 0 (0% loss),\n"
                                          "Approximate round trip times in milli-seconds:\n  Minimum = "))
        << out;
    EXPECT_EQ(0u, UefiSimNetChildren()) << "the IPv4 child is destroyed";
}

TEST_F(PingCmd, LargeSizeIsCut)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ping -l 65000 127.0.0.1", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Pinging 127.0.0.1 with 32768 bytes data:")) << out;
    EXPECT_EQ(10u, count(out, "Reply from 127.0.0.1: bytes=32776 time")) << out;
}

TEST_F(PingCmd, SilentAddressTimesOutEveryTwoSeconds)
{
    std::string out;
    UINT64 start = UefiSimNow();
    ASSERT_EQ(EFI_SUCCESS, sh("ping -n 2 10.66.0.9", &out));
    UINT64 elapsed = UefiSimNow() - start;
    EXPECT_EQ(2u, count(out, "Request time out.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("  Packets: Sent = 2, Received = 0, Lost = 2 (100% loss),\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("Approximate")) << out;
    // the second request goes at one second, its time-out two seconds later
    EXPECT_GE(elapsed, 30000000u);
    EXPECT_LT(elapsed, 40000000u);
}

TEST_F(PingCmd, EscEndsTheRunWithStatistics)
{
    std::string out;
    UefiSimConsoleKey(0x17, 0);
    ASSERT_EQ(EFI_SUCCESS, sh("ping 10.66.0.9", &out));
    EXPECT_NE(std::string::npos, out.find("\nPing statistics for 10.66.0.9:\n  Packets: Sent = 1, Received = 0"))
        << out;
}

TEST_F(PingCmd, ArgumentErrors)
{
    struct Case {
        const char *line;
        const char *text;
    } cases[] = {
        {"ping -n 2 -l 5 127.0.0.1", "Ping: Flags conflict with - '-l'\n"},
        {"ping -n 2 -N 3 127.0.0.1", "Ping: Duplicated flag - '-N'\n"},
        {"ping -x 127.0.0.1", "Ping: Unknown flag - '-x'\n"},
        {"ping 127.0.0.1 -n", "Ping: Lack of argument for flag - '-n'\n"},
        {"ping -n x 127.0.0.1", "Ping: Invalid count, x\n"},
        {"ping -l 1k 127.0.0.1", "Ping: Invalid buffer size, 1k\n"},
        {"ping 127.0.0", "Ping: Invalid TargetIp, 127.0.0\n"},
        {"ping 127.0.0.1.5", "Ping: Invalid TargetIp, 127.0.0.1.5\n"},
        {"ping 127.0.0.256", "Ping: Invalid TargetIp, 127.0.0.256\n"},
        {"ping 127.0.0.1x", "Ping: Invalid TargetIp, 127.0.0.1x\n"},
        {"ping", "Ping: Invalid argument - 'ping'\n"},
        {"ping 1.2.3.4 5.6.7.8", "Ping: Invalid argument - 'ping'\n"},
        {"ping -? 1.2.3.4", "Ping: Too many arguments\n"},
        {"ping -?",
         "\nUsage: Ping [-n count] [-l size] TargetIp\nOptions:\n  -n count    Number of echo requests to "
         "send.\n  -l size     Send buffer size.\n"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(EFI_INVALID_PARAMETER, sh(c.line, &out)) << c.line;
        EXPECT_EQ(c.text, out) << c.line;
    }
}

} // namespace
