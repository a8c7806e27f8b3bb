// spi on the platform's extended SPI flash protocol: the board's flash file and a flash card
// file, compared with cmp.
#include <gtest/gtest.h>

#include <fstream>

#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

class SpiCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        board.boot({});
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    void TearDown() override { board.stop(); }
    // A card file holding a pattern, fitted.
    void fitCard(UINT32 size)
    {
        card = tmp.file("card.bin");
        std::vector<unsigned char> d(size);
        for (UINT32 i = 0; i < size; ++i)
            d[i] = (unsigned char)(i * 13 + 5);
        std::ofstream(card, std::ios::binary).write((const char *)d.data(), (std::streamsize)d.size());
        UefiSimFlashOptions o;
        o.Size = size;
        o.Jedec[0] = 0xC2;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachFlashCard(card, o));
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    // cmp -l of the two flash files: the differing bytes (1-based offsets), or the tool's word.
    std::string cmp(const std::string &extra = "")
    {
        int st = 0;
        return run("cmp -l " + extra + quote(board.flash()) + " " + quote(card) + " 2>&1", &st);
    }
    TempDir tmp;
    BoardBoot board;
    std::string card;
};

const UINT32 kNv = 0x10000;

TEST_F(SpiCmd, WithoutACard)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("spi list", &out));
    EXPECT_EQ(
        "Dev  ID        Size   Manufacturer  Boot  Location  Erase Block Sizes\n"
        "---  --------  -----  ------------  ----  --------  --------------------\n"
        "  0  20 20 15   2 MB       Generic      X   onboard  4K 64K \n",
        out);
    EXPECT_EQ(EFI_NOT_FOUND, sh("spi recover", &out));
    EXPECT_EQ("SPI Flash card not found\n", out);
    EXPECT_EQ(EFI_NOT_FOUND, sh("spi clone", &out));
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("spi copy 0 to 1", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("spi erase 1", &out));
    for (const char *line : {"spi", "spi copy 0 from 1", "spi copy 0 to", "spi erase", "spi frob"}) {
        EXPECT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_NE(std::string::npos, out.find("          erase <dst> - erase the flash device\n")) << line << out;
    }
}

TEST_F(SpiCmd, CloneBootDeviceOntoTheCardClearsItsNvHeader)
{
    fitCard(0x200000);
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("spi list", &out));
    EXPECT_NE(std::string::npos, out.find("  1  c2 20 15   2 MB       Generic           add-in  4K 64K \n")) << out;
    std::vector<UINT8> flash = UefiSimFlashContents();
    ASSERT_NE(std::vector<UINT8>(4, 0), std::vector<UINT8>(flash.begin() + kNv + 72, flash.begin() + kNv + 76));
    ASSERT_EQ(EFI_SUCCESS, sh("spi copy 0 to 1", &out)) << out.substr(0, 400);
    EXPECT_EQ(0u, out.find("Cloning device 0 to 1\nUsing 64 KB block size\n"
                           "Block 0x0000000  Read... Erase ...Write ...Verify ...\n"))
        << out.substr(0, 400);
    EXPECT_NE(std::string::npos, out.find("Block 0x01f0000  Read... Erase ...Write ...Verify ...\n"
                                          "Clearing destination NVRAM...\n"))
        << out.substr(out.size() - 200);
    // the NV header's first 4 bytes differ, nothing else
    std::string d = cmp();
    int lines = 0;
    for (char c : d)
        lines += c == '\n';
    EXPECT_EQ(4, lines) << d;
    EXPECT_NE(std::string::npos, d.find(" " + std::to_string(kNv + 72 + 1) + " ")) << d;
    EXPECT_NE(std::string::npos, d.find(" " + std::to_string(kNv + 72 + 4) + " ")) << d;
    std::vector<UINT8> c = UefiSimFlashCardContents();
    EXPECT_EQ(std::vector<UINT8>(4, 0), std::vector<UINT8>(c.begin() + kNv + 72, c.begin() + kNv + 76));
    // the card back onto the board (not the boot device): a plain copy
    ASSERT_EQ(EFI_SUCCESS, sh("spi recover", &out));
    EXPECT_EQ(std::string::npos, out.find("Clearing")) << out.substr(out.size() - 200);
    EXPECT_EQ("", cmp());
}

TEST_F(SpiCmd, CloneFromTheBootedCardAndSelfCopy)
{
    fitCard(0x200000);
    UefiSimSpiBootDevice(1);
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("spi list", &out));
    EXPECT_NE(std::string::npos, out.find("  0  20 20 15   2 MB       Generic          onboard  ")) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("spi clone", &out));
    EXPECT_EQ(std::string::npos, out.find("Clearing")) << "the on-board part was not booted from";
    EXPECT_EQ("", cmp());
    ASSERT_EQ(EFI_SUCCESS, sh("spi copy 0 to 0", &out));
    EXPECT_EQ("", cmp()) << "a device onto itself stays as it is";
}

TEST_F(SpiCmd, EraseVerifiesEveryBlock)
{
    fitCard(0x400000);
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("spi erase 1", &out));
    EXPECT_EQ(0u, out.find("Erasing device 1\nUsing 64 KB block size\nBlock 0x0000000  Erase ...Verify ...\n")) << out;
    int blocks = 0;
    for (size_t p = out.find("Block 0x"); p != std::string::npos; p = out.find("Block 0x", p + 1))
        ++blocks;
    EXPECT_EQ(64, blocks);
    EXPECT_NE(std::string::npos, out.find("Block 0x03f0000  Erase ...Verify ...\n")) << out;
    EXPECT_EQ(std::vector<UINT8>(0x400000, 0xFF), UefiSimFlashCardContents());
    // a bigger card onto the board: the board's size is cloned
    ASSERT_EQ(EFI_SUCCESS, sh("spi copy 1 to 0", &out));
    EXPECT_EQ(std::vector<UINT8>(0x200000, 0xFF), UefiSimFlashContents());
}

} // namespace
