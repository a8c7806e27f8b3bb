// Kernstager on the board, started from "ramboot" of a FAT volume beside a built "nk.bin": the
// hand-over it leaves (page, entry, placed records, the interrupt controllers' programming), the
// IPv4 table of two interfaces, and the endings before the boot services are left.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "HandoverFile.h"
#include "NkImageBuilder.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "UefiLoader.h"
#include "UefiPciIo.h"
#include "UefiSimNet.h"
#include "UefiSimLoader.h"

using namespace pbtest;

namespace {

typedef std::vector<UINT8> Bytes;

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

UINT32 rd32(const Bytes &b, size_t at)
{
    UINT32 v = 0;
    memcpy(&v, &b[at], 4);
    return v;
}

class Kernstager : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = makeImage(tmp, "disk.img", 64ull << 20);
        int st = 0;
        std::string out = run("mkfs.fat -F 32 " + quote(disk), &st);
        ASSERT_EQ(0, st) << out;
        board.boot({});
        EFI_HANDLE d = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(disk, 512, &d));
        ASSERT_EQ(1u, volumes().size());
        vol = volumes()[0];
        root = openRoot(vol);
        ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/Kernstager.efi", slurp(KERNSTAGER)));
        UefiSimTakeConsole();
    }
    void TearDown() override
    {
        if (root)
            root->Close(root);
        board.stop();
    }
    void development()
    {
        EFI_GUID g;
        PvVendorGuid(PvExecutionModeVendor, &g);
        ASSERT_EQ(EFI_SUCCESS, setVar("ExecutionMode", g, 7, Bytes{'D', 'e', 'v', 'e', 'l'}));
    }
    EFI_STATUS start(std::string *console)
    {
        root->Close(root); // the loader may leave the boot services
        root = nullptr;
        EFI_GUID dpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
        EFI_DEVICE_PATH_PROTOCOL *vp = nullptr;
        EXPECT_EQ(EFI_SUCCESS, gBS->HandleProtocol(vol, &dpGuid, (VOID **)&vp));
        size_t vlen = PbDpSize(vp);
        std::u16string w = u"\\ramboot\\Kernstager.efi";
        size_t nlen = 4 + (w.size() + 1) * 2;
        Bytes dp(vlen + nlen + 4);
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
        EFI_HANDLE image = nullptr;
        EFI_STATUS s =
            gBS->LoadImage(FALSE, UefiSimCoreImage(), (EFI_DEVICE_PATH_PROTOCOL *)dp.data(), nullptr, 0, &image);
        EXPECT_EQ(EFI_SUCCESS, s);
        if (!EFI_ERROR(s))
            s = gBS->StartImage(image, nullptr, nullptr);
        *console = UefiSimTakeConsole();
        if (!UefiSimHandedOver())
            root = openRoot(vol);
        return s;
    }
    void addRuntime(UINT64 base, UINT64 length)
    {
        EFI_GUID g = DXE_SERVICES_TABLE_GUID;
        DXE_SERVICES *dxe = nullptr;
        for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
            if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &g))
                dxe = (DXE_SERVICES *)gST->ConfigurationTable[i].VendorTable;
        ASSERT_NE(nullptr, dxe);
        ASSERT_EQ(EFI_SUCCESS, dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, base, length,
                                                   EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
        ASSERT_EQ(EFI_SUCCESS, dxe->SetMemorySpaceAttributes(base, length, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
    }
    TempDir tmp;
    BoardBoot board;
    std::string disk;
    EFI_HANDLE vol = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
};

TEST_F(Kernstager, HandsOverABuiltImage)
{
    nkimage::ImageLayout layout;
    Bytes img = nkimage::build(layout);
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/nk.bin", str(img)));
    addRuntime(0xFED00000ull, 0x1000);
    addRuntime(0xFEC00000ull, 0x21000);
    std::string out;
    start(&out);
    ASSERT_TRUE(UefiSimHandedOver()) << out;
    size_t at = 0;
    for (const char *line :
         {"CE UEFI Loader", "Level Sensitive Interrupts: 0x0", "Working dir opened", "nk.bin opened",
          "Nk bin is 0x1193 bytes", "Image file read complete", "Image signature: B000FF",
          "Image base address: 0x00200000", "Image entry point found at 0x00201000", "ROMHDR found at 0x00200100",
          "Timer tick paused", "Memory Map has 2 entries", "Allocated boot args at 0x02000000",
          "Adding Entry 0: PA:0xfed00000 VA:0xbfff0000", "Adding Entry 1: PA:0xfec00000 VA:0xbffc0000",
          "Calling exit boot services", "Jumping to the OS image at 0x00201000"}) {
        size_t f = out.find(line, at);
        ASSERT_NE(std::string::npos, f) << line << "\n" << out;
        at = f;
    }
    EXPECT_EQ(0u, UefiSimTimerPeriod()) << "the tick stays paused for the OS";

    Bytes h;
    {
        std::string all = slurp(board.dir() + "/preboot/handover.bin");
        h.assign(all.begin(), all.end());
    }
    ASSERT_GE(h.size(), sizeof(OS_HANDOVER_FILE_HEADER) + 4096);
    EXPECT_EQ(OS_HANDOVER_MAGIC, rd32(h, 0));
    EXPECT_EQ(layout.entry, rd32(h, 8));
    EXPECT_EQ(0x02000000u, rd32(h, 12));
    Bytes page(h.begin() + 24, h.begin() + 24 + 4096);
    EXPECT_EQ(0, memcmp(&page[4], "IFEU", 4));
    EXPECT_EQ(0, memcmp(&page[0x90], "KELMO\0\0\0", 8));
    EXPECT_EQ(2u, rd32(page, 0xD8));
    EXPECT_EQ(0x40000u, rd32(page, 0xD4)) << "1 and 3 units of 64 KiB";
    EXPECT_EQ(0xFED00000u, rd32(page, 0xDC));
    EXPECT_EQ(0xC0000000u - 0x10000, rd32(page, 0xE0));
    EXPECT_EQ(4u, rd32(page, 0xDC + 16)) << "memory-mapped I/O";
    EXPECT_NE(0u, rd32(page, 0xD0)) << "the switch to virtual addresses went through";
    // the placed records: the first two run together, the payload, then the page
    ASSERT_EQ(3u, rd32(h, 16));
    size_t r = 24 + 4096;
    auto recs = nkimage::records(layout);
    Bytes first = recs[0].data;
    first.insert(first.end(), recs[1].data.begin(), recs[1].data.end());
    const Bytes *want[] = {&first, &recs[2].data, &page};
    const UINT32 where[] = {layout.imageStart, recs[2].address, 0x02000000u};
    for (int i = 0; i < 3; ++i) {
        ASSERT_LE(r + 8, h.size());
        EXPECT_EQ(where[i], rd32(h, r)) << i;
        UINT32 len = rd32(h, r + 4);
        ASSERT_EQ(want[i]->size(), len) << i;
        EXPECT_EQ(*want[i], Bytes(h.begin() + (long)r + 8, h.begin() + (long)r + 8 + len)) << i;
        r += 8 + len;
    }
    // the interrupt controllers, last of all
    auto log = UefiSimPortLog();
    ASSERT_GE(log.size(), 14u);
    const UINT16 ports[14] = {0xA0, 0xA1, 0xA1, 0xA1, 0xA1, 0x20, 0x21, 0x21, 0x21, 0x21, 0xA0, 0x20, 0x4D0, 0x4D1};
    const UINT8 values[14] = {0x11, 0x70, 0x02, 0x01, 0xFF, 0x11, 0x08, 0x04, 0x01, 0xFF, 0x20, 0x20, 0, 0};
    for (size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(ports[i], log[log.size() - 14 + i].Port) << i;
        EXPECT_EQ(values[i], log[log.size() - 14 + i].Value) << i;
    }
}

// The runtime debug table: the bases of the loaded images, then the loader's own at the switch
// to virtual addresses; its debug line goes out only when the board's mask passes information.
TEST_F(Kernstager, PublishesTheRuntimeDebugTable)
{
    nkimage::ImageLayout layout;
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/nk.bin", str(nkimage::build(layout))));
    struct Case {
        const char *name;
        bool present;
        UINTN mask;
        bool line;
    } cases[] = {{"no mask protocol", false, 0, false},
                 {"errors only", true, DEBUG_MASK_ERROR, false},
                 {"information", true, DEBUG_MASK_INFO, true}};
    for (const Case &c : cases) {
        if (&c != cases) {
            TearDown();
            SetUp();
            ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/nk.bin", str(nkimage::build(layout))));
        }
        ASSERT_EQ(EFI_SUCCESS, UefiSimSetDebugMask(c.present, c.mask));
        size_t lines = debugLines().size(); // the hub is found while the boot services run
        // the images loaded so far, with their bases
        EFI_GUID infoGuid = EFI_DEBUG_IMAGE_INFO_TABLE_GUID, tableGuid = PV_RUNTIME_DEBUG_TABLE_GUID;
        const EFI_DEBUG_IMAGE_INFO_TABLE_HEADER *info = nullptr;
        for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
            if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &infoGuid))
                info = (const EFI_DEBUG_IMAGE_INFO_TABLE_HEADER *)gST->ConfigurationTable[i].VendorTable;
        ASSERT_NE(nullptr, info);
        std::string out;
        start(&out);
        ASSERT_TRUE(UefiSimHandedOver()) << c.name << "\n" << out;
        EXPECT_EQ(std::string::npos, out.find("Warning: unable to obtain debug info")) << c.name;
        std::vector<UINT32> bases;
        for (UINT32 i = 0; i < info->TableSize; ++i)
            if (info->EfiDebugImageInfoTable[i].NormalImage)
                bases.push_back(
                    (UINT32)(UINTN)info->EfiDebugImageInfoTable[i].NormalImage->LoadedImageProtocolInstance->ImageBase);
        ASSERT_FALSE(bases.empty()) << "the loader itself is a loaded image";
        const UINT32 *table = nullptr;
        for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
            if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &tableGuid))
                table = (const UINT32 *)gST->ConfigurationTable[i].VendorTable;
        ASSERT_NE(nullptr, table) << c.name;
        ASSERT_EQ(bases.size() + 1, table[0]) << c.name;
        std::vector<UINT32> got(table + 1, table + 1 + bases.size());
        EXPECT_EQ(bases, got) << "bases outside runtime memory stay where they are";
        EXPECT_NE(bases.end(), std::find(bases.begin(), bases.end(), table[table[0]])) << "the loader's own base last";
        EXPECT_NE(0u, table[table[0]]);
        std::vector<std::string> posted = debugLines();
        bool seen = false;
        char want[64];
        snprintf(want, sizeof want, "Runtime debug table is at 0x%08x", (UINT32)(UINTN)table);
        for (size_t i = lines; i < posted.size(); ++i)
            seen |= posted[i] == want;
        EXPECT_EQ(c.line, seen) << c.name;
    }
}

TEST_F(Kernstager, EndsBeforeLeavingTheBootServices)
{
    nkimage::ImageLayout layout;
    struct Case {
        const char *name;
        Bytes image;
        bool clashPage;
        EFI_STATUS want;
        const char *line;
    } cases[] = {
        {"a bad checksum",
         [&] {
             auto r = nkimage::records(layout);
             r[2].badChecksum = true;
             return nkimage::assemble(layout.imageStart, nkimage::imageLength(layout), r, layout.entry);
         }(),
         false, EFI_VOLUME_CORRUPTED, "Checksum mismatch at section 3"},
        {"no ROM header",
         [&] {
             auto r = nkimage::records(layout);
             r.erase(r.begin() + 1);
             return nkimage::assemble(layout.imageStart, nkimage::imageLength(layout), r, layout.entry);
         }(),
         false, EFI_VOLUME_CORRUPTED, "ROMHDR Not Found."},
        {"a record outside memory",
         [&] {
             auto r = nkimage::records(layout);
             r.push_back({0x7FFFF000, Bytes(16, 1)});
             return nkimage::assemble(layout.imageStart, nkimage::imageLength(layout), r, layout.entry);
         }(),
         false, EFI_BAD_BUFFER_SIZE, "Section 4 lies outside memory"},
        {"the page on a runtime region", nkimage::build(layout), true, EFI_ACCESS_DENIED,
         "Bootarg location is occupied"},
    };
    bool clashed = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/nk.bin", str(c.image)));
        if (c.clashPage && !clashed) {
            addRuntime(0x01FFF000ull, 0x2000);
            clashed = true;
        }
        std::string out;
        EXPECT_EQ(c.want, start(&out));
        EXPECT_FALSE(UefiSimHandedOver());
        EXPECT_NE(std::string::npos, out.find(c.line)) << out;
        if (c.want != EFI_VOLUME_CORRUPTED || strstr(c.line, "Checksum")) {
            EXPECT_NE(std::string::npos, out.find("Timer tick paused"));
        }
        EXPECT_EQ(100000u, UefiSimTimerPeriod()) << "the tick runs again";
        if (clashed)
            break; // the region stays for the rest of the boot
    }
}

TEST_F(Kernstager, NetworkDownloadOnlyOutsideProduction)
{
    EFI_GUID shell;
    PvVendorGuid(PvShellEnvironment, &shell);
    std::string out;
    // production (no ExecutionMode): neither USEEBOOT nor a missing image reaches the network
    EXPECT_EQ(EFI_SECURITY_VIOLATION, start(&out));
    EXPECT_NE(std::string::npos, out.find("Failed to fetch image... trying Eboot")) << out;
    EXPECT_NE(std::string::npos, out.find("Network image download is not allowed in production mode"));
    ASSERT_EQ(EFI_SUCCESS, setVar("USEEBOOT", shell, 6, Bytes{'1'}));
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/nk.bin", str(nkimage::build(nkimage::ImageLayout()))));
    EXPECT_EQ(EFI_SECURITY_VIOLATION, start(&out));
    EXPECT_NE(std::string::npos, out.find("USEEBOOT active"));
    EXPECT_NE(std::string::npos, out.find("Eboot error: "));
    // development: the download is tried, and with no interface it ends
    development();
    EXPECT_EQ(EFI_NOT_FOUND, start(&out));
    EXPECT_NE(std::string::npos, out.find("No net handle found")) << out;
}

TEST_F(Kernstager, PublishesTheIpTableOfTwoInterfaces)
{
    // three of the board's interfaces with static records: a PCI controller of the E100 kind, the
    // ASIC's MAC, and one whose kind the loader does not know
    const UINT32 addr[3] = {0x0201000Au, 0x0502000Au, 0x0903000Au};
    for (int i = 0; i < 3; ++i) {
        UefiSimNic n = {{127, 0, 0, (UINT8)(1 + i)}, {255, 0, 0, 0}, 0};
        if (i == 0) {
            n.PciVendor = 0x8086;
            n.PciDevice = 0x27DC;
        }
        n.AsicMac = i == 1;
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &h));
        EFI_GUID nicGuid = EFI_NIC_IP4_CONFIG_PROTOCOL_GUID;
        EFI_NIC_IP4_CONFIG_PROTOCOL *cfg = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(h, &nicGuid, (VOID **)&cfg));
        Bytes record(NIC_IP4_RECORD_MIN, 0);
        UINT32 source = 1, mask = 0x00FFFFFF, routes = 2;
        memcpy(&record[NIC_IP4_CONFIG_SOURCE], &source, 4);
        memcpy(&record[NIC_IP4_STATION], &addr[i], 4);
        memcpy(&record[NIC_IP4_MASK], &mask, 4);
        // two routes: the first without a gateway
        UINT8 table[24] = {};
        UINT32 gw = 0x0101000Au + (UINT32)i;
        memcpy(table + 20, &gw, 4);
        UINT32 at = (UINT32)(uintptr_t)table;
        memcpy(&record[NIC_IP4_ROUTES], &routes, 4);
        memcpy(&record[NIC_IP4_ROUTE_TABLE], &at, 4);
        ASSERT_EQ(EFI_SUCCESS, cfg->SetInfo(cfg, record.data(), FALSE));
    }
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "ramboot/nk.bin", str(nkimage::build(nkimage::ImageLayout()))));
    std::string out;
    start(&out);
    ASSERT_TRUE(UefiSimHandedOver()) << out;
    EXPECT_NE(std::string::npos, out.find("Publishing static IP address table (2 entries)")) << out;
    EXPECT_NE(std::string::npos, out.find("Entry 0: Publishing static IP info for 10.0.1.2 (E100)"));
    EXPECT_NE(std::string::npos, out.find("Entry 1: Publishing static IP info for 10.0.2.5 (UMAC)"));
    // lost at a reset, so the OS has it from the runtime services the hand-over keeps
    std::vector<handover::Variable> vars;
    ASSERT_TRUE(handover::variables(slurp(board.dir() + "/preboot/handover.bin"), &vars));
    EFI_GUID pv;
    PvVendorGuid(PvPlatformVendor, &pv);
    const handover::Variable *qv = handover::find(vars, u"QvIpAddress", pv);
    ASSERT_NE(nullptr, qv);
    EXPECT_EQ(PV_ATTR_BS_RT, qv->attributes);
    Bytes v(qv->data.begin(), qv->data.end());
    ASSERT_EQ(4u + 2 * 16, v.size());
    EXPECT_EQ(2u, rd32(v, 0));
    EXPECT_EQ(0, memcmp(&v[4], "E100", 4));
    EXPECT_EQ(addr[0], rd32(v, 8));
    EXPECT_EQ(0x00FFFFFFu, rd32(v, 12));
    EXPECT_EQ(0x0101000Au, rd32(v, 16));
    EXPECT_EQ(0, memcmp(&v[20], "UMAC", 4));
    EXPECT_EQ(0x0101000Bu, rd32(v, 32));
}

} // namespace
