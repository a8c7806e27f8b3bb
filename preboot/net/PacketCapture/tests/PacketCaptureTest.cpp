// PacketCapture over MacSnp on the board (a socket pair for the wire): frames sent and received
// are in the capture, the sent header as the interface fills it in, and capinfos reads the dump.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PacketCapture.h"
#include "PbBoard.h"
#include "Protocol/PacketCapture.h"
#include "UefiSimAsic.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

typedef std::vector<UINT8> Bytes;

TEST(PacketCapture, FramesBothWaysInTheDump)
{
    int wire[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, wire));
    UefiSimAsicMacWire(wire[0]);
    BoardBoot board;
    UefiSimAsicConfigure(UefiSimAsicOptions());
    board.boot({ASICBUS_MODULE, MACSNP_MODULE});
    ASSERT_EQ(EFI_SUCCESS, PacketCaptureEntry(UefiSimCoreImage(), gST));
    connectAll();
    EFI_GUID snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID, capGuid = PACKET_CAPTURE_PROTOCOL_GUID;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    PACKET_CAPTURE_PROTOCOL *cap = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&capGuid, nullptr, (VOID **)&cap));
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&snpGuid, nullptr, (VOID **)&snp));
    EXPECT_EQ(cap->Revision, 0x10000u);
    ASSERT_EQ(EFI_SUCCESS, snp->Start(snp));
    ASSERT_EQ(EFI_SUCCESS, snp->Initialize(snp, 0, 0));
    ASSERT_EQ(EFI_SUCCESS, cap->Start(cap));

    Bytes arp(42, 0);
    arp[21] = 1;
    EFI_MAC_ADDRESS dest;
    memset(&dest, 0xFF, sizeof dest);
    UINT16 type = 0x0806;
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 14, arp.size(), arp.data(), nullptr, &dest, &type));
    Bytes in(100, 0x5A);
    memset(in.data(), 0xFF, 6);
    ASSERT_EQ(100, send(wire[1], in.data(), in.size(), 0));
    Bytes got(1514);
    UINTN size = got.size();
    ASSERT_EQ(EFI_SUCCESS, snp->Receive(snp, nullptr, &size, got.data(), nullptr, nullptr, nullptr));

    BOOLEAN running = FALSE;
    UINT64 packets = 0, bytes = 0;
    ASSERT_EQ(EFI_SUCCESS, cap->GetStatus(cap, &running, &packets, &bytes, nullptr, nullptr));
    EXPECT_TRUE(running);
    EXPECT_EQ(2u, packets);
    EXPECT_EQ(42u + 100 + 32, bytes);
    UINTN n = 0;
    EXPECT_EQ(EFI_ABORTED, cap->Dump(cap, &n, nullptr)) << "while capturing";
    ASSERT_EQ(EFI_SUCCESS, cap->Stop(cap));
    ASSERT_EQ(EFI_BUFFER_TOO_SMALL, cap->Dump(cap, &n, nullptr));
    Bytes file(n);
    ASSERT_EQ(EFI_SUCCESS, cap->Dump(cap, &n, file.data()));
    EXPECT_EQ(Bytes(6, 0xFF), Bytes(file.begin() + 40, file.begin() + 46)) << "the destination filled in";
    EXPECT_EQ(0x08, file[52]);
    EXPECT_EQ(0x06, file[53]);

    TempDir tmp;
    std::string path = makeImage(tmp, "capture.pcap", 0);
    writeFile(path, 0, file);
    int st = 0;
    std::string info = run("capinfos -c -E " + quote(path), &st);
    ASSERT_EQ(0, st) << info;
    EXPECT_NE(std::string::npos, info.find("Number of packets:   2")) << info;
    EXPECT_NE(std::string::npos, info.find("Ethernet")) << info;
    std::string lens = run("tshark -r " + quote(path) + " -T fields -e frame.len", &st);
    EXPECT_NE(std::string::npos, lens.find("42\n100\n")) << lens;
    board.stop();
    UefiSimAsicMacWire(-1);
    close(wire[0]);
    close(wire[1]);
}

} // namespace
