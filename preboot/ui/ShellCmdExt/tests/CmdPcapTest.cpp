// pcap over PacketCapture on the board's MAC (a socket pair for the wire), with a FAT volume for
// the capture file: list, start, status, the file read back by tcpdump, the console dump, names
// that do not resolve and the usage.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiSimAsic.h"
#include "UefiSimShell.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

class PcapCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string img = makeImage(tmp, "fat.img", 64ull << 20);
        int st = 0;
        std::string o = run("mkfs.fat -F 32 " + quote(img), &st);
        ASSERT_EQ(0, st) << o;
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, wire));
        UefiSimAsicMacWire(wire[0]);
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({ASICBUS_MODULE, MACSNP_MODULE, PACKETCAPTURE_MODULE});
        EFI_HANDLE disk = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
        connectAll();
        ASSERT_EQ(1u, volumes().size());
        root = openRoot(volumes()[0]);
        ASSERT_NE(nullptr, root);
        EFI_GUID snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&snpGuid, nullptr, (VOID **)&snp));
        ASSERT_EQ(EFI_SUCCESS, snp->Start(snp));
        ASSERT_EQ(EFI_SUCCESS, snp->Initialize(snp, 0, 0));
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    void TearDown() override
    {
        if (root)
            root->Close(root);
        board.stop();
        UefiSimAsicMacWire(-1);
        close(wire[0]);
        close(wire[1]);
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    // A frame from the wire, taken in through the interface: destination broadcast, source
    // 02:00:00:00:00:Id, the rest Fill.
    void receive(UINT8 id, size_t length, UINT8 fill)
    {
        std::vector<UINT8> f(length, fill);
        memset(f.data(), 0xFF, 6);
        memcpy(f.data() + 6, "\x02\0\0\0\0", 5);
        f[11] = id;
        f[12] = 0x08;
        f[13] = 0x00;
        ASSERT_EQ((ssize_t)length, send(wire[1], f.data(), f.size(), 0));
        std::vector<UINT8> got(1514);
        UINTN size = got.size();
        ASSERT_EQ(EFI_SUCCESS, snp->Receive(snp, nullptr, &size, got.data(), nullptr, nullptr, nullptr));
    }
    TempDir tmp;
    BoardBoot board;
    EFI_FILE_PROTOCOL *root = nullptr;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    int wire[2] = {-1, -1};
};

TEST_F(PcapCmd, CaptureToAFileThatTcpdumpReads)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -l", &out));
    EXPECT_EQ(0u, out.find("cap0 ")) << out;
    EXPECT_EQ("\n\n", out.substr(out.size() - 2)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -c cap0", &out)) << out;
    receive(1, 60, 0x11);
    receive(2, 100, 0x22);
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -s cap0", &out));
    EXPECT_NE(std::string::npos, out.find("State: Running\n\n       PacketsCaptured: 2\n         BytesCaptured: 192\n"))
        << out;
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -e cap0 fs0:\\cap.pcap", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("State: Stopped\n")) << out;
    std::string data;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "cap.pcap", &data));
    ASSERT_EQ(24u + 16 + 60 + 16 + 100, data.size());
    std::string host = makeImage(tmp, "cap.pcap", 0);
    writeFile(host, 0, std::vector<UINT8>(data.begin(), data.end()));
    int st = 0;
    std::string dumped = run("tcpdump -n -e -r " + quote(host) + " 2>&1", &st);
    ASSERT_EQ(0, st) << dumped;
    EXPECT_NE(std::string::npos, dumped.find("02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff")) << dumped;
    EXPECT_NE(std::string::npos, dumped.find("02:00:00:00:00:02 > ff:ff:ff:ff:ff:ff")) << dumped;
    EXPECT_NE(std::string::npos, dumped.find("length 100")) << dumped;

    // the ring keeps its frames: a second end overwrites the file with the same capture
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -e cap0 fs0:\\cap.pcap", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Overwriting existing file\n")) << out;
    std::string again;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "cap.pcap", &again));
    EXPECT_EQ(data, again);
}

TEST_F(PcapCmd, ConsoleDumpCutsEachFrame)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -c cap0 fill", &out)) << out;
    receive(7, 60, 0xAB);
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -d cap0 20", &out)) << out;
    EXPECT_NE(std::string::npos,
              out.find("\n02:00:00:00:00:07 to ff:ff:ff:ff:ff:ff\n000  ff ff ff ff ff ff 02 00 00 00 00 07 08 00 ab "
                       "ab \n010  ab ab ab ab \n"))
        << out;
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -d cap0 0", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("\n02:00:00:00:00:07 to ff:ff:ff:ff:ff:ff\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("000  ")) << "no bytes" << out;
}

TEST_F(PcapCmd, NamesThatDoNotResolveAndTheUsage)
{
    std::string out;
    for (const char *name : {"cap1", "Cap0", "cap", "cap0x", "eth0"}) {
        EXPECT_EQ(EFI_NOT_FOUND, sh(std::string("pcap -s ") + name, &out)) << name;
        EXPECT_EQ(std::string("Interface ") + name + " not found\n", out);
    }
    for (const char *line : {"pcap", "pcap -x", "pcap -c cap0 burst", "pcap -s", "pcap -d cap0", "pcap -l cap0"}) {
        EXPECT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_EQ(0u, out.find("pcap [cmd]\n  cmd - one of the following command switches:\n")) << line << out;
    }
    ASSERT_EQ(EFI_SUCCESS, sh("pcap -s cap0", &out));
    EXPECT_NE(std::string::npos, out.find("State: Stopped\n")) << "the burst trigger started nothing" << out;
}

} // namespace
