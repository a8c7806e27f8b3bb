/* What the security services give the cloud connector's TLS clients and credential store: the
 * trust anchors and certificate check of its HTTPS connections, and the credential key. */
#ifndef SEC_CLOUD_HOOKS_H
#define SEC_CLOUD_HOOKS_H

/* The credential key store (eplGenerateIntKey, eplGenerateAesKey, eplValidateKey). */
#include "secPassword.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads into a TLS client context (an SSL_CTX) the cloud's trusted CA certificates: the
 * cKeyPellorCACertCnt entries of cKeyPellorCACert on the production and staging stacks,
 * cKeyPellorCACertTestStack on the others (DER or PEM, each in its own entry). Only they are
 * trusted. 0, or -1 when none could be loaded. */
int curl_set_ca_cert(void *sslContext);
/* The certificate check of the cloud's TLS clients (an OpenSSL verify callback): every
 * certificate is accepted while cKeyPellorOffRampCertValidation is 0; otherwise the library's
 * verdict stands, except for a certificate outside its validity dates, which stands only when
 * the card's own date check passes; a failing date check writes 10 into
 * cKeyPellorMgrLastError. */
int pellor_curl_cert_verify_callback(int preverified, void *x509StoreContext);

#ifdef __cplusplus
}
#endif
#endif
