// The clock generator's set-up: the written block for straps, the dithering variable and the
// boot-flash kinds as a table, an unknown part left alone, and the LPC flash back in its array
// mode afterwards.
#include <gtest/gtest.h>

#include "ClockDither.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "UefiPlatform.h"
#include "UefiSimSmbus.h"

using namespace pbtest;

namespace {

const EFI_GUID kVendor = PV_PLATFORM_VENDOR_GUID;

class ClockDitherTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        board.stop();
        UefiSimBoardSetStraps(0);
        UefiSimLpcFlashFit(false);
    }
    // Boots with the SMBus, sets the part and the variable, then runs the driver.
    EFI_STATUS run(const std::vector<UINT8> &part, int dither)
    {
        board.boot({METRONOME_MODULE, SMBUSHOST_MODULE});
        UefiSimClockPartSet(part);
        if (dither >= 0) {
            EXPECT_EQ(EFI_SUCCESS, setVar("clkditherdisable", kVendor, PV_ATTR_NV_BS_RT, u32((UINT32)dither)));
        }
        UefiSimSmbusClearTransfers();
        EFI_STATUS entry = EFI_NOT_STARTED;
        EXPECT_EQ(EFI_SUCCESS, UefiSimLoadModule(CLOCKDITHER_MODULE, TRUE, nullptr, &entry));
        return entry;
    }
    BoardBoot board;
};

TEST_F(ClockDitherTest, WrittenBlockAsATable)
{
    const std::vector<UINT8> ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1D, 0xFF, 0xFF};
    struct {
        UINT32 straps;
        int dither; // -1: no variable
        bool lpcFlash;
        UINT8 byte0, byte1, byte2;
    } cases[] = {
        {0, -1, false, 0x7D, 0xBB, 0x47}, {4, -1, false, 0xF9, 0xBB, 0x47}, {5, 0, false, 0x79, 0xBB, 0x47},
        {7, 1, false, 0xF7, 0xBA, 0x47},  {3, 7, true, 0xFF, 0xBA, 0xDF},   {4, -1, true, 0xF9, 0xBB, 0xDF},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "straps " << c.straps << " dither " << c.dither << " lpc " << c.lpcFlash);
        UefiSimBoardSetStraps(c.straps);
        UefiSimLpcFlashFit(c.lpcFlash);
        ASSERT_EQ(EFI_SUCCESS, run(ones, c.dither));
        std::vector<UINT8> got = UefiSimClockPart();
        EXPECT_EQ(c.byte0, got[0]);
        EXPECT_EQ(c.byte1, got[1]);
        EXPECT_EQ(c.byte2, got[2]);
        EXPECT_EQ(std::vector<UINT8>({0xFF, 0xFF, 0xFF, 0x1D, 0xFF, 0xFF}),
                  std::vector<UINT8>(got.begin() + 3, got.end()));
        auto t = UefiSimSmbusTransfers();
        ASSERT_EQ(3u, t.size()) << "read, write, read";
        EXPECT_FALSE(t[1].Read);
        EXPECT_EQ(8u, t[1].Data.size());
        EXPECT_EQ(0x400u, UefiSimBootFlashControl() & 0xC00) << "the boot-flash straps restored";
        EXPECT_FALSE(UefiSimLpcFlashInIdMode());
        EXPECT_EQ(0, UefiSimBiosControl() & 1) << "BIOS writes off again";
        board.stop();
    }
}

TEST_F(ClockDitherTest, Strap4KeepsBit7AsRead)
{
    UefiSimBoardSetStraps(4);
    ASSERT_EQ(EFI_SUCCESS, run({0x80, 0x00, 0x00, 0, 0, 0, 0x06, 0, 0}, -1));
    EXPECT_EQ(0x80, UefiSimClockPart()[0]);
    EXPECT_EQ(0x01, UefiSimClockPart()[1]) << "dithering on";
}

TEST_F(ClockDitherTest, UnknownPartIsLeftAlone)
{
    ASSERT_EQ(EFI_UNSUPPORTED, run({1, 2, 3, 4, 5, 6, 0x05, 8, 9}, -1));
    EXPECT_EQ(std::vector<UINT8>({1, 2, 3, 4, 5, 6, 0x05, 8, 9}), UefiSimClockPart());
    auto t = UefiSimSmbusTransfers();
    ASSERT_EQ(1u, t.size());
    EXPECT_TRUE(t[0].Read);

    board.stop();
    UefiSimSmbusRemoveClockPart(true);
    EXPECT_EQ(EFI_UNSUPPORTED, run({}, -1)) << "no part answers";
    UefiSimSmbusRemoveClockPart(false);
}

TEST_F(ClockDitherTest, WithoutTheSmbusNothingRuns)
{
    board.boot({});
    EFI_STATUS entry = EFI_SUCCESS;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(CLOCKDITHER_MODULE, TRUE, nullptr, &entry));
    EXPECT_EQ(EFI_NOT_FOUND, entry);
}

TEST_F(ClockDitherTest, LpcFlashReadsItsArrayAfterTheIdCheck)
{
    UefiSimLpcFlashFit(true, 0xBF, 0x5B);
    ASSERT_EQ(EFI_SUCCESS, run({0xFF, 0xFF, 0xFF, 0, 0, 0, 0x1D, 0, 0}, -1));
    EXPECT_EQ(0xDF, UefiSimClockPart()[2]) << "an LPC flash was found";
    EXPECT_FALSE(UefiSimLpcFlashInIdMode());
    // read the flash as the LPC bus decodes it: the array, not the ids
    EFI_GUID cpu = EFI_CPU_IO_PROTOCOL_GUID;
    EFI_CPU_IO_PROTOCOL *io = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&cpu, nullptr, (VOID **)&io));
    UINT32 gcs = 0x00000C00;
    for (int i = 0; i < 4; ++i) {
        UINT8 b = (UINT8)(gcs >> (8 * i));
        io->Mem.Write(io, EfiCpuIoWidthUint8, 0xFED1F410ull + i, 1, &b);
    }
    UINT8 a[2] = {0, 0};
    io->Mem.Read(io, EfiCpuIoWidthUint8, 0xFFF00000ull, 2, a);
    EXPECT_EQ(0xFF, a[0]);
    EXPECT_EQ(0xFF, a[1]);
}

} // namespace
