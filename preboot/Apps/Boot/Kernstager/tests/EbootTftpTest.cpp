// The download's packets without the network: the write server's receive handler as a host's
// sequence of datagrams, the BOOTME frame byte for byte and the service-admin packet.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "EbootTftp.h"
#include "KsDebug.h"
#include "PbTestEnv.h"

namespace {

typedef std::vector<UINT8> Bytes;

const UINT32 kHost = 0x0A000001, kOther = 0x0A000009;
const UINT16 kPort = 40000;

Bytes wrq() { return {0, 2, 'n', 'k', '.', 'b', 'i', 'n', 0, 'o', 'c', 't', 'e', 't', 0}; }

Bytes data(UINT16 block, size_t n, UINT8 fill = 0)
{
    Bytes b = {0, 3, (UINT8)(block >> 8), (UINT8)block};
    for (size_t i = 0; i < n; ++i)
        b.push_back((UINT8)(fill + i));
    return b;
}

Bytes ackOf(UINT16 block) { return {0, 4, (UINT8)(block >> 8), (UINT8)block}; }

class Receiver : public pbtest::UefiTest {
protected:
    void SetUp() override
    {
        pbtest::UefiTest::SetUp();
        buffer.assign(8 * 1024, 0xEE);
        TftpReceiverInit(&rx, buffer.data(), buffer.size());
    }
    TFTP_ACTION send(const Bytes &d, UINT32 from = kHost, UINT16 port = kPort)
    {
        return TftpReceiveCompleteHandler(&rx, from, port, d.data(), d.size(), &reply);
    }
    Bytes replied() const { return Bytes(reply.Bytes, reply.Bytes + reply.Length); }
    Bytes buffer;
    TFTP_RECEIVER rx;
    TFTP_REPLY reply;
};

TEST_F(Receiver, WholeTransfer)
{
    ASSERT_EQ(TftpBindHost, send(wrq()));
    EXPECT_EQ(ackOf(0), replied());
    EXPECT_EQ(kHost, rx.HostAddress);
    EXPECT_EQ(TftpSendReply, send(data(1, 512, 1)));
    EXPECT_EQ(ackOf(1), replied());
    EXPECT_EQ(TftpDone, send(data(2, 100, 9)));
    EXPECT_EQ(ackOf(2), replied());
    EXPECT_TRUE(rx.Finished);
    EXPECT_EQ(EFI_SUCCESS, rx.Result);
    ASSERT_EQ(612u, rx.Received);
    EXPECT_EQ(1, buffer[0]);
    EXPECT_EQ(9, buffer[512]);
    EXPECT_EQ(0xEE, buffer[612]);
    EXPECT_EQ(TftpIgnore, send(data(3, 10))) << "nothing after the end";
}

TEST_F(Receiver, Sequences)
{
    struct Step {
        Bytes packet;
        UINT32 from;
        TFTP_ACTION want;
        Bytes reply;
    };
    Bytes busy = {0, 5, 0, 3};
    for (char c : std::string("Busy with another transfer"))
        busy.push_back((UINT8)c);
    busy.push_back(0);
    Bytes tid = {0, 5, 0, 5};
    for (char c : std::string("Unknown transfer ID"))
        tid.push_back((UINT8)c);
    tid.push_back(0);
    struct Case {
        const char *name;
        std::vector<Step> steps;
        UINT64 received;
        bool finished;
        EFI_STATUS result;
    } cases[] = {
        {"a 511-byte first block is ignored, the resent 512 is taken",
         {{wrq(), kHost, TftpBindHost, ackOf(0)},
          {data(1, 511), kHost, TftpIgnore, {}},
          {data(1, 512), kHost, TftpSendReply, ackOf(1)}},
         512,
         false,
         EFI_SUCCESS},
        {"a size that is a multiple of the block needs the empty block",
         {{wrq(), kHost, TftpBindHost, ackOf(0)},
          {data(1, 512), kHost, TftpSendReply, ackOf(1)},
          {data(2, 512), kHost, TftpSendReply, ackOf(2)},
          {data(3, 0), kHost, TftpDone, ackOf(3)}},
         1024,
         true,
         EFI_SUCCESS},
        {"a duplicate is acknowledged again and not appended; a block ahead is dropped",
         {{wrq(), kHost, TftpBindHost, ackOf(0)},
          {data(1, 600), kHost, TftpSendReply, ackOf(1)},
          {data(1, 600), kHost, TftpSendReply, ackOf(1)},
          {data(3, 600), kHost, TftpIgnore, {}}},
         600,
         false,
         EFI_SUCCESS},
        {"a second host's write request gets an error, the bound transfer goes on",
         {{wrq(), kHost, TftpBindHost, ackOf(0)},
          {wrq(), kOther, TftpSendReply, busy},
          {data(1, 512), kOther, TftpSendReply, tid},
          {data(1, 512), kHost, TftpSendReply, ackOf(1)},
          {wrq(), kHost, TftpIgnore, {}}},
         512,
         false,
         EFI_SUCCESS},
        {"data before a write request and short datagrams are ignored",
         {{data(1, 512), kHost, TftpIgnore, {}}, {{0}, kHost, TftpIgnore, {}}, {{0, 9}, kHost, TftpIgnore, {}}},
         0,
         false,
         EFI_SUCCESS},
        {"an error from the bound host aborts; one from another host does not",
         {{{0, 5, 0, 1, 'x', 0}, kHost, TftpIgnore, {}},
          {wrq(), kHost, TftpBindHost, ackOf(0)},
          {{0, 5, 0, 1, 'x', 0}, kOther, TftpIgnore, {}},
          {{0, 5, 0, 1, 'x', 0}, kHost, TftpDone, {}}},
         0,
         true,
         EFI_ABORTED},
        {"a block longer than the first is refused",
         {{wrq(), kHost, TftpBindHost, ackOf(0)},
          {data(1, 512), kHost, TftpSendReply, ackOf(1)},
          {data(2, 513), kHost, TftpIgnore, {}}},
         512,
         false,
         EFI_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TftpReceiverInit(&rx, buffer.data(), buffer.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            EXPECT_EQ(s.want, send(s.packet, s.from)) << "step " << i;
            EXPECT_EQ(s.reply, replied()) << "step " << i;
        }
        EXPECT_EQ(c.received, rx.Received);
        EXPECT_EQ(c.finished, (bool)rx.Finished);
        if (c.finished) {
            EXPECT_EQ(c.result, rx.Result);
        }
    }
}

TEST_F(Receiver, BlockNumbersWrap)
{
    std::vector<UINT8> big(70000u * 512u + 1000);
    TftpReceiverInit(&rx, big.data(), big.size());
    ASSERT_EQ(TftpBindHost, send(wrq()));
    UINT16 block = 0;
    for (UINT32 i = 1; i <= 65537; ++i) {
        ++block;
        ASSERT_EQ(TftpSendReply, send(data(block, 512, (UINT8)i))) << i;
    }
    EXPECT_EQ(1, block);
    EXPECT_EQ(TftpSendReply, send(data(1, 512))) << "the duplicate after the wrap";
    EXPECT_EQ(ackOf(1), replied());
    EXPECT_EQ(65537ull * 512, rx.Received);
    EXPECT_EQ(TftpDone, send(data(2, 1)));
    EXPECT_EQ((UINT8)65537, big[65536ull * 512]);
}

TEST_F(Receiver, ImageLargerThanTheBuffer)
{
    Bytes small(1024);
    TftpReceiverInit(&rx, small.data(), small.size());
    send(wrq());
    EXPECT_EQ(TftpSendReply, send(data(1, 600)));
    EXPECT_EQ(TftpDone, send(data(2, 600)));
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, rx.Result);
    EXPECT_EQ(600u, rx.Received);
    EXPECT_EQ(5, replied()[1]) << "the host is told";
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Image too large for eboot download"));
}

class Packets : public pbtest::UefiTest {};

TEST_F(Packets, BootMeFrame)
{
    const UINT8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x01, 0x02}, ip[4] = {10, 0, 0, 2};
    UINT8 f[EBOOT_BOOTME_SIZE];
    EbootBuildBootMe(f, mac, ip, 3);
    Bytes want = {'E', 'D', 'B', 'G', 0xFF, 1, 3, 0, 3, 5, 0x00, 0x11, 0x22, 0x33, 0x01, 0x02, 10, 0, 0, 2};
    for (char c : std::string("KELMO"))
        want.push_back((UINT8)c);
    want.resize(37, 0);
    for (char c : std::string("KELMO258"))
        want.push_back((UINT8)c);
    want.resize(54, 0);
    for (UINT8 b : {0x30, 0x02, 0x01, 0x00, 0x02, 0x00, 0x03, 0xD4, 0x03, 0xD5})
        want.push_back(b);
    EXPECT_EQ(want, Bytes(f, f + sizeof f));
    // the device name is cut to 16 bytes with its terminator
    const UINT8 mac2[6] = {0, 0, 0, 0, 0xFF, 0xFF};
    EbootBuildBootMe(f, mac2, ip, 0);
    EXPECT_STREQ("KELMO65535", (const char *)f + 37);
}

TEST_F(Packets, ServiceAdmin)
{
    NK_NET_RECORD n = {};
    Bytes other = {'E', 'D', 'B', 'G', 0x01, 0, 0, 2};
    EXPECT_EQ(SvcKeepWaiting, EbootSvcAdmin(other.data(), other.size(), &n));
    EXPECT_EQ(SvcKeepWaiting, EbootSvcAdmin(other.data(), 5, &n));
    Bytes jump(60, 0xAB);
    memcpy(jump.data(), "EDBG", 4);
    jump[4] = 0xFF;
    jump[7] = 2;
    jump[8] = 1;
    EXPECT_EQ(SvcJump, EbootSvcAdmin(jump.data(), jump.size(), &n));
    EXPECT_EQ(1, n.DebugFlags);
    EXPECT_EQ(0xABABABABu, (UINT32)n.DeviceAddress) << "38 bytes are copied, not more";
    jump[7] = 9;
    EXPECT_EQ(SvcOther, EbootSvcAdmin(jump.data(), jump.size(), &n));
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, out.find("Got the jump command"));
    EXPECT_NE(std::string::npos, out.find("EDBG_SVC_ADMIN flags:0xab, Cmd:09"));
}

// The debug mask a platform reports, as its protocol would; Present false leaves it off.
struct MaskStub {
    DEBUG_MASK_PROTOCOL proto;
    UINTN mask;
    EFI_STATUS answer;
};
MaskStub g_mask;
EFI_STATUS EFIAPI stubGetMask(DEBUG_MASK_PROTOCOL *, UINTN *Mask)
{
    *Mask = g_mask.mask;
    return g_mask.answer;
}

class Levels : public pbtest::UefiTest {};

TEST_F(Levels, ALinePassesWhenTheMaskHasItsLevelOrWithoutTheMaskWhenAnError)
{
    struct Case {
        const char *name;
        bool present;
        UINTN mask;
        EFI_STATUS answer;
        bool error, info, net;
    } cases[] = {
        {"no mask protocol", false, 0, EFI_SUCCESS, true, false, false},
        {"information only", true, KS_INFO, EFI_SUCCESS, false, true, false},
        {"error and network", true, KS_ERROR | KS_NET, EFI_SUCCESS, true, false, true},
        {"an empty mask", true, 0, EFI_SUCCESS, false, false, false},
        {"a mask that fails to answer", true, KS_INFO, EFI_DEVICE_ERROR, true, false, false},
    };
    EFI_GUID g = DEBUG_MASK_PROTOCOL_GUID;
    for (const Case &c : cases) {
        EFI_HANDLE h = nullptr;
        g_mask = MaskStub{{1, stubGetMask, nullptr}, c.mask, c.answer};
        if (c.present) {
            ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, &g_mask.proto));
        }
        size_t before = pbtest::debugLines().size();
        KsDebug(KS_ERROR, "E %s", c.name);
        KsDebug(KS_INFO, "I %s", c.name);
        KsDebug(KS_NET, "N %s", c.name);
        std::vector<std::string> lines = pbtest::debugLines();
        lines.erase(lines.begin(), lines.begin() + (long)before);
        std::vector<std::string> want;
        if (c.error)
            want.push_back(std::string("E ") + c.name);
        if (c.info)
            want.push_back(std::string("I ") + c.name);
        if (c.net)
            want.push_back(std::string("N ") + c.name);
        EXPECT_EQ(want, lines) << c.name;
        if (c.present) {
            ASSERT_EQ(EFI_SUCCESS, gBS->UninstallProtocolInterface(h, &g, &g_mask.proto));
        }
    }
}

} // namespace
