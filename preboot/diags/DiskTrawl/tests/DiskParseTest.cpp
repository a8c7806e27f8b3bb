// The disk test's pure parts over tables: the "-drives" lists, the mask text, the error codes,
// and the IDENTIFY and SMART data of a drive.
#include <gtest/gtest.h>

#include <string.h>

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
        {DiskKindSmart, 0, 0x301},     {DiskKindSmart, 1, 0x302},    {DiskKindSmart, 2, 0x309},
        {DiskKindSmart, 3, 0x30A},     {DiskKindSmart, 7, 0x30E},    {DiskKindSmart, 8, 1017},
        {DiskKindShort, 0, 0x303},     {DiskKindShort, 1, 0x304},    {DiskKindShort, 2, 0x30F},
        {DiskKindShort, 7, 0x314},     {DiskKindLong, 1, 0x306},     {DiskKindLong, 2, 0x315},
        {DiskKindLong, 7, 0x31A},      {DiskKindOptimized, 0, 0x307}, {DiskKindOptimized, 7, 0x320},
        {DiskKindRaw, 0, 0x3F1},       {DiskKindRaw, 14, 0x3FF},     {DiskKindRaw, 15, 864},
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

} // namespace
