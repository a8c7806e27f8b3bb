/* The certificate hooks of the card's HTTP client (libcurl): the trust store from the data
 * manager, the certificate checks of the Print-URI downloads and the cloud connector, the
 * texts of the library's result codes. They run in the caller's task. */
#ifndef SEC_CURL_HOOKS_H
#define SEC_CURL_HOOKS_H

#include <stdint.h>

/* The Print-URI download's verification context (one per download, the download's own). */
typedef struct PrintUriCertContext {
    int32_t status; /* -1 not yet decided, 0 no host to check (refused), 1 chain verified for the host,
                       2 the chain waits for the printer's check (deferChain) */
    char host[1024]; /* the host of the document URI */
    int32_t kind; /* the job kind; 3 a cloud print job */
    /* Not 0: a chain the library refuses is not handed to the printer's check in the handshake
     * (that check waits up to 30 s): the handshake fails, status reads 2 and chain holds the
     * chain (PEM PKCS#7, malloc'd) for printUriCheckChain in another task. */
    int32_t deferChain;
    char *chain;
} PrintUriCertContext;

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the TLS context's (SSL_CTX) store by the cloud's CA list (selector 0x88600054 0:
 * the list only; else the extra certificate 0x50600078 and the list): above 0, or -1. */
int curl_set_ca_cert(void *sslContext);
/* Adds one DER (or PEM) certificate of at most length bytes to the context's store: 1 (also
 * when it is there already), 0 when it cannot be decoded or added. */
int curl_set_cacert(void *sslContext, const unsigned char *certificate, int length);
/* Sets no client certificate: 1. */
int curl_set_client_certs(void *sslContext);
/* The TLS-context hook of a Print-URI download (CURLOPT_SSL_CTX_FUNCTION, data: the
 * PrintUriCertContext): the device's trusted CA and the cloud's list, the verification below.
 * 0, or 77 (CURLE_SSL_CACERT_BADFILE) when the store cannot be made or the list not read. */
int PellorPrintUriSslCtxCallback(void *curl, void *sslContext, void *printUriContext);
/* The certificate checks (OpenSSL verify callbacks): 1 accept, 0 refuse. */
int print_uri_ssl_verify_callback(int preverified, void *x509StoreContext);
int pellor_curl_cert_verify_callback(int preverified, void *x509StoreContext);
/* The printer's check of a chain left by a deferred handshake (status 2): asks the printer's
 * certificate service (waits up to its 30 s), then status 1 (passed) or 0, the chain freed.
 * For a task other than the download's; 1 passed, 0 refused. */
int printUriCheckChain(PrintUriCertContext *context);
/* The text of a result code of the HTTP client library ("Unknown error" for others). */
const char *qvErrnoStr(int code);
/* Starts the HTTP client library once for the process: 1 when it is up. */
int secCurlGlobalInit(void);

#ifdef __cplusplus
}
#endif
#endif
