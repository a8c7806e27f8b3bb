// Validators and predicates of the tcp family, with the tcpMgr twins.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslMemLib.h"
#include "netLib.h"
#include "netcfgBase.h"
#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys40.h"
#include "dmKeys4B.h"

namespace {

int flagOn(uint32_t key) { return dmGetUint32Or(key, 2, 0) == 1 ? 1 : 0; }

// The mask of n leading one bits, 0 <= n <= 31.
int isContiguousMask(uint32_t m, bool allowZero)
{
    if (m == 0xffffffffu)
        return 0;
    if (m == 0)
        return allowZero ? 1 : 0;
    uint32_t inverted = ~m;
    return (inverted & (inverted + 1)) == 0 ? 1 : 0;
}

bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '-' || c == '.' || c == '_'; }
bool isLabelChar(char c) { return isalnum((unsigned char)c) || c == '-' || c == '_'; }

int validateDomain(const char *text, int tooLongResult)
{
    if (text == nullptr)
        return 0;
    if (*text == '\0')
        return 1;
    const char *p = text;
    for (;;) {
        const char *start = p;
        while (*p != '\0' && *p != '.')
            p++;
        size_t n = (size_t)(p - start);
        if (n == 0)
            return 0;
        if (n >= 64)
            return tooLongResult;
        if (!isalnum((unsigned char)start[0]) || !isalnum((unsigned char)start[n - 1]))
            return 0;
        for (size_t i = 0; i < n; i++)
            if (!isLabelChar(start[i]))
                return 0;
        if (*p == '\0')
            return 1;
        p++; // the dot
        if (*p == '\0')
            return 1; // a single final dot
    }
}

int validateIPforAcl(uint32_t a, uint32_t m, bool checkMask)
{
    uint32_t h = ntohl(a);
    if (h == 0xffffffffu)
        return 0;
    if (checkMask && m != 0xffffffffu && tcpValidateSubnetMask(m) == 0)
        return 0;
    uint32_t cls = tcpIpNetmask(h);
    if (cls == 0xffffffffu)
        return 0;
    if ((h >> 24) == 127)
        return 0;
    if ((h & ~cls) == ~cls)
        return 0;
    if (m == 0xffffffffu)
        return 1;
    uint32_t hm = ntohl(m);
    return (h & ~hm) != ~hm ? 1 : 0;
}

int parseUrl(char *text, char **scheme, int *schemeLength, char **host, int *hostLength, char **port, int *portLength,
             char **path, int *pathLength)
{
    char **ptrs[] = {scheme, host, port, path};
    int *lens[] = {schemeLength, hostLength, portLength, pathLength};
    for (int i = 0; i < 4; i++) {
        if (ptrs[i] != nullptr)
            *ptrs[i] = nullptr;
        if (lens[i] != nullptr)
            *lens[i] = 0;
    }
    if (text == nullptr)
        return 0;
    char *p = text;
    char *q = p;
    while (isNameChar(*q))
        q++;
    if (q > p && strncmp(q, "://", 3) == 0) {
        if (scheme != nullptr)
            *scheme = p;
        if (schemeLength != nullptr)
            *schemeLength = (int)(q - p);
        p = q + 3;
    }
    q = p;
    while (isNameChar(*q))
        q++;
    if (q > p) {
        if (host != nullptr)
            *host = p;
        if (hostLength != nullptr)
            *hostLength = (int)(q - p);
        p = q;
    }
    if (*p == ':' && isdigit((unsigned char)p[1])) {
        q = p + 1;
        while (isdigit((unsigned char)*q))
            q++;
        if (port != nullptr)
            *port = p + 1;
        if (portLength != nullptr)
            *portLength = (int)(q - p - 1);
        p = q;
    }
    int n = (int)strlen(p);
    if (n > 0) {
        if (path != nullptr)
            *path = p;
        if (pathLength != nullptr)
            *pathLength = n;
    }
    return n;
}

int validateUrl(const char *text, bool mgr)
{
    if (text == nullptr)
        return 0;
    size_t n = strlen(text);
    char *copy = (char *)VANTOR_malloc((uint32_t)n + 1);
    if (copy == nullptr)
        return 0;
    memcpy(copy, text, n + 1);
    char *host = nullptr, *port = nullptr;
    int hostLength = 0, portLength = 0;
    parseUrl(copy, nullptr, nullptr, &host, &hostLength, &port, &portLength, nullptr, nullptr);
    int result = 1;
    if (host == nullptr) {
        result = 0;
    } else {
        // The port's digits are read before the host is cut (the cut may land on its colon).
        uint32_t portValue = 0;
        for (int i = 0; i < portLength; i++) {
            portValue = portValue * 10 + (uint32_t)(port[i] - '0');
            if (portValue > 65535)
                break;
        }
        host[hostLength] = '\0';
        if (mgr ? tcpMgrValidateIP(host) : tcpValidateIP(host)) {
            uint32_t a = inet_addr(host);
            if (a != 0 && !(mgr ? tcpMgrValidateIP2(a, 0, 0) : tcpValidateIP2(a, 0, 0)))
                result = 0;
        } else if ((mgr ? tcpMgrValidateDomainName(host) : tcpValidateDomainName(host)) == 0) {
            // The manager's twin answers an error code (not 0) for an overlong label.
            result = 0;
        }
        if (result == 1 && port != nullptr)
            result = (portValue >= 1 && portValue <= 65535) ? 1 : 0;
    }
    VANTOR_free(copy);
    return result;
}

int validateSmtp(const char *text, bool mgr)
{
    if (text == nullptr)
        return 0;
    if (*text == '\0')
        return 1;
    size_t n = strlen(text);
    char *copy = (char *)VANTOR_malloc((uint32_t)n + 1);
    if (copy == nullptr)
        return 0;
    memcpy(copy, text, n + 1);
    char *scheme = nullptr, *path = nullptr;
    int schemeLength = 0, pathLength = 0;
    if (mgr)
        tcpMgrUrlParse(copy, &scheme, &schemeLength, nullptr, nullptr, nullptr, nullptr, &path, &pathLength);
    else
        urlParse(copy, &scheme, &schemeLength, nullptr, nullptr, nullptr, nullptr, &path, &pathLength);
    int result;
    if (scheme != nullptr && !(schemeLength == 4 && strncasecmp(scheme, "smtp", 4) == 0))
        result = 0;
    else if (path != nullptr)
        result = 0;
    else
        result = mgr ? tcpMgrValidateUrl(text) : urlValidate(text);
    VANTOR_free(copy);
    return result;
}

int readMac(unsigned char *mac) { return dmGetStruct(cKeyFpMacAddress, mac, 6, 0) >= 0 ? 0 : -1; }

bool macAllSame(const unsigned char *a, unsigned char v)
{
    for (int i = 0; i < 6; i++)
        if (a[i] != v)
            return false;
    return true;
}

void writeDefaultName(char *buffer, const unsigned char *low3)
{
    snprintf(buffer, 10, "ZAV%02X%02X%02X", low3[0], low3[1], low3[2]);
}

// Each task keeps its own copy of the static results.
__thread unsigned char t_macResult[7];
__thread char t_upTime[32];
__thread char t_warnText[16];

} // namespace

extern "C" {

int tcpValidateSubnetMask(uint32_t mask) { return isContiguousMask(ntohl(mask), true); }

uint32_t tcpIpNetmask(uint32_t h)
{
    if ((h & 0x80000000u) == 0)
        return 0xff000000u;
    if ((h & 0xc0000000u) == 0x80000000u)
        return 0xffff0000u;
    if ((h & 0xe0000000u) == 0xc0000000u)
        return 0xffffff00u;
    return 0xffffffffu;
}

int tcpValidateIP2(uint32_t a, uint32_t m, uint32_t g)
{
    uint32_t h = ntohl(a);
    uint32_t cls = tcpIpNetmask(h);
    if (cls == 0xffffffffu)
        return 0;
    uint32_t host = h & ~cls;
    if (host == 0 || host == ~cls)
        return 0;
    if (m != 0) {
        uint32_t hm = ntohl(m);
        uint32_t part = h & ~hm;
        if (part == 0 || part == ~hm)
            return 0;
    }
    if (a == g)
        return 0;
    return 1;
}

int tcpValidateIPforAcl(uint32_t a, uint32_t m) { return validateIPforAcl(a, m, true); }

int tcpValidateIP(const char *text)
{
    if (text == nullptr)
        return 0;
    int groups = 0;
    const char *p = text;
    for (;;) {
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*p)) {
            if (++digits > 3)
                return 0;
            value = value * 10 + (*p - '0');
            p++;
        }
        if (digits == 0 || value > 255)
            return 0;
        groups++;
        if (*p == '\0')
            return groups == 4 ? 1 : 0;
        if (*p != '.' || groups == 4)
            return 0;
        p++;
    }
}

int tcpValidateHostName(const char *text)
{
    if (text == nullptr)
        return 0;
    for (int i = 0; i < 33 && text[i] != '\0'; i++)
        if (!isLabelChar(text[i]))
            return 0;
    return 1;
}

int tcpValidateDomainName(const char *text) { return validateDomain(text, 0); }

int urlParse(char *text, char **scheme, int *schemeLength, char **host, int *hostLength, char **port, int *portLength,
             char **path, int *pathLength)
{
    return parseUrl(text, scheme, schemeLength, host, hostLength, port, portLength, path, pathLength);
}

int urlValidate(const char *text) { return validateUrl(text, false); }

int smtpServerIdValidate(const char *text) { return validateSmtp(text, false); }

int tcpValidatePassword(const char *text)
{
    if (text == nullptr)
        return 0;
    size_t n = 0;
    for (; text[n] != '\0'; n++)
        if ((unsigned char)text[n] < 0x20 || (unsigned char)text[n] > 0x7e)
            return 0;
    return n <= 16 ? 1 : 0;
}

int isNumeric(int signAllowed, int hexAllowed, const char *text)
{
    if (text == nullptr)
        return 0;
    if (signAllowed == 1 && (*text == '+' || *text == '-'))
        text++;
    if (*text == '\0')
        return 0;
    for (; *text != '\0'; text++) {
        if (isdigit((unsigned char)*text))
            continue;
        if (hexAllowed == 1 && isxdigit((unsigned char)*text))
            continue;
        return 0;
    }
    return 1;
}

unsigned char *tcpMacStringToStruct(char *text)
{
    errnoSet(0);
    memset(t_macResult, 0, sizeof t_macResult);
    if (text == nullptr || strlen(text) != 12) {
        errnoSet(S_val_MAC_BAD_LENGTH);
        return t_macResult;
    }
    for (int i = 0; i < 12; i++) {
        text[i] = (char)toupper((unsigned char)text[i]);
        int v = 0;
        if (text[i] >= '0' && text[i] <= '9')
            v = text[i] - '0';
        else if (text[i] >= 'A' && text[i] <= 'F')
            v = text[i] - 'A' + 10;
        else
            errnoSet(S_val_MAC_BAD_DIGIT);
        t_macResult[i / 2] = (unsigned char)(t_macResult[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    return t_macResult;
}

int tcpValidateSrcMAC(const unsigned char *a, const unsigned char *other)
{
    if (a == nullptr || macAllSame(a, 0) || macAllSame(a, 0xff))
        return 0;
    if (other == nullptr)
        return 1;
    return memcmp(a, other, 6) != 0 ? 1 : 0;
}

int tcpValidateDstMAC(const unsigned char *a)
{
    char name[32];
    if (a == nullptr || tcpGetFpDev(name) != 0)
        return 0;
    if (netIfInfoRequest(name) == 0)
        return 0;
    unsigned char mac[6];
    if (readMac(mac) != 0)
        return 0;
    if (memcmp(a, mac, 6) != 0 || macAllSame(a, 0) || macAllSame(a, 0xff))
        return 0;
    return 1;
}

int tcpDefaultHostName(char *buffer, int size)
{
    if (buffer == nullptr || size < 10)
        return -1;
    unsigned char mac[6];
    if (readMac(mac) != 0)
        return -1;
    writeDefaultName(buffer, mac + 3);
    return 0;
}

int tcpGetFpDev(char *buffer)
{
    if (buffer == nullptr)
        return -1;
    uint32_t present = 0;
    if (dmGetUint32(cKeyFpNumberOfPorts, &present, 0) < 0)
        return -1;
    if (present == 0)
        return -1;
    char name[16] = {};
    uint32_t unit = 0;
    if (dmGetString(cKeyFpDeviceName, name, 9, 0) < 0)
        return -1;
    if (dmGetUint32(cKeyFpUnitNumber, &unit, 0) < 0)
        return -1;
    name[8] = '\0';
    sprintf(buffer, "%s%u", name, (unsigned)unit);
    return 0;
}

int tcpGetMACAddr(unsigned char *buffer)
{
    if (buffer == nullptr)
        return -1;
    memset(buffer, 0, 6);
    uint32_t present = 0;
    if (dmGetUint32(cKeyFpNumberOfPorts, &present, 0) < 0 || present == 0)
        return -1;
    return readMac(buffer);
}

char *tcpGetUpTime(void)
{
    uint32_t s = dmGetUint32Or(cKeySnmpSysUpTime, 0, 0) / 100;
    snprintf(t_upTime, sizeof t_upTime, "%d:%02d:%02d", (int)(s / 3600), (int)((s % 3600) / 60), (int)(s % 60));
    return t_upTime;
}

void tcpInitTrapHost(TcpTrapWork *work, int slot)
{
    if (work == nullptr || slot < 0 || slot >= 4)
        return;
    TcpTrapHost *h = &work->hosts[slot];
    h->address = 0;
    memset(h->community, 0, sizeof h->community);
    strcpy(h->community, "FFFFFF");
    h->port = 162;
}

int tcpSetStatusWarnX(uint32_t key, uint32_t code, uint32_t address)
{
    struct in_addr in;
    in.s_addr = address;
    snprintf(t_warnText, sizeof t_warnText, "%s", inet_ntoa(in));
    return statusWarn(key, code, (uint32_t)(uintptr_t)t_warnText);
}

int tcpIsDhcpErrorCode(int code) { return code >= 85 && code <= 88 ? 1 : 0; }

int isTcpUserConfigured(void)
{
    uint32_t v = 0;
    if (dmGetUint32(mirlKeyTcpConfigBootpVendor, &v, 0) < 0)
        return -1;
    if (v != 0)
        return 1;
    if (dmGetUint32(mirlKeyTcpConfigMethod, &v, 0) < 0)
        return -1;
    if (v == 0x8000)
        return 1;
    if (v != 0x10)
        return 0;
    if (dmGetUint32(mirlKeyTcpConfigDhcpLeaseTime, &v, 0) < 0)
        return -1;
    return v > 23587199u ? 1 : 0;
}

int isLPDPrint(void) { return flagOn(cKeySuLpdPkgState); }
int isFTPPrint(void) { return flagOn(cKeySuFtpPkgState); }
int is9100Print(void) { return flagOn(cKeySu9100PkgState); }
int isIPPPrint(void) { return flagOn(cKeyPkgPrintIpp); }
int isSmtpPrint(void) { return flagOn(cKeySuSmtpPkgState); }
int isTCPPrint(void) { return isLPDPrint() || isFTPPrint() || is9100Print() || isIPPPrint() || isSmtpPrint(); }
int isLLC(void) { return flagOn(cKeySuDLCPkgState); }
int isATK(void) { return flagOn(cKeyAppleTalkPkgState); }
int isIPX(void) { return flagOn(cKeyNwCfgPkgState); }
uint32_t getDefaultTransportSettings(void) { return SU_DEFAULT_TRANSPORT; }
int isQSPrint(void) { return flagOn(cKeyNwCfgQServerPrint); }
int isRPTRPrint(void) { return flagOn(cKeyNwCfgRPrinterPrint); }
int isDirectPrintMode(void) { return flagOn(cKeyNwCfgDirectPrint); }

int isEX(void)
{
    uint32_t v = dmGetUint32Or(cKeyBpType, 0, 0);
    return v == 2 || v == 4 || v == 6 ? 1 : 0;
}
int isUSB(void) { return dmGetUint32Or(cKeyBpType, 0, 0) == 6 ? 1 : 0; }
int isEthernet(void) { return dmGetUint32Or(cKeyFpNetworkType, 0, 0) == 3 ? 1 : 0; }
int isTokenRing(void) { return dmGetUint32Or(cKeyFpNetworkType, 0, 0) == 4 ? 1 : 0; }
int isWLAN(void) { return dmGetUint32Or(cKeyFpNetworkType, 0, 0) == 12 ? 1 : 0; }
int isMultiFunction(void) { return flagOn(cKeyMfpMultiFunction); }
int isWebScan(void) { return isMultiFunction(); }
int isSenwell(int port) { return dmGetUint32Or(cKeyBpDeviceClass, 0, (uint32_t)port) == 5 ? 1 : 0; }
int isPrintCapableAtPort(int port) { return isSenwell(port) == 0 ? 1 : 0; }

int tcpGetPorts(void)
{
    uint32_t v = dmGetUint32Or(cKeyBpNumPorts, 1, 0);
    return v >= 1 && v <= 3 ? (int)v : 1;
}

int isPrintCapable(void)
{
    int ports = tcpGetPorts();
    for (int p = 0; p < ports; p++)
        if (isSenwell(p) == 0)
            return 1;
    return 0;
}

int tcpCheckPort(int port) { return port < tcpGetPorts() ? port : 0; }
int isFpCapable(int interfaceType) { return interfaceType == 3 ? 1 : 0; }
int isTCP(void) { return 1; }
int isWirelessDirectActive(void) { return 0; }

// ---- tcpMgr twins

int tcpMgrValidateSubnetMask(uint32_t mask) { return tcpValidateSubnetMask(mask); }
uint32_t tcpMgrIpNetmask(uint32_t h) { return tcpIpNetmask(h); }
int tcpMgrValidateIP2(uint32_t a, uint32_t m, uint32_t g) { return tcpValidateIP2(a, m, g); }
int tcpMgrValidateIPforAcl(uint32_t a, uint32_t m) { return validateIPforAcl(a, m, false); }
int tcpMgrValidateIP(const char *text) { return tcpValidateIP(text); }

int tcpMgrValidateHostName(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    size_t n = 0;
    for (; n < 33 && text[n] != '\0'; n++)
        if (!isLabelChar(text[n]))
            return 0;
    if (text[0] == '-' || text[0] == '_' || text[n - 1] == '-' || text[n - 1] == '_')
        return 0;
    return 1;
}

int tcpMgrValidateDomainName(const char *text) { return validateDomain(text, (int)VAL_LABEL_TOO_LONG); }

int tcpMgrUrlParse(char *text, char **scheme, int *schemeLength, char **host, int *hostLength, char **port,
                   int *portLength, char **path, int *pathLength)
{
    return parseUrl(text, scheme, schemeLength, host, hostLength, port, portLength, path, pathLength);
}

int tcpMgrValidateUrl(const char *text) { return validateUrl(text, true); }
int tcpMgrValidateSmtpServerId(const char *text) { return validateSmtp(text, true); }
int tcpMgrValidatePassword(const char *text) { return tcpValidatePassword(text); }

int tcpMgrDefaultHostName(char *buffer, int size)
{
    if (buffer == nullptr || size < 10)
        return -1;
    char name[32];
    if (tcpGetFpDev(name) != 0 || netIfInfoRequest(name) == 0)
        return -1;
    unsigned char record[12];
    if (dmGetStruct(mirlKeyInterfaceMacAddress, record, sizeof record, 0) >= 0) {
        writeDefaultName(buffer, record + 7);
        return 0;
    }
    unsigned char mac[6];
    if (readMac(mac) != 0)
        return -1;
    writeDefaultName(buffer, mac + 3);
    return 0;
}

int usrNetIfConfig(const char *deviceName, int unit, const char *addressText, const char *hostName, int mask)
{
    if (deviceName == nullptr || addressText == nullptr || *addressText == '\0')
        return -1;
    char name[48], address[32];
    snprintf(name, sizeof name, "%s%d", deviceName, unit);
    snprintf(address, sizeof address, "%s", addressText);
    if (ifAddrSet(name, address) != 0)
        return -1;
    if (mask != 0)
        ifMaskSet(name, mask);
    if (hostName != nullptr && *hostName != '\0') {
        char host[256];
        snprintf(host, sizeof host, "%s", hostName);
        hostAdd(host, address);
    }
    return 0;
}

int setIPAddress(int configType, const char *addressText, const char *maskText)
{
    int error = 0;
    switch (configType & 0xff) {
    case 1: {
        void *session = tmOpenSession(3, &error);
        if (session == nullptr) {
            printf("Could not get a tmSession \n");
            return -1;
        }
        uint32_t one = 1;
        tmSessionObject_t o = {mirlKeyTcpConfigColdReset, 0, &one, 4, 0, 0, 0};
        int rc = tmSet(session, &o);
        if (rc != 0) {
            printf("tmSet error %d key(mirlKeyTcpConfigColdReset)=%x", rc, mirlKeyTcpConfigColdReset);
            tmAbort(session);
            return -1;
        }
        rc = tmCommit(session, &error);
        if (rc != 0)
            printf("setIPAddress: IP config tmCommit failed retVal=%x\n", (unsigned)rc);
        else
            printf("setIPAddress: IP reconfig initiated...please wait\n");
        return rc;
    }
    case 2: {
        uint32_t address = inet_addr(addressText != nullptr ? addressText : "");
        uint32_t mask = inet_addr(maskText != nullptr ? maskText : "");
        printf("setIPAddress ip=0x%08x  sm=0x%08x \n", (unsigned)address, (unsigned)mask);
        void *session = tmOpenSession(0x8002, &error);
        if (session == nullptr) {
            printf("Could not get a tmSession \n");
            return -1;
        }
        tmSessionObject_t o = {mirlKeyTcpConfigIP, 2, &address, 4, 0, 0, 0};
        if (tmSet(session, &o) != 0) {
            printf("Unable to set IP address 0x%08x \n", (unsigned)address);
            tmAbort(session);
            return -1;
        }
        tmSessionObject_t m = {mirlKeyTcpConfigSubnetMask, 2, &mask, 4, 0, 0, 0};
        if (tmSet(session, &m) != 0) {
            printf("Unable to set subnet mask 0x%08x \n", (unsigned)mask);
            tmAbort(session);
            return -1;
        }
        int rc = tmCommit(session, &error);
        if (rc == 0)
            printf("The IP address and subnet mask have been set \n");
        return rc;
    }
    default:
        printf("Invalid ConfigType=%x. Choose 1-Auto, 2-Manual\n", (unsigned)configType);
        printf(
            "example: setIPAddress(1) - reset IP to auto configuration, wait about 30sec. for config to "
            "complete.\n");
        printf("example: setIPAddress(2,\"192.168.1.10\",\"255.255.255.0\") - Set manual IP and subnet mask\n");
        return -1;
    }
}

} // extern "C"
