// cm:InstallZVCert: a signed identity certificate (PEM, Base64 of it) for the pending request,
// installed by security request 3. Clients send CertReqType "cm:Cert-CA" here.
#include <stdlib.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "dmLib.h"

// 0, or -1.
int installZVCertificate(const SoapBody &request)
{
    if (cmCertReqType(request.value("InstallZVCertData/CertReqType")) != 2)
        return -1;
    unsigned char *der = (unsigned char *)calloc(1, kCmTextMax);
    if (der == nullptr)
        return -1;
    int length = cmCertificateDer(request, der, kCmTextMax);
    int rc = -1;
    if (length > 0 && dmValidateUniCode(mirlKeySSLNewCertificate, der, (uint32_t)length, 0) >= 0)
        rc = cmPostCertificate(mirlKeySSLNewCertificate, der, length, 3,
                               cmBoolean(request.value("InstallZVCertData/ExportPrivateKey")) ? 1 : 0);
    free(der);
    return rc;
}

int cm__InstallZVCert(struct soap *soap, const SoapBody &request)
{
    if (installZVCertificate(request) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    cmAppCertificateChanged();
    return cmReplyResult(soap, "InstallZVCert", "Success");
}
