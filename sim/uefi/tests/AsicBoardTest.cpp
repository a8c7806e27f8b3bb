// The ASIC over a board file of the ASIC model: the identity, BAR 0, BAR 1 and the SPD that the
// PCI I/O handle shows are those the model reads from the same file, and BAR 1 is its memory.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "UefiPciIo.h"
#include "UefiSimAsic.h"
#include "UefiSimBoard.h"
#include "asicModel.h"

namespace {

EFI_GUID kPciIo = EFI_PCI_IO_PROTOCOL_GUID;
const UINT32 kI2c = 0x171000;

class AsicBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/uefiasic-XXXXXX";
        ASSERT_TRUE(mkdtemp(t));
        dir = t;
    }
    void TearDown() override
    {
        UefiSimStop();
        UefiSimAsicConfigure(UefiSimAsicOptions());
        std::filesystem::remove_all(dir);
    }
    std::string file(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Attaches the board; the ASIC's PCI I/O, or null when none is fitted.
    EFI_PCI_IO_PROTOCOL *attach()
    {
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        EXPECT_EQ(EFI_SUCCESS, UefiSimAttachBoard(dir + "/spiflash.bin"));
        EFI_HANDLE *hs = nullptr;
        UINTN count = 0;
        if (EFI_ERROR(st->BootServices->LocateHandleBuffer(ByProtocol, &kPciIo, nullptr, &count, &hs)))
            return nullptr;
        EFI_PCI_IO_PROTOCOL *found = nullptr;
        for (UINTN i = 0; i < count && !found; ++i) {
            EFI_PCI_IO_PROTOCOL *io = nullptr;
            UINTN seg, bus, dev, fn;
            st->BootServices->HandleProtocol(hs[i], &kPciIo, (VOID **)&io);
            if (io && io->GetLocation(io, &seg, &bus, &dev, &fn) == EFI_SUCCESS && bus == 1 && dev == 0)
                found = io;
        }
        st->BootServices->FreePool(hs);
        return found;
    }
    static UINT32 bar(EFI_PCI_IO_PROTOCOL *io, UINT8 b, UINT32 off)
    {
        UINT32 v = 0;
        EXPECT_EQ(EFI_SUCCESS, io->Mem.Read(io, EfiPciIoWidthUint32, b, off, 1, &v));
        return v;
    }
    static void barWrite(EFI_PCI_IO_PROTOCOL *io, UINT8 b, UINT32 off, UINT32 v)
    {
        EXPECT_EQ(EFI_SUCCESS, io->Mem.Write(io, EfiPciIoWidthUint32, b, off, 1, &v));
    }
    // One byte transfer on the ASIC's I2C controller, as its bus driver makes it.
    static UINT8 i2c(EFI_PCI_IO_PROTOCOL *io, UINT32 command, UINT32 address)
    {
        barWrite(io, 0, kI2c + 8, 7);
        barWrite(io, 0, kI2c, command);
        barWrite(io, 0, kI2c + 4, address);
        return (UINT8)bar(io, 0, kI2c + 4);
    }
    static UINT8 spd(EFI_PCI_IO_PROTOCOL *io, UINT8 at)
    {
        i2c(io, 2, 0x77u << 24 | 6); // the mux's channel 6 puts the SPD at 0x50
        return i2c(io, 1, 0x50u << 24 | (UINT32)at << 16);
    }
    std::string dir;
};

const char *const kBoard =
    "asic 0xB 128 C 0x4000B22 5 1 200 0 0\n"
    "region 1 0x400000\n"
    "word 1 0x30504 0x00F10000 # memory field 15, memory option\n"
    "region 2 0x8000000 fill 0xA5\n"
    "word 2 0x1000 0xCAFEF00D\n"
    "spd 0 0x92 0x10 0x0B\n"
    "spd 127 0x3C\n";

// One board file: the model and the ASIC on the PCI side give the same identity and contents.
TEST_F(AsicBoard, OneBoardFileStandsForBothSides)
{
    std::string path = file("asic.board", kBoard), error;
    asicsim::Model model;
    ASSERT_TRUE(model.load(path, &error)) << error;
    const asicsim::Asic &a = *model.asics.at(0);
    ASSERT_TRUE(UefiSimAsicLoadBoard(path, &error)) << error;
    EFI_PCI_IO_PROTOCOL *io = attach();
    ASSERT_NE(nullptr, io);

    UINT32 id = 0;
    ASSERT_EQ(EFI_SUCCESS, io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, &id));
    EXPECT_EQ(0xBu, a.kind);
    EXPECT_EQ(0x1128u, id >> 16) << "kind 0xB is the second variant";
    EXPECT_EQ(a.revNumber, bar(io, 0, 0x30000));
    EXPECT_EQ(a.boardId, (bar(io, 0, 0x30004) >> 16) & 0xF);
    UINT32 straps = 0;
    ASSERT_TRUE(a.domain(1)->read(0x30504, &straps, 4));
    EXPECT_EQ(straps, bar(io, 0, 0x30504) & 0xF10000);
    for (UINT32 at : {0x1000u, 0x0u, 0x3FFFFFCu}) {
        UINT32 want = 0;
        ASSERT_TRUE(a.domain(2)->read(at, &want, 4));
        EXPECT_EQ(want, bar(io, 1, at)) << std::hex << at;
    }
    for (UINT8 at : {0, 1, 2, 3, 127})
        EXPECT_EQ(a.spd[at], spd(io, at)) << int(at);
    // BAR 1 is the model's memory: writes land in its region, and a write a byte wide merges.
    barWrite(io, 1, 0x2000, 0x12345678);
    UINT8 b = 0x9A;
    ASSERT_EQ(EFI_SUCCESS, io->Mem.Write(io, EfiPciIoWidthUint8, 1, 0x1001, 1, &b));
    asicsim::Model *live = UefiSimAsicModel();
    ASSERT_NE(nullptr, live);
    UINT32 got[2] = {};
    ASSERT_TRUE(live->asics.at(0)->domain(2)->read(0x2000, &got[0], 4));
    ASSERT_TRUE(live->asics.at(0)->domain(2)->read(0x1000, &got[1], 4));
    EXPECT_EQ(0x12345678u, got[0]);
    EXPECT_EQ(0xCAFE9A0Du, got[1]);
    // BAR 1 ends at 64 MiB although the region goes on.
    UINT32 v = 0;
    EXPECT_EQ(EFI_UNSUPPORTED, io->Mem.Read(io, EfiPciIoWidthUint32, 1, 0x4000000, 1, &v));
    // the next attach reads the board file again
    UefiSimStop();
    io = attach();
    ASSERT_NE(nullptr, io);
    EXPECT_EQ(0xA5A5A5A5u, bar(io, 1, 0x2000));
}

// Without a board file the model is made of the options, which the PCI side shows as before.
TEST_F(AsicBoard, WithoutABoardFileTheOptionsHold)
{
    UefiSimAsicOptions o;
    o.DeviceId = 0x1128;
    o.BoardField = 2;
    o.ChipRevision = 0x4000B05;
    o.MemoryField = 7;
    o.MemoryOption = false;
    UefiSimAsicConfigure(o);
    UefiSimSpdWrite(0, {0x80, 0x08});
    EFI_PCI_IO_PROTOCOL *io = attach();
    ASSERT_NE(nullptr, io);
    UINT32 id = 0;
    ASSERT_EQ(EFI_SUCCESS, io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, &id));
    EXPECT_EQ(0x1128u, id >> 16);
    EXPECT_EQ(0x4000B05u, bar(io, 0, 0x30000));
    EXPECT_EQ(2u, (bar(io, 0, 0x30004) >> 16) & 0xF);
    barWrite(io, 0, 0x30504, 0xFFFFFFFF);
    EXPECT_EQ(0xFF0EFFFFu | 7u << 20, bar(io, 0, 0x30504)) << "the straps stay";
    EXPECT_EQ(0x08, spd(io, 1));
    asicsim::Model *m = UefiSimAsicModel();
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(1u, m->asics.size());
    EXPECT_EQ(0xBu, m->asics[0]->kind);
    EXPECT_EQ(0x4000B05u, m->asics[0]->revNumber);
    EXPECT_EQ(2u, m->asics[0]->boardId);
    EXPECT_EQ(0x80, m->asics[0]->spd[0]);
    UefiSimSpdWrite(0, {0, 0});
}

// Boards the ASIC cannot stand on are refused with their fault, and the options stay.
TEST_F(AsicBoard, RefusedBoards)
{
    const struct {
        const char *text, *fault;
    } cases[] = {
        {"# nothing\n", "no asic"},
        {"asic 0xC 64 A 1 4 0 0 0 0\nregion 2 0x100000\n", "memory domain 2 is smaller than BAR 1"},
        {"asic 0xC 64 A 1 4 0 0 0 0\nregion 1 0x1000\n", "register domain 1 is smaller than BAR 0"},
        {"asic 0xC 64 A 1 4 0 0 0 0\nword 2 0 1\n", ":2: word outside the regions"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(UefiSimAsicLoadBoard(file("bad.board", c.text), &error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.fault)) << error;
        EXPECT_EQ("", UefiSimAsicConfiguration().BoardFile);
    }
    std::string error;
    EXPECT_FALSE(UefiSimAsicLoadBoard(dir + "/missing.board", &error));
    // a board file that goes bad before the attach leaves the ASIC out
    std::string path = file("asic.board", "asic 0xC 64 A 1 4 0 0 0 0\n");
    ASSERT_TRUE(UefiSimAsicLoadBoard(path, &error)) << error;
    file("asic.board", "asic 0xC 64 A\n");
    EXPECT_EQ(nullptr, attach());
    EXPECT_EQ(nullptr, UefiSimAsicModel());
    UINT32 v = 0;
    EXPECT_FALSE(UefiSimAsicMemoryRead(0, &v, 4));
}

// preboot-boot --asic-board: the board file's ASIC is the one the preboot drivers bind (the
// EEPROM store needs the bus driver's I2C), and a board file that does not read stops the boot.
TEST_F(AsicBoard, PrebootBootFitsTheBoardFile)
{
    const struct {
        const char *board, *said;
        int status;
    } cases[] = {
        {"asic 0xC 64 A 0x4000B10 4 0 0 0 0\n", "Logical Capacity: 17142", 0},
        {"asic 0x1131 64 A 1 4 0 0 0 0\n", "IcbVariable protocol not found", 1},
        {"asic 0xC 64\n", "asic.board:1: asic takes nine values", 1},
    };
    std::string script = file("script", "nvmgmt icb stat\n");
    for (const auto &c : cases) {
        std::string board = file("asic.board", c.board);
        std::filesystem::remove_all(dir + "/root");
        std::string cmd = std::string(PREBOOT_BOOT) + " --root " + dir + "/root --asic-board " + board + " --shell " +
                          script + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, p);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int st = pclose(p);
        ASSERT_TRUE(WIFEXITED(st)) << out;
        EXPECT_EQ(c.status, WEXITSTATUS(st)) << c.board << out;
        EXPECT_NE(std::string::npos, out.find(c.said)) << c.board << out;
    }
}

} // namespace
