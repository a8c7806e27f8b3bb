// The namespace tables of the dispatcher and of the event messages.
#include "wsNamespaces.h"

#include <stdio.h>

#include "soapH.h"
#include "wsUtil.h"

#ifndef WS_VENDOR_NS_BASE
#error "WS_VENDOR_NS_BASE names the vendor namespace base (the build's setting)"
#endif

namespace {

char g_qvprt[192];

const char kEnvelope[] = "http://www.w3.org/2003/05/soap-envelope";
const char kEncoding[] = "http://www.w3.org/2003/05/soap-encoding";
const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kXsd[] = "http://www.w3.org/2001/XMLSchema";
const char kWsa[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char kWse[] = "http://schemas.xmlsoap.org/ws/2004/08/eventing";
const char kWprt[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";

const char *qvprt()
{
    if (g_qvprt[0] == '\0')
        snprintf(g_qvprt, sizeof g_qvprt, "%s/schemas/qvimaging/con/qvprt/2014/08/22", WS_VENDOR_NS_BASE);
    return g_qvprt;
}

} // namespace

extern "C" {
const char wsaNamespace[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char wsaFaultAction[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/fault";
}

// The runtime's default table, installed by every initialisation; the services install theirs.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", kEnvelope, kEnvelope, nullptr},
    {"SOAP-ENC", kEncoding, kEncoding, nullptr},
    {"xsi", kXsi, "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", kXsd, "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", kWsa, nullptr, nullptr},
    {"wse", kWse, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

struct Namespace *wsDispatcherNamespaces(void)
{
    static struct Namespace table[] = {
        {"SOAP-ENV", kEnvelope, kEnvelope, nullptr},
        {"SOAP-ENC", kEncoding, kEncoding, nullptr},
        {"xsi", kXsi, "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", kXsd, "http://www.w3.org/*/XMLSchema", nullptr},
        {"wsa", kWsa, nullptr, nullptr},
        {"wst", "http://schemas.xmlsoap.org/ws/2004/09/transfer", nullptr, nullptr},
        {"wprt", kWprt, nullptr, nullptr},
        {"wse", kWse, nullptr, nullptr},
        {"mex", "http://schemas.xmlsoap.org/ws/2004/09/mex", nullptr, nullptr},
        {"wsdp", "http://schemas.xmlsoap.org/ws/2006/02/devprof", nullptr, nullptr},
        {"PNPX", "http://schemas.microsoft.com/windows/pnpx/2005/10", nullptr, nullptr},
        {"UNS1", "http://schemas.microsoft.com/windows/test/testdevice/11/2005", nullptr, nullptr},
        {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},
        {"xmime", "http://www.w3.org/2004/11/xmlmime", nullptr, nullptr},
        {"qvprt", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    table[14].ns = qvprt();
    return table;
}

struct Namespace *wsEventNamespaces(void)
{
    static struct Namespace table[] = {
        {"SOAP-ENV", kEnvelope, "http://www.w3.org/*/soap-envelope", nullptr},
        {"SOAP-ENC", kEncoding, "http://www.w3.org/*/soap-encoding", nullptr},
        {"xsi", kXsi, "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", kXsd, "http://www.w3.org/*/XMLSchema", nullptr},
        {"wsa", kWsa, nullptr, nullptr},
        {"wse", kWse, nullptr, nullptr},
        {"wprt", kWprt, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

const char *wsVendorNamespaceBase(void) { return WS_VENDOR_NS_BASE; }
