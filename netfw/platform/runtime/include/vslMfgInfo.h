/*
 * The card's 1280-byte manufacturing record, read from the host at launch and kept in
 * memory; typed getters and setters over it, the firmware-date check that tells an upgrade
 * from a downgrade, the MAC address and the random seed.
 */
#ifndef VSL_MFG_INFO_H
#define VSL_MFG_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MFG_RECORD_SIZE 1280

enum {
    MFG_OFF_REPAIR_COUNT = 190,
    MFG_OFF_MAN_ID2 = 191,
    MFG_OFF_REPAIR_DATE = 192,
    MFG_OFF_CARD_INFO = 196,
    MFG_OFF_MAN_DATE = 198,
    MFG_OFF_CONFIG_VERSION = 202,
    MFG_OFF_FW_VERSION = 207,
    MFG_OFF_CARD_ID = 212,
    MFG_OFF_CONFIG_DATE = 213,
    MFG_OFF_FW_DATE = 221,
    MFG_OFF_CARD_NUMBER = 229,
    MFG_OFF_SEED_PAD = 235,
    MFG_OFF_SEED = 237,
    MFG_OFF_MAN_ID = 1261,
    MFG_OFF_MAC = 1273,
    MFG_OFF_LAYOUT = 1279,
};

extern unsigned char g_mfginfo[MFG_RECORD_SIZE];
extern int g_mfginfo_valid;
/* The firmware's build date as month/day/year ("07/21/2022"); set from the build. */
extern const char *zvkBuildDate;
/* The build date in force: zvkBuildDate when set, else the date this firmware was built. */
const char *zvkBuildDateText(void);

int mfginfoInit(void);
int zvkReadNvram(void *destination, int length, int offset);
int zvkWriteNvram(const void *source, int length, int offset);

int zvkGetRepairedCount(void *destination, int length);
int zvkGetManufactureId2(void *destination, int length);
int zvkGetRepairedDate(void *destination, int length);
int zvkGetCardInfo(void *destination, int length);
int zvkGetManDate(void *destination, int length);
int zvkGetConfigVersion(void *destination, int length);
int zvkGetFwVersion(void *destination, int length);
int zvkGetCardId(void *destination, int length);
int zvkGetConfigDate(void *destination, int length);
int zvkGetFwDate(void *destination, int length);
int zvkGetZvkNumber(void *destination, int length);
int zvkGetManufactureId(void *destination, int length);
int zvkGetLayoutVersion(void *destination, int length);

int zvkSetConfigVersion(const void *source, int length);
int zvkSetFwVersion(const void *source, int length);
int zvkSetConfigDate(const void *source, int length);
int zvkSetFwDate(const void *source, int length);
int zvkSetZvkNumber(const void *source, int length);

int mfgRepairedCountGet(void *destination);
int mfgId2Get(void *destination);
int mfgRepairedDateGet(void *destination);
int mfgDateGet(void *destination);

int mfginfoGetMacAddr(unsigned char *destination);
int sysGetMacAddr(unsigned char *destination);
int sysGetRandomSeed(unsigned char *destination);
int sysSetRandomSeed(const unsigned char *seed);
int zvkCompareDates(void);
int zvkDowngradeUpgradeCheck(void);
int zvkSyncDates(void);
int mfginfoGetMfgInfo(void);
int zvkBspNvramInit(void);

#ifdef __cplusplus
}
#endif
#endif
