// The request information that page functions read: the connection, method, header values,
// cookies, the authentication and resume state, and the query string (as received, and
// decoded). Nothing here changes a request.
#include <string.h>

#include "ewsPage.h"

namespace {

// Copies at most max bytes of s and a NUL (as ewsStringCopyOut, which needs the rest of the
// engine: the request information links with the page functions alone).
uint32_t copyOut(char *dst, const EwsString *s, uint32_t max)
{
    const EwaNetBuffer_s *b = s->buffer;
    uint32_t offset = s->offset, left = s->length, n = 0;
    while (b != nullptr && left > 0 && n < max) {
        if (offset >= b->length) {
            b = b->next;
            offset = 0;
            continue;
        }
        uint32_t k = b->length - offset;
        k = k < left ? k : left;
        k = k < max - n ? k : max - n;
        memcpy(dst + n, b->data + offset, k);
        n += k;
        offset += k;
        left -= k;
    }
    dst[n] = 0;
    return n;
}

int copyHeader(EwsContext_s *c, uint32_t slot, char *buffer, int size)
{
    if (c == nullptr || !(c->headerSeen & (1u << slot)))
        return -1;
    const EwsString *s = slot == EWS_HDR_HOST ? &c->host : &c->headers[slot];
    if (buffer != nullptr && size > 0)
        copyOut(buffer, s, (uint32_t)size - 1);
    return (int)s->length;
}

int copyString(const EwsString *s, char *buffer, int size)
{
    if (buffer != nullptr && size > 0)
        copyOut(buffer, s, (uint32_t)size - 1);
    return (int)s->length;
}

} // namespace

extern "C" {

EwaNetHandle_s *ewsContextNetHandle(EwsContext_s *c) { return c != nullptr ? c->connection : nullptr; }
uint32_t ewsContextRequestMethod(EwsContext_s *c) { return c != nullptr ? c->method : 0; }
int ewsContextHost(EwsContext_s *c, char *b, int n)
{
    if (c == nullptr)
        return -1;
    return copyString(&c->host, b, n);
}
int ewsContextDate(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_DATE, b, n); }
int ewsContextReferer(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_REFERER, b, n); }
int ewsContextUserAgent(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_USER_AGENT, b, n); }
int ewsContextAcceptLanguage(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_ACCEPT_LANGUAGE, b, n); }
int ewsContextOrigin(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_ORIGIN, b, n); }
int ewsContextQVProxySession(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_PROXY_SESSION, b, n); }
int ewsAuthorizationHeader(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_AUTHORIZATION, b, n); }
int ewsCGIContentType(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_CONTENT_TYPE, b, n); }
int ewsCGIContentEncoding(EwsContext_s *c, char *b, int n) { return copyHeader(c, EWS_HDR_CONTENT_ENCODING, b, n); }

const char *ewsContextCookieValue(EwsContext_s *c, const char *name)
{
    if (c == nullptr || name == nullptr)
        return nullptr;
    for (EwsCookie *k = c->cookies; k != nullptr; k = k->next)
        if (k->name != nullptr && strcmp(k->name, name) == 0)
            return k->value;
    return nullptr;
}

int ewsContextIsResuming(EwsContext_s *c) { return c != nullptr && c->schedule == EWS_SCHED_RESUMED; }
void *ewsContextDocumentHandle(EwsContext_s *c)
{
    return c != nullptr && c->document != nullptr ? c->document->faultHandle : nullptr;
}

int ewsCGIQueryStringEscaped(EwsContext_s *c, char *b, int n) { return copyString(&c->query, b, n); }

int ewsCGIQueryString(EwsContext_s *c, char *b, int n)
{
    char raw[EWS_MAX_URL + 1];
    copyOut(raw, &c->query, EWS_MAX_URL);
    int out = 0;
    auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    };
    for (const char *p = raw; *p != 0; p++) {
        char ch = *p;
        if (ch == '+') {
            ch = ' ';
        } else if (ch == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            ch = (char)(hex(p[1]) << 4 | hex(p[2]));
            p += 2;
        }
        if (b != nullptr && out + 1 < n)
            b[out] = ch;
        out++;
    }
    if (b != nullptr && n > 0)
        b[out < n ? out : n - 1] = 0;
    return out;
}

} // extern "C"
