// The security module's own state shared between its files: the locks, the holders that other
// files read, the hooks of the secure storage's objects, and what the parts still to be built
// give (their stand-ins: defaults, validators, the start-up recovery).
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

// Of the certificate parts (stand-ins until they are built).
int validateSSLCertificate(uint32_t key, const void *value, uint32_t);
int validateSSLNewCertificate(uint32_t key, const void *value, uint32_t);
int validateTLSTrustedCACertificate(uint32_t key, const void *value, uint32_t);
int validateSSLCertificateRequest(uint32_t key, const void *value, uint32_t);
int validateSSLRNGSeedData(uint32_t key, const void *value, uint32_t);
int validateSSLDate(uint32_t key, const void *value, uint32_t);
int validateSSLCertSubjectName(uint32_t key, const void *value, uint32_t);
int validateFingerPrint(uint32_t key, const void *value, uint32_t);
/* The default validity date text (21 bytes) and subject name (477 bytes). */
const char *secUtilsDefaultDate(void);
const void *secUtilsDefaultSubjectName(void);
/* The SHA-1 fingerprint text (41 bytes) of a DER certificate; 0, or -1. */
int secUtilsFingerPrint(const unsigned char *der, int length, char *text);
int startupRecovery(void);
int secUtilsStandInSecurityTask(void);

// The TLS set-up's own start steps.
int InitRNG(int chunk);
void getSSLCiphers(void);
}

#endif
