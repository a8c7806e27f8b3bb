// The one TLS library of the card: its use count, the FIPS mode, the contexts every TLS user
// makes (zvSslCtxNew), the protocol versions and cipher lists of the settings, the cipher
// text of the web pages and the seeding of the random generator.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "dmKeys0C.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "lmLib.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys09.h"

char sslCipherList[2046];

namespace {

int zvSslIUseCnt;
bool g_fips; // FIPS mode in force: only approved algorithms are chosen
bool g_libraryUp;

const char *const kCipherLists[3] = {
    "ALL:!SSLv2:!EXPORT:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:!ECDH:!"
    "aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:@STRENGTH",
    "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:!ECDH:!"
    "aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:!RC2:!RC4:@STRENGTH",
    "ALL:!SSLv2:!EXPORT:!LOW:!MEDIUM:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!"
    "AECDH:!ECDH:!aECDH:aECDSA:!ECDSA:!DES:!3DES:!AES128-SHA:!AES256-SHA:@STRENGTH",
};
// What FIPS mode leaves of a list: the approved ciphers, digests and key exchanges.
const char *const kNotApproved[] = {"RC4", "DES-CBC-", "CHACHA20", "CAMELLIA", "SEED", "IDEA", "ARIA", "MD5", "RC2"};
const char kApprovedTls13[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";

void logError(const char *format, const char *text)
{
    lmcLog(8, 0x60020000u | __LINE__, __FILE__, __LINE__, 0x60, 0, 0, format, text);
}

bool approved(const char *name)
{
    for (const char *part : kNotApproved)
        if (strstr(name, part) != nullptr)
            return false;
    return true;
}

// Keeps only approved ciphers on the context; false when none is left.
bool restrictToApproved(SSL_CTX *ctx)
{
    STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
    std::string list;
    for (int i = 0; ciphers != nullptr && i < sk_SSL_CIPHER_num(ciphers); i++) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(ciphers, i);
        if (SSL_CIPHER_get_protocol_id(c) >> 8 == 0x13)
            continue; // TLS 1.3 suites are set apart
        const char *name = SSL_CIPHER_get_name(c);
        if (approved(name)) {
            if (!list.empty())
                list += ":";
            list += name;
        }
    }
    SSL_CTX_set_ciphersuites(ctx, kApprovedTls13);
    return !list.empty() && SSL_CTX_set_cipher_list(ctx, list.c_str()) == 1;
}

// Appends "name:letters;" when it fits.
void append(const char *name, const char *letters)
{
    size_t have = strlen(sslCipherList);
    size_t add = strlen(name) + 1 + strlen(letters) + 1;
    if (have + add < sizeof sslCipherList)
        snprintf(sslCipherList + have, sizeof sslCipherList - have, "%s:%s;", name, letters);
}

// The TLS 1.2 and earlier ciphers of a list as a client context orders them.
STACK_OF(SSL_CIPHER) * ciphersOf(SSL_CTX **ctx, int strength)
{
    *ctx = SSL_CTX_new(TLS_client_method());
    if (*ctx == nullptr || SSL_CTX_set_cipher_list(*ctx, kCipherLists[strength]) != 1) {
        SSL_CTX_free(*ctx);
        *ctx = nullptr;
        ERR_clear_error();
        return nullptr;
    }
    return SSL_CTX_get_ciphers(*ctx);
}

bool isTls13(const SSL_CIPHER *c) { return SSL_CIPHER_get_protocol_id(c) >> 8 == 0x13; }

} // namespace

extern "C" {

int createSslMutex(void)
{
    if (sslMutex == nullptr)
        sslMutex = semMCreate(13);
    return sslMutex != nullptr ? 0 : -1;
}

int zvSslInit(void)
{
    if (sslMutex == nullptr || semTake(sslMutex, -1) != 0)
        return 0;
    if (zvSslIUseCnt == 0) {
        uint32_t fips = 0;
        dmGetUint32(mirlKeyFipsMode, &fips, 0);
        bool on = (fips & 1) != 0;
        if (on != g_fips)
            g_fips = on; // our own flag: it always switches
        if (!g_libraryUp) {
            // Started once: the library's clean-up is final, so it stays up between users.
            if (OPENSSL_init_ssl(
                    OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                    nullptr) != 1) {
                logError("TLS library start failed (%s).\n", ERR_error_string(ERR_get_error(), nullptr));
                semGive(sslMutex);
                return 0;
            }
            g_libraryUp = true;
        }
    }
    zvSslIUseCnt++;
    semGive(sslMutex);
    return 1;
}

int zvSslRelease(void)
{
    const char *name = taskName(taskIdSelf());
    if (name != nullptr && strcmp(name, "tSecUtils") == 0)
        return 1;
    if (sslMutex == nullptr || semTake(sslMutex, -1) != 0)
        return 0;
    if (zvSslIUseCnt > 0 && --zvSslIUseCnt == 0)
        ERR_clear_error();
    semGive(sslMutex);
    return 1;
}

int zvSslUseCount(void) { return zvSslIUseCnt; }
const char *zvSslCipherList(int strength) { return kCipherLists[strength == 1 || strength == 2 ? strength : 0]; }
int zvSslFipsMode(void) { return g_fips ? 1 : 0; }
int zvSslFipsModeSet(int on)
{
    g_fips = on != 0;
    return 1;
}

void *zvSslCtxNew(int server)
{
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (ctx == nullptr)
        return nullptr;
    uint64_t options = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
    if (isLegacyRenegotiationEnabled())
        options |= SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_LEGACY_SERVER_CONNECT;
    SSL_CTX_set_options(ctx, options);
    return ctx;
}

void configureSSLProtocol(void *context)
{
    SSL_CTX *ctx = (SSL_CTX *)context;
    if (ctx == nullptr)
        return;
    uint64_t options = SSL_CTX_get_options(ctx);
    uint32_t setting = 0;
    if (dmGetUint32(mirlKeySSLProtocolType, &setting, 0) < 0)
        return;
    const uint64_t versions =
        SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
    uint64_t exclusions = 0;
    bool known = setting >= 2 && setting <= 14 && setting % 2 == 0;
    if (known) {
        exclusions = SSL_OP_NO_SSLv3;
        if (!(setting & 2))
            exclusions |= SSL_OP_NO_TLSv1;
        if (!(setting & 4))
            exclusions |= SSL_OP_NO_TLSv1_1;
        if (!(setting & 8))
            exclusions |= SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3; // TLS 1.3 goes with TLS 1.2
        // This library offers one range of versions: above a gap nothing is offered. TLS 1.0
        // and 1.2 without 1.1 keep the upper part, which every current peer speaks.
        if (setting == 10)
            exclusions |= SSL_OP_NO_TLSv1;
    }
    SSL_CTX_clear_options(ctx, SSL_CTX_get_options(ctx));
    SSL_CTX_set_options(ctx, (options & ~versions) | exclusions);
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, 0);
    // This library refuses TLS 1.0 and 1.1 above security level 0.
    if (!known || (setting & 6 & ~(uint32_t)(setting == 10 ? 2 : 0)) != 0)
        SSL_CTX_set_security_level(ctx, 0);
    if (g_fips)
        restrictToApproved(ctx);
}

unsigned getDefaultTLSProtocolInfo(void)
{
    uint32_t debug = 0, mode = 0;
    if (dmGetUint32(cKeySuDebugExecMode, &debug, 0) >= 0 && debug == 2)
        return 14u;
    return dmGetUint32(cKeySuDeviceExecutionMode, &mode, 0) >= 0 && mode == 1 ? 8u : 14u;
}

void getSSLCiphers(void)
{
    uint32_t fips = 0;
    if (dmGetUint32(mirlKeyFipsMode, &fips, 0) < 0)
        fips = 0;
    fips &= 1;
    memset(sslCipherList, 0, sizeof sslCipherList);
    uint32_t high[25];
    int highCount = 0;
    SSL_CTX *ctx = nullptr;
    STACK_OF(SSL_CIPHER) *list = ciphersOf(&ctx, 2);
    for (int i = 0; list != nullptr && i < sk_SSL_CIPHER_num(list); i++) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(list, i);
        if (isTls13(c) || (fips && !approved(SSL_CIPHER_get_name(c))))
            continue;
        append(SSL_CIPHER_get_name(c), fips ? "HM" : "LMH");
        if (highCount < 25)
            high[highCount++] = SSL_CIPHER_get_id(c);
    }
    SSL_CTX_free(ctx);
    list = ciphersOf(&ctx, 1);
    for (int i = 0; list != nullptr && i < sk_SSL_CIPHER_num(list); i++) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(list, i);
        bool seen = false;
        for (int k = 0; k < highCount; k++)
            seen = seen || high[k] == SSL_CIPHER_get_id(c);
        if (!seen && !isTls13(c) && (!fips || approved(SSL_CIPHER_get_name(c))))
            append(SSL_CIPHER_get_name(c), "LM");
    }
    SSL_CTX_free(ctx);
    if (!fips) {
        list = ciphersOf(&ctx, 0);
        for (int i = 0; list != nullptr && i < sk_SSL_CIPHER_num(list); i++) {
            const SSL_CIPHER *c = sk_SSL_CIPHER_value(list, i);
            std::string entry = std::string(SSL_CIPHER_get_name(c)) + ":";
            std::string text = std::string(";") + sslCipherList;
            if (!isTls13(c) && text.find(";" + entry) == std::string::npos)
                append(SSL_CIPHER_get_name(c), "L");
        }
        SSL_CTX_free(ctx);
    }
    ERR_clear_error();
}

int getSSLCipherStrengh(char *buffer)
{
    if (buffer == nullptr)
        return 0;
    size_t n = strnlen(sslCipherList, sizeof sslCipherList - 1);
    memcpy(buffer, sslCipherList, n);
    buffer[n] = 0;
    return (int)n;
}

int is_tls_supported(char *buffer)
{
    strcpy(buffer, "1.2");
    return 1;
}

// Without callbacks in this library version: it serialises itself.
void ssl_thread_setup(void) {}
void ssl_thread_cleanup(void) {}

int updateRNGState(void)
{
    uint32_t values[8];
    int n = 0;
    values[n++] = (uint32_t)sysClkRateGet();
    values[n++] = (uint32_t)tickGet();
    for (uint32_t key : {mirlKeyIfCounter301, mirlKeyIfCounter201, mirlKeyIfCounter202, mirlKeyIfCounter303}) {
        if (dmGetUint32(key, &values[n], 0) < 0)
            return 0;
        n++;
    }
    values[n++] = (uint32_t)rand();
    for (int k = 0; k < n; k++)
        RAND_add(&values[k], 4, 0);
    return 1;
}

int InitRNG(int chunk)
{
    static unsigned char state[1024], bytes[1024];
    for (uint32_t key : {mirlKeySSLRNGSeedLegacy, mirlKeySSLRNGState}) {
        memset(state, 0, sizeof state);
        if (dmGetUniCode(key, state, sizeof state, 0) >= 0)
            RAND_add(state, sizeof state, sizeof state);
    }
    if (sysGetRandomSeed(state) == 0)
        RAND_add(state, sizeof state, sizeof state);
    unsigned char mac[6] = {}; // the object's size: its get hook fills the whole buffer
    dmGetStruct(cKeyFpFactoryAddress, mac, sizeof mac, 0);
    RAND_add(mac, sizeof mac, 0);
    int self = taskIdSelf();
    RAND_add(&self, sizeof self, 0);
    // Chunks of the code image (read through the host; an unwritten image reads erased).
    if (chunk < 1 || chunk > (int)sizeof bytes)
        chunk = 64;
    int counted = 0, blank = 0;
    while (counted < 1024) {
        unsigned char pick[6];
        if (RAND_bytes(pick, sizeof pick) != 1)
            memcpy(pick, mac, sizeof pick);
        uint32_t at;
        memcpy(&at, pick, 4);
        at &= 0x1FFFFFu;
        if (ezvImageRead(1, (int)at, bytes, chunk) != chunk)
            memset(bytes, 0xFF, chunk);
        bool same = true;
        for (int k = 1; k < chunk && same; k++)
            same = bytes[k] == bytes[0];
        if (same && (bytes[0] == 0 || bytes[0] == 0xFF) && blank < 2) {
            blank++;
            continue;
        }
        blank = 0;
        RAND_add(bytes, chunk, chunk);
        counted += chunk;
    }
    OPENSSL_cleanse(state, sizeof state);
    updateRNGState();
    dmDestroy(mirlKeySSLRNGSeedLegacy);
    return 1;
}

int saveRNGState(void)
{
    static unsigned char seed[1024];
    if (RAND_bytes(seed, sizeof seed) == 1)
        sysSetRandomSeed(seed);
    OPENSSL_cleanse(seed, sizeof seed);
    return 1;
}

} // extern "C"
