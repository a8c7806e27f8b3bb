// The disk test's pure parts over tables: the "-drives" lists, the mask text, the error codes,
// and the IDENTIFY and SMART data of a drive.
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <functional>
#include <map>

#include "DiskTrawl.h"
#include "PbTestEnv.h"

using namespace pbtest;

namespace {

const UDM_TEST_DESCRIPTOR kNoTests[] = {{nullptr, nullptr, nullptr}};
UDM_DIAGNOSTIC_DESCRIPTOR gDesc = {"Disk", "DiskTrawl.efi", {0}, kNoTests};

class DiskParse : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        memset(&gUdm, 0, sizeof gUdm);
        gUdm.Echo = TRUE;
        gUdm.DebugLevel = 2; // engine lines to the console
        gUdm.Descriptor = &gDesc;
        UefiSimTakeConsole();
    }
};

std::string maskText(const UINT8 *m)
{
    CHAR8 t[9];
    DiskMaskText(m, t);
    return t;
}

TEST_F(DiskParse, DriveLists)
{
    struct Case {
        const char *value;
        bool ok;
        const char *mask;
        const char *line; // printed on a refusal
    } cases[] = {
        {"-1", true, "0000000f", nullptr}, // every one of 4 discovered drives
        {"1,3", true, "00000005", nullptr},
        {"2-4", true, "0000000e", nullptr},
        {"d2", true, "00000002", nullptr},
        {"0", true, "00000000", nullptr},
        {"", true, "00000000", nullptr},
        {"1,32", true, "80000001", nullptr},
        {"2- 5", true, "00000000", nullptr}, // the list ends at the blank; the open range is dropped
        {"0-2", true, "00000003", nullptr},
        {"3-3,", false, "00000000", "Invalid Drive Index"},
        {"4-2,", false, "00000000", "Invalid Drive Index"},
        {"3-3", false, "00000000", "Invalid Test Index"},
        {"4-2", false, "00000000", "Invalid Test Index"},
        {"65", false, "00000000", "Invalid Test Index"},
        {"33", false, "00000000", "Invalid Test Index"}, // beyond the mask's 32 drives: refused
        {"1,40", false, "00000001", "Invalid Test Index"}, // what came before stays selected
        {"30-34", false, "00000000", "Invalid Test Index"},
        {"99999999999999", false, "00000000", "Invalid Test Index"},
    };
    for (const Case &c : cases) {
        UINT8 mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        UefiSimTakeConsole();
        EXPECT_EQ(c.ok, (bool)DiskParseDriveList(c.value, mask, 4)) << c.value;
        EXPECT_EQ(c.mask, maskText(mask)) << c.value;
        std::string out = UefiSimTakeConsole();
        if (c.line) {
            EXPECT_NE(std::string::npos, out.find(c.line)) << c.value << ": " << out;
        }
    }
}

TEST_F(DiskParse, ErrorCodes)
{
    struct Case {
        UINT32 kind, n, code;
    } cases[] = {
        {DiskKindSmart, 0, 0x301},    {DiskKindSmart, 1, 0x302},     {DiskKindSmart, 2, 0x309},
        {DiskKindSmart, 3, 0x30A},    {DiskKindSmart, 7, 0x30E},     {DiskKindSmart, 8, 1017},
        {DiskKindShort, 0, 0x303},    {DiskKindShort, 1, 0x304},     {DiskKindShort, 2, 0x30F},
        {DiskKindShort, 7, 0x314},    {DiskKindLong, 1, 0x306},      {DiskKindLong, 2, 0x315},
        {DiskKindLong, 7, 0x31A},     {DiskKindOptimized, 0, 0x307}, {DiskKindOptimized, 7, 0x320},
        {DiskKindRaw, 0, 0x3F1},      {DiskKindRaw, 14, 0x3FF},      {DiskKindRaw, 15, 864},
        {DiskKindOptimized, 9, 1018},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.code, DiskErrorCode(c.kind, c.n)) << c.kind << "/" << c.n;
}

void putWord(UINT8 *d, int w, UINT16 v)
{
    d[2 * w] = (UINT8)v;
    d[2 * w + 1] = (UINT8)(v >> 8);
}
void putText(UINT8 *d, int first, int words, const char *t)
{
    for (int i = 0; i < 2 * words; ++i) {
        char c = i < (int)strlen(t) ? t[i] : ' ';
        d[2 * first + (i ^ 1)] = (UINT8)c;
    }
}

TEST_F(DiskParse, IdentifyData)
{
    UINT8 id[512] = {};
    putText(id, 27, 20, "  Model X 1 ");
    putText(id, 23, 4, "FW1");
    putText(id, 10, 10, "SN-42");
    putWord(id, 60, 0x1000);
    putWord(id, 61, 0x0001); // 0x11000 sectors (LBA28)
    putWord(id, 84, 0x4002);
    putWord(id, 85, 0x0001);
    ATA_DRIVE_DATA d = {};
    DiskParseIdentify(id, &d);
    EXPECT_STREQ("Model X 1", d.Model);
    EXPECT_STREQ("FW1", d.Firmware);
    EXPECT_STREQ("SN-42", d.Serial);
    EXPECT_FALSE(d.Lba48);
    EXPECT_EQ(0x10FFFull, d.LastLba);
    EXPECT_TRUE(d.SmartSupported && d.SmartEnabled);
    EXPECT_EQ(512u, d.LogicalSectorSize);

    putWord(id, 83, 0x0400);
    putWord(id, 100, 0x0000);
    putWord(id, 101, 0x0000);
    putWord(id, 102, 0x0001); // 2^32 sectors: the 64-bit count
    putWord(id, 106, 0x6000 | 0x1000);
    putWord(id, 117, 0x0800); // 4096-byte logical sectors
    DiskParseIdentify(id, &d);
    EXPECT_TRUE(d.Lba48);
    EXPECT_EQ(0xFFFFFFFFull, d.LastLba);
    EXPECT_EQ(4096u, d.LogicalSectorSize);
    putWord(id, 106, 0x4003);
    DiskParseIdentify(id, &d);
    EXPECT_EQ(512u, d.LogicalSectorSize);
    EXPECT_EQ(4096u, d.PhysicalSectorSize);
    putWord(id, 106, 0xC003); // not a valid word: 512 and 512
    DiskParseIdentify(id, &d);
    EXPECT_EQ(512u, d.PhysicalSectorSize);
}

TEST_F(DiskParse, SmartTimesAndSelfTestStatus)
{
    struct Case {
        UINT8 b372, b373, b375, b376, b367;
        UINT32 shortS, longS;
        bool access;
    } cases[] = {
        {2, 30, 0, 0, 0x5B, 120, 1800, false},
        {1, 0xFF, 0x2C, 0x01, 0x04, 60, 300 * 60, true}, // 0xFF: minutes from bytes 375 and 376
        {0, 0, 0, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        UINT8 s[512] = {};
        s[372] = c.b372;
        s[373] = c.b373;
        s[375] = c.b375;
        s[376] = c.b376;
        s[367] = c.b367;
        ATA_DRIVE_DATA d = {};
        DiskParseSmartTimes(s, &d);
        EXPECT_EQ(c.shortS, d.ShortSeconds);
        EXPECT_EQ(c.longS, d.ExtendedSeconds);
        EXPECT_EQ(c.access, (bool)d.AccessDisabledDuringDst);
    }
    struct Status {
        UINT8 byte;
        UINT32 status, percent;
    } st[] = {{0x00, 0, 100}, {0xF9, 15, 10}, {0xF1, 15, 90}, {0x70, 7, 100}, {0xFF, 15, 0}};
    for (const Status &c : st) {
        UINT8 s[512] = {};
        s[363] = c.byte;
        UINT32 status = 99, percent = 99;
        DiskParseSelfTestStatus(s, &status, &percent);
        EXPECT_EQ(c.status, status) << (int)c.byte;
        EXPECT_EQ(c.percent, percent) << (int)c.byte;
    }
    EXPECT_NE(nullptr, strstr(DiskSelfTestText(7), "read element"));
    EXPECT_NE(nullptr, DiskSelfTestText(12));
}

// A disk in memory: sectors by LBA, zeros elsewhere; reads are logged.
struct MemDisk {
    std::map<UINT64, std::vector<UINT8>> sectors;
    std::vector<UINT64> reads;
    static EFI_STATUS read(VOID *ctx, UINT64 lba, UINT32 n, VOID *buf)
    {
        MemDisk *d = static_cast<MemDisk *>(ctx);
        for (UINT32 i = 0; i < n; ++i) {
            d->reads.push_back(lba + i);
            auto at = d->sectors.find(lba + i);
            if (at == d->sectors.end())
                memset((UINT8 *)buf + 512 * i, 0, 512);
            else
                memcpy((UINT8 *)buf + 512 * i, at->second.data(), 512);
        }
        return EFI_SUCCESS;
    }
    void table(UINT64 lba, std::vector<std::array<UINT32, 3>> entries)
    {
        std::vector<UINT8> s(512, 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            UINT8 *e = s.data() + 446 + 16 * i;
            e[4] = (UINT8)entries[i][0];
            memcpy(e + 8, &entries[i][1], 4);
            memcpy(e + 12, &entries[i][2], 4);
        }
        sectors[lba] = s;
    }
};

TEST_F(DiskParse, PartitionChains)
{
    struct Case {
        const char *name;
        std::function<void(MemDisk &)> build;
        std::vector<UINT64> starts;
        const char *line;
    } cases[] = {
        {"three logical partitions",
         [](MemDisk &d) {
             d.table(0, {{0x0C, 2048, 1000}, {5, 4000, 3000}});
             d.table(4000, {{0x83, 63, 500}, {5, 600, 700}});
             d.table(4600, {{0x07, 63, 500}, {5, 1200, 700}});
             d.table(5200, {{0x0B, 63, 500}});
         },
         {2048, 4063, 4663, 5263},
         nullptr},
        {"a record that points at itself",
         [](MemDisk &d) {
             d.table(0, {{0x0F, 100, 3000}});
             d.table(100, {{0x0B, 10, 50}, {5, 200, 100}});
             d.table(300, {{0x0B, 10, 50}, {5, 200, 100}});
         },
         {110, 310},
         "loops back to LBA 300"},
        {"a chain back to its first record",
         [](MemDisk &d) {
             d.table(0, {{5, 100, 3000}});
             d.table(100, {{5, 50, 0}});
             d.table(150, {{0x0C, 10, 20}, {5, 100, 0}});
             d.table(200, {{5, 50, 0}});
         },
         {160},
         "loops back to LBA 150"},
        {"a chain longer than 16 records",
         [](MemDisk &d) {
             d.table(0, {{5, 100, 3900}});
             for (UINT32 i = 0; i < 20; ++i) // records without partition, each naming the next
                 d.table(100 + 100 * i, {{5, 100 * (i + 1), 0}});
         },
         {},
         "longer than 16 records"},
        {"a table outside the disk",
         [](MemDisk &d) {
             d.table(0, {{5, 900000, 10}});
         },
         {},
         "Failed Read of EBR."},
    };
    for (const Case &c : cases) {
        MemDisk d;
        c.build(d);
        DISK_READER r = {&d, MemDisk::read, 100000};
        UINT8 sector[512];
        DISK_PARTITION parts[DISK_MAX_PARTITIONS];
        UINT32 count = 99;
        UefiSimTakeConsole();
        DiskScanPartitions(&r, sector, parts, &count);
        std::string out = UefiSimTakeConsole();
        std::vector<UINT64> starts;
        for (UINT32 i = 0; i < count; ++i)
            starts.push_back(parts[i].Start);
        EXPECT_EQ(c.starts, starts) << c.name;
        if (c.line) {
            EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << ": " << out;
        }
        EXPECT_LE(d.reads.size(), 17u) << c.name;
    }
}

} // namespace
