// MacSnp on the board's ASIC with a socket pair for a wire: frames sent and padded, frames
// received and left in place, the filters, statistics, multicast addresses and a bad station.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MacSnp.h"
#include "PbBoard.h"
#include "UefiSimAsic.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

typedef std::vector<UINT8> Bytes;

const Bytes kStation = {0x02, 0x51, 0x50, 0x00, 0x00, 0x01};

Bytes arpRequest()
{
    Bytes f(42, 0);
    memset(f.data(), 0xFF, 6);
    memcpy(f.data() + 6, kStation.data(), 6);
    f[12] = 0x08, f[13] = 0x06;
    f[14] = 0, f[15] = 1, f[16] = 8, f[17] = 0, f[18] = 6, f[19] = 4, f[21] = 1;
    for (int i = 0; i < 28 - 8; ++i)
        f[22 + i] = (UINT8)(0x30 + i);
    return f;
}

class MacSnp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, wire));
        UefiSimAsicMacWire(wire[0]);
        UefiSimAsicMacClearSent();
    }
    void TearDown() override
    {
        board.stop();
        UefiSimAsicMacWire(-1);
        UefiSimMacEepromWrite(1273, kStation);
        close(wire[0]);
        close(wire[1]);
    }
    void boot(bool init = true)
    {
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({ASICBUS_MODULE, MACSNP_MODULE});
        connectAll();
        EFI_GUID g = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
        snp = nullptr;
        gBS->LocateProtocol(&g, nullptr, (VOID **)&snp);
        if (snp && init) {
            ASSERT_EQ(EFI_SUCCESS, snp->Start(snp));
            ASSERT_EQ(EFI_SUCCESS, snp->Initialize(snp, 0, 0));
        }
    }
    void inject(const Bytes &f) { ASSERT_EQ((ssize_t)f.size(), send(wire[1], f.data(), f.size(), 0)); }
    bool heard(Bytes *f)
    {
        UINT8 buf[2048];
        ssize_t n = recv(wire[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            return false;
        f->assign(buf, buf + n);
        return true;
    }
    EFI_STATUS receive(Bytes *f, UINTN room = 1514)
    {
        f->assign(room, 0);
        UINTN size = room, header = 0;
        EFI_STATUS s = snp->Receive(snp, &header, &size, f->data(), nullptr, nullptr, nullptr);
        f->resize(s == EFI_SUCCESS ? size : 0);
        lastSize = size;
        return s;
    }
    BoardBoot board;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    int wire[2] = {-1, -1};
    UINTN lastSize = 0;
};

TEST_F(MacSnp, StartsWithTheStationAddressFromTheEeprom)
{
    boot(false);
    ASSERT_NE(nullptr, snp);
    EXPECT_EQ(kStation, Bytes(snp->Mode->CurrentAddress.Addr, snp->Mode->CurrentAddress.Addr + 6));
    EXPECT_EQ(kStation, Bytes(snp->Mode->PermanentAddress.Addr, snp->Mode->PermanentAddress.Addr + 6));
    EXPECT_EQ((UINT32)EfiSimpleNetworkStopped, snp->Mode->State);
    EXPECT_EQ(EFI_NOT_STARTED, snp->Initialize(snp, 0, 0));
    ASSERT_EQ(EFI_SUCCESS, snp->Start(snp));
    EXPECT_EQ(EFI_DEVICE_ERROR, snp->Transmit(snp, 0, 60, arpRequest().data(), nullptr, nullptr, nullptr))
        << "not initialised";
    ASSERT_EQ(EFI_SUCCESS, snp->Initialize(snp, 0, 0));
    EXPECT_EQ(EFI_ALREADY_STARTED, snp->Initialize(snp, 0, 0));
    EXPECT_TRUE(snp->Mode->MediaPresent);
    EXPECT_EQ(EFI_SUCCESS, snp->Shutdown(snp));
    EXPECT_EQ(EFI_SUCCESS, snp->Stop(snp));
}

TEST_F(MacSnp, AShortFrameGoesOutPaddedWithZeros)
{
    boot();
    ASSERT_NE(nullptr, snp);
    // something in the page before: the padding must not carry it
    Bytes junk(1514, 0xEE);
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 0, junk.size(), junk.data(), nullptr, nullptr, nullptr));
    Bytes f = arpRequest(), got;
    EFI_MAC_ADDRESS dest;
    memset(&dest, 0xFF, sizeof dest);
    UINT16 type = 0x0806;
    Bytes sent = f;
    memset(sent.data(), 0, 14);
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 14, sent.size(), sent.data(), nullptr, &dest, &type));
    ASSERT_TRUE(heard(&got)); // the 1514 bytes of junk
    EXPECT_EQ(1514u, got.size());
    ASSERT_TRUE(heard(&got));
    Bytes want = f;
    want.resize(60, 0);
    EXPECT_EQ(want, got) << "header filled in, 60 bytes, zeros after the frame";
    VOID *tx = nullptr;
    ASSERT_EQ(EFI_SUCCESS, snp->GetStatus(snp, nullptr, &tx));
    EXPECT_EQ(junk.data(), tx);
    ASSERT_EQ(EFI_SUCCESS, snp->GetStatus(snp, nullptr, &tx));
    EXPECT_EQ(sent.data(), tx);
    ASSERT_EQ(EFI_SUCCESS, snp->GetStatus(snp, nullptr, &tx));
    EXPECT_EQ(nullptr, tx);
    Bytes big(1515, 1);
    EXPECT_EQ(EFI_INVALID_PARAMETER, snp->Transmit(snp, 0, big.size(), big.data(), nullptr, nullptr, nullptr));
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, snp->Transmit(snp, 0, 13, big.data(), nullptr, nullptr, nullptr));
    EXPECT_EQ(EFI_INVALID_PARAMETER, snp->Transmit(snp, 12, 60, big.data(), nullptr, &dest, &type));
}

TEST_F(MacSnp, ReceiveLeavesAFrameTooBigForTheBuffer)
{
    boot();
    ASSERT_NE(nullptr, snp);
    Bytes f(100, 0x5A), got;
    memcpy(f.data(), kStation.data(), 6);
    inject(f);
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, receive(&got, 64));
    EXPECT_EQ(100u, lastSize);
    ASSERT_EQ(EFI_SUCCESS, receive(&got));
    EXPECT_EQ(f, got);
    EXPECT_EQ(EFI_NOT_READY, receive(&got));
}

TEST_F(MacSnp, Filters)
{
    boot();
    ASSERT_NE(nullptr, snp);
    auto frameTo = [](const Bytes &dest) {
        Bytes f(60, 0x11);
        memcpy(f.data(), dest.data(), 6);
        return f;
    };
    const Bytes other = {0x02, 0, 0, 0, 0, 9}, bcast(6, 0xFF), group = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03},
                group2 = {0x01, 0x00, 0x5E, 0x7F, 0x00, 0x01};
    EFI_MAC_ADDRESS g;
    memset(&g, 0, sizeof g);
    memcpy(g.Addr, group.data(), 6);
    struct Step {
        const char *what;
        UINT32 enable, disable;
        bool reset;
        Bytes dest;
        bool delivered;
    } steps[] = {
        {"to us", 0, 0, false, kStation, true},
        {"to another station", 0, 0, false, other, false},
        {"broadcast", 0, 0, false, bcast, true},
        {"broadcast off", 0, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, false, bcast, false},
        {"a group not joined", 0, 0, false, group, false},
        {"the group joined", EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, false, group, true},
        {"another group", 0, 0, false, group2, false},
        {"groups reset", 0, 0, true, group, false},
        {"promiscuous", EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, 0, false, other, true},
    };
    for (const Step &st : steps) {
        if (st.enable || st.disable || st.reset) {
            bool mcast = st.enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
            ASSERT_EQ(EFI_SUCCESS,
                      snp->ReceiveFilters(snp, st.enable, st.disable, st.reset, mcast ? 1 : 0, mcast ? &g : nullptr))
                << st.what;
        }
        inject(frameTo(st.dest));
        Bytes got;
        EXPECT_EQ(st.delivered ? EFI_SUCCESS : EFI_NOT_READY, receive(&got)) << st.what;
    }
    std::vector<EFI_MAC_ADDRESS> many(17, g);
    ASSERT_EQ(EFI_SUCCESS, snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, many.data()));
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 16, many.data()));
    EXPECT_EQ(1u, snp->Mode->MCastFilterCount) << "the list stays as it was";
}

TEST_F(MacSnp, MulticastAddressesAndStatistics)
{
    boot();
    ASSERT_NE(nullptr, snp);
    struct Case {
        UINT8 ip[4];
        EFI_STATUS want;
        Bytes mac;
    } cases[] = {{{224, 1, 2, 3}, EFI_SUCCESS, {1, 0, 0x5E, 1, 2, 3}},
                 {{225, 129, 2, 3}, EFI_SUCCESS, {1, 0, 0x5E, 1, 2, 3}},
                 {{239, 255, 255, 250}, EFI_SUCCESS, {1, 0, 0x5E, 0x7F, 0xFF, 0xFA}},
                 {{192, 168, 1, 1}, EFI_INVALID_PARAMETER, {}}};
    for (const Case &c : cases) {
        EFI_IP_ADDRESS ip;
        memset(&ip, 0, sizeof ip);
        memcpy(ip.v4.Addr, c.ip, 4);
        EFI_MAC_ADDRESS mac;
        ASSERT_EQ(c.want, snp->MCastIpToMac(snp, FALSE, &ip, &mac)) << (int)c.ip[0];
        if (c.want == EFI_SUCCESS) {
            EXPECT_EQ(c.mac, Bytes(mac.Addr, mac.Addr + 6));
        }
    }
    EFI_IP_ADDRESS ip;
    EFI_MAC_ADDRESS mac;
    EXPECT_EQ(EFI_UNSUPPORTED, snp->MCastIpToMac(snp, TRUE, &ip, &mac));
    Bytes f = arpRequest();
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 0, f.size(), f.data(), nullptr, nullptr, nullptr));
    EFI_NETWORK_STATISTICS st;
    UINTN size = sizeof st;
    ASSERT_EQ(EFI_SUCCESS, snp->Statistics(snp, FALSE, &size, &st));
    EXPECT_EQ(176u, size);
    EXPECT_EQ(1u, st.TxTotalFrames);
    EXPECT_EQ(1u, st.TxBroadcastFrames);
    EXPECT_EQ(42u, st.TxTotalBytes);
    EXPECT_EQ(~0ull, st.TxDroppedFrames) << "not counted by the MAC";
    size = 8;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, snp->Statistics(snp, FALSE, &size, &st));
    EXPECT_EQ(176u, size);
    EXPECT_EQ(EFI_INVALID_PARAMETER, snp->Statistics(snp, FALSE, nullptr, &st));
}

// NvData reaches the address EEPROM byte by byte; a write there is the next start's station.
TEST_F(MacSnp, NvDataReadsAndWritesTheAddressEeprom)
{
    boot(false);
    ASSERT_NE(nullptr, snp);
    UINT8 b[8] = {};
    EXPECT_EQ(EFI_NOT_STARTED, snp->NvData(snp, TRUE, 1273, 6, b));
    ASSERT_EQ(EFI_SUCCESS, snp->Start(snp));
    ASSERT_EQ(EFI_SUCCESS, snp->NvData(snp, TRUE, 1273, 6, b));
    EXPECT_EQ(kStation, Bytes(b, b + 6));
    struct {
        UINTN offset, size;
        EFI_STATUS want;
    } rows[] = {
        {0xFFFF, 1, EFI_SUCCESS},
        {0xFFFF, 2, EFI_INVALID_PARAMETER},
        {0x10000, 1, EFI_INVALID_PARAMETER},
        {~(UINTN)0, 2, EFI_INVALID_PARAMETER}, // the end wraps
        {0, 256, EFI_UNSUPPORTED},
    };
    std::vector<UINT8> buf(256);
    for (const auto &r : rows)
        EXPECT_EQ(r.want, snp->NvData(snp, TRUE, r.offset, r.size, buf.data())) << r.offset << "+" << r.size;
    EXPECT_EQ(EFI_INVALID_PARAMETER, snp->NvData(snp, TRUE, 0, 1, nullptr));
    const Bytes next = {0x02, 0x51, 0x50, 0x00, 0x00, 0x7A};
    Bytes w = next;
    ASSERT_EQ(EFI_SUCCESS, snp->NvData(snp, FALSE, 1273, 6, w.data()));
    memset(b, 0, sizeof b);
    ASSERT_EQ(EFI_SUCCESS, snp->NvData(snp, TRUE, 1272, 8, b));
    EXPECT_EQ(next, Bytes(b + 1, b + 7));
    board.stop();
    boot(false);
    ASSERT_NE(nullptr, snp);
    EXPECT_EQ(next, Bytes(snp->Mode->PermanentAddress.Addr, snp->Mode->PermanentAddress.Addr + 6));
}

// The PHY's link is looked at once a second: a change shows in MediaPresent at the next tick,
// and the MAC runs again when the link is back.
TEST_F(MacSnp, TheLinkTimerFollowsThePhy)
{
    boot();
    ASSERT_NE(nullptr, snp);
    ASSERT_TRUE(snp->Mode->MediaPresent);
    UefiSimAsicOptions o = UefiSimAsicConfiguration();
    o.MacLink = false;
    UefiSimAsicConfigure(o);
    UefiSimAsicMacLinkChanged();
    UefiSimAdvance(9000000);
    EXPECT_TRUE(snp->Mode->MediaPresent) << "not before the tick";
    UefiSimAdvance(2000000);
    EXPECT_FALSE(snp->Mode->MediaPresent);
    o.MacLink = true;
    UefiSimAsicConfigure(o);
    UefiSimAdvance(10000000);
    EXPECT_FALSE(snp->Mode->MediaPresent) << "the PHY has not reported a change";
    UefiSimAsicMacLinkChanged();
    UefiSimAdvance(10000000);
    EXPECT_TRUE(snp->Mode->MediaPresent);
    Bytes f = arpRequest(), got;
    ASSERT_EQ(EFI_SUCCESS, snp->Transmit(snp, 0, f.size(), f.data(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(heard(&got)) << "the MAC runs after the link came back";
    f.resize(60, 0);
    EXPECT_EQ(f, got);
}

// Leaving the boot services stops an initialised MAC: its receiver and transmitter are off.
TEST_F(MacSnp, ExitOfBootServicesStopsTheMac)
{
    boot();
    ASSERT_NE(nullptr, snp);
    ASSERT_EQ(0x1800u, UefiSimAsicRegister(0xB0000) & 0x1800) << "running";
    ASSERT_EQ(EFI_SUCCESS, UefiSimExitBootServices());
    EXPECT_EQ(0u, UefiSimAsicRegister(0xB0000) & 0x1800) << "receive and transmit off";
    EXPECT_EQ((UINT32)EfiSimpleNetworkStarted, snp->Mode->State) << "no longer initialised";
}

TEST_F(MacSnp, AnErasedStationAddressMakesNoInterface)
{
    UefiSimMacEepromWrite(1273, Bytes(6, 0xFF));
    boot(false);
    EXPECT_EQ(nullptr, snp);
}

} // namespace
