// The card's data contract (zv:Netvora) from the described values.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "wsCpUtils.h"
#include "wsText.h"
#include "wsUtil.h"

namespace {

const char kNs[] = WS_VENDOR_NS_BASE "/schemas/qvimaging/con/";

// The contract's text, with its children.
struct Out : WsTextOut {
    using WsTextOut::WsTextOut;
    // One child, preceded by a blank, its text escaped.
    void child(const char *name, const char *value)
    {
        char escaped[1600 + 6];
        wsUtilStringOut(value, escaped, 1600);
        add(" <%s>%s</%s>", name, escaped, name);
    }
};

void ipv6Text(const uint8_t *address, char *out, size_t size)
{
    if (inet_ntop(AF_INET6, address, out, (socklen_t)size) == nullptr)
        snprintf(out, size, "::");
}

void fqdn(const char *host, const char *domain, char *out, size_t size)
{
    if (domain[0] == '\0')
        snprintf(out, size, "%s", host);
    else
        snprintf(out, size, "%s.%s", host, domain);
}

} // namespace

int wsCpFormatContract(const WsCpValues *v, char *out, size_t size)
{
    if (v == nullptr || out == nullptr || size == 0)
        return -1;
    Out o(out, size);
    bool online = v->networkState == cWsCpNetworkOnline;
    o.add(
        "<zv:Netvora xsi:schemaLocation=\"%sservice/netvora/2011/08/10 Netvora.xsd\" xmlns:dd=\"%sdictionaries/1.0/\" "
        "xmlns:dd2=\"%sdictionaries/2008/10/10\" xmlns:zv=\"%sservice/netvora/2011/08/10\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">",
        kNs, kNs, kNs, kNs);
    char t[600];
    snprintf(t, sizeof t, "%02X%02X%02X%02X%02X%02X", v->mac[0], v->mac[1], v->mac[2], v->mac[3], v->mac[4], v->mac[5]);
    o.child("dd:MacAddress", t);
    snprintf(t, sizeof t, "QV Netvora %s", v->partNumber);
    o.child("zv:ModelName", t);
    o.child("zv:InterfaceType", "Zvk");
    o.child("zv:AirPrint", v->airPrint == 1 ? "enabled" : "disabled");
    o.child("zv:WebScan", "");
    o.child("zv:SecureWebScan", "");
    o.child("zv:AirPrintName", v->airPrintName);
    o.child("zv:Wireless", "disabled");
    o.child("zv:Ssid", "");
    o.child("dd2:Hostname", v->hostName);
    fqdn(v->hostName, v->domainV4, t, sizeof t);
    o.child("zv:FullyQualifiedDomainNameV4", t);
    fqdn(v->hostName, v->domainV6, t, sizeof t);
    o.child("zv:FullyQualifiedDomainNameV6", t);
    struct in_addr in;
    in.s_addr = online ? v->ipv4 : 0;
    if (inet_ntop(AF_INET, &in, t, sizeof t) == nullptr)
        snprintf(t, sizeof t, "0.0.0.0");
    o.child("dd:IPv4Address", t);
    static const uint8_t kZero[16] = {};
    bool v6 = online && (v->protocols & cWsCpIpv6On) != 0;
    for (const uint8_t *a : v->ipv6) {
        ipv6Text(v6 ? a : kZero, t, sizeof t);
        o.child("dd:IPv6Address", t);
    }
    o.child("zv:ProxyServerAddress", v->proxyServer);
    snprintf(t, sizeof t, "%u", (unsigned)v->proxyPort);
    o.child("zv:ProxyServerPort", t);
    o.child("zv:ProxyServerUserName", v->proxyUser);
    o.child("zv:ProxyServerPassword", v->proxyPassword);
    o.child("zv:ProxyServerExclusionList", v->proxyExclusions);
    o.child("zv:IsPellorSupported", "true");
    o.child("zv:Wpa2Passphrase", "");
    o.child("zv:InterfaceState", online ? "online" : "offline");
    o.child("zv:NumWirelessClients", "0");
    o.child("zv:MaxWirelessClients", "0");
    o.child("zv:HideWpa2PassPhrase", "");
    o.add(" </zv:Netvora>");
    return o.fits ? (int)o.length : -1;
}
