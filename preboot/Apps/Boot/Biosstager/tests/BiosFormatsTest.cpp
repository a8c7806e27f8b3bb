// The flash map and saved NVRAM readers: good files, and damaged ones refused without reading
// outside them.
#include <gtest/gtest.h>

#include <functional>

#include "BiosFormats.h"
#include "UefiSimBoard.h"

namespace {

typedef std::vector<UINT8> Bytes;

void put32(Bytes &b, size_t at, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (UINT8)(v >> (8 * i));
}

TEST(FlashMap, ParsesTheBuildersMap)
{
    UefiSimFirmware fw;
    fw.Version = "3.1.4";
    fw.Datecode = "20250102";
    fw.Schema = 7;
    Bytes m = UefiSimFlashMap(fw);
    FLASH_MAP map;
    ASSERT_EQ(EFI_SUCCESS, FlashMapParse(m.data(), m.size(), &map));
    EXPECT_EQ(fw.Signature, map.Signature);
    EXPECT_EQ(7u, map.Schema);
    EXPECT_EQ(0x10000u, map.BlockSize);
    EXPECT_EQ(0x200000u, map.MinimumSize);
    EXPECT_STREQ("3.1.4", map.Version);
    EXPECT_STREQ("20250102", map.Datecode);
    ASSERT_EQ(6u, map.RegionCount);
    FLASH_REGION r;
    FlashMapRegion(&map, 1, &r);
    EXPECT_EQ(0x10000u, r.Offset);
    EXPECT_EQ(0x40000u, r.Size);
    EXPECT_STREQ("NVRAM", FlashRegionName(&r.Type));
    EXPECT_FALSE(FlashMapWritable(&r, FALSE));
    EXPECT_TRUE(FlashMapWritable(&r, TRUE));
    FlashMapRegion(&map, 0, &r);
    EXPECT_STREQ("Flash Descriptor", FlashRegionName(&r.Type));
    EXPECT_FALSE(FlashMapWritable(&r, TRUE)) << "never written";
    EFI_GUID other = {1, 2, 3, {4}};
    EXPECT_STREQ("Unknown", FlashRegionName(&other));
    EXPECT_EQ(EFI_SUCCESS, FlashMapCheckRegions(&map, 0x200000, 0x200000, TRUE));
}

TEST(FlashMap, DamagedMapsAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
    } cases[] = {
        {"shorter than its header", [](Bytes &m) { m.resize(104); }},
        {"a version without its terminator", [](Bytes &m) { memset(m.data() + 40, 'v', 64); }},
        {"a datecode running into the region table", [](Bytes &m) { memset(m.data() + 104, 'd', 32); }},
        {"a datecode running to the end",
         [](Bytes &m) {
             put32(m, 8, 0);
             put32(m, 28, 0);
             m.resize(140);
             memset(m.data() + 104, 'd', 36);
         }},
        {"a region table past the end", [](Bytes &m) { put32(m, 28, 7); }},
        {"a region count that wraps in 32 bits", [](Bytes &m) { put32(m, 28, 0x08000000u); }},
        {"a table offset past the end", [](Bytes &m) { put32(m, 8, 0xFFFFFFF0u); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes m = UefiSimFlashMap(UefiSimFirmware());
        c.damage(m);
        FLASH_MAP map;
        EXPECT_EQ(EFI_VOLUME_CORRUPTED, FlashMapParse(m.data(), m.size(), &map));
    }
}

TEST(FlashMap, RegionsMustLieInTheImageAndTheFlash)
{
    struct Case {
        const char *what;
        UINT32 offset, size, flags;
        UINT64 image, flash;
        EFI_STATUS want;
    } cases[] = {
        {"inside both", 0x160000, 0xA0000, 0, 0x200000, 0x200000, EFI_SUCCESS},
        {"past the image", 0x160000, 0xA0000, 0, 0x1FFFFF, 0x200000, EFI_VOLUME_CORRUPTED},
        {"past the flash", 0x160000, 0xA0000, 0, 0x400000, 0x1FFFFF, EFI_VOLUME_CORRUPTED},
        {"an end that wraps in 32 bits", 0xFFFFF000u, 0x2000, 0, 0x200000, 0x200000, EFI_VOLUME_CORRUPTED},
        {"a region never written is not checked", 0xFFFFF000u, 0x2000, 0x10, 0x200000, 0x200000, EFI_SUCCESS},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        UefiSimFirmware fw;
        fw.Regions = {{c.offset, c.size, c.flags, UefiSimRegionRecovery}};
        Bytes m = UefiSimFlashMap(fw);
        FLASH_MAP map;
        ASSERT_EQ(EFI_SUCCESS, FlashMapParse(m.data(), m.size(), &map));
        EXPECT_EQ(c.want, FlashMapCheckRegions(&map, c.image, c.flash, TRUE));
    }
}

Bytes savedFile(UINT8 state = SAVED_NV_COMPLETE)
{
    EFI_GUID g = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    const CHAR16 a[] = u"Alpha", b[] = u"B";
    UINT8 da[3] = {1, 2, 3}, db[1] = {9};
    UINT64 size = SAVED_NV_HEADER + SavedNvRecordSize(sizeof a, 3) + SavedNvRecordSize(sizeof b, 1);
    Bytes f((size_t)size, 0xEE);
    SavedNvPutRecord(f.data() + SAVED_NV_HEADER, a, sizeof a, &g, 7, da, 3);
    SavedNvPutRecord(f.data() + SAVED_NV_HEADER + SavedNvRecordSize(sizeof a, 3), b, sizeof b, &g, 3, db, 1);
    SavedNvFinish(f.data(), (UINT32)f.size(), 2, state);
    return f;
}

TEST(SavedNv, WrittenAndReadBack)
{
    Bytes f = savedFile();
    ASSERT_EQ(EFI_SUCCESS, SavedNvCheck(f.data(), f.size()));
    EXPECT_EQ(2u, SavedNvCount(f.data()));
    EXPECT_EQ(0, memcmp(f.data(), "vnvs", 4));
    UINT32 at = SAVED_NV_HEADER;
    SAVED_NV_RECORD r;
    ASSERT_TRUE(SavedNvNext(f.data(), f.size(), &at, &r));
    EXPECT_EQ(12u, r.NameSize);
    EXPECT_EQ(3u, r.DataSize);
    EXPECT_EQ(7u, r.Attributes);
    EXPECT_EQ(3, r.Data[2]);
    ASSERT_TRUE(SavedNvNext(f.data(), f.size(), &at, &r));
    EXPECT_EQ(3u, r.Attributes);
    EXPECT_FALSE(SavedNvNext(f.data(), f.size(), &at, &r));
    EXPECT_EQ(f.size(), at);
}

TEST(SavedNv, DamagedFilesAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        bool check; // SavedNvCheck still passes; the records are refused
    } cases[] = {
        {"being written (state 0)", [](Bytes &f) { f = savedFile(0); }, false},
        {"a wrong magic", [](Bytes &f) { f[0] = 'x'; }, false},
        {"a wrong CRC", [](Bytes &f) { f[30] ^= 1; }, false},
        {"a version 2",
         [](Bytes &f) {
             f[5] = 2;
             SavedNvFinish(f.data(), (UINT32)f.size(), 2, SAVED_NV_COMPLETE);
             f[5] = 2;
         },
         false},
        {"a size past the file", [](Bytes &f) { f.resize(f.size() - 1); }, false},
        {"a record size that wraps in 32 bits",
         [](Bytes &f) {
             put32(f, SAVED_NV_HEADER + 4, 0xFFFFFFF0u);
             put32(f, SAVED_NV_HEADER, 0x22 + 3);
             SavedNvFinish(f.data(), (UINT32)f.size(), 2, SAVED_NV_COMPLETE);
         },
         true},
        {"a name without its terminator",
         [](Bytes &f) {
             f[SAVED_NV_HEADER + 32 + 11] = 'x';
             SavedNvFinish(f.data(), (UINT32)f.size(), 2, SAVED_NV_COMPLETE);
         },
         true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = savedFile();
        c.damage(f);
        EXPECT_EQ(c.check ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED, SavedNvCheck(f.data(), f.size()));
        if (c.check) {
            UINT32 at = SAVED_NV_HEADER;
            SAVED_NV_RECORD r;
            EXPECT_FALSE(SavedNvNext(f.data(), f.size(), &at, &r));
        }
    }
}

} // namespace
