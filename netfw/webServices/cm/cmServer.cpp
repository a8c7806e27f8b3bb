// The SOAP side of the certificate-management service: its namespaces, the dispatch of a
// request by its body element, the access check, the faults, and what the operations share.
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>

#include "bsiLib.h"
#include "cmInternal.h"
#include "cmService.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "secCert.h"
#include "soapH.h"
#include "vslTaskLib.h"

// Takes a request from its first body element to a reply or fault, using one table that pairs
// element names with the functions that run them. cmServerSoapServe matches the element, reads the
// body into a SoapBody and answers the two session calls; the other operations, Renew excepted,
// run only after cmCheckAccess. The remaining helpers decode certificate text, post requests
// through the data manager and build replies. The decoding and posting helpers report failure as
// false or -1 and send no fault themselves.
const char kCmOnlyAdmin[] = "Only Admin can perform certificate operations";
const char kCmFailure[] = "Failure";

namespace {

const char kEnvelope11[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kEncoding11[] = "http://schemas.xmlsoap.org/soap/encoding/";

struct Operation {
    const char *tag;
    int (*run)(struct soap *, const SoapBody &);
};
const Operation kOperations[] = {
    {"cm:GetCerts", cm__GetCerts},
    {"cm:Delete", cm__Delete},
    {"cm:Export", cm__Export},
    {"cm:Import", cm__Import},
    {"cm:InstallCACert", cm__InstallCACert},
    {"cm:InstallZVCert", cm__InstallZVCert},
    {"cm:CreateCSR", cm__CreateCSR},
    {"cm:Update", cm__Update},
    {"cm:Renew", cm__Renew},
};

} // namespace

const struct Namespace *cmServerNamespaces(void)
{
    // Static, because the table is returned by pointer and its cm row points into this buffer.
    static char cm[192];
    static struct Namespace table[] = {
        {"SOAP-ENV", kEnvelope11, "http://www.w3.org/*/soap-envelope", nullptr},
        {"SOAP-ENC", kEncoding11, "http://www.w3.org/*/soap-encoding", nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
        {"bsi", nullptr, nullptr, nullptr},
        {"cm", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    // An empty buffer marks the first call. Indexes 4 and 5 are the bsi and cm rows, so inserting
    // a row above them means changing these numbers.
    if (cm[0] == '\0') {
        snprintf(cm, sizeof cm, "%s/schemas/qvimaging/con/cm/1.0/", CM_VENDOR_NS_BASE);
        table[4].ns = bsiNamespace();
        table[5].ns = cm;
    }
    return table;
}

int cmServerSoapServe(struct soap *soap)
{
    soap_clr_imode(soap, SOAP_XML_STRICT); // header elements of other services are let be
    if (soap_peek_element(soap) != SOAP_OK)
        return soap->error;
    const char *tag = soap->tag;
    bool start = soap_match_tag(soap, tag, "bsi:StartSession") == SOAP_OK;
    bool end = soap_match_tag(soap, tag, "bsi:EndSession") == SOAP_OK;
    const Operation *operation = nullptr;
    for (const Operation &o : kOperations)
        if (soap_match_tag(soap, tag, o.tag) == SOAP_OK)
            operation = &o;
    if (!start && !end && operation == nullptr)
        return soap->error = SOAP_NO_METHOD;
    SoapBody body;
    if (soapBodyRead(soap, &body) != SOAP_OK)
        return soap->error;
    // The session calls come before the access check: a client sending StartSession has no session
    // yet.
    if (start)
        return bsi__StartSession(soap, body, taskIdSelf());
    if (end)
        return bsi__EndSession(soap);
    // Renew only sends an empty reply and needs neither session nor role; an operation added to
    // the table gets the check without further code.
    if (operation->run != cm__Renew) {
        int rc = cmCheckAccess(soap);
        if (rc != SOAP_OK)
            return rc;
    }
    return operation->run(soap, body);
}

int cmCheckAccess(struct soap *soap)
{
    // The session is tested first, so a caller without one gets the session fault and never
    // reaches the role test.
    if (bsiLibIsValidSession(soap) != kBsiOk)
        return bsiLibFaultHandle(soap, kBsiNoSession);
    if (bsiLibGetRole(soap) != eRoleAdmin)
        return cmServerFaultHandle(soap, kCmService, kCmOnlyAdmin);
    return SOAP_OK;
}

int cmServerFaultHandle(struct soap *soap, int code, const char *text)
{
    // A code with no case below keeps these three defaults.
    const char *prefix = "cm", *description = "cm Undefined Exception", *name = "ServiceException";
    switch (code) {
    case kCmXPath:
    case kCmXPathOther: description = "XPath Exception", name = "XPathException"; break;
    case kCmService: description = "Service Exception"; break;
    case kCmSession: prefix = "bsi", description = "Session Exception", name = "SessionException"; break;
    default: break;
    }
    return bsiLibSendFault(soap, description, prefix, name, text);
}

bool cmDecodeBase64(const std::string &text, std::string *out, size_t max)
{
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    // Four characters give three bytes, of which padding may take two, hence max + 2 here and the
    // exact test after decoding. With max 1, "QQ==" counts as 3, passes and yields one byte.
    if (compact.size() % 4 != 0 || compact.size() / 4 * 3 > max + 2)
        return false;
    std::string decoded(compact.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock((unsigned char *)&decoded[0], (const unsigned char *)compact.data(), (int)compact.size());
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes: for "QQ==" it returns 3, pad is 2 and one byte
    // remains.
    size_t pad = 0;
    if (!compact.empty() && compact.back() == '=')
        pad = compact.size() >= 2 && compact[compact.size() - 2] == '=' ? 2 : 1;
    decoded.resize((size_t)n - pad);
    if (decoded.size() > max)
        return false;
    *out = std::move(decoded);
    return true;
}

std::string cmEncodeBase64(const unsigned char *bytes, size_t length)
{
    // The extra byte holds the terminator that EVP_EncodeBlock writes but does not count: one
    // input byte needs 4 + 1, and the resize keeps 4.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char *)&out[0], bytes, (int)length);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

int cmReplyResult(struct soap *soap, const char *tag, const char *result)
{
    std::string reply = std::string("<cm:") + tag + "Response>";
    soapXmlElement(reply, (std::string("cm:") + tag + "Result").c_str(), result);
    reply += std::string("</cm:") + tag + "Response>";
    return soapReplyRaw(soap, reply.c_str());
}

bool cmBoolean(const char *text) { return strcmp(text, "true") == 0 || strcmp(text, "1") == 0; }

int cmCertReqType(const char *text)
{
    // The namespace prefix is dropped unchecked, so "x:Cert-CA" and "Cert-CA" both give 2, the
    // index in kTypes.
    const char *local = strchr(text, ':') != nullptr ? strchr(text, ':') + 1 : text;
    static const char *const kTypes[] = {"Cert-Any", "Cert-ZV", "Cert-CA"};
    for (int i = 0; i < 3; i++)
        if (strcmp(local, kTypes[i]) == 0)
            return i;
    return -1;
}

int cmPostRequest(uint32_t code)
{
    SecurityRequest request = {code, 0};
    return dmSetStruct(mirlKeySecurityRequest, &request, sizeof request, 0) >= 0 ? 0 : -1;
}

int cmPostCertificate(uint32_t key, const unsigned char *der, int length, uint32_t code, int exportable)
{
    // A negative exportable leaves the stored flag untouched; otherwise it is written before the
    // request is posted.
    if (exportable >= 0 && dmSetUint32(mirlKeySSLCanExportPrivateKey, (uint32_t)exportable, 0) < 0)
        return -1;
    DM_LIST_ID list = nullptr;
    if (dmListCreate(&list) < 0)
        return -1;
    SecurityRequest request = {code, 0};
    int count = 0;
    // The certificate and its request code are set by one dmListSet call, which is skipped if
    // either add fails.
    bool ok = dmListAddUniCode(list, key, (unsigned char *)der, (uint32_t)length, 0) >= 0 &&
              dmListAddStruct(list, mirlKeySecurityRequest, &request, sizeof request, 0) >= 0 &&
              dmListSet(list, &count) >= 0;
    dmListDestroy(list);
    return ok ? 0 : -1;
}

int cmCertificateDer(const SoapBody &request, unsigned char *der, int size)
{
    const char *paths[] = {"InstallZVCertData/Certificate", "InstallCACertData/Certificate"};
    const std::string *text = nullptr;
    // The first path present wins, so ZV data is taken when a request holds both.
    for (const char *p : paths)
        if (text == nullptr)
            text = request.text(p);
    std::string pem;
    if (text == nullptr || !cmDecodeBase64(*text, &pem, (size_t)kCmTextMax) || pem.empty() || (int)pem.size() > size)
        return -1;
    // The conversion works in place: the buffer goes in holding PEM text and is used afterwards as
    // n bytes of DER.
    memset(der, 0, (size_t)size);
    memcpy(der, pem.data(), pem.size());
    int n = secUtils_convertPEMToASN1(der, size);
    return n >= 1 && n <= kCmTextMax ? n : -1;
}

int cmInstallCertificate(const SoapBody &request, const char *typePath, uint32_t key, uint32_t code, int exportable)
{
    // Only "Cert-CA" is index 2; "Cert-ZV" and "Cert-Any" are refused here.
    if (cmCertReqType(request.value(typePath)) != 2)
        return -1;
    unsigned char *der = (unsigned char *)calloc(1, kCmTextMax);
    if (der == nullptr)
        return -1;
    int length = cmCertificateDer(request, der, kCmTextMax);
    int rc = -1;
    // The key's validation runs before posting, so a refused certificate changes neither the
    // export flag nor the request.
    if (length > 0 && dmValidateUniCode(key, der, (uint32_t)length, 0) >= 0)
        rc = cmPostCertificate(key, der, length, code, exportable);
    free(der);
    return rc;
}
