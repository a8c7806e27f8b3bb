// Fuzz target: outside certificate data as the imports take it, the bytes given and nothing
// past them: a DER or PEM certificate converted in place, a PKCS#12 file's certificate and key
// pair (passwords "" and "pw"), the kind of an encoded certificate, and the display copy of a
// DER certificate with every field read. A converted result must fit where it was written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "certCopy.h"
#include "dmKeys43.h"
#include "secCert.h"
#include "securityLib.h"

namespace {
// A buffer of the import's size with the input at its start and zeros behind.
std::vector<unsigned char> buffer(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> b(SEC_ITEM_MAX, 0);
    memcpy(b.data(), data, size);
    return b;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > SEC_ITEM_MAX)
        return 0;
    int n = (int)size;
    // An exact copy: a read past the input is a fault the sanitizer reports.
    std::vector<unsigned char> exact(data, data + size);
    if (secUtils_convertPEMToASN1(exact.data(), n) > n)
        abort();
    for (const char *password : {"", "pw"}) {
        std::vector<unsigned char> b = buffer(data, size);
        if (secUtils_convertCertFromPKCS12Len(password, b.data(), n) > (int)SEC_ITEM_MAX - 1)
            abort();
        b = buffer(data, size);
        if (secUtils_convertKeyPairFromPKCS12Len(password, b.data(), n) >= (int)SEC_ITEM_MAX)
            abort();
    }
    for (int form : {0, 1, 2}) {
        int kind = secUtils_getEncodedCertType(form, exact.data(), n, "pw");
        if (kind > 2 && form == 0)
            abort();
    }
    CertCopy *c = createCertCopyFromDer(exact.data(), n);
    if (c != nullptr) {
        const char *t = nullptr;
        for (auto get : {getVersion, getSerialNumber, getSignatureAlgorithm, getValidUTCStartDate, getValidUTCEndDate,
                         getPublicKeyInfo, getIssuerID, getSubjectID, getSignature, getSubjAltNameExt})
            if (get(c, &t) > 0 && (t == nullptr || strchr(t, '<') != nullptr))
                abort(); // a present text is escaped
        for (int k = 0; k < 10; k++)
            getUnknownExt(c, &t, k);
        for (int issuer = 0; issuer < 2; issuer++) {
            if (getCommonName(c, &t, issuer) > 0 && strchr(t, '<') != nullptr)
                abort();
            for (int k = 0; k < 5; k++)
                getUnknownNameFields(c, &t, k, issuer);
        }
        deleteCertCopy(c);
    }
    return 0;
}
