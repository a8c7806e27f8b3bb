// The client utility Kitwell opens the pages inside its own window with five query
// parameters; these helpers read them and carry the query string on the frame's links.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "ewsLang.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "valLib.h"
#include "webuiHelpers.h"
#include "webuiPage.h"

namespace {

constexpr size_t kQueryMax = 512; // a query buffer, terminator included
constexpr int kKorean = 20; // the language-support id whose pages take the English texts

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of name in the request's query string (decoded or as received) into dst, or
// empty; the query is read up to limit characters.
void queryValue(EwsContext_s *context, bool escaped, size_t limit, const char *name, char *dst, size_t n)
{
    if (dst != nullptr && n > 0)
        dst[0] = 0;
    int length = escaped ? ewsCGIQueryStringEscaped(context, nullptr, 0) : ewsCGIQueryString(context, nullptr, 0);
    if (length <= 0)
        return;
    size_t size = (size_t)length + 1 < limit + 1 ? (size_t)length + 1 : limit + 1;
    char *query = (char *)qvOSMalloc(size);
    if (query == nullptr)
        return;
    if (escaped)
        ewsCGIQueryStringEscaped(context, query, (int)size);
    else
        ewsCGIQueryString(context, query, (int)size);
    parseQueryString(query, name, dst, n);
    qvOSFree(query);
}

// The escaped query string with every byte outside the URL set percent-encoded (so it can
// stand in a link and inside a single-quoted script string), at most room - 1 bytes.
void linkQuery(EwsContext_s *context, char *out, size_t room)
{
    out[0] = 0;
    char query[kQueryMax];
    if (ewsCGIQueryStringEscaped(context, query, sizeof query) <= 0)
        return;
    static const char kUrlSet[] = "-._~!$&()*+,;=:@/?";
    size_t used = 0;
    for (const char *p = query; *p != 0; p++) {
        unsigned char c = (unsigned char)*p;
        bool keep = isalnum(c) || (c != 0 && strchr(kUrlSet, c) != nullptr) ||
                    (c == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0);
        char piece[4];
        if (keep)
            snprintf(piece, sizeof piece, "%c", c);
        else
            snprintf(piece, sizeof piece, "%%%02X", c);
        size_t k = strlen(piece);
        if (used + k + 1 > room)
            break;
        memcpy(out + used, piece, k + 1);
        used += k;
    }
}

} // namespace

extern "C" {

int urlDecode(const char *src, char *dst, size_t n)
{
    if (src == nullptr || dst == nullptr)
        return 0;
    int decoded = 0;
    size_t written = 0;
    for (const char *p = src; *p != 0; p++) {
        char c = *p;
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (p[1] == 0 || p[2] == 0)
                break; // an incomplete escape at the end is dropped
            int hi = hexValue(p[1]), lo = hexValue(p[2]);
            if (hi >= 0 && lo >= 0) {
                c = (char)(hi << 4 | lo);
                p += 2;
            }
        }
        if (n > 0 && written + 1 < n)
            dst[written++] = c;
        decoded++;
    }
    if (decoded > 0 && n > 0)
        dst[written] = 0;
    return decoded;
}

int parseQueryString(const char *query, const char *name, char *dst, size_t n)
{
    if (dst != nullptr && n > 0)
        dst[0] = 0;
    if (query == nullptr || name == nullptr || name[0] == 0)
        return 0;
    size_t k = strlen(name);
    const char *at = nullptr;
    for (const char *p = query; *p != 0; p++)
        if (strncasecmp(p, name, k) == 0) {
            at = p;
            break;
        }
    if (at == nullptr)
        return 0;
    const char *end = strchr(at, '&');
    if (end == nullptr)
        end = at + strlen(at);
    const char *eq = (const char *)memchr(at, '=', (size_t)(end - at));
    if (eq == nullptr || eq + 1 >= end)
        return 0;
    const char *value = eq + 1;
    size_t length = (size_t)(end - value);
    if (dst != nullptr && n > 0) {
        size_t take = length < n - 1 ? length : n - 1;
        memcpy(dst, value, take);
        dst[take] = 0;
    }
    return 1;
}

char *getUrlQueryString(EwsContext_s *context, const char *prefix)
{
    int length = ewsCGIQueryStringEscaped(context, nullptr, 0);
    if (length <= 0)
        return nullptr;
    size_t p = prefix != nullptr ? strlen(prefix) : 0;
    size_t q = (size_t)length < kQueryMax - 1 ? (size_t)length : kQueryMax - 1;
    char *out = (char *)qvOSMalloc(p + q + 1);
    if (out == nullptr)
        return nullptr;
    if (p > 0)
        memcpy(out, prefix, p);
    ewsCGIQueryStringEscaped(context, out + p, (int)q + 1);
    return out;
}

int isKitwellControlled(EwsContext_s *context)
{
    static const char *const kNames[] = {"ButtonAction", "ButtonText", "ButtonTextEnglish", "TitleText",
                                         "TitleTextEnglish"};
    int length = ewsCGIQueryString(context, nullptr, 0);
    if (length <= 0)
        return 0;
    char query[kQueryMax];
    ewsCGIQueryString(context, query, sizeof query);
    for (const char *name : kNames)
        if (!parseQueryString(query, name, nullptr, 0))
            return 0;
    return 1;
}

char *getKitwellButtonAction(EwsContext_s *context)
{
    static char action[256];
    char raw[256];
    queryValue(context, true, 255, "ButtonAction", raw, sizeof raw);
    action[0] = 0;
    urlDecode(raw, action, sizeof action);
    return action;
}

char *getKitwellTitleText(EwsContext_s *context)
{
    static char out[64 * 6];
    char text[64];
    queryValue(context, false, kQueryMax - 1, ewaGetLang(context) == kKorean ? "TitleTextEnglish" : "TitleText", text,
               sizeof text);
    return webuiEscapeText(text, out, sizeof out);
}

char *getKitwellButtonText(EwsContext_s *context)
{
    static char out[64 * 6];
    char text[64];
    queryValue(context, false, kQueryMax - 1, ewaGetLang(context) == kKorean ? "ButtonTextEnglish" : "ButtonText", text,
               sizeof text);
    return webuiEscapeText(text, out, sizeof out);
}

char *getButtonActionJs(EwsContext_s *context)
{
    EwaNetHandle_s *connection = ewsContextNetHandle(context);
    if (connection == nullptr)
        return nullptr;
    const char *action = getKitwellButtonAction(context);
    static const char kOpen[] = "openInTopWindow('", kClose[] = "');";
    char *out = connection->resultText;
    size_t used = strlen(kOpen);
    memcpy(out, kOpen, used);
    // The action inside a single-quoted script string in an attribute: letters, digits and
    // the harmless URL bytes as they are, every other byte as \xHH.
    static const char kPlain[] = "-._~!$()*+,;=:@/?#%&";
    for (const unsigned char *p = (const unsigned char *)action; *p != 0; p++) {
        char piece[5];
        if (isalnum(*p) || strchr(kPlain, *p) != nullptr)
            snprintf(piece, sizeof piece, "%c", *p);
        else
            snprintf(piece, sizeof piece, "\\x%02X", *p);
        size_t k = strlen(piece);
        if (used + k > 252)
            break;
        memcpy(out + used, piece, k);
        used += k;
    }
    memcpy(out + used, kClose, sizeof kClose);
    return out;
}

char *getMenuFrameFile(EwsContext_s *context)
{
    static char out[514];
    snprintf(out, sizeof out, "%s", isSecondaryServer() ? "menu.htm" : "peripheral_feature.htm");
    if (isKitwellControlled(context)) {
        size_t used = strlen(out);
        out[used++] = '?';
        linkQuery(context, out + used, sizeof out - used);
    }
    return out;
}

char *getTabLinkJs(EwsContext_s *context, const char *tab)
{
    static char out[1400];
    out[0] = 0;
    if (tab == nullptr)
        return out;
    char query[kQueryMax + 1] = "";
    if (isKitwellControlled(context)) {
        query[0] = '?';
        linkQuery(context, query + 1, sizeof query - 1);
    }
    if (strcmp(tab, "Home") == 0)
        snprintf(out, sizeof out,
                 "javascript:openmulti3('index_top_2.htm%s','Tabs','peripheral_feature.htm%s','Menu','index_info.htm',"
                 "'Info');",
                 query, query);
    else if (strcmp(tab, "Networking") == 0)
        snprintf(out, sizeof out,
                 "javascript:openmulti3('admin.htm%s','Tabs','menu.htm%s','Menu','tcp_summary.htm','Info');", query,
                 query);
    return out;
}

char *WebUICloudPrintStateMsg(void) { return nullptr; }
int isCloudPrintFunctionalityRemoved(void) { return 0; }
int isntSenwell(void) { return isSenwell(0) == 0 ? 1 : 0; }

} // extern "C"
