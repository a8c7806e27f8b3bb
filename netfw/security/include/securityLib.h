/* The security services: what the rest of the card calls of them (the start entries, the
 * security reset, the item checks, the audit messages; the data encryption is secUtilsData.h). */
#ifndef SECURITY_LIB_H
#define SECURITY_LIB_H

#include <stdint.h>

#include "secUtilsData.h"

/* The largest item of the secure storage (certificates, keys). */
#define SEC_ITEM_MAX 16347u

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start entries */
int vantorSecUtilsInit(void);
int syslogInit(void);
int syslogActv(void);
int initSslProxy(void);
int vantorSecUtilsActv(void);
int initSecStorage(void);

/* Resets the card's security settings to their defaults within the given session; 0, or -1. */
int secUtils_securityReset(void *session);
/* 1 when the card's private keys are kept in a TPM, else 0. */
int secUtils_PrivateKeyWithTPM(void);
/* With size 16347: whether the secure storage holds the item of that key; with any other
 * size: whether the key, read through the data access API, starts with a non-zero byte. 1
 * yes, 0 no, -1 when it cannot be read. */
int secUtils_verifyItemExists(uint32_t key, uint32_t size);
/* A zero-filled work buffer of the size (null when the heap refuses), and its release. */
void *secUtils_getMemory(uint32_t size);
void secUtils_freeMemory(void *buffer);
/* The shared TLS library: one more user (1, or 0 on failure); one user less (1, or 0). */
int zvSslInit(void);
int zvSslRelease(void);
/* Applies the configured TLS protocol versions to a TLS context (an SSL_CTX); nothing for
 * null. */
void configureSSLProtocol(void *context);
/* Registers the security event log with the web server; 0. */
int securityLogInit(void);
/* Whether downloaded firmware images can be checked for their signature: 1 yes, 0 no (then
 * no firmware upgrade may start). */
int fwImageSignatureCheckAvailable(void);

#ifdef __cplusplus
}

/* The audit messages: one message by number, queued for syslog; -1 when nothing was queued. */
class TcpSyslog {
public:
    static int tcpSyslogFormat(int number, ...);
};
#endif
#endif
