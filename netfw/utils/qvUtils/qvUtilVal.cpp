// Validators and predicates of the qvUtil family. The twins of the tcp family answer as those
// do except where noted; the predicates read through the portability data access.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "lmLib.h"
#include "dmLib.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "qvApi.h"
#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys40.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_QVUTILS, LM_MODULE_QVUTILS << 16, __FILE__, 0};
const int kIfIndex = 0; // the card's one interface
const uint32_t kNoInterface = 0x80000001u;

int flagOn(uint32_t key) { return dmGetUint32Or(key, 2, 0) == 1 ? 1 : 0; }

__thread unsigned char t_macResult[7];
__thread char t_upTime[32];

} // namespace

extern "C" {

int validateIPv4AddressRange(const char *text)
{
    if (text == nullptr)
        return -1;
    unsigned a, b, c, d;
    if (sscanf(text, "%3u.%3u.%3u.%3u", &a, &b, &c, &d) < 4)
        return -1;
    char copy[64];
    snprintf(copy, sizeof copy, "%s", text);
    int pieces = 0;
    char *save = nullptr;
    for (char *p = strtok_r(copy, ".", &save); p != nullptr; p = strtok_r(nullptr, ".", &save))
        pieces++;
    if (pieces > 4 || strlen(text) >= sizeof copy)
        return -1;
    for (const char *p = text; *p != '\0'; p++)
        if (!isdigit((unsigned char)*p) && *p != '.')
            return -1;
    if (a == 0)
        return (b == 0 && c == 0 && d == 0) ? 0 : -1;
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return -1;
    if (a == 255)
        return (b == 255 && c == 255 && d == 255) ? -1 : -2;
    if (a >= 1 && a <= 126)
        return (a == 126 && b == 0 && c == 0 && d != 0) ? -2 : 0;
    if (a >= 128 && a <= 191) {
        if (a <= 190)
            return 0;
        if (b >= 1 && b <= 254)
            return 0;
        return (b == 255 && c == 0 && d == 0) ? 0 : -2;
    }
    if (a >= 192 && a <= 223)
        return (a == 223 && b == 255 && c == 255 && d != 0) ? -2 : 0;
    return -2; // 127 and 224 to 254
}

int qvUtilTcpIsDhcpErrorCode(int code) { return tcpIsDhcpErrorCode(code); }

int qvUtilTcpValidateSubnetMask(uint32_t mask) { return mask == 0 ? 0 : tcpValidateSubnetMask(mask); }

uint32_t qvUtilTcpIpNetmask(uint32_t h) { return tcpIpNetmask(h); }

int qvUtilTcpValidateIP2(uint32_t a, uint32_t m, uint32_t g) { return tcpValidateIP2(a, m, g); }

int qvUtilTcpValidateIPforAcl(uint32_t a, uint32_t m) { return tcpMgrValidateIPforAcl(a, m); }

int qvUtilTcpValidateIP(const char *text) { return tcpValidateIP(text) && validateIPv4AddressRange(text) >= 0 ? 1 : 0; }

int qvUtilTcpValidateDomainName(const char *text) { return tcpValidateDomainName(text); }

int qvUtilTcpValidatePassword(const char *text) { return tcpValidatePassword(text); }

int qvUtilIsNumeric(int signAllowed, int hexAllowed, const char *text)
{
    return isNumeric(signAllowed, hexAllowed, text);
}

unsigned char *qvUtilTcpMacStringToStruct(char *text)
{
    memset(t_macResult, 0, sizeof t_macResult);
    if (text == nullptr || strlen(text) != 12)
        return t_macResult;
    for (int i = 0; i < 12; i++) {
        text[i] = (char)toupper((unsigned char)text[i]);
        int v = 0;
        if (text[i] >= '0' && text[i] <= '9')
            v = text[i] - '0';
        else if (text[i] >= 'A' && text[i] <= 'F')
            v = text[i] - 'A' + 10;
        t_macResult[i / 2] = (unsigned char)(t_macResult[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    return t_macResult;
}

uint32_t qvUtilTcpGetFpDev(char *buffer)
{
    if (buffer == nullptr)
        return kNoInterface;
    alignas(8) unsigned char list[2048];
    uint32_t size = sizeof list, count = 0;
    qvInterfaceInfo_t *first = nullptr;
    if (qvNetIPGetAllInterfaceInfo(list, &size, &count, &first) != 0 || count == 0 || first == nullptr)
        return kNoInterface;
    // The card's interface as the stack numbers it; 0: the stack has none of that name.
    uint32_t interfaceIndex = first->index;
    qvInterfaceInfo_t *record = nullptr;
    if (interfaceIndex == 0 || qvNetIPFindInterfaceByIndex(first, interfaceIndex, &record) != 0 || record == nullptr)
        return kNoInterface;
    uint32_t unit = 0;
    qvDataGet(cKeyFpUnitNumber, QV_DATA_UINT32, &unit, sizeof unit);
    // The device name without its unit; the unit is always written as 0.
    size_t length = strnlen(record->name, sizeof record->name - 1);
    while (length > 0 && isdigit((unsigned char)record->name[length - 1]))
        length--;
    memcpy(buffer, record->name, length);
    buffer[length] = '0';
    buffer[length + 1] = '\0';
    return 0;
}

char *qvUtilTcpGetUpTime(void)
{
    uint32_t s = dmGetUint32Or(cKeySnmpSysUpTime, 0, 0) / 100;
    snprintf(t_upTime, sizeof t_upTime, "%d:%02d:%02d", (int)(s / 3600), (int)((s % 3600) / 60), (int)(s % 60));
    return t_upTime;
}

int qvUtilTcpValidateHost(uint32_t address)
{
    int entries = 0;
    for (int i = 0; i < 10; i++) {
        uint32_t entry[2] = {0, 0};
        if (qvDataMGet(mirlKeyAccessListEntries, 2, entry, sizeof entry, i) < 0)
            return 1;
        if (entry[0] == 0)
            break;
        entries++;
        uint32_t mask = entry[1] == 0 ? 0xffffffffu : entry[1];
        if ((address & mask) == (entry[0] & mask))
            return 1;
    }
    return entries == 0 ? 1 : 0;
}

void qvUtilTcpInitTrapHost(TcpTrapWork *work, int slot) { tcpInitTrapHost(work, slot); }

int qvUtilTcpReadOnly(int restricted, const CommandLineEntry *row, int interfaceSelector, int administrator)
{
    if (row == nullptr)
        return 1;
    if (interfaceSelector == 16) {
        if (restricted == 1 || (row->flags & 0x2) != 0)
            return 1;
        if ((row->interfaceMask & 0x10) == 0 && administrator == 0)
            return (row->flags & 0x4) != 0 ? 1 : 0;
        return 0;
    }
    if (interfaceSelector == 32) {
        if ((row->flags & 0x2) != 0)
            return 1;
        return (row->interfaceMask & 0x20) == 0 ? 1 : 0;
    }
    return 0;
}

int qvUtilIsICMPv4TimestampRequestConfig(void)
{
    uint32_t v = 0;
    if (qvDataGet(mirlKeyTcpConfigIcmpTsConfig, 0, &v, 4) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataGet reurned Error for key 0x%08x\n",
                  mirlKeyTcpConfigIcmpTsConfig);
        return 0;
    }
    return (int)v;
}

uint32_t qvUtilTcpClientIpAddress(void *socketResource)
{
    unsigned char address[16] = {};
    int length = sizeof address;
    if (qvNetGetPeerName(socketResource, (struct sockaddr *)address, &length) != 0)
        return 0;
    uint32_t word;
    memcpy(&word, address + 4, 4); // sin_addr of the IPv4 socket address
    return word;
}

int qvUtilIsLPDPrint(void) { return 1; }
int qvUtilIsFTPPrint(void) { return 1; }
int qvUtilIs9100Print(void) { return 1; }
int qvUtilIsIPPPrint(void) { return 1; }
int qvUtilIsSmtpPrint(void) { return 0; }
int qvUtilIsTCPPrint(void)
{
    return qvUtilIsLPDPrint() || qvUtilIsFTPPrint() || qvUtilIs9100Print() || qvUtilIsIPPPrint();
}
int qvUtilIsTCP(void) { return 1; }

int qvUtilIsFpCapable(int interfaceType)
{
    uint32_t v = 0;
    if (qvDataMGet(cKeyFpNetworkType, 0, &v, 4, kIfIndex) < 0)
        return 0;
    return interfaceType == 8 ? 1 : 0;
}

int qvUtilIsWLAN(void)
{
    uint32_t v = 0;
    if (qvDataMGet(cKeyFpNetworkType, 0, &v, 4, kIfIndex) < 0)
        return 0;
    return (v & 0xc) != 0 ? 1 : 0;
}

int qvUtilIsEthernet(void)
{
    uint32_t v = 0;
    if (qvDataMGet(cKeyFpNetworkType, 0, &v, 4, kIfIndex) < 0)
        return 0;
    return (v & 0x3) != 0 ? 1 : 0;
}

int qvUtilIsTokenRing(void) { return dmGetUint32Or(cKeyFpNetworkType, 0, 0) == 4 ? 1 : 0; }

int qvUtilIsSenwell(int port)
{
    uint32_t v = 0;
    if (qvDataMGet(cKeyBpDeviceClass, 0, &v, 4, port) < 0)
        v = 0;
    return (v & 0x4) != 0 ? 1 : 0;
}

int qvUtilIsPrintCapableAtPort(int port) { return qvUtilIsSenwell(port) == 0 ? 1 : 0; }

int qvUtilTcpGetPorts(void)
{
    (void)dmGetUint32Or(cKeyBpNumPorts, 1, 0);
    return 1;
}

int qvUtilIsPrintCapable(void)
{
    int ports = qvUtilTcpGetPorts();
    for (int p = 0; p < ports; p++)
        if (qvUtilIsSenwell(p) == 0)
            return 1;
    return 0;
}

int qvUtilTcpCheckPort(int port) { return port < qvUtilTcpGetPorts() ? port : 0; }
int qvUtilIsLLC(void) { return flagOn(cKeySuDLCPkgState); }
int qvUtilIsATK(void) { return flagOn(cKeyAppleTalkPkgState); }
int qvUtilIsIPX(void) { return flagOn(cKeyNwCfgPkgState); }
int qvUtilIsEX(void)
{
    uint32_t v = dmGetUint32Or(cKeyBpType, 0, 0);
    return v == 2 || v == 4 || v == 6 ? 1 : 0;
}
int qvUtilIsUSB(void) { return dmGetUint32Or(cKeyBpType, 0, 0) == 6 ? 1 : 0; }
int qvUtilIsMultiFunction(void) { return flagOn(cKeyMfpMultiFunction); }
int qvUtilIsRPTRPrint(void) { return flagOn(cKeyNwCfgRPrinterPrint); }
int qvUtilIsQSPrint(void) { return flagOn(cKeyNwCfgQServerPrint); }
int qvUtilIsDirectPrintMode(void) { return flagOn(cKeyNwCfgDirectPrint); }

} // extern "C"
