// cm:Import: an identity certificate with its private key from a PKCS#12 file (Base64 of its
// Base64 text), installed by security request 4.
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "secCert.h"

// 0, or -1.
int importCertificate(const std::string &certificate, const char *givenPassword, bool exportable)
{
    // Two layers are removed: the element's Base64 gives a Base64 text, and that gives the PKCS#12
    // bytes. The second limit, kCmDerMax, is what makes the copies into the buffers below fit.
    std::string base64, pkcs12;
    if (!cmDecodeBase64(certificate, &base64, (size_t)kCmTextMax) ||
        !cmDecodeBase64(base64, &pkcs12, (size_t)kCmDerMax) || pkcs12.empty())
        return -1;
    char password[kCmPasswordMax + 1];
    snprintf(password, sizeof password, "%s", givenPassword);
    unsigned char *key = (unsigned char *)calloc(1, kCmDerMax + 1);
    unsigned char *cert = (unsigned char *)calloc(1, kCmDerMax + 1);
    int rc = -1;
    if (key != nullptr && cert != nullptr) {
        // Each conversion reads the PKCS#12 bytes from its buffer, and the same buffer is then
        // posted as its result, so the key and the certificate each need their own copy.
        memcpy(key, pkcs12.data(), pkcs12.size());
        memcpy(cert, pkcs12.data(), pkcs12.size());
        int keyLength = secUtils_convertKeyPairFromPKCS12Len(password, key, (int)pkcs12.size());
        int certLength = secUtils_convertCertFromPKCS12Len(password, cert, (int)pkcs12.size());
        // The export flag is written only after both conversions succeed, so a wrong password or a
        // bad file leaves it as it was.
        if (keyLength > 0 && certLength > 0 && dmSetUint32(mirlKeySSLCanExportPrivateKey, exportable ? 1 : 0, 0) >= 0) {
            DM_LIST_ID list = nullptr;
            SecurityRequest request = {4, 0};
            int count = 0;
            if (dmListCreate(&list) >= 0) {
                // Key, certificate and request code 4 go out in one dmListSet; rc becomes 0 only
                // if every step succeeds.
                if (dmListAddUniCode(list, mirlKeySSLNewKeys, key, (uint32_t)keyLength, 0) >= 0 &&
                    dmListAddUniCode(list, mirlKeySSLNewCertificate, cert, (uint32_t)certLength, 0) >= 0 &&
                    dmListAddStruct(list, mirlKeySecurityRequest, &request, sizeof request, 0) >= 0 &&
                    dmListSet(list, &count) >= 0)
                    rc = 0;
                dmListDestroy(list);
            }
        }
    }
    OPENSSL_cleanse(password, sizeof password);
    if (key != nullptr)
        OPENSSL_cleanse(key, kCmDerMax + 1);
    // pkcs12 cannot be empty here, as that was refused at the top.
    OPENSSL_cleanse(&pkcs12[0], pkcs12.size());
    free(key);
    free(cert);
    return rc;
}

int cm__Import(struct soap *soap, const SoapBody &request)
{
    // A copy of its own, so that it can be wiped after the import whether or not that succeeded.
    std::string password = request.value("ImportCertData/Password");
    int rc = importCertificate(request.value("ImportCertData/Certificate"), password.c_str(),
                               cmBoolean(request.value("ImportCertData/ExportPrivateKey")));
    OPENSSL_cleanse(&password[0], password.size());
    if (rc != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    // Called only on success: it sets the change state to 1, and serveControl moves it to 2 after
    // serving.
    cmAppCertificateChanged();
    return cmReplyResult(soap, "ImportCert", "Success");
}
