// fvb on the firmware volumes of the board's flash (the NVRAM volume in 4 KiB blocks).
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

EFI_GUID kFvb = EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID;

class FvbCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        UefiSimFirmware fw;
        fw.NvBlock = 0x1000;
        board.writeFlash(UefiSimBuildFirmware(fw));
        board.boot({});
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
        // the NVRAM volume: 64 blocks of 4 KiB at 0x10000 of the flash
        EFI_HANDLE *hs = nullptr;
        UINTN n = 0;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(ByProtocol, &kFvb, nullptr, &n, &hs));
        count = n;
        for (UINTN i = 0; i < n; ++i) {
            EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *f = nullptr;
            gBS->HandleProtocol(hs[i], &kFvb, (VOID **)&f);
            UINTN size = 0, blocks = 0;
            if (!EFI_ERROR(f->GetBlockSize(f, 0, &size, &blocks)) && size == 0x1000 && blocks == 64)
                nv = "fvb" + std::to_string(i);
        }
        gBS->FreePool(hs);
        ASSERT_FALSE(nv.empty());
    }
    void TearDown() override { board.stop(); }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    UINT8 flash(UINT32 at) { return UefiSimFlashContents()[at]; }
    BoardBoot board;
    std::string nv;
    UINTN count = 0;
};

const UINT32 kNv = 0x10000;

TEST_F(FvbCmd, ListMapAndUnknown)
{
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("fvb -l", &out));
    EXPECT_EQ(count, (UINTN)std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_NE(std::string::npos, out.find(nv + " ")) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("fvb -map " + nv, &out));
    EXPECT_EQ(0u, out.find(nv + " ")) << "announced first\n" << out;
    EXPECT_NE(std::string::npos, out.find("Block map for " + nv + ":\n0000  000000  4KB\n")) << out;
    EXPECT_NE(std::string::npos, out.find("003f  03f000  4KB\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("0040  ")) << out;
    EXPECT_EQ(66, std::count(out.begin(), out.end(), '\n')) << out;
    for (const char *name : {"fvb9", "fvbx", "FVB0", "fvb", "fvb0x"}) {
        EXPECT_EQ(EFI_NOT_FOUND, sh(std::string("fvb -map ") + name, &out)) << name;
        EXPECT_EQ(std::string("Unknown FVB instance ") + name + "\n", out);
    }
    for (const char *line : {"fvb", "fvb -x", "fvb -rb " /* too few */, "fvb -w fvb0 1 10"}) {
        EXPECT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_NE(std::string::npos, out.find("  all lengths and lbas specified in hexadecimal\n")) << line;
    }
}

TEST_F(FvbCmd, EraseWriteFillRead)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("fvb -e " + nv + " 1", &out));
    EXPECT_NE(std::string::npos, out.find("Erasing lba 1 in " + nv + "...\nResult: Success\n")) << out;
    EXPECT_EQ(0xFF, flash(kNv + 0x1000 + 0x10));
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("fvb -w " + nv + " 1 10 3 aa bb", &out)) << "fewer bytes than the length";
    EXPECT_EQ(0xFF, flash(kNv + 0x1010));
    ASSERT_EQ(EFI_SUCCESS, sh("fvb -w " + nv + " 1 10 2 aa bb", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Writing lba 1 at offset 0x10 for 2 bytes...\n")) << out;
    EXPECT_EQ(0xAA, flash(kNv + 0x1010));
    EXPECT_EQ(0xBB, flash(kNv + 0x1011));
    EXPECT_EQ(0xFF, flash(kNv + 0x1012));
    EXPECT_EQ(EFI_SUCCESS, sh("fvb -rb " + nv + " 1 20", &out));
    EXPECT_NE(std::string::npos, out.find("Reading lba 1 in " + nv + "...\n\n0000  ff ff")) << out;
    EXPECT_NE(std::string::npos, out.find("\n0010  aa bb ff ")) << out;
    EXPECT_EQ(EFI_SUCCESS, sh("fvb -rb " + nv + " 1", &out));
    EXPECT_NE(std::string::npos, out.find("\n0ff0  ")) << "a whole block";
    EXPECT_EQ(std::string::npos, out.find("\n1000  "));
    ASSERT_EQ(EFI_SUCCESS, sh("fvb -e " + nv + " 2", &out));
    ASSERT_EQ(EFI_SUCCESS, sh("fvb -fb " + nv + " 2 deadf00d", &out));
    EXPECT_NE(std::string::npos, out.find("Filling lba 2 with 0xdeadf00d...\n")) << out;
    std::vector<UINT8> f = UefiSimFlashContents();
    for (UINT32 i = 0; i < 0x1000; i += 4)
        ASSERT_EQ(0xdeadf00du, f[kNv + 0x2000 + i] | f[kNv + 0x2000 + i + 1] << 8 | f[kNv + 0x2000 + i + 2] << 16 |
                                   (UINT32)f[kNv + 0x2000 + i + 3] << 24)
            << i;
    EXPECT_EQ(0xFF, f[kNv + 0x3000]);
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("fvb -fb " + nv + " 40 1", &out));
    EXPECT_NE(std::string::npos, out.find("Can't get block size for lba 40\n")) << out;
}

} // namespace
