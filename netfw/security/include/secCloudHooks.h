/* What the security services give the cloud connector's TLS clients and credential store: the
 * trust anchors and certificate check of its HTTPS connections (secCurlHooks.h), and the
 * credential key. */
#ifndef SEC_CLOUD_HOOKS_H
#define SEC_CLOUD_HOOKS_H

/* The credential key store (eplGenerateIntKey, eplGenerateAesKey, eplValidateKey). */
#include "secPassword.h"
/* curl_set_ca_cert (above 0 on success, -1 on failure), pellor_curl_cert_verify_callback. */
#include "secCurlHooks.h"

#endif
