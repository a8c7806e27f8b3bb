// SpiFlash on the board's SPI controller and flash part: the cycles each operation issues, the
// pieces of a program, erase sizes and blank sectors, the part kinds, SMIs held off, the
// bounded waits, and the runtime.
#include <gtest/gtest.h>

#include <chrono>

#include "PbBoard.h"
#include "Protocol/SpiFlash.h"

using namespace pbtest;

namespace {

EFI_GUID kSpi = SPI_FLASH_PROTOCOL_GUID;
EFI_GUID kDxe = DXE_SERVICES_TABLE_GUID;

class SpiFlash : public ::testing::Test {
protected:
    void boot(const UefiSimFlashOptions &o = UefiSimFlashOptions())
    {
        board.boot({SPIFLASH_MODULE}, o);
        ASSERT_EQ(EFI_SUCCESS, board.entries[0]);
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kSpi, nullptr, (VOID **)&spi));
    }
    EFI_STATUS access(UINT32 type, UINT32 offset, UINTN size, VOID *buffer)
    {
        UINTN s = size;
        EFI_STATUS r = spi->Access(spi, type, offset, &s, buffer);
        EXPECT_EQ(size, s) << "the size is left as it was";
        return r;
    }
    std::vector<UefiSimSpiCycle> cyclesOf(UINT8 opcode)
    {
        std::vector<UefiSimSpiCycle> v;
        for (auto &c : UefiSimSpiCycles())
            if (c.Opcode == opcode)
                v.push_back(c);
        return v;
    }
    BoardBoot board;
    SPI_FLASH_PROTOCOL *spi = nullptr;
};

TEST_F(SpiFlash, EntryIdentifiesUnprotectsAndMapsTheWindowForTheOs)
{
    boot();
    EXPECT_EQ(0, UefiSimFlashStatus() & 0x1C) << "kind 2 is unprotected at entry";
    EXPECT_EQ(1u, UefiSimSmiEnable() & 1) << "SMIs back on after the access";
    UINT8 id[4] = {0};
    ASSERT_EQ(EFI_SUCCESS, spi->Access(spi, SPI_FLASH_IDENTIFY, 0, nullptr, id));
    EXPECT_EQ(0, memcmp(id, "\x20\x20\x15\x00", 4));
    DXE_SERVICES *dxe = nullptr;
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
        if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &kDxe))
            dxe = (DXE_SERVICES *)gST->ConfigurationTable[i].VendorTable;
    ASSERT_NE(nullptr, dxe);
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d;
    ASSERT_EQ(EFI_SUCCESS, dxe->GetMemorySpaceDescriptor(0xFED1F020, &d));
    EXPECT_EQ(0xFED1C000ull, d.BaseAddress);
    EXPECT_EQ(0x4000ull, d.Length);
    EXPECT_TRUE(d.Attributes & EFI_MEMORY_RUNTIME);
    EXPECT_EQ(EfiGcdMemoryTypeMemoryMappedIo, d.GcdMemoryType);
    UINTN size = 4;
    EXPECT_EQ(EFI_UNSUPPORTED, spi->Access(spi, 4, 0, &size, id));
}

TEST_F(SpiFlash, ReadsComeInPiecesOf64)
{
    boot();
    std::vector<UINT8> got(200);
    UefiSimSpiClearCycles();
    ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_READ, 0x060000, got.size(), got.data()));
    std::vector<UINT8> all = UefiSimFlashContents();
    EXPECT_EQ(std::vector<UINT8>(all.begin() + 0x060000, all.begin() + 0x060000 + 200), got);
    std::vector<UefiSimSpiCycle> reads = cyclesOf(0x03);
    ASSERT_EQ(4u, reads.size());
    UINT32 counts[] = {64, 64, 64, 8};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(counts[i], reads[i].Count);
        EXPECT_EQ(0x260000u + 64u * i, reads[i].Address) << "BIOS base + offset";
    }
    for (auto &c : UefiSimSpiCycles())
        EXPECT_FALSE(c.SmiEnabled) << "SMIs off for the whole access";
}

TEST_F(SpiFlash, ProgramPiecesNeverCrossAPage)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_ERASE, 0x1F0, 4096, nullptr));
    std::vector<UINT8> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (UINT8)(i * 3 + 1);
    UefiSimSpiClearCycles();
    ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_PROGRAM, 0x1F0, data.size(), data.data()));
    std::vector<UefiSimSpiCycle> pp = cyclesOf(0x02);
    std::vector<UINT32> sizes, addresses;
    for (auto &c : pp) {
        sizes.push_back(c.Count);
        addresses.push_back(c.Address);
        EXPECT_EQ(0x06, c.Prefix);
        EXPECT_TRUE(c.WritesEnabled);
        EXPECT_FALSE(c.SmiEnabled);
    }
    EXPECT_EQ((std::vector<UINT32>{16, 64, 64, 64, 64, 28}), sizes);
    EXPECT_EQ((std::vector<UINT32>{0x2001F0, 0x200200, 0x200240, 0x200280, 0x2002C0, 0x200300}), addresses);
    std::vector<UINT8> all = UefiSimFlashContents();
    EXPECT_EQ(data, std::vector<UINT8>(all.begin() + 0x1F0, all.begin() + 0x1F0 + 300));
    EXPECT_EQ(0, UefiSimBiosControl() & 1) << "BIOS writes off again";
    std::vector<UefiSimSpiCycle> unprotect = cyclesOf(0x01);
    ASSERT_EQ(1u, unprotect.size()) << "writes enabled with the status write";
    EXPECT_EQ(0x50, unprotect[0].Prefix);
}

TEST_F(SpiFlash, EraseSizesAndBlankSectors)
{
    boot();
    struct Case {
        const char *what;
        UINT32 offset;
        UINTN size;
        UINT8 opcode; // 0: no erase cycle
        UINT32 erased; // bytes erased around offset
    } cases[] = {
        {"4096 bytes: one sector", 0x160800, 4096, 0x20, 0x1000},
        {"4097 bytes: one block", 0x170800, 4097, 0xD8, 0x10000},
        {"a blank sector issues no erase", 0x160800, 4096, 0, 0x1000},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        UefiSimSpiClearCycles();
        ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_ERASE, c.offset, c.size, nullptr));
        std::vector<UefiSimSpiCycle> e = cyclesOf(0x20), b = cyclesOf(0xD8);
        if (c.opcode == 0) {
            EXPECT_TRUE(e.empty() && b.empty());
            EXPECT_TRUE(cyclesOf(0x01).empty()) << "nor are writes enabled";
            EXPECT_EQ(4096u / 64, cyclesOf(0x03).size()) << "the blank check reads the sector";
        } else {
            std::vector<UefiSimSpiCycle> &hit = c.opcode == 0x20 ? e : b;
            ASSERT_EQ(1u, hit.size());
            EXPECT_EQ(c.offset + 0x200000, hit[0].Address);
            EXPECT_TRUE((c.opcode == 0x20 ? b : e).empty());
        }
        std::vector<UINT8> all = UefiSimFlashContents();
        UINT32 start = c.offset & ~(c.erased - 1);
        EXPECT_EQ(std::vector<UINT8>(c.erased, 0xFF),
                  std::vector<UINT8>(all.begin() + start, all.begin() + start + c.erased));
        EXPECT_NE(std::vector<UINT8>(64, 0xFF),
                  std::vector<UINT8>(all.begin() + start + c.erased, all.begin() + start + c.erased + 64))
            << "the next sector is left";
    }
}

TEST_F(SpiFlash, PartKinds)
{
    struct Case {
        UINT8 id[3];
        bool unprotectedAtEntry;
        bool bytes;
    } cases[] = {
        {{0x01, 0x02, 0x14}, true, false},  {{0xC2, 0x20, 0x15}, true, false}, {{0x2C, 0x20, 0x15}, true, false},
        {{0xEF, 0x41, 0x15}, false, false}, {{0xBF, 0x25, 0x41}, true, true},  {{0xBF, 0x26, 0x41}, true, true},
        {{0x12, 0x34, 0x56}, false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.id[0] << " " << (int)c.id[1] << " " << (int)c.id[2]);
        UefiSimFlashOptions o;
        memcpy(o.Jedec, c.id, 3);
        o.ByteProgram = c.bytes;
        boot(o);
        EXPECT_EQ(c.unprotectedAtEntry, (UefiSimFlashStatus() & 0x1C) == 0);
        ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_ERASE, 0x170000, 4096, nullptr));
        UINT8 data[5] = {1, 2, 3, 4, 5};
        UefiSimSpiClearCycles();
        ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_PROGRAM, 0x170000, 5, data));
        std::vector<UefiSimSpiCycle> pp = cyclesOf(0x02);
        ASSERT_EQ(c.bytes ? 5u : 1u, pp.size());
        EXPECT_EQ(c.bytes ? 1u : 5u, pp[0].Count);
        std::vector<UINT8> all = UefiSimFlashContents();
        EXPECT_EQ(0, memcmp(all.data() + 0x170000, data, 5));
    }
}

TEST_F(SpiFlash, WithoutTheGrantNothingHappens)
{
    boot();
    UefiSimSpiRefuseGrant(true);
    UefiSimSpiClearCycles();
    {
        UINT8 buf[4];
        UINT64 t0 = UefiSimNow();
        EXPECT_EQ(EFI_DEVICE_ERROR, access(SPI_FLASH_READ, 0, 4, buf));
        EXPECT_GE(UefiSimNow() - t0, 2999999ull * 10) << "3,000,000 polls 1 us apart";
    }
    EXPECT_TRUE(UefiSimSpiCycles().empty());
    EXPECT_EQ(1u, UefiSimSmiEnable() & 1) << "SMIs untouched";
    UefiSimSpiRefuseGrant(false);
    UINT8 buf[4];
    EXPECT_EQ(EFI_SUCCESS, access(SPI_FLASH_READ, 0, 4, buf));
}

TEST_F(SpiFlash, APartThatStaysBusyEndsTheWait)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_ERASE, 0x170000, 4096, nullptr));
    UefiSimFlashStuckBusy(true);
    UINT8 data[2] = {0, 0};
    UINT64 t0 = UefiSimNow();
    EXPECT_EQ(EFI_DEVICE_ERROR, access(SPI_FLASH_PROGRAM, 0x170000, 2, data));
    UINT64 waited = UefiSimNow() - t0;
    EXPECT_GE(waited, 5000000ull * 10);
    EXPECT_LT(waited, 6000000ull * 10);
    EXPECT_EQ(1u, UefiSimSmiEnable() & 1);
    EXPECT_EQ(0, UefiSimBiosControl() & 1);
    UefiSimFlashStuckBusy(false);
}

// After ExitBootServices: reads through the window's virtual address and the configuration
// ports, no boot service called (that would end the process), programs and erases refused.
TEST_F(SpiFlash, AtRuntime)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, UefiSimExitBootServices());
    ASSERT_EQ(EFI_SUCCESS, UefiSimSetVirtualAddressMap());
    UINT32 faults = UefiSimMmioFaults();
    UINT8 buf[100];
    UefiSimSpiClearCycles();
    ASSERT_EQ(EFI_SUCCESS, access(SPI_FLASH_READ, 0x060000, sizeof buf, buf));
    std::vector<UINT8> all = UefiSimFlashContents();
    EXPECT_EQ(0, memcmp(buf, all.data() + 0x060000, sizeof buf));
    EXPECT_EQ(faults, UefiSimMmioFaults());
    EXPECT_FALSE(cyclesOf(0x03).empty());
    for (auto &c : UefiSimSpiCycles())
        EXPECT_FALSE(c.SmiEnabled);
    UINT8 id[4];
    EXPECT_EQ(EFI_SUCCESS, spi->Access(spi, SPI_FLASH_IDENTIFY, 0, nullptr, id));
    UefiSimSpiClearCycles();
    EXPECT_EQ(EFI_WRITE_PROTECTED, access(SPI_FLASH_PROGRAM, 0x150000, 4, buf));
    EXPECT_EQ(EFI_WRITE_PROTECTED, access(SPI_FLASH_ERASE, 0x150000, 4096, nullptr));
    EXPECT_TRUE(UefiSimSpiCycles().empty());
}

} // namespace
