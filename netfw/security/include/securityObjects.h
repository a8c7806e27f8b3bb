// The security module's own state shared between its files, its task and its stand-in: the
// locks, the holders that other files read, the hooks of the secure storage's objects, and
// what the parts still to be built give.
#ifndef SECURITY_OBJECTS_H
#define SECURITY_OBJECTS_H

#include <stdint.h>

#include "vslSemLib.h"

extern SEM_ID secStoreSem;
extern SEM_ID sslMutex;
extern int bsslProtocolFirstInit;
extern uint32_t sslProtocolType;
extern uint32_t encrypt_strength;
extern uint32_t gfipsStatus;
// 1 when the TLS protocol setting had no stored value at start (the execution mode decides it).
extern int secUtilsProtocolKeyNew;
extern char sslCipherList[2046];

extern "C" {
// The certificate part's key reset: clears the request result and the waiting flag.
void secUtilsKeyReset(void);

// The store-backed objects' hooks.
int getSSLNewKeys(void *, void *, uint32_t, uint32_t, uint32_t);
int getSSLNewCertificate(void *, void *, uint32_t, uint32_t, uint32_t);
int getSSLKeys(void *, void *, uint32_t, uint32_t, uint32_t);
int getSSLCertificate(void *, void *, uint32_t, uint32_t, uint32_t);
int getTLSTrustedCACertificate(void *, void *, uint32_t, uint32_t, uint32_t);
int setSSLNewKeys(void *, const void *, uint32_t, uint32_t, uint32_t);
int setSSLNewCertificate(void *, const void *, uint32_t, uint32_t, uint32_t);
int setSSLKeys(void *, const void *, uint32_t, uint32_t, uint32_t);
int setSSLCertificate(void *, const void *, uint32_t, uint32_t, uint32_t);
int setTLSTrustedCACertificate(void *, const void *, uint32_t, uint32_t, uint32_t);
int validateSSLKeys(uint32_t key, const void *value, uint32_t);

// The module state behind the read-only views: the security result, the certificate type, the
// identity key's size, the key-creation flag, the stored request (no change records).
uint32_t secUtilsResult(void);
void secUtilsSetResult(uint32_t result);
void secUtilsSetCertType(uint32_t type);
void secUtilsSetIdKeyBytes(uint32_t bytes);
void secUtilsClearKeyCreationDone(void);
void secUtilsClearStoredRequest(void);
int validateBOOL(uint32_t key, const void *value, uint32_t);
int validateSSLCertState(uint32_t key, const void *value, uint32_t);
int validateSecurityRequest(uint32_t key, const void *value, uint32_t);
int SecUtilsTMSetMethod(uint32_t key, const void *value, uint32_t length);

// The certificate objects' validators.
int validateSSLCertificate(uint32_t key, const void *value, uint32_t);
int validateSSLNewCertificate(uint32_t key, const void *value, uint32_t);
int validateTLSTrustedCACertificate(uint32_t key, const void *value, uint32_t);
int validateSSLCertificateRequest(uint32_t key, const void *value, uint32_t);
int validateSSLRNGSeedData(uint32_t key, const void *value, uint32_t);
int validateSSLDate(uint32_t key, const void *value, uint32_t);
int validateSSLCertSubjectName(uint32_t key, const void *value, uint32_t);
int validateFingerPrint(uint32_t key, const void *value, uint32_t);
/* The SHA-1 fingerprint text (41 bytes, upper-case) of a DER certificate; 0, or -1. */
int secCertFingerPrintText(const unsigned char *der, int length, char *text);
int startupRecovery(void);
/* Starts the security task "tSecUtils"; its id, or -1. */
int secUtilsStartSecurityTask(void);

// The TLS set-up's own start steps.
int InitRNG(int chunk);
void getSSLCiphers(void);
}

#endif
