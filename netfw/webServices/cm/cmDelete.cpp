// cm:Delete: the CA certificate deleted (security request 6), unless an IPsec template
// authenticates with certificates or the fingerprint given is not the certificate's.
#include <ctype.h>
#include <string.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "pmPolicyEdit.h"
#include "secCert.h"
#include "securityLib.h"

namespace {

// Hexadecimal digits only, lower case ("AB:cd" -> "abcd").
std::string digits(const char *text)
{
    std::string out;
    for (const char *p = text; *p != '\0'; p++)
        if (isxdigit((unsigned char)*p))
            out += (char)tolower((unsigned char)*p);
        else if (*p != ':' && *p != ' ')
            return "-";
    return out;
}

} // namespace

// 0, or -1.
int deleteCACertificate(const char *fingerprint, const char *hashAlgorithm)
{
    if (isIPSecPolicyUsesCert() != 0 || secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, SEC_ITEM_MAX) != 1)
        return -1;
    if (fingerprint[0] != '\0') {
        int kind = strcasecmp(hashAlgorithm, "MD5") == 0 ? 2 : 1;
        char stored[41];
        if (secUtils_getCertFingerPrint(mirlKeyTLSTrustedCACertificate, stored, sizeof stored, kind) < 0 ||
            digits(fingerprint) != stored)
            return -1;
    }
    return cmPostRequest(6);
}

int cm__Delete(struct soap *soap, const SoapBody &request)
{
    if (deleteCACertificate(request.value("DeleteCertData/Fingerprint"),
                            request.value("DeleteCertData/HashAlgorithm")) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    return cmReplyResult(soap, "DeleteCert", "Success");
}
