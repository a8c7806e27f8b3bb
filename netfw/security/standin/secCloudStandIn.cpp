// Stand-in of the cloud connector's TLS hooks and credential key store: the trust anchors from
// the cloud's CA keys, the library's certificate verdict with the date rule, and a random key.
#include <stdint.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "dmKeys60.h"
#include "dmLib.h"
#include "secCloudHooks.h"

namespace {

constexpr uint32_t kCertSize = 16347;
constexpr uint32_t kCertCount = 28;

X509 *decodeCert(const unsigned char *data, uint32_t size)
{
    if (size > 10 && memcmp(data, "-----BEGIN", 10) == 0) {
        BIO *bio = BIO_new_mem_buf(data, (int)strnlen((const char *)data, size));
        if (bio == nullptr)
            return nullptr;
        X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return x;
    }
    const unsigned char *p = data;
    return d2i_X509(nullptr, &p, (long)size);
}

int addEntry(X509_STORE *store, uint32_t key, uint32_t index, unsigned char *buffer)
{
    memset(buffer, 0, kCertSize);
    if (dmGetStruct(key, buffer, kCertSize, index) == -1 || buffer[0] == 0)
        return 0;
    X509 *x = decodeCert(buffer, kCertSize);
    if (x == nullptr)
        return 0;
    int added = X509_STORE_add_cert(store, x) == 1 ? 1 : 0;
    X509_free(x);
    return added;
}

} // namespace

extern "C" {

int curl_set_ca_cert(void *sslContext)
{
    SSL_CTX *ctx = (SSL_CTX *)sslContext;
    if (ctx == nullptr)
        return -1;
    // Only the cloud's own anchors: a fresh store in place of whatever the library loaded.
    X509_STORE *store = X509_STORE_new();
    unsigned char *buffer = (unsigned char *)OPENSSL_malloc(kCertSize);
    if (store == nullptr || buffer == nullptr) {
        X509_STORE_free(store);
        OPENSSL_free(buffer);
        return -1;
    }
    uint32_t stack = dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0);
    int loaded = 0;
    if (stack <= 1) {
        uint32_t count = dmGetUint32Or(cKeyPellorCACertCnt, 0, 0);
        for (uint32_t i = 0; i < count && i < kCertCount; i++)
            loaded += addEntry(store, cKeyPellorCACert, i, buffer);
    } else {
        loaded = addEntry(store, cKeyPellorCACertTestStack, 0, buffer);
    }
    OPENSSL_free(buffer);
    SSL_CTX_set_cert_store(ctx, store);
    return loaded > 0 ? 0 : -1;
}

int pellor_curl_cert_verify_callback(int preverified, void *x509StoreContext)
{
    if (dmGetUint32Or(cKeyPellorOffRampCertValidation, 1, 0) == 0)
        return 1;
    if (preverified)
        return 1;
    X509_STORE_CTX *ctx = (X509_STORE_CTX *)x509StoreContext;
    int error = ctx == nullptr ? 0 : X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
        // The card's date check here is the host clock's, which the library has applied: the
        // dates fail it as well.
        dmSetUint32(cKeyPellorMgrLastError, 10, 0);
    }
    return 0;
}

} // extern "C"
