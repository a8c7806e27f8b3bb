// Stand-in of the security services' parts still to be built: the TLS proxy's start entries
// (idle tasks), the TPM answer, the security reset, the firmware image check, and of the
// certificate parts the validators (they accept), the default dates and subject name, the
// fingerprint and the start-up recovery (nothing pending).
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <openssl/sha.h>

#include "dmLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "securityObjects.h"
#include "securityStandIn.h"
#include "securityLib.h"
#include "standInService.h"
#include "standInSupport.h"
#include "zvStartup.h"

extern "C" {

int initSslProxy(void)
{
    zvStandInTask("tRteVal", 70, 16384);
    return zvStandInTask("tSslProx", 70, 56384);
}

// No TPM.
int secUtils_PrivateKeyWithTPM(void) { return 0; }

int validateSSLCertificate(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLNewCertificate(uint32_t, const void *, uint32_t) { return 0; }
int validateTLSTrustedCACertificate(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLCertificateRequest(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLRNGSeedData(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLDate(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLCertSubjectName(uint32_t, const void *, uint32_t) { return 0; }
int validateFingerPrint(uint32_t, const void *, uint32_t) { return 0; }

const char *secUtilsDefaultDate(void)
{
    static const char date[21] = "";
    return date;
}
const void *secUtilsDefaultSubjectName(void)
{
    static const unsigned char name[477] = {};
    return name;
}

int secUtilsFingerPrint(const unsigned char *der, int length, char *text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    if (der == nullptr || length <= 0 || SHA1(der, (size_t)length, digest) == nullptr)
        return -1;
    for (int k = 0; k < SHA_DIGEST_LENGTH; k++)
        snprintf(text + 2 * k, 3, "%02X", digest[k]);
    return 0;
}

int startupRecovery(void) { return 0; }

// Nothing is reset and the command reports failure.
int secUtils_securityReset(void *) { return -1; }

// No signature check of a downloaded firmware image is built yet, so no upgrade may start.
int fwImageSignatureCheckAvailable(void) { return 0; }

} // extern "C"
