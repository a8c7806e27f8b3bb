// Stand-in of the security services' TLS side: the shared TLS library's use count, the
// protocol versions of a context, work buffers, the cipher-strength key and the card's
// identity (certificate and RSA key). At the first start the security task makes a
// self-signed RSA-2048 identity, keeps it in "/sfs" (the key encrypted under the data key of
// the secure storage) and turns HTTPS on.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "secUtilsData.h"
#include "secUtilsStandIn.h"
#include "securityLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "zvStartup.h"

namespace {

// Where the identity is kept.
const char kCertFile[] = "/sfs/idcert.der";
const char kKeyFile[] = "/sfs/idkey.enc";

struct Item {
    uint32_t length;
    uint8_t bytes[SEC_ITEM_MAX];
};
Item g_certificate, g_key;
uint32_t g_strength = 1;
SEM_ID g_sslMutex;
int g_useCount;
bool g_keysMade;

constexpr LmSource kLog = {LM_MODULE_SECUTILS, LM_MODULE_SECUTILS << 16, __FILE__, 0};

int itemGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    Item *item = (Item *)context;
    memcpy(buffer, item->bytes, length < item->length ? length : item->length);
    return 0;
}

bool writeFile(const char *path, const uint8_t *bytes, uint32_t length)
{
    int fd = creat(path, O_RDWR);
    if (fd < 0)
        return false;
    bool ok = length == 0 || write(fd, bytes, length) == (ssize_t)length;
    close(fd);
    return ok;
}

int readFile(const char *path, uint8_t *bytes, uint32_t size)
{
    int fd = open(path, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    int n = (int)read(fd, bytes, size);
    close(fd);
    return n;
}

// Keeps an item in memory and in its file (the key encrypted).
int itemSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    Item *item = (Item *)context;
    if (length > SEC_ITEM_MAX)
        return -1;
    memcpy(item->bytes, value, length);
    item->length = length;
    if (key == mirlKeySSLCertificate)
        return writeFile(kCertFile, item->bytes, length) ? 0 : -1;
    static uint8_t sealed[SEC_ITEM_MAX + 16];
    int sealedLength = 0;
    if (length != 0 && secUtils_encryptData(item->bytes, sealed, (int)length, &sealedLength) != 0)
        return -1;
    bool ok = writeFile(kKeyFile, sealed, (uint32_t)sealedLength);
    OPENSSL_cleanse(sealed, sizeof sealed);
    return ok ? 0 : -1;
}

int anyItem(uint32_t, const void *, uint32_t) { return 0; }

int strengthValidate(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v <= 2)
        return 0;
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

void loadItems()
{
    int n = readFile(kCertFile, g_certificate.bytes, SEC_ITEM_MAX);
    g_certificate.length = n > 0 ? (uint32_t)n : 0;
    static uint8_t sealed[SEC_ITEM_MAX + 16];
    n = readFile(kKeyFile, sealed, sizeof sealed);
    int plain = 0;
    if (n <= 0 || n > (int)SEC_ITEM_MAX || secUtils_decryptData(sealed, g_key.bytes, n, &plain) != 0)
        plain = 0;
    g_key.length = (uint32_t)plain;
    OPENSSL_cleanse(sealed, sizeof sealed);
}

// A new self-signed identity for the host name: DER certificate and key; false on failure.
bool makeIdentity(std::string &certificate, std::string &keyDer)
{
    EVP_PKEY *pkey = EVP_RSA_gen(2048);
    X509 *x = X509_new();
    bool ok = pkey != nullptr && x != nullptr;
    if (ok) {
        char host[65] = "";
        dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0);
        if (host[0] == 0)
            snprintf(host, sizeof host, "%s", "printer");
        ASN1_INTEGER *serial = X509_get_serialNumber(x);
        unsigned char random[8];
        RAND_bytes(random, sizeof random);
        random[0] &= 0x7F;
        BIGNUM *bn = BN_bin2bn(random, sizeof random, nullptr);
        ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, serial) != nullptr;
        BN_free(bn);
        X509_set_version(x, 2);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600);
        X509_NAME *name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)host, -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509_set_pubkey(x, pkey);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        X509_EXTENSION *eku = X509V3_EXT_conf_nid(nullptr, &v3, NID_ext_key_usage, "serverAuth");
        if (eku != nullptr) {
            X509_add_ext(x, eku, -1);
            X509_EXTENSION_free(eku);
        }
        ok = ok && X509_sign(x, pkey, EVP_sha256()) > 0;
    }
    if (ok) {
        unsigned char *der = nullptr;
        int n = i2d_X509(x, &der);
        ok = n > 0 && (uint32_t)n <= SEC_ITEM_MAX;
        if (ok)
            certificate.assign((const char *)der, (size_t)n);
        OPENSSL_free(der);
        der = nullptr;
        n = i2d_PrivateKey(pkey, &der);
        ok = ok && n > 0 && (uint32_t)n <= SEC_ITEM_MAX;
        if (ok)
            keyDer.assign((const char *)der, (size_t)n);
        if (der != nullptr)
            OPENSSL_clear_free(der, n > 0 ? (size_t)n : 0);
    }
    X509_free(x);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return ok;
}

// "tSecUtils": at the first start (no identity kept) the identity is made and HTTPS turned on.
int securityTask(int, int, int, int, int, int, int, int, int, int)
{
    if (secUtilsStandInMakeIdentity() == 1) {
        uint32_t on = 1;
        if (dmSetUint32(mirlKeyVoraWebSSLState, on, 0) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to turn HTTPS on errno=%d.\n", errnoGet());
    }
    for (;;)
        taskDelay(0x7FFFFFFF);
    return 0;
}

} // namespace

extern "C" {

int secUtilsStandInCreateTlsKeys(void)
{
    if (g_sslMutex == nullptr)
        g_sslMutex = semMCreate(0);
    loadItems();
    int rc = 0;
    if (dmCreateUint32(mirlKeySSLEncryptStrength, dmGetDefault, dmSetDefault, strengthValidate, 1, &g_strength, 1) !=
            0 &&
        errnoGet() != S_dm_KEY_EXISTS)
        rc = -1;
    if (dmCreateUniCode(mirlKeySSLCertificate, itemGet, itemSet, anyItem, g_certificate.bytes, g_certificate.length,
                        SEC_ITEM_MAX, &g_certificate, 1) != 0 &&
        errnoGet() != S_dm_KEY_EXISTS)
        rc = -1;
    if (dmCreateUniCode(mirlKeySSLKeys, itemGet, itemSet, anyItem, g_key.bytes, g_key.length, SEC_ITEM_MAX, &g_key,
                        1) != 0 &&
        errnoGet() != S_dm_KEY_EXISTS)
        rc = -1;
    return rc;
}

int secUtilsStandInMakeIdentity(void)
{
    if (g_certificate.length != 0 && g_key.length != 0)
        return 0;
    std::string certificate, key;
    if (!makeIdentity(certificate, key)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to make the identity certificate %d.\n", 0);
        return -1;
    }
    int rc = 1;
    if (dmSetUniCode(mirlKeySSLKeys, (const unsigned char *)key.data(), (uint32_t)key.size(), 0) < 0 ||
        dmSetUniCode(mirlKeySSLCertificate, (const unsigned char *)certificate.data(), (uint32_t)certificate.size(),
                     0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to keep the identity certificate errno=%d.\n", errnoGet());
        rc = -1;
    }
    OPENSSL_cleanse(&key[0], key.size());
    g_keysMade = rc == 1;
    return rc;
}

int secUtilsStandInSecurityTask(void)
{
    return taskSpawn("tSecUtils", 70, 0, 12288, securityTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void *secUtils_getMemory(uint32_t size) { return qvOSCalloc(1, size); }
void secUtils_freeMemory(void *buffer) { qvOSFree(buffer); }

int zvSslInit(void)
{
    if (g_sslMutex == nullptr)
        g_sslMutex = semMCreate(0);
    if (g_sslMutex == nullptr || semTake(g_sslMutex, -1) != 0)
        return 0;
    if (g_useCount == 0)
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                         nullptr);
    g_useCount++;
    semGive(g_sslMutex);
    return 1;
}

int zvSslRelease(void)
{
    const char *name = taskName(taskIdSelf());
    if (name != nullptr && strcmp(name, "tSecUtils") == 0)
        return 1;
    if (g_sslMutex == nullptr || semTake(g_sslMutex, -1) != 0)
        return 0;
    if (g_useCount > 0)
        g_useCount--;
    semGive(g_sslMutex);
    return 1;
}

int zvSslUseCount(void) { return g_useCount; }

void configureSSLProtocol(void *context)
{
    SSL_CTX *ctx = (SSL_CTX *)context;
    if (ctx == nullptr)
        return;
    uint32_t setting = 0;
    if (dmGetUint32(mirlKeySSLProtocolType, &setting, 0) < 0) {
        // No protocol setting kept: TLS 1.2 and later.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        return;
    }
    const uint64_t all = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2;
    uint64_t exclusions = 0;
    switch (setting) {
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 14:
        exclusions = SSL_OP_NO_SSLv3;
        if (!(setting & 2))
            exclusions |= SSL_OP_NO_TLSv1;
        if (!(setting & 4))
            exclusions |= SSL_OP_NO_TLSv1_1;
        if (!(setting & 8))
            exclusions |= SSL_OP_NO_TLSv1_2;
        break;
    default: break;
    }
    SSL_CTX_clear_options(ctx, all);
    SSL_CTX_set_options(ctx, exclusions);
}

int securityLogInit(void) { return 0; }

} // extern "C"
