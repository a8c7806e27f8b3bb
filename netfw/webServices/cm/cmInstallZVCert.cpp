// cm:InstallZVCert: a signed identity certificate (Base64 of its PEM text) for the pending
// request, installed by security request 3. Clients send CertReqType "cm:Cert-CA" here.
#include "cmInternal.h"
#include "dmKeys43.h"

// 0, or -1.
int installZVCertificate(const SoapBody &request)
{
    return cmInstallCertificate(request, "InstallZVCertData/CertReqType", mirlKeySSLNewCertificate, 3,
                                cmBoolean(request.value("InstallZVCertData/ExportPrivateKey")) ? 1 : 0);
}

int cm__InstallZVCert(struct soap *soap, const SoapBody &request)
{
    if (installZVCertificate(request) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    cmAppCertificateChanged();
    return cmReplyResult(soap, "InstallZVCert", "Success");
}
