// Line-command language: word splitting, parsing, capability checks and the set operation.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvUtilLine.h"
#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys31.h"
#include "dmKeys47.h"
#include "dmKeys66.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const uint32_t kRestOfLineKeys[] = {mirlKeySnmpSetCommunity,
                                    mirlKeySnmpGetCommunity,
                                    cKeySnmpDefaultCommunity2,
                                    mirlKeySysContact,
                                    mirlKeySysLocation,
                                    mirlKeyVoraWebAdminName,
                                    mirlKeyVoraWebAdminPhoneNumber,
                                    mirlKeyVoraWebProductSupportURL,
                                    mirlKeyVoraWebTechnicalSupportURL,
                                    mirlKeyTcpConfigDefaultIp,
                                    mirlKeyTcpConfigPeripheralUpgrade,
                                    cKeyBpPeripheralName,
                                    mirlKeyTcpConfigUpgrade,
                                    mirlKeyMDNSServiceNameCurrent,
                                    cKeySnmpIppURL,
                                    cKeySnmpFleetMgmtUrl,
                                    cKeySnmpFleetMgmtFrameName,
                                    mirlKeyTmDot1xServerAuthentication,
                                    mirlKeyTmDot1xMD5Identity,
                                    mirlKeyTmDot1xMD5Secret,
                                    mirlKeyMDNSServiceNameConfigured};

bool restOfLineKey(uint32_t key) { return qvUtilTcpRestOfLineKey(key) != 0; }

void failure(void *out, const char *message)
{
    if (out == nullptr)
        return;
    sdprintf(out, "\n %s\n", message);
    if (!telnetinMenu)
        sdprintf(out, "\n %s", QVL_MSG_HINT);
}

void note(void *out, const char *message)
{
    if (out != nullptr)
        sdprintf(out, "\n%s\n", message);
}

int setText(void *session, uint32_t key, const char *text)
{
    return qvUtilSetStrValue(session, key, text, (int)strlen(text), 0);
}

void upperCopy(char *to, const char *from, size_t size)
{
    size_t i = 0;
    for (; from[i] != '\0' && i + 1 < size; i++)
        to[i] = (char)toupper((unsigned char)from[i]);
    to[i] = '\0';
}

int setWord32(void *session, uint32_t key, uint32_t value) { return tmSetValue(session, key, &value, 4, 0, 0); }

int setIpConfig(void *session, char **words, int count)
{
    if (count == 2)
        return setText(session, mirlKeyTcpConfigMethod, words[1]);
    if (count != 3)
        return QVU_OUT_OF_RANGE;
    char a[81], b[81];
    upperCopy(a, words[1], sizeof a);
    upperCopy(b, words[2], sizeof b);
    if (!strcmp(a, "AUTO") && !strcmp(b, "IP"))
        return setText(session, mirlKeyTcpConfigMethod, "AUTO_IP");
    if (!strcmp(a, "USER") && !strcmp(b, "SPECIFIED"))
        return setText(session, mirlKeyTcpConfigMethod, "MANUAL");
    return QVU_OUT_OF_RANGE; // neither "AUTO IP" nor "USER SPECIFIED"
}

int setDuid(void *session, char **words, int count)
{
    if (count == 1)
        return 0;
    if (count != 2)
        return QVU_OUT_OF_RANGE;
    const char *digits = words[1];
    size_t n = strlen(digits);
    if (n == 0 || (n + 1) / 2 > 130)
        return QVU_OUT_OF_RANGE;
    for (size_t i = 0; i < n; i++)
        if (!isxdigit((unsigned char)digits[i]))
            return QVU_OUT_OF_RANGE;
    unsigned char record[136] = {};
    int r = tmGetValue(session, mirlKeyTcpConfigDuid, record, sizeof record, 0, 0);
    if (r < 0)
        return r;
    int bytes = (int)((n + 1) / 2);
    unsigned char value[131] = {};
    if (qvUtilConvertHex(digits, value, bytes) < 0)
        return QVU_OUT_OF_RANGE;
    record[0] = (unsigned char)(bytes + 5);
    memset(record + 6, 0, sizeof record - 6);
    memcpy(record + 6, value, (size_t)bytes);
    return tmSetValue(session, mirlKeyTcpConfigDuid, record, sizeof record, 0, 0);
}

struct NamedValue {
    const char *name;
    uint32_t value;
};

int setNamed(void *session, uint32_t key, const char *word, const NamedValue *names, size_t n)
{
    char up[81];
    upperCopy(up, word, sizeof up);
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++)
        if (!strcmp(up, names[i].name))
            v = names[i].value;
    return setWord32(session, key, v);
}

const NamedValue kPanic[] = {{"NONE_SUPPORTED", 0},    {"DUMP_AND_REBOOT", 1}, {"JUST_REBOOT", 2},
                             {"DUMP_AND_HALT", 3},     {"JUST_HALT", 4},       {"FULL_DUMP_AND_REBOOT", 5},
                             {"FULL_DUMP_AND_HALT", 6}};
const NamedValue kRouting[] = {{"AUTO", 0}, {"OFF", 1}, {"SINGLE_R", 2}, {"ALL_RT", 3}};

} // namespace

extern "C" {

int qvUtil_get_words(char *text, char **words, int maxWords, int *restOffset)
{
    for (int i = 0; words != nullptr && i < maxWords; i++)
        words[i] = nullptr;
    if (text == nullptr)
        return 0;
    int count = 0;
    char *p = text;
    for (;;) {
        while (isBlank(*p))
            p++;
        if (*p == '\0')
            break;
        char *start = p;
        while (*p != '\0' && !isBlank(*p) && *p != ':')
            p++;
        if (words != nullptr && count < maxWords)
            words[count] = start;
        count++;
        if (*p != '\0')
            *p++ = '\0';
        if (count == 1 && restOffset != nullptr)
            *restOffset = (int)(p - text);
    }
    return count;
}

int qvUtilTcpRestOfLineKey(uint32_t key)
{
    for (uint32_t k : kRestOfLineKeys)
        if (k == key)
            return 1;
    return 0;
}

int qvUtilTcpLineInterfaceParse(char *line, char *copy, CommandLineEntry *entryOut, char **words, int *countOut, int)
{
    if (entryOut != nullptr)
        *entryOut = mirl_command_line_table[0];
    if (line == nullptr || copy == nullptr || words == nullptr)
        return QVL_NOTHING;
    int rest = 0;
    int count = qvUtil_get_words(copy, words, QVL_WORDS, &rest);
    if (countOut != nullptr)
        *countOut = count;
    if (count == 0 || words[0] == nullptr)
        return QVL_NOTHING;
    if (line[0] == ':')
        return QVL_UNKNOWN;
    if (words[0][0] == '\0' && count == 1)
        return QVL_NOTHING;
    if (words[0][0] == '#' || line[0] == '#')
        return QVL_NOTHING;
    for (char *c = words[0]; *c != '\0'; c++)
        *c = (char)tolower((unsigned char)*c);
    const CommandLineEntry *row = nullptr;
    for (const CommandLineEntry *r = mirl_command_line_table; r->name != nullptr; r++)
        if (!strcmp(r->name, words[0])) {
            row = r;
            break;
        }
    if (row == nullptr)
        return QVL_UNKNOWN;
    if (entryOut != nullptr)
        *entryOut = *row;
    if (restOfLineKey(row->key)) {
        size_t length = strlen(line);
        if ((size_t)rest > length)
            rest = (int)length;
        char *value = line + rest;
        while (isBlank(*value))
            value++;
        char *end = line + length;
        while (end > value && isBlank(end[-1]))
            *--end = '\0';
        words[1] = value;
        count = 2;
        if (countOut != nullptr)
            *countOut = count;
    }
    return (int)row->code;
}

int qvUtilTcpPackageKeyCheck(const CommandLineEntry *entry)
{
    if (entry == nullptr)
        return 0;
    uint32_t f = entry->flags;
    int print = qvUtilIsPrintCapable();
    if (!print && (f & (0x40 | 0x8)))
        return 0;
    if (print && !qvUtilIsMultiFunction() && (f & 0x40))
        return 0;
    if (!qvUtilIsFpCapable(4) && (f & 0x20))
        return 0;
    if (!qvUtilIsFpCapable(8) && (f & 0x40000))
        return 0;
    int fp2 = qvUtilIsFpCapable(2);
    if (fp2 == 0 && (f & 0x80000))
        return 0;
    if (fp2 == 1 && (f & 0x800000))
        return 0;
    if (qvUtilIsWLAN() == 1 && (f & 0x400000))
        return 0;
    if (!qvUtilIsUSB() && (f & 0x80))
        return 0;
    if (!qvUtilIsEX() && (f & 0x10))
        return 0;
    if (!qvUtilIsQSPrint() && (f & 0x400))
        return 0;
    if (!qvUtilIsRPTRPrint() && (f & 0x800))
        return 0;
    if (!qvUtilIsDirectPrintMode() && (f & 0x1000))
        return 0;
    if (!qvUtilIs9100Print() && (f & 0x4000))
        return 0;
    if (!qvUtilIsLPDPrint() && (f & 0x2000))
        return 0;
    if (!qvUtilIsIPPPrint() && (f & 0x8000))
        return 0;
    if (!qvUtilIsFTPPrint() && (f & 0x20000))
        return 0;
    if (getDeviceExecutionMode() == 1 && (f & 0x1000000))
        return 0;
    if (!qvUtilIsSmtpPrint() && (f & 0x10000))
        return 0;
    if (f & 0x100000)
        return 0;

    uint32_t key = entry->key;
    uint32_t group = (key >> 16) & 0xff;
    if (group == 0x03 || key == mirlKeyTcpConfigPjlEoj || key == mirlKeyTcpConfigPjlBanner || key == cKeySuNOVState) {
        if (!qvUtilIsIPX() || !print)
            return 0;
        if (key == cKeyNwCfgQServerPrint)
            return qvUtilIsQSPrint() ? 1 : 0;
        if (key == cKeyNwCfgRPrinterPrint)
            return qvUtilIsRPTRPrint() ? 1 : 0;
        if (key == cKeyNwCfgDirectPrint)
            return qvUtilIsDirectPrintMode() ? 1 : 0;
        return 1;
    }
    if (group == 0x01 || key == cKeySuTCPState)
        return qvUtilIsTCP() ? 1 : 0;
    if (group == 0x02 || key == cKeyBpPeripheralType1 || key == cKeyBpPeripheralType2 || key == cKeyBpPeripheralType3 ||
        key == cKeySuATKState)
        return qvUtilIsATK() && print ? 1 : 0;
    if (group == 0x04 || key == cKeySuDLCState)
        return qvUtilIsLLC() && print ? 1 : 0;
    return 1;
}

int qvUtilLineListCommand(void *out, void *session, CommandLineEntry *entry, char **words, int count,
                          TcpTrapWork *trapWork, int *handled);

int qvUtilTcpLineInterfaceSet(void *out, void *session, CommandLineEntry *entry, char **words, int count,
                              int interfaceSelector, int admin, TcpTrapWork *trapWork)
{
    if (entry == nullptr || words == nullptr) {
        failure(out, QVL_MSG_INVALID_VALUE);
        return QVU_OUT_OF_RANGE;
    }
    if (!qvUtilTcpPackageKeyCheck(entry)) {
        failure(out, QVL_MSG_INVALID_COMMAND);
        return QVL_NO_COMMAND;
    }
    if (qvUtilTcpReadOnly(0, entry, interfaceSelector, admin)) {
        failure(out, QVL_MSG_READ_ONLY);
        return QVL_RO;
    }
    int values = count - 1;
    const char *w1 = values >= 1 && words[1] != nullptr ? words[1] : "";
    int r;
    int handled = 0;
    r = qvUtilLineListCommand(out, session, entry, words, count, trapWork, &handled);
    if (handled) {
        // The queue commands report their own statuses (the console words them).
        if (r >= -66 && r <= -60)
            return r;
        if (r == -107 || r == -109)
            return r;
    } else {
        switch (entry->key) {
        case mirlKeyTcpConfigPasswdAdmin: // administrator password
            if (values == 0 || (values == 1 && !strcmp(w1, "0")))
                r = setText(session, entry->key, "");
            else if (values == 2 && words[2] != nullptr && !strcmp(w1, words[2])) {
                // Refused here, not at the save, which would only say that it failed.
                if (strlen(w1) > QVL_PASSWORD_MAX) {
                    failure(out, QVL_MSG_PASSWORD_LONG);
                    return QVU_OUT_OF_RANGE;
                }
                r = setText(session, entry->key, w1);
            } else
                r = QVU_OUT_OF_RANGE;
            // The login takes any user name, so no user name is named here.
            if (r >= 0)
                telSyslogSec = 1;
            break;
        case mirlKeyTcpConfigMethod: r = setIpConfig(session, words, count); break;
        case mirlKeyTcpConfigDuid: r = setDuid(session, words, count); break;
        case mirlKeyTcpConfigSysName:
        case mirlKeyTcpConfigDdnsUpdate:
        case mirlKeyLPDConfigBanner:
        case mirlKeyTcpConfigInterLockMode:
        case mirlKeyTcpConfigPort: r = values == 1 ? setText(session, entry->key, w1) : QVU_OUT_OF_RANGE; break;
        case mirlKeyTcpConfigMultTcpConn: {
            if (values != 1) {
                r = QVU_OUT_OF_RANGE;
                break;
            }
            char low[81];
            size_t i = 0;
            for (; w1[i] != '\0' && i + 1 < sizeof low; i++)
                low[i] = (char)tolower((unsigned char)w1[i]);
            low[i] = '\0';
            if (!strcmp(low, "1") || !strcmp(low, "off") || !strcmp(low, "disable"))
                r = setWord32(session, entry->key, 1);
            else if (!strcmp(low, "0") || !strcmp(low, "on") || !strcmp(low, "enable"))
                r = setWord32(session, entry->key, 0);
            else
                r = QVU_OUT_OF_RANGE;
            break;
        }
        case cKeyLmErrorBehavior:
            r = values == 1 ? setNamed(session, entry->key, w1, kPanic, sizeof kPanic / sizeof kPanic[0])
                            : QVU_OUT_OF_RANGE;
            break;
        case cKeyNwCfgSourceRouting:
            r = values == 1 ? setNamed(session, entry->key, w1, kRouting, sizeof kRouting / sizeof kRouting[0])
                            : QVU_OUT_OF_RANGE;
            break;
        case mirlKeyMDNSServiceNameCurrent:
            r = setText(session, mirlKeyMDNSServiceNameConfigured, w1);
            if (r >= 0)
                telMDNSNameConfigured = 1;
            break;
        case mirlKeyMDNSHighestPriorityServiceCurrent:
            r = values == 1 ? setText(session, mirlKeyMDNSHighestPriorityServiceConfigured, w1) : QVU_OUT_OF_RANGE;
            if (r >= 0)
                telMDNSHPSConfigured = 1;
            break;
        case mirlKeyTcpConfigSyslogFacility:
            if (values == 0) {
                char number[16];
                snprintf(number, sizeof number, "%d", (int)entry->implicitValue);
                r = setText(session, entry->key, number);
            } else
                r = values == 1 ? setText(session, entry->key, w1) : QVU_OUT_OF_RANGE;
            break;
        case mirlKeyTcpConfigSecurityReset:
            if (values == 1 && !strcmp(w1, "1"))
                r = secUtils_securityReset(session);
            else if (values == 1 && !strcmp(w1, "0"))
                r = 0;
            else
                r = QVU_OUT_OF_RANGE;
            break;
        case mirlKeyTcpConfigColdReset: {
            if (values > 1) {
                r = QVU_OUT_OF_RANGE;
                break;
            }
            r = setText(session, entry->key, values == 0 ? "1" : w1);
            if (r < 0)
                break;
            uint32_t v = 0;
            if (tmGetValue(session, entry->key, &v, 4, 0, 0) >= 0 && v != 0)
                note(out, "Please type \"save\"");
            break;
        }
        case cKeyIppStorePrintJob:
            r = values == 1 && getDeviceExecutionMode() != 1 ? setText(session, entry->key, w1) : QVU_OUT_OF_RANGE;
            break;
        default:
            if (values == 1) {
                r = setText(session, entry->key, w1);
                if (r >= 0 && (entry->key == mirlKeySnmpSetCommunity || entry->key == mirlKeySnmpGetCommunity))
                    telSyslogSec = 1;
            } else if (values == 0 && entry->key == mirlKeyTcpConfigDomainName)
                r = setText(session, entry->key, "");
            else
                r = QVU_OUT_OF_RANGE;
            break;
        }
    }
    if (r == QVL_RO) {
        failure(out, QVL_MSG_READ_ONLY);
        return r;
    }
    if (r == QVL_UPGRADE_UNCHECKED) {
        failure(out, QVL_MSG_UPGRADE_UNCHECKED);
        return r;
    }
    if (r < 0) {
        failure(out, QVL_MSG_INVALID_VALUE);
        return r;
    }
    return r;
}

} // extern "C"
