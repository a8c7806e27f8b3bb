/* The certificate and key operations of the card: RSA key pairs, the self-signed identity
 * certificate and the certificate request, the subject-name record and the default subject and
 * validity, PKCS#12, PEM, DER and Base64 conversions, RSA with the stored keys, fingerprints,
 * the kind of a certificate, the checks of certificates and security settings, and the
 * display copy of a stored certificate. Items are data-manager keys (dmKeys43.h). */
#ifndef SEC_CERT_H
#define SEC_CERT_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The subject-name record of a device certificate or request (477 bytes). */
typedef struct SubjectNameRecord {
    char commonName[65];
    char organization[65]; /* several names separated by ";" */
    char organizationUnit[65]; /* several names separated by ";" */
    char macAddress[13]; /* 12 upper-case hexadecimal digits */
    char productNumber[8];
    char locality[129];
    char state[129];
    char country[3];
} SubjectNameRecord;

/* What a certificate or request is made from. */
typedef struct CertInfo {
    int version; /* 1-based */
    int32_t serial;
    struct tm start, end;
    const char *commonName, *country, *state, *locality;
    const char *organization, *organizationUnit; /* ";"-separated lists */
    const char *keyUsage, *extKeyUsage; /* null when absent */
} CertInfo;

/* The security request record: code, argument. */
typedef struct SecurityRequest {
    uint32_t code;
    uint32_t argument;
} SecurityRequest;

/* ---- key pairs, certificates, requests */
int createRSAKeyPair(int bits, unsigned long exponent, unsigned char **out, int pause);
int createSelfSignedCert(const CertInfo *info, const unsigned char *keyDer, int keyLength, unsigned char **out);
int createCertReq(const CertInfo *info, const unsigned char *keyDer, int keyLength, unsigned char **out);
int setSubjectInfo(void *x509Name, const CertInfo *info);
int secUtils_createSelfSignedCert(uint32_t certItem, uint32_t keyItem, uint32_t subjectItem, uint32_t startItem,
                                  uint32_t endItem);
int secUtils_createCertRequest(uint32_t csrItem, uint32_t keyItem, uint32_t subjectItem);

/* ---- defaults and dates (date texts: "YYYY-MM-DD hh:mm UTC" in 21 bytes) */
int secUtils_getDefaultSubjNameInfo(SubjectNameRecord *record);
int secUtils_deleteSubjectName(uint32_t item);
int secUtils_getDefaultDateInfo(char *start, char *end);
int secUtils_deleteDates(uint32_t startItem, uint32_t endItem);
int getCertDates(char *start, char *end);
int secUtils_asn1TimeToStr(const void *asn1Time, char *out);
int secUtils_strTimeToInt(const char *text, int *fields);

/* ---- PKCS#12, PEM, DER, Base64 (buffers of 16347 bytes where stated) */
int secUtils_convertASN1ToPKCS12(uint32_t certItem, uint32_t keyItem, const char *password, unsigned char *out);
int secUtils_convertCertFromPKCS12(const char *password, unsigned char *buffer);
int secUtils_convertKeyPairFromPKCS12(const char *password, unsigned char *buffer);
int secUtils_checkPKCS12CertForFIPS(const char *password, unsigned char *buffer);
/* The PKCS#12 imports above with the file's length given (bounded parse). */
int secUtils_convertCertFromPKCS12Len(const char *password, unsigned char *buffer, int length);
int secUtils_convertKeyPairFromPKCS12Len(const char *password, unsigned char *buffer, int length);
int secUtils_convertPEMToASN1(unsigned char *buffer, int length);
int secUtils_validateASN1Format(const unsigned char *buffer);
int secUtils_decodeBase64Data(const char *in, unsigned char *out, int inLength, int outMax, int lines);
int secUtils_convertToBase64(unsigned char *buffer, int length, int max, int lines);

/* ---- RSA, fingerprints, kinds */
int secUtils_rsaPubKeyEncrypt(const unsigned char *publicKeyDer, const unsigned char *in, int inLength,
                              unsigned char *out);
int secUtils_rsaPrivKeyDecrypt(uint32_t keyItem, const unsigned char *in, int inLength, unsigned char *out);
/* RSA-OAEP (SHA-1, MGF1 with SHA-1) with the stored private key, for secrets a manager sends
 * in: the cipher text must be exactly the modulus long; the plain text (at most outMax bytes)
 * into out, its length, or -1. Nothing of a failed decryption is left in out. */
int secUtils_rsaPrivKeyDecryptOaep(uint32_t keyItem, const unsigned char *in, int inLength, unsigned char *out,
                                   int outMax);
int secUtils_getRSAModulusSize(uint32_t keyItem);
int secUtils_getPublicKey(uint32_t keyItem, unsigned char *out, int outMax);
int secUtils_getIDCertRSAKeySize(void);
int secUtils_getCertFingerPrint(uint32_t item, char *out, int outMax, int kind);
int secUtils_getEncodedCertType(int form, const unsigned char *data, int length, const char *password);
int secUtils_getCertificateType(uint32_t item);
int secUtils_CheckMacField(void);
int secUtils_triggerNewSelfSignedCert(uint32_t item);

/* ---- storage, memory, platform answers */
int secUtils_deleteInfo(uint32_t item, uint32_t limit);
int isPlatformSupportsTPM(void);
int secUtils_KeyGenWithTPM(void);
int secUtils_csrPrivateKeyWithTPM(void);

/* ---- the security task and its requests */
int startupRecovery(void);
int registerForNM(void);
int securityResetKeys(void);
/* securityResetKeys, and the saved random-generator state emptied; 1, or 0 when that emptying or
   securityResetKeys failed. */
int securityResetPersistentKeys(void);
/* An empty entry of the module's test table; 0. */
int secUtilsLogTest(void);
int requestHandler(uint32_t code, uint32_t argument, int phase);
int createPreInstalledCert(uint32_t code, uint32_t argument);
int keyReq_createKeys(uint32_t item, uint32_t limit, int bits);
int certReq_createSSCert(int phase);
int swapKeyCert(void);
int cancelCertReq(uint32_t item);
int fipsReconfig(void);

/* ---- checks */
int validateXSS(const char *text, int mode);
int validateSubjName(const SubjectNameRecord *record, int strict);
int validateCert(const unsigned char *certDer, int certLimit, const unsigned char *keyDer, int keyLength);
int secUtils_validateCert(const unsigned char *certDer, int certLength, uint32_t keyItem);
int validateCertificateTime(const void *x509, time_t now);
int secUtils_validateCertificateDate(const void *x509);
int secUtils_validateCertDateForIPSec(const unsigned char *certDer, int length);
int isRTCAvailable(time_t *now);
int secUtils_convertMSCrytoErrorToOpenSSL(uint32_t statusBits, void *x509StoreCtx);
int secUtils_certChainVerify(void *x509StoreCtx, void *argument);
/* The two halves of secUtils_certChainVerify: the context's chain as PEM PKCS#7 (malloc'd, or
 * null), and the printer's verdict on such a text for a host (the status bits, 0 passed). */
char *secUtils_certChainPem(void *x509StoreCtx);
uint32_t secUtils_certChainAsk(const char *pem, const char *host);
int isInterMediateCAInUse(const void *x509);
int matchAltSubjectName(const void *x509, const char *hostName);
int checkKeyUsageExtendedKeyUsage(const void *x509);
int checkIntermediateCAConstraints(uint32_t caKind, const char *issuer, const char *subject);
int fipsModeValidateInterdependencies(void *session);
int checkCipherProtocolCompliance(void *session);
/* Makes a verification store take the configured intermediate CA as its trust anchor. */
void secUtils_setPartialChain(void *x509Store);

#ifdef __cplusplus
}
static_assert(sizeof(SubjectNameRecord) == 477, "subject-name record");
static_assert(sizeof(SecurityRequest) == 8, "security request record");
#endif
#endif
