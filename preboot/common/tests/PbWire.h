// The board's MAC on a veth pair (tools/netns-run --pair): the card's end as a packet socket,
// and the ARP request and answer the wire tests exchange with the far kernel (10.77.0.1 asks
// for 10.77.0.2).
#ifndef PB_WIRE_H
#define PB_WIRE_H

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PbBoard.h"
#include "UefiSimAsic.h"
#include "UefiSnp.h"

namespace pbtest {

// The station address the board's MAC answers.
inline const UINT8 kWireStation[6] = {0x02, 0x51, 0x50, 0x00, 0x00, 0x01};
inline const UINT8 kWireUs[4] = {10, 77, 0, 1}, kWireThem[4] = {10, 77, 0, 2};

// A raw socket on dev that sees only what comes in; -1 when it cannot be had.
inline int wirePacketSocket(const char *dev)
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

// Boots the board with modules (its bus and MAC) on the wire's socket, connects them, and starts
// and initialises the MAC's SNP: the SNP, or null when any step fails.
inline EFI_SIMPLE_NETWORK_PROTOCOL *wireSnpUp(BoardBoot &board, int wire, const std::vector<std::string> &modules)
{
    UefiSimAsicMacWire(wire);
    UefiSimAsicConfigure(UefiSimAsicOptions());
    board.boot(modules);
    connectAll();
    EFI_GUID g = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    if (gBS->LocateProtocol(&g, nullptr, (VOID **)&snp) != EFI_SUCCESS || snp->Start(snp) != EFI_SUCCESS ||
        snp->Initialize(snp, 0, 0) != EFI_SUCCESS)
        return nullptr;
    return snp;
}

// Broadcasts "who has 10.77.0.2? tell 10.77.0.1" (42 bytes) through snp.
inline EFI_STATUS wireSendArpRequest(EFI_SIMPLE_NETWORK_PROTOCOL *snp)
{
    UINT8 arp[42] = {0};
    arp[15] = 1, arp[16] = 8, arp[18] = 6, arp[19] = 4, arp[21] = 1;
    memcpy(arp + 22, kWireStation, 6);
    memcpy(arp + 28, kWireUs, 4);
    memcpy(arp + 38, kWireThem, 4);
    EFI_MAC_ADDRESS dest;
    memset(&dest, 0xFF, sizeof dest);
    UINT16 type = 0x0806;
    return snp->Transmit(snp, 14, sizeof arp, arp, nullptr, &dest, &type);
}

// Receives through snp until 10.77.0.2's ARP answer comes (into reply, 1514 bytes); each pass
// waits a second at most for the wire to have a frame. False when none came.
inline bool wireReceiveArpAnswer(EFI_SIMPLE_NETWORK_PROTOCOL *snp, int wire, UINT8 *reply)
{
    for (int i = 0; i < 50; ++i) {
        UINTN size = 1514, header = 0;
        UINT16 proto = 0;
        EFI_STATUS s = snp->Receive(snp, &header, &size, reply, nullptr, nullptr, &proto);
        if (s == EFI_SUCCESS && proto == 0x0806 && reply[21] == 2 && memcmp(reply + 28, kWireThem, 4) == 0)
            return true;
        if (s == EFI_NOT_READY) {
            pollfd p = {wire, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                return false;
        }
    }
    return false;
}

} // namespace pbtest

#endif
