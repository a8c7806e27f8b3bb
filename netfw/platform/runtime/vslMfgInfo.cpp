// The manufacturing record: one read at launch into memory, typed getters and setters, the
// firmware-date check, the MAC address and the random seed.
#include <stdio.h>
#include <string.h>

#include "ezvHost.h"
#include "vslMfgInfo.h"

namespace {

// __DATE__ ("Jul 21 2022") as month/day/year ("07/21/2022").
struct BuildDate {
    char text[11];
    BuildDate()
    {
        static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const char *d = __DATE__;
        int month = 1;
        for (int k = 0; k < 12; k++)
            if (strncmp(months + 3 * k, d, 3) == 0)
                month = k + 1;
        const char digits[10] = {(char)('0' + month / 10),
                                 (char)('0' + month % 10),
                                 '/',
                                 d[4] == ' ' ? '0' : d[4],
                                 d[5],
                                 '/',
                                 d[7],
                                 d[8],
                                 d[9],
                                 d[10]};
        memcpy(text, digits, sizeof digits);
        text[10] = '\0';
    }
};

const char *builtOn(void)
{
    static BuildDate date;
    return date.text;
}

// A getter or setter's guards: the exact length and a buffer.
bool fieldOk(const void *buffer, int length, int fieldLength) { return buffer != nullptr && length == fieldLength; }

int getField(void *destination, int length, int offset, int fieldLength)
{
    if (!fieldOk(destination, length, fieldLength))
        return -1;
    return zvkReadNvram(destination, length, offset);
}

int setField(const void *source, int length, int offset, int fieldLength)
{
    if (!fieldOk(source, length, fieldLength))
        return -1;
    return zvkWriteNvram(source, length, offset);
}

} // namespace

extern "C" {

unsigned char g_mfginfo[MFG_RECORD_SIZE];
int g_mfginfo_valid;
const char *zvkBuildDate;

const char *zvkBuildDateText(void) { return zvkBuildDate != nullptr ? zvkBuildDate : builtOn(); }

int mfginfoInit(void)
{
    int count = ezvMfgInfoRead(0, g_mfginfo, MFG_RECORD_SIZE);
    if (count != MFG_RECORD_SIZE) {
        g_mfginfo_valid = 0;
        printf("mfginfoInit: ERROR!, count(0x%x), expected(0x%x)\n", (unsigned)count, MFG_RECORD_SIZE);
        return -1;
    }
    g_mfginfo_valid = 1;
    return 0;
}

int zvkReadNvram(void *destination, int length, int offset)
{
    if (destination == nullptr || offset < 0 || length < 0 || length > MFG_RECORD_SIZE - offset)
        return -1;
    if (!g_mfginfo_valid && mfginfoInit() != 0)
        return -1;
    memcpy(destination, g_mfginfo + offset, (size_t)length);
    return 0;
}

int zvkWriteNvram(const void *source, int length, int offset)
{
    int rc = ezvMfgInfoWrite(offset, source, length);
    if (rc == length)
        g_mfginfo_valid = 0;
    return rc;
}

int zvkGetRepairedCount(void *d, int n) { return getField(d, n, MFG_OFF_REPAIR_COUNT, 1); }
int zvkGetManufactureId2(void *d, int n) { return getField(d, n, MFG_OFF_MAN_ID2, 1); }
int zvkGetRepairedDate(void *d, int n) { return getField(d, n, MFG_OFF_REPAIR_DATE, 4); }
int zvkGetCardInfo(void *d, int n) { return getField(d, n, MFG_OFF_CARD_INFO, 2); }
int zvkGetManDate(void *d, int n) { return getField(d, n, MFG_OFF_MAN_DATE, 4); }
int zvkGetConfigVersion(void *d, int n) { return getField(d, n, MFG_OFF_CONFIG_VERSION, 5); }
int zvkGetFwVersion(void *d, int n) { return getField(d, n, MFG_OFF_FW_VERSION, 5); }
int zvkGetCardId(void *d, int n) { return getField(d, n, MFG_OFF_CARD_ID, 1); }
int zvkGetConfigDate(void *d, int n) { return getField(d, n, MFG_OFF_CONFIG_DATE, 8); }
int zvkGetFwDate(void *d, int n) { return getField(d, n, MFG_OFF_FW_DATE, 8); }
int zvkGetZvkNumber(void *d, int n) { return getField(d, n, MFG_OFF_CARD_NUMBER, 6); }
int zvkGetManufactureId(void *d, int n) { return getField(d, n, MFG_OFF_MAN_ID, 12); }
int zvkGetLayoutVersion(void *d, int n) { return getField(d, n, MFG_OFF_LAYOUT, 1); }

int zvkSetConfigVersion(const void *s, int n) { return setField(s, n, MFG_OFF_CONFIG_VERSION, 5); }
int zvkSetFwVersion(const void *s, int n) { return setField(s, n, MFG_OFF_FW_VERSION, 5); }
int zvkSetConfigDate(const void *s, int n) { return setField(s, n, MFG_OFF_CONFIG_DATE, 8); }
int zvkSetFwDate(const void *s, int n) { return setField(s, n, MFG_OFF_FW_DATE, 8); }
int zvkSetZvkNumber(const void *s, int n) { return setField(s, n, MFG_OFF_CARD_NUMBER, 6); }

int mfgRepairedCountGet(void *d) { return zvkGetRepairedCount(d, 1); }
int mfgId2Get(void *d) { return zvkGetManufactureId2(d, 1); }
int mfgRepairedDateGet(void *d) { return zvkGetRepairedDate(d, 4); }
int mfgDateGet(void *d) { return zvkGetManDate(d, 4); }

int mfginfoGetMacAddr(unsigned char *destination) { return getField(destination, 6, MFG_OFF_MAC, 6); }

int sysGetMacAddr(unsigned char *destination)
{
    int rc = mfginfoGetMacAddr(destination);
    if (rc == -1)
        printf("Failed to Read MAC Address\n");
    return rc;
}

int sysGetRandomSeed(unsigned char *destination)
{
    unsigned char unused[2];
    if (destination == nullptr || zvkReadNvram(unused, 2, MFG_OFF_SEED_PAD) != 0)
        return -1;
    return zvkReadNvram(destination, 1024, MFG_OFF_SEED);
}

int sysSetRandomSeed(const unsigned char *)
{
    printf("sysSetRandomSeed: Error, stubbed out, not updating seed!\n");
    return 0;
}

int zvkCompareDates(void)
{
    // month/day/year to YYYYMMDD
    const char *built = zvkBuildDate != nullptr ? zvkBuildDate : builtOn();
    if (strlen(built) < 10)
        return -1;
    char date[8];
    memcpy(date, built + 6, 4);
    memcpy(date + 4, built, 2);
    memcpy(date + 6, built + 3, 2);
    char stored[8];
    if (zvkGetFwDate(stored, 8) != 0)
        return -1;
    for (int k = 0; k < 8; k++) {
        if (date[k] == stored[k])
            continue;
        int result = (unsigned char)date[k] < (unsigned char)stored[k] ? 1 : 2;
        return zvkSetFwDate(date, 8) == 8 ? result : -1;
    }
    return 0;
}

int zvkDowngradeUpgradeCheck(void) { return zvkCompareDates(); }

int zvkSyncDates(void)
{
    char config[8], firmware[8];
    if (zvkGetConfigDate(config, 8) != 0 || zvkGetFwDate(firmware, 8) != 0)
        return -1;
    return zvkSetConfigDate(firmware, 8);
}

int mfginfoGetMfgInfo(void) { return 0; }

// ---------------------------------------------------------------- self-test

namespace {

typedef int (*Getter)(void *, int);

// The getter refuses a length one shorter, one longer and a null buffer.
bool guardsHold(Getter get, int length)
{
    unsigned char scratch[16];
    return get(scratch, length - 1) == -1 && get(scratch, length + 1) == -1 && get(nullptr, length) == -1;
}

void printChars(const char *label, const unsigned char *text, int length)
{
    printf("%s", label);
    for (int k = 0; k < length; k++)
        printf("%c", text[k]);
    printf("\n");
}

} // namespace

int zvkBspNvramInit(void)
{
    unsigned char v[16];
    if (mfginfoGetMacAddr(v) != 0)
        return -1;
    printf("MAC Address:  ");
    for (int k = 0; k < 6; k++)
        printf("%02x", v[k]);
    printf("\n");
    if (zvkGetFwDate(v, 8) != 0 || !guardsHold(zvkGetFwDate, 8))
        return -1;
    printChars("FW Date:      ", v, 8);
    if (zvkGetConfigDate(v, 8) != 0 || !guardsHold(zvkGetConfigDate, 8))
        return -1;
    printChars("Config Date:  ", v, 8);
    int compared = zvkCompareDates();
    printf("Is%s:  %d\n", compared == 1 ? "Downgrade" : "Upgrade", compared);
    if (zvkGetLayoutVersion(v, 1) != 0 || !guardsHold(zvkGetLayoutVersion, 1))
        return -1;
    printf("Layout Version:   0x%02x\n", v[0]);
    if (zvkGetManufactureId(v, 12) != 0 || !guardsHold(zvkGetManufactureId, 12))
        return -1;
    printChars("Man ID:           ", v, 12);
    if (zvkGetZvkNumber(v, 6) != 0 || !guardsHold(zvkGetZvkNumber, 6))
        return -1;
    printChars("Man ID:           ", v, 6);
    if (zvkGetCardId(v, 1) != 0 || !guardsHold(zvkGetCardId, 1))
        return -1;
    printf("Card ID:          0x%02x\n", v[0]);
    if (zvkGetFwVersion(v, 5) != 0 || !guardsHold(zvkGetFwVersion, 5))
        return -1;
    printChars("Fw Version:       ", v, 5);
    if (zvkGetConfigVersion(v, 5) != 0 || !guardsHold(zvkGetConfigVersion, 5))
        return -1;
    printChars("Config Version:   ", v, 5);
    if (zvkGetManDate(v, 4) != 0 || !guardsHold(zvkGetManDate, 4))
        return -1;
    printChars("Manufacter Date:  ", v, 4);
    if (zvkGetCardInfo(v, 2) != 0 || !guardsHold(zvkGetCardInfo, 2))
        return -1;
    printf("Card Info:        0x%02x\n", v[0]);
    if (zvkGetRepairedDate(v, 4) != 0 || !guardsHold(zvkGetRepairedDate, 4))
        return -1;
    printChars("Repair Date:      ", v, 4);
    if (zvkGetManufactureId2(v, 1) != 0 || !guardsHold(zvkGetManufactureId2, 1))
        return -1;
    printf("Manufacter ID2:   0x%02x\n", v[0]);
    if (zvkGetRepairedCount(v, 1) != 0 || !guardsHold(zvkGetRepairedCount, 1))
        return -1;
    printf("Repair Count:     0x%02x\n", v[0]);
    return 0;
}

} // extern "C"
