// The network download on a veth pair (tools/netns-run --pair): a python3 host on the far side
// hears BOOTME on port 980, puts the image with tftp-hpa, and sends the jump command whose hosts
// land in the network record; with nobody answering, 360 s pass on the virtual clock.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "EbootServer.h"
#include "NkImageBuilder.h"
#include "PbBoard.h"
#include "UefiSimNet.h"

using namespace pbtest;

namespace {

class EbootWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = getenv("ZVK_NETNS_CARD_DEV");
        netnsRun = getenv("ZVK_NETNS_RUN");
        ASSERT_TRUE(card && netnsRun) << "runs under tools/netns-run --pair";
        int st = 0;
        run(std::string("ip addr add 10.77.0.1/24 dev ") + card + " 2>/dev/null; ip route add default dev " + card +
                " 2>/dev/null; true",
            &st);
        board.boot({});
        UefiSimNic nic = {{10, 77, 0, 1}, {255, 255, 255, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(nic, nullptr));
        buffer.assign(1 << 20, 0);
        UefiSimTakeConsole();
    }
    void TearDown() override
    {
        UefiSimSetClockRate(0);
        board.stop();
    }
    // The far host for Image; the lines it printed.
    std::vector<std::string> download(const std::vector<UINT8> &image, UINT8 flags, EFI_STATUS *status)
    {
        std::string path = tmp.file("nk.bin");
        std::ofstream(path, std::ios::binary).write((const char *)image.data(), (std::streamsize)image.size());
        std::string cmd = std::string(netnsRun) + " --far python3 " + quote(SOURCE_DIR "/farHost.py") + " " +
                          quote(path) + " " + std::to_string(flags);
        FILE *peer = popen(cmd.c_str(), "r");
        EXPECT_NE(nullptr, peer);
        std::vector<std::string> lines;
        char line[256];
        if (!peer || !fgets(line, sizeof line, peer))
            return lines;
        lines.push_back(line);
        UefiSimSetClockRate(1.0); // a real host on the far side
        if (getenv("EBOOT_ECHO"))
            UefiSimEchoConsole(true);
        size = buffer.size();
        memset(&net, 0, sizeof net);
        *status = StartTftpDownloadServer(nullptr, &size, buffer.data(), &net, EBOOT_PORT);
        while (fgets(line, sizeof line, peer))
            lines.push_back(line);
        pclose(peer);
        return lines;
    }
    const char *card = nullptr, *netnsRun = nullptr;
    TempDir tmp;
    BoardBoot board;
    std::vector<UINT8> buffer;
    UINT64 size = 0;
    NK_NET_RECORD net;
};

TEST_F(EbootWire, HostPutsTheImageAndJumps)
{
    std::vector<UINT8> img = nkimage::build(nkimage::ImageLayout());
    EFI_STATUS s = EFI_NOT_STARTED;
    auto lines = download(img, 5, &s);
    std::string all;
    for (auto &l : lines)
        all += l;
    ASSERT_EQ(EFI_SUCCESS, s) << all << UefiSimTakeConsole();
    ASSERT_GE(lines.size(), 4u) << all;
    EXPECT_EQ("bootme 0 KELMO1 980 02000a4d0001\n", lines[1]);
    EXPECT_EQ(0u, lines[2].find("tftp 0")) << lines[2];
    ASSERT_EQ(img.size(), size);
    EXPECT_EQ(0, memcmp(img.data(), buffer.data(), img.size()));
    EXPECT_EQ(5, net.DebugFlags);
    EXPECT_EQ(2, net.Command);
    EXPECT_EQ(0x02004D0Au, (UINT32)net.DebugAddress);
    EXPECT_EQ(1111, (int)net.DebugPort);
    EXPECT_EQ(3333, (int)net.KdbgPort);
    const UINT8 mac[6] = {0x02, 0x00, 10, 77, 0, 1};
    EXPECT_EQ(0, memcmp(mac, net.Mac, 6));
    EXPECT_EQ(0x01004D0Au, (UINT32)net.DeviceAddress);
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, out.find("IP Address is 10.77.0.1"));
    EXPECT_NE(std::string::npos, out.find("Sending BOOTME..."));
    EXPECT_NE(std::string::npos, out.find("Got the jump command"));
}

TEST_F(EbootWire, MultipleOfTheBlockNeedsTheEmptyBlock)
{
    std::vector<UINT8> img(512 * 20);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = (UINT8)(i * 13);
    EFI_STATUS s = EFI_NOT_STARTED;
    auto lines = download(img, 0, &s);
    ASSERT_EQ(EFI_SUCCESS, s) << UefiSimTakeConsole();
    ASSERT_EQ(img.size(), size);
    EXPECT_EQ(0, memcmp(img.data(), buffer.data(), img.size()));
    EXPECT_EQ(0, net.DebugFlags);
}

TEST_F(EbootWire, NobodyAnswersFor360Seconds)
{
    UINT64 start = UefiSimNow();
    size = buffer.size();
    EXPECT_EQ(EFI_TIMEOUT, StartTftpDownloadServer(nullptr, &size, buffer.data(), &net, EBOOT_PORT));
    UINT64 spent = UefiSimNow() - start;
    EXPECT_GE(spent, 360ull * 10000000);
    EXPECT_LT(spent, 362ull * 10000000);
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, out.find("Eboot timeout, continuing boot..."));
    EXPECT_EQ(0u, UefiSimNetChildren()) << "the UDP4 child is gone";
}

} // namespace
