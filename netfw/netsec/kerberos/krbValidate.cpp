// The validators of the agent's keys and the host-name, address, principal and password rules
// they share. Each clears errno and ORs its failure bits into it.
#include <string.h>

#include <vector>

#include "dmKeys43.h"
#include "dmKeys55.h"
#include "dmLib.h"
#include "iosLib.h"
#include "krbLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "valLib.h"

volatile int isKrbStartup = 0;

namespace {

void addErrno(uint32_t bits) { errnoSet((int)((uint32_t)errnoGet() | bits)); }

int fail(uint32_t bits)
{
    addErrno(bits);
    return -1;
}

bool fipsOn()
{
    int saved = errnoGet();
    bool on = dmGetUint32Or(mirlKeyFipsMode, 0, 0) == 1;
    errnoSet(saved);
    return on;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A text of the record's 256-byte field: NUL-terminated within it.
bool fieldText(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// The host-name rule over [begin, end).
bool serverName(const char *begin, const char *end)
{
    if (begin == end)
        return true;
    size_t label = 0;
    char prev = 0;
    for (const char *p = begin; p < end; p++) {
        char c = *p;
        if (c == '.') {
            if (label == 0 || !alnum(prev))
                return false;
            label = 0;
        } else {
            if (label == 0 ? !alnum(c) : !(alnum(c) || c == '-' || c == '_'))
                return false;
            if (++label > 63)
                return false;
        }
        prev = c;
    }
    return label == 0 || alnum(prev); // a single trailing dot is accepted
}

// 1: the text is an address (filled into storage), 0: not an address.
bool asAddress(const char *text, rtos_sockaddr_storage *storage)
{
    memset(storage, 0, sizeof *storage);
    int length = (int)sizeof *storage;
    return inet_verify_addr(text, storage, &length, nullptr) == 1;
}

bool hostOrAddress(const char *text)
{
    rtos_sockaddr_storage a;
    if (asAddress(text, &a))
        return krbValidateIPAddress(&a) == 0;
    return krbValidateServerName(text) == 0;
}

} // namespace

extern "C" {

int krbValidateServerName(const char *text)
{
    if (text == nullptr)
        return -1;
    return serverName(text, text + strlen(text)) ? 0 : -1;
}

int krbValidateIPAddress(const void *socketAddress)
{
    if (socketAddress == nullptr)
        return -1;
    const rtos_sockaddr *a = static_cast<const rtos_sockaddr *>(socketAddress);
    if (a->sa_family == RTOS_AF_INET) {
        const rtos_sockaddr_in *v4 = static_cast<const rtos_sockaddr_in *>(socketAddress);
        uint32_t address;
        memcpy(&address, &v4->sin_addr, 4);
        return tcpMgrValidateIP2(address, 0, 0) == 1 ? 0 : -1;
    }
    if (a->sa_family == RTOS_AF_INET6) {
        const uint8_t *b = static_cast<const rtos_sockaddr_in6 *>(socketAddress)->sin6_addr.s6_bytes;
        static const uint8_t zero[16] = {};
        if (b[0] == 0xff || memcmp(b, zero, 16) == 0 || (memcmp(b, zero, 15) == 0 && b[15] == 1))
            return -1;
        return 0;
    }
    return -1;
}

int krbValidateKDCServer(const char *text)
{
    if (text == nullptr || text[0] == '\0' || strlen(text) > 255)
        return -1;
    return hostOrAddress(text) ? 0 : -1;
}

int krbValidatePrincipalRealm(const char *text)
{
    if (text == nullptr || text[0] == '\0' || strlen(text) > 255)
        return -1;
    const char *at = strchr(text, '@');
    if (at == nullptr || strchr(at + 1, '@') != nullptr)
        return -1;
    size_t name = (size_t)(at - text), realm = strlen(at + 1);
    if (name < 1 || name > 63 || realm < 1 || realm > 191)
        return -1;
    return serverName(text, at) && serverName(at + 1, at + 1 + realm) ? 0 : -1;
}

int krbValidateKeytabPwd(const char *text)
{
    if (text == nullptr)
        return -1;
    size_t n = strlen(text);
    if (n < 1 || n > 255)
        return -1;
    for (size_t i = 0; i < n; i++)
        if (text[i] < 0x20 || text[i] > 0x7e)
            return -1;
    return 0;
}

int krbValidateConfigInfo(uint32_t key, const void *value, uint32_t length)
{
    errnoSet(0);
    if (isKrbStartup)
        return 0;
    const KrbConfigInfo *c = static_cast<const KrbConfigInfo *>(value);
    if (key != mirlKeyKrbConfigInfo || c == nullptr || (length != 0 && length != sizeof *c))
        return fail(KRB_ERR_CALL);
    uint32_t bits = 0;
    if (!fieldText(c->kdcServer, sizeof c->kdcServer) || krbValidateKDCServer(c->kdcServer) != 0)
        bits |= KRB_ERR_KDC;
    if (!fieldText(c->principalRealm, sizeof c->principalRealm) || krbValidatePrincipalRealm(c->principalRealm) != 0)
        bits |= KRB_ERR_PRINCIPAL;
    if (!fieldText(c->keytabPassword, sizeof c->keytabPassword) || krbValidateKeytabPwd(c->keytabPassword) != 0)
        bits |= KRB_ERR_PASSWORD;
    uint32_t type = c->encryptionType;
    bool aes = type == KRB_ETYPE_AES128 || type == KRB_ETYPE_AES256;
    if (!aes && type != KRB_ETYPE_DES3)
        bits |= KRB_ERR_ENCRYPTION;
    bool fips = fipsOn();
    if (fips && type == KRB_ETYPE_DES3)
        bits |= KRB_ERR_PRINCIPAL;
    if (!fips && type == KRB_ETYPE_DES3 && c->counter != 0)
        bits |= KRB_ERR_DES3_ITERATIONS;
    if (aes && (c->counter < 1 || c->counter > 100000))
        bits |= KRB_ERR_ITERATIONS;
    if (c->keyVersion < 1 || c->keyVersion > 255)
        bits |= KRB_ERR_KEY_VERSION;
    if (c->clockSkew > 86400)
        bits |= KRB_ERR_CLOCK_SKEW;
    return bits != 0 ? fail(bits) : 0;
}

int krbValidateConfigFile(uint32_t key, const void *value, uint32_t)
{
    errnoSet(0);
    if (isKrbStartup)
        return 0;
    if (key != mirlKeyKrbConfigFile || value == nullptr)
        return fail(KRB_ERR_CALL);
    const char *text = static_cast<const char *>(value);
    std::vector<char> copy(text, text + strnlen(text, KRB_FILE_MAX));
    copy.push_back('\0');
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    if (validateConfigFile(copy.data(), &c) != 0 || krbValidateKDCServer(c.kdcServer) != 0 || c.clockSkew > 86400)
        return fail(KRB_ERR_CONFIG_FILE);
    return 0;
}

int krbValidateKeytabFile(uint32_t key, const void *value, uint32_t length)
{
    errnoSet(0);
    if (isKrbStartup)
        return 0;
    if (key != mirlKeyKrbKeytabFile || value == nullptr)
        return fail(KRB_ERR_CALL);
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    uint16_t version = 0, components = 0;
    uint32_t nameType = 0, stamp = 0;
    size_t n = length != 0 ? (size_t)length : (size_t)KRB_FILE_MAX;
    if (keytabValidate(static_cast<const unsigned char *>(value), n, &c, &version, &components, &nameType, &stamp) != 0)
        return fail(KRB_ERR_KEYTAB);
    // The time stamp is what the tool that wrote the table put there: any value is taken.
    uint32_t bits = 0;
    uint32_t type = c.encryptionType;
    if (krbValidatePrincipalRealm(c.principalRealm) != 0 ||
        (type != KRB_ETYPE_DES3 && type != KRB_ETYPE_AES128 && type != KRB_ETYPE_AES256) || c.keyVersion < 1 ||
        c.keyVersion > 255 || version != KRB_KEYTAB_VERSION || components != 1 || nameType != 1)
        bits |= KRB_ERR_KEYTAB;
    if (fipsOn() && type != KRB_ETYPE_AES128 && type != KRB_ETYPE_AES256)
        bits |= KRB_ERR_PRINCIPAL;
    return bits != 0 ? fail(bits) : 0;
}

int krbValidateSNTPInfo(uint32_t, const void *value, uint32_t)
{
    errnoSet(0);
    if (isKrbStartup)
        return 0;
    const KrbSntpInfo *s = static_cast<const KrbSntpInfo *>(value);
    if (s == nullptr)
        return fail(KRB_ERR_CALL);
    int result = 0;
    if (!fieldText(s->server, sizeof s->server) || strlen(s->server) > 255)
        return fail(KRB_ERR_SNTP_SERVER);
    if (s->server[0] != '\0') {
        rtos_sockaddr_storage a;
        if (asAddress(s->server, &a)) {
            if (krbValidateIPAddress(&a) != 0)
                result = -1;
        } else if (krbValidateServerName(s->server) != 0)
            result = fail(KRB_ERR_SNTP_SERVER);
    }
    if (s->period > 1440)
        result = fail(KRB_ERR_SNTP_INTERVAL);
    return result;
}

int krbValidateState(uint32_t, const void *value, uint32_t)
{
    errnoSet(0);
    if (value == nullptr)
        return fail(KRB_ERR_CALL);
    uint32_t v;
    memcpy(&v, value, sizeof v);
    return v <= 1 ? 0 : fail(KRB_ERR_CALL);
}

uint32_t krbGetSingleErrno(uint32_t mask)
{
    for (uint32_t bit = 1; bit < (1u << 24); bit <<= 1)
        if (mask & bit)
            return bit;
    return 0x80000000u;
}

} // extern "C"
