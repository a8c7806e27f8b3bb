// ifstat in the stand-in's shell over the board's own MAC (MacSnp) on a veth pair (tools/netns-run
// --pair): an ARP request sent and the far kernel's answer received, then the counters ifstat
// shows are the traffic's, and after "ifstat -r" they are zero again.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "PbBoard.h"
#include "PbWire.h"
#include "ShellCmdExt.h"
#include "UefiSimAsic.h"
#include "UefiSimShell.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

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
    int wire = wirePacketSocket(card);
    ASSERT_GE(wire, 0);
    BoardBoot board;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = wireSnpUp(board, wire, {ASICBUS_MODULE, MACSNP_MODULE});
    ASSERT_NE(nullptr, snp) << "the MAC's SNP did not start";
    ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());

    ASSERT_EQ(EFI_SUCCESS, wireSendArpRequest(snp));
    UINT8 reply[1514];
    bool answered = wireReceiveArpAnswer(snp, wire, reply);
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
