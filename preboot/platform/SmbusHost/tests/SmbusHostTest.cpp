// The SMBus host controller driver on the board's controller: transactions as a table (the parts
// on the bus, lengths, faults), the controller left clean, address resolution with the reserved
// addresses, and host notify with the poll kept off a running transaction.
#include <gtest/gtest.h>

#include <set>

#include "PbBoard.h"
#include "SmbusHost.h"
#include "UefiPlatform.h"
#include "UefiSimSmbus.h"

using namespace pbtest;

namespace {

EFI_GUID kSmbus = EFI_SMBUS_HC_PROTOCOL_GUID;

class SmbusHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (UINT8 r = 0; r < 32; ++r)
            UefiSimRtcSet(r, 0);
        board.boot({METRONOME_MODULE, SMBUSHOST_MODULE});
        ASSERT_EQ(EFI_SUCCESS, board.entries[1]);
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kSmbus, nullptr, (VOID **)&hc));
    }
    void TearDown() override
    {
        UefiSimSmbusBusErrors(0);
        UefiSimSmbusInUse(false);
    }
    UINT8 hostStatus()
    {
        EFI_GUID cpu = EFI_CPU_IO_PROTOCOL_GUID;
        EFI_CPU_IO_PROTOCOL *io = nullptr;
        UINT8 v = 0xFF;
        if (!EFI_ERROR(gBS->LocateProtocol(&cpu, nullptr, (VOID **)&io)))
            io->Io.Read(io, EfiCpuIoWidthUint8, 0x500, 1, &v);
        return v;
    }
    EFI_STATUS exec(UINT8 address, UINT8 command, EFI_SMBUS_OPERATION op, BOOLEAN pec, UINTN *length, VOID *buffer)
    {
        EFI_SMBUS_DEVICE_ADDRESS a = {address};
        return hc->Execute(hc, a, command, op, pec, length, buffer);
    }
    BoardBoot board;
    EFI_SMBUS_HC_PROTOCOL *hc = nullptr;
};

TEST_F(SmbusHostTest, TransactionsAsATable)
{
    UefiSimRtcSet(0x05, 0x42);
    UefiSimClockPartSet({1, 2, 3, 4, 5, 6, 0x1D, 8, 9});
    enum Fault { None, BusErrors2, BusErrors3, Crc, InUse };
    struct {
        const char *what;
        UINT8 address, command;
        int op;
        BOOLEAN pec;
        UINTN length;
        std::vector<UINT8> in;
        Fault fault;
        EFI_STATUS status;
        UINTN lengthAfter;
        std::vector<UINT8> out;
        size_t attempts;
    } cases[] = {
        {"read byte", 0x68, 0x05, EfiSmbusReadByte, FALSE, 4, {}, None, EFI_SUCCESS, 1, {0x42}, 1},
        {"write byte", 0x68, 0x06, EfiSmbusWriteByte, FALSE, 1, {0x99}, None, EFI_SUCCESS, 1, {}, 1},
        {"byte, no room", 0x68, 0x05, EfiSmbusReadByte, FALSE, 0, {}, None, EFI_BUFFER_TOO_SMALL, 0, {}, 0},
        {"word, no room", 0x68, 0x05, EfiSmbusReadWord, FALSE, 1, {}, None, EFI_BUFFER_TOO_SMALL, 1, {}, 0},
        {"read block",
         0x69,
         0,
         EfiSmbusReadBlock,
         FALSE,
         9,
         {},
         None,
         EFI_SUCCESS,
         9,
         {1, 2, 3, 4, 5, 6, 0x1D, 8, 9},
         1},
        {"block too small", 0x69, 0, EfiSmbusReadBlock, FALSE, 4, {}, None, EFI_BUFFER_TOO_SMALL, 9, {}, 1},
        {"block of 33",
         0x69,
         0,
         EfiSmbusWriteBlock,
         FALSE,
         33,
         std::vector<UINT8>(33, 1),
         None,
         EFI_INVALID_PARAMETER,
         33,
         {},
         0},
        {"block of 0", 0x69, 0, EfiSmbusWriteBlock, FALSE, 0, {}, None, EFI_INVALID_PARAMETER, 0, {}, 0},
        {"write block", 0x69, 0, EfiSmbusWriteBlock, FALSE, 2, {0x11, 0x22}, None, EFI_SUCCESS, 2, {}, 1},
        {"nobody there", 0x50, 0, EfiSmbusReadByte, FALSE, 1, {}, None, EFI_DEVICE_ERROR, 1, {}, 1},
        {"quick write", 0x68, 0, EfiSmbusQuickWrite, FALSE, 0, {}, None, EFI_SUCCESS, 0, {}, 1},
        {"quick with PEC", 0x68, 0, EfiSmbusQuickRead, TRUE, 0, {}, None, EFI_UNSUPPORTED, 0, {}, 0},
        {"block process call", 0x68, 0, EfiSmbusBWBRProcessCall, FALSE, 2, {0, 0}, None, EFI_UNSUPPORTED, 2, {}, 0},
        {"no such operation", 0x68, 0, 12, FALSE, 1, {0}, None, EFI_INVALID_PARAMETER, 1, {}, 0},
        {"bus errors twice", 0x68, 0x05, EfiSmbusReadByte, FALSE, 1, {}, BusErrors2, EFI_SUCCESS, 1, {0x42}, 3},
        {"bus errors always", 0x68, 0x05, EfiSmbusReadByte, FALSE, 1, {}, BusErrors3, EFI_DEVICE_ERROR, 1, {}, 3},
        {"CRC", 0x68, 0x05, EfiSmbusReadByte, TRUE, 1, {}, Crc, EFI_CRC_ERROR, 1, {}, 1},
        {"another master", 0x68, 0x05, EfiSmbusReadByte, FALSE, 1, {}, InUse, EFI_TIMEOUT, 1, {}, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        UefiSimSmbusBusErrors(c.fault == BusErrors2 ? 2 : c.fault == BusErrors3 ? 3 : 0);
        if (c.fault == Crc)
            UefiSimSmbusCrcError();
        UefiSimSmbusInUse(c.fault == InUse);
        UefiSimSmbusClearTransfers();
        std::vector<UINT8> buf = c.in;
        buf.resize(40);
        UINTN len = c.length;
        EXPECT_EQ(c.status, exec(c.address, c.command, (EFI_SMBUS_OPERATION)c.op, c.pec, &len, buf.data()));
        EXPECT_EQ(c.lengthAfter, len);
        if (!c.out.empty()) {
            EXPECT_EQ(c.out, std::vector<UINT8>(buf.begin(), buf.begin() + c.out.size()));
        }
        EXPECT_EQ(c.attempts, UefiSimSmbusTransfers().size());
        UefiSimSmbusInUse(false);
        EXPECT_EQ(0, hostStatus()) << "the status is left cleared";
    }
    EXPECT_EQ(0x99, UefiSimRtcRegisters()[0x06]);
    EXPECT_EQ(0x11, UefiSimClockPart()[0]);
    EXPECT_EQ(0x22, UefiSimClockPart()[1]);
    UINTN len = 1;
    EXPECT_EQ(EFI_INVALID_PARAMETER, exec(0x68, 0, EfiSmbusReadByte, FALSE, nullptr, &len));
    EXPECT_EQ(EFI_INVALID_PARAMETER, exec(0x68, 0, EfiSmbusReadByte, FALSE, &len, nullptr));
}

TEST_F(SmbusHostTest, AddressesGoOutOnTheirWritesAndReads)
{
    UefiSimSmbusClearTransfers();
    UINT8 b[2] = {0x12, 0x34};
    UINTN n = 2;
    EXPECT_EQ(EFI_SUCCESS, exec(0x68, 0, EfiSmbusQuickWrite, FALSE, nullptr, nullptr));
    EXPECT_EQ(EFI_SUCCESS, exec(0x68, 0, EfiSmbusQuickRead, FALSE, nullptr, nullptr));
    n = 1;
    EXPECT_EQ(EFI_SUCCESS, exec(0x68, 0x07, EfiSmbusWriteByte, FALSE, &n, b));
    n = 1;
    EXPECT_EQ(EFI_SUCCESS, exec(0x68, 0x07, EfiSmbusReadByte, FALSE, &n, b));
    auto t = UefiSimSmbusTransfers();
    ASSERT_EQ(4u, t.size());
    EXPECT_FALSE(t[0].Read) << "a quick write sends the write bit";
    EXPECT_TRUE(t[1].Read);
    EXPECT_FALSE(t[2].Read);
    EXPECT_TRUE(t[3].Read);
    EXPECT_EQ(0x12, b[0]);
}

TEST_F(SmbusHostTest, AddressResolution)
{
    struct {
        UINT8 address;
        BOOLEAN free;
    } table[] = {{0x08, FALSE}, {0x61, FALSE}, {0x00, FALSE}, {0x0C, FALSE}, {0x28, FALSE},
                 {0x37, FALSE}, {0x7F, FALSE}, {0x09, TRUE},  {0x30, TRUE},  {0x7E, FALSE}};
    for (auto &c : table)
        EXPECT_EQ(c.free, SmbusAddressFree(c.address)) << (int)c.address;

    // no ARP-capable device: nothing to do
    EXPECT_EQ(EFI_SUCCESS, hc->ArpDevice(hc, TRUE, nullptr, nullptr));
    UINTN count = 9;
    EFI_SMBUS_DEVICE_MAP *map = nullptr;
    ASSERT_EQ(EFI_SUCCESS, hc->GetArpMap(hc, &count, &map));
    EXPECT_EQ(0u, count);

    // more devices than addresses: each gets its own, none reserved
    std::vector<UINT8> fixed = {0x00, 1, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    UefiSimSmbusAddArpDevice(fixed, 0x30); // a fixed address is kept
    for (int i = 0; i < 110; ++i) {
        std::vector<UINT8> u = {0xC0, 1, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, (UINT8)(i >> 8), (UINT8)i};
        UefiSimSmbusAddArpDevice(u, 0x7F);
    }
    EXPECT_EQ(EFI_SUCCESS, hc->ArpDevice(hc, TRUE, nullptr, nullptr));
    ASSERT_EQ(EFI_SUCCESS, hc->GetArpMap(hc, &count, &map));
    ASSERT_EQ(107u, count);
    EXPECT_EQ(0x30u, map[0].SmbusDeviceAddress.SmbusDeviceAddress);
    EXPECT_EQ(0x1234, map[0].SmbusDeviceUdid.VendorId);
    EXPECT_EQ(1u, map[0].SmbusDeviceUdid.VendorSpecificId);
    EXPECT_EQ(0x09u, map[1].SmbusDeviceAddress.SmbusDeviceAddress) << "the lowest free address";
    std::set<UINT8> seen;
    for (UINTN i = 0; i < count; ++i) {
        UINT8 a = (UINT8)map[i].SmbusDeviceAddress.SmbusDeviceAddress;
        EXPECT_TRUE(seen.insert(a).second) << (int)a;
        EXPECT_NE(0x08, a);
        EXPECT_NE(0x61, a);
        EXPECT_GE(a, 3);
        EXPECT_LE(a, 126);
    }
    std::vector<UINT8> onBus = UefiSimSmbusArpAddresses();
    EXPECT_EQ(0x09, onBus[1]) << "the device took the address it was given";

    EFI_SMBUS_UDID udid = {};
    EFI_SMBUS_DEVICE_ADDRESS got = {0};
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, hc->ArpDevice(hc, FALSE, &udid, &got)) << "the map is full";
    EXPECT_EQ(EFI_INVALID_PARAMETER, hc->ArpDevice(hc, FALSE, nullptr, &got));
}

TEST_F(SmbusHostTest, ADeviceThatNeverTakesItsAddressEndsTheRound)
{
    UefiSimSmbusAddArpDevice({0xC0, 1, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 0x7F, false);
    UefiSimSmbusClearTransfers();
    EXPECT_EQ(EFI_SUCCESS, hc->ArpDevice(hc, TRUE, nullptr, nullptr));
    UINTN count = 9;
    EFI_SMBUS_DEVICE_MAP *map = nullptr;
    ASSERT_EQ(EFI_SUCCESS, hc->GetArpMap(hc, &count, &map));
    EXPECT_EQ(0u, count);
    EXPECT_LT(UefiSimSmbusTransfers().size(), 1000u) << "bounded";
}

UINTN g_calls;
UINTN g_data;
EFI_STATUS EFIAPI onNotify(EFI_SMBUS_DEVICE_ADDRESS, UINTN Data)
{
    ++g_calls;
    g_data = Data;
    return EFI_SUCCESS;
}

TEST_F(SmbusHostTest, HostNotify)
{
    EFI_SMBUS_DEVICE_ADDRESS a = {0x2C};
    EXPECT_EQ(EFI_INVALID_PARAMETER, hc->Notify(hc, a, 0x1234, nullptr));
    g_calls = 0;
    ASSERT_EQ(EFI_SUCCESS, hc->Notify(hc, a, 0x1234, onNotify));
    UefiSimSmbusHostNotify(0x2C, 0x1234);
    UefiSimAdvance(10000000);
    EXPECT_EQ(1u, g_calls);
    EXPECT_EQ(0x1234u, g_data);
    UefiSimSmbusHostNotify(0x2C, 0x4321); // another word: not registered
    UefiSimAdvance(10000000);
    UefiSimSmbusHostNotify(0x2D, 0x1234);
    UefiSimAdvance(10000000);
    EXPECT_EQ(1u, g_calls);

    // the poll never lands inside a transaction: a read that ends at any moment around the
    // poll's tick still gets its answer
    UefiSimRtcSet(0x05, 0x42);
    UINT64 tick = (UefiSimNow() / 10000000 + 1) * 10000000 + (UefiSimNow() % 10000000);
    for (UINT64 before = 2500; before < 3600; before += 10) {
        UINT64 next = tick;
        while (next - before < UefiSimNow())
            next += 10000000;
        UefiSimAdvance(next - before - UefiSimNow());
        UINT8 b = 0;
        UINTN n = 1;
        ASSERT_EQ(EFI_SUCCESS, exec(0x68, 0x05, EfiSmbusReadByte, FALSE, &n, &b)) << before;
        ASSERT_EQ(0x42, b);
    }
}

} // namespace
