// The formatter board: the flash part's rules through the SPI controller, the chipset's
// registers, the firmware volumes in the flash and the switch to runtime.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "UefiSimBoard.h"

namespace {

// Drives a simulated board the way firmware drivers would and checks what the flash part, the
// chipset registers and the firmware volumes answer. The fixture boots a core on a flash file in a
// fresh temporary directory, and its helpers turn register accesses through the CPU I/O protocol
// into SPI cycles. For a change to the flash, setUpController loads the opcode menu, enableWrites
// lifts the two write locks, and cycle runs one command and waits on the virtual clock. A test
// that needs another part, another image or a restart stops the core before it boots again, and
// then repeats the SPI setup it needs.
EFI_GUID kCpuIo = EFI_CPU_IO_PROTOCOL_GUID;
EFI_GUID kFvb = EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID;
EFI_GUID kFv = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
EFI_GUID kDxe = DXE_SERVICES_TABLE_GUID;
// Base of the SPI controller's registers: status at +0 and control at +2, both 16 bits wide, the
// flash address at +4 and the data bytes from +8.
const UINT64 kSpi = 0xFED1F020;

// Fixture with a private flash file for each test. The protocol pointers belong to the current
// boot, and boot() replaces them all.
class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char t[] = "/tmp/uefiboard-XXXXXX";
        ASSERT_TRUE(mkdtemp(t));
        dir = t;
        flash = dir + "/spiflash.bin";
        boot();
    }
    void TearDown() override
    {
        // The core goes first, because it holds the flash file open and locked until it stops.
        UefiSimStop();
        std::filesystem::remove_all(dir);
    }
    // Starts a core and fits the flash file as its board. Attaching a second board to a running
    // core is refused, so a test that calls this again stops the old core first. A failed ASSERT
    // leaves this helper but not the test that called it.
    void boot(const UefiSimFlashOptions &o = UefiSimFlashOptions())
    {
        st = UefiSimStart();
        bs = st->BootServices;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachBoard(flash, o));
        ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&kCpuIo, nullptr, (VOID **)&io));
    }
    UINT32 mem(UINT64 a, EFI_CPU_IO_PROTOCOL_WIDTH w = EfiCpuIoWidthUint32)
    {
        // Starting from zero keeps the upper bytes clear when the read is 8 or 16 bits wide. The
        // status is dropped, so callers judge by the value alone.
        UINT32 v = 0;
        io->Mem.Read(io, w, a, 1, &v);
        return v;
    }
    // A narrow width sends the low bytes of v, so one helper serves registers of 8, 16 and 32
    // bits.
    void memw(UINT64 a, UINT32 v, EFI_CPU_IO_PROTOCOL_WIDTH w = EfiCpuIoWidthUint32) { io->Mem.Write(io, w, a, 1, &v); }
    UINT32 port(UINT32 p, EFI_CPU_IO_PROTOCOL_WIDTH w = EfiCpuIoWidthUint32)
    {
        UINT32 v = 0;
        io->Io.Read(io, w, p, 1, &v);
        return v;
    }
    void portw(UINT32 p, UINT32 v, EFI_CPU_IO_PROTOCOL_WIDTH w = EfiCpuIoWidthUint32) { io->Io.Write(io, w, p, 1, &v); }

    // One controller cycle as a driver runs it: the opcode menu of the board, access asked for
    // and granted, the cycle, then the wait for it.
    void setUpController()
    {
        // Two prefix opcodes, 0x06 in the low byte and 0x50 in the high one. Bit 3 of a control
        // word picks between them: 0x4006 sends 0x06, 0x406E sends 0x50.
        memw(kSpi + 0x54, 0x5006, EfiCpuIoWidthUint16);
        memw(kSpi + 0x56, 0xD23B, EfiCpuIoWidthUint16);
        // The menu is read from the lowest byte up, and bits 4 to 6 of a control word give the
        // entry. Entries 0 to 3 are 0x02 program, 0x03 read, 0xD8 64 KiB erase and 0x05 read
        // status. Control 0x26 thus picks entry 2, the large erase.
        memw(kSpi + 0x58, 0x05D80302);
        // Entries 4 to 7 are 0x9F, 0x9F, 0x01 and 0x20. Control 0x406E picks entry 6, the status
        // write, and 0x76 picks entry 7, the 4 KiB erase.
        memw(kSpi + 0x5C, 0x20019F9F);
        // Bit 0 asks for access to the controller. Without the grant a later go does nothing.
        memw(kSpi + 2, 1, EfiCpuIoWidthUint16);
    }
    // Runs one command. Bits 8 to 13 of control hold the data length less one, so a caller that
    // passes out must set them to match: four bytes need 3 << 8. True means that the busy bit is
    // clear, not that the part carried out the command.
    bool cycle(UINT16 control, UINT32 address, const std::vector<UINT8> &out = {}, std::vector<UINT8> *in = nullptr)
    {
        memw(kSpi + 4, address);
        for (size_t i = 0; i < out.size(); ++i)
            memw(kSpi + 8 + i, out[i], EfiCpuIoWidthUint8);
        // The go is written last, when address and data are in place. Or-ing in bit 0 keeps the
        // access request up, since a control write without it gives the grant back.
        memw(kSpi + 2, control | 1, EfiCpuIoWidthUint16);
        // Stall moves the virtual clock, which is what lets the cycle end. The bound turns a cycle
        // that hangs into a false result instead of an endless loop.
        for (int i = 0; i < 100000 && (mem(kSpi, EfiCpuIoWidthUint16) & 1); ++i)
            bs->Stall(1);
        if (in) {
            // For control 0x5356 the field is 0x13, so 20 bytes are fetched.
            UINT32 n = ((control >> 8) & 0x3F) + 1;
            in->resize(n);
            for (UINT32 i = 0; i < n; ++i)
                (*in)[i] = (UINT8)mem(kSpi + 8 + i, EfiCpuIoWidthUint8);
        }
        return !(mem(kSpi, EfiCpuIoWidthUint16) & 1);
    }
    UINT8 status()
    {
        // cycle resizes s to one byte, because the length field of 0x4032 is zero, so s[0] exists
        // even if the cycle did not run.
        std::vector<UINT8> s;
        cycle(0x4032, 0, {}, &s);
        return s[0];
    }
    // Polls the part's own busy bit through status reads. These are SPI cycles too and end up in
    // the cycle log, so a test that inspects the log copies it first.
    void waitReady()
    {
        for (int i = 0; i < 100000 && (status() & 1); ++i)
            bs->Stall(1);
    }
    void enableWrites()
    {
        // Two locks stand before a write: this chipset bit, without which the controller drops
        // programs, and the part's protection bits, which the status write of zero below clears.
        memw(0xE0000000 + (31 << 15) + 0xDC, 1, EfiCpuIoWidthUint8);
        cycle(0x406E, 0, {0});
        waitReady();
    }
    std::vector<UINT8> readFlash(UINT32 at, UINT32 n)
    {
        std::vector<UINT8> out, piece;
        while (out.size() < n) {
            // The six length bits allow 64 bytes a cycle, so longer reads are split: 100 bytes
            // become 64 and then 36.
            UINT32 k = n - (UINT32)out.size() > 64 ? 64 : n - (UINT32)out.size();
            cycle((UINT16)(((k - 1) << 8) | 0x4016), at + (UINT32)out.size(), {}, &piece);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }

    std::string dir, flash;
    EFI_SYSTEM_TABLE *st = nullptr;
    EFI_BOOT_SERVICES *bs = nullptr;
    EFI_CPU_IO_PROTOCOL *io = nullptr;
};

TEST_F(Board, FlashPartIdentifiesAndKeepsTheMediumsRules)
{
    setUpController();
    std::vector<UINT8> id;
    // Control 0x5356 picks menu entry 5, opcode 0x9F, with a length of 20.
    ASSERT_TRUE(cycle(0x5356, 0, {}, &id));
    ASSERT_EQ(20u, id.size());
    EXPECT_EQ((std::vector<UINT8>{0x20, 0x20, 0x15, 0x00}), std::vector<UINT8>(id.begin(), id.begin() + 4));
    EXPECT_EQ(0x1C, status() & 0x1C) << "protected after power-up";

    const UINT32 at = 0x1F0000; // erased in the default image? make it so
    // The chipset lock is opened by itself, so that the part's protection bits are what stops the
    // erase.
    memw(0xE0000000 + (31 << 15) + 0xDC, 1, EfiCpuIoWidthUint8);
    cycle(0x26, at); // a 64 KiB erase of a protected part is ignored
    // This needs an image that is not blank here. Otherwise an erase that wrongly worked would go
    // unseen.
    EXPECT_NE(std::vector<UINT8>(64, 0xFF), readFlash(at, 64));
    enableWrites();
    EXPECT_EQ(0, status() & 0x1C);
    // Written by hand because cycle() would wait for the end, and the checks below need the erase
    // still running.
    memw(kSpi + 4, at);
    memw(kSpi + 2, 0x26 | 1, EfiCpuIoWidthUint16); // the erase, not waited for
    EXPECT_EQ(1u, mem(kSpi, EfiCpuIoWidthUint16) & 1) << "the atomic cycle lasts while the part is busy";
    EXPECT_EQ(1, UefiSimFlashStatus() & 1);
    UINT32 ignored = UefiSimFlashIgnoredCommands();
    {
        // a cycle during a cycle is not started
        UefiSimSpiClearCycles();
        // A read with its go bit. Both the cycle log and the part's count of ignored commands must
        // stay as they were, so the controller itself turned it away.
        memw(kSpi + 2, 0x4012 | 1, EfiCpuIoWidthUint16);
        EXPECT_TRUE(UefiSimSpiCycles().empty());
    }
    EXPECT_EQ(ignored, UefiSimFlashIgnoredCommands());
    for (int i = 0; i < 100000 && (mem(kSpi, EfiCpuIoWidthUint16) & 1); ++i)
        bs->Stall(1);
    // The clock counts 100 ns ticks, so 10000 of them are 1 ms.
    EXPECT_GE(UefiSimNow(), 10000u) << "a 64 KiB erase takes a millisecond";
    EXPECT_EQ(0, UefiSimFlashStatus() & 1);
    EXPECT_EQ(std::vector<UINT8>(64, 0xFF), readFlash(at, 64));
    // The last 64 bytes of the block, up to 0x1FFFFF, show that the erase reached its end.
    EXPECT_EQ(std::vector<UINT8>(64, 0xFF), readFlash(at + 0xFFC0, 64));

    // a program only clears bits
    cycle(0x4006 | (3 << 8), at, {0x0F, 0xF0, 0x55, 0xAA});
    waitReady();
    // The second program is ANDed with the first: 0x0F & 0xF1 is 0x01 and 0xF0 & 0x1F is 0x10. The
    // next two bytes are not addressed and keep 0x55 and 0xAA.
    cycle(0x4006 | (1 << 8), at, {0xF1, 0x1F});
    waitReady();
    EXPECT_EQ((std::vector<UINT8>{0x01, 0x10, 0x55, 0xAA}), readFlash(at, 4));
    // a program that runs past its page wraps to the page's start
    cycle(0x4006 | (3 << 8), at + 0x1FE, {1, 2, 3, 4});
    waitReady();
    EXPECT_EQ((std::vector<UINT8>{1, 2}), readFlash(at + 0x1FE, 2));
    EXPECT_EQ((std::vector<UINT8>{3, 4}), readFlash(at + 0x100, 2));
    // a 4 KiB erase takes its sector only
    cycle(0x4006, at + 0x1000, {0});
    waitReady();
    // An address inside the sector erases it from its start, so the bytes at offset 0 come back as
    // 0xFF.
    cycle(0x76, at + 0x10);
    waitReady();
    EXPECT_EQ(std::vector<UINT8>(4, 0xFF), readFlash(at, 4));
    EXPECT_EQ(std::vector<UINT8>{0}, readFlash(at + 0x1000, 1));
    // and the file holds what the part holds
    std::vector<UINT8> all = UefiSimFlashContents();
    EXPECT_EQ(0x00, all[at + 0x1000]);
}

TEST_F(Board, ProgramsNeedWritesEnabledAndWriteEnable)
{
    setUpController();
    enableWrites();
    const UINT32 at = 0x1F8000;
    cycle(0x26, at);
    waitReady();
    // With the chipset lock closed again, the cycle is still logged but marked as dropped, and the
    // flash keeps 0xFF.
    memw(0xE0000000 + (31 << 15) + 0xDC, 0, EfiCpuIoWidthUint8);
    UefiSimSpiClearCycles();
    cycle(0x4006, at, {0x00});
    ASSERT_EQ(1u, UefiSimSpiCycles().size());
    EXPECT_TRUE(UefiSimSpiCycles()[0].Dropped);
    EXPECT_EQ(std::vector<UINT8>{0xFF}, readFlash(at, 1));
    memw(0xE0000000 + (31 << 15) + 0xDC, 1, EfiCpuIoWidthUint8);
    // The read just made was logged as well, so the log is emptied before the next program.
    UefiSimSpiClearCycles();
    cycle(0x4006, at, {0x00});
    // Copied before waitReady, whose status reads would otherwise become the last entries.
    std::vector<UefiSimSpiCycle> c = UefiSimSpiCycles();
    EXPECT_EQ(0x02, c.back().Opcode);
    EXPECT_EQ(0x06, c.back().Prefix);
    EXPECT_EQ(at, c.back().Address);
    waitReady();
    // the program took the write enable: a program without the prefix is ignored
    cycle(0x4002, at + 1, {0x00});
    waitReady();
    EXPECT_EQ((std::vector<UINT8>{0x00, 0xFF}), readFlash(at, 2));
}

TEST_F(Board, AccessIsGrantedUnlessAnotherMasterHoldsTheController)
{
    setUpController();
    // Bit 1 of the status is the grant. It follows the request bit in the control register.
    EXPECT_EQ(2, mem(kSpi, EfiCpuIoWidthUint16) & 2);
    memw(kSpi + 2, 0, EfiCpuIoWidthUint16);
    EXPECT_EQ(0, mem(kSpi, EfiCpuIoWidthUint16) & 2);
    UefiSimSpiRefuseGrant(true);
    memw(kSpi + 2, 1, EfiCpuIoWidthUint16);
    EXPECT_EQ(0, mem(kSpi, EfiCpuIoWidthUint16) & 2);
    UefiSimSpiClearCycles();
    // cycle() asks for access again by itself, so the empty log is due to the refusal and not to a
    // missing request.
    cycle(0x4032, 0);
    EXPECT_TRUE(UefiSimSpiCycles().empty()) << "a go without the grant does nothing";
}

TEST_F(Board, BytePartsTakeOneByteAProgram)
{
    // SetUp has already fitted the default part, so that core has to go before another part can be
    // fitted.
    UefiSimStop();
    UefiSimFlashOptions o;
    o.Jedec[0] = 0xBF;
    o.Jedec[1] = 0x25;
    o.Jedec[2] = 0x41;
    o.ByteProgram = true;
    boot(o);
    setUpController();
    enableWrites();
    const UINT32 at = 0x1F8000;
    cycle(0x26, at);
    waitReady();
    // Two bytes are sent, but a part of this kind stores the first and leaves the second erased.
    cycle(0x4006 | (1 << 8), at, {0x11, 0x22});
    waitReady();
    EXPECT_EQ((std::vector<UINT8>{0x11, 0xFF}), readFlash(at, 2));
}

TEST_F(Board, PowerCutStopsAtTheChosenByte)
{
    setUpController();
    enableWrites();
    const UINT32 at = 0x1F8000;
    cycle(0x26, at);
    waitReady();
    // The count is in bytes changed: of the eight programmed below, three become zero. Reads still
    // work after the cut.
    UefiSimFlashCutAfter(3);
    cycle(0x4006 | (7 << 8), at, {0, 0, 0, 0, 0, 0, 0, 0});
    waitReady();
    EXPECT_TRUE(UefiSimFlashIsCut());
    EXPECT_EQ((std::vector<UINT8>{0, 0, 0, 0xFF, 0xFF}), readFlash(at, 5));
    cycle(0x4006, at + 10, {0});
    EXPECT_EQ(std::vector<UINT8>{0xFF}, readFlash(at + 10, 1)) << "nothing changes once power is gone";
    // an erase cut half-way leaves its first bytes erased
    UefiSimStop();
    boot();
    setUpController();
    enableWrites();
    // Four zeros across the coming cut, at offsets 98 to 101. They are written before the cut is
    // armed, so that they do not use up its count.
    cycle(0x4006 | (3 << 8), at + 98, {0, 0, 0, 0});
    waitReady();
    UefiSimFlashCutAfter(100);
    cycle(0x76, at);
    waitReady();
    // The erase got through offsets 0 to 99, so 98 and 99 are 0xFF while 100 and 101 keep their
    // zeros.
    EXPECT_EQ((std::vector<UINT8>{0xFF, 0xFF, 0, 0}), readFlash(at + 98, 4));
}

TEST_F(Board, ChipsetRegisters)
{
    // Configuration space in memory: the device number is shifted left by 15, so device 31 starts
    // at 0xE00F8000.
    const UINT64 lpc = 0xE0000000 + (31 << 15);
    EXPECT_EQ(0x401u, mem(lpc + 0x40));
    EXPECT_EQ(0x481u, mem(lpc + 0x48));
    EXPECT_EQ(0xFFFFFFFFu, mem(0xE0000000 + (30 << 15))) << "no device 30";
    // The same registers through the port pair. Bit 31 enables the access and the device goes in
    // at bit 11, which gives 0x8000F840 here.
    portw(0xCF8, 0x80000000u | (31 << 11) | 0x40);
    EXPECT_EQ(0x401u, port(0xCFC));
    portw(0xCF8, 0x80000000u | (31 << 11) | 0xDC);
    portw(0xCFC, 1, EfiCpuIoWidthUint8);
    // One byte written through the ports has to show in the simulator's own state and in the
    // memory window.
    EXPECT_EQ(1, UefiSimBiosControl());
    EXPECT_EQ(1u, mem(lpc + 0xDC, EfiCpuIoWidthUint8));
    memw(lpc + 0x40, 0x12345678); // fixed by the board
    EXPECT_EQ(0x401u, mem(lpc + 0x40));

    EXPECT_EQ(1u, port(0x430) & 1) << "SMIs enabled after reset";
    portw(0x430, 0);
    EXPECT_EQ(0u, UefiSimSmiEnable());

    struct Case {
        UINT32 straps, level;
    } cases[] = {{0, 0}, {4, 0x10}, {5, 0x14}, {7, 0x1C}, {8, 0x20}, {15, 0x3C}};
    // The straps appear two bits up in the port: 5 reads as 0x14 and 15 as 0x3C.
    for (auto &c : cases) {
        UefiSimBoardSetStraps(c.straps);
        EXPECT_EQ(c.level, port(0x48C)) << c.straps;
    }
    // the refresh toggle of port 0x61 changes every 15 us
    UINT32 first = port(0x61, EfiCpuIoWidthUint8) & 0x10, changes = 0, last = first;
    UINT64 t0 = UefiSimNow();
    // The reads themselves move the clock. Sixty of them take 60 us, 600 ticks, in which a bit
    // that flips every 15 us changes four times.
    for (int i = 0; i < 60; ++i) {
        UINT32 v = port(0x61, EfiCpuIoWidthUint8) & 0x10;
        changes += v != last;
        last = v;
    }
    EXPECT_EQ(600u, UefiSimNow() - t0) << "each read takes 1 us";
    EXPECT_EQ(4u, changes);
}

TEST_F(Board, StrapsStayWithTheBoardAcrossBoots)
{
    UefiSimBoardSetStraps(5);
    UefiSimStop();
    boot();
    EXPECT_EQ(0x14u, port(0x48C));
    // Straps outlive UefiSimStop and TearDown does not clear them, so they are put back by hand.
    UefiSimBoardSetStraps(0);
}

TEST_F(Board, VolumesInTheFlash)
{
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateHandleBuffer(ByProtocol, &kFvb, nullptr, &n, &hs));
    EXPECT_EQ(2u, n) << "the NVRAM volume and the main volume";
    EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *nv = nullptr;
    for (UINTN i = 0; i < n; ++i) {
        EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *f = nullptr;
        bs->HandleProtocol(hs[i], &kFvb, (VOID **)&f);
        UINT8 h[64];
        UINTN len = sizeof h;
        ASSERT_EQ(EFI_SUCCESS, f->Read(f, 0, 0, &len, h));
        // The GUID at offset 16 of a volume header names the kind of volume. This finds the NVRAM
        // volume whatever the order of the handles.
        if (memcmp(h + 16, &UefiSimVarStoreVolume, 16) == 0)
            nv = f;
    }
    bs->FreePool(hs);
    ASSERT_NE(nullptr, nv);
    UINTN bsz = 0, blocks = 0;
    ASSERT_EQ(EFI_SUCCESS, nv->GetBlockSize(nv, 0, &bsz, &blocks));
    EXPECT_EQ(0x10000u, bsz);
    EXPECT_EQ(4u, blocks);
    EFI_PHYSICAL_ADDRESS pa = 0;
    nv->GetPhysicalAddress(nv, &pa);
    // The volume sits at offset 0x010000 of the flash, which is mapped from 0xFFE00000.
    EXPECT_EQ(0xFFE10000ull, pa);

    // block access keeps the flash's rules and the block's end
    UINT8 data[4] = {0x0F, 0x0F, 0x0F, 0x0F}, back[4];
    UINTN len = 4;
    ASSERT_EQ(EFI_SUCCESS, nv->Write(nv, 1, 100, &len, data));
    UINT8 more[4] = {0xF1, 0xF1, 0xF1, 0xF1};
    ASSERT_EQ(EFI_SUCCESS, nv->Write(nv, 1, 100, &len, more));
    ASSERT_EQ(EFI_SUCCESS, nv->Read(nv, 1, 100, &len, back));
    // 0x0F & 0xF1 is 0x01: block writes clear bits just as programs do.
    EXPECT_EQ(0x01, back[0]);
    len = 8;
    UINT8 big[8] = {0};
    // From 0xFFFC four bytes are left in the 64 KiB block. The call fails and reports those four
    // in len.
    EXPECT_EQ(EFI_BAD_BUFFER_SIZE, nv->Write(nv, 1, 0xFFFC, &len, big));
    EXPECT_EQ(4u, len);
    // The casts matter because the arguments are variadic: a plain int would not have the width
    // that the callee reads.
    ASSERT_EQ(EFI_SUCCESS, nv->EraseBlocks(nv, (EFI_LBA)1, (UINTN)1, EFI_LBA_LIST_TERMINATOR));
    len = 4;
    nv->Read(nv, 1, 100, &len, back);
    EXPECT_EQ(0xFF, back[0]);
    // Blocks 3 and 4 are asked for, but the last of the four blocks is number 3.
    EXPECT_EQ(EFI_INVALID_PARAMETER, nv->EraseBlocks(nv, (EFI_LBA)3, (UINTN)2, EFI_LBA_LIST_TERMINATOR));

    // the flash map file of the main volume
    EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&kFv, nullptr, (VOID **)&fv));
    VOID *buf = nullptr;
    UINTN size = 0;
    UINT8 type = 0;
    UINT32 attr = 0, auth = 0;
    ASSERT_EQ(EFI_SUCCESS, fv->ReadFile(fv, &UefiSimFlashMapFile, &buf, &size, &type, &attr, &auth));
    std::vector<UINT8> map = UefiSimFlashMap(UefiSimFirmware());
    // ReadFile returns the section with its 4-byte header, whose last byte is the type.
    // ReadSection below returns the contents without it.
    ASSERT_EQ(map.size() + 4, size);
    EXPECT_EQ(0, memcmp((UINT8 *)buf + 4, map.data(), map.size()));
    EXPECT_EQ(EFI_SECTION_RAW, ((UINT8 *)buf)[3]);
    bs->FreePool(buf);
    // A null pointer asks the service to allocate, so the freed address must not be passed in
    // again.
    buf = nullptr;
    ASSERT_EQ(EFI_SUCCESS, fv->ReadSection(fv, &UefiSimFlashMapFile, EFI_SECTION_RAW, 0, &buf, &size, &auth));
    EXPECT_EQ(map.size(), size);
    bs->FreePool(buf);
    UINT32 key = 0;
    EFI_GUID name;
    UINT8 any = 0;
    UINTN fsize = 0;
    int files = 0;
    while (fv->GetNextFile(fv, &key, &any, &name, &attr, &fsize) == EFI_SUCCESS) {
        ++files;
        // Type 0 matches any file, but the call stores the type it found here. Without the reset
        // the search would narrow to that type.
        any = 0;
    }
    EXPECT_EQ(2, files);
    EFI_GUID missing = {1, 2, 3, {4}};
    EXPECT_EQ(EFI_NOT_FOUND, fv->ReadFile(fv, &missing, &buf, &size, &type, &attr, &auth));
}

TEST_F(Board, AnUpdateChangesTheFlashMapAndALostNvramHeaderIsRemade)
{
    UefiSimFirmware next;
    next.Version = "2.0.0";
    std::vector<UINT8> image = UefiSimBuildFirmware(next);
    // The signature of a volume header is at offset 40, so one byte is enough to spoil it.
    image[0x010000 + 40] = 0; // the NVRAM volume's signature gone
    UefiSimStop();
    FILE *f = fopen(flash.c_str(), "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    boot();
    EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&kFv, nullptr, (VOID **)&fv));
    VOID *buf = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    ASSERT_EQ(EFI_SUCCESS, fv->ReadSection(fv, &UefiSimFlashMapFile, EFI_SECTION_RAW, 0, &buf, &size, &auth));
    // The flash map holds the firmware version at offset 40.
    EXPECT_STREQ("2.0.0", (const char *)buf + 40);
    bs->FreePool(buf);
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateHandleBuffer(ByProtocol, &kFvb, nullptr, &n, &hs));
    bs->FreePool(hs);
    EXPECT_EQ(2u, n);
    std::vector<UINT8> now = UefiSimFlashContents();
    EXPECT_EQ(0, memcmp(now.data() + 0x010000 + 16, &UefiSimVarStoreVolume, 16));
}

TEST_F(Board, TheFlashFileIsLockedWhileACoreHoldsIt)
{
    int fd = open(flash.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A lock taken through a second open conflicts even within one process. LOCK_NB makes the call
    // fail at once instead of waiting for a core that this thread would have to stop.
    EXPECT_NE(0, flock(fd, LOCK_EX | LOCK_NB));
    UefiSimStop();
    EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB)) << "free once the core stopped";
    UefiSimStart();
    // The test now holds the lock itself. Closing fd releases it, and the next attach succeeds.
    EXPECT_EQ(EFI_ACCESS_DENIED, UefiSimAttachBoard(flash));
    close(fd);
    EXPECT_EQ(EFI_SUCCESS, UefiSimAttachBoard(flash));
    EXPECT_EQ(EFI_ALREADY_STARTED, UefiSimAttachBoard(flash));
    UefiSimStop();
    truncate(flash.c_str(), 4096);
    UefiSimStart();
    EXPECT_EQ(EFI_BAD_BUFFER_SIZE, UefiSimAttachBoard(flash));
}

// ---- Runtime ----

int g_exits, g_virtuals;
VOID *g_window;
VOID EFIAPI onExit(EFI_EVENT, VOID *) { ++g_exits; }
// Runs during the address change, the one time ConvertPointer works here, and moves g_window in
// place to its virtual address.
VOID EFIAPI onVirtual(EFI_EVENT, VOID *)
{
    ++g_virtuals;
    UefiSimSystemTable()->RuntimeServices->ConvertPointer(0, &g_window);
}

TEST_F(Board, ExitBootServicesAndVirtualAddresses)
{
    DXE_SERVICES *dxe = nullptr;
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
        if (memcmp(&st->ConfigurationTable[i].VendorGuid, &kDxe, 16) == 0)
            dxe = (DXE_SERVICES *)st->ConfigurationTable[i].VendorTable;
    ASSERT_NE(nullptr, dxe);
    // The window runs from 0xFED1C000 to 0xFED1FFFF and so covers the SPI registers. Its runtime
    // attribute keeps it reachable after the switch.
    ASSERT_EQ(EFI_SUCCESS, dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFED1C000, 0x4000,
                                               EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
    EXPECT_EQ(EFI_ACCESS_DENIED,
              dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFED1D000, 0x1000, EFI_MEMORY_UC));
    ASSERT_EQ(EFI_SUCCESS, dxe->SetMemorySpaceAttributes(0xFED1C000, 0x4000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
    EFI_EVENT e1, e2, e3;
    EFI_GUID group = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, onExit, nullptr, &e1));
    // The same moment subscribed to by group GUID instead of by event type. Both ways must fire.
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, onExit, nullptr, &group, &e2));
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, onVirtual, nullptr, &e3));
    g_exits = g_virtuals = 0;
    g_window = (VOID *)(uintptr_t)kSpi;

    UINTN size = 0, key = 0, dsize = 0;
    UINT32 ver = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, bs->GetMemoryMap(&size, nullptr, &key, &dsize, &ver));
    std::vector<EFI_MEMORY_DESCRIPTOR> map(size / sizeof(EFI_MEMORY_DESCRIPTOR));
    ASSERT_EQ(EFI_SUCCESS, bs->GetMemoryMap(&size, map.data(), &key, &dsize, &ver));
    ASSERT_EQ(1u, map.size()) << "the runtime window";
    VOID *p = nullptr;
    // The allocation alters the memory map, which makes the key obtained above stale.
    bs->AllocatePool(EfiBootServicesData, 8, &p);
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->ExitBootServices(UefiSimCoreImage(), key)) << "the map changed";
    bs->FreePool(p);
    ASSERT_EQ(EFI_SUCCESS, UefiSimExitBootServices());
    // Two and not four: the refused exit above ran no notifications.
    EXPECT_EQ(2, g_exits);
    EXPECT_TRUE(UefiSimAtRuntime());
    // The death test runs in a child process, so this one carries on at runtime.
    EXPECT_DEATH(bs->AllocatePool(EfiBootServicesData, 8, &p), "after ExitBootServices");

    // registers through the window before and after the switch
    io->Mem.Write(io, EfiCpuIoWidthUint32, kSpi + 4, 1, &key);
    ASSERT_EQ(EFI_SUCCESS, UefiSimSetVirtualAddressMap(0x80000000ull));
    EXPECT_EQ(1, g_virtuals);
    // The map moves addresses down by 0x80000000, which takes the window to 0x7ED1F020.
    EXPECT_EQ((UINT64)kSpi - 0x80000000ull, (UINT64)(uintptr_t)g_window);
    UINT32 faults = UefiSimMmioFaults();
    UINT32 v = 0;
    io->Mem.Read(io, EfiCpuIoWidthUint32, kSpi + 4, 1, &v);
    EXPECT_EQ(faults + 1, UefiSimMmioFaults()) << "the physical address is gone";
    EXPECT_EQ(0xFFFFFFFFu, v);
    // Same register, new address: it returns the value stored before the switch and adds no fault,
    // as the count of two further down confirms.
    io->Mem.Read(io, EfiCpuIoWidthUint32, (UINT64)(uintptr_t)g_window + 4, 1, &v);
    EXPECT_EQ((UINT32)key, v);
    io->Mem.Read(io, EfiCpuIoWidthUint32, 0xE0000000ull + (31 << 15) + 0x40, 1, &v);
    EXPECT_EQ(faults + 2, UefiSimMmioFaults()) << "the configuration window is the boot's";
    EXPECT_EQ(EFI_UNSUPPORTED, st->RuntimeServices->SetVirtualAddressMap(0, sizeof(EFI_MEMORY_DESCRIPTOR), 1, nullptr));
    VOID *q = g_window;
    EXPECT_EQ(EFI_UNSUPPORTED, st->RuntimeServices->ConvertPointer(0, &q)) << "only during the change";
}

} // namespace
