// cm:InstallCACert: the CA certificate (PEM, Base64 of it), installed by security request 5.
#include <stdlib.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "dmLib.h"

// 0, or -1.
int installCACertificate(const SoapBody &request)
{
    if (cmCertReqType(request.value("InstallCACertData/CertReqType")) != 2)
        return -1;
    unsigned char *der = (unsigned char *)calloc(1, kCmTextMax);
    if (der == nullptr)
        return -1;
    int length = cmCertificateDer(request, der, kCmTextMax);
    int rc = -1;
    if (length > 0 && dmValidateUniCode(mirlKeyTLSTrustedCACertificate, der, (uint32_t)length, 0) >= 0)
        rc = cmPostCertificate(mirlKeyTLSTrustedCACertificate, der, length, 5, -1);
    free(der);
    return rc;
}

int cm__InstallCACert(struct soap *soap, const SoapBody &request)
{
    if (installCACertificate(request) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    return cmReplyResult(soap, "InstallCACert", "Success");
}
