// The certificate hooks of the card's HTTP client: trust anchors from the data manager, the
// card's date and host-name rules, the printer's chain check as second opinion.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "dmKeys43.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "lmLib.h"
#include "secCert.h"
#include "secCertItems.h"
#include "secCloudHooks.h"
#include "secCurlHooks.h"

namespace {

constexpr uint32_t kCertSize = 16347;
constexpr uint32_t kListMax = 28;
int g_printUriIndex = -1;

void fatal(int line)
{
    lmcLog(LM_LEVEL_FATAL, 0x60050000u | (uint32_t)line, __FILE__, line, 0x60, 0, 0,
           "[%s:%d] : Fatal Error Encountered", "zvCurlSslCertHandle", line);
}

X509 *decodeCert(const unsigned char *data, uint32_t size)
{
    if (size > 10 && memcmp(data, "-----BEGIN", 10) == 0) {
        BIO *bio = BIO_new_mem_buf(data, (int)strnlen((const char *)data, size));
        X509 *x = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return x;
    }
    const unsigned char *p = data;
    return d2i_X509(nullptr, &p, (long)size);
}

// An entry of a certificate key: 1 added, 0 empty, -1 failed.
int addEntry(SSL_CTX *ctx, uint32_t key, uint32_t index, unsigned char *buffer)
{
    memset(buffer, 0, kCertSize);
    if (dmGetStruct(key, buffer, kCertSize, index) == -1 || buffer[0] == 0)
        return 0;
    return curl_set_cacert(ctx, buffer, (int)kCertSize) == 1 ? 1 : -1;
}

// The list (and the extra certificate); the last certificate's result. stopAtFailure: the
// first failed list entry ends the list.
int addCloudList(SSL_CTX *ctx, uint32_t count, unsigned char *buffer, bool stopAtFailure)
{
    uint32_t selector = dmGetUint32Or(cKeyPellorUseDevCredentials, 0, 0);
    int result = -1;
    if (selector == 0) {
        for (uint32_t i = 0; i < count && i < kListMax; i++) {
            int r = addEntry(ctx, cKeyPellorCACert, i, buffer);
            if (r == 0)
                continue;
            result = r;
            if (r < 0 && stopAtFailure)
                return -1;
        }
        return result;
    }
    int r = addEntry(ctx, cKeyPellorCACertTestStack, 0, buffer);
    result = r == 0 ? -1 : r;
    for (uint32_t i = 0; i < count && i < kListMax; i++) {
        int e = addEntry(ctx, cKeyPellorCACert, i, buffer);
        if (e != 0)
            result = e;
    }
    return result;
}

bool datesPass(X509 *cert) { return cert != nullptr && secUtils_validateCertificateDate(cert) == 0; }

bool nameMatches(X509 *cert, const char *host)
{
    if (cert == nullptr || host[0] == 0)
        return false;
    if (matchAltSubjectName(cert, host) == 1)
        return true;
    char cn[256] = {};
    X509_NAME *subject = X509_get_subject_name(cert);
    int n = subject != nullptr ? X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn) : -1;
    return n > 0 && (size_t)n == strlen(cn) && strcasecmp(cn, host) == 0;
}

PrintUriCertContext *printUriContextOf(X509_STORE_CTX *store)
{
    SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    SSL_CTX *ctx = ssl != nullptr ? SSL_get_SSL_CTX(ssl) : nullptr;
    return ctx != nullptr && g_printUriIndex >= 0 ? (PrintUriCertContext *)SSL_CTX_get_ex_data(ctx, g_printUriIndex)
                                                  : nullptr;
}

int printUriVerify(int ok, X509_STORE_CTX *store) { return print_uri_ssl_verify_callback(ok, store); }

const struct {
    int code;
    const char *text;
} kErrnoTexts[] = {
    {7, "Argument list too long (POSIX.1)"},
    {13, "Permission denied (POSIX.1)"},
    {48, "Address already in use (POSIX.1)"},
    {49, "Address not available (POSIX.1)"},
    {47, "Address family not supported (POSIX.1)"},
    {11, "Resource temporarily unavailable (may be the same value as EWOULDBLOCK) (POSIX.1) "},
    {69, "Connection already in progress (POSIX.1)"},
    {9, "Bad file descriptor (POSIX.1)"},
    {16, "Device or resource busy (POSIX.1)"},
    {72, "Operation canceled (POSIX.1)"},
    {10, "No child processes (POSIX.1)"},
    {53, "Connection aborted (POSIX.1)"},
    {61, "Connection refused (POSIX.1)"},
    {54, "Connection reset (POSIX.1)"},
    {33, "Resource deadlock avoided (POSIX.1)"},
    {40, "Destination address required (POSIX.1)"},
    {37, "Mathematics argument out of domain of function (POSIX.1, C99)"},
    {17, "File exists (POSIX.1)"},
    {14, "Bad address (POSIX.1)"},
    {27, "File too large (POSIX.1)"},
    {67, "Host is down"},
    {65, "Host is unreachable (POSIX.1)"},
    {68, "Operation in progress (POSIX.1)"},
    {4, "Interrupted function call (POSIX.1)"},
    {22, "Invalid argument (POSIX.1)"},
    {5, "Input/output error (POSIX.1)"},
    {56, "Socket is connected (POSIX.1)"},
    {21, "Is a directory (POSIX.1)"},
    {64, "Too many levels of symbolic links (POSIX.1)"},
    {24, "Too many open files (POSIX.1)"},
    {31, "Too many links (POSIX.1)"},
    {36, "Message too long (POSIX.1)"},
    {26, "Filename too long (POSIX.1)"},
    {62, "Network is down (POSIX.1)"},
    {52, "Connection aborted by network (POSIX.1)"},
    {51, "Network unreachable (POSIX.1)"},
    {23, "Too many open files in system (POSIX.1)"},
    {55, "No buffer space available (POSIX.1 (XSI STREAMS option))"},
    {78, "No message is available on the STREAM head read queue (POSIX.1)"},
    {19, "No such device (POSIX.1)"},
    {2, "No such file or directory (POSIX.1)"},
    {8, "Exec format error (POSIX.1)"},
    {34, "No locks available (POSIX.1)"},
    {12, "Not enough space (POSIX.1)"},
    {42, "Protocol not available (POSIX.1)"},
    {28, "No space left on device (POSIX.1)"},
    {71, "Function not implemented (POSIX.1)"},
    {66, "Block device required"},
    {57, "The socket is not connected (POSIX.1)"},
    {20, "Not a directory (POSIX.1)"},
    {15, "Directory not empty (POSIX.1)"},
    {50, "Not a socket (POSIX.1)"},
    {35, "Operation not supported (POSIX.1)"},
    {25, "Inappropriate I/O control operation (POSIX.1)"},
    {6, "No such device or address (POSIX.1)"},
    {45, "Operation not supported on socket (POSIX.1)"},
    {35, "Operation not supported on socket (POSIX.1)"},
    {45, "Operation not supported on socket (POSIX.1)"},
    {1, "Operation not permitted (POSIX.1)"},
    {46, "Protocol family not supported"},
    {32, "Broken pipe (POSIX.1)"},
    {43, "Protocol not supported (POSIX.1)"},
    {41, "Protocol wrong type for socket (POSIX.1)"},
    {30, "Read-only file system (POSIX.1)"},
    {58, "Cannot send after transport endpoint shutdown"},
    {29, "Invalid seek (POSIX.1)"},
    {44, "Socket type not supported"},
    {3, "No such process (POSIX.1)"},
    {79, "Timer expired (POSIX.1 (XSI STREAMS option))"},
    {60, "Connection timed out (POSIX.1)"},
    {63, "Text file busy (POSIX.1)"},
    {70, "Operation would block (may be same value as EAGAIN) "},
};
static_assert(sizeof kErrnoTexts / sizeof kErrnoTexts[0] == 72, "the table's 72 pairs");

} // namespace

extern "C" {

int curl_set_cacert(void *sslContext, const unsigned char *certificate, int length)
{
    SSL_CTX *ctx = (SSL_CTX *)sslContext;
    X509_STORE *store = ctx != nullptr ? SSL_CTX_get_cert_store(ctx) : nullptr;
    X509 *x =
        store != nullptr && certificate != nullptr && length > 0 ? decodeCert(certificate, (uint32_t)length) : nullptr;
    if (x == nullptr) {
        ERR_clear_error();
        return 0;
    }
    int ok = X509_STORE_add_cert(store, x) == 1 ||
             ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
    ERR_clear_error();
    X509_free(x);
    return ok ? 1 : 0;
}

int curl_set_ca_cert(void *sslContext)
{
    SSL_CTX *ctx = (SSL_CTX *)sslContext;
    X509_STORE *store = ctx != nullptr ? X509_STORE_new() : nullptr;
    if (store == nullptr)
        return -1;
    SSL_CTX_set_cert_store(ctx, store);
    uint32_t count = 0;
    if (dmGetUint32(cKeyPellorCACertCnt, &count, 0) == -1)
        return -1;
    unsigned char *buffer = (unsigned char *)OPENSSL_malloc(kCertSize);
    if (buffer == nullptr) {
        fatal(__LINE__);
        return -1;
    }
    int result = addCloudList(ctx, count, buffer, true);
    OPENSSL_free(buffer);
    return result;
}

int curl_set_client_certs(void *) { return 1; }

int PellorPrintUriSslCtxCallback(void *, void *sslContext, void *printUriContext)
{
    SSL_CTX *ctx = (SSL_CTX *)sslContext;
    if (g_printUriIndex < 0)
        g_printUriIndex =
            SSL_CTX_get_ex_new_index(0, (void *)"Print Uri Cert Verify Context Index", nullptr, nullptr, nullptr);
    if (ctx == nullptr || g_printUriIndex < 0)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_ex_data(ctx, g_printUriIndex, printUriContext);
    X509_STORE *store = X509_STORE_new();
    unsigned char *buffer = (unsigned char *)OPENSSL_malloc(kCertSize);
    if (store == nullptr || buffer == nullptr) {
        X509_STORE_free(store);
        OPENSSL_free(buffer);
        fatal(__LINE__);
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_cert_store(ctx, store);
    X509 *ca = secItemCertificate(mirlKeyTLSTrustedCACertificate);
    if (ca != nullptr) {
        X509_STORE_add_cert(store, ca);
        secUtils_setPartialChain(store);
        X509_free(ca);
    } else {
        // No trusted CA is a setting, not a fault of the card: the list alone (a fatal entry
        // would stop the calling task).
        lmcLog(LM_LEVEL_ERROR, 0x60050000u | (uint32_t)__LINE__, __FILE__, __LINE__, 0x60, 0, 0,
               "[%s:%d] : no trusted CA certificate", "zvCurlSslCertHandle", __LINE__);
    }
    ERR_clear_error();
    uint32_t count = 0;
    if (dmGetUint32(cKeyPellorCACertCnt, &count, 0) == -1) {
        OPENSSL_free(buffer);
        return CURLE_SSL_CACERT_BADFILE;
    }
    addCloudList(ctx, count, buffer, true);
    OPENSSL_free(buffer);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, printUriVerify);
    return CURLE_OK;
}

int print_uri_ssl_verify_callback(int preverified, void *x509StoreContext)
{
    X509_STORE_CTX *store = (X509_STORE_CTX *)x509StoreContext;
    PrintUriCertContext *c = store != nullptr ? printUriContextOf(store) : nullptr;
    if (c == nullptr)
        return 0;
    int depth = X509_STORE_CTX_get_error_depth(store);
    int error = X509_STORE_CTX_get_error(store);
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    int ok = preverified;
    if ((!ok || depth > 0) && (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED)) {
        if (datesPass(cert)) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            ok = 1;
        } else if (c->kind == 3) {
            dmSetUint32(cKeyPellorMgrLastError, 10, 0);
        }
    }
    if (c->status == 1) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        ok = 1;
    } else if (!ok && c->status == -1) {
        c->host[sizeof c->host - 1] = 0;
        if (c->host[0] == 0) {
            c->status = 0;
            X509_STORE_CTX_set_error(store, X509_V_OK);
        } else if (c->deferChain != 0) {
            // The printer is asked later, from another task; this handshake fails.
            free(c->chain);
            c->chain = secUtils_certChainPem(store);
            c->status = c->chain != nullptr ? 2 : 0;
        } else {
            c->status = secUtils_certChainVerify(store, c->host) == 1 ? 1 : 0;
        }
        ok = c->status == 1;
    }
    // The server's own certificate must name the host, whatever decided its chain.
    if (ok && depth == 0 && !nameMatches(cert, c->host)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        ok = 0;
    }
    return ok ? 1 : 0;
}

int pellor_curl_cert_verify_callback(int preverified, void *x509StoreContext)
{
    uint32_t check = 0;
    X509_STORE_CTX *store = (X509_STORE_CTX *)x509StoreContext;
    if (dmGetUint32(cKeyPellorOffRampCertValidation, &check, 0) == -1 || check == 0) {
        // Accepted: the library's verdict must not fail the connection afterwards.
        if (store != nullptr)
            X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    if (store == nullptr)
        return preverified ? 1 : 0;
    int error = X509_STORE_CTX_get_error(store);
    int depth = X509_STORE_CTX_get_error_depth(store);
    if ((!preverified || depth > 0) &&
        (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED)) {
        if (datesPass(X509_STORE_CTX_get_current_cert(store))) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        dmSetUint32(cKeyPellorMgrLastError, 10, 0);
    }
    return preverified ? 1 : 0;
}

int printUriCheckChain(PrintUriCertContext *context)
{
    if (context == nullptr)
        return 0;
    context->host[sizeof context->host - 1] = 0;
    bool passed = context->status == 2 && context->chain != nullptr && context->host[0] != 0 &&
                  secUtils_certChainAsk(context->chain, context->host) == 0;
    free(context->chain);
    context->chain = nullptr;
    context->status = passed ? 1 : 0;
    return passed ? 1 : 0;
}

const char *qvErrnoStr(int code)
{
    for (const auto &e : kErrnoTexts)
        if (e.code == code)
            return e.text;
    return "Unknown error";
}

int secCurlGlobalInit(void)
{
    static std::once_flag once;
    static bool up;
    std::call_once(once, [] { up = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return up ? 1 : 0;
}

} // extern "C"
