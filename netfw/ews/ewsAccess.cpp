// The web server's own URL hook, first in the chain: the switch-off rule, the loopback-only
// endpoints, the socket buffers of uploads, the host access list, the HTTPS policy with its
// redirect, the hidden pages and the map of the legacy and short URLs; the page blocking.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ewsContext.h"
#include "ewsInternal.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "ewsRuntime.h"
#include "ewsServer.h"
#include "iosLib.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "sockLib.h"
#include "vslPeriph.h"
#include "webuiLib.h"

namespace {

constexpr uint32_t kKindWsHttps = 64;
constexpr int kSmallBuffers = 11680;
constexpr int kBigBuffers = 64240;
constexpr size_t kLongestRedirectedUrl = 756;

// Reused by every request: the web server has one task.
char g_redirect[1024];

// The redirect target, cut at the buffer's end.
__attribute__((format(printf, 1, 2))) void setRedirect(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(g_redirect, sizeof g_redirect, format, args);
    va_end(args);
}

bool startsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool isScanUrl(const char *url) { return startsWith(url, "/eSCL/") || startsWith(url, "/qv/device/eSCL/"); }

// The IPP and local-discovery services by path: "/ipp" or "/privet" as a whole first segment.
bool segmentIs(const char *url, const char *name)
{
    size_t n = strlen(name);
    return strncmp(url, name, n) == 0 && (url[n] == 0 || url[n] == '/');
}

bool contentType(EwsContext_s *c, char *type, int size)
{
    type[0] = 0;
    return ewsCGIContentType(c, type, size) >= 0;
}

} // namespace

extern "C" {

int ewsPeerIPv4(const EwaNetHandle_s *c, uint32_t *address)
{
    if (c == nullptr)
        return 0;
    if (c->peer.ss_family == RTOS_AF_INET) {
        *address = ((const struct rtos_sockaddr_in *)&c->peer)->sin_addr.s_addr;
        return 1;
    }
    if (c->peer.ss_family == RTOS_AF_INET6) {
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const uint8_t *v6 = ((const struct rtos_sockaddr_in6 *)&c->peer)->sin6_addr.s6_bytes;
        if (memcmp(v6, kMapped, sizeof kMapped) == 0) {
            memcpy(address, v6 + 12, 4);
            return 1;
        }
    }
    return 0;
}

static int peerIsLoopback(const EwaNetHandle_s *c)
{
    return c != nullptr && ewaIsPeerLoopBack((const struct rtos_sockaddr *)&c->peer);
}

int isURLAllowed(EwsContext_s *c, const char *url)
{
    if (strstr(url, "/qv/device/") != nullptr)
        return strstr(url, "/qv/device/qv.ZLVDSolutionInstaller") != nullptr ? 1 : 0;
    char type[64];
    if (contentType(c, type, sizeof type) &&
        (strcmp(type, "application/soap+xml") == 0 || strcmp(type, "text/xml") == 0 ||
         strcmp(type, "application/ipp") == 0 || segmentIs(url, "/ipp")))
        return 1;
    if (strcmp(url, "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery") == 0 ||
        strcmp(url, "/EventMgmt/EventNotification") == 0 || strcmp(url, "/qv/xdm/netvora/xdm.qvs") == 0)
        return 1;
    if ((strcmp(url, "/pwd_sync.htm") == 0 || strcmp(url, "/cert_sync.htm") == 0 ||
         strstr(url, "/CertSync.asmx") != nullptr) &&
        isSecondaryServer())
        return 1;
    return 0;
}

// A tool's User-Agent keeps plain HTTP; only a client on the card itself is believed.
int PLSToolkitBypassSecurity(EwsContext_s *c)
{
    char agent[257];
    if (ewsContextUserAgent(c, agent, sizeof agent) < 0)
        return 0;
    if (strncmp(agent, "tm Batch/5.4", 12) != 0)
        return 0;
    return peerIsLoopback(ewsContextNetHandle(c));
}

static void setBuffers(EwaNetHandle_s *conn, const char *url)
{
    bool big = strcmp(url, "/qv/device/TsFirmwareUpgrade/Save") == 0 || strcmp(url, "/fim/download") == 0;
    int size = big ? kBigBuffers : kSmallBuffers;
    if (conn->socket > 0) {
        if (qvBSDSetsockopt(conn->socket, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size) != 0)
            EWS_ERR("http qvBSDSetsockopt SO_RCVBUF failed: %s", strerror(rtosErrnoToLinux(errnoGet())));
        if (qvBSDSetsockopt(conn->socket, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size) != 0)
            EWS_ERR("http qvBSDSetsockopt SO_SNDBUF failed: %s", strerror(rtosErrnoToLinux(errnoGet())));
    }
    if (big)
        conn->bigBuffers = 1;
}

// Whether the printer supports cloud printing (bit 0 of its mobile capabilities).
static bool cloudSupported() { return (dmGetUint32Or(cKeyIppMobileCaps, 0, 0) & 1u) != 0; }

static bool printerWebListens()
{
    uint32_t port = 0;
    return qvNgDataGet(cKeyXip2PrinterWebPort, QV_DATA_UINT32, &port, 4) == 4;
}

// Step 10: the page map of a request that may be served as it came.
static const char *mapPage(EwsContext_s *c, const char *url)
{
    if (startsWith(url, "/log") || startsWith(url, "/build.html"))
        return "/nofile.html";
    if (!printerWebListens() && (strcmp(url, "/") == 0 || strcmp(url, "/index.html") == 0)) {
        char type[64];
        if (strcmp(url, "/") == 0 && contentType(c, type, sizeof type) && strcmp(type, "application/ipp") == 0)
            return nullptr;
        return "/index.html";
    }
    if (strcmp(url, "/qv/netvora/index.html") == 0 || (strcmp(url, "/") == 0 && ewaGetLangQueryString(c) >= 0))
        return "/index.html";
    static const char *const kCloudPages[] = {"/cloudconfig.htm",         "/cloudcfgconfirm.htm",
                                              "/pellordebugtemplate.htm", "/qv/webservice/cloudconfig.htm",
                                              "/qv/webservice",           "/webserviceDebug.htm"};
    if (!cloudSupported())
        for (const char *page : kCloudPages)
            if (startsWith(url, page))
                return "/nofile.html";
    if (strcmp(url, "/qv/webservice/cloudconfig.htm") == 0 || strcmp(url, "/qv/webservice") == 0 ||
        strcmp(url, "/qv/webservice/") == 0)
        return qvUtilIsSenwell(0) ? "/webserviceproxy.htm" : "/cloudconfig.htm";
    if (strcmp(url, "/qv/netvora") == 0 || strcmp(url, "/qv/netvora/") == 0)
        return showPhoneHomeFirstPage() ? "/phone_home_firstpage.htm" : "/tcp_summary.htm";
    const char *legacy = strstr(url, "/qv/netvora/");
    if (legacy != nullptr)
        return legacy + strlen("/qv/netvora");
    return nullptr;
}

// Step 11: what keeps plain HTTP while HTTPS is required.
static bool plainAllowed(EwsContext_s *c, const char *url)
{
    if (isScanUrl(url) || strcmp(url, "/DevMgmt/DiscoveryTree.xml") == 0 ||
        strcmp(url, "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery") == 0 ||
        strcmp(url, "/EventMgmt/EventNotification") == 0)
        return true;
    if (isSecondaryServer() && (strcmp(url, "/pwd_sync.htm") == 0 || strcmp(url, "/cert_sync.htm") == 0 ||
                                peerIsLoopback(ewsContextNetHandle(c))))
        return true;
    return PLSToolkitBypassSecurity(c) != 0;
}

// Step 12: the https URL of the same page. The Host was checked by the parser (host
// characters only, at most 255).
static const char *httpsTarget(EwsContext_s *c, EwaNetHandle_s *conn, const char *url)
{
    if (strlen(url) > kLongestRedirectedUrl)
        url = "/";
    char path[3 * kLongestRedirectedUrl + 1];
    ewsUrlEscape(url, path, sizeof path, "-._~!$&'()*+,;=:@/"); // the decoded path escaped again
    char host[EWS_MAX_HOST + 1] = "";
    int n = ewsContextHost(c, host, sizeof host);
    if (n > 0 && (size_t)n < sizeof host && strstr(host, conn->localAddress) == nullptr) {
        const char *from = host;
        if (conn->IPConnectionType == 2) {
            const char *bracket = strchr(host, ']');
            if (bracket != nullptr)
                from = bracket;
        }
        char *colon = (char *)strchr(from, ':');
        if (colon != nullptr)
            *colon = 0;
        setRedirect("https://%s%s", host, path);
    } else if (conn->IPConnectionType == 1) {
        setRedirect("https://%s%s", conn->localAddress, path);
    } else if (conn->IPConnectionType == 2) {
        setRedirect("https://[%s]%s", conn->localAddress, path);
    } else {
        // No address to name: the page itself over the same connection's host.
        EWS_ERR("connection->IPConnectionType[%d] is unknown ", conn->IPConnectionType);
        setRedirect("%s", path);
    }
    char query[EWS_MAX_URL + 1];
    if (ewsCGIQueryStringEscaped(c, query, sizeof query) > 0) {
        // "?" and the query, cut where the redirect's room ends.
        size_t used = strlen(g_redirect);
        if (used + 1 < sizeof g_redirect) {
            g_redirect[used++] = '?';
            size_t n = strnlen(query, sizeof g_redirect - 1 - used);
            memcpy(g_redirect + used, query, n);
            g_redirect[used + n] = 0;
        }
    }
    return g_redirect;
}

const char *ewaURLHook(EwsContext_s *c, const char *url)
{
    if (c == nullptr || url == nullptr)
        return nullptr;
    EwaNetHandle_s *conn = ewsContextNetHandle(c);
    if (conn == nullptr)
        return nullptr;
    bool webServices = conn->NetHandleType == kKindWsHttps;
    // 1. switched off: only the services that stay reachable, the rest unanswered
    uint32_t on = 0;
    if (dmGetUint32(mirlKeyVoraWebCtrl, &on, 0) < 0) {
        EWS_ERR("Error qvNgDataGet(mirlKeyVoraWebCtrl), errno=%d", errnoGet());
        on = 0;
    }
    if (on == 0 && !webServices && !isScanUrl(url) && !isURLAllowed(c, url)) {
        c->flags |= EWS_FLAG_ABORT_REQUESTED;
        return url;
    }
    // 2. IPP and privet go on to their own hooks
    char type[64];
    if ((contentType(c, type, sizeof type) && strcmp(type, "application/ipp") == 0) || segmentIs(url, "/ipp") ||
        segmentIs(url, "/privet"))
        return nullptr;
    // 3, 4.
    setBuffers(conn, url);
    if (webServices)
        return nullptr;
    // 5. the certificate synchronisation is the printer's only
    uint32_t peer = 0;
    bool v4 = ewsPeerIPv4(conn, &peer) != 0;
    if (strstr(url, "/CertSync.asmx") != nullptr && !peerIsLoopback(conn)) {
        EWS_ERR("ewaURLHook(CertSync.asmx)::client (%x) should be localhost", (unsigned)peer);
        ewsContextSendError(c, ews_http_status_404);
        return url;
    }
    // 6, 7. served to everyone
    const char *device = strstr(url, "/qv/device/");
    if (device != nullptr) {
        const char *rest = device + strlen("/qv/device/");
        if (strcmp(rest, "printer48.png") == 0 || strcmp(rest, "printer128.png") == 0 ||
            strcmp(rest, "printer512.png") == 0 || strcmp(rest, "IPP/english.strings") == 0)
            return nullptr;
    }
    if (strstr(url, "/event_log.htm") != nullptr)
        return nullptr;
    // 8. the host access list
    uint32_t checkAcl = 1;
    if (dmGetUint32(mirlKeyVoraWebCheckACL, &checkAcl, 0) < 0) {
        EWS_ERR("ewaUrlHook(%p) qvNgDataGet(mirlKeyVoraWebCheckACL) ERROR", (void *)c);
        checkAcl = 1;
    }
    if (checkAcl == 1 && v4 && !tcpValidateHost(peer)) {
        dmIncrement(mirlKeyTcpStatConnsDenied, 1, 0);
        dmSetIpAddr(mirlKeyTcpStatDeniedIP, peer, 0);
        // The refusal page whatever page was asked for.
        return "/AuthFailed.htm";
    }
    // 9. the HTTPS policy
    uint32_t sslState = 0;
    if (dmGetUint32(mirlKeyVoraWebSSLState, &sslState, 0) < 0) {
        EWS_ERR("ewaURLHook()::qvNgDataGet(mirlKeyVoraWebSSLState) failed");
        fatal_trap();
        return url;
    }
    if (sslState == 0)
        return "/HttpsDisabled.htm";
    bool required = sslState == 1 || (sslState == 2 && strcmp(url, "/welcome.html") == 0);
    // 10. served as it came
    if (!required || conn->tlsActive)
        return mapPage(c, url);
    // 11, 12.
    if (plainAllowed(c, url))
        return nullptr;
    const char *target = httpsTarget(c, conn, url);
    ewsContextSendRedirect(c, target);
    return target;
}

void ewaBlockUrlsInArchive(void)
{
    if (qvUtilIsSenwell(0)) {
        static const char *const kSenderBlocked[] = {"/cloudconfig.htm",         "/cloud_macro.htm ",
                                                     "/pellorregstate.htm",      "/cloudcfgconfirm.htm",
                                                     "/pellordebugtemplate.htm", "/webserviceDebug.htm"};
        for (const char *url : kSenderBlocked)
            ewsBlockUnblockUrl(url, 1);
    }
    if (getDeviceExecutionMode() == 1) {
        ewsBlockUnblockUrl("/webserviceDebug.htm", 1);
        ewsBlockUnblockUrl("/webserviceDebug.htm/config", 1); // its form target switches certificate checks
        ewsBlockUnblockUrl("/memory.htm", 1);
        ewsBlockUnblockUrl("/pcap.htm", 1);
        ewsBlockUnblockUrl("/pcap.htm/config", 1); // its form target would start a capture
    } else {
        ewsBlockUnblockUrl("/webserviceDebug.htm", 0);
        ewsBlockUnblockUrl("/webserviceDebug.htm/config", 0);
        ewsBlockUnblockUrl("/memory.htm", 0);
        ewsBlockUnblockUrl("/pcap.htm", 0);
        ewsBlockUnblockUrl("/pcap.htm/config", 0);
    }
    static const char *const kCloudTabs[] = {
        "/cloudconfig.htm", "/cloudcfgconfirm.htm", "/pellordebugtemplate.htm", "/qv/webservice/cloudconfig.htm",
        "/qv/webservice",   "/qv/webservice/",      "/webserviceDebug.htm",     "/webserviceApps.htm"};
    for (const char *url : kCloudTabs)
        ewsUrlTabInfo(url, 1, 2);
    ewsUrlTabInfo("/webserviceproxy.htm", 0, 2);
    ewsUrlTabInfo("/index.html", 1, 4);
}

} // extern "C"
