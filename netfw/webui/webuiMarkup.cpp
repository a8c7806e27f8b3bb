// Markup builders and request-derived texts of the pages, escaped for where the page puts
// them, and the actions of submit handlers that change configuration.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "configPageText.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys4D.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "sockLib.h"
#include "tcpSyslog.h"
#include "vslPeriph.h"
#include "webuiHelpers.h"
#include "webuiPage.h"

namespace {

constexpr size_t kHostMax = 254, kAgentMax = 255;
constexpr int kSyslogWebChange = 58;
constexpr int kPlainSupportIds[] = {0, 10, 22, 23, 24, 25};

// Appends text within size bytes (used so far); false when it does not fit whole.
bool put(char *out, size_t size, size_t &used, const char *text)
{
    size_t n = strlen(text);
    if (used + n + 1 > size)
        return false;
    memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

bool englishSupportId(int id)
{
    if (id > 26)
        return true;
    for (int k : kPlainSupportIds)
        if (k == id)
            return true;
    return false;
}

// The help code of a language-support id, English when it has none.
const char *helpCode(int id)
{
    // By language-support id; 10 has no help pages.
    static const char *const kCodes[] = {"engl", "fren", "germ", "span", "ital", "swed", "dani",
                                         "norw", "dutc", "finn", "engl", "port", "turk", "poli",
                                         "japa", "tchi", "schi", "russ", "czec", "hung", "kore"};
    return id >= 0 && id < (int)(sizeof kCodes / sizeof kCodes[0]) ? kCodes[id] : "engl";
}

// The lines of a section asked for at most (a page holds no more); a section without lines
// answers every line as an empty one.
constexpr int kConfigSectionLines = 200;

struct ConfigWalk {
    int state = 0, n1 = 1, n2 = 1;
};
ConfigWalk configWalk;

} // namespace

extern "C" {

WebuiConfigLineFn webuiConfigLine = configPageGetEioLine2;

char *webuiEscapeText(const char *text, char *out, size_t size)
{
    size_t used = 0;
    out[0] = 0;
    for (const char *p = text != nullptr ? text : ""; *p != 0; p++) {
        const char *e = nullptr;
        switch (*p) {
        case '&': e = "&amp;"; break;
        case '<': e = "&lt;"; break;
        case '>': e = "&gt;"; break;
        case '"': e = "&quot;"; break;
        case '\'': e = "&#39;"; break;
        default: break;
        }
        char one[2] = {*p, 0};
        if (!put(out, size, used, e != nullptr ? e : one))
            break;
    }
    return out;
}

char *webuiEscapeScript(const char *text, char *out, size_t size)
{
    // Inside a quoted script string within markup: letters, digits and harmless URL bytes as
    // they are, every other byte as \xHH.
    static const char kPlain[] = "-._~:/?#[]@!$()*+,;=%";
    size_t used = 0;
    out[0] = 0;
    for (const unsigned char *p = (const unsigned char *)(text != nullptr ? text : ""); *p != 0; p++) {
        char piece[5];
        if (isalnum(*p) || strchr(kPlain, *p) != nullptr)
            snprintf(piece, sizeof piece, "%c", *p);
        else
            snprintf(piece, sizeof piece, "\\x%02X", *p);
        if (!put(out, size, used, piece))
            break;
    }
    return out;
}

char *progressBar(int steps, int current)
{
    static char out[1000];
    static const char kClosed[] =
        "<img src=\"/gif/step_closed.gif\" width=\"16\" height=\"16\" align=\"absmiddle\" alt=\"\" />&nbsp; \n";
    static const char kActive[] =
        "<img src=\"/gif/step_active.gif\" width=\"16\" height=\"16\" style=\"vertical-align:middle;\" alt=\"\" "
        "/>&nbsp;\n";
    static const char kOpen[] =
        "<img src=\"/gif/step_open.gif\" width=\"16\" height=\"16\" style=\"vertical-align:middle;\" alt=\"\" />&nbsp; "
        "\n";
    size_t used = 0;
    out[0] = 0;
    for (int i = 1; i <= steps; i++)
        put(out, sizeof out, used, i < current ? kClosed : i == current ? kActive : kOpen);
    return out;
}

char *metaRefresh(int seconds, const char *page)
{
    static char out[80];
    if (seconds != 0 && page != nullptr) {
        snprintf(out, sizeof out, "<meta http-equiv=\"refresh\" content=\"%d; url=/%s\"/>", seconds, page);
        return out;
    }
    if (seconds != 0) {
        snprintf(out, sizeof out, "<meta http-equiv=\"refresh\" content=\"%d\"/>", seconds);
        return out;
    }
    if (page != nullptr)
        return nullptr;
    uint32_t interval = 0;
    if (qvNgDataGet(mirlKeyVoraWebRefreshInterval, QV_DATA_UINT32, &interval, sizeof interval) < 0 || interval == 0)
        return nullptr;
    snprintf(out, sizeof out, "<meta http-equiv=\"refresh\" content=\"%d\" />", (int)interval);
    return out;
}

char *getJavascriptHtml(const char *language, const char *src)
{
    static char out[111];
    if (language == nullptr || src == nullptr || strlen(language) >= 16 || strlen(src) > 30)
        return nullptr;
    snprintf(out, sizeof out, "<script type=\"text/javascript\"  src=\"%s\"></script>", src);
    return out;
}

char *getStylesheetHtml(const char *href)
{
    static char out[86];
    if (href == nullptr || strlen(href) > 30)
        return nullptr;
    snprintf(out, sizeof out, "<link rel=\"stylesheet\" href=\"%s\" type=\"text/css\" />", href);
    return out;
}

char *getEwsHelpLinkHtml(EwsContext_s *context)
{
    static char out[50];
    const char *code = helpCode(ewaGetLang(context));
    snprintf(out, sizeof out, "/help/%s/%s/networking/ewshelp.htm", code, code);
    return out;
}

char *getSupportInfo(EwsContext_s *context, uint32_t key, const char *title)
{
    static char out[400];
    char target[257] = "", escaped[400];
    if (qvNgDataGet(key, QV_DATA_STRING, target, sizeof target - 1) < 0)
        target[0] = 0;
    // Only web links are handed out as links.
    if (strncasecmp(target, "http://", 7) != 0 && strncasecmp(target, "https://", 8) != 0)
        target[0] = 0;
    size_t used = 0;
    out[0] = 0;
    put(out, sizeof out, used, "<a href=\"");
    put(out, sizeof out, used, webuiEscapeText(target, escaped, sizeof escaped));
    put(out, sizeof out, used, "\"");
    if (englishSupportId(ewaGetLang(context)) && title != nullptr) {
        put(out, sizeof out, used, " title=\"");
        put(out, sizeof out, used, webuiEscapeText(title, escaped, sizeof escaped));
        put(out, sizeof out, used, "\"");
    }
    put(out, sizeof out, used, ">");
    return out;
}

char *getEscapedSupportInfo(uint32_t key)
{
    static char out[300];
    char text[257] = "";
    if (qvNgDataGet(key, QV_DATA_STRING, text, sizeof text - 1) < 0)
        text[0] = 0;
    size_t used = 0;
    out[0] = 0;
    for (const char *p = text; *p != 0; p++) {
        char one[2] = {*p, 0};
        const char *piece = *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : one;
        if (!put(out, 300, used, piece))
            break;
    }
    return out;
}

char *getReloadURL(EwsContext_s *context, const char *scheme, const char *format)
{
    static char out[512];
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr || scheme == nullptr || format == nullptr)
        return nullptr;
    if (!(strcmp(scheme, "http://") == 0 && c->resultText[0] != 0)) {
        memset(c->resultText, 0, sizeof c->resultText);
        snprintf(c->resultText, sizeof c->resultText, "%s", scheme);
    }
    char host[kHostMax + 1] = "", path[256], safeScheme[64], safePath[1024];
    ewsContextHost(context, host, (int)sizeof host);
    size_t used = 0;
    path[0] = 0;
    put(path, sizeof path, used, host);
    put(path, sizeof path, used, "/websecurity/http_mgmt.html");
    // Both go into a quoted script string.
    webuiEscapeScript(c->resultText, safeScheme, sizeof safeScheme);
    webuiEscapeScript(path, safePath, sizeof safePath);
    // The format is the page's own, with two %s.
    snprintf(out, sizeof out, format, safeScheme, safePath);
    return out;
}

char *getConfigPage(EwsContext_s *context)
{
    static char out[420];
    ConfigWalk &w = configWalk;
    out[0] = 0;
    if (w.state == 0) {
        snprintf(out, sizeof out, "<font face=\"Courier\" size=\"3\"><pre>\n");
        w.state = 1;
        return out;
    }
    if (w.state == 2) {
        w = ConfigWalk{};
        return nullptr;
    }
    int language = zvwebRequestNlsLanguage(context);
    char line[256] = "";
    uint32_t flags = 0;
    if (w.n1 < kConfigSectionLines && webuiConfigLine(w.n1, 10, line, &flags, language, 1) >= 0) {
        w.n1++;
    } else {
        flags = 0;
        if (w.n2 >= kConfigSectionLines || webuiConfigLine(w.n2, 10, line, &flags, language, 2) < 0) {
            snprintf(out, sizeof out, "</pre></font>\n");
            w.state = 2;
            return out;
        }
        w.n2++;
    }
    line[sizeof line - 1] = 0;
    if (flags & 0x100)
        snprintf(out, sizeof out,
                 "<div class=\"clf\">%s</div><hr color=\"#cdcdcd\" noshade=\"noshade\" size=\"2\"></hr>\n\n",
                 ConvertForHtmlDisplay(line));
    else
        snprintf(out, sizeof out, "%s\n", ConvertForHtmlDisplay(line));
    return out;
}

char *getContextHostName(EwsContext_s *context)
{
    static char out[256];
    char host[kHostMax + 1] = "";
    out[0] = 0;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (ewsContextHost(context, host, (int)sizeof host) <= 0 || host[0] == 0)
        snprintf(host, sizeof host, "%s", c != nullptr ? c->localAddress : "");
    return webuiEscapeText(host, out, sizeof out);
}

char *displayUserAgent(EwsContext_s *context)
{
    static char out[256];
    char agent[kAgentMax + 1] = "";
    ewsContextUserAgent(context, agent, (int)sizeof agent);
    return webuiEscapeText(agent, out, sizeof out);
}

char *getTokenFromQueryString(EwsContext_s *context, int n)
{
    static char out[512];
    char query[512] = "";
    if (n < 1 || ewsCGIQueryString(context, query, (int)sizeof query) == 0)
        return nullptr;
    char *piece = query, *amp;
    for (int i = 1; i < n && (amp = strchr(piece, '&')) != nullptr; i++)
        piece = amp + 1;
    if ((amp = strchr(piece, '&')) != nullptr)
        *amp = 0;
    return webuiEscapeText(piece, out, sizeof out);
}

char *getMaxPrecedence(void)
{
    static char out[3] = "5";
    return out;
}

char *getMemoryInfo(EwsContext_s *)
{
    static char out[1400];
    static char report[16384];
    report[0] = 0;
    memory_info(report);
    size_t n = strnlen(report, sizeof out - 1);
    memcpy(out, report, n);
    out[n] = 0;
    return out;
}

char *getBKTFrameworkUrl(void)
{
    static char out[254];
    memset(out, 0, sizeof out);
    if (qvNgDataGet(cKeySnmpFleetMgmtUrl, QV_DATA_STRING, out, sizeof out - 1) < 0)
        out[0] = 0;
    return out;
}

char *getBKTFramenameUrl(void)
{
    static char out[64];
    memset(out, 0, sizeof out);
    if (qvNgDataGet(cKeySnmpFleetMgmtFrameName, QV_DATA_STRING, out, sizeof out - 1) < 0)
        out[0] = 0;
    return out;
}

void setLastConfigIP(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return;
    uint8_t a[4];
    if (c->peer.ss_family == RTOS_AF_INET) {
        memcpy(a, &((const struct rtos_sockaddr_in *)&c->peer)->sin_addr, 4);
    } else if (c->peer.ss_family == RTOS_AF_INET6) {
        const uint8_t *b = ((const struct rtos_sockaddr_in6 *)&c->peer)->sin6_addr.s6_bytes;
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(b, mapped, 12) != 0)
            return; // no IPv4 address
        memcpy(a, b + 12, 4);
    } else {
        return;
    }
    qvNgDataSet(mirlKeyTcpStatLastConfigIP, QV_DATA_IPADDR, a, sizeof a);
}

void updateLastClient(EwsContext_s *context)
{
    if (EwaNetHandle_s *c = ewsContextNetHandle(context))
        TcpSyslog::updateLastClientIPAddress(c->socket);
}

void sysLogWebUI(EwsContext_s *context)
{
    TcpSyslog::tcpSyslogFormat(0, kSyslogWebChange, "WebUI", getClientIPAddr(context), nullptr, nullptr, nullptr, 0);
}

} // extern "C"
