// The TLS side of a proxy connection: the client context, the server's verification, the
// handshake and the reads and writes (non-blocking), the session cache, the certificate
// answers.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "qvApi.h"
#include "secCert.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "spiInternal.h"
#include "spiLog.h"

namespace {

int spi_context_idx = -1;

// Part of the firmware image, stirred into the random pool at the task's start.
const uint8_t kSeedBlock[64] = {
    0x51, 0x56, 0x2d, 0x73, 0x70, 0x69, 0x2d, 0x73, 0x65, 0x65, 0x64, 0x2d, 0x62, 0x6c, 0x6f, 0x63,
    0x6b, 0x2d, 0x76, 0x31, 0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15, 0xf3, 0x9c, 0xc0, 0x60,
    0x5c, 0xed, 0xc8, 0x34, 0x10, 0x82, 0x27, 0x6b, 0xf3, 0xa2, 0x72, 0x08, 0x5a, 0x1d, 0x4e, 0x63,
    0x2b, 0x8f, 0xd1, 0x94, 0x07, 0xe6, 0x3c, 0xb5, 0x68, 0x21, 0xaf, 0x9d, 0x46, 0x30, 0xc7, 0x1e,
};

SpiContext *contextOf(X509_STORE_CTX *store)
{
    SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    if (ssl == nullptr || spi_context_idx < 0)
        return nullptr;
    return (SpiContext *)SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), spi_context_idx);
}

// The common name ends with the identity on a whole label, letter case aside.
bool commonNameMatches(X509 *cert, const char *identity)
{
    char cn[64] = {};
    X509_NAME *subject = X509_get_subject_name(cert);
    if (subject == nullptr || X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn) <= 0)
        return false;
    size_t n = strlen(cn), k = strlen(identity);
    if (k == 0 || n < k || strlen(cn) != strnlen(cn, sizeof cn))
        return false;
    if (strcasecmp(cn + n - k, identity) != 0)
        return false;
    return n == k || cn[n - k - 1] == '.';
}

bool identityMatches(X509 *cert, const char *identity)
{
    if (X509_get_subject_name(cert) == nullptr)
        return false;
    if (matchAltSubjectName(cert, identity) == 1)
        return true;
    return commonNameMatches(cert, identity);
}

void sendAll(ProxyConnection *c, const uint8_t *data, int length) { spiSendAnswer(c, data, length); }

void putLength(uint8_t *p, uint32_t n)
{
    p[0] = (uint8_t)(n >> 24);
    p[1] = (uint8_t)(n >> 16);
    p[2] = (uint8_t)(n >> 8);
    p[3] = (uint8_t)n;
}

} // namespace

int spi_init(void)
{
    InitRNG(64);
    RAND_seed(kSeedBlock, sizeof kSeedBlock);
    return zvSslInit();
}

SpiContext *spi_context_init(int index)
{
    SpiContext *c = new SpiContext();
    if (c == nullptr)
        return nullptr;
    c->ctx = (SSL_CTX *)zvSslCtxNew(0);
    if (c->ctx == nullptr) {
        delete c;
        return nullptr;
    }
    uint32_t strength = dmGetUint32Or(mirlKeySSLEncryptStrength, 0, 0);
    uint32_t protocol = dmGetUint32Or(mirlKeySSLProtocolType, 0, 0);
    uint32_t fips = dmGetUint32Or(mirlKeyFipsMode, 0, 0);
    ProxyConnection *conn = index >= 0 && index < SPI_CONNECTIONS ? configConnections[index] : nullptr;
    const char *list;
    if (fips == 0 && strength == 2)
        list = zvSslCipherList(2);
    else if (fips == 0 && conn != nullptr && conn->restrictedCiphers == 1 && protocol == 3 && strength <= 1)
        list = zvSslCipherList(0); // the restricted list is the low one
    else
        list = zvSslCipherList((int)strength);
    if (SSL_CTX_set_cipher_list(c->ctx, list) != 1) {
        SPI_LOG("error in setting the cipher %d.\n", (int)ERR_get_error());
        SSL_CTX_free(c->ctx);
        delete c;
        return nullptr;
    }
    SSL_CTX_set_options(c->ctx, SSL_OP_NO_TICKET | SSL_OP_TLS_D5_BUG);
    configureSSLProtocol(c->ctx);
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, spi_cert_verify_callback);
    SSL_CTX_set_session_cache_mode(c->ctx, SSL_SESS_CACHE_OFF);
    c->chainVerdict = -1;
    c->connectionIndex = index;
    return c;
}

int spi_set_cert_and_key(SpiContext *c, const uint8_t *cert, int certLength, const uint8_t *key, int keyLength)
{
    if (c == nullptr) {
        SPI_LOG("SPI context is null.\n");
        return 0;
    }
    SSL_CTX_set_default_passwd_cb_userdata(c->ctx, (void *)"");
    if (SSL_CTX_use_certificate_ASN1(c->ctx, certLength, cert) != 1 ||
        SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, c->ctx, key, keyLength) != 1 ||
        SSL_CTX_check_private_key(c->ctx) != 1) {
        ERR_clear_error();
        return 0;
    }
    return 1;
}

int spi_set_trusted_ca_cert(SpiContext *c, const uint8_t *der, int length)
{
    if (c == nullptr) {
        SPI_LOG("SPI context is null.\n");
        return 0;
    }
    const unsigned char *p = der;
    X509 *cert = d2i_X509(nullptr, &p, length);
    if (cert == nullptr) {
        ERR_clear_error();
        return 0;
    }
    X509_STORE *store = X509_STORE_new();
    if (store == nullptr) {
        X509_free(cert);
        return 0;
    }
    int ok = X509_STORE_add_cert(store, cert) == 1 ||
             ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
    ERR_clear_error();
    X509_free(cert);
    SSL_CTX_set_cert_store(c->ctx, store);
    return ok ? 1 : 0;
}

void spi_set_verify_server_id(SpiContext *c, const char *identity, int)
{
    if (c == nullptr || identity == nullptr)
        return;
    snprintf(c->verifyIdentity, sizeof c->verifyIdentity, "%s", identity);
}

int spi_cert_verify_callback(int preverify, X509_STORE_CTX *store)
{
    SpiContext *c = contextOf(store);
    if (c != nullptr && c->acceptAnyCert)
        return 1;
    int depth = X509_STORE_CTX_get_error_depth(store);
    int error = X509_STORE_CTX_get_error(store);
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    if (c != nullptr && depth == 0 && !preverify && error != X509_V_OK) {
        X509_free(c->peerCertCopy);
        c->peerCertCopy = c->keepPeerCert && cert != nullptr ? X509_dup(cert) : nullptr;
    }
    if (c == nullptr)
        return 0;
    int ok = preverify;
    int reported = error;
    if (c->chainVerdict != -1) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        ok = c->chainVerdict;
    } else if (depth > 0 || !preverify) {
        bool dated = false;
        if (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED) {
            int rule = secUtils_validateCertificateDate(cert);
            if (rule == 0) {
                X509_STORE_CTX_set_error(store, X509_V_OK);
                ok = 1;
                dated = true;
            } else if (rule == -16) {
                reported = X509_V_ERR_CERT_NOT_YET_VALID;
            } else if (rule == -18) {
                reported = X509_V_ERR_CERT_HAS_EXPIRED;
            }
        }
        if (!dated && !preverify) {
            c->chainVerdict =
                secUtils_certChainVerify(store, c->verifyIdentity[0] != 0 ? c->verifyIdentity : c->serverText) == 1 ? 1
                                                                                                                    : 0;
            ok = c->chainVerdict;
            if (ok)
                X509_STORE_CTX_set_error(store, X509_V_OK);
        }
    }
    // The server's identity is checked whatever decided the chain.
    if (ok && depth == 0 && c->verifyIdentity[0] != 0 && cert != nullptr && !identityMatches(cert, c->verifyIdentity)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        reported = X509_V_ERR_HOSTNAME_MISMATCH;
        ok = 0;
    }
    if (!ok)
        SPI_LOG("error %d in certificate context and error resulted is %d.\n", error, reported);
    return ok ? 1 : 0;
}

SpiSession *spi_start_handshake(SpiContext *c, const uint8_t *key, int keyLength, const char *indicatedName)
{
    if (c == nullptr)
        return nullptr;
    SpiSession *s = new SpiSession();
    if (s == nullptr) {
        SPI_LOG("SPI session is null.\n");
        return nullptr;
    }
    s->context = c;
    s->ssl = SSL_new(c->ctx);
    if (s->ssl == nullptr) {
        s->status = 3;
        return s;
    }
    if (indicatedName != nullptr && indicatedName[0] != 0)
        SSL_set_tlsext_host_name(s->ssl, indicatedName);
    if (key != nullptr && keyLength > 0) {
        s->key = new uint8_t[(size_t)keyLength];
        if (s->key == nullptr) {
            s->status = 3;
            return s;
        }
        memcpy(s->key, key, (size_t)keyLength);
        s->keyLength = (uint32_t)keyLength;
        SpiSessionCacheEntry *e = find_spi_sess_cache_entry(s);
        if (e != nullptr && SSL_set_session(s->ssl, e->session) != 1)
            SPI_flush_session(s);
    }
    BIO *bio = BIO_new_socket(c->serverSocket, BIO_NOCLOSE);
    if (bio == nullptr) {
        s->status = 3;
        return s;
    }
    BIO_set_nbio(bio, 1);
    SSL_set_bio(s->ssl, bio, bio);
    s->rbio = s->wbio = bio;
    if (spi_process(s) < 0)
        s->status = 3;
    return s;
}

int spi_process(SpiSession *s)
{
    if (s == nullptr || s->ssl == nullptr)
        return -1;
    ERR_clear_error();
    int r = SSL_connect(s->ssl);
    if (r == 1) {
        s->status = 1;
        s->lastError = 0;
        if (s->key != nullptr)
            update_spi_session_cache(s);
        return 1;
    }
    int code = SSL_get_error(s->ssl, r);
    s->lastError = code;
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return 0;
    SPI_LOG("SSL handshake error %d, error from the queue %d.\n", code, (int)ERR_peek_error());
    errnoSet(code);
    ERR_clear_error();
    s->status = 3;
    if (!s->context->keepPeerCert) {
        SSL_free(s->ssl);
        s->ssl = nullptr;
    }
    return -1;
}

int spi_wants_write(SpiSession *s) { return s != nullptr && s->lastError == SSL_ERROR_WANT_WRITE ? 1 : 0; }

int spi_process_read(SpiSession *s, uint8_t *buffer, int size)
{
    if (s == nullptr || s->ssl == nullptr)
        return -1;
    ERR_clear_error();
    int n = SSL_read(s->ssl, buffer, size);
    if (n > 0) {
        errnoSet(0);
        return n;
    }
    int code = SSL_get_error(s->ssl, n);
    s->lastError = code;
    errnoSet(code);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        SPI_LOG("SSL read error %d, error from the queue %d.\n", code, (int)ERR_peek_error());
    ERR_clear_error();
    return code == 0 || code == 2 || code == 3 || code == 4 ? 0 : -1;
}

int spi_process_write(ProxyConnection *c)
{
    if (c == nullptr || c->tls == nullptr || c->tls->ssl == nullptr)
        return -1;
    c->writeWantsRead = 0;
    ERR_clear_error();
    int n = SSL_write(c->tls->ssl, c->clientBuffer, c->clientCount);
    if (n > 0) {
        errnoSet(0);
        c->clientCount = 0;
        return n;
    }
    int code = SSL_get_error(c->tls->ssl, n);
    c->tls->lastError = code;
    errnoSet(code);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        SPI_LOG("SSL write error %d, error from the queue %d.\n", code, (int)ERR_peek_error());
    ERR_clear_error();
    if (code == SSL_ERROR_WANT_READ)
        c->writeWantsRead = 1;
    // A write that must wait is written again with the same bytes.
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        c->clientCount = 0;
    return code == 0 || code == 2 || code == 3 || code == 4 ? 0 : -1;
}

SpiSessionCacheEntry *find_spi_sess_cache_entry(SpiSession *s)
{
    if (s == nullptr || s->context == nullptr || s->key == nullptr)
        return nullptr;
    for (SpiSessionCacheEntry &e : s->context->cache)
        if (e.inUse && e.keyLength == s->keyLength && memcmp(e.key, s->key, s->keyLength) == 0)
            return &e;
    return nullptr;
}

void update_spi_session_cache(SpiSession *s)
{
    // A key longer than an entry's is not cached.
    if (s == nullptr || s->key == nullptr || s->keyLength > sizeof s->context->cache[0].key)
        return;
    SSL_SESSION *session = SSL_get1_session(s->ssl);
    if (session == nullptr)
        return;
    SpiContext *c = s->context;
    SpiSessionCacheEntry *e = find_spi_sess_cache_entry(s);
    if (e != nullptr) {
        if (e->session != session)
            SSL_SESSION_free(e->session);
        else
            SSL_SESSION_free(session); // the same: the new reference goes
        e->session = session;
        return;
    }
    if (!c->cache[0].inUse)
        e = &c->cache[0];
    else if (!c->cache[1].inUse)
        e = &c->cache[1];
    else {
        e = &c->cache[0];
        SSL_SESSION_free(e->session);
    }
    memcpy(e->key, s->key, s->keyLength);
    e->keyLength = s->keyLength;
    e->session = session;
    e->inUse = 1;
}

int SPI_flush_session(SpiSession *s)
{
    SpiSessionCacheEntry *e = find_spi_sess_cache_entry(s);
    if (e == nullptr)
        return 0;
    SSL_SESSION_free(e->session);
    e->session = nullptr;
    e->inUse = 0;
    return 1;
}

void spi_flush_all_cache(void)
{
    for (ProxyConnection *&c : configConnections)
        if (c != nullptr && c->tls != nullptr) {
            SPI_flush_session(c->tls);
            stop_connection(c);
            c = nullptr;
        }
}

void spi_context_free(SpiContext *c)
{
    if (c == nullptr)
        return;
    for (SpiSessionCacheEntry &e : c->cache)
        SSL_SESSION_free(e.session);
    SSL_CTX_free(c->ctx);
    X509_free(c->peerCertCopy);
    delete c;
}

void spi_session_free(SpiSession *s)
{
    if (s == nullptr)
        return;
    SSL_free(s->ssl);
    delete[] s->key;
    spi_context_free(s->context);
    delete s;
}

void spi_send_server_cert(ProxyConnection *c)
{
    SpiSession *s = c->tls;
    X509 *cert = nullptr;
    bool failedKept = c->state == SPI_TLS_FAILED && c->keepPeerCert;
    if (s != nullptr && failedKept) {
        cert = s->ssl != nullptr ? SSL_get1_peer_certificate(s->ssl) : nullptr;
        if (cert != nullptr) {
            X509_free(s->context->peerCertCopy);
        } else {
            cert = s->context->peerCertCopy;
        }
        s->context->peerCertCopy = nullptr;
    } else if (s != nullptr && c->state == SPI_TLS && s->ssl != nullptr) {
        cert = SSL_get1_peer_certificate(s->ssl);
    }
    uint8_t fail = 17;
    int n = cert != nullptr ? i2d_X509(cert, nullptr) : -1;
    if (n <= 0 || n > SPI_BUFFER_SIZE - 6) {
        X509_free(cert);
        sendAll(c, &fail, 1);
        c->certAnswerMode = 0;
        return;
    }
    uint8_t *answer = new uint8_t[(size_t)n + 6];
    if (answer == nullptr) {
        X509_free(cert);
        sendAll(c, &fail, 1);
        c->certAnswerMode = 0;
        return;
    }
    answer[0] = failedKept ? 17 : 0;
    answer[1] = 17;
    putLength(answer + 2, (uint32_t)n);
    uint8_t *p = answer + 6;
    i2d_X509(cert, &p);
    X509_free(cert);
    sendAll(c, answer, n + 6);
    delete[] answer;
    if (failedKept && s != nullptr) {
        SSL_free(s->ssl);
        s->ssl = nullptr;
        c->keepPeerCert = 0;
        s->context->keepPeerCert = 0;
    }
    c->certAnswerMode = 0;
}

void spi_send_server_cert_chain(ProxyConnection *c)
{
    uint8_t fail = 18;
    SpiSession *s = c->tls;
    STACK_OF(X509) *chain =
        c->state == SPI_TLS && s != nullptr && s->ssl != nullptr ? SSL_get_peer_cert_chain(s->ssl) : nullptr;
    PKCS7 *p7 = chain != nullptr ? PKCS7_new() : nullptr;
    BIO *mem = nullptr;
    bool ok = p7 != nullptr && PKCS7_set_type(p7, NID_pkcs7_signed) == 1 && PKCS7_content_new(p7, NID_pkcs7_data) == 1;
    if (ok) {
        ASN1_INTEGER_set(p7->d.sign->version, 1);
        sk_X509_pop_free(p7->d.sign->cert, X509_free);
        p7->d.sign->cert = chain; // lent, not owned
        mem = BIO_new(BIO_s_mem());
        ok = mem != nullptr && PEM_write_bio_PKCS7(mem, p7) == 1;
        p7->d.sign->cert = nullptr;
    }
    PKCS7_free(p7);
    char *text = nullptr;
    long n = ok ? BIO_get_mem_data(mem, &text) : 0;
    if (!ok || n <= 0 || n > SPI_BUFFER_SIZE - 6) {
        BIO_free(mem);
        ERR_clear_error();
        sendAll(c, &fail, 1);
        return;
    }
    uint8_t *answer = new uint8_t[(size_t)n + 6];
    if (answer == nullptr) {
        BIO_free(mem);
        sendAll(c, &fail, 1);
        return;
    }
    answer[0] = 0;
    answer[1] = c->acceptAnyCert ? 103 : 18;
    putLength(answer + 2, (uint32_t)n);
    memcpy(answer + 6, text, (size_t)n);
    BIO_free(mem);
    sendAll(c, answer, (int)n + 6);
    delete[] answer;
}

namespace {

// Reads an item of the data manager into a new buffer of 16347 bytes: its length, or -1.
int readItem(uint32_t key, uint8_t **out)
{
    *out = new uint8_t[SPI_CONTAINER_MAX]();
    if (*out == nullptr)
        return -2;
    int n = qvNgDataGet(key, 3, *out, SPI_CONTAINER_MAX);
    return n;
}

} // namespace

int addSslProxy(int index)
{
    ProxyConnection *conn = configConnections[index];
    if (conn->tls != nullptr) {
        spi_session_free(conn->tls);
        conn->tls = nullptr;
    }
    SpiContext *c = spi_context_init(index);
    if (c == nullptr) {
        SPI_LOG("malloc failed.\n");
        return 8;
    }
    if (conn->container != nullptr && conn->password == nullptr) {
        SPI_LOG("certificate is available without password.\n");
        spi_context_free(c);
        return 7;
    }
    if (conn->password != nullptr && conn->container == nullptr) {
        SPI_LOG("password is available without certificate.\n");
        spi_context_free(c);
        return 6;
    }
    // The card's own identity is lent to its local clients only.
    if (!conn->local && conn->idCertLength == 0) {
        SPI_LOG("a client from another host must bring its own certificate.\n");
        spi_context_free(c);
        return 6;
    }
    if (conn->idCertLength == 0) {
        uint8_t *cert = nullptr, *key = nullptr;
        int certLength = readItem(mirlKeySSLCertificate, &cert);
        int code = 0;
        if (certLength == -2) {
            SPI_LOG("malloc failed.\n");
            code = 8;
        } else if (certLength <= 0) {
            SPI_LOG("reading ID certificate failed with error:%d.\n", errnoGet());
            code = 6;
        } else {
            int keyLength = readItem(mirlKeySSLKeys, &key);
            if (keyLength == -2) {
                SPI_LOG("malloc failed.\n");
                code = 8;
            } else if (keyLength <= 0) {
                SPI_LOG("reading certificate keys failed with error:%d.\n", errnoGet());
                code = 7;
            } else if (spi_set_cert_and_key(c, cert, certLength, key, keyLength) != 1) {
                SPI_LOG("setting ID certificate and key failed.\n");
                code = 7;
            }
        }
        if (key != nullptr)
            OPENSSL_cleanse(key, SPI_CONTAINER_MAX);
        delete[] cert;
        delete[] key;
        if (code != 0) {
            spi_context_free(c);
            return code;
        }
    } else {
        int ok = spi_set_cert_and_key(c, conn->idCert, (int)conn->idCertLength, conn->idKey, (int)conn->idKeyLength);
        OPENSSL_cleanse(conn->idKey, conn->idKeyLength);
        delete[] conn->idCert;
        delete[] conn->idKey;
        conn->idCert = conn->idKey = nullptr;
        conn->idCertLength = conn->idKeyLength = 0;
        if (ok != 1) {
            SPI_LOG("setting ID certificate and key failed.\n");
            spi_context_free(c);
            return 7;
        }
    }
    if (conn->caCert != nullptr) {
        int ok = spi_set_trusted_ca_cert(c, conn->caCert, (int)conn->caLength);
        delete[] conn->caCert;
        conn->caCert = nullptr;
        conn->caLength = 0;
        if (ok != 1) {
            SPI_LOG("setting CA certificate failed.\n");
            spi_context_free(c);
            return 5;
        }
    } else {
        uint8_t *ca = nullptr;
        int n = readItem(mirlKeyTLSTrustedCACertificate, &ca);
        if (n == -2) {
            SPI_LOG("malloc failed.\n");
            spi_context_free(c);
            return 8;
        }
        if (n < 0) {
            SPI_LOG("reading CA certificate failed with error %d.\n", errnoGet());
            delete[] ca;
            spi_context_free(c);
            return 5;
        }
        spi_set_trusted_ca_cert(c, ca, n);
        delete[] ca;
    }
    if (spi_context_idx == -1)
        spi_context_idx = SSL_CTX_get_ex_new_index(0, (void *)"SPI context index", nullptr, nullptr, nullptr);
    SSL_CTX_set_ex_data(c->ctx, spi_context_idx, c);
    if (conn->verifyIdentity != nullptr)
        spi_set_verify_server_id(c, conn->verifyIdentity, 1);
    c->serverSocket = conn->serverSocket;
    c->keepPeerCert = conn->keepPeerCert;
    c->acceptAnyCert = conn->acceptAnyCert;
    const uint8_t *key = nullptr;
    int keyLength = 0;
    if (conn->serverName != nullptr) {
        snprintf(c->serverText, sizeof c->serverText, "%s", conn->serverName);
        key = (const uint8_t *)conn->serverName;
        keyLength = (int)strlen(conn->serverName);
    } else {
        const rtos_sockaddr_storage &a = conn->serverAddress;
        if (a.ss_family == RTOS_AF_INET)
            qvBSDInet_ntop(RTOS_AF_INET, &((const rtos_sockaddr_in *)&a)->sin_addr, c->serverText,
                           sizeof c->serverText);
        else if (a.ss_family == RTOS_AF_INET6)
            qvBSDInet_ntop(RTOS_AF_INET6, &((const rtos_sockaddr_in6 *)&a)->sin6_addr, c->serverText,
                           sizeof c->serverText);
        else
            snprintf(c->serverText, sizeof c->serverText, "sock_ntop: unknown AF_xxx: %d, len %u", a.ss_family,
                     a.ss_len);
    }
    SpiSession *s = spi_start_handshake(c, key, keyLength, conn->indicatedServerName);
    if (s == nullptr) {
        spi_context_free(c);
        return 8;
    }
    conn->tls = s;
    if (s->status == 3) {
        conn->state = SPI_TLS_FAILED;
        return 8;
    }
    if (s->status == 1) {
        conn->state = SPI_TLS;
        return 0;
    }
    return -1; // under way
}
