/* The security services: what the rest of the card calls of them (the start entries, the
 * security reset, the item checks, the audit messages; the data encryption is secUtilsData.h). */
#ifndef SECURITY_LIB_H
#define SECURITY_LIB_H

#include <stddef.h>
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
/* The control panel's security reset and the 802.1X reset, each in a task of its own: 0, or -1. */
int secUtils_securityResetControlPanel(void);
int secUtils_resetDot1x(void);
/* 1 when the card's private keys are kept in a TPM, else 0. */
int secUtils_PrivateKeyWithTPM(void);
/* With size 16347: whether the secure storage holds the item of that key; with any other
 * size: whether the key, read through the data access API, starts with a non-zero byte. 1
 * yes, 0 no, -1 when it cannot be read. */
int secUtils_verifyItemExists(uint32_t key, uint32_t size);
/* A zero-filled work buffer of the size (null when the heap refuses), and its release. */
void *secUtils_getMemory(uint32_t size);
void secUtils_freeMemory(void *buffer);
/* Creates the TLS set-up's lock (the module's start does); 0, or -1. */
int createSslMutex(void);
/* The shared TLS library: one more user (1, or 0 on failure); one user less (1, or 0). */
int zvSslInit(void);
int zvSslRelease(void);
/* A new TLS context (an SSL_CTX; 1 server, 0 client) with the options every context of the
 * card starts with: no SSL 2.0 or 3.0, legacy renegotiation as configured. Null on failure.
 * Every TLS user makes its contexts here. */
void *zvSslCtxNew(int server);
/* Applies the configured TLS protocol versions to a TLS context (an SSL_CTX); nothing for
 * null. TLS 1.3 goes with TLS 1.2; TLS 1.0 and 1.1, when allowed, lower the context's security
 * level to 0. */
void configureSSLProtocol(void *context);
/* The default protocol setting: 8 in execution mode 1, else 14. */
unsigned getDefaultTLSProtocolInfo(void);
/* Copies the cipher text of the strength settings ("name:LMH;..."); its length. */
int getSSLCipherStrengh(char *buffer);
/* Writes "1.2" and returns 1. */
int is_tls_supported(char *buffer);
/* 1 while FIPS mode is in force (approved algorithms only). */
int zvSslFipsMode(void);
/* Switches FIPS mode (the caller holds the TLS lock where it must); 1. */
int zvSslFipsModeSet(int on);
/* The cipher list of a strength setting (0 low, 1 medium, 2 high; another value: low). */
const char *zvSslCipherList(int strength);
/* Users of the shared TLS library. */
int zvSslUseCount(void);
/* Adds the run-time counters to the random pool (1, or 0); saves 1024 random bytes to the
 * board's seed store (1). */
int updateRNGState(void);
int saveRNGState(void);

/* The start connects the configuration restore's certificate fix-up test (1 once after a
 * restore that asks for a new identity, else 0); without it no fix-up is pending. */
void secUtilsConnectCertFixup(int (*check)(void));

/* ---- the security objects */
int createSecurityDMKeys(void);
int vantorInitSecUtils(void);
int vantorActivateSecUtils(void);
int isAdvancedSecuritySupported(void);
int isEnhancedSecLogin(void);
int isCertificateLogin(void);
/* 1 when legacy TLS renegotiation is allowed (0x8843004f non-zero), else 0. */
int isLegacyRenegotiationEnabled(void);
/* Whether an administrator password is set: the buffer (at least 17 bytes) gets a marker
 * text when one is, an empty text when none is; -1 when it cannot be read. */
int secUtilGetPassword(char *buffer);
/* Checks a user name and password against the printer's security web service
 * (127.0.0.1:57628, HTTP Basic): 0 when it answers 200, -1 otherwise (refused, unreachable,
 * time-out; the call blocks for up to the 50 s connect time-out plus a 270 s stall window).
 * The credentials are joined as "user:password" and cut at 383 characters. */
int ADWebserviceReq(const char *user, const char *password);
/* The check's body callback: consumes and discards every block (size times count). */
size_t activeDirectory_readPayload(void *data, size_t size, size_t count, void *context);
/* Registers the security event log with the web server; 0. */
int securityLogInit(void);
/* Whether downloaded firmware images can be checked for their signature: 1 yes, 0 no (then
 * no firmware upgrade may start). */
int fwImageSignatureCheckAvailable(void);
/* The signature check every install of a downloaded firmware image passes first, over the
 * whole image: 0 when its signature is valid, -1 when it is not (or it cannot be checked). */
int fwImageSignatureCheck(const void *image, size_t length);

#ifdef __cplusplus
}
#endif
#endif
