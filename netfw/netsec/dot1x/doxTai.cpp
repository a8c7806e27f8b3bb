// The TLS adaptation: an OpenSSL client over two memory buffers (records from the server in,
// records to it out), the trusted CA as the only store, the expected server identity checked
// on the server's certificate, and a small cache of sessions for resumption.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "dot1xLog.h"
#include "dot1xTls.h"

namespace {

const int kCacheSize = 32;

struct CacheEntry {
    uint8_t id[64];
    int length;
    SSL_SESSION *session;
    int inUse;
};

const char kCiphersStrong[] =
    "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:"
    "!ECDH:!aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:!RC2:!RC4:@STRENGTH";
const char kCiphersHigh[] =
    "ALL:!SSLv2:!EXPORT:!LOW:!MEDIUM:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:"
    "!AECDH:!ECDH:!aECDH:aECDSA:!ECDSA:!DES:!3DES:!AES128-SHA:!AES256-SHA:@STRENGTH";
const char kCiphersDefault[] =
    "ALL:!SSLv2:!EXPORT:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:!ECDH:"
    "!aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:@STRENGTH";

int g_contextIndex = -1;

} // namespace

struct TaiContext {
    SSL_CTX *ctx;
    // Digests of the identity (certificate and key) and of the CA set on the context: the same
    // bytes again are not decoded again.
    uint8_t identityDigest[SHA256_DIGEST_LENGTH];
    uint8_t caDigest[SHA256_DIGEST_LENGTH];
    int haveIdentity;
    int haveCa;
    char serverId[64];
    int suffixMatch;
    CacheEntry cache[kCacheSize];
};

struct TaiConnection {
    TaiContext *context;
    SSL *ssl;
    BIO *in;
    BIO *out;
    int succeeded;
    uint8_t id[64];
    int idLength;
    unsigned long error;
};

namespace {

// SHA-256 over the first run's length and the two runs (the second may be empty).
bool digestOf(const uint8_t *a, int aLength, const uint8_t *b, int bLength, uint8_t *digest)
{
    if (aLength < 0 || bLength < 0)
        return false;
    EVP_MD_CTX *m = EVP_MD_CTX_new();
    unsigned int n = 0;
    bool ok = m != nullptr && EVP_DigestInit_ex(m, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(m, &aLength, sizeof aLength) == 1 && EVP_DigestUpdate(m, a, (size_t)aLength) == 1 &&
              (bLength == 0 || EVP_DigestUpdate(m, b, (size_t)bLength) == 1) && EVP_DigestFinal_ex(m, digest, &n) == 1;
    EVP_MD_CTX_free(m);
    return ok;
}

void logCertificate(X509 *cert, int depth)
{
    char text[256];
    X509_NAME_oneline(X509_get_issuer_name(cert), text, sizeof text);
    doxLogCaptureMessage("Cert %d: Issuer: %s", depth, text);
    X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof text);
    doxLogCaptureMessage("Cert %d: Subject: %s", depth, text);
    const ASN1_TIME *end = X509_get0_notAfter(cert);
    if (end != nullptr) {
        BIO *b = BIO_new(BIO_s_mem());
        if (b != nullptr && ASN1_TIME_print(b, end) == 1) {
            int n = BIO_read(b, text, sizeof text - 1);
            text[n > 0 ? n : 0] = '\0';
            doxLogCaptureMessage("Cert %d: Expires on: %s", depth, text);
        }
        BIO_free(b);
    }
    int nid = X509_get_signature_nid(cert);
    const char *name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    doxLogCaptureMessage("Cert %d: Signature Algorithm: %s", depth, name != nullptr ? name : "Unknown");
}

int verifyCallback(int ok, X509_STORE_CTX *store)
{
    int depth = X509_STORE_CTX_get_error_depth(store);
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    if (!ok) {
        doxLogCaptureMessage("X509 error: %s", X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
        if (cert != nullptr && depth <= 3)
            logCertificate(cert, depth);
        return 0;
    }
    if (depth > 0)
        return 1;
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TaiContext *context = ssl != nullptr && g_contextIndex >= 0
                              ? static_cast<TaiContext *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), g_contextIndex))
                              : nullptr;
    char commonName[64] = "";
    int n = cert != nullptr
                ? X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, commonName, sizeof commonName)
                : -1;
    if (context == nullptr || n <= 0) {
        // Without a name to check the server passes only while no identity is expected.
        doxLogCaptureMessage(nullptr, DOX_LOG_SERVER_NAME_ERROR);
        if (context == nullptr || (context->serverId[0] == '\0' && context->suffixMatch))
            return 1;
        doxLogCaptureMessage(nullptr, DOX_LOG_SERVER_ID_FAILED);
        return 0;
    }
    if (tai_server_name_matches(commonName, context->serverId, context->suffixMatch))
        return 1;
    doxLogCaptureMessage(nullptr, DOX_LOG_SERVER_ID_FAILED);
    doxLogCaptureMessage("Netvora server ID (%s) does not match certificate subject name (%s)", context->serverId,
                         commonName);
    return 0;
}

void infoCallback(const SSL *, int where, int value)
{
    if (where & SSL_CB_ALERT)
        doxLogCaptureMessage("%s: %s", (where & SSL_CB_READ) ? "Alert received" : "Alert sent",
                             SSL_alert_desc_string_long(value));
}

const char *cipherList(uint32_t strength)
{
    return strength == 1 ? kCiphersStrong : strength == 2 ? kCiphersHigh : kCiphersDefault;
}

void cacheStore(TaiConnection *c)
{
    SSL_SESSION *session = SSL_get1_session(c->ssl);
    if (session == nullptr)
        return;
    TaiContext *t = c->context;
    int slot = 0;
    for (int i = 0; i < kCacheSize; ++i)
        if (!t->cache[i].inUse) {
            slot = i;
            break;
        }
    CacheEntry &e = t->cache[slot];
    if (e.session != nullptr)
        SSL_SESSION_free(e.session);
    memcpy(e.id, c->id, (size_t)c->idLength);
    e.length = c->idLength;
    e.session = session;
    e.inUse = 1;
}

CacheEntry *cacheFind(TaiContext *t, const uint8_t *id, int length)
{
    for (CacheEntry &e : t->cache)
        if (e.inUse && e.length == length && memcmp(e.id, id, (size_t)length) == 0)
            return &e;
    return nullptr;
}

} // namespace

extern "C" {

int tai_server_name_matches(const char *commonName, const char *identity, int suffixMatch)
{
    size_t n = strlen(commonName), k = strlen(identity);
    if (!suffixMatch)
        return n == k && strcasecmp(commonName, identity) == 0;
    if (k == 0)
        return 1;
    if (k > n)
        return 0;
    if (strcasecmp(commonName + n - k, identity) != 0)
        return 0;
    // Whole labels: the identity is the name, or a dot stands before it (or begins it).
    return k == n || identity[0] == '.' || commonName[n - k - 1] == '.';
}

TaiContext *tai_init(void)
{
    TaiContext *t = static_cast<TaiContext *>(calloc(1, sizeof(TaiContext)));
    if (t == nullptr)
        return nullptr;
    t->ctx = SSL_CTX_new(TLS_client_method());
    if (t->ctx == nullptr) {
        free(t);
        return nullptr;
    }
    // RFC 5216's framing and key derivation: TLS up to 1.2.
    SSL_CTX_set_max_proto_version(t->ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(t->ctx, SSL_OP_NO_TICKET);
    if (SSL_CTX_set_cipher_list(t->ctx, kCiphersDefault) != 1) {
        SSL_CTX_free(t->ctx);
        free(t);
        return nullptr;
    }
    SSL_CTX_set_verify(t->ctx, SSL_VERIFY_PEER, verifyCallback);
    SSL_CTX_set_info_callback(t->ctx, infoCallback);
    SSL_CTX_set_session_cache_mode(t->ctx, SSL_SESS_CACHE_OFF);
    return t;
}

int tai_set_cert_and_key(TaiContext *t, const uint8_t *certificate, int certificateLength, const uint8_t *key,
                         int keyLength)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    if (!digestOf(certificate, certificateLength, key, keyLength, digest))
        return 0;
    if (t->haveIdentity && memcmp(digest, t->identityDigest, sizeof digest) == 0)
        return 1;
    t->haveIdentity = 0;
    const unsigned char *p = certificate;
    X509 *cert = d2i_X509(nullptr, &p, certificateLength);
    p = key;
    EVP_PKEY *pkey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, keyLength);
    int ok = cert != nullptr && pkey != nullptr && SSL_CTX_use_certificate(t->ctx, cert) == 1 &&
             SSL_CTX_use_PrivateKey(t->ctx, pkey) == 1 && SSL_CTX_check_private_key(t->ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(pkey);
    if (ok) {
        memcpy(t->identityDigest, digest, sizeof digest);
        t->haveIdentity = 1;
    }
    return ok ? 1 : 0;
}

int tai_set_trusted_ca_cert(TaiContext *t, const uint8_t *certificate, int length)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    if (!digestOf(certificate, length, nullptr, 0, digest))
        return 0;
    if (t->haveCa && memcmp(digest, t->caDigest, sizeof digest) == 0)
        return 1;
    t->haveCa = 0;
    const unsigned char *p = certificate;
    X509 *cert = d2i_X509(nullptr, &p, length);
    X509_STORE *store = X509_STORE_new();
    int ok = cert != nullptr && store != nullptr && X509_STORE_add_cert(store, cert) == 1;
    X509_free(cert);
    if (!ok) {
        X509_STORE_free(store);
        return 0;
    }
    SSL_CTX_set_cert_store(t->ctx, store);
    memcpy(t->caDigest, digest, sizeof digest);
    t->haveCa = 1;
    return 1;
}

void tai_set_verify_server_id(TaiContext *t, const char *text, int suffixMatch)
{
    if (strlen(text) < sizeof t->serverId)
        snprintf(t->serverId, sizeof t->serverId, "%s", text);
    t->suffixMatch = suffixMatch;
    if (g_contextIndex < 0)
        g_contextIndex =
            SSL_CTX_get_ex_new_index(0, const_cast<char *>("TAI context index"), nullptr, nullptr, nullptr);
    SSL_CTX_set_ex_data(t->ctx, g_contextIndex, t);
}

void tai_set_cipher_strength(TaiContext *t, uint32_t strength)
{
    SSL_CTX_set_cipher_list(t->ctx, cipherList(strength));
}

TaiConnection *tai_start_handshake(TaiContext *t, const uint8_t *sessionId, int length)
{
    if (length < 0 || length > 64)
        return nullptr;
    TaiConnection *c = static_cast<TaiConnection *>(calloc(1, sizeof(TaiConnection)));
    if (c == nullptr)
        return nullptr;
    c->context = t;
    memcpy(c->id, sessionId, (size_t)length);
    c->idLength = length;
    c->ssl = SSL_new(t->ctx);
    c->in = BIO_new(BIO_s_mem());
    c->out = BIO_new(BIO_s_mem());
    if (c->ssl == nullptr || c->in == nullptr || c->out == nullptr) {
        BIO_free(c->in);
        BIO_free(c->out);
        SSL_free(c->ssl);
        free(c);
        return nullptr;
    }
    BIO_set_mem_eof_return(c->in, -1);
    SSL_set_bio(c->ssl, c->in, c->out);
    CacheEntry *e = cacheFind(t, sessionId, length);
    if (e != nullptr && e->session != nullptr)
        SSL_set_session(c->ssl, e->session);
    SSL_set_connect_state(c->ssl);
    if (tai_process(c) < 0) {
        tai_free(c);
        return nullptr;
    }
    return c;
}

int tai_process(TaiConnection *c)
{
    if (c->succeeded)
        return 0;
    ERR_clear_error();
    int r = SSL_do_handshake(c->ssl);
    if (r == 1) {
        c->succeeded = 1;
        c->error = 0;
        cacheStore(c);
        return 0;
    }
    int e = SSL_get_error(c->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_NONE || e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_WANT_WRITE)
        return 0;
    unsigned long code = ERR_peek_error();
    c->error = code;
    if (e == SSL_ERROR_SSL)
        doxLogCaptureMessage("SSL/TLS handshake error [lib(%lu) func(%lu) reason(%lu)]", (code >> 24) & 0xFF,
                             (code >> 12) & 0xFFF, code & 0xFFF);
    return -1;
}

int tai_input(TaiConnection *c, const uint8_t *data, int length)
{
    return length <= 0 ? 0 : BIO_write(c->in, data, length);
}

int tai_output_len(TaiConnection *c) { return (int)BIO_ctrl_pending(c->out); }

int tai_output(TaiConnection *c, uint8_t *buffer, int length)
{
    int n = BIO_read(c->out, buffer, length);
    return n < 0 ? -1 : n;
}

int tai_handshake_success(TaiConnection *c) { return c != nullptr && c->succeeded; }

int tai_eap_key_derivation(TaiConnection *c, uint8_t *out, int *length)
{
    static const char kLabel[] = "client EAP encryption";
    if (c == nullptr || !c->succeeded || *length < 128)
        return 0;
    if (SSL_export_keying_material(c->ssl, out, 128, kLabel, sizeof kLabel - 1, nullptr, 0, 0) != 1)
        return 0;
    *length = 128;
    return 1;
}

int TAI_flush_session(TaiConnection *c)
{
    CacheEntry *e = c != nullptr ? cacheFind(c->context, c->id, c->idLength) : nullptr;
    if (e == nullptr)
        return 0;
    SSL_SESSION_free(e->session);
    memset(e, 0, sizeof *e);
    return 1;
}

void tai_free(TaiConnection *c)
{
    if (c == nullptr)
        return;
    TAI_flush_session(c);
    SSL_free(c->ssl); // frees both buffers
    free(c);
}

void tai_context_free(TaiContext *t)
{
    if (t == nullptr)
        return;
    for (CacheEntry &e : t->cache)
        if (e.session != nullptr)
            SSL_SESSION_free(e.session);
    SSL_CTX_free(t->ctx);
    free(t);
}

} // extern "C"

namespace {

// A read or write's result: its bytes, 0 when the library asks to try again, else -1.
int bytesOrRetry(SSL *ssl, int n)
{
    if (n > 0)
        return n;
    int e = SSL_get_error(ssl, n);
    return e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                   e == SSL_ERROR_WANT_X509_LOOKUP
               ? 0
               : -1;
}

} // namespace

extern "C" {

int tai_process_write(TaiConnection *c, const uint8_t *buffer, int length)
{
    ERR_clear_error();
    return bytesOrRetry(c->ssl, SSL_write(c->ssl, buffer, length));
}

int tai_process_read(TaiConnection *c, uint8_t *buffer, int length)
{
    ERR_clear_error();
    return bytesOrRetry(c->ssl, SSL_read(c->ssl, buffer, length));
}

int tai_read_pending(TaiConnection *c) { return (int)BIO_ctrl_pending(c->in) + SSL_pending(c->ssl); }

} // extern "C"
