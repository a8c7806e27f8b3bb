// ifstat in the stand-in's shell over the board's own MAC (MacSnp) on a veth pair (tools/netns-run
// --pair): an ARP request sent and the far kernel's answer received, then the counters ifstat
// shows are the traffic's, and after "ifstat -r" they are zero again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiSimAsic.h"
#include "UefiSimShell.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

const UINT8 kStation[6] = {0x02, 0x51, 0x50, 0x00, 0x00, 0x01};

int packetSocket(const char *dev)
{
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    sockaddr_ll a;
    memset(&a, 0, sizeof a);
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = (int)if_nametoindex(dev);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string sh(const std::string &line)
{
    UefiSimTakeConsole();
    EXPECT_EQ(EFI_SUCCESS, UefiSimShellLine(line)) << line;
    return UefiSimTakeConsole();
}

// The value ifstat prints for one counter ("" when it is not listed).
std::string counter(const std::string &out, const std::string &name)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex(" " + name + " +([0-9]+)\n")) ? m[1].str() : "";
}

TEST(IfstatWire, CountsTheTrafficAndResets)
{
    const char *card = getenv("ZVK_NETNS_CARD_DEV");
    ASSERT_TRUE(card) << "runs under tools/netns-run --pair";
    int wire = packetSocket(card);
    ASSERT_GE(wire, 0);
    UefiSimAsicMacWire(wire);
    BoardBoot board;
    UefiSimAsicConfigure(UefiSimAsicOptions());
    board.boot({ASICBUS_MODULE, MACSNP_MODULE});
    connectAll();
    EFI_GUID g = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&snp));
    ASSERT_EQ(EFI_SUCCESS, snp->Start(snp));
    ASSERT_EQ(EFI_SUCCESS, snp->Initialize(snp, 0, 0));
    ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());

    // who has 10.77.0.2? tell 10.77.0.1
    UINT8 arp[42] = {0};
    arp[15] = 1, arp[16] = 8, arp[18] = 6, arp[19] = 4, arp[21] = 1;
    memcpy(arp + 22, kStation, 6);
    const UINT8 us[4] = {10, 77, 0, 1}, them[4] = {10, 77, 0, 2};
    memcpy(arp + 28, us, 4);
    memcpy(arp + 38, them, 4);
    EFI_MAC_ADDRESS dest;
    memset(&dest, 0xFF, sizeof dest);
    UINT16 type = 0x0806;
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 14, sizeof arp, arp, nullptr, &dest, &type));
    // the kernel's reply: each pass waits (a second at most) until the wire has a frame
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        UINT8 reply[1514];
        UINTN size = sizeof reply, header = 0;
        UINT16 proto = 0;
        EFI_STATUS s = snp->Receive(snp, &header, &size, reply, nullptr, nullptr, &proto);
        if (s == EFI_SUCCESS && proto == 0x0806 && reply[21] == 2 && memcmp(reply + 28, them, 4) == 0) {
            answered = true;
        } else if (s == EFI_NOT_READY) {
            pollfd p = {wire, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                break;
        }
    }
    ASSERT_TRUE(answered) << "no ARP reply from 10.77.0.2";

    std::string out = sh("ifstat");
    EXPECT_EQ("1", counter(out, "TxTotalFrames")) << out;
    EXPECT_EQ("1", counter(out, "TxBroadcastFrames")) << out;
    EXPECT_EQ("42", counter(out, "TxTotalBytes")) << out;
    EXPECT_NE("", counter(out, "RxTotalFrames")) << out;
    EXPECT_GE(atoi(counter(out, "RxTotalFrames").c_str()), 1) << out;
    EXPECT_GE(atoi(counter(out, "RxTotalBytes").c_str()), 42) << out;
    EXPECT_GE(atoi(counter(out, "RxUnicastFrames").c_str()), 1) << "the reply came to the station: " << out;
    EXPECT_EQ("", counter(out, "TxDroppedFrames")) << "a counter the MAC does not keep is not listed: " << out;

    EXPECT_EQ("", sh("ifstat -r"));
    out = sh("ifstat");
    EXPECT_EQ("0", counter(out, "TxTotalFrames")) << out;
    EXPECT_EQ("0", counter(out, "RxTotalBytes")) << out;

    board.stop();
    UefiSimAsicMacWire(-1);
    close(wire);
}

} // namespace
