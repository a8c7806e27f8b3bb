/* A display copy of one stored certificate: every field and extension printed once into text
 * (escaped for web pages), read through one accessor per field. Accessors give the field's
 * text through out (null unless present) and return its length, 0 when the field is absent,
 * -1 for a null copy or a field that could not be made. */
#ifndef CERT_COPY_H
#define CERT_COPY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { CERT_COPY_FIELDS = 78 };

typedef struct CertCopyField {
    char *text; /* zero-terminated, owned by the copy; null until made */
    int status; /* 0 absent, 1 error, 2 present */
    int kind;
} CertCopyField;

typedef struct CertCopy {
    int32_t key; /* the item it was read from; -1 until read */
    void *certificate; /* the decoded certificate (an X509), owned by the copy */
    CertCopyField fields[CERT_COPY_FIELDS];
} CertCopy;

/* Reads the certificate item (DER, up to 16347 bytes) and makes every field; null when the
 * item cannot be read or decoded. */
CertCopy *createCertCopy(uint32_t key);
/* The same from DER bytes (key -1). */
CertCopy *createCertCopyFromDer(const unsigned char *der, int length);
void deleteCertCopy(CertCopy *copy);
/* Escapes " & ' < > of the text as HTML entities; the text may be replaced by a longer block.
 * 0, or -1 when no block could be had (the text is left). */
int checkCertificateForXSS(char **text);
/* The text a field was made from: its entities (those above) back as characters, cut to fit
 * size with the terminator; the length written. */
size_t certCopyPlainText(const char *escaped, char *out, size_t size);

int getVersion(const CertCopy *copy, const char **text);
int getSerialNumber(const CertCopy *copy, const char **text);
int getSignatureAlgorithm(const CertCopy *copy, const char **text);
int getValidUTCStartDate(const CertCopy *copy, const char **text);
int getValidUTCEndDate(const CertCopy *copy, const char **text);
int getPublicKeyInfo(const CertCopy *copy, const char **text);
int getIssuerID(const CertCopy *copy, const char **text);
int getSubjectID(const CertCopy *copy, const char **text);
int getSignature(const CertCopy *copy, const char **text);
int getAuthKeyIdExt(const CertCopy *copy, const char **text);
int getSubjKeyIdExt(const CertCopy *copy, const char **text);
int getKeyUsageExt(const CertCopy *copy, const char **text);
int getPrivateKeyUsagePeriodExt(const CertCopy *copy, const char **text);
int getCertPoliciesExt(const CertCopy *copy, const char **text);
int getSubjAltNameExt(const CertCopy *copy, const char **text);
int getIssuerAltNameExt(const CertCopy *copy, const char **text);
int getBasicConstraintsExt(const CertCopy *copy, const char **text);
int getPolicyConstraintsExt(const CertCopy *copy, const char **text);
int getExtendedKeyUsageExt(const CertCopy *copy, const char **text);
int getCRLDistPointsExt(const CertCopy *copy, const char **text);
/* Name fields: issuer 0 the subject, 1 the issuer. */
int getCommonName(const CertCopy *copy, const char **text, int issuer);
int getEmail(const CertCopy *copy, const char **text, int issuer);
int getSurname(const CertCopy *copy, const char **text, int issuer);
int getCountryOrRegion(const CertCopy *copy, const char **text, int issuer);
int getStateOrProvince(const CertCopy *copy, const char **text, int issuer);
int getCityOrLocality(const CertCopy *copy, const char **text, int issuer);
int getOrganization(const CertCopy *copy, const char **text, int issuer);
int getTitle(const CertCopy *copy, const char **text, int issuer);
int getGivenName(const CertCopy *copy, const char **text, int issuer);
int getInitials(const CertCopy *copy, const char **text, int issuer);
int getDNQualifier(const CertCopy *copy, const char **text, int issuer);
/* number 0 to 3 (0 to 4 for unknown name fields, 0 to 9 for unknown extensions). */
int getOrganizationUnit(const CertCopy *copy, const char **text, int number, int issuer);
int getDomainComponent(const CertCopy *copy, const char **text, int number, int issuer);
int getUnknownNameFields(const CertCopy *copy, const char **text, int number, int issuer);
int getUnknownExt(const CertCopy *copy, const char **text, int number);

#ifdef __cplusplus
}
#endif
#endif
