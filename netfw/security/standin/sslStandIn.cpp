// Stand-in of the security task "tSecUtils" until the certificate parts are built: at the
// first start (no identity in the secure storage) it makes a self-signed RSA-2048 identity for
// the host name, keeps it in the store-backed items and turns HTTPS on. Also the work buffers
// and the security event log's registration.
#include <stdio.h>
#include <string.h>

#include <string>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "securityLib.h"
#include "securityStandIn.h"
#include "vslTaskLib.h"
#include "zvStartup.h"

namespace {

void logError(const char *text, int value)
{
    lmcLog(8, 0x08430000u | __LINE__, __FILE__, __LINE__, 0x0843, 0, 0, text, value);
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
            logError("Failed to turn HTTPS on errno=%d.\n", errnoGet());
    }
    for (;;)
        taskDelay(0x7FFFFFFF);
    return 0;
}

} // namespace

extern "C" {

int secUtilsStandInMakeIdentity(void)
{
    uint32_t certificateLength = 0, keyLength = 0;
    if (dmGetLength(mirlKeySSLCertificate, &certificateLength, 0) == 0 && certificateLength > 1 &&
        dmGetLength(mirlKeySSLKeys, &keyLength, 0) == 0 && keyLength > 1)
        return 0;
    std::string certificate, key;
    if (!makeIdentity(certificate, key)) {
        logError("Failed to make the identity certificate %d.\n", 0);
        return -1;
    }
    int rc = 1;
    if (dmSetUniCode(mirlKeySSLKeys, (const unsigned char *)key.data(), (uint32_t)key.size(), 0) < 0 ||
        dmSetUniCode(mirlKeySSLCertificate, (const unsigned char *)certificate.data(), (uint32_t)certificate.size(),
                     0) < 0) {
        logError("Failed to keep the identity certificate errno=%d.\n", errnoGet());
        rc = -1;
    }
    OPENSSL_cleanse(&key[0], key.size());
    return rc;
}

int secUtilsStandInSecurityTask(void)
{
    return taskSpawn("tSecUtils", 70, 0, 12288, securityTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void *secUtils_getMemory(uint32_t size) { return qvOSCalloc(1, size); }
void secUtils_freeMemory(void *buffer) { qvOSFree(buffer); }

} // extern "C"
