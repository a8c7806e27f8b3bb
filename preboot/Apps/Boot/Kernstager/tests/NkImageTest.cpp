// The OS image walk on builder-made images: the ROM header search, the record checks against a
// memory map, the boot-argument page byte for byte, the interrupt mask and the controllers'
// programming.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "NkImage.h"
#include "NkImageBuilder.h"
#include "PbTestEnv.h"

namespace {

typedef std::vector<UINT8> Bytes;

void put32(Bytes &b, size_t at, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (UINT8)(v >> (8 * i));
}

void put16(Bytes &b, size_t at, UINT16 v)
{
    b[at] = (UINT8)v;
    b[at + 1] = (UINT8)(v >> 8);
}

EFI_MEMORY_DESCRIPTOR region(UINT32 type, UINT64 start, UINT64 pages, UINT64 attr)
{
    EFI_MEMORY_DESCRIPTOR d = {};
    d.Type = type;
    d.PhysicalStart = start;
    d.NumberOfPages = pages;
    d.Attribute = attr;
    return d;
}

EFI_MEMORY_DESCRIPTOR runtime(UINT64 start, UINT64 pages, UINT64 cache = EFI_MEMORY_WB,
                              UINT32 type = EfiRuntimeServicesData)
{
    return region(type, start, pages, EFI_MEMORY_RUNTIME | cache);
}

class NkImage : public pbtest::UefiTest {
protected:
    std::string console() { return UefiSimTakeConsole(); }
    EFI_STATUS verify(const Bytes &img, const std::vector<EFI_MEMORY_DESCRIPTOR> &map, const nkimage::ImageLayout &s)
    {
        NK_ROMHDR r = {};
        r.RamStart = s.ramStart;
        r.RamEnd = s.ramEnd;
        return VerifyRomSections(img.data(), img.size(), map.data(), map.size(), sizeof(EFI_MEMORY_DESCRIPTOR), &r);
    }
};

TEST_F(NkImage, FindsTheRomHeaderAndEntryOfABuiltImage)
{
    nkimage::ImageLayout s;
    s.kernelDebugger = true;
    Bytes img = nkimage::build(s);
    NK_IMAGE_HEADER h;
    ASSERT_EQ(EFI_SUCCESS, NkReadHeader(img.data(), img.size(), &h));
    EXPECT_STREQ("B000FF\n", h.Signature);
    EXPECT_EQ(s.imageStart, h.ImageStart);
    UINT32 entry = 0;
    ASSERT_TRUE(NkFindEntry(img.data(), img.size(), &entry));
    EXPECT_EQ(s.entry, entry);
    NK_ROMHDR r;
    UINT32 at = 0;
    ASSERT_EQ(EFI_SUCCESS, NkFindRomHdr(img.data(), img.size(), &r, &at));
    EXPECT_EQ(s.romHdrAddress, at);
    EXPECT_EQ(s.ramEnd, r.RamEnd);
    EXPECT_EQ(0u, NkRomOffset(&h, &r));
    std::string out = console();
    EXPECT_NE(std::string::npos, out.find("ROMHDR Sig is 0x43454345"));
    EXPECT_NE(std::string::npos, out.find("ROMHDR found at 0x00200100"));
    EXPECT_NE(std::string::npos, out.find("RAM End             : 0x02000000"));
    EXPECT_NE(std::string::npos, out.find("Kernel Debugger     : Yes"));
}

TEST_F(NkImage, RomHeaderRules)
{
    nkimage::ImageLayout s;
    struct Case {
        const char *name;
        std::function<Bytes()> make;
        EFI_STATUS want;
        UINT32 wantAt;
        const char *line;
    } cases[] = {
        {"a second matching record replaces the first",
         [&] {
             auto recs = nkimage::records(s);
             recs.push_back({0x00300000, recs[1].data});
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         EFI_SUCCESS, 0x00300000, "ROMHDR found at 0x00300000"},
        {"an 84-byte record of another length is never taken",
         [&] {
             auto recs = nkimage::records(s);
             recs[1].data = nkimage::romHdr(s.imageStart, s.imageStart + 1, s.ramStart, s.ramEnd, false);
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         EFI_VOLUME_CORRUPTED, 0, "ROMHDR Not Found."},
        {"a wrong signature",
         [&] {
             auto recs = nkimage::records(s);
             recs[0].data[0x40] ^= 1;
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         EFI_VOLUME_CORRUPTED, 0, "ROMHDR Signature mismatch"},
        {"the signature record ends inside the address word",
         [&] {
             auto recs = nkimage::records(s);
             recs[0].data.resize(0x46);
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         EFI_VOLUME_CORRUPTED, 0, "ROMHDR Not Found."},
        {"records running past the data",
         [&] {
             Bytes b = nkimage::build(s);
             b.resize(b.size() - 13);
             return b;
         },
         EFI_VOLUME_CORRUPTED, 0, "ROMHDR Not Found."},
        {"no record at offset 0x40",
         [&] {
             auto recs = nkimage::records(s);
             recs.erase(recs.begin());
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         EFI_VOLUME_CORRUPTED, 0, "ROMHDR Not Found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes img = c.make();
        NK_ROMHDR r;
        UINT32 at = 0;
        EXPECT_EQ(c.want, NkFindRomHdr(img.data(), img.size(), &r, &at));
        if (c.want == EFI_SUCCESS) {
            EXPECT_EQ(c.wantAt, at);
        }
        EXPECT_NE(std::string::npos, console().find(c.line));
    }
}

TEST_F(NkImage, VerifyRomSections)
{
    nkimage::ImageLayout s; // records from 0x200000 to 0x201164, RAM 0x1000000 to 0x2000000
    const UINT32 end = s.imageStart + nkimage::imageLength(s);
    struct Case {
        const char *name;
        std::function<Bytes()> make;
        std::vector<EFI_MEMORY_DESCRIPTOR> map;
        EFI_STATUS want;
        const char *line;
    } cases[] = {
        {"a good image beside boot-services memory",
         [&] { return nkimage::build(s); },
         {region(EfiBootServicesData, 0x200000, 16, EFI_MEMORY_WB), runtime(0x3000000, 4)},
         EFI_SUCCESS,
         ""},
        {"a checksum off by one is numbered from 1",
         [&] {
             auto recs = nkimage::records(s);
             recs[1].badChecksum = true;
             recs[2].badChecksum = true;
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         {},
         EFI_VOLUME_CORRUPTED,
         "Checksum mismatch at section 2"},
        {"a record ending where a runtime region begins",
         [&] { return nkimage::build(s); },
         {runtime(0x200000 + 0x100, 1)},
         EFI_BAD_BUFFER_SIZE,
         "Memory clash at section 1"},
        {"a record covering a runtime region whole",
         [&] {
             auto recs = nkimage::records(s);
             recs.push_back({0x300000, Bytes(0x3000, 2)});
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         {runtime(0x301000, 1)},
         EFI_BAD_BUFFER_SIZE,
         "Memory clash at section 4"},
        {"a runtime region right after the last record",
         [&] { return nkimage::build(s); },
         {runtime(end + 1, 1)},
         EFI_SUCCESS,
         ""},
        {"a runtime region above 4 GiB",
         [&] { return nkimage::build(s); },
         {runtime(0x100200000ull, 0x100000)},
         EFI_SUCCESS,
         ""},
        {"a record in the ROM header's RAM area",
         [&] {
             auto recs = nkimage::records(s);
             recs.push_back({s.ramEnd - 4, Bytes(8, 1)});
             return nkimage::assemble(s.imageStart, nkimage::imageLength(s), recs, s.entry);
         },
         {},
         EFI_BAD_BUFFER_SIZE,
         "RAM clash at section 4"},
        {"trailing bytes after the last record",
         [&] {
             Bytes b = nkimage::build(s);
             b.push_back(0);
             return b;
         },
         {},
         EFI_VOLUME_CORRUPTED,
         "Image size mismatch with sum of ROM sections (0x00001193 versus 0x00001194)"},
        {"a record running past the data",
         [&] {
             Bytes b = nkimage::build(s);
             b.resize(b.size() - 20);
             return b;
         },
         {},
         EFI_VOLUME_CORRUPTED,
         "Image records run past the end of the data"},
        {"no last record",
         [&] {
             Bytes b = nkimage::build(s);
             b.resize(b.size() - 12);
             return b;
         },
         {},
         EFI_VOLUME_CORRUPTED,
         "Image records run past the end of the data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, verify(c.make(), c.map, s));
        std::string out = console();
        if (*c.line) {
            EXPECT_NE(std::string::npos, out.find(c.line)) << out;
        } else {
            EXPECT_EQ("", out);
        }
    }
}

TEST_F(NkImage, ClashRuleCoversThePage)
{
    std::vector<EFI_MEMORY_DESCRIPTOR> map = {runtime(0x10000, 2), region(EfiBootServicesData, 0x20000, 4, 0)};
    struct {
        UINT64 start, length;
        bool clash;
    } cases[] = {
        {0xF000, 0x1000, true}, // ends on the region's first byte
        {0xE000, 0x1000, false}, // ends before it
        {0x11000, 0x1000, true}, // starts inside
        {0x12000, 0x1000, false}, // starts on its end
        {0xF000, 0x4000, true}, // covers it whole
        {0x20000, 0x1000, false}, // boot-services memory
    };
    for (auto &c : cases)
        EXPECT_EQ(c.clash, (bool)NkClashes(c.start, c.length, map.data(), map.size(), sizeof map[0]))
            << std::hex << c.start << "+" << c.length;
}

// The page as the OS reads it, written from the layout rather than the code's structure.
Bytes expectedPage(UINT32 systemTable, const std::vector<std::array<UINT32, 5>> &entries, UINT32 total)
{
    Bytes p(4096, 0);
    put32(p, 0x04, 0x55454649);
    put32(p, 0x08, entries.empty() ? 0 : (UINT32)(entries.size() - 1) * 20);
    put32(p, 0x80, 0x12345678);
    memcpy(&p[0x90], "KELMO", 5);
    put32(p, 0xC8, 0x80000000u - total);
    put32(p, 0xCC, 0x1000);
    put32(p, 0xD0, systemTable);
    put32(p, 0xD4, total);
    put32(p, 0xD8, (UINT32)entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t w = 0; w < 5; ++w)
            put32(p, 0xDC + i * 20 + w * 4, entries[i][w]);
    return p;
}

TEST_F(NkImage, BootArgPageGoldenBytes)
{
    struct Case {
        const char *name;
        std::vector<EFI_MEMORY_DESCRIPTOR> map;
        std::vector<std::array<UINT32, 5>> entries;
        UINT32 total;
    } cases[] = {
        {"no runtime regions", {region(EfiConventionalMemory, 0, 256, EFI_MEMORY_WB)}, {}, 0},
        {"one",
         {region(EfiBootServicesCode, 0x100000, 8, 0), runtime(0x7F000000, 16)},
         {{0x7F000000, 0xA0000000u - 0x10000, 0x10000, 0, 1}},
         0x10000},
        {"three: cached, uncached and memory-mapped I/O",
         {runtime(0x7E000000, 17), runtime(0x7F000000, 1, 0, EfiRuntimeServicesCode),
          region(EfiConventionalMemory, 0x200000, 64, EFI_MEMORY_WB), runtime(0xFED00000, 1, 0, EfiMemoryMappedIO)},
         {{0x7E000000, 0xA0000000u - 0x20000, 0x20000, 0, 1},
          {0x7F000000, 0xC0000000u - 0x30000, 0x10000, 0, 0},
          {0xFED00000, 0xC0000000u - 0x40000, 0x10000, 0, 4}},
         0x40000},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes page(4096, 0xEE);
        ASSERT_EQ(EFI_SUCCESS,
                  NkBuildBootArgPage(page.data(), 0x1FFF000, c.map.data(), c.map.size(), sizeof c.map[0], 0x1234));
        EXPECT_EQ(expectedPage(0x1234, c.entries, c.total), page);
        size_t e = 0;
        for (auto &d : c.map)
            if (d.Attribute & EFI_MEMORY_RUNTIME) {
                EXPECT_EQ(c.entries[e++][1], d.VirtualStart) << "the map carries the virtual address";
            }
        std::string out = console();
        EXPECT_NE(std::string::npos, out.find("Putting bootargs at 01fff000"));
        EXPECT_NE(std::string::npos, out.find("Bootarg SpaceRequired:f0"));
    }
}

TEST_F(NkImage, BootArgPageRefusesWhatDoesNotFit)
{
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    for (UINT32 i = 0; i < NK_MAX_RUNTIME_ENTRIES + 1; ++i)
        map.push_back(runtime(0x10000000 + i * 0x10000, 1));
    Bytes page(4096);
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, NkBuildBootArgPage(page.data(), 0, map.data(), map.size(), sizeof map[0], 0));
    EXPECT_NE(std::string::npos, console().find("Insufficient space for bootargs"));
    map.pop_back();
    EXPECT_EQ(EFI_SUCCESS, NkBuildBootArgPage(page.data(), 0, map.data(), map.size(), sizeof map[0], 0));
    EXPECT_NE(std::string::npos, console().find("There are a LOT (193)of Runtime memory entries"));
    map = {runtime(0x10000000, 0x20010)}; // more than the 512 MiB window
    EXPECT_EQ(EFI_INVALID_PARAMETER, NkBuildBootArgPage(page.data(), 0, map.data(), map.size(), sizeof map[0], 0));
}

TEST_F(NkImage, NetworkRecordFillsTheHosts)
{
    Bytes page(4096);
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    ASSERT_EQ(EFI_SUCCESS, NkBuildBootArgPage(page.data(), 0, map.data(), 0, sizeof(EFI_MEMORY_DESCRIPTOR), 0));
    NK_NET_RECORD n = {};
    n.DebugFlags = PV_BOOT_ARG_DEBUG_MESSAGES | PV_BOOT_ARG_DEBUG_KDBG;
    n.KitlTransport = 7;
    n.DebugAddress = 0x0A00000Bu;
    n.DebugPort = 0x1234;
    n.KdbgAddress = 0x0A00000Cu;
    n.KdbgPort = 0x5678;
    const UINT8 mac[6] = {2, 0, 0, 0, 1, 2};
    memcpy(n.Mac, mac, 6);
    n.DeviceAddress = 0x0A000002u;
    NkApplyNetRecord(page.data(), &n);
    Bytes want = expectedPage(0, {}, 0);
    want[0x0D] = 5;
    put32(want, 0x24, 0x0A000002u);
    memcpy(&want[0x28], mac, 6);
    put32(want, 0x30, 0x0A00000Bu);
    memcpy(&want[0x34], mac, 6);
    put16(want, 0x3A, 0x1234);
    put32(want, 0x48, 0x0A00000Cu);
    memcpy(&want[0x4C], mac, 6);
    put16(want, 0x52, 0x5678);
    put16(want, 0x5A, 7);
    put32(want, 0x5C, 0x544F4F42);
    EXPECT_EQ(want, page);
    std::string out = console();
    EXPECT_NE(std::string::npos, out.find("Enabling debug messages over Ethernet"));
    EXPECT_EQ(std::string::npos, out.find("Enabling CESH"));
    EXPECT_NE(std::string::npos, out.find("Enabling KDBG over Ethernet"));
}

UINT8 routing(VOID *ctx, UINT8 reg) { return (*(std::vector<UINT8> *)ctx)[reg - 0x60]; }

TEST_F(NkImage, LevelMaskFromTheRoutingTable)
{
    Bytes legacy(0x10000, 0);
    // a look-alike of another version first, then the table at 0x10
    memcpy(&legacy[0], "$PIR", 4);
    legacy[5] = 2;
    const size_t at = 0x10;
    memcpy(&legacy[at], "$PIR", 4);
    legacy[at + 5] = 1;
    put16(legacy, at + 6, 32 + 2 * 16);
    const UINT8 e0[4] = {0x60, 0x61, 0x00, 0x6B}, e1[4] = {0x62, 0x63, 0x6C, 0x68};
    for (int l = 0; l < 4; ++l) {
        legacy[at + 32 + 2 + 3 * l] = e0[l];
        legacy[at + 48 + 2 + 3 * l] = e1[l];
    }
    // PIRQA 11, PIRQB 11, PIRQC off (bit 7), PIRQD 5, PIRQE 9, PIRQH 10
    std::vector<UINT8> regs = {0x0B, 0x0B, 0x8A, 0x05, 0x00, 0x03, 0x04, 0x0F, 0x09, 0x09, 0x09, 0x0A};
    EXPECT_EQ(0x10, NkFindPir(legacy.data(), legacy.size()));
    EXPECT_EQ((1u << 11) | (1u << 5) | (1u << 10) | (1u << 9),
              NkPirIrqMask(legacy.data(), legacy.size(), routing, &regs));
    // a size that runs past the region reads nothing outside it
    put16(legacy, at + 6, 0xFFFF);
    NkPirIrqMask(legacy.data(), 0x40, routing, &regs);
    Bytes none(0x10000, 0);
    EXPECT_EQ(0, NkPirIrqMask(none.data(), none.size(), routing, &regs));
}

TEST_F(NkImage, InterruptControllerProgramming)
{
    NK_PORT_WRITE w[NK_PIC_WRITES];
    NkPicSequence(0x0E20, w);
    const NK_PORT_WRITE want[NK_PIC_WRITES] = {
        {0xA0, 0x11}, {0xA1, 0x70}, {0xA1, 0x02}, {0xA1, 0x01}, {0xA1, 0xFF}, {0x20, 0x11},  {0x21, 0x08},
        {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xFF}, {0xA0, 0x20}, {0x20, 0x20}, {0x4D0, 0x20}, {0x4D1, 0x0E},
    };
    for (size_t i = 0; i < NK_PIC_WRITES; ++i) {
        EXPECT_EQ(want[i].Port, w[i].Port) << i;
        EXPECT_EQ(want[i].Value, w[i].Value) << i;
    }
}

} // namespace
