// The card's addresses as page text: IPv4 addresses, the MAC address, the client's address,
// domain names, the stack states and the IPv6 address and default-router tables.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "ewsPage.h"
#include "ipv6Info.h"
#include "qvApi.h"
#include "sockLib.h"
#include "tmLib.h"
#include "qvUtilLib.h"
#include "vslPeriph.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiPredicates.h"

namespace {

constexpr uint32_t kIPv4Up = 0x08, kIPv6Up = 0x20;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kAddressRecords = 7, kRouterRecords = 20;
constexpr int kNlsNotSpecified = 69, kNlsEnabled = 51, kNlsDisabled = 52, kNlsInfinite = 4691;
constexpr int kNlsKindOther = 4666;
constexpr int kNlsKind[] = {0, 280, 4692, 4685, 160};
constexpr const char kEmptyTwo[] = "<tr><td>&nbsp;</td><td>&nbsp;</td></tr>";
constexpr const char kEmptyFive[] =
    "<tr><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>";

// The IPv6 manager's records are the pages' records.
static_assert(sizeof(WebuiIpv6Record) == sizeof(qvIPv6Info_t), "address record");
static_assert(offsetof(WebuiIpv6Record, prefixLength) == offsetof(qvIPv6Info_t, info.addr.prefixLen), "prefix");
static_assert(offsetof(WebuiIpv6Record, inUse) == offsetof(qvIPv6Info_t, info.state), "in use");
static_assert(offsetof(WebuiIpv6Record, kind) == offsetof(qvIPv6Info_t, info.kind), "kind");
static_assert(offsetof(WebuiIpv6Record, preferred) == offsetof(qvIPv6Info_t, preferred), "preferred");
static_assert(offsetof(WebuiIpv6Record, valid) == offsetof(qvIPv6Info_t, valid), "valid");
static_assert(sizeof(WebuiIpv6Router) == sizeof(qvIPv6RouterInfo_t), "router record");
static_assert(offsetof(WebuiIpv6Router, lifetime) == offsetof(qvIPv6RouterInfo_t, lifetime), "lifetime");
static_assert(offsetof(WebuiIpv6Router, interfaceName) == offsetof(qvIPv6RouterInfo_t, ifName), "name");
static_assert(sizeof(qvInaddr6p_t) == 20, "prefix record");

int cardAddresses(void *buffer, int size) { return ipv6GetIPv6Info(static_cast<qvIPv6Info_t *>(buffer), size); }
int cardRouters(void *buffer, int size)
{
    return ipv6GetIPv6RouterInfo(static_cast<qvIPv6RouterInfo_t *>(buffer), size);
}
int cardPrefixes(void *buffer, int size) { return ipv6GetIPv6PrefixInfo(static_cast<qvInaddr6p_t *>(buffer), size); }

// A bounded table text: pieces go in while they fit; fixed markup that does not fit ends it.
struct Table {
    char *out;
    size_t size, used = 0;
    bool full = false;
    Table(char *o, size_t s) : out(o), size(s) { out[0] = 0; }
    bool fits(const char *t) const { return used + strlen(t) + 1 <= size; }
    // Markup: when it does not fit the table ends.
    void mark(const char *t)
    {
        if (full || !fits(t)) {
            full = true;
            return;
        }
        size_t n = strlen(t);
        memcpy(out + used, t, n + 1);
        used += n;
    }
    // A value: added only when it fits.
    void value(const char *t)
    {
        if (!full && fits(t))
            mark(t);
    }
};

// The records of the reader (count by the bytes it filled; out of range: none).
template <typename R> int records(WebuiIpv6Reader reader, R *into, int most)
{
    memset(into, 0, sizeof(R) * (size_t)most);
    int bytes = reader != nullptr ? reader(into, (int)(sizeof(R) * (size_t)most)) : -1;
    if (bytes < (int)sizeof(R) || bytes > (int)(sizeof(R) * (size_t)most))
        return 0;
    return bytes / (int)sizeof(R);
}

// Rows of the in-use addresses of one kind.
char *kindTable(char *out, size_t size, uint8_t kind, const char *centred)
{
    WebuiIpv6Record r[kAddressRecords];
    int n = records(webuiIpv6AddressReader, r, kAddressRecords);
    Table t(out, size);
    int rows = 0;
    for (int i = 0; i < n; i++) {
        if (r[i].inUse == 0 || r[i].kind != kind)
            continue;
        char text[64] = "", prefix[8];
        qvInet_ntop(RTOS_AF_INET6, r[i].address, text, sizeof text);
        snprintf(prefix, sizeof prefix, "%u", r[i].prefixLength);
        t.mark("<tr>");
        t.mark("<td class=\"if\" >");
        t.value(text);
        t.mark("</td>");
        t.mark(centred);
        t.value(prefix);
        t.mark("</td>");
        t.mark("</tr>");
        rows++;
    }
    if (rows == 0)
        snprintf(out, size, "%s", kEmptyTwo);
    return out;
}

char *nlsResult(EwsContext_s *context, int id) { return zvwebGetNlsStr(context, id); }

} // namespace

extern "C" {

WebuiIpv6Reader webuiIpv6AddressReader = cardAddresses;
WebuiIpv6Reader webuiIpv6RouterReader = cardRouters;
WebuiIpv6Reader webuiIpv6PrefixReader = cardPrefixes;

char *getIPAddress(EwsContext_s *context, uint32_t key)
{
    static char text[18];
    uint8_t a[4] = {};
    if (qvNgDataGet(key, QV_DATA_IPADDR, a, sizeof a) < 0 || (a[0] | a[1] | a[2] | a[3]) == 0)
        return zvwebGetNlsStrBuf(context, kNlsNotSpecified, strNlsBuf);
    snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

char *getIPAddressBuf(char *buf, int)
{
    if (buf == nullptr)
        return nullptr;
    buf[0] = 0;
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    if (qvUtilGetStrValue(session, mirlKeyTcpConfigIP, buf, 18, 0) != 0)
        buf[0] = 0;
    if (session != nullptr)
        tmAbort(session);
    return buf;
}

static char *macOf(uint32_t key, char *text)
{
    uint8_t m[6] = {};
    if (qvNgDataGet(key, QV_DATA_STRUCT, m, sizeof m) < 0)
        memset(m, 0, sizeof m);
    snprintf(text, 13, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

char *getMacAddr(void)
{
    static char text[13];
    return macOf(IsLAAFeatureAvailable() ? cKeyFpFactoryAddress : cKeyFpMacAddress, text);
}

char *getMacAddr2(void)
{
    static char text[13];
    return macOf(cKeyFpMacAddress, text);
}

char *getClientIPAddr(EwsContext_s *context)
{
    static char text[46];
    memset(text, 0, sizeof text);
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return text;
    if (c->peer.ss_family == RTOS_AF_INET) {
        const auto *in = (const struct rtos_sockaddr_in *)&c->peer;
        qvInet_ntop(RTOS_AF_INET, &in->sin_addr, text, sizeof text);
    } else if (c->peer.ss_family == RTOS_AF_INET6) {
        const auto *in6 = (const struct rtos_sockaddr_in6 *)&c->peer;
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(in6->sin6_addr.s6_bytes, mapped, 12) == 0)
            qvInet_ntop(RTOS_AF_INET, in6->sin6_addr.s6_bytes + 12, text, sizeof text);
        else
            qvInet_ntop(RTOS_AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

char *webDname(uint32_t key)
{
    static char text[291];
    char host[33] = "", domain[258] = "";
    if (qvNgDataGet(key, QV_DATA_STRING, domain, sizeof domain - 1) < 0 || domain[0] == 0)
        return nullptr;
    if (qvNgDataGet(mirlKeyTcpConfigSysName, QV_DATA_STRING, host, sizeof host - 1) < 0)
        host[0] = 0;
    snprintf(text, sizeof text, "%s.%s", host, domain);
    return text;
}

static uint32_t stackState(void)
{
    uint32_t v = 0;
    return qvNgDataGet(cKeySuProtoStateExt, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

char *webIpv4(EwsContext_s *context) { return nlsResult(context, stackState() & kIPv4Up ? kNlsEnabled : kNlsDisabled); }
char *webIpv6(EwsContext_s *context) { return nlsResult(context, stackState() & kIPv6Up ? kNlsEnabled : kNlsDisabled); }

char *getAddrDetails(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    return c != nullptr ? c->localAddress : nullptr;
}

int isIPv6AddressExists(const char *text)
{
    static char last[257];
    if (text == nullptr)
        return 0;
    WebuiIpv6Record r[kAddressRecords];
    int n = records(webuiIpv6AddressReader, r, kAddressRecords);
    for (int i = 0; i < n; i++) {
        if (r[i].inUse == 0 || r[i].kind < 1 || r[i].kind > 3)
            continue;
        qvInet_ntop(RTOS_AF_INET6, r[i].address, last, sizeof last);
        if (strcmp(last, text) == 0)
            return 1;
    }
    return 0;
}

char *getLinkLocal(void)
{
    static char out[256];
    return kindTable(out, sizeof out, 1, "<td class=\"if\" align= \"center\" >");
}

char *getStateless(void)
{
    static char out[1792];
    return kindTable(out, sizeof out, 2, "<td class=\"if\" align=\"center\" >");
}

char *getDhcpv6(void)
{
    static char out[1792];
    return kindTable(out, sizeof out, 3, "<td class=\"if\" align=\"center\" >");
}

char *getallIPv6Address(EwsContext_s *context)
{
    static char out[5733];
    WebuiIpv6Record r[kAddressRecords];
    int n = records(webuiIpv6AddressReader, r, kAddressRecords);
    Table t(out, sizeof out);
    int rows = 0;
    const char *centred = "<td class=\"if\" align=\"center\" >";
    for (int i = 0; i < n; i++) {
        if (r[i].inUse == 0)
            continue;
        char text[64] = "", prefix[8], kind[256], life[2][256];
        qvInet_ntop(RTOS_AF_INET6, r[i].address, text, sizeof text);
        snprintf(prefix, sizeof prefix, "%u", r[i].prefixLength);
        zvwebGetNlsStrBuf(context, r[i].kind >= 1 && r[i].kind <= 4 ? kNlsKind[r[i].kind] : kNlsKindOther, kind);
        uint32_t times[2] = {r[i].preferred, r[i].valid};
        for (int k = 0; k < 2; k++) {
            if (times[k] == kInfinite)
                zvwebGetNlsStrBuf(context, kNlsInfinite, life[k]);
            else
                timetostr(times[k], life[k], 17);
        }
        t.mark("<tr>");
        t.mark("<td class=\"if\">");
        t.value(text);
        t.mark("</td>");
        const char *cells[4] = {prefix, kind, life[0], life[1]};
        for (const char *cell : cells) {
            t.mark(centred);
            t.value(cell);
            t.mark("</td>");
        }
        t.mark("</tr>");
        rows++;
    }
    if (rows == 0)
        snprintf(out, sizeof out, "%s", kEmptyFive);
    return out;
}

char *getDefaultRouter(EwsContext_s *context)
{
    static char out[1792];
    Table t(out, sizeof out);
    int rows = 0;
    if (stackState() & kIPv6Up) {
        WebuiIpv6Router r[kRouterRecords];
        int n = records(webuiIpv6RouterReader, r, kRouterRecords);
        for (int i = 0; i < n; i++) {
            char text[64] = "", life[256];
            qvInet_ntop(RTOS_AF_INET6, r[i].address, text, sizeof text);
            if (r[i].lifetime == kInfinite)
                zvwebGetNlsStrBuf(context, kNlsInfinite, life);
            else
                timetostr(r[i].lifetime, life, 17);
            t.mark("<tr>");
            t.mark("<td class=\"if\">");
            t.value(text);
            t.mark("</td>");
            t.mark("<td class=\"if\" align=\"center\" >");
            t.value(life);
            t.mark("</td>");
            t.mark("</tr>");
            rows++;
        }
    }
    if (rows == 0)
        snprintf(out, sizeof out, "%s", kEmptyTwo);
    return out;
}

} // extern "C"
