// MacSnp on a veth pair (tools/netns-run --pair): an ARP request sent through SNP reaches the far
// side padded to 60 bytes, and the far kernel's answer comes back through Receive.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PbBoard.h"
#include "UefiSimAsic.h"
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

TEST(MacSnpWire, ArpThroughTheKernelOnTheFarSide)
{
    const char *card = getenv("ZVK_NETNS_CARD_DEV"), *far = getenv("ZVK_NETNS_FAR_DEV");
    const char *netnsRun = getenv("ZVK_NETNS_RUN");
    ASSERT_TRUE(card && far && netnsRun) << "runs under tools/netns-run --pair";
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

    std::string listen = std::string(netnsRun) + " --far python3 " + quote(SOURCE_DIR "/farListen.py") + " " + far +
                         " 02:51:50:00:00:01";
    FILE *peer = popen(listen.c_str(), "r");
    ASSERT_NE(nullptr, peer);
    char line[64] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, peer));
    ASSERT_STREQ("ready\n", line);

    // who has 10.77.0.2? tell 10.77.0.1
    UINT8 arp[42] = {0};
    arp[14] = 0, arp[15] = 1, arp[16] = 8, arp[17] = 0, arp[18] = 6, arp[19] = 4, arp[21] = 1;
    memcpy(arp + 22, kStation, 6);
    const UINT8 us[4] = {10, 77, 0, 1}, them[4] = {10, 77, 0, 2};
    memcpy(arp + 28, us, 4);
    memcpy(arp + 38, them, 4);
    EFI_MAC_ADDRESS dest;
    memset(&dest, 0xFF, sizeof dest);
    UINT16 type = 0x0806;
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 14, sizeof arp, arp, nullptr, &dest, &type));
    ASSERT_NE(nullptr, fgets(line, sizeof line, peer));
    EXPECT_STREQ("60\n", line) << "the far side saw the request padded to 60 bytes";
    pclose(peer);

    // the kernel's reply: each pass waits (a second at most) until the wire has a frame
    UINT8 reply[1514];
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        UINTN size = sizeof reply, header = 0;
        UINT16 proto = 0;
        EFI_STATUS s = snp->Receive(snp, &header, &size, reply, nullptr, nullptr, &proto);
        if (s == EFI_SUCCESS && proto == 0x0806 && reply[21] == 2 && memcmp(reply + 28, them, 4) == 0) {
            answered = true;
            EXPECT_EQ(0, memcmp(reply, kStation, 6)) << "sent to us";
            EXPECT_EQ(0, memcmp(reply + 32, kStation, 6));
        } else if (s == EFI_NOT_READY) {
            pollfd p = {wire, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                break;
        }
    }
    EXPECT_TRUE(answered) << "no ARP reply from 10.77.0.2";
    board.stop();
    UefiSimAsicMacWire(-1);
    close(wire);
}

} // namespace
