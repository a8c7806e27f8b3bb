// The manufacturing record: field guards, the firmware-date check, writes that make the next
// read fetch the record again, a short record from the host, MAC address and seed.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "platformTestSupport.h"
#include "vslMfgInfo.h"
#include "zvkhost.h"

namespace {

std::string recordPath() { return std::string(zvkhostRoot()) + "/mfginfo.bin"; }

class MfgInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A known record: byte k holds k & 0xFF except for the text fields below.
        unsigned char rec[MFG_RECORD_SIZE];
        for (int k = 0; k < MFG_RECORD_SIZE; k++)
            rec[k] = (unsigned char)k;
        memcpy(rec + MFG_OFF_CONFIG_DATE, "20210304", 8);
        memcpy(rec + MFG_OFF_FW_DATE, "20220721", 8);
        memcpy(rec + MFG_OFF_FW_VERSION, "01.02", 5);
        memcpy(rec + MFG_OFF_MAN_ID, "MANUFACTURE1", 12);
        memcpy(rec + MFG_OFF_CARD_NUMBER, "CN0042", 6);
        ASSERT_EQ(ezvMfgInfoWrite(0, rec, MFG_RECORD_SIZE), MFG_RECORD_SIZE);
        memcpy(record, rec, sizeof rec);
        ASSERT_EQ(mfginfoInit(), 0);
        zvkBuildDate = "07/21/2022";
    }
    void TearDown() override { zvkBuildDate = nullptr; }
    std::string stored(int offset, int length)
    {
        char buf[16] = {};
        ezvMfgInfoRead(offset, buf, length);
        return std::string(buf, length);
    }
    unsigned char record[MFG_RECORD_SIZE];
};

typedef int (*Getter)(void *, int);

TEST_F(MfgInfo, GettersReturnTheirFieldAndRefuseWrongLengthsAndNull)
{
    struct {
        const char *name;
        Getter get;
        int offset, length;
    } fields[] = {
        {"repair count", zvkGetRepairedCount, 190, 1}, {"second id", zvkGetManufactureId2, 191, 1},
        {"repair date", zvkGetRepairedDate, 192, 4},   {"card info", zvkGetCardInfo, 196, 2},
        {"man date", zvkGetManDate, 198, 4},           {"config version", zvkGetConfigVersion, 202, 5},
        {"fw version", zvkGetFwVersion, 207, 5},       {"card id", zvkGetCardId, 212, 1},
        {"config date", zvkGetConfigDate, 213, 8},     {"fw date", zvkGetFwDate, 221, 8},
        {"card number", zvkGetZvkNumber, 229, 6},      {"man id", zvkGetManufactureId, 1261, 12},
        {"layout", zvkGetLayoutVersion, 1279, 1},
    };
    for (auto &f : fields) {
        unsigned char buf[16];
        memset(buf, 0xEE, sizeof buf);
        ASSERT_EQ(f.get(buf, f.length), 0) << f.name;
        EXPECT_EQ(memcmp(buf, record + f.offset, f.length), 0) << f.name;
        EXPECT_EQ(buf[f.length], 0xEE) << f.name << ": wrote past its field";
        EXPECT_EQ(f.get(buf, f.length - 1), -1) << f.name;
        EXPECT_EQ(f.get(buf, f.length + 1), -1) << f.name;
        EXPECT_EQ(f.get(nullptr, f.length), -1) << f.name;
    }
    unsigned char b[4];
    EXPECT_EQ(mfgRepairedCountGet(b), 0);
    EXPECT_EQ(b[0], record[190]);
    EXPECT_EQ(mfgDateGet(b), 0);
    EXPECT_EQ(memcmp(b, record + 198, 4), 0);
    EXPECT_EQ(mfgId2Get(nullptr), -1);
}

TEST_F(MfgInfo, TheBuildDateAgainstTheStoredFirmwareDate)
{
    struct {
        const char *stored;
        int result;
        const char *after;
    } cases[] = {
        {"20220721", 0, "20220721"}, // same firmware
        {"20230101", 1, "20220721"}, // the stored date is later: a downgrade
        {"20220722", 1, "20220721"}, {"20200101", 2, "20220721"}, // an upgrade
        {"20220720", 2, "20220721"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(zvkSetFwDate(c.stored, 8), 8);
        char buf[8];
        ASSERT_EQ(zvkGetFwDate(buf, 8), 0); // the record is current again
        EXPECT_EQ(zvkCompareDates(), c.result) << c.stored;
        EXPECT_EQ(stored(MFG_OFF_FW_DATE, 8), c.after) << c.stored;
        if (c.result == 0) {
            EXPECT_EQ(g_mfginfo_valid, 1) << "an equal date was written";
        }
    }
    EXPECT_EQ(zvkDowngradeUpgradeCheck(), 0);
}

TEST_F(MfgInfo, TheCompiledBuildDateIsMonthDayYear)
{
    zvkBuildDate = nullptr;
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *d = __DATE__;
    char expect[32];
    int month = (int)((strstr(months, std::string(d, 3).c_str()) - months) / 3) + 1;
    snprintf(expect, sizeof expect, "%.4s%02d%c%c", d + 7, month, d[4] == ' ' ? '0' : d[4], d[5]);
    char built[32];
    snprintf(built, sizeof built, "%02d/%c%c/%.4s", month, d[4] == ' ' ? '0' : d[4], d[5], d + 7);
    if (strcmp(zvkBuildDateText(), built) != 0)
        GTEST_SKIP() << "the firmware was built on another day than this test: " << zvkBuildDateText();
    ASSERT_EQ(zvkSetFwDate(expect, 8), 8);
    EXPECT_EQ(zvkCompareDates(), 0) << expect;
}

TEST_F(MfgInfo, AWriteMakesTheNextReadFetchTheRecord)
{
    char version[5];
    ASSERT_EQ(zvkGetFwVersion(version, 5), 0);
    EXPECT_EQ(std::string(version, 5), "01.02");
    ASSERT_EQ(zvkSetFwVersion("09.87", 5), 5);
    EXPECT_EQ(g_mfginfo_valid, 0);
    ASSERT_EQ(zvkGetFwVersion(version, 5), 0);
    EXPECT_EQ(std::string(version, 5), "09.87");
    struct {
        const char *name;
        int result;
    } refused[] = {{"short", zvkSetFwVersion("1.2", 3)},
                   {"long", zvkSetConfigDate("202101011", 9)},
                   {"null", zvkSetZvkNumber(nullptr, 6)}};
    for (auto &r : refused)
        EXPECT_EQ(r.result, -1) << r.name;
    EXPECT_EQ(zvkSetZvkNumber("CN0099", 6), 6);
    EXPECT_EQ(stored(MFG_OFF_CARD_NUMBER, 6), "CN0099");
    EXPECT_EQ(zvkSyncDates(), 8);
    EXPECT_EQ(stored(MFG_OFF_CONFIG_DATE, 8), "20220721");
}

TEST_F(MfgInfo, AShortRecordFromTheHostFailsEveryRead)
{
    ASSERT_EQ(truncate(recordPath().c_str(), 1279), 0);
    {
        Printed out;
        EXPECT_EQ(mfginfoInit(), -1);
        EXPECT_EQ(out.text(), "mfginfoInit: ERROR!, count(0x4ff), expected(0x500)\n");
    }
    char buf[8];
    EXPECT_EQ(zvkGetFwDate(buf, 8), -1);
    EXPECT_EQ(zvkGetCardId(buf, 1), -1);
    EXPECT_EQ(zvkCompareDates(), -1);
    EXPECT_EQ(zvkBspNvramInit(), -1);
    // The host has the whole record again: the next read fetches it.
    unsigned char last = record[1279];
    ASSERT_EQ(ezvMfgInfoWrite(1279, &last, 1), 1);
    EXPECT_EQ(zvkGetFwDate(buf, 8), 0);
    EXPECT_EQ(std::string(buf, 8), "20220721");
}

TEST_F(MfgInfo, MacAddressAndSeed)
{
    unsigned char mac[6];
    ASSERT_EQ(sysGetMacAddr(mac), 0);
    EXPECT_EQ(memcmp(mac, record + MFG_OFF_MAC, 6), 0);
    {
        Printed out;
        EXPECT_EQ(sysGetMacAddr(nullptr), -1);
        EXPECT_EQ(out.text(), "Failed to Read MAC Address\n");
    }
    std::vector<unsigned char> seed(1024);
    ASSERT_EQ(sysGetRandomSeed(seed.data()), 0);
    EXPECT_EQ(memcmp(seed.data(), record + MFG_OFF_SEED, 1024), 0);
    EXPECT_EQ(sysGetRandomSeed(nullptr), -1);
    {
        Printed out;
        unsigned char other[1024] = {};
        EXPECT_EQ(sysSetRandomSeed(other), 0);
        EXPECT_EQ(out.text(), "sysSetRandomSeed: Error, stubbed out, not updating seed!\n");
    }
    ASSERT_EQ(sysGetRandomSeed(seed.data()), 0);
    EXPECT_EQ(memcmp(seed.data(), record + MFG_OFF_SEED, 1024), 0) << "the seed was written";
    EXPECT_EQ(mfginfoGetMfgInfo(), 0);
}

TEST_F(MfgInfo, TheSelfTestPrintsEveryField)
{
    Printed out;
    EXPECT_EQ(zvkBspNvramInit(), 0);
    char mac[32];
    snprintf(mac, sizeof mac, "MAC Address:  %02x%02x%02x%02x%02x%02x\n", record[1273], record[1274], record[1275],
             record[1276], record[1277], record[1278]);
    EXPECT_TRUE(out.has(mac)) << out.text();
    EXPECT_TRUE(out.has("FW Date:      20220721\n"));
    EXPECT_TRUE(out.has("Config Date:  20210304\n"));
    EXPECT_TRUE(out.has("IsUpgrade:  0\n"));
    EXPECT_TRUE(out.has("Man ID:           MANUFACTURE1\n"));
    EXPECT_TRUE(out.has("Man ID:           CN0042\n"));
    EXPECT_TRUE(out.has("Fw Version:       01.02\n"));
    EXPECT_TRUE(out.has("Repair Count:     0xbe\n"));
}

} // namespace
