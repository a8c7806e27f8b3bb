// The security levels of the stored configuration and the SNMP state functions.
#include <openssl/crypto.h>
#include <string.h>

#include "dmKeys30.h"
#include "dmKeys09.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecurity.h"

namespace {

constexpr uint32_t kKeyTelnet = mirlKeyTelnetCtrl, kKeyIpxRemoteConfig = 0x880300b4, kKeyIpxState = cKeySuNOVState;
constexpr uint32_t kKeyHttpsRequired = mirlKeyVoraWebSSLState;
// The web server's HTTPS state by default: on.
constexpr int kDefaultHttpsState = 1;

bool enabled(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) >= 0 && v == 1;
}

uint32_t snmpMode()
{
    uint32_t v = 0;
    return qvNgDataGet(cKeySnmpAccess, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

bool agentOn()
{
    uint32_t v = 0;
    return qvNgDataGet(cKeySNMPEnableDisable, QV_DATA_UINT32, &v, sizeof v) >= 0 && v != 0;
}

// Configuration without encryption over IPX is on.
bool ipxRemoteConfig() { return isProtocolEnabled(kKeyIpxState) == 1 && enabled(kKeyIpxRemoteConfig); }

// What the basic and the no-security levels share besides the password.
bool basicRest()
{
    bool httpsRequired = enabled(kKeyHttpsRequired);
    return !enabled(kKeyTelnet) && !ipxRemoteConfig() && IsSnmpv1v2Enabled() == 1 && IsSnmpv3Enabled() == 0 &&
           (!httpsRequired || kDefaultHttpsState == 1);
}

// The digits' table; a byte past 0x7F is no digit (its low bits would alias one).
struct HexTable {
    signed char v[128];
};
constexpr HexTable makeHexTable()
{
    HexTable t{};
    for (int c = 0; c < 128; c++)
        t.v[c] = c >= '0' && c <= '9'   ? (signed char)(c - '0')
                 : c >= 'A' && c <= 'F' ? (signed char)(c - 'A' + 10)
                 : c >= 'a' && c <= 'f' ? (signed char)(c - 'a' + 10)
                                        : (signed char)-1;
    return t;
}
constexpr HexTable kHex = makeHexTable();

int hexValue(unsigned char c) { return c < 128 ? kHex.v[c] : -1; }

} // namespace

extern "C" {

int isPasswordSet(void)
{
    char password[17] = "";
    qvNgDataGet(mirlKeyTcpConfigPasswdAdmin, QV_DATA_STRING, password, sizeof password);
    password[sizeof password - 1] = 0;
    int set = password[0] != 0 ? 1 : 0;
    memset(password, 0, sizeof password);
    return set;
}

int isNonEncrDisabled(void)
{
    if (enabled(kKeyTelnet) || ipxRemoteConfig())
        return 0;
    return IsSnmpv1v2RW() == 0 ? 1 : 0;
}

int isSecurityEnhanced(void)
{
    return isPasswordSet() && isNonEncrDisabled() && IsSnmpv3Enabled() && enabled(kKeyHttpsRequired) ? 1 : 0;
}

int isSecurityBasic(void) { return isPasswordSet() && basicRest() ? 1 : 0; }

int isSecurityNone(void) { return !isPasswordSet() && basicRest() ? 1 : 0; }

char *getCurrentSecurityStatus(EwsContext_s *context)
{
    int id = isSecurityBasic() ? 1874 : isSecurityEnhanced() ? 4770 : isSecurityNone() ? 71 : 1850;
    return zvwebGetNlsStr(context, id);
}

int IsSnmpv1v2ReadOnly(void)
{
    uint32_t m = snmpMode();
    return m == 2 || m == 5 ? 1 : 0;
}

int IsSnmpv1v2RW(void)
{
    uint32_t m = snmpMode();
    return m == 1 || m == 4 ? 1 : 0;
}

int IsSnmpv1v2Enabled(void) { return agentOn() && snmpMode() != 3 ? 1 : 0; }

int IsSnmpv3Enabled(void)
{
    uint32_t m = snmpMode();
    return agentOn() && m != 4 && m != 5 ? 1 : 0;
}

int isValidSNMPv3Passphrase(const char *text)
{
    if (text == nullptr)
        return 0;
    size_t n = strnlen(text, 256);
    return n >= 8 && n <= 255 ? 1 : 0;
}

int SNMPKeyConvert(const char *text, unsigned char *out)
{
    size_t n = strlen(text);
    if (n % 2 != 0)
        return -1;
    int count = 0;
    for (size_t k = 0; k < n; k += 2) {
        int high = hexValue((unsigned char)text[k]), low = hexValue((unsigned char)text[k + 1]);
        if (high < 0 || low < 0) {
            out[0] = 0;
            return -1;
        }
        out[count++] = (unsigned char)(high << 4 | low);
    }
    out[count] = 0;
    return count;
}

int webuiSnmpCommunityValid(const char *text)
{
    size_t n = strnlen(text, 256);
    if (n > 255)
        return 0;
    for (size_t k = 0; k < n; k++)
        if ((unsigned char)text[k] < 0x20 || (unsigned char)text[k] > 0x7E)
            return 0;
    return 1;
}

int webuiSetSnmpPassphrase(void *session, uint32_t key, const char *text)
{
    size_t n = strnlen(text, 255);
    char v[256];
    memcpy(v, text, n);
    v[n] = 0;
    int r = tmSetValue(session, key, v, (int)n + 1, 0, 0);
    OPENSSL_cleanse(v, sizeof v);
    return r;
}

int webuiSnmpUserValid(const char *text)
{
    size_t n = strnlen(text, 33);
    if (n < 2 || n > 32)
        return 0;
    for (size_t k = 0; k < n; k++)
        if ((unsigned char)text[k] <= 0x20 || (unsigned char)text[k] > 0x7E)
            return 0;
    return 1;
}

} // extern "C"
