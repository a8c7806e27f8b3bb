// asicload on the board's ASIC: the placements in BAR 1, the reset hold and release, and the
// refusals that leave the ASIC as it was.
#include <gtest/gtest.h>

#include <string.h>

#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiPciIo.h"
#include "UefiSimAsic.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

const UINT32 kBar1 = 0x4000000;

std::string bytes(UINT32 size, UINT32 seed)
{
    std::string d(size, 0);
    for (UINT32 i = 0; i < size; ++i)
        d[i] = (char)(i * 7 + seed + (i >> 9));
    return d;
}

std::string bbth(UINT32 kernelSize, UINT32 kernelAt, UINT32 testsSize, UINT32 testsAt, const std::string &body)
{
    UINT32 h[8] = {0xAAAA, kernelSize, 0xBBBB, kernelAt, testsSize, 0xCCCC, testsAt, 0xDDDD};
    return std::string((const char *)h, sizeof h) + body;
}

class AsicloadCmd : public ::testing::Test {
protected:
    void SetUp() override { boot(UefiSimAsicOptions()); }
    void boot(const UefiSimAsicOptions &o)
    {
        std::string img = makeImage(tmp, "fat.img", 64ull << 20);
        int st = 0;
        std::string out = run("mkfs.fat -F 32 " + quote(img), &st);
        ASSERT_EQ(0, st) << out;
        UefiSimAsicConfigure(o);
        board.boot({});
        EFI_HANDLE disk = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
        connectAll();
        root = openRoot(volumes()[0]);
        ASSERT_NE(nullptr, root);
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
        std::vector<UINT8> fill(1u << 20, 0xEE);
        for (UINT32 at = 0; at < kBar1; at += (UINT32)fill.size())
            ASSERT_TRUE(UefiSimAsicMemoryWrite(at, fill.data(), (UINT32)fill.size()));
        UefiSimAsicClearWrites();
    }
    void TearDown() override
    {
        if (root)
            root->Close(root);
        board.stop();
        UefiSimAsicConfigure(UefiSimAsicOptions());
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    std::string mem(UINT32 at, UINT32 n)
    {
        std::string m(n, '\0');
        EXPECT_TRUE(UefiSimAsicMemoryRead(at, &m[0], n));
        return m;
    }
    // The values written to the reset control register, in order.
    std::vector<UINT32> resets()
    {
        std::vector<UINT32> v;
        for (const UefiSimAsicWrite &w : UefiSimAsicWrites())
            if (w.Offset == 0x30540)
                v.push_back(w.Value);
        return v;
    }
    TempDir tmp;
    BoardBoot board;
    EFI_FILE_PROTOCOL *root = nullptr;
};

const std::vector<UINT32> kHoldAndRelease = {0x0, 0x1, 0x31, 0x331, 0x3331};

TEST_F(AsicloadCmd, PlainImage)
{
    std::string img = bytes(0x12345, 1);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "img.bin", img));
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("asicload -crc img.bin", &out)) << out;
    EXPECT_EQ(
        "QV QUORL ASIC Load App\nQV QUORL ASIC Load App: successfully read 74565 bytes\n"
        "QV QUORL ASIC Load App: asic put into reset\nQV QUORL ASIC Load App: image read done\n"
        "QV QUORL ASIC Load App: asic memory loaded\nQV QUORL ASIC Load App: asic released\n",
        out);
    EXPECT_TRUE(mem(0, img.size()) == img);
    EXPECT_EQ(std::string(4, '\xEE'), mem(img.size(), 4)) << "nothing past the image";
    EXPECT_EQ(kHoldAndRelease, resets());
    EXPECT_FALSE(UefiSimAsicInReset());
    for (const char *line : {"asicload", "asicload -nbf", "asicload img.bin -crc", "asicload -crc -bbth"}) {
        EXPECT_EQ(EFI_INVALID_PARAMETER, sh(line, &out)) << line;
        EXPECT_EQ("QV QUORL ASIC Load App\nUsage: asicload [-crc] [-nbf] [-bbth] <filename> \n", out) << line;
    }
    EXPECT_EQ(EFI_NOT_FOUND, sh("asicload missing.bin", &out));
    EXPECT_EQ(kHoldAndRelease, resets()) << "no reset for a missing file";
}

TEST_F(AsicloadCmd, NbfMovesTheBody)
{
    std::string img = bytes(0x21000, 3);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "n.bin", img));
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("asicload -nbf n.bin", &out)) << out;
    UINT32 first;
    memcpy(&first, img.data(), 4);
    first += 0x4000;
    EXPECT_EQ(std::string((const char *)&first, 4), mem(0, 4));
    EXPECT_TRUE(mem(4, 0x1000 - 4) == img.substr(4, 0x1000 - 4));
    EXPECT_EQ(std::string(0x10000, '\0'), mem(0x1000, 0x10000)) << "the gap goes as the image holds it";
    EXPECT_TRUE(mem(0x11000, 0x20000) == img.substr(0x1000));
    EXPECT_EQ(std::string(4, '\xEE'), mem(0x31000, 4)) << "0x31000 bytes in all";
    EXPECT_FALSE(UefiSimAsicInReset());
}

TEST_F(AsicloadCmd, BbthPlacesBothParts)
{
    std::string kernel = bytes(13, 5), tests = bytes(0x101, 9);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "b.bin", bbth(13, 0x1003, 0x101, 0x20002, kernel + tests)));
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("asicload -nbf -bbth b.bin", &out)) << out;
    EXPECT_NE(std::string::npos,
              out.find("Kernel Size 13 bytes\nQV QUORL ASIC Load App: Kernel Destination 4099 bytes\n"))
        << out;
    EXPECT_EQ(kernel, mem(0x1003, 13)) << "an unaligned head and tail";
    EXPECT_EQ('\xEE', mem(0x1002, 1)[0]);
    EXPECT_EQ('\xEE', mem(0x1010, 1)[0]);
    EXPECT_EQ(tests, mem(0x20002, 0x101));
    EXPECT_EQ(0x20000000u, UefiSimAsicRegister(0x2400));
    EXPECT_FALSE(UefiSimAsicInReset());
    // tests size 0: 256 zero bytes at the top of the memory
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "k.bin", bbth(8, 0x100, 0, 0x5000, "KERNEL!!")));
    ASSERT_EQ(EFI_SUCCESS, sh("asicload -bbth k.bin", &out)) << out;
    EXPECT_EQ("KERNEL!!", mem(0x100, 8));
    EXPECT_EQ(std::string(256, '\0'), mem(0x3FFFF00, 256));
    EXPECT_EQ('\xEE', mem(0x5000, 1)[0]);
    EXPECT_FALSE(UefiSimAsicInReset());
}

TEST_F(AsicloadCmd, OversizeHeadersAreRefusedBeforeTheReset)
{
    struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"past.bin", bbth(0x20, 0x3FFFFF0, 0, 0, bytes(0x20, 1))}, // kernel past BAR 1
        {"wrap.bin", bbth(0x20, 0xFFFFFFF0u, 0, 0, bytes(0x20, 1))}, // wraps in 32 bits
        {"tests.bin", bbth(4, 0, 0x10, 0x3FFFFF8, bytes(0x14, 1))}, // tests past BAR 1
        {"short.bin", bbth(0x1000, 0, 0, 0, bytes(0x20, 1))}, // kernel longer than the file
        {"tshort.bin", bbth(4, 0, 0xFFFFFFF0u, 0, bytes(0x20, 1))},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(EFI_SUCCESS, putFile(root, c.name, c.file));
        std::string out;
        EXPECT_EQ(EFI_BAD_BUFFER_SIZE, sh(std::string("asicload -bbth ") + c.name, &out)) << c.name << out;
        EXPECT_NE(std::string::npos, out.find("BBTH Read Error detected")) << c.name << out;
        EXPECT_TRUE(resets().empty()) << c.name << ": the ASIC is not touched";
        EXPECT_EQ(std::string(16, '\xEE'), mem(0, 16)) << c.name;
        EXPECT_FALSE(UefiSimAsicInReset());
    }
}

// The ASIC's BAR 1 fails its writes from a given offset on (the ASIC's PCI I/O wrapped).
EFI_PCI_IO_PROTOCOL_IO_MEM g_realWrite;
UINT64 g_failFrom;
EFI_STATUS EFIAPI failingWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                               UINTN Count, VOID *Buffer)
{
    if (Bar == 1 && Offset >= g_failFrom)
        return EFI_DEVICE_ERROR;
    return g_realWrite(This, Width, Bar, Offset, Count, Buffer);
}

EFI_PCI_IO_PROTOCOL *asicPciIo()
{
    EFI_GUID g = EFI_PCI_IO_PROTOCOL_GUID;
    EFI_HANDLE *hs = nullptr;
    UINTN n = 0;
    EFI_PCI_IO_PROTOCOL *found = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &g, nullptr, &n, &hs)))
        return nullptr;
    for (UINTN i = 0; i < n && !found; ++i) {
        EFI_PCI_IO_PROTOCOL *p = nullptr;
        UINT16 device = 0;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &g, (VOID **)&p)) &&
            !EFI_ERROR(p->Pci.Read(p, EfiPciIoWidthUint16, 2, 1, &device)) && device == 0x1127)
            found = p;
    }
    gBS->FreePool(hs);
    return found;
}

TEST_F(AsicloadCmd, AFailedLoadLeavesTheAsicInReset)
{
    EFI_PCI_IO_PROTOCOL *pci = asicPciIo();
    ASSERT_NE(nullptr, pci);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "img.bin", bytes(0x3000, 1)));
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "b.bin", bbth(0x100, 0x1000, 0x100, 0x8000, bytes(0x200, 2))));
    struct {
        const char *line;
        UINT64 failFrom;
        const char *said; // the last step reported before the failure
    } rows[] = {
        {"asicload img.bin", 0x2000, "asic put into reset\nQV QUORL ASIC Load App: image read done\n"},
        {"asicload -bbth b.bin", 0x1000,
         "Kernel Destination 4096 bytes\nQV QUORL ASIC Load App: BBTH Kernel load error\n"},
        {"asicload -bbth b.bin", 0x8000,
         "BBTH Kernel loaded to asic memory\nQV QUORL ASIC Load App: BBTH Test load error\n"},
    };
    g_realWrite = pci->Mem.Write;
    for (const auto &r : rows) {
        UefiSimAsicClearWrites();
        g_failFrom = r.failFrom;
        pci->Mem.Write = failingWrite;
        std::string out;
        EFI_STATUS s = sh(r.line, &out);
        pci->Mem.Write = g_realWrite;
        EXPECT_EQ(EFI_DEVICE_ERROR, s) << r.line << out;
        EXPECT_NE(
            std::string::npos,
            out.find(std::string(r.said) + "QV QUORL ASIC Load App: load failed (Device Error), asic left in reset\n"))
            << r.line << "\n"
            << out;
        EXPECT_EQ(std::vector<UINT32>{0x0}, resets()) << r.line << ": held, never released";
        EXPECT_TRUE(UefiSimAsicInReset()) << r.line;
        ASSERT_EQ(EFI_SUCCESS, sh("asicload img.bin", &out)) << out;
        EXPECT_FALSE(UefiSimAsicInReset());
    }
}

TEST_F(AsicloadCmd, WithoutTheAsic)
{
    TearDown();
    UefiSimAsicOptions o;
    o.DeviceId = 0x1128;
    boot(o);
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("asicload img.bin", &out));
    EXPECT_EQ("QV QUORL ASIC Load App\n", out);
}

} // namespace
