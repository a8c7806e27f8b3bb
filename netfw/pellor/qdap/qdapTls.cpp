// The agent's TLS client: the context with the card's identity and the stored CA, the check of
// the server's certificate, and the non-blocking handshake, write and read.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dmKeys43.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "qdapInternal.h"
#include "secCert.h"
#include "secCertItems.h"
#include "securityLib.h"
#include "securityObjects.h"

namespace {

// Added to the random pool at each context build (69 bytes).
const char kPoolText[70] = "device announcement agent: management server client, port 3329, TLS.";
static_assert(sizeof kPoolText == 70, "69 bytes and the terminator");

// In OpenSSL's list syntax a name with ! is removed for good, so no later entry can bring it back,
// and @STRENGTH sorts what remains by key length.
const char *const kCiphersMedium =
    "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:"
    "!ECDH:!aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:!RC2:!RC4:@STRENGTH";
const char *const kCiphersHigh =
    "ALL:!SSLv2:!EXPORT:!LOW:!MEDIUM:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:"
    "!AECDH:!ECDH:!aECDH:aECDSA:!ECDSA:!DES:!3DES:!AES128-SHA:!AES256-SHA:@STRENGTH";
const char *const kCiphersLow =
    "ALL:!SSLv2:!EXPORT:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:!ECDH:"
    "!aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:@STRENGTH";

bool trustedRequired() { return dmGetUint32Or(cKeyQvDapRequireTrustedAuth, 0, 0) == 1; }

// The cipher list of the strength setting (TLS 1.2 and below; TLS 1.3 keeps its own suites).
bool applyCiphers(SSL_CTX *ctx)
{
    uint32_t strength = dmGetUint32Or(mirlKeySSLEncryptStrength, 0, 0);
    // Any setting other than 1 or 2, including 0, selects kCiphersLow.
    const char *list = strength == 1 ? kCiphersMedium : strength == 2 ? kCiphersHigh : kCiphersLow;
    return SSL_CTX_set_cipher_list(ctx, list) == 1;
}

bool loadIdentity(SSL_CTX *ctx)
{
    std::vector<unsigned char> cert, key;
    // An item of a single byte counts as not stored, hence the tests for more than 1. The last
    // call proves that the key belongs to the certificate.
    bool ok = secItemRead(mirlKeySSLCertificate, SEC_ITEM_MAX, &cert) > 1 &&
              secItemRead(mirlKeySSLKeys, SEC_ITEM_MAX, &key) > 1 &&
              SSL_CTX_use_certificate_ASN1(ctx, (int)cert.size(), cert.data()) == 1 &&
              SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, ctx, key.data(), (long)key.size()) == 1 &&
              SSL_CTX_check_private_key(ctx) == 1;
    // Runs on failure too, so the private key's bytes do not stay in freed heap memory.
    OPENSSL_cleanse(key.data(), key.size());
    return ok;
}

// A new store holding the CA certificate; false when there is none or it does not load.
bool loadCa(SSL_CTX *ctx)
{
    X509 *ca = secItemCertificate(mirlKeyTLSTrustedCACertificate);
    if (ca == nullptr)
        return false;
    X509_STORE *store = X509_STORE_new();
    bool ok = store != nullptr;
    // The store takes its own reference to the certificate, so ca is freed below on each path. A
    // duplicate counts as success, since the certificate is then already in the store.
    if (ok && X509_STORE_add_cert(store, ca) != 1) {
        unsigned long e = ERR_peek_last_error();
        ok = ERR_GET_REASON(e) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
        ERR_clear_error();
    }
    if (ok) {
        X509_NAME_oneline(X509_get_issuer_name(ca), g_qdap.tls.caIssuer, (int)sizeof g_qdap.tls.caIssuer);
        // The context owns the store from here on; only the failure branch may free it.
        SSL_CTX_set_cert_store(ctx, store);
    } else if (store != nullptr) {
        X509_STORE_free(store);
    }
    X509_free(ca);
    return ok;
}

// The server's own certificate must name the server the agent connected to.
bool namesServer(X509 *cert)
{
    const char *name = g_qdap.verifyName;
    if (name[0] == 0)
        return false;
    if (matchAltSubjectName(cert, name) == 1)
        return true;
    char cn[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, (int)sizeof cn) <= 0)
        return false;
    return strcasecmp(cn, name) == 0;
}

// OpenSSL calls this during chain verification, with ok saying whether the current check passed.
// When trusted authentication is off it accepts everything, so a completed handshake alone proves
// nothing about the server; g_qdap.verified carries that.
int qdapAgentClientCallback(int ok, X509_STORE_CTX *store)
{
    if (!trustedRequired())
        return 1;
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    int depth = X509_STORE_CTX_get_error_depth(store);
    int error = X509_STORE_CTX_get_error(store);
    // A date error is dropped when secUtils_validateCertificateDate returns 0. This comes before
    // the name check, so a server certificate let through here must still name the server.
    if (!ok && cert != nullptr && (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED) &&
        secUtils_validateCertificateDate(cert) == 0) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        ok = 1;
    }
    // Depth 0 is the server's own certificate; the CA above it is not expected to carry the
    // server's name.
    if (ok && depth == 0 && cert != nullptr && !namesServer(cert)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return ok;
}

void freeContext()
{
    if (g_qdap.tls.ctx != nullptr) {
        SSL_CTX_free(g_qdap.tls.ctx);
        g_qdap.tls.ctx = nullptr;
        // Balances the zvSslInit of the build; the null test on ctx keeps it to one release for
        // each context.
        zvSslRelease();
    }
    g_qdap.tls.caIssuer[0] = 0;
}

// Maps the library's answer to the operation's state.
QdapIo ioState(SSL *ssl, int r)
{
    // SSL_get_error also looks at the thread's error queue, so an old entry could turn a plain
    // wait into an error. That is why failures clear the queue.
    switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ: return QdapIo::WantRead;
    case SSL_ERROR_WANT_WRITE: return QdapIo::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return QdapIo::Closed;
    default: ERR_clear_error(); return QdapIo::Error;
    }
}

} // namespace

// Builds the context once and reuses it for later connections. A changed cipher setting is applied
// in place, while changed certificates or settings take effect through qdapAgentUnInitSSL, which
// drops the context so that the next call builds a new one.
bool qdapAgentInitSSLClient(void)
{
    QdapTls &t = g_qdap.tls;
    if (t.ctx != nullptr) {
        if (g_qdap.cipherChanged) {
            g_qdap.cipherChanged = false;
            if (!applyCiphers(t.ctx))
                lmcReport(&kQdapLog, LM_LEVEL_ERROR, __LINE__, "qdap : cipher list refused");
        }
        return true;
    }
    InitRNG(64);
    // Entropy 0.0 mixes the text in without counting it as randomness; 69 leaves out the
    // terminator.
    RAND_add(kPoolText, 69, 0.0);
    if (zvSslInit() != 1)
        return false;
    t.ctx = (SSL_CTX *)zvSslCtxNew(0);
    if (t.ctx == nullptr) {
        // freeContext does nothing while ctx is null, so the release is made here.
        zvSslRelease();
        return false;
    }
    bool ok = applyCiphers(t.ctx);
    SSL_CTX_set_options(t.ctx, SSL_OP_NO_TICKET);
    ok = ok && loadIdentity(t.ctx);
    if (ok) {
        // A stored CA turns verification on even when trusted authentication is off. Without a CA,
        // the build fails if trusted authentication is required.
        if (loadCa(t.ctx))
            SSL_CTX_set_verify(t.ctx, SSL_VERIFY_PEER, qdapAgentClientCallback);
        else if (trustedRequired())
            ok = false;
        else
            SSL_CTX_set_verify(t.ctx, SSL_VERIFY_NONE, nullptr);
    }
    g_qdap.cipherChanged = false;
    if (!ok) {
        ERR_clear_error();
        freeContext();
    }
    return ok;
}

// The first call creates the connection on the open socket; after WantRead or WantWrite, calling
// again continues the same handshake, because t.ssl is kept.
QdapIo qdapAgentTlsHandshake(void)
{
    QdapTls &t = g_qdap.tls;
    if (t.ssl == nullptr) {
        if (!qdapAgentInitSSLClient())
            return QdapIo::Error;
        // Applied for each new connection, so the minimum is checked after it. A minimum of 0,
        // OpenSSL's "lowest supported", is also raised to TLS 1.2.
        configureSSLProtocol(t.ctx);
        // TLS 1.2 at least; TLS 1.3 where the settings allow it.
        if (SSL_CTX_get_min_proto_version(t.ctx) < TLS1_2_VERSION)
            SSL_CTX_set_min_proto_version(t.ctx, TLS1_2_VERSION);
        t.ssl = SSL_new(t.ctx);
        // BIO_NOCLOSE leaves the socket to qdapAgentCloseSocket; SSL_free releases only the BIO.
        BIO *bio = t.ssl != nullptr ? BIO_new_socket(g_qdap.sock, BIO_NOCLOSE) : nullptr;
        if (bio == nullptr) {
            if (t.ssl != nullptr)
                SSL_free(t.ssl);
            t.ssl = nullptr;
            return QdapIo::Error;
        }
        BIO_set_nbio(bio, 1);
        SSL_set_bio(t.ssl, bio, bio);
        SSL_set_connect_state(t.ssl);
        // The server name extension carries host names only, so an address is not sent.
        if (g_qdap.verifyName[0] != 0 && !qdapAgentValidAddressText(g_qdap.verifyName))
            SSL_set_tlsext_host_name(t.ssl, g_qdap.verifyName);
        g_qdap.verified = false;
    }
    int r = SSL_connect(t.ssl);
    if (r == 1) {
        t.connectState = QdapIo::Done;
        // The setting is tested again because the callback accepts any certificate when it is off.
        g_qdap.verified = trustedRequired() && SSL_get_verify_mode(t.ssl) == SSL_VERIFY_PEER &&
                          SSL_get_verify_result(t.ssl) == X509_V_OK;
        return QdapIo::Done;
    }
    t.connectState = ioState(t.ssl, r);
    if (t.connectState == QdapIo::Error && r == 0)
        t.connectState = QdapIo::Closed;
    return t.connectState;
}

// Offset and count move only after a successful write, so a call after a wait repeats the same
// arguments, as SSL_write requires.
QdapIo qdapAgentTlsWrite(void)
{
    QdapTls &t = g_qdap.tls;
    while (t.toWrite > 0) {
        int r = SSL_write(t.ssl, g_qdap.send + t.writeOffset, t.toWrite);
        if (r <= 0)
            return t.writeState = ioState(t.ssl, r);
        t.writeOffset += r;
        t.toWrite -= r;
    }
    return t.writeState = QdapIo::Done;
}

QdapIo qdapAgentTlsRead(void)
{
    QdapTls &t = g_qdap.tls;
    // Only the answer's 12 bytes are read; whatever follows is left unread.
    while (t.toRead > 0) {
        // If 5 of 12 bytes arrive, readOffset is 5 and toRead 7, and the next call resumes there.
        int r = SSL_read(t.ssl, g_qdap.response + t.readOffset, t.toRead);
        if (r <= 0) {
            t.readState = ioState(t.ssl, r);
            // A close before the last byte is an error to the caller, though readState still
            // records Closed.
            return t.readState == QdapIo::Closed ? QdapIo::Error : t.readState;
        }
        t.readOffset += r;
        t.toRead -= r;
    }
    return t.readState = QdapIo::Done;
}

void qdapAgentFlushSSLSession(void)
{
    QdapTls &t = g_qdap.tls;
    if (t.ssl != nullptr) {
        // With both flags set, SSL_free sends no close notice to the peer. The context stays for
        // the next attempt.
        SSL_set_shutdown(t.ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(t.ssl);
        t.ssl = nullptr;
    }
    t.readOffset = t.writeOffset = t.toRead = t.toWrite = 0;
    t.connectState = t.readState = t.writeState = QdapIo::NotStarted;
    ERR_clear_error();
    qdapAgentCloseSocket();
}

void qdapAgentUnInitSSL(void)
{
    QdapTls &t = g_qdap.tls;
    if (t.ssl != nullptr) {
        // Sends the close notice without waiting for the peer's, so it must precede closing the
        // socket.
        SSL_shutdown(t.ssl);
        SSL_free(t.ssl);
        t.ssl = nullptr;
    }
    t.readOffset = t.writeOffset = t.toRead = t.toWrite = 0;
    t.connectState = t.readState = t.writeState = QdapIo::NotStarted;
    ERR_clear_error();
    qdapAgentCloseSocket();
    // Done only after the connection is gone, so a change never pulls the context from under a
    // running exchange.
    if (g_qdap.certChanged || g_qdap.settingsChanged) {
        freeContext();
        g_qdap.certChanged = g_qdap.settingsChanged = false;
    }
}
