// Biosstager on the board: the flash holds one firmware, a FAT volume holds the installer with a
// new map and image in its package folder; the run is checked on the flash part's bytes, the SPI
// cycles, the console, the variables of the next boot and the reset asked for.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>

#include "BiosFormats.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "Protocol/BusyAnimation.h"
#include "Protocol/SpiFlash.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

typedef std::vector<UINT8> Bytes;

const char *kPak = "Repository/QV/Bios/1/";
const EFI_GUID kVendor = {0x1C0A4B3E, 0x5A21, 0x4E7C, {0x9B, 0x10, 0x22, 0x41, 0x7A, 0x0D, 0x3C, 0x55}};
// FlashRegionName() prints "Unknown" for this GUID, which the mid-block test looks for in the
// progress line.
const EFI_GUID kUnknownRegion = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
const UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The SPI protocol the installer finds first: it passes every call to SpiFlash's and fails the
// next FailErases erases (-1: all of them).
struct SpiWrapper {
    // The interface that up() installs on a handle of its own before SpiFlash is loaded.
    SPI_FLASH_PROTOCOL Proto;
    // Null until up() has found the second instance of the protocol, so nothing may call through
    // the wrapper before then.
    SPI_FLASH_PROTOCOL *Real;
    int FailErases;
    int Erases, Programs;
} g_wrap;

EFI_STATUS EFIAPI wrapAccess(SPI_FLASH_PROTOCOL *, UINT32 Type, UINT32 Offset, UINTN *Size, VOID *Buffer)
{
    // An erase is counted before it can fail, so Erases holds attempts, not successes. A failed
    // one never reaches Real, and the flash keeps its bytes. With FailErases at 3 the count runs
    // 2, 1, 0 and the fourth erase passes; -1 is never decremented and so never runs out.
    if (Type == SPI_FLASH_ERASE) {
        ++g_wrap.Erases;
        if (g_wrap.FailErases != 0) {
            if (g_wrap.FailErases > 0)
                --g_wrap.FailErases;
            return EFI_DEVICE_ERROR;
        }
    }
    if (Type == SPI_FLASH_PROGRAM)
        ++g_wrap.Programs;
    return g_wrap.Real->Access(g_wrap.Real, Type, Offset, Size, Buffer);
}

// The preboot menu's busy animation, counted.
struct Busy {
    BUSY_ANIMATION2_PROTOCOL Proto;
    int Starts, Stops, Refreshes;
    // The Mode and Start of each Configure call, in call order.
    std::vector<std::pair<UINT32, UINT32>> Configures;
} g_busy;

EFI_STATUS EFIAPI busyStart(BUSY_ANIMATION2_PROTOCOL *) { return ++g_busy.Starts, EFI_SUCCESS; }
EFI_STATUS EFIAPI busyStop(BUSY_ANIMATION2_PROTOCOL *) { return ++g_busy.Stops, EFI_SUCCESS; }
EFI_STATUS EFIAPI busyRefresh(BUSY_ANIMATION2_PROTOCOL *) { return ++g_busy.Refreshes, EFI_SUCCESS; }
EFI_STATUS EFIAPI busyReserved(BUSY_ANIMATION2_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI busyConfigure(BUSY_ANIMATION2_PROTOCOL *, UINT32 Mode, UINT32 Start)
{
    g_busy.Configures.push_back({Mode, Start});
    return EFI_SUCCESS;
}

// Cleared by SetUp() but not by up(), so the count carries over a simulated reboot. A test that
// loops over cases has to zero it itself.
int g_resets;
EFI_RESET_TYPE g_resetType;
void onReset(EFI_RESET_TYPE Type, EFI_STATUS)
{
    // Only records the request; a test plays the following boot by calling up() again.
    ++g_resets;
    g_resetType = Type;
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Reads the whole file in binary. A path that cannot be opened gives an empty string, the same as
// an empty file.
std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The number of C marks in the progress lines (not in the "Updating" lines).
size_t marks(const std::string &progress, char c)
{
    // Header lines are left out because region names and addresses could hold the same letters.
    // "Updating ...\no.o\n" gives 2 for 'o' and 1 for '.'. The text has to end with a newline, as
    // that of progress() does, because the next line is sought just after the one found.
    size_t n = 0;
    for (size_t at = 0; at < progress.size();) {
        size_t e = progress.find('\n', at);
        std::string line = progress.substr(at, e - at);
        if (line.compare(0, 8, "Updating") != 0)
            n += std::count(line.begin(), line.end(), c);
        at = e + 1;
    }
    return n;
}

// Fixture for installer runs over simulated reboots. SetUp() makes the disk and the old flash
// contents, up() boots the board and opens the volume, stage() and setMode() put files on it, and
// start() runs the installer. Disk and flash outlive a call of up(), so calling it again plays the
// next boot on what the last run left; root, vol and the counters in g_wrap belong to one boot
// only.
class Biosstager : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = makeImage(tmp, "disk.img", 64ull << 20);
        int st = 0;
        std::string out = run("mkfs.fat -F 32 " + quote(disk), &st);
        ASSERT_EQ(0, st) << out;
        oldFw.Version = "1.0.0";
        oldFw.Datecode = "20240101";
        // The flash gets its contents before the board comes up, so the modules that up() loads
        // already find the old firmware and its variable store there.
        board.writeFlash(UefiSimBuildFirmware(oldFw));
        g_resets = 0;
    }
    void TearDown() override
    {
        // The volume is closed while the board that serves it still runs.
        closeRoot();
        board.stop();
    }
    void closeRoot()
    {
        // The null check and the reset below make repeated calls harmless: the looping tests close
        // the volume themselves, and then up() or TearDown() calls this again.
        if (root)
            root->Close(root);
        root = nullptr;
    }
    // One boot: the board with the SPI wrapper first, SpiFlash and VarStore, the disk.
    void up(bool busy = false)
    {
        // The old root belongs to the previous boot, so it has to go before the board starts anew.
        closeRoot();
        board.boot({});
        UefiSimOnReset(onReset);
        EFI_GUID spi = SPI_FLASH_PROTOCOL_GUID;
        // Resets the whole wrapper, counters and pending faults included. A test therefore sets
        // FailErases after up(), not before.
        g_wrap = SpiWrapper{{wrapAccess}, nullptr, 0, 0, 0};
        EFI_HANDLE h = nullptr;
        // Installed before SpiFlash is loaded, so that a search for the protocol meets the wrapper
        // first and the installer's calls go through the counters.
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &spi, EFI_NATIVE_INTERFACE, &g_wrap.Proto));
        if (busy) {
            g_busy = Busy{{BUSY_ANIMATION2_REVISION, busyStart, busyStop, busyRefresh, busyReserved, busyConfigure, 0},
                          0,
                          0,
                          0,
                          {}};
            EFI_GUID g = BUSY_ANIMATION2_PROTOCOL_GUID;
            EFI_HANDLE b = nullptr;
            ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&b, &g, EFI_NATIVE_INTERFACE, &g_busy.Proto));
        }
        // SpiFlash comes before VarStore. The load status and the status of the module's entry
        // point are separate results, and both must be a success.
        for (const char *m : {SPIFLASH, VARSTORE}) {
            EFI_STATUS entry = EFI_SUCCESS;
            ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(m, TRUE, nullptr, &entry)) << m;
            ASSERT_EQ(EFI_SUCCESS, entry) << m;
        }
        // LocateHandle takes and returns the size in bytes. Exactly two handles must come back:
        // hs[0] is the wrapper, installed first, and hs[1] is SpiFlash's, whose interface becomes
        // Real. Were the order different, the wrapper would call itself without end.
        EFI_HANDLE hs[4];
        UINTN size = sizeof hs;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &spi, nullptr, &size, hs));
        ASSERT_EQ(2 * sizeof(EFI_HANDLE), size);
        ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(hs[1], &spi, (VOID **)&g_wrap.Real));
        EFI_HANDLE d = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(disk, 512, &d));
        // With a single volume there is no doubt about which one holds the package.
        ASSERT_EQ(1u, volumes().size());
        vol = volumes()[0];
        root = openRoot(vol);
        // Drops the SPI cycles and console text of the boot itself, so that what a test reads
        // afterwards comes from its own steps and the installer.
        UefiSimSpiClearCycles();
        UefiSimTakeConsole();
    }
    // The map and the image are built from the same description, so they agree with each other;
    // tests that need a mismatch write the three files themselves.
    void stage(const UefiSimFirmware &fw, const std::string &mapName = "QvFlashMap.fm")
    {
        ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Biosstager.efi", slurp(BIOSSTAGER)));
        ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + mapName, str(UefiSimFlashMap(fw))));
        ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Bios.fd", str(UefiSimBuildFirmware(fw))));
    }
    void setMode(UINT32 mode)
    {
        // The flags file lies beside the version folder "1", not in it. The tests use 1 for
        // disabled and 2 for force, and expect 0 once the installer has gone back to auto.
        ASSERT_EQ(EFI_SUCCESS, putFile(root, "Repository/QV/Bios/installflags", str(u32(mode))));
    }
    UINT32 mode()
    {
        std::string s;
        EXPECT_EQ(EFI_SUCCESS, getFile(root, "Repository/QV/Bios/installflags", &s));
        // Stays in place when the file is missing or shorter than four bytes, so a failed read
        // cannot pass for mode 0.
        UINT32 v = 0xFFFFFFFF;
        if (s.size() >= 4)
            memcpy(&v, s.data(), 4);
        return v;
    }
    // Starts the installer from its file on the volume; the console it wrote.
    EFI_STATUS start(std::string *console)
    {
        // Builds a full device path in one buffer: the volume's own nodes, one file path node, and
        // the end node. The file node is written at vlen, over the place where the volume's path
        // had its end.
        EFI_GUID dpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
        EFI_DEVICE_PATH_PROTOCOL *vp = nullptr;
        EXPECT_EQ(EFI_SUCCESS, gBS->HandleProtocol(vol, &dpGuid, (VOID **)&vp));
        size_t vlen = PbDpSize(vp);
        // File path nodes use backslashes, while kPak is written with slashes for putFile().
        std::u16string w = u16(std::string("\\") + kPak + "Biosstager.efi");
        for (auto &c : w)
            if (c == u'/')
                c = u'\\';
        // Four header bytes plus the UTF-16 text with its terminator. The path has 36 characters,
        // so the node is 4 + 37 * 2 = 78 bytes, stored low byte first as 0x4E, 0x00.
        size_t nlen = 4 + (w.size() + 1) * 2;
        std::vector<UINT8> dp(vlen + nlen + 4);
        memcpy(dp.data(), vp, vlen);
        UINT8 *node = dp.data() + vlen;
        node[0] = MEDIA_DEVICE_PATH;
        node[1] = MEDIA_FILEPATH_DP;
        node[2] = (UINT8)nlen;
        node[3] = (UINT8)(nlen >> 8);
        memcpy(node + 4, w.c_str(), (w.size() + 1) * 2);
        UINT8 *end = node + nlen;
        end[0] = END_DEVICE_PATH_TYPE;
        end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
        end[2] = 4;
        end[3] = 0;
        // No source buffer is passed, so LoadImage has to read the file through the device path,
        // as it would when booting from the volume.
        EFI_HANDLE image = nullptr;
        EFI_STATUS s =
            gBS->LoadImage(FALSE, UefiSimCoreImage(), (EFI_DEVICE_PATH_PROTOCOL *)dp.data(), nullptr, 0, &image);
        EXPECT_EQ(EFI_SUCCESS, s);
        // When loading fails, its status is returned and nothing is started; otherwise the result
        // is the installer's own exit status.
        if (!EFI_ERROR(s))
            s = gBS->StartImage(image, nullptr, nullptr);
        *console = UefiSimTakeConsole();
        return s;
    }
    UINT32 spiErases()
    {
        // Counts both erase opcodes, 0x20 for a sector and 0xD8 for a block, in the cycles seen by
        // the flash part. This is below the protocol, so it also sees erases that bypass the
        // wrapper.
        UINT32 n = 0;
        for (const auto &c : UefiSimSpiCycles())
            n += c.Opcode == 0x20 || c.Opcode == 0xD8;
        return n;
    }
    // The progress the installer must print: per region it may write, a "." for each erase block
    // that already holds the image's bytes, an "o" for the others.
    std::string progress(const UefiSimFirmware &fw, const Bytes &flash, bool nvReinit)
    {
        // The flash argument has to be a copy taken before the run, since each mark depends on
        // what the block held then.
        Bytes img = UefiSimBuildFirmware(fw);
        std::string out;
        for (const auto &r : fw.Regions) {
            // Flags in 0x14 keep a region out for good, while those in 0x0A let it in only when
            // the NV region is rebuilt. The NVRAM region with flag 0x02 is thus skipped for a
            // plain update and listed when nvReinit is true.
            if ((r.Flags & 0x14) || ((r.Flags & 0x0A) && !nvReinit))
                continue;
            char line[128];
            // The second address is the last byte of the region, not the one after it.
            snprintf(line, sizeof line, "Updating 0x%06x - 0x%06x  %s\n", r.Offset, r.Offset + r.Size - 1,
                     FlashRegionName(&r.Type));
            out += line;
            // Steps to the next 64 KB boundary, not by 64 KB from the region's start. For offset
            // 0x170800 and size 0x11000 the pieces are 0xF800 bytes at 0x170800 and 0x1800 bytes
            // at 0x180000, which makes two marks.
            for (UINT32 a = r.Offset; a < r.Offset + r.Size;) {
                UINT32 o = a % 0x10000, len = std::min(0x10000 - o, r.Offset + r.Size - a);
                out += memcmp(flash.data() + a, img.data() + a, len) == 0 ? "." : "o";
                a += len;
            }
            out += "\n";
        }
        return out;
    }
    // Declared before board and so destroyed after it, which keeps the directory of the disk image
    // in place until the board is gone.
    TempDir tmp;
    BoardBoot board;
    std::string disk;
    // The firmware in the flash when a test begins; most tests copy it and change just the field
    // they are about.
    UefiSimFirmware oldFw;
    EFI_HANDLE vol = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
};

TEST_F(Biosstager, AnUnchangedMapIsNotInstalled)
{
    up();
    stage(oldFw);
    Bytes before = UefiSimFlashContents();
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, start(&out));
    EXPECT_NE(std::string::npos, out.find("Using block size of 64 KB\n")) << out;
    EXPECT_NE(std::string::npos, out.find("BIOS update not needed")) << out;
    EXPECT_EQ(std::string::npos, out.find("Upgrading")) << out;
    EXPECT_EQ(0, g_resets);
    // Neither counter can be negative, so a sum of 0 proves both are 0.
    EXPECT_EQ(0, g_wrap.Erases + g_wrap.Programs);
    EXPECT_TRUE(before == UefiSimFlashContents());
}

TEST_F(Biosstager, DisabledModeTouchesNothing)
{
    up();
    UefiSimFirmware fw;
    // A newer version is staged on purpose: without the disabled mode this run would update.
    fw.Version = "2.0.0";
    stage(fw);
    setMode(1);
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, start(&out));
    EXPECT_NE(std::string::npos, out.find("Install mode set to disable for BIOSUpdate, skipping installation \n"))
        << out;
    // No cycles at all means that the flash was not even read, a stronger claim than unchanged
    // contents.
    EXPECT_TRUE(UefiSimSpiCycles().empty());
    EXPECT_EQ(0, g_resets);
}

TEST_F(Biosstager, ForceRewritesNothingThatIsRightAndResetsToAuto)
{
    up();
    // The staged firmware is the one already in the flash, so only the force mode can start an
    // update.
    stage(oldFw);
    setMode(2);
    Bytes before = UefiSimFlashContents();
    std::string out;
    start(&out);
    EXPECT_NE(std::string::npos, out.find("Install mode set to force, will update\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Previous version was 1.0.0 (20240101)\n")) << out;
    std::string want = progress(oldFw, before, false);
    EXPECT_NE(std::string::npos, out.find(want)) << out;
    // Checks the expected text itself: with no 'o' in it, the match above proves that the run
    // found every listed block already right.
    EXPECT_EQ(0u, marks(want, 'o')) << "every block held the image already";
    EXPECT_NE(std::string::npos, out.find("Setting install mode flags back to auto\n")) << out;
    EXPECT_EQ(0u, spiErases());
    EXPECT_EQ(1, g_resets);
    EXPECT_EQ(EfiResetCold, g_resetType);
    // The file must hold 0 again; otherwise the next boot would force another update.
    EXPECT_EQ(0u, mode());
}

// A new version, plain and compressed: the changed blocks of the regions it may write are
// written, the NV region and the never-written ones keep their bytes and the variables stay.
TEST_F(Biosstager, NewVersionWritesTheChangedBlocks)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "Bios.fd.lz" : "Bios.fd");
        // The pass before left version 1.1.0 in the flash, which would make this one find nothing
        // to do.
        board.writeFlash(UefiSimBuildFirmware(oldFw));
        up(true);
        ASSERT_EQ(EFI_SUCCESS, setVar("Kept", kVendor, kNvBsRt, u32(41)));
        UefiSimFirmware fw;
        fw.Version = "1.1.0";
        fw.Datecode = "20250301";
        stage(fw);
        if (compressed) {
            // Packs the same image outside the board in the legacy LZMA format, then removes the
            // plain file so that only the compressed one is there to be picked.
            FILE *plain = fopen(tmp.file("Bios.fd").c_str(), "wb");
            ASSERT_NE(nullptr, plain);
            Bytes img = UefiSimBuildFirmware(fw);
            fwrite(img.data(), 1, img.size(), plain);
            fclose(plain);
            int st = 0;
            run("xz --format=lzma -c " + quote(tmp.file("Bios.fd")) + " > " + quote(tmp.file("Bios.fd.lz")), &st);
            ASSERT_EQ(0, st);
            EFI_FILE_PROTOCOL *f = nullptr;
            std::u16string p = u16("Repository\\QV\\Bios\\1\\Bios.fd");
            ASSERT_EQ(EFI_SUCCESS,
                      root->Open(root, &f, (CHAR16 *)p.c_str(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
            // Delete also closes the handle, so no Close follows. It needs the file opened for
            // writing.
            ASSERT_EQ(EFI_SUCCESS, f->Delete(f));
            ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Bios.fd.lz", slurp(tmp.file("Bios.fd.lz"))));
        }
        Bytes before = UefiSimFlashContents();
        std::string want = progress(fw, before, false);
        std::string out;
        start(&out);
        EXPECT_NE(std::string::npos, out.find("BIOS versions different, update required\n")) << out;
        EXPECT_NE(std::string::npos, out.find("Upgrading to version 1.1.0 (20250301)\n")) << out;
        EXPECT_NE(std::string::npos, out.find(compressed ? "Processing Bios.fd.lz\n" : "Processing Bios.fd\n"));
        EXPECT_NE(std::string::npos, out.find(want)) << out << "\nwanted\n" << want;
        // Both kinds of mark must occur, or the run would show nothing about writing changed
        // blocks or about skipping equal ones.
        EXPECT_LT(0u, marks(want, 'o'));
        EXPECT_LT(0u, marks(want, '.'));
        EXPECT_EQ(std::string::npos, out.find("Backing up NVRAM")) << out;
        EXPECT_NE(std::string::npos, out.find("Bios update complete, rebooting...\n"));
        EXPECT_EQ(1, g_resets);
        Bytes after = UefiSimFlashContents(), img = UefiSimBuildFirmware(fw);
        for (const auto &r : fw.Regions) {
            // 0x1E joins the two masks of progress(), 0x14 and 0x0A, because the NV region is not
            // rebuilt here. A region with any of these flags must still match the copy taken
            // before the run.
            bool written = !(r.Flags & 0x1E);
            const Bytes &expect = written ? img : before;
            EXPECT_EQ(0, memcmp(after.data() + r.Offset, expect.data() + r.Offset, r.Size)) << FlashRegionName(&r.Type);
        }
        size_t os = marks(want, 'o'), dots = marks(want, '.');
        // One erase for each changed block and none for an equal one, while the animation is
        // refreshed once for either kind.
        EXPECT_EQ(os, (size_t)g_wrap.Erases);
        EXPECT_EQ(os + dots, (size_t)g_busy.Refreshes);
        EXPECT_EQ(1, g_busy.Starts);
        EXPECT_EQ(1, g_busy.Stops);
        EXPECT_EQ((std::vector<std::pair<UINT32, UINT32>>{{0, 1}}), g_busy.Configures);

        // the next boot runs the new firmware with the old variables
        up();
        std::vector<UINT8> v;
        EXPECT_EQ(EFI_SUCCESS, getVar("Kept", kVendor, &v));
        // The value was set under the old firmware, so reading it back shows that the update left
        // the variable store alone.
        EXPECT_EQ(u32(41), v);
        stage(fw);
        start(&out);
        EXPECT_NE(std::string::npos, out.find("BIOS update not needed")) << out;
        // Still the reset of the first run: the second one asked for none.
        EXPECT_EQ(1, g_resets);
        g_resets = 0;
        closeRoot();
        board.stop();
    }
}

TEST_F(Biosstager, DatecodeAloneAsksForAnUpdate)
{
    up();
    UefiSimFirmware fw = oldFw;
    // The version stays at 1.0.0, so the date code is the only text that differs.
    fw.Datecode = "20240102";
    stage(fw);
    std::string out;
    start(&out);
    EXPECT_NE(std::string::npos, out.find("BIOS datecodes different, update required\n")) << out;
    EXPECT_EQ(1, g_resets);
}

// A revision or schema change writes the NV region too: the non-volatile variables go to
// "SavedNv.nv" first and come back at the next run, where a variable set since keeps its value.
TEST_F(Biosstager, NvLayoutChangeSavesAndRestoresTheVariables)
{
    // Each case moves one of the two numbers to 2 and leaves the other at 1, so each message has a
    // single cause.
    struct Case {
        const char *what;
        UINT32 revision, schema;
        const char *message;
    } cases[] = {
        {"schema", 1, 2, "Different NV schema detected, NV will be re-initialized\n"},
        {"revision", 2, 1, "Unrecognized flash map revision\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board.writeFlash(UefiSimBuildFirmware(oldFw));
        up();
        ASSERT_EQ(EFI_SUCCESS, setVar("Kept", kVendor, kNvBsRt, u32(41)));
        ASSERT_EQ(EFI_SUCCESS, setVar("Replaced", kVendor, kNvBsRt, u32(1)));
        // Has no non-volatile attribute, so it must not reach the saved file.
        ASSERT_EQ(EFI_SUCCESS, setVar("Passing", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, u32(9)));
        UefiSimFirmware fw = oldFw;
        fw.Revision = c.revision;
        fw.Schema = c.schema;
        stage(fw);
        // Copied after the variables are set. Setting them changes bytes of the NV region, and
        // progress() compares those bytes with the new image.
        Bytes before = UefiSimFlashContents();
        std::string out;
        start(&out);
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        EXPECT_NE(std::string::npos, out.find("Backing up NVRAM to file...\n")) << out;
        EXPECT_NE(std::string::npos, out.find(progress(fw, before, true))) << out;
        EXPECT_EQ(1, g_resets);
        EXPECT_TRUE(exists(root, std::string(kPak) + "SavedNv.nv"));

        // the next boot: an empty store, something sets Replaced before the installer runs
        up();
        // The store must be empty here, otherwise finding Kept later would not prove that it came
        // from the file.
        EXPECT_EQ(EFI_NOT_FOUND, getVar("Kept", kVendor, nullptr));
        // The file holds 1 for this variable, so the 2 read after the restore tells the newer
        // value from the saved one.
        ASSERT_EQ(EFI_SUCCESS, setVar("Replaced", kVendor, kNvBsRt, u32(2)));
        start(&out);
        EXPECT_NE(std::string::npos, out.find("Restoring NVRAM from file...\n")) << out;
        EXPECT_NE(std::string::npos, out.find("BIOS update not needed")) << out;
        std::vector<UINT8> v;
        UINT32 attributes = 0;
        EXPECT_EQ(EFI_SUCCESS, getVar("Kept", kVendor, &v, &attributes));
        EXPECT_EQ(u32(41), v);
        EXPECT_EQ(kNvBsRt, attributes);
        EXPECT_EQ(EFI_SUCCESS, getVar("Replaced", kVendor, &v));
        EXPECT_EQ(u32(2), v) << "set since the update";
        EXPECT_EQ(EFI_NOT_FOUND, getVar("Passing", kVendor, nullptr)) << "volatile, not saved";
        // The file is gone after a good restore, so a later boot cannot replay old values.
        EXPECT_FALSE(exists(root, std::string(kPak) + "SavedNv.nv"));
        g_resets = 0;
        closeRoot();
        board.stop();
    }
}

TEST_F(Biosstager, AnUnfinishedSavedFileIsRefusedAndKept)
{
    up();
    ASSERT_EQ(EFI_SUCCESS, setVar("Kept", kVendor, kNvBsRt, u32(41)));
    // Room for the header and one record. Name sizes are in bytes with the terminator: "Gone"
    // takes (4 + 1) * 2 = 10, and "NvInit" further down takes 14.
    Bytes file(SAVED_NV_HEADER + SavedNvRecordSize(10, 4));
    SavedNvPutRecord(file.data() + SAVED_NV_HEADER, (const CHAR16 *)u"Gone", 10, &kVendor, kNvBsRt, "abcd", 4);
    // The file is finished properly but with flags 0 in place of SAVED_NV_COMPLETE, so the missing
    // mark is the reason it is refused.
    SavedNvFinish(file.data(), (UINT32)file.size(), 1, 0);
    stage(oldFw);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "SavedNv.nv", str(file)));
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, start(&out));
    EXPECT_NE(std::string::npos, out.find("WARNING: Unable to restore NVRAM contents from file\n")) << out;
    // A file that cannot be restored does not end the run; the update check still follows and
    // returns success.
    EXPECT_NE(std::string::npos, out.find("BIOS update not needed")) << out;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Gone", kVendor, nullptr));
    EXPECT_TRUE(exists(root, std::string(kPak) + "SavedNv.nv"));

    // complete, it is restored, then deleted; the store's wipe command in it is not replayed (the
    // store answers no value for it, so it is never missing)
    Bytes wipe(SAVED_NV_HEADER + SavedNvRecordSize(10, 4) + SavedNvRecordSize(14, 1));
    SavedNvPutRecord(wipe.data() + SAVED_NV_HEADER, (const CHAR16 *)u"Gone", 10, &kVendor, kNvBsRt, "abcd", 4);
    EFI_GUID store = PV_VAR_STORE_VENDOR_GUID;
    // Records lie back to back, so the second starts one record size after the first.
    SavedNvPutRecord(wipe.data() + SAVED_NV_HEADER + SavedNvRecordSize(10, 4), (const CHAR16 *)u"NvInit", 14, &store,
                     kNvBsRt, "\1", 1);
    SavedNvFinish(wipe.data(), (UINT32)wipe.size(), 2, SAVED_NV_COMPLETE);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "SavedNv.nv", str(wipe)));
    EXPECT_EQ(EFI_SUCCESS, start(&out));
    EXPECT_NE(std::string::npos, out.find("Restoring NVRAM from file...\n")) << out;
    EXPECT_EQ(0, g_resets);
    std::vector<UINT8> v;
    EXPECT_EQ(EFI_SUCCESS, getVar("Gone", kVendor, &v));
    EXPECT_EQ(str(v), "abcd");
    // Kept was set before the run and is not in the file, so it would be missing had the wipe
    // command been carried out.
    EXPECT_EQ(EFI_SUCCESS, getVar("Kept", kVendor, &v)) << "the store was not wiped";
    EXPECT_FALSE(exists(root, std::string(kPak) + "SavedNv.nv"));
}

// A region that starts inside an erase block rewrites only its own bytes of the block.
TEST_F(Biosstager, MidBlockRegionKeepsTheRestOfItsBlock)
{
    up();
    UefiSimFirmware fw = oldFw;
    fw.Version = "1.2.0";
    // The first three regions have flags that keep them out of a plain update, so the last is the
    // only one written. It starts 0x800 bytes into one erase block and ends 0x1800 bytes into the
    // next.
    fw.Regions = {{0x000000, 0x010000, 0x04, UefiSimRegionDescriptor},
                  {0x010000, 0x040000, 0x02, UefiSimRegionNvram},
                  {0x150000, 0x010000, 0x10, UefiSimRegionDmi},
                  {0x170800, 0x011000, 0x00, kUnknownRegion}};
    // A simple byte pattern serves as the image, so that both blocks differ from the flash and
    // stray bytes outside the region would show.
    Bytes img(0x200000);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = (UINT8)(i * 7 + 3);
    Bytes map = UefiSimFlashMap(fw);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Biosstager.efi", slurp(BIOSSTAGER)));
    ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "QvFlashMap.fm", str(map)));
    ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Bios.fd", str(img)));
    Bytes before = UefiSimFlashContents();
    std::string out;
    start(&out);
    EXPECT_NE(std::string::npos, out.find("Updating 0x170800 - 0x1817ff  Unknown\noo\n")) << out;
    Bytes after = UefiSimFlashContents();
    EXPECT_EQ(0, memcmp(after.data() + 0x170800, img.data() + 0x170800, 0x11000));
    // The 0x800 bytes ahead of the region share its first erase block, so they survive only if
    // they are written back after the erase. The next check does the same for the tail of the
    // second block, from 0x181800 up to 0x190000.
    EXPECT_EQ(0, memcmp(after.data() + 0x170000, before.data() + 0x170000, 0x800));
    EXPECT_EQ(0, memcmp(after.data() + 0x181800, before.data() + 0x181800, 0x190000 - 0x181800));
    EXPECT_EQ(0, memcmp(after.data(), before.data(), 0x170000));
    EXPECT_EQ(1, g_resets);
}

// Erase faults: a few are retried (3 s apart); sixteen end the run with the boot error.
TEST_F(Biosstager, EraseFaultsAreRetriedSixteenTimes)
{
    struct Case {
        int fail;
        bool ok;
    } cases[] = {{3, true}, {-1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail);
        board.writeFlash(UefiSimBuildFirmware(oldFw));
        up();
        UefiSimFirmware fw = oldFw;
        fw.Version = "1.3.0";
        stage(fw);
        // Set after up(), which clears the wrapper.
        g_wrap.FailErases = c.fail;
        UINT64 t0 = UefiSimNow();
        std::string out;
        EFI_STATUS s = start(&out);
        // The offset is printed in hexadecimal without a prefix: 0x60000 is the first block that
        // has to change.
        std::string retry = "SPI erase error at offset 60000, retrying...\n";
        size_t retries = 0;
        for (size_t at = 0; (at = out.find(retry, at)) != std::string::npos; at += retry.size())
            ++retries;
        std::vector<UefiSimBootError> errors = UefiSimBootErrors();
        if (c.ok) {
            EXPECT_EQ(3u, retries) << out;
            // Simulated time counts in 100 ns units, so 10000000 is one second: three retries at 3
            // s each take at least 9 s.
            EXPECT_GE(UefiSimNow() - t0, 9ull * 10000000);
            EXPECT_EQ(1, g_resets);
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(EFI_DEVICE_ERROR, s);
            EXPECT_EQ(16u, retries) << out;
            // All sixteen attempts fall on the first block. The run gives up there, so nothing is
            // programmed and no reset is asked for.
            EXPECT_EQ(16, g_wrap.Erases);
            EXPECT_EQ(0, g_wrap.Programs);
            EXPECT_NE(std::string::npos, out.find("Error writing spi block 60000\n")) << out;
            EXPECT_NE(std::string::npos, out.find("Error: Device Error (80000007)\n")) << out;
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ("99.0900", errors[0].Code);
            EXPECT_EQ("BIOS Installer Failure", errors[0].Title);
            EXPECT_EQ("Device Error (0x80000007)", errors[0].Text);
            EXPECT_EQ(0, g_resets);
        }
        g_resets = 0;
        closeRoot();
        board.stop();
    }
}

// Maps and images that must not reach the flash.
TEST_F(Biosstager, BadMapsAndImagesWriteNothing)
{
    // Each damage function changes the finished map and image in memory before they go to the
    // disk. The cut map keeps 150 bytes, which is the 136-byte header and 14 bytes of the first
    // 32-byte region entry.
    struct Case {
        const char *what;
        std::function<void(Bytes &map, Bytes &img)> damage;
        const char *message;
        EFI_STATUS status;
    } cases[] = {
        {"another signature", [](Bytes &m, Bytes &) { m[0] ^= 1; },
         "ERROR: Unrecognized flash map signature, BIOS update must be performed manually\n", EFI_UNSUPPORTED},
        {"an image under the minimum size", [](Bytes &, Bytes &i) { i.resize(i.size() - 1); },
         "New bios image is too small\n", EFI_DEVICE_ERROR},
        {"a region past the image",
         [](Bytes &m, Bytes &i) {
             // Halting at the size check would hide the region check, so the minimum size in the
             // map is cleared along with the shortened image.
             i.resize(0x100000);
             memset(m.data() + 20, 0, 4); // minimum size 0
         },
         "New flash map regions lie outside the image or the flash\n", EFI_VOLUME_CORRUPTED},
        {"a region past the flash",
         [](Bytes &m, Bytes &i) {
             // The image grows so that it can hold the enlarged region, which leaves the flash
             // size as the limit that is broken. The patched field is at 136 + 5 * 32 + 4 = 300:
             // past the header and five entries, then past the offset field of the sixth.
             i.resize(0x500000, 0x5A);
             UINT32 big = 0x3A0000; // the recovery region's size
             memcpy(m.data() + 136 + 5 * 32 + 4, &big, 4);
         },
         "New flash map regions lie outside the image or the flash\n", EFI_VOLUME_CORRUPTED},
        {"a cut map", [](Bytes &m, Bytes &) { m.resize(150); }, "Unable to read new flash map\n", EFI_VOLUME_CORRUPTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        up();
        UefiSimFirmware fw = oldFw;
        // Differs from the flashed version, so a run that wrongly accepted the files would have an
        // update to write.
        fw.Version = "9.9.9";
        Bytes map = UefiSimFlashMap(fw), img = UefiSimBuildFirmware(fw);
        c.damage(map, img);
        ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Biosstager.efi", slurp(BIOSSTAGER)));
        ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "QvFlashMap.fm", str(map)));
        ASSERT_EQ(EFI_SUCCESS, putFile(root, std::string(kPak) + "Bios.fd", str(img)));
        // Queued before start(), because the wait happens inside that call.
        UefiSimConsoleKey(0, u'\r'); // the key the signature message waits for
        Bytes before = UefiSimFlashContents();
        std::string out;
        EXPECT_EQ(c.status, start(&out));
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        // Checked with the flash contents below: equal bytes alone would not rule out an erase
        // followed by writing the same data back.
        EXPECT_EQ(0, g_wrap.Erases + g_wrap.Programs);
        EXPECT_TRUE(before == UefiSimFlashContents());
        ASSERT_EQ(1u, UefiSimBootErrors().size());
        EXPECT_EQ("99.0900", UefiSimBootErrors()[0].Code);
        EXPECT_EQ(0, g_resets);
    }
}

} // namespace
