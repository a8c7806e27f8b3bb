// The parsers of outside certificate data: DER and PEM certificates, PKCS#12 files (within
// their given length), certificate times, and the kind of an encoded certificate. They need of
// the card only its FIPS mode, the error number and the work buffers.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "dmKeys43.h"
#include "iosLib.h"
#include "secCert.h"
#include "secCertItems.h"
#include "securityLib.h"

namespace {

constexpr int kItem = (int)SEC_ITEM_MAX;
constexpr int kDate = 21;

struct Bio {
    BIO *b;
    explicit Bio(BIO *bio) : b(bio) {}
    ~Bio() { BIO_free(b); }
};

void clearAndFree(std::vector<unsigned char> &v)
{
    if (!v.empty())
        OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

OSSL_LIB_CTX *g_legacy;
std::once_flag g_legacyOnce;

// Older PKCS#12 files use RC2 and similar: outside FIPS mode they are parsed in a library
// context of their own with the legacy provider beside the default one (kept for the card's
// life; the TLS users' context is left as it is). Null in FIPS mode or when it cannot be had.
OSSL_LIB_CTX *legacyContext()
{
    if (zvSslFipsMode())
        return nullptr;
    std::call_once(g_legacyOnce, [] {
        OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
        if (ctx != nullptr && OSSL_PROVIDER_load(ctx, "default") != nullptr &&
            OSSL_PROVIDER_load(ctx, "legacy") != nullptr)
            g_legacy = ctx;
        ERR_clear_error();
    });
    return g_legacy;
}

bool weakSignature(const X509 *x)
{
    int nid = X509_get_signature_nid(x);
    return nid == NID_md2WithRSAEncryption || nid == NID_md4WithRSAEncryption || nid == NID_md5WithRSAEncryption;
}

// Parses a PKCS#12 file (within length bytes): 0 with key and certificate, else the code.
int parsePkcs12(const char *password, const unsigned char *buffer, int length, bool check, EVP_PKEY **key, X509 **cert)
{
    *key = nullptr;
    *cert = nullptr;
    if (buffer == nullptr || length <= 0 || length > kItem)
        return -1;
    Bio in(BIO_new_mem_buf(buffer, length));
    if (in.b == nullptr)
        return -1;
    ERR_clear_error();
    OSSL_LIB_CTX *legacy = legacyContext();
    OSSL_LIB_CTX *before = legacy != nullptr ? OSSL_LIB_CTX_set0_default(legacy) : nullptr;
    PKCS12 *p12 = d2i_PKCS12_bio(in.b, nullptr);
    STACK_OF(X509) *ca = nullptr;
    int ok = p12 != nullptr && PKCS12_parse(p12, password, key, cert, &ca) == 1;
    unsigned long e = ERR_peek_last_error();
    if (legacy != nullptr)
        OSSL_LIB_CTX_set0_default(before);
    PKCS12_free(p12);
    sk_X509_pop_free(ca, X509_free);
    if (ok) {
        ERR_clear_error();
        return 0;
    }
    ERR_clear_error();
    EVP_PKEY_free(*key);
    X509_free(*cert);
    *key = nullptr;
    *cert = nullptr;
    int reason = ERR_GET_REASON(e);
    if (p12 != nullptr && reason == PKCS12_R_MAC_VERIFY_FAILURE)
        return -3;
    bool fipsReason = reason == 111 || reason == 157 || reason == 158 || reason == 163;
    if (zvSslFipsMode() && fipsReason) {
        errnoSet(4);
        return -15;
    }
    if (check || !zvSslFipsMode())
        return -6;
    return 0;
}

int certFromPkcs12(const char *password, unsigned char *buffer, int length, bool check)
{
    EVP_PKEY *key;
    X509 *cert;
    int rc = parsePkcs12(password, buffer, length, check, &key, &cert);
    if (rc != 0)
        return rc;
    if (key == nullptr || cert == nullptr) {
        rc = key == nullptr ? -5 : -4;
    } else if (weakSignature(cert) && (check || zvSslFipsMode())) {
        errnoSet(4);
        rc = -15;
    } else {
        int n = i2d_X509(cert, nullptr);
        if (n <= 0 || n > kItem - 1) {
            rc = -8;
        } else {
            memset(buffer, 0, kItem);
            unsigned char *p = buffer;
            rc = i2d_X509(cert, &p);
            if (check)
                rc = 0;
        }
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    return rc;
}

int keyFromPkcs12(const char *password, unsigned char *buffer, int length)
{
    EVP_PKEY *key;
    X509 *cert;
    int rc = parsePkcs12(password, buffer, length, false, &key, &cert);
    if (rc != 0)
        return rc;
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        rc = -5;
    else if (cert == nullptr)
        rc = -4;
    if (rc == 0) {
        X509_PUBKEY *pub = X509_get_X509_PUBKEY(cert);
        const unsigned char *data = nullptr;
        int publicLength = 0;
        if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &data, &publicLength, nullptr, pub) != 1)
            publicLength = 0;
        int n = i2d_PrivateKey(key, nullptr);
        if (n <= 0)
            rc = -5;
        else if (n >= kItem || publicLength >= 2048)
            rc = -9;
        else {
            memset(buffer, 0, kItem);
            unsigned char *p = buffer;
            rc = i2d_PrivateKey(key, &p);
        }
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    return rc;
}

} // namespace

extern "C" {

int secCertWeakSignature(const X509 *x) { return x != nullptr && weakSignature(x) ? 1 : 0; }

X509 *secCertDecode(const void *value, uint32_t length)
{
    if (value == nullptr || length == 0)
        return nullptr;
    const unsigned char *p = (const unsigned char *)value;
    X509 *x = d2i_X509(nullptr, &p, (long)(length < (uint32_t)kItem ? length : (uint32_t)kItem));
    ERR_clear_error();
    return x;
}

int secUtils_convertCertFromPKCS12Len(const char *password, unsigned char *buffer, int length)
{
    return certFromPkcs12(password, buffer, length, false);
}
int secUtils_convertKeyPairFromPKCS12Len(const char *password, unsigned char *buffer, int length)
{
    return keyFromPkcs12(password, buffer, length);
}
int secUtils_convertCertFromPKCS12(const char *password, unsigned char *buffer)
{
    return certFromPkcs12(password, buffer, kItem, false);
}
int secUtils_convertKeyPairFromPKCS12(const char *password, unsigned char *buffer)
{
    return keyFromPkcs12(password, buffer, kItem);
}
int secUtils_checkPKCS12CertForFIPS(const char *password, unsigned char *buffer)
{
    return certFromPkcs12(password, buffer, kItem, true);
}

int secUtils_validateASN1Format(const unsigned char *buffer)
{
    if (buffer == nullptr)
        return 0;
    const unsigned char *p = buffer;
    X509 *x = d2i_X509(nullptr, &p, kItem);
    ERR_clear_error();
    X509_free(x);
    return x != nullptr ? 1 : 0;
}

int secUtils_convertPEMToASN1(unsigned char *buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return -1;
    X509 *x = nullptr;
    const unsigned char *p = buffer;
    x = d2i_X509(nullptr, &p, length);
    if (x == nullptr) {
        Bio in(BIO_new_mem_buf(buffer, length));
        if (in.b != nullptr)
            x = PEM_read_bio_X509(in.b, nullptr, nullptr, nullptr);
    }
    ERR_clear_error();
    if (x == nullptr)
        return -1;
    if (zvSslFipsMode() && weakSignature(x)) {
        X509_free(x);
        errnoSet(8);
        return -1;
    }
    int n = i2d_X509(x, nullptr);
    if (n < 1 || n > length) {
        X509_free(x);
        return -1;
    }
    memset(buffer, 0, (size_t)length);
    unsigned char *q = buffer;
    n = i2d_X509(x, &q);
    X509_free(x);
    return n;
}

int secUtils_asn1TimeToStr(const void *asn1Time, char *out)
{
    const ASN1_TIME *t = (const ASN1_TIME *)asn1Time;
    if (t == nullptr || out == nullptr)
        return 0;
    const char *d = (const char *)ASN1_STRING_get0_data(t);
    int n = ASN1_STRING_length(t);
    char year[5] = {}, month[3] = {}, day[3] = {}, hour[3] = {}, minute[3] = {};
    if (ASN1_STRING_type(t) == V_ASN1_UTCTIME) {
        if (n < 10)
            return 0;
        if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9')
            return 0;
        int y = (d[0] - '0') * 10 + (d[1] - '0');
        snprintf(year, sizeof year, "%04d", (y >= 50 ? 1900 + y : 2000 + y) % 10000);
        d += 2;
    } else if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME) {
        if (n < 12)
            return 0;
        memcpy(year, d, 4);
        d += 4;
    } else {
        return 0;
    }
    memcpy(month, d, 2);
    memcpy(day, d + 2, 2);
    memcpy(hour, d + 4, 2);
    memcpy(minute, d + 6, 2);
    char text[64];
    snprintf(text, sizeof text, "%s-%s-%s %s:%s UTC", year, month, day, hour, minute);
    if (strlen(text) != 20)
        return 0;
    memcpy(out, text, 21);
    return 1;
}

int secUtils_strTimeToInt(const char *text, int *fields)
{
    static const int kAt[5][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}};
    size_t length = text != nullptr ? strnlen(text, kDate) : 0;
    for (int k = 0; k < 5; k++) {
        int v = 0;
        for (int i = 0; i < kAt[k][1]; i++) {
            size_t at = (size_t)(kAt[k][0] + i);
            char c = at < length ? text[at] : 0;
            if (c < '0' || c > '9')
                break;
            v = v * 10 + (c - '0');
        }
        fields[k] = v;
    }
    return 1;
}

int secUtils_getEncodedCertType(int form, const unsigned char *data, int length, const char *password)
{
    if (data == nullptr || length <= 0 || (length == 1 && data[0] == 0))
        return 0;
    if (form < 0 || form > 2)
        return -1;
    std::vector<unsigned char> copy((size_t)(length > kItem ? length : kItem), 0);
    memcpy(copy.data(), data, (size_t)length);
    int n = length;
    if (form == 1)
        n = secUtils_convertPEMToASN1(copy.data(), length);
    else if (form == 2)
        n = secUtils_convertCertFromPKCS12Len(password, copy.data(), length);
    if (n <= 0) {
        clearAndFree(copy);
        return n;
    }
    const unsigned char *p = copy.data();
    X509 *x = d2i_X509(nullptr, &p, n);
    ERR_clear_error();
    clearAndFree(copy);
    if (x == nullptr)
        return form == 0 ? -1 : n;
    int kind = X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0 ? 1 : 2;
    X509_free(x);
    return kind;
}

} // extern "C"
