// The SOAP side of the device-management service: its namespaces, the accepted XPaths and
// prefix map, the dispatch by body element, ixa:GetData and the faults.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bsiLib.h"
#include "ixaService.h"
#include "soapBody.h"
#include "soapH.h"
#include "vslTaskLib.h"
#include "xdmLib.h"

namespace {

// Answers the service's SOAP requests: ixaServerSoapServe peeks at the first body element, picks
// one of four operations by its qualified tag, reads the body into a SoapBody and passes it on.
// The session operations go to the bsi functions, while getData and setData check the session,
// call the xdm library with the caller's role and wrap its answer in a response element. Two
// constant tables decide which XPaths and prefix pairs are accepted. The negative codes select the
// fault that faultHandle sends.
constexpr int kPrefixMap = -12, kXPath = -10, kService = -3, kSession = -2;

const char *base() { return IXA_VENDOR_NS_BASE; }

struct Xpath {
    const char *path;
    int ticketPath; // xdmLibGet's path
};
// Compared as strings, not evaluated: each accepted spelling needs a row of its own.
// "/xdm:Device/xdm:Configuration" is listed and gives 2, while "/Device/Configuration" is not and
// is refused.
const Xpath kXpaths[] = {
    {"/descendant::*", 6},
    {"/descendant-or-self::*", 6},
    {"/Device/descendant-or-self::*", 6},
    {"xdm:Device/descendant-or-self::*", 6},
    {"*", 6},
    {"/Device/Configuration/descendant-or-self::*", 2},
    {"/xdm:Device/xdm:Configuration", 2},
    {"/xdm:Device/xdm:Configuration/descendant-or-self::*", 2},
    {"/Device/Information/descendant-or-self::*", 1},
    {"/xdm:Device/xdm:Information/descendant-or-self::*", 1},
    {"/Device/Metrics/descendant-or-self::*", 3},
    {"/xdm:Device/xdm:Metrics/descendant-or-self::*", 3},
    {"/Device/Services/descendant-or-self::*", 4},
    {"/xdm:Device/xdm:Services/descendant-or-self::*", 4},
    {"/Device/Status/descendant-or-self::*", 5},
    {"/xdm:Device/xdm:Status/descendant-or-self::*", 5},
};

struct Prefix {
    const char *prefix;
    const char *path; // behind the vendor base; null: the url is whole
    const char *url;
};
// Each row sets exactly one of path and url. Trailing slashes are part of the match: the xdm path
// ends in one, the bsi path does not.
const Prefix kPrefixes[] = {
    {"dd", "/schemas/qvimaging/con/dictionaries/1.0/", nullptr},
    {"xdm", "/schemas/qvimaging/con/xdm/1.1/", nullptr},
    {"ixa", "/schemas/qvimaging/con/ixa/2.1/", nullptr},
    {"xsi", nullptr, "http://www.w3.org/2001/XMLSchema-instance"},
    {"bsi", "/schemas/qvimaging/con/bsi/2003/08/21", nullptr},
    {"wsdl", nullptr, "http://schemas.xmlsoap.org/wsdl/"},
    {"ipsec", "/schemas/qvimaging/con/ipsec/2006/08/14", nullptr},
    {"tt", "/schemas/qvimaging/con/capabilities/1.1/", nullptr},
    {"ixasi", "/schemas/qvimaging/con/ixa-setIntent/2.1/", nullptr},
    {"ixasc", "/schemas/qvimaging/con/ixa-setCap/2.1/", nullptr},
    {"xs", nullptr, "http://www.w3.org/2001/XMLSchema"},
    {"pwg", "/schemas/qvimaging/con/pwg/sm/1.0/", nullptr},
};

int faultHandle(struct soap *soap, int code, const char *text)
{
    // These defaults answer an unlisted code; kService changes only the description, and kSession
    // also moves the fault name to the bsi prefix.
    const char *prefix = "ixa", *description = "IXA Undefined Exception", *name = "ServiceException";
    switch (code) {
    case kPrefixMap: description = "Prefix map error", name = "PrefixMap"; break;
    case kXPath: description = "XPath Exception", name = "XPathException"; break;
    case kService: description = "Service Exception"; break;
    case kSession: prefix = "bsi", description = "Session Exception", name = "SessionException"; break;
    default: break;
    }
    return bsiLibSendFault(soap, description, prefix, name, text);
}

// The prefix map items of the request: every Prefixes/* pair accepted (an empty list passes).
bool prefixesAccepted(const SoapBody &request)
{
    // the reader keeps the first item of a name: one item is checked as given, more as a list
    const std::string *prefix = request.text("Prefixes/PrefixMap-t/Prefix");
    if (prefix == nullptr)
        prefix = request.text("Prefixes/item/Prefix");
    // Without a Prefix the request passes only if it has no item either; an item lacking its
    // Prefix is refused.
    if (prefix == nullptr)
        return request.text("Prefixes/PrefixMap-t") == nullptr && request.text("Prefixes/item") == nullptr;
    const std::string *url = request.text("Prefixes/PrefixMap-t/URL");
    if (url == nullptr)
        url = request.text("Prefixes/item/URL");
    return url != nullptr && ixaPrefixAccepted(prefix->c_str(), url->c_str());
}

int getData(struct soap *soap, const SoapBody &request)
{
    // Checked first, so a request without a valid session gets the session fault whatever its path
    // or prefixes.
    if (bsiLibIsValidSession(soap) != kBsiOk)
        return bsiLibFaultHandle(soap, kBsiNoSession);
    int path = ixaXpathPath(request.value("Path"));
    if (path < 0)
        return faultHandle(soap, kXPath, nullptr);
    if (!prefixesAccepted(request))
        return faultHandle(soap, kPrefixMap, "Prefix Map Error");
    // Filled by xdmLibGet and freed here on both ways out, after an error as well; the reply holds
    // its own text by the time of the free.
    char *answer = nullptr;
    int rc = xdmLibGet(bsiLibGetRole(soap), path, &answer);
    if (rc < 0) {
        free(answer);
        return faultHandle(soap, kService, nullptr);
    }
    std::string reply = "<ixa:GetDataResponse>";
    // A null answer gives a response without a result element; setData writes an empty result
    // element in that case.
    if (answer != nullptr)
        soapXmlElement(reply, "ixa:GetDataResult", answer);
    reply += "</ixa:GetDataResponse>";
    free(answer);
    return soapReplyRaw(soap, reply.c_str());
}

int setData(struct soap *soap, const SoapBody &request)
{
    if (bsiLibIsValidSession(soap) != kBsiOk)
        return bsiLibFaultHandle(soap, kBsiNoSession);
    const std::string *ticket = request.text("XDM_Document");
    const char *details = request.value("ResultsDetails");
    // "true" and "1" are the two true forms of an XML Schema boolean; a missing element or another
    // spelling such as "TRUE" counts as false.
    bool wanted = details != nullptr && (strcmp(details, "true") == 0 || strcmp(details, "1") == 0);
    char *answer = nullptr;
    int rc = xdmLibSet(bsiLibGetRole(soap), wanted ? 1 : 0, ticket != nullptr ? ticket->c_str() : nullptr, &answer);
    if (rc < 0) {
        // The reason is copied, cut to 49 characters, because answer is freed before the fault is
        // sent; an empty reason is passed as null.
        char reason[50];
        snprintf(reason, sizeof reason, "%s", answer != nullptr ? answer : "");
        free(answer);
        return faultHandle(soap, kService, reason[0] != '\0' ? reason : nullptr);
    }
    std::string reply = "<ixa:SetDataResponse>";
    soapXmlElement(reply, "ixa:SetDataResult", answer != nullptr ? answer : "");
    reply += "</ixa:SetDataResponse>";
    free(answer);
    return soapReplyRaw(soap, reply.c_str());
}

} // namespace

int ixaXpathPath(const char *xpath)
{
    for (const Xpath &x : kXpaths)
        if (xpath != nullptr && strcmp(xpath, x.path) == 0)
            return x.ticketPath;
    return -1;
}

bool ixaPrefixAccepted(const char *prefix, const char *url)
{
    for (const Prefix &p : kPrefixes) {
        if (strcmp(prefix, p.prefix) != 0)
            continue;
        if (p.url != nullptr)
            return strcmp(url, p.url) == 0;
        // The URL must begin with the vendor base and its rest must equal the row's path. url + n
        // is read only after the first n characters matched, so it stays inside the string.
        size_t n = strlen(base());
        return strncmp(url, base(), n) == 0 && strcmp(url + n, p.path) == 0;
    }
    return false;
}

const struct Namespace *ixaServerNamespaces(void)
{
    static char ixa[192];
    static struct Namespace table[] = {
        {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
        {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
        {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
        {"wse", "http://schemas.xmlsoap.org/ws/2004/08/eventing", nullptr, nullptr},
        {"ixa", nullptr, nullptr, nullptr},
        {"bsi", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    // Both URIs come from calls, so they are filled in on the first call, and a non-empty buffer
    // marks that as done. The indices 6 and 7 are the ixa and bsi rows and have to move with them.
    if (ixa[0] == '\0') {
        snprintf(ixa, sizeof ixa, "%s/schemas/qvimaging/con/ixa/2.1/", base());
        table[6].ns = ixa;
        table[7].ns = bsiNamespace();
    }
    return table;
}

int ixaServerSoapServe(struct soap *soap)
{
    soap_clr_imode(soap, SOAP_XML_STRICT); // header elements of other services are let be
    // Peeking leaves the element in place for soapBodyRead.
    if (soap_peek_element(soap) != SOAP_OK)
        return soap->error;
    const char *tag = soap->tag;
    // The four tests come before soapBodyRead, as reading the body moves soap->tag on to other
    // elements. The match goes by namespace, so a client may use prefixes of its own.
    bool start = soap_match_tag(soap, tag, "bsi:StartSession") == SOAP_OK;
    bool end = soap_match_tag(soap, tag, "bsi:EndSession") == SOAP_OK;
    bool get = soap_match_tag(soap, tag, "ixa:GetData") == SOAP_OK;
    bool set = soap_match_tag(soap, tag, "ixa:SetData") == SOAP_OK;
    if (!start && !end && !get && !set)
        return soap->error = SOAP_NO_METHOD;
    SoapBody body;
    if (soapBodyRead(soap, &body) != SOAP_OK)
        return soap->error;
    if (start)
        return bsi__StartSession(soap, body, taskIdSelf());
    if (end)
        return bsi__EndSession(soap);
    if (set)
        return setData(soap, body);
    return getData(soap, body);
}
