// cm:Export: the identity certificate as DER, or with its private key as a PKCS#12 file under
// the password when the key may be exported; Base64 of it.
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "secCert.h"
#include "secCertItems.h"

// The Base64 text of the export into out ("" when the conversion gave nothing): 0, or -1 when
// the password is refused or memory runs out.
int exportCertificate(const char *givenPassword, std::string *out, bool *refused)
{
    *refused = false;
    char password[kCmPasswordMax + 1];
    snprintf(password, sizeof password, "%s", givenPassword);
    unsigned char *buffer = (unsigned char *)calloc(1, kCmTextMax + 1);
    if (buffer == nullptr)
        return -1;
    int length = 0;
    if (dmGetUint32Or(mirlKeySSLCanExportPrivateKey, 0, 0) != 0) {
        if (password[0] == '\0') { // no key leaves the card without a password
            *refused = true;
            free(buffer);
            return -1;
        }
        length = secUtils_convertASN1ToPKCS12(mirlKeySSLCertificate, mirlKeySSLKeys, password, buffer);
    } else {
        std::vector<unsigned char> der;
        length = secItemRead(mirlKeySSLCertificate, kCmDerMax, &der);
        if (length > 0)
            memcpy(buffer, der.data(), (size_t)length);
    }
    OPENSSL_cleanse(password, sizeof password);
    out->clear();
    if (length > 0 && length <= kCmDerMax)
        *out = cmEncodeBase64(buffer, (size_t)length);
    if (out->size() > (size_t)kCmTextMax)
        out->clear();
    OPENSSL_cleanse(buffer, kCmTextMax + 1);
    free(buffer);
    return 0;
}

int cm__Export(struct soap *soap, const SoapBody &request)
{
    std::string password = request.value("ExportCertData/Password");
    std::string text;
    bool refused = false;
    int rc = exportCertificate(password.c_str(), &text, &refused);
    OPENSSL_cleanse(&password[0], password.size());
    if (rc != 0)
        return cmServerFaultHandle(soap, kCmService, refused ? kCmFailure : nullptr);
    // the element's content is itself Base64: the client decodes twice
    std::string reply = "<cm:ExportCertResponse>";
    soapXmlElement(reply, "Certificate", cmEncodeBase64((const unsigned char *)text.data(), text.size()).c_str());
    reply += "<ExportPrivateKey>false</ExportPrivateKey></cm:ExportCertResponse>";
    return soapReplyRaw(soap, reply.c_str());
}
