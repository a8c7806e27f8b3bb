// VarStoreBound on the board's EEPROM: the format of a blank part, SoftBoardID before the store
// is loaded, page pieces, the raw protocol, and failures that must not cost the board record.
#include <string.h>

#include "BoundRig.h"
#include "NvStore.h"
#include "Protocol/AsicI2c.h"

using namespace pbtest;

namespace {

const EFI_GUID kVendor = {0x5A5A0002, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

UINT32 le32(const std::vector<UINT8> &b, size_t at)
{
    return (UINT32)b[at] | (UINT32)b[at + 1] << 8 | (UINT32)b[at + 2] << 16 | (UINT32)b[at + 3] << 24;
}

// The EEPROM data writes of the log: (address, data bytes) of each write transfer to 0x56.
std::vector<std::pair<UINT32, size_t>> eepromWrites()
{
    std::vector<std::pair<UINT32, size_t>> out;
    for (const UefiSimI2cTransfer &t : UefiSimI2cTransfers())
        if (t.Device == 0x56 && t.ReadCount == 0 && t.Written.size() > 2 && t.Acked)
            out.push_back({(UINT32)t.Written[0] << 8 | t.Written[1], t.Written.size() - 2});
    return out;
}

class VarStoreBound : public ::testing::Test {
protected:
    BoundRig rig;
};

TEST_F(VarStoreBound, BlankPartIsFormattedAtTheFirstCall)
{
    rig.boot();
    ASSERT_NE(nullptr, rig.icb);
    ASSERT_NE(nullptr, rig.eeprom);
    std::vector<UINT8> id;
    EXPECT_EQ(EFI_NOT_FOUND, rig.get("SoftBoardID", kStoreVendor, &id)) << "read without loading the store";
    EXPECT_EQ(std::vector<UINT8>(0x8000, 0xFF), UefiSimEepromContents()) << "nothing written yet";
    UINT64 maxStorage = 0, remaining = 0, maxVar = 0;
    ASSERT_EQ(EFI_SUCCESS, rig.icb->QueryVariableInfo(7, &maxStorage, &remaining, &maxVar));
    std::vector<UINT8> e = UefiSimEepromContents();
    EXPECT_EQ(0, memcmp(e.data(), "EBKM", 4));
    EXPECT_EQ(4u, le32(e, 4));
    EXPECT_EQ(8179u, le32(e, 8));
    EXPECT_EQ(4u, le32(e, 12));
    EXPECT_EQ(std::vector<UINT8>(16, 0), std::vector<UINT8>(e.begin() + 16, e.begin() + 32)) << "board record";
    EXPECT_EQ(0, memcmp(e.data() + 32, "VARS", 4));
    EXPECT_EQ(4081u, le32(e, 40)) << "largest record";
    EXPECT_EQ(17142u, le32(e, 44)) << "capacity";
    EXPECT_EQ(EFI_NOT_FOUND, rig.get("SoftBoardID", kStoreVendor, &id));
    EXPECT_EQ(EFI_UNSUPPORTED, rig.icb->QueryVariableInfo(1, &maxStorage, &remaining, &maxVar));
    EXPECT_EQ(EFI_INVALID_PARAMETER, rig.icb->QueryVariableInfo(5, &maxStorage, &remaining, &maxVar));
}

TEST_F(VarStoreBound, VariablesStayWithTheBoard)
{
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.set("SoftBoardID", kStoreVendor, 7, u32(0x105)));
    ASSERT_EQ(EFI_SUCCESS, rig.set("Kept", kVendor, 7, {1, 2, 3}));
    ASSERT_EQ(EFI_SUCCESS, rig.set("Gone", kVendor, 7, {9}));
    ASSERT_EQ(EFI_SUCCESS, rig.set("Gone", kVendor, 0, {}));
    rig.boot();
    std::vector<UINT8> got;
    ASSERT_EQ(EFI_SUCCESS, rig.get("SoftBoardID", kStoreVendor, &got)) << "before the store is loaded";
    EXPECT_EQ(u32(0x105), got);
    ASSERT_EQ(EFI_SUCCESS, rig.get("Kept", kVendor, &got));
    EXPECT_EQ((std::vector<UINT8>{1, 2, 3}), got);
    EXPECT_EQ(EFI_NOT_FOUND, rig.get("Gone", kVendor, &got));
    bool kept = false;
    for (auto &n : rig.names())
        kept |= n.first == "Kept";
    EXPECT_TRUE(kept);
    EXPECT_EQ(EFI_INVALID_PARAMETER, rig.icb->GetNextVariableName(nullptr, nullptr, nullptr));
}

TEST_F(VarStoreBound, WritesGoInPiecesOfTheAsicsLargestWrite)
{
    rig.boot();
    std::vector<UINT8> ten(10);
    for (int i = 0; i < 10; ++i)
        ten[i] = (UINT8)(0x40 + i);
    UefiSimI2cClearTransfers();
    ASSERT_EQ(EFI_SUCCESS, rig.eeprom->Write(rig.eeprom, 60, 10, ten.data()));
    EXPECT_EQ((std::vector<std::pair<UINT32, size_t>>{{60, 4}, {64, 4}, {68, 2}}), eepromWrites());
    std::vector<UINT8> back(10);
    UefiSimI2cClearTransfers();
    ASSERT_EQ(EFI_SUCCESS, rig.eeprom->Read(rig.eeprom, 60, 10, back.data()));
    EXPECT_EQ(ten, back);
    size_t reads = 0;
    for (const UefiSimI2cTransfer &t : UefiSimI2cTransfers())
        reads += t.ReadCount > 0;
    EXPECT_EQ(3u, reads) << "4 bytes a transfer";
    UINT32 address = 0, size = 0;
    ASSERT_EQ(EFI_SUCCESS, rig.eeprom->GetInfo(rig.eeprom, &address, &size));
    EXPECT_EQ(0xACu, address);
    EXPECT_EQ(0x8000u, size);
    EXPECT_EQ(1u, rig.eeprom->Revision);
    struct Case {
        UINT32 offset, length;
    } bad[] = {{0x10000, 1}, {0x7FFF, 2}, {0x8000, 1}, {0xFFFF, 0}};
    for (const Case &c : bad) {
        EXPECT_EQ(EFI_INVALID_PARAMETER, rig.eeprom->Read(rig.eeprom, c.offset, c.length, back.data())) << c.offset;
        EXPECT_EQ(EFI_INVALID_PARAMETER, rig.eeprom->Write(rig.eeprom, c.offset, c.length, back.data())) << c.offset;
    }
    EXPECT_EQ(EFI_SUCCESS, rig.eeprom->Read(rig.eeprom, 0x7FFC, 4, back.data())) << "the last four bytes";
}

TEST_F(VarStoreBound, AGlitchKeepsTheBoardRecord)
{
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.set("SoftBoardID", kStoreVendor, 7, u32(0x104)));
    ASSERT_EQ(EFI_SUCCESS, rig.set("Kept", kVendor, 7, {5}));
    rig.boot();
    std::vector<UINT8> before = UefiSimEepromContents(), got;
    UefiSimI2cHang(1); // the header read never completes
    EXPECT_EQ(EFI_DEVICE_ERROR, rig.get("Kept", kVendor, &got));
    EXPECT_EQ(before, UefiSimEepromContents()) << "nothing was written";
    EXPECT_EQ(EFI_DEVICE_ERROR, rig.get("SoftBoardID", kStoreVendor, &got)) << "the failure stays for the boot";
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.get("SoftBoardID", kStoreVendor, &got));
    EXPECT_EQ(u32(0x104), got);
    ASSERT_EQ(EFI_SUCCESS, rig.get("Kept", kVendor, &got));
    EXPECT_EQ((std::vector<UINT8>{5}), got);
}

TEST_F(VarStoreBound, AWrongFormatIsReplacedAndTheBoardRecordKept)
{
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.set("Kept", kVendor, 7, {5}));
    ASSERT_EQ(EFI_SUCCESS, rig.set("SoftBoardID", kStoreVendor, 7, u32(0x100)));
    UefiSimEepromWrite(4, {5, 0, 0, 0}); // format 5
    UefiSimEepromWrite(26, {0x4D, 0x48}); // a MiscInfo without its mark
    rig.boot();
    std::vector<UINT8> got;
    ASSERT_EQ(EFI_SUCCESS, rig.get("Kept", kVendor, &got)) << "the store behind the header stays";
    std::vector<UINT8> e = UefiSimEepromContents();
    EXPECT_EQ(4u, le32(e, 4));
    EXPECT_EQ(std::vector<UINT8>(6, 0), std::vector<UINT8>(e.begin() + 26, e.begin() + 32));
    ASSERT_EQ(EFI_SUCCESS, rig.get("SoftBoardID", kStoreVendor, &got));
    EXPECT_EQ(u32(0x100), got);
}

TEST_F(VarStoreBound, ABoardRecordWrittenToABlankPartSurvivesTheFormat)
{
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.set("SoftBoardID", kStoreVendor, 7, u32(0x105)));
    ASSERT_EQ(EFI_SUCCESS, rig.set("Kept", kVendor, 7, {1})) << "loads and formats";
    EXPECT_EQ(0, memcmp(UefiSimEepromContents().data(), "EBKM", 4));
    rig.boot();
    std::vector<UINT8> got;
    ASSERT_EQ(EFI_SUCCESS, rig.get("SoftBoardID", kStoreVendor, &got));
    EXPECT_EQ(u32(0x105), got);
}

TEST_F(VarStoreBound, NoPartNoProtocols)
{
    UefiSimEepromAbsent(true);
    rig.boot();
    UefiSimEepromAbsent(false);
    EXPECT_EQ(nullptr, rig.icb);
    EXPECT_EQ(nullptr, rig.eeprom);
}

// A bus of another controller with a larger write: pieces stop at the 64-byte pages.
struct WideBus {
    ASIC_I2C_BLOCK_PROTOCOL proto;
    ASIC_I2C_CAPABILITY cap = {1, 2, 1, 4, 2, 66};
    std::vector<UINT8> mem = std::vector<UINT8>(0x8000, 0xFF);
    std::vector<std::pair<UINT32, size_t>> writes;
};
WideBus *g_wide;

EFI_STATUS EFIAPI wideRead(ASIC_I2C_BLOCK_PROTOCOL *, UINT8, UINT32, UINT16 Address, UINT32 Length, UINT8 *Buffer)
{
    for (UINT32 i = 0; i < Length; ++i)
        Buffer[i] = g_wide->mem[(Address + i) % 0x8000];
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI wideWrite(ASIC_I2C_BLOCK_PROTOCOL *, UINT8, UINT32 Length, UINT8 *Buffer)
{
    UINT32 at = (UINT32)Buffer[0] << 8 | Buffer[1];
    g_wide->writes.push_back({at, Length - 2});
    for (UINT32 i = 2; i < Length; ++i)
        g_wide->mem[(at + i - 2) % 0x8000] = Buffer[i];
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI wideOther(ASIC_I2C_BLOCK_PROTOCOL *) { return EFI_UNSUPPORTED; }

TEST(VarStoreBoundPages, TenBytesAtSixtyGoFourAndSix)
{
    BoardBoot board;
    board.boot({VARSTOREBOUND_MODULE});
    WideBus bus;
    g_wide = &bus;
    bus.proto = {ASIC_I2C_BLOCK_REVISION, &bus.cap, wideRead, wideWrite, wideOther, wideOther};
    EFI_GUID i2c = ASIC_I2C_BLOCK_PROTOCOL_GUID, eepromGuid = EEPROM_IO_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &i2c, &bus.proto, nullptr));
    ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(h, nullptr, nullptr, FALSE));
    EEPROM_IO_PROTOCOL *e = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(h, &eepromGuid, (VOID **)&e));
    UINT8 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(EFI_SUCCESS, e->Write(e, 60, 10, ten));
    std::vector<std::pair<UINT32, size_t>> want = {{60, 4}, {64, 6}};
    EXPECT_EQ(want, bus.writes);
    bus.writes.clear();
    std::vector<UINT8> big(130, 0x33);
    ASSERT_EQ(EFI_SUCCESS, e->Write(e, 0x100, (UINT32)big.size(), big.data()));
    want = {{0x100, 64}, {0x140, 64}, {0x180, 2}};
    EXPECT_EQ(want, bus.writes) << "at most 64 bytes a piece";
    board.stop();
}

} // namespace
