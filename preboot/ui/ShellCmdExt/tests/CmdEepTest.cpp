// eep on the board's EEPROM through VarStoreBound's EEPROM_IO_PROTOCOL, with a FAT volume for
// its files.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiSimAsic.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

// Boots a board with the EEPROM modules and one FAT volume, which the commands reach as fs0 and
// the tests through root.
class EepCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 64 MiB, formatted as FAT32 by the host's mkfs.fat before the disk is attached.
        std::string img = makeImage(tmp, "fat.img", 64ull << 20);
        int st = 0;
        std::string o = run("mkfs.fat -F 32 " + quote(img), &st);
        ASSERT_EQ(0, st) << o;
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({ASICBUS_MODULE, VARSTOREBOUND_MODULE});
        EFI_HANDLE disk = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
        connectAll();
        // With exactly one volume there is no doubt which one the shell calls fs0.
        ASSERT_EQ(1u, volumes().size());
        root = openRoot(volumes()[0]);
        ASSERT_NE(nullptr, root);
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    void TearDown() override
    {
        // The volume is closed while the board still runs. A test that has stopped the board
        // itself sets root to null to skip this.
        if (root)
            root->Close(root);
        board.stop();
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    TempDir tmp;
    BoardBoot board;
    EFI_FILE_PROTOCOL *root = nullptr;
};

TEST_F(EepCmd, InfoDumpAndUsage)
{
    // Two letters, a control code, DEL and a space: the text column has to show them as "Hi.. ".
    UefiSimEepromWrite(0x10, {'H', 'i', 0x01, 0x7F, 0x20});
    std::vector<UINT8> e = UefiSimEepromContents();
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("eep i", &out));
    EXPECT_EQ("I2C Address: 0xac (8-bit notatation)\nEEPROM Size: 0x8000 (32768d)\n", out);
    // Both arguments are hexadecimal: 0x20 bytes from 0x10 make two rows of 16, at 0010 and 0020.
    ASSERT_EQ(EFI_SUCCESS, sh("eep d 10 20", &out));
    std::string want = "0010  ";
    for (int i = 0x10; i < 0x20; ++i) {
        char b[8];
        snprintf(b, sizeof b, "%02x ", e[i]);
        want += b;
    }
    want += "Hi.. ";
    // Follows the command's rule for the text column: codes 32 to 126 are shown as they are, the
    // others as a dot.
    for (int i = 0x15; i < 0x20; ++i)
        want += e[i] < 32 || e[i] > 126 ? '.' : (char)e[i];
    want += "\n0020  ";
    // The expected text covers the first row and the offset of the second. The count of newlines
    // then limits the output to two rows.
    EXPECT_EQ(0u, out.find(want)) << out;
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << out;
    // 0x7FF0 + 0x20 is 0x8010, which is 0x10 past the 0x8000-byte end.
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("eep d 7ff0 20", &out)) << "past the end";
    EXPECT_NE(std::string::npos, out.find("Unable to read EEPROM: Invalid Parameter (0x80000002)\n")) << out;
    for (const char *line : {"eep", "eep d 10", "eep s", "eep x"}) {
        EXPECT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_NE(std::string::npos, out.find("                    i - get eeprom info\n")) << line << out;
    }
}

TEST_F(EepCmd, SaveEraseLoad)
{
    std::vector<UINT8> pattern(0x8000);
    // i * 7 alone would repeat every 256 bytes. Adding i >> 8 makes the 128 pages differ (byte 0
    // is 0, byte 256 is 1), so a page stored in the wrong place shows up.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (UINT8)(i * 7 + (i >> 8));
    UefiSimEepromWrite(0, pattern);
    std::string out, data;
    ASSERT_EQ(EFI_SUCCESS, sh("eep s fs0:\\eep.bin", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("EEPROM data saved to fs0:\\eep.bin\n")) << out;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "eep.bin", &data));
    EXPECT_EQ(std::string(pattern.begin(), pattern.end()), data);
    ASSERT_EQ(EFI_SUCCESS, sh("eep e", &out)) << out;
    EXPECT_EQ("EEPROM Erase started " + std::string(32, '.') + "\nEEPROM Erase completed\n", out);
    // Erased means 0xFF in the whole 32 KiB, so the load that follows can't pass on old contents.
    EXPECT_EQ(std::vector<UINT8>(0x8000, 0xFF), UefiSimEepromContents());
    ASSERT_EQ(EFI_SUCCESS, sh("eep l fs0:\\eep.bin", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("EEPROM loaded from file fs0:\\eep.bin\n")) << out;
    EXPECT_EQ(pattern, UefiSimEepromContents());
    // a second save over the file replaces it whole
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "eep.bin", std::string(0x9000, 'x')));
    ASSERT_EQ(EFI_SUCCESS, sh("eep s fs0:\\eep.bin", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "eep.bin", &data));
    // The old file was 0x9000 bytes, 0x1000 more than the EEPROM holds. Comparing the whole file
    // would reveal a tail left behind.
    EXPECT_EQ(std::string(pattern.begin(), pattern.end()), data);
}

TEST_F(EepCmd, ShortFileKeepsTheRest)
{
    std::vector<UINT8> before = UefiSimEepromContents();
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "short.bin", "ABCD"));
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("eep l fs0:\\short.bin", &out)) << out;
    std::vector<UINT8> after = UefiSimEepromContents();
    // Only the file's four bytes are written. The next check compares everything from offset 4
    // with the contents before the load.
    EXPECT_EQ(std::string("ABCD"), std::string(after.begin(), after.begin() + 4));
    EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
    EXPECT_EQ(EFI_NOT_FOUND, sh("eep l fs0:\\missing.bin", &out));
    EXPECT_NE(std::string::npos, out.find("Unable to process file parameter fs0:\\missing.bin\n")) << out;
    // A file that can't be opened must leave the EEPROM as the last load left it.
    EXPECT_EQ(after, UefiSimEepromContents());
}

TEST_F(EepCmd, WithoutTheProtocol)
{
    // Restarts the board without the EEPROM modules, so the command finds no protocol.
    board.stop();
    board.boot({});
    ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    // This root belongs to the boot that was stopped above, so TearDown() must not close it.
    root = nullptr;
    std::string out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("eep i", &out));
    EXPECT_EQ("Unable to locate eeprom io protocol\n", out);
}

} // namespace
