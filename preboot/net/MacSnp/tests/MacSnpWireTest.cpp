// MacSnp on a veth pair (tools/netns-run --pair): an ARP request sent through SNP reaches the far
// side padded to 60 bytes, and the far kernel's answer comes back through Receive.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PbBoard.h"
#include "PbWire.h"
#include "UefiSimAsic.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

TEST(MacSnpWire, ArpThroughTheKernelOnTheFarSide)
{
    const char *card = getenv("ZVK_NETNS_CARD_DEV"), *far = getenv("ZVK_NETNS_FAR_DEV");
    const char *netnsRun = getenv("ZVK_NETNS_RUN");
    ASSERT_TRUE(card && far && netnsRun) << "runs under tools/netns-run --pair";
    int wire = wirePacketSocket(card);
    ASSERT_GE(wire, 0);
    BoardBoot board;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = wireSnpUp(board, wire, {ASICBUS_MODULE, MACSNP_MODULE});
    ASSERT_NE(nullptr, snp) << "the MAC's SNP did not start";

    std::string listen = std::string(netnsRun) + " --far python3 " + quote(SOURCE_DIR "/farListen.py") + " " + far +
                         " 02:51:50:00:00:01";
    FILE *peer = popen(listen.c_str(), "r");
    ASSERT_NE(nullptr, peer);
    char line[64] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, peer));
    ASSERT_STREQ("ready\n", line);

    ASSERT_EQ(EFI_SUCCESS, wireSendArpRequest(snp));
    ASSERT_NE(nullptr, fgets(line, sizeof line, peer));
    EXPECT_STREQ("60\n", line) << "the far side saw the request padded to 60 bytes";
    pclose(peer);

    // the kernel's reply, to us
    UINT8 reply[1514];
    bool answered = wireReceiveArpAnswer(snp, wire, reply);
    if (answered) {
        EXPECT_EQ(0, memcmp(reply, kWireStation, 6)) << "sent to us";
        EXPECT_EQ(0, memcmp(reply + 32, kWireStation, 6));
    }
    EXPECT_TRUE(answered) << "no ARP reply from 10.77.0.2";
    board.stop();
    UefiSimAsicMacWire(-1);
    close(wire);
}

} // namespace
