// cm:InstallCACert: the CA certificate (Base64 of its PEM text), installed by security request 5.
#include "cmInternal.h"
#include "dmKeys43.h"

// 0, or -1.
int installCACertificate(const SoapBody &request)
{
    return cmInstallCertificate(request, "InstallCACertData/CertReqType", mirlKeyTLSTrustedCACertificate, 5, -1);
}

int cm__InstallCACert(struct soap *soap, const SoapBody &request)
{
    if (installCACertificate(request) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    return cmReplyResult(soap, "InstallCACert", "Success");
}
