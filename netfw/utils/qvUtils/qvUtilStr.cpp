// Text form of configuration values: the kind of a key, typed access through a session, the
// conversions in both directions with their per-key rules and enumerations.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dmLib.h"
#include "ezvHost.h"
#include "lmLib.h"
#include "memLib.h"
#include "qvUtilLib.h"
#include "qvUtilLine.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslConsole.h"
#include "vslPeriph.h"
#include "discoveryLib.h"
#include "iosLib.h"
#include "printLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys04.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys31.h"
#include "dmKeys40.h"
#include "dmKeys41.h"
#include "dmKeys47.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmKeys51.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmKeys5D.h"
#include "dmKeys66.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_QVUTILS, LM_MODULE_QVUTILS << 16, __FILE__, 0};

const uint32_t kFlagKeys[] = {
    mirlKeyTcpConfigInterLockMode,
    mirlKeyTcpConfigColdReset,
    mirlKeyTcpConfigReconfig,
    mirlKeyTcpConfigPjlEoj,
    mirlKeyTcpConfigPjlBanner,
    cKeySuNOVState,
    cKeySuDLCState,
    cKeySuTCPState,
    cKeySuATKState,
    cKeyNwCfgPjlFlags,
    cKeyNwCfgPjlTonerLow,
    cKeySuMFPCtrl,
    mirlKeyTcpConfigBufferPacking,
    mirlKeyTcpConfigWriteMode,
    mirlKeyTcpConfigGwDisable,
    mirlKeyTcpConfigMultTcpConn,
    mirlKeyTcpConfigIPv4MCast,
    mirlKeyLPDConfigBanner,
    mirlKeyLPDTurbo,
    mirlKeyTelnetCtrl,
    mirlKeySlpClientMode,
    cKeyTcpAppFTPCtrl,
    mirlKeyLPDCtrl,
    mirlKeyp9100Ctrl,
    mirlKeySyslogCtrl,
    mirlKeyTcpConfigDefaultIpDhcp,
    cKeyTcpAppIppJobAcct,
    mirlKeyTcpConfigIcmpTsConfig,
    mirlKeyTcpConfigStatelessDhcpv4,
    mirlKeyTcpConfigDdnsUpdate,
    mirlKeyp9100IgnoreReset,
    cKeyDlcStrict8022,
    cKeySNMPEnableDisable,
    cKeySnmpDefaultReadCmnty,
    cKeyBpDisableLCB,
    mirlKeyVoraWebCtrl,
    cKeyMfpScanToEmailCtrl,
    cKeyMfpWebScanCtrl,
    mirlKeyMDNSGoodByePktIn1W,
    mirlKeyMDNSCtrl,
    cKeyPmIpsecState,
    cKeyXmlServicesCtrl,
    cKeyWsdCtrl,
    cKeyWsPrintCtrl,
    mirlKeyLLMNRCtrl,
};
static_assert(sizeof kFlagKeys / sizeof kFlagKeys[0] == 45, "flag keys");

struct Name {
    const char *name;
    uint32_t value;
};

void upper(char *out, const char *text, size_t size)
{
    size_t n = 0;
    for (; text[n] != '\0' && n + 1 < size; n++)
        out[n] = (char)toupper((unsigned char)text[n]);
    out[n] = '\0';
}

bool digitsOnly(const char *text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; text++)
        if (!isdigit((unsigned char)*text))
            return false;
    return true;
}

// A decimal number of the text (an optional sign) that fits 32 bits, signed or unsigned.
bool decimalWord(const char *text, uint32_t *out)
{
    if (!qvUtilIsNumeric(1, 0, text))
        return false;
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (errno != 0 || v < -2147483648LL || v > 4294967295LL)
        return false;
    *out = (uint32_t)v;
    return true;
}

int sessionType(int kind)
{
    switch (kind) {
    case QVU_KIND_TEXT: return 1;
    case QVU_KIND_STRUCT:
    case QVU_KIND_IPADDR: return 2;
    case QVU_KIND_UNICODE: return 3;
    default: return 0;
    }
}

int setWord(void *session, uint32_t key, uint32_t value, int index)
{
    return tmSetValue(session, key, &value, 4, index, 0);
}

int getWord(void *session, uint32_t key, uint32_t *value, int index = 0)
{
    *value = 0;
    return tmGetValue(session, key, value, 4, index, 0);
}

int setText(void *session, uint32_t key, const char *text, int index)
{
    return tmSetValue(session, key, text, (int)strlen(text) + 1, index, 0);
}

void put(char *buffer, int length, const char *text)
{
    if (length > 0)
        snprintf(buffer, (size_t)length, "%s", text);
}

// ---- enumerations

int enumSet(void *session, uint32_t key, const char *text, const Name *names, size_t count, int index)
{
    char t[81];
    upper(t, text, sizeof t);
    for (size_t i = 0; i < count; i++)
        if (strcmp(t, names[i].name) == 0)
            return setWord(session, key, names[i].value, index);
    return QVU_OUT_OF_RANGE;
}

// Reads the value and writes its name; "???" stays when the value cannot be read.
int enumGet(void *session, uint32_t key, char *buffer, int length, int limit, const Name *names, size_t count,
            const char *fallback, int index, bool preset = true)
{
    if (buffer == nullptr || length <= limit)
        return QVU_INVALID_LENGTH;
    if (preset)
        put(buffer, length, "???");
    uint32_t v;
    int r = getWord(session, key, &v, index);
    if (r < 0)
        return r;
    for (size_t i = 0; i < count; i++)
        if (names[i].value == v) {
            put(buffer, length, names[i].name);
            return r;
        }
    if (strstr(fallback, "%d") != nullptr)
        snprintf(buffer, (size_t)length, fallback, (int)v);
    else
        put(buffer, length, fallback);
    return r;
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

const Name kConfigSet[] = {{"BOOTP", 8},       {"BOOTP-ONLY", 8}, {"DHCP", 16},
                           {"DHCP-ONLY", 16},  {"USER", 0x8000},  {"USER SPECIFIED", 0x8000},
                           {"MANUAL", 0x8000}, {"AUTO_IP", 128},  {"AUTO IP", 128},
                           {"AUTOIP", 128}};
const Name kConfigShow[] = {
    {"DHCP", 16},          {"Default IP", 32}, {"RARP", 64}, {"Auto IP", 128}, {"USER SPECIFIED", 0x8000},
    {"Not configured", 1}, {"BOOTP", 8},       {"ERROR", 0}};
const Name kUsb[] = {{"AUTO", 1}, {"UNIDIR", 2}, {"BIDIR", 3}, {"MLC", 4}};
const Name kLink[] = {{"AUTO", 0},    {"10FULL", 1},   {"10HALF", 2},  {"100FULL", 3},
                      {"100HALF", 4}, {"1000FULL", 5}, {"100AUTO", 6}, {"10AUTO", 7}};
const Name kLinkOrder[] = {{"100FULL", 3}, {"1000FULL", 5}, {"100AUTO", 6}, {"10AUTO", 7},
                           {"100HALF", 4}, {"10FULL", 1},   {"10HALF", 2},  {"AUTO", 0}};
const Name kPdlNames[] = {{"AUTO", 0}, {"PCL", 1}, {"ASCII", 2}, {"PS", 3}, {"QVGL2", 4}};
const Name kPdlOrder[] = {{"AUTO", 0}, {"PCL", 1}, {"QVGL2", 4}, {"PS", 3}, {"ASCII", 2}};
const Name kFrameTr[] = {{"AUTO", 0}, {"TR_8022", 1}, {"TR_SNAP", 2}};
const Name kFrameEn[] = {{"AUTO", 0}, {"EN_8023", 1}, {"EN_II", 2}, {"EN_8022", 3}, {"EN_SNAP", 4}};
const Name kMasterSlaveNames[] = {{"AUTO", 0}, {"MASTER", 1}, {"SLAVE", 2}};
const Name kPauseNames[] = {{"OFF", 0}, {"AUTO", 1}, {"RCV", 2}, {"TRANS", 3}, {"TXRX", 4}};
const Name kTftpAttrNames[] = {{"tftp-rw", 0}, {"manual-ro", 1}, {"tftp-ro", 2}};
const Name kAuthTrapNames[] = {{"Enabled", 1}, {"Disabled", 2}};
const Name kStoreJobNames[] = {{"Disabled", 0}, {"Enabled", 1}};
const Name kPanicNames[] = {{"NONE_SUPPORTED", 0},    {"DUMP_AND_REBOOT ", 1}, {"JUST_REBOOT", 2},
                            {"DUMP_AND_HALT", 3},     {"JUST_HALT", 4},        {"FULL_DUMP_AND_REBOOT", 5},
                            {"FULL_DUMP_AND_HALT", 6}};

// A name of the table (without regard to case) or the value's own decimal digits.
bool nameOrNumber(const char *text, const Name *names, size_t count, uint32_t *out)
{
    for (size_t i = 0; i < count; i++)
        if (strcasecmp(text, names[i].name) == 0) {
            *out = names[i].value;
            return true;
        }
    if (digitsOnly(text) && strlen(text) == 1) {
        uint32_t v = (uint32_t)(text[0] - '0');
        for (size_t i = 0; i < count; i++)
            if (names[i].value == v) {
                *out = v;
                return true;
            }
    }
    return false;
}

// ---- flags and debug keys

int stackBit(uint32_t key)
{
    if (key < cKeySuNOVState || key > cKeySuATKState)
        return 0;
    return 1 << (key - cKeySuNOVState + 1);
}

void banner(const char *title) { printf("===================== %s =========================\n", title); }

void debugReport(uint32_t key, const char *task)
{
    char title[300];
    int id = task[0] != '\0' ? taskNameToId(task) : 0;
    if (id == -1)
        id = 0;
    ezvSaveConsoleOutToErrorFile(1);
    if (key == cKeySuDebugMemShow) {
        banner("memShow");
        memShow(1);
        banner("zvMemStatsShow");
        zvMemStatsShow();
        banner("lmcMemStatsShow 0");
        lmcMemStatsShow(0);
        snprintf(title, sizeof title, "lmcMemStatsShow [%s]", task);
        banner(title);
        lmcMemStatsShow(id);
        banner("memory_info_debug");
        memory_info_debug();
    } else if (key == cKeySuDebugFdShow) {
        banner("iosFdShow");
        iosFdShow();
        banner("lmcFdStatsShow 0");
        lmcFdStatsShow(0);
        snprintf(title, sizeof title, "lmcFdStatsShow [%s]", task);
        printf("===================== %s=========================\n", title);
        lmcFdStatsShow(id);
    } else {
        banner("lmcSemStatsShow 0");
        lmcSemStatsShow(0);
        snprintf(title, sizeof title, "lmcSemStatsShow [%s]", task);
        banner(title);
        lmcSemStatsShow(id);
        banner("semVslTableShow");
        semVslTableShow();
    }
    fflush(stdout);
    ezvSaveConsoleOutToErrorFile(0);
}

// The statistics and report keys act only in debug execution mode 2.
void debugAction(void *session, uint32_t key, uint32_t value)
{
    uint32_t mode = 0;
    if (getWord(session, cKeySuDebugExecMode, &mode) < 0 || mode != 2)
        return;
    char task[256] = "";
    if (tmGetValue(session, cKeySuDebugMemOn, task, sizeof task, 0, 0) < 0)
        task[0] = '\0';
    task[255] = '\0';
    if (key == cKeySuDebugType) {
        if (value == 1)
            lmcMemOn(task);
        else if (value == 2)
            lmcFdOn(task);
        else if (value == 3)
            lmcSemOn(task);
        return;
    }
    debugReport(key, task);
}

int setNumber(void *session, uint32_t key, const char *text, int index)
{
    uint32_t v;
    if (key == cKeyNwCfgNetNumber) {
        // Shown as "%X", so read back in hexadecimal.
        if (!qvUtilIsNumeric(0, 1, text) || strlen(text) > 8)
            return QVU_OUT_OF_RANGE;
        v = (uint32_t)strtoul(text, nullptr, 16);
    } else if (!decimalWord(text, &v)) {
        uint32_t named;
        // The names these keys are shown with are read back as well.
        if (key == cKeySnmpEnableAuthenTraps && nameOrNumber(text, kAuthTrapNames, COUNT(kAuthTrapNames), &named))
            v = named;
        else if (key == cKeyIppStorePrintJob && nameOrNumber(text, kStoreJobNames, COUNT(kStoreJobNames), &named))
            v = named;
        else if (key == cKeyLmErrorBehavior) {
            char trimmed[32];
            snprintf(trimmed, sizeof trimmed, "%s", text);
            size_t n = strlen(trimmed);
            while (n > 0 && trimmed[n - 1] == ' ')
                trimmed[--n] = '\0';
            size_t i = 0;
            for (; i < COUNT(kPanicNames); i++) {
                char name[32];
                snprintf(name, sizeof name, "%s", kPanicNames[i].name);
                size_t m = strlen(name);
                while (m > 0 && name[m - 1] == ' ')
                    name[--m] = '\0';
                if (strcasecmp(trimmed, name) == 0)
                    break;
            }
            if (i == COUNT(kPanicNames))
                return QVU_OUT_OF_RANGE;
            v = kPanicNames[i].value;
        } else
            return QVU_OUT_OF_RANGE;
    }
    int r = setWord(session, key, v, index);
    if (r != 0)
        return r;
    // The debug consoles open only for debug execution mode 2, once the mode is recorded.
    if (key == cKeySuDebugExecMode && v == 2)
        vslLaunchConsole();
    if (key == cKeySuDebugType || key == cKeySuDebugMemShow || key == cKeySuDebugFdShow || key == cKeySuDebugSemShow)
        debugAction(session, key, v);
    return 0;
}

int setFlag(void *session, uint32_t key, const char *text, int index)
{
    char t[16];
    if (strlen(text) >= sizeof t)
        return QVU_OUT_OF_RANGE;
    upper(t, text, sizeof t);
    uint32_t v;
    if (!strcmp(t, "TRUE") || !strcmp(t, "ENABLE") || !strcmp(t, "ON") || !strcmp(t, "1"))
        v = 1;
    else if (!strcmp(t, "FALSE") || !strcmp(t, "DISABLE") || !strcmp(t, "OFF") || !strcmp(t, "0"))
        v = 0;
    else
        return QVU_OUT_OF_RANGE;
    if (stackBit(key) != 0)
        return qvUtilChangeSuStackState(session, key, v);
    if (key == mirlKeyTcpConfigPjlEoj || key == mirlKeyTcpConfigPjlBanner) {
        uint32_t bit = key == mirlKeyTcpConfigPjlEoj ? 0x2 : 0x1, flags;
        int r = getWord(session, cKeyNwCfgPjlFlags, &flags);
        if (r < 0)
            return r;
        flags = v ? (flags | bit) : (flags & ~bit);
        return setWord(session, cKeyNwCfgPjlFlags, flags, 0);
    }
    if (key == cKeyBpDisableLCB)
        return setWord(session, key, v ? 0 : 1, index);
    if (key == cKeyPmIpsecState) {
        if (v == 1) {
            uint32_t current;
            int r = getWord(session, key, &current, index);
            if (r >= 0 && current == 1)
                return 0;
            return QVU_OUT_OF_RANGE;
        }
        int r = setWord(session, key, 0, index);
        if (r != 0)
            return r;
        return setWord(session, cKeyPmModified, 1, 0);
    }
    return setWord(session, key, v, index);
}

int setAddress(void *session, uint32_t key, const char *text, int index)
{
    uint32_t address = 0;
    if (strcmp(text, "Not Specified") != 0 || key == mirlKeyTcpConfigIP) {
        // The card's own address is never 0.0.0.0, by name or by digits.
        if (key == mirlKeyTcpConfigIP && (*text == '\0' || !strcmp(text, "0.0.0.0") || !strcmp(text, "Not Specified")))
            return QVU_OUT_OF_RANGE;
        if (key != mirlKeyTcpConfigSubnetMask && !qvUtilTcpValidateIP(text))
            return QVU_OUT_OF_RANGE;
        address = qvInet_addr(text);
        if (address == 0xffffffffu)
            return QVU_OUT_OF_RANGE;
    }
    return tmSetValue(session, key, &address, 4, index, 0);
}

int setMac(void *session, const char *text, int index)
{
    if (*text == '\0')
        return QVU_INVALID_LENGTH;
    size_t n = strlen(text);
    if ((n != 12 && n != 16) || !qvUtilIsNumeric(0, 1, text))
        return QVU_OUT_OF_RANGE;
    char first[13];
    memcpy(first, text, 12);
    first[12] = '\0';
    unsigned char bytes[6];
    memcpy(bytes, qvUtilTcpMacStringToStruct(first), 6);
    unsigned char record[12] = {};
    int r = tmGetValue(session, mirlKeyInterfaceMacAddress, record, sizeof record, index, 0);
    if (r < 0)
        return r;
    if (memcmp(record + 4, bytes, 6) == 0)
        return r;
    uint32_t six = 6;
    memcpy(record, &six, 4);
    memcpy(record + 4, bytes, 6);
    return tmSetValue(session, mirlKeyInterfaceMacAddress, record, sizeof record, index, 0);
}

__thread char t_errText[40];
__thread char t_macText[3 * 8 + 1];
__thread char t_macPlain[3 * 8 + 1];
__thread char t_recordPlain[3 * 8 + 1];

void macText(const unsigned char *record, char *out, size_t size)
{
    out[0] = '\0';
    uint32_t n;
    memcpy(&n, record, 4);
    if (n > 8)
        n = 8; // the record holds at most 8 address bytes
    size_t at = 0;
    for (uint32_t i = 0; i < n; i++)
        at += (size_t)snprintf(out + at, size - at, "%02X%s", record[4 + i], i + 1 < n ? ":" : "");
}

void dropColons(char *text)
{
    if (strlen(text) != 17)
        return;
    char *w = text;
    for (const char *r = text; *r != '\0'; r++)
        if (*r != ':')
            *w++ = *r;
    *w = '\0';
}

} // namespace

extern "C" {

int qvDataGetType(uint32_t key)
{
    for (uint32_t k : kFlagKeys)
        if (k == key)
            return QVU_KIND_FLAG;
    if (key == mirlKeyTcpConfigSecurityReset)
        return QVU_KIND_STRUCT;
    switch (dmKeyType(key)) {
    case DM_TYPE_STRUCT: return QVU_KIND_STRUCT;
    case DM_TYPE_STRING: return QVU_KIND_TEXT;
    case DM_TYPE_IPADDR: return QVU_KIND_IPADDR;
    case DM_TYPE_UNICODE: return QVU_KIND_UNICODE;
    default: return QVU_KIND_UINT32;
    }
}

int tmSetValue(void *session, uint32_t key, const void *value, int length, int index, int flag)
{
    int kind = qvDataGetType(key);
    tmSessionObject_t o;
    o.key = key;
    o.type = (uint32_t)sessionType(kind);
    o.value = (void *)value;
    o.length = (uint32_t)length;
    if (length == 0 && (kind == QVU_KIND_UINT32 || kind == QVU_KIND_FLAG))
        o.length = 4;
    o.multiBit = index != 0 ? 1 : (uint32_t)flag;
    o.index = (uint32_t)index;
    o.lowerPrecedence = 0;
    int r = tmSet(session, &o);
    if (r != 0)
        return r;
    if (key == cKeyNwCfgNdsContext)
        bTelnetNovellConfigured = 1;
    return 0;
}

int tmGetValue(void *session, uint32_t key, void *buffer, int length, int index, int flag)
{
    int kind = qvDataGetType(key);
    tmSessionObject_t o;
    o.key = key;
    o.type = (uint32_t)sessionType(kind);
    o.multiBit = index != 0 ? 1 : (uint32_t)flag;
    o.index = (uint32_t)index;
    o.lowerPrecedence = 0;
    if (key == mirlKeyLPDQueueStrings) {
        // Stored: name (32 + 1) and string (80 + 1); given out: name and the string expanded.
        if (buffer == nullptr || length < 274)
            return QVU_INVALID_LENGTH;
        char stored[114] = {};
        o.value = stored;
        o.length = sizeof stored;
        int r = tmGet(session, &o);
        if (r < 0)
            return r;
        stored[32] = '\0';
        stored[113] = '\0';
        char *out = (char *)buffer;
        memset(out, 0, 274);
        memcpy(out, stored, 33);
        mirl_ConvertCharToQStr(stored + 33, out + 33, 241);
        return (int)(o.lowerPrecedence & 1);
    }
    o.value = buffer;
    o.length = (uint32_t)length;
    int r = tmGet(session, &o);
    if (r < 0)
        return r;
    return (int)(o.lowerPrecedence & 1);
}

int qvUtilStrTcpConfigInit(void *session, int operation, char *text, int length, int index)
{
    if (operation == 1)
        return text == nullptr ? QVU_INVALID_LENGTH
                               : enumSet(session, mirlKeyTcpConfigMethod, text, kConfigSet, COUNT(kConfigSet), index);
    return enumGet(session, mirlKeyTcpConfigMethod, text, length, 14, kConfigShow, COUNT(kConfigShow), "???", index);
}

int qvUtilStrTcpSyslogFacility(void *session, int operation, char *text, int length, int index)
{
    if (operation == 1) {
        if (text == nullptr)
            return QVU_INVALID_LENGTH;
        char t[81];
        upper(t, text, sizeof t);
        uint32_t v = 0;
        if (!strcmp(t, "LOG_LPR") || !strcmp(t, "LOG_LPD") || !strcmp(t, "LPD") || !strcmp(t, "LPR"))
            v = 6;
        else if (strncmp(t, "LOCAL", 5) == 0 && ((t[5] >= '0' && t[5] <= '7' && t[6] == '\0') ||
                                                 (t[5] == ' ' && t[6] >= '0' && t[6] <= '7' && t[7] == '\0')))
            v = 16 + (uint32_t)((t[5] == ' ' ? t[6] : t[5]) - '0');
        else if (qvUtilIsNumeric(0, 0, t) && strlen(t) <= 2 && (atoi(t) == 6 || (atoi(t) >= 16 && atoi(t) <= 23)))
            v = (uint32_t)atoi(t);
        else
            return QVU_OUT_OF_RANGE;
        return setWord(session, mirlKeyTcpConfigSyslogFacility, v, index);
    }
    const Name names[] = {{"LPR", 6},     {"LOCAL0", 16}, {"LOCAL1", 17}, {"LOCAL2", 18}, {"LOCAL3", 19},
                          {"LOCAL4", 20}, {"LOCAL5", 21}, {"LOCAL6", 22}, {"LOCAL7", 23}};
    return enumGet(session, mirlKeyTcpConfigSyslogFacility, text, length, 7, names, COUNT(names), "???", index);
}

int qvUtilStrTcpUsbDesiredMode(void *session, int operation, char *text, int length, int index)
{
    if (operation == 1)
        return text == nullptr ? QVU_INVALID_LENGTH
                               : enumSet(session, cKeyBpUsbDesiredMode, text, kUsb, COUNT(kUsb), index);
    return enumGet(session, cKeyBpUsbDesiredMode, text, length, 6, kUsb, COUNT(kUsb), "?", index);
}

int qvUtilStrLinkType(void *session, int operation, char *text, int length, int index)
{
    if (operation == 1) {
        if (text == nullptr)
            return QVU_INVALID_LENGTH;
        char t[81];
        upper(t, text, sizeof t);
        for (const Name &n : kLinkOrder)
            if (strstr(t, n.name) != nullptr)
                return setWord(session, mirlKeyInterfaceModeConfigured, n.value, index);
        return QVU_OUT_OF_RANGE;
    }
    return enumGet(session, mirlKeyInterfaceModeConfigured, text, length, 8, kLink, COUNT(kLink), "AUTO", index);
}

int qvUtilStrTcpPdlMask(void *session, int operation, char *text, int length, int index)
{
    if (operation == 1) {
        if (text == nullptr)
            return QVU_INVALID_LENGTH;
        char t[81];
        upper(t, text, sizeof t);
        char *blank = strchr(t, ' ');
        if (blank != nullptr)
            *blank = '\0';
        for (const Name &n : kPdlOrder)
            if (strstr(t, n.name) != nullptr)
                return setWord(session, cKeyPdlSelectOverride, n.value, index);
        return QVU_OUT_OF_RANGE;
    }
    return enumGet(session, cKeyPdlSelectOverride, text, length, 5, kPdlNames, COUNT(kPdlNames), "???", index);
}

int qvUtilStrNwCfgFrame(void *session, int operation, char *text, int length, int index)
{
    bool tr = qvUtilIsTokenRing() != 0;
    const Name *names = tr ? kFrameTr : kFrameEn;
    size_t count = tr ? COUNT(kFrameTr) : COUNT(kFrameEn);
    if (operation == 1)
        return text == nullptr ? QVU_INVALID_LENGTH : enumSet(session, cKeyNwCfgFrameType, text, names, count, index);
    return enumGet(session, cKeyNwCfgFrameType, text, length, 10, names, count, "(%d)", index, false);
}

int qvUtilSetStrValue(void *session, uint32_t key, const char *text, int length, int index)
{
    (void)length;
    if (text == nullptr)
        return QVU_INVALID_LENGTH;
    char work[81];
    switch (key) {
    case mirlKeyTcpConfigMethod:
    case mirlKeyTcpConfigSyslogFacility:
    case cKeyBpUsbDesiredMode:
    case mirlKeyInterfaceModeConfigured:
    case cKeyPdlSelectOverride:
    case cKeyNwCfgFrameType: {
        snprintf(work, sizeof work, "%s", text);
        int (*convert)(void *, int, char *, int, int) = key == mirlKeyTcpConfigMethod ? qvUtilStrTcpConfigInit
                                                        : key == mirlKeyTcpConfigSyslogFacility
                                                            ? qvUtilStrTcpSyslogFacility
                                                        : key == cKeyBpUsbDesiredMode ? qvUtilStrTcpUsbDesiredMode
                                                        : key == mirlKeyInterfaceModeConfigured ? qvUtilStrLinkType
                                                        : key == cKeyPdlSelectOverride          ? qvUtilStrTcpPdlMask
                                                                                                : qvUtilStrNwCfgFrame;
        return convert(session, 1, work, (int)sizeof work, index);
    }
    case mirlKeyInterfaceMacAddress: return setMac(session, text, index);
    case cKeyNwCfgOperatingMode: return QVU_OUT_OF_RANGE;
    case mirlKeyTcpConfigTftpParamAttr: {
        uint32_t v;
        if (!strcasecmp(text, "tftp-rw") || !strcmp(text, "1"))
            v = 0;
        else if (!strcasecmp(text, "manual-ro") || !strcmp(text, "2"))
            v = 1;
        else if (!strcasecmp(text, "tftp-ro") || !strcmp(text, "3"))
            v = 2;
        else {
            setWord(session, key, 2, 0);
            return QVU_OUT_OF_RANGE;
        }
        return setWord(session, key, v, 0);
    }
    case mirlKeyVoraWebSSLState: {
        uint32_t v = isdigit((unsigned char)text[0]) ? (uint32_t)strtoul(text, nullptr, 10) : 0;
        if (v == 0)
            return QVU_OUT_OF_RANGE;
        return setWord(session, key, v, 0);
    }
    case mirlKeyTcpConfigDefaultIp:
        if (!strcasecmp(text, "Auto IP") || !strcasecmp(text, "AUTO_IP"))
            return setWord(session, key, 1, 0);
        if (!strcasecmp(text, "Default IP") || !strcasecmp(text, "DEFAULT_IP"))
            return setWord(session, key, 2, 0);
        return QVU_OUT_OF_RANGE;
    case mirlKeySyslogPriority:
        // "Disabled" is how the value 8 is shown.
        if (!strcasecmp(text, "Disabled"))
            return setWord(session, key, 8, 0);
        if (!digitsOnly(text) || strlen(text) > 3 || atoi(text) > 8)
            return QVU_OUT_OF_RANGE;
        return setWord(session, key, (uint32_t)atoi(text), 0);
    case cKeyWsdHopLimit:
        if (!digitsOnly(text) || strlen(text) > 3 || atoi(text) > 255)
            return QVU_OUT_OF_RANGE;
        return setWord(session, key, (uint32_t)atoi(text), 0);
    case mirlKeyTcpConfigSlpTtl: {
        // "Disabled" is how the value -1 is shown.
        uint32_t v;
        if (!strcasecmp(text, "Disabled"))
            v = 0xffffffffu;
        else if (!decimalWord(text, &v) || !(v == 0xffffffffu || (v >= 1 && v <= 15)))
            return QVU_OUT_OF_RANGE;
        return setWord(session, key, v, 0);
    }
    case mirlKeyTcpConfigUpgrade:
        snprintf(work, sizeof work, "%s", text);
        return qvUtilStrTcpTftpUpgrade(session, 1, work, (int)sizeof work, index);
    case mirlKeyMDNSAirPrintStatus: {
        uint32_t v;
        if (!decimalWord(text, &v))
            return QVU_OUT_OF_RANGE;
        if (v == 1) {
            uint32_t bonjour = 0, ipp = 0;
            if (getWord(session, mirlKeyMDNSCtrl, &bonjour) < 0 || getWord(session, cKeyTcpAppIPPCtrl, &ipp) < 0 ||
                bonjour == 0 || ipp == 0)
                return QVU_OUT_OF_RANGE;
        }
        return setWord(session, key, v, 0);
    }
    case mirlKeyTcpConfigDomainName: {
        char name[256] = {};
        strncpy(name, text, 255);
        return tmSetValue(session, key, name, sizeof name, index, 0);
    }
    case mirlKeyVoraWebProxyServerId:
        if (tcpMgrValidateIP(text) && validateIPv4AddressRange(text) != 0)
            return QVU_OUT_OF_RANGE;
        return setText(session, key, text, 0);
    case cKeyFp1000TMasterSlave:
    case cKeyFpPauseFrame: {
        const Name *names = key == cKeyFp1000TMasterSlave ? kMasterSlaveNames : kPauseNames;
        size_t count = key == cKeyFp1000TMasterSlave ? COUNT(kMasterSlaveNames) : COUNT(kPauseNames);
        uint32_t v;
        if (!nameOrNumber(text, names, count, &v)) {
            setWord(session, key, 0, 0);
            return QVU_OUT_OF_RANGE;
        }
        return setWord(session, key, v, 0);
    }
    case mirlKeyTcpConfigBufferPacking:
        if (!strncasecmp(text, "ENABLE", 6) || !strcmp(text, "0"))
            return setWord(session, key, 0, index);
        if (!strncasecmp(text, "DISABLE", 7) || !strcmp(text, "1"))
            return setWord(session, key, 1, index);
        return QVU_OUT_OF_RANGE;
    default: break;
    }

    switch (qvDataGetType(key)) {
    case QVU_KIND_UINT32: return setNumber(session, key, text, index);
    case QVU_KIND_TEXT: {
        size_t n = strlen(text);
        if ((key == cKeyNwCfgNdsContext && n > 220) ||
            (key >= mirlKeyVoraWebAdminName && key <= mirlKeyVoraWebTechnicalSupportURL && n > 255))
            return QVU_OUT_OF_RANGE;
        if (key == mirlKeyTcpConfigPasswdAdmin) {
            uint32_t k = key;
            tmSessionObject_t o = {key, 1, (void *)text, (uint32_t)n + 1, index != 0 ? 1u : 0u, (uint32_t)index, 0};
            dataObjAttrLibClearObject(session, &k);
            dataObjAttrLibSet(session, &o);
        }
        return setText(session, key, text, index);
    }
    case QVU_KIND_STRUCT: {
        if (!digitsOnly(text))
            return QVU_OUT_OF_RANGE;
        errno = 0;
        unsigned long long v = strtoull(text, nullptr, 10);
        if (errno != 0 || v > 0xffffffffull)
            return QVU_OUT_OF_RANGE;
        uint32_t w = (uint32_t)v;
        return tmSetValue(session, key, &w, 4, index, 0);
    }
    case QVU_KIND_IPADDR: return setAddress(session, key, text, index);
    case QVU_KIND_FLAG: return setFlag(session, key, text, index);
    default: return QVU_OUT_OF_RANGE;
    }
}

int qvUtilGetStrValue(void *session, uint32_t key, char *buffer, int length, int index)
{
    if (buffer == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "getStrValue NULL string");
        return QVU_INVALID_LENGTH;
    }
    if (length > 0)
        memset(buffer, 0, (size_t)length);
    uint32_t v = 0;
    int r;
    switch (key) {
    case mirlKeyTcpConfigSlpTtl:
        if (length < 11)
            return QVU_INVALID_LENGTH;
        r = getWord(session, key, &v, index);
        if (r < 0)
            put(buffer, length, "Unavailable");
        else if (v == 0xffffffffu)
            put(buffer, length, "Disabled");
        else if (v >= 1 && v <= 15)
            snprintf(buffer, (size_t)length, "%u", (unsigned)v);
        else
            put(buffer, length, "OUT OF RANGE");
        return r;
    case cKeyFp1000TMasterSlave:
    case cKeyFpPauseFrame: {
        r = getWord(session, key, &v, index);
        if (r < 0)
            return r;
        const Name *names = key == cKeyFp1000TMasterSlave ? kMasterSlaveNames : kPauseNames;
        size_t count = key == cKeyFp1000TMasterSlave ? COUNT(kMasterSlaveNames) : COUNT(kPauseNames);
        put(buffer, length, v < count ? names[v].name : "OUT OF RANGE");
        return r;
    }
    case cKeyLmErrorBehavior:
        r = getWord(session, key, &v, index);
        if (r < 0)
            return r;
        if (v < COUNT(kPanicNames))
            put(buffer, length, kPanicNames[v].name);
        else if (length > 0)
            snprintf(buffer, (size_t)length, "(%d)", (int)v);
        return r;
    case mirlKeyTmDot1xMD5Secret: return 0;
    case mirlKeyTcpConfigTftpParamAttr:
        // Shown with the names it is set with.
        if (length < 11)
            return QVU_INVALID_LENGTH;
        r = getWord(session, key, &v, index);
        if (r < 0)
            return r;
        if (v < COUNT(kTftpAttrNames))
            put(buffer, length, kTftpAttrNames[v].name);
        else
            snprintf(buffer, (size_t)length, "%u", (unsigned)v);
        return r;
    case mirlKeyTcpConfigDefaultIp:
        if (length < 281)
            return QVU_INVALID_LENGTH;
        r = getWord(session, key, &v, index);
        put(buffer, length, r < 0 ? "Unavailable" : v == 1 ? "Auto IP" : v == 2 ? "Default IP" : "OUT OF RANGE");
        return r;
    case cKeySnmpEnableAuthenTraps:
        r = getWord(session, key, &v, index);
        if (r < 0)
            return r;
        put(buffer, length, v == 1 ? "Enabled" : v == 2 ? "Disabled" : "OUT OF RANGE");
        return r;
    case cKeyIppStorePrintJob:
        if (length < 1)
            return QVU_INVALID_LENGTH;
        if (getDeviceExecutionMode() == 1) {
            put(buffer, length, "0");
            return 0;
        }
        r = getWord(session, key, &v, index);
        put(buffer, length, r < 0 ? "Unavailable" : v == 0 ? "Disabled" : v == 1 ? "Enabled" : "OUT OF RANGE");
        return 0;
    case mirlKeyInterfaceMacAddress: {
        if (length < 13)
            return QVU_INVALID_LENGTH;
        unsigned char record[12] = {};
        r = tmGetValue(session, key, record, sizeof record, index, 0);
        if (r < 0)
            return r;
        put(buffer, length, telnetGetTMValueMacAddr(record));
        return r;
    }
    case mirlKeyTcpConfigPeripheralUpgrade: {
        char record[156] = {};
        r = tmGetValue(session, key, record, sizeof record, index, 0);
        if (r < 0) {
            put(buffer, length, "Unavailable");
            return r;
        }
        record[79] = record[88] = record[153] = '\0';
        if (length > 0)
            snprintf(buffer, (size_t)length, "%s %s %s", record, record + 80, record + 89);
        return r;
    }
    case mirlKeyMDNSServiceNameCurrent: {
        char name[64] = {};
        getMDNSServiceName_new(name);
        name[63] = '\0';
        put(buffer, length, name);
        return 0;
    }
    case mirlKeyMDNSHighestPriorityServiceCurrent:
        r = getWord(session,
                    telMDNSHPSConfigured ? mirlKeyMDNSHighestPriorityServiceConfigured
                                         : mirlKeyMDNSHighestPriorityServiceCurrent,
                    &v, index);
        if (r < 0)
            put(buffer, length, "Unavailable");
        else if (length > 0)
            snprintf(buffer, (size_t)length, "%u", (unsigned)v);
        return r;
    case mirlKeyTcpConfigSecurityReset:
        if (length < 1)
            return QVU_INVALID_LENGTH;
        put(buffer, length, "0");
        return 0;
    case mirlKeyTcpConfigMethod: return qvUtilStrTcpConfigInit(session, 0, buffer, length, index);
    case mirlKeyTcpConfigSyslogFacility: return qvUtilStrTcpSyslogFacility(session, 0, buffer, length, index);
    case mirlKeyInterfaceModeConfigured: return qvUtilStrLinkType(session, 0, buffer, length, index);
    case cKeyBpUsbDesiredMode: return qvUtilStrTcpUsbDesiredMode(session, 0, buffer, length, index);
    case cKeyNwCfgFrameType: return qvUtilStrNwCfgFrame(session, 0, buffer, length, index);
    case cKeyPdlSelectOverride: return qvUtilStrTcpPdlMask(session, 0, buffer, length, index);
    default: break;
    }

    switch (qvDataGetType(key)) {
    case QVU_KIND_UINT32:
        if (length < 11)
            return QVU_INVALID_LENGTH;
        r = getWord(session, key, &v, index);
        if (r < 0)
            return r;
        if (key == cKeyNwCfgNetNumber)
            snprintf(buffer, (size_t)length, "%X", (unsigned)v);
        else if (key == mirlKeySyslogPriority && v == 8)
            put(buffer, length, "Disabled");
        else
            snprintf(buffer, (size_t)length, "%u", (unsigned)v);
        return r;
    case QVU_KIND_TEXT:
        r = tmGetValue(session, key, buffer, length, index, 0);
        if (length > 0)
            buffer[length - 1] = '\0';
        return r;
    case QVU_KIND_IPADDR: {
        if (length < 16)
            return QVU_INVALID_LENGTH;
        qvInaddr a = {0};
        r = tmGetValue(session, key, &a.s_addr, 4, index, 0);
        if (r < 0)
            return r;
        qvInet_ntoa_b(a, buffer);
        return r;
    }
    case QVU_KIND_FLAG: {
        if (length < 2)
            return QVU_INVALID_LENGTH;
        if (stackBit(key) != 0) {
            r = qvUtilGetSuStackState(session, key, &v);
        } else if (key == mirlKeyTcpConfigPjlEoj || key == mirlKeyTcpConfigPjlBanner) {
            r = getWord(session, cKeyNwCfgPjlFlags, &v);
            v &= key == mirlKeyTcpConfigPjlEoj ? 0x2 : 0x1;
        } else {
            r = getWord(session, key, &v, index);
            // Shown as it is set: the stored value is the inverse.
            if (key == cKeyBpDisableLCB)
                v = v == 0 ? 1 : 0;
        }
        if (r < 0)
            return r;
        put(buffer, length, v != 0 ? "1" : "0");
        return r;
    }
    default: return QVU_OUT_OF_RANGE;
    }
}

int qvUtilConvertHex(const char *text, unsigned char *bytes, int count)
{
    if (text == nullptr || bytes == nullptr || count <= 0 || *text == '\0')
        return -1;
    int produced = 0;
    for (size_t i = 0; text[i] != '\0'; i += 2) {
        int hi = isxdigit((unsigned char)text[i])
                     ? (isdigit((unsigned char)text[i]) ? text[i] - '0' : (toupper((unsigned char)text[i]) - 'A' + 10))
                     : -1;
        if (hi < 0) {
            bytes[0] = 0;
            return -1;
        }
        int value = hi;
        if (text[i + 1] != '\0') {
            char c = text[i + 1];
            if (!isxdigit((unsigned char)c)) {
                bytes[0] = 0;
                return -1;
            }
            value = hi * 16 + (isdigit((unsigned char)c) ? c - '0' : toupper((unsigned char)c) - 'A' + 10);
        }
        if (produced >= count)
            return -1; // more digits than the output holds
        bytes[produced++] = (unsigned char)value;
        if (text[i + 1] == '\0')
            break;
    }
    return produced == count ? 0 : -1;
}

char *qvUtilStrErr(int status)
{
    static const struct {
        uint32_t status;
        const char *name;
    } names[] = {
        {0, "Success"},
        {1, "SuccessReadOnly"},
        {0x80000001, "DmGetError"},
        {0x80000005, "ParamNotFound"},
        {0x8000000B, "OutOfRangeError"},
        {0x80000015, "InvalidLength"},
        {0xA0000005, "MemoryAllocError"},
        {0xA0000006, "DmListAddError"},
        {0xA0000007, "ListCreateError"},
        {0xA0000008, "InvalidTransId"},
        {0xA000000A, "DmListSetError"},
        {0xA000000B, "MemoryAllocationError"},
        {0xA000000C, "AutoConfiged"},
        {0xA000000D, "cTMParamInvalidOperation"},
        {0xA000000E, "InternalError"},
        {0xA000000F, "InvalidState"},
        {0xA0000010, "InvalidIndex"},
    };
    const char *name = "Unknown";
    for (auto &n : names)
        if (n.status == (uint32_t)status)
            name = n.name;
    snprintf(t_errText, sizeof t_errText, "%s", name);
    return t_errText;
}

int qvUtilTcpConfigBy(char *buffer, int length)
{
    if (buffer == nullptr || length < 16)
        return -1;
    uint32_t by = 0;
    char file[65] = {};
    if (qvDataGet(mirlKeyTcpConfigMethod, 0, &by, 4) < 0 || qvDataGet(mirlKeyTcpConfigTFTPFileName, 1, file, 65) < 0)
        return -1;
    file[64] = '\0';
    bool tftp = file[0] != '\0';
    const char *text = nullptr;
    switch (by) {
    case 16: text = tftp ? "DHCP/TFTP" : "DHCP"; break;
    case 8: text = tftp ? "BOOTP/TFTP" : "BOOTP"; break;
    case 64: text = "RARP"; break;
    case 128: text = "Auto IP"; break;
    case 0x8000: text = "USER SPECIFIED"; break;
    case 32: text = "Default IP"; break;
    case 1: text = "Not configured"; break;
    case 0: text = "ERROR"; break;
    default: return 0;
    }
    put(buffer, length, text);
    return 0;
}

char *qvUtilTcpMacString(int which)
{
    unsigned char record[12] = {};
    t_macText[0] = '\0';
    if (qvDataGet(which == 0 ? mirlKeyInterfaceMacAddress : mirlKeyInterfaceDefaultMacAddress, 2, record,
                  sizeof record) < 0)
        return t_macText;
    macText(record, t_macText, sizeof t_macText);
    return t_macText;
}

char *qvUtilTcpGetMAC(void)
{
    snprintf(t_macPlain, sizeof t_macPlain, "%s", qvUtilTcpMacString(0));
    dropColons(t_macPlain);
    return t_macPlain;
}

char *telnetGetTMValueMacAddr(const unsigned char *record)
{
    t_recordPlain[0] = '\0';
    if (record == nullptr)
        return t_recordPlain;
    macText(record, t_recordPlain, sizeof t_recordPlain);
    dropColons(t_recordPlain);
    return t_recordPlain;
}

int qvUtilDisplayDUID(void *session, void *console)
{
    unsigned char record[136] = {};
    if (tmGetValue(session, mirlKeyTcpConfigDuid, record, sizeof record, 0, 0) < 0) {
        sdprintf(console, "Unavailable");
        return -1;
    }
    if (record[0] > 5) {
        int n = record[0] - 5;
        if (n > 130)
            n = 130;
        for (int i = 0; i < n; i++)
            sdprintf(console, i == 0 ? "%x" : ":%x", record[6 + i]);
    }
    return 0;
}

int qvUtilGetSuStackState(void *session, uint32_t key, uint32_t *value)
{
    uint32_t mask = 0;
    int r = getWord(session, cKeySuProtoStateExt, &mask);
    if (r < 0)
        return r;
    int bit = stackBit(key);
    if (bit == 0)
        return -1;
    if (value != nullptr)
        *value = (mask & (uint32_t)bit) != 0 ? 1 : 0;
    return r;
}

int qvUtilChangeSuStackState(void *session, uint32_t key, uint32_t value)
{
    int bit = stackBit(key);
    if (bit == 0)
        return -1;
    uint32_t mask = 0;
    int r = getWord(session, cKeySuProtoStateExt, &mask);
    if (r < 0)
        return r;
    mask = value != 0 ? (mask | (uint32_t)bit) : (mask & ~(uint32_t)bit);
    return setWord(session, cKeySuProtoStateExt, mask, 0);
}

int getDebugExecutionMode(void)
{
    uint32_t v = 0;
    if (dmGetUint32(cKeySuDebugExecMode, &v, 0) < 0)
        return 0;
    return (int)v;
}

int getDeviceExecutionMode(void)
{
    if (getDebugExecutionMode() == 2)
        return 2;
    uint32_t v = 0;
    if (dmGetUint32(cKeySuDeviceExecutionMode, &v, 0) < 0)
        return 0;
    return (int)v;
}

static int statsOn(const char *taskName, const char *what, int (*start)(int))
{
    int id = taskNameToId(taskName != nullptr ? taskName : "");
    printf("#### Starting %s on task[%s] with TID[0x%x]\n", what, taskName != nullptr ? taskName : "", (unsigned)id);
    start(id);
    return 0;
}

int lmcSemOn(const char *taskName) { return statsOn(taskName, "lmcSemStatsOn", lmcSemStatsOn); }
int lmcFdOn(const char *taskName) { return statsOn(taskName, "lmcFdStatsOn", lmcFdStatsOn); }
int lmcMemOn(const char *taskName) { return statsOn(taskName, "lmcMemStatsOn", lmcMemStatsOn); }

} // extern "C"
