// What the certificate-management service's files share: the operations, the certificate
// routines behind them, the access check and the faults.
#ifndef CM_INTERNAL_H
#define CM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "soapBody.h"

struct soap;

constexpr int kCmDerMax = 16347; // DER and PKCS#12 input
constexpr int kCmTextMax = 21251; // PEM and Base64 texts
constexpr int kCmPasswordMax = 16;
constexpr int kCmCsrWaitSeconds = 180;

// Exception codes of cmServerFaultHandle.
constexpr int kCmXPath = -10;
constexpr int kCmXPathOther = -11;
constexpr int kCmService = -3;
constexpr int kCmSession = -2;

extern const char kCmOnlyAdmin[];
extern const char kCmFailure[];

// Answers the fault: the fault status.
int cmServerFaultHandle(struct soap *soap, int code, const char *text);
// The session and Admin role check of every operation but Renew: SOAP_OK, or the fault status.
int cmCheckAccess(struct soap *soap);
// The certificate set changed: the change state goes to 1 (to 2 once the reply is out).
void cmAppCertificateChanged(void);

// The operations: SOAP_OK (the reply sent) or the fault status.
int cm__GetCerts(struct soap *soap, const SoapBody &request);
int cm__Delete(struct soap *soap, const SoapBody &request);
int cm__Export(struct soap *soap, const SoapBody &request);
int cm__Import(struct soap *soap, const SoapBody &request);
int cm__InstallCACert(struct soap *soap, const SoapBody &request);
int cm__InstallZVCert(struct soap *soap, const SoapBody &request);
int cm__CreateCSR(struct soap *soap, const SoapBody &request);
int cm__Update(struct soap *soap, const SoapBody &request);
int cm__Renew(struct soap *soap, const SoapBody &request);

// ---- shared by the operations
// A Base64 text decoded (no line breaks needed); false when it is not Base64 or past max bytes.
bool cmDecodeBase64(const std::string &text, std::string *out, size_t max);
// Base64 of the bytes, without line breaks.
std::string cmEncodeBase64(const unsigned char *bytes, size_t length);
// The result element reply "<cm:TAG><cm:RESULT>Success</cm:RESULT></cm:TAG>".
int cmReplyResult(struct soap *soap, const char *tag, const char *result);
// A boolean element ("true", "1"): true; anything else false.
bool cmBoolean(const char *text);
// CertReqType of the request: 0 "cm:Cert-Any", 1 "cm:Cert-ZV", 2 "cm:Cert-CA", -1 otherwise.
int cmCertReqType(const char *text);
// Posts the list {key := DER, request code} (the exportable flag first when flag >= 0): 0 or -1.
int cmPostCertificate(uint32_t key, const unsigned char *der, int length, uint32_t request, int exportable);
// The security request alone: 0 or -1.
int cmPostRequest(uint32_t code);
// An install of the request's PEM certificate: CertReqType "cm:Cert-CA", a certificate the
// key's validator takes, then the post with the request code (the exportable flag first when
// exportable >= 0): 0, or -1.
int cmInstallCertificate(const SoapBody &request, const char *typePath, uint32_t key, uint32_t code, int exportable);
// The PEM text of a Certificate element (Base64 of the PEM) as DER: its length, or -1.
int cmCertificateDer(const SoapBody &request, unsigned char *der, int size);

#endif
