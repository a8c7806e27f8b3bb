// The answers of the web server: the status line and header block, status-only answers,
// redirects with their small HTML body, the interim 100 and 101 answers, and the body in plain
// or chunked form. Output is appended in place to the context's output chain of network
// buffers and handed to the connection when buffers fill or the reply ends.
#include <stdio.h>
#include <string.h>

#include "ewsContext.h"
#include "ewaNet.h"

const char *const VoraWebId = "VoraWeb/R6_2_1";
const char ews_no_body[] = "\r\n";
const char ews_device_login_page[] = "/qv/device/SignIn/Index";

const char ews_http_status_200[] = "200 OK";
const char ews_http_status_200_head[] = "200 OK ";
const char ews_http_status_201[] = "201 Created";
const char ews_http_status_202[] = "202 Accepted";
const char ews_http_status_204[] = "204 No Content";
const char ews_http_status_301[] = "301 Moved Permanently";
const char ews_http_status_302[] = "302 Moved Temporarily";
const char ews_http_status_303[] = "303 See Other";
const char ews_http_status_304[] = "304 Not Modified";
const char ews_http_status_400[] = "400 Bad Request";
const char ews_http_status_401[] = "401 Unauthorized";
const char ews_http_status_403[] = "403 Forbidden";
const char ews_http_status_404[] = "404 Not Found";
const char ews_http_status_405[] = "405 Method Not Allowed";
const char ews_http_status_412[] = "412 Precondition Failed";
const char ews_http_status_413[] = "413 Payload Too Large";
const char ews_http_status_414[] = "414 Request-URI Too Long";
const char ews_http_status_417[] = "417 Expectation Failed";
const char ews_http_status_500[] = "500 Internal Error";
const char ews_http_status_501[] = "501 Not Implemented";
const char ews_http_status_503[] = "503 Service Unavailable";
const char ews_http_status_505[] = "505 HTTP Version Not Supported";

const char ews_http_string_201[] = "\r\n201 Created\r\n";
const char ews_http_string_400[] = "\r\n400 Bad Request\r\n";
const char ews_http_string_401[] = "\r\n401 Unauthorized\r\n";
const char ews_http_string_403[] = "\r\n403 Forbidden\r\n";
const char ews_http_string_404[] = "\r\n404 Not Found\r\n";
const char ews_http_string_405[] = "\r\n405 Method Not Allowed\r\n";
const char ews_http_string_412[] = "\r\n412 Precondition Failed\r\n";
const char ews_http_string_413[] = "\r\n413 Payload Too Large\r\n";
const char ews_http_string_414[] = "\r\n414 Request-URI Too Long\r\n";
const char ews_http_string_417[] = "\r\n417 Expectation Failed\r\n";
const char ews_http_string_500[] = "\r\n500 Internal Error\r\n";
const char ews_http_string_501[] = "\r\n501 Not Implemented\r\n";
const char ews_http_string_503[] = "\r\n503 Service Unavailable\r\n";
const char ews_http_string_505[] = "\r\n505 HTTP Version Not Supported\r\n";

namespace {

const char kPlaceholder[] = "00000000\r\n";
const uint32_t kPlaceholderBytes = 10;

// No buffer for the answer: the request (and its connection) is refused. One line per
// request, and of many such refusals only the first few and then every power of two.
uint32_t g_noResources;

int noResources(EwsContext_s *c)
{
    if (!(c->flags & EWS_FLAG_ABORT_REQUESTED)) {
        uint32_t n = ++g_noResources;
        if (n <= 4 || (n & (n - 1)) == 0)
            ewsRuntimeLog("No resources: request refused (%u so far)\n", (unsigned)n);
    }
    ewsNetHTTPAbort(c);
    return EWS_STATUS_NO_RESOURCES;
}

bool text(EwsContext_s *c, const char *t) { return ewsOutputAppend(c, t, (uint32_t)strlen(t)) == 0; }

bool http11(const EwsContext_s *c) { return c->major > 1 || (c->major == 1 && c->minor >= 1); }

// The bytes written into the buffer so far (a buffer being filled has its capacity as length).
void settleLength(EwsContext_s *c)
{
    if (c->output.buffer != nullptr)
        c->output.buffer->length = c->output.offset;
}

// Hands the chain (first .. last, inclusive) to the connection; empty buffers are freed.
int hand(EwsContext_s *c, EwaNetBuffer_s *first)
{
    EwaNetBuffer_s *keep = nullptr, **tail = &keep;
    while (first != nullptr) {
        EwaNetBuffer_s *b = first;
        first = b->next;
        b->next = nullptr;
        if (b->length == 0) {
            ewaNetBufferFree(b);
            continue;
        }
        *tail = b;
        tail = &b->next;
    }
    if (keep == nullptr)
        return 0;
    if (c->connection == nullptr) {
        ewaNetBufferFree(keep);
        return 0;
    }
    int r = ewaNetHTTPSend(c->connection, keep);
    c->outputPending = c->connection->txChain != nullptr ? 1 : 0;
    return r;
}

bool unreserved(uint8_t ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' ||
           ch == '.' || ch == '~' || ch == ':' || ch == '?' || ch == '/';
}

// The document-dependent header lines of a file-system document.
bool fileHeader(EwsContext_s *c, EwsDocument *d)
{
    const EwsFileParams_s *p = d->fileParams;
    if (p == nullptr)
        return true;
    char line[256];
    bool dynamic = p->noCache != 0;
    if (p->contentLength >= 0 && c->chunkMode == EWS_CHUNK_OFF) {
        snprintf(line, sizeof line, "\r\nContent-Length: %ld", (long)p->contentLength);
        if (!text(c, line))
            return false;
    }
    if (p->mimeType[0] != 0 && (!text(c, "\r\nContent-Type: ") || !text(c, p->mimeType)))
        return false;
    if (p->contentLanguage != nullptr && p->contentLanguage[0] != 0 &&
        (!text(c, "\r\nContent-Language: ") || !text(c, p->contentLanguage)))
        return false;
    if (p->attachmentName != nullptr && p->attachmentName[0] != 0) {
        snprintf(line, sizeof line, "\r\nContent-Disposition: attachment; filename=\"%s\"", p->attachmentName);
        if (!text(c, line))
            return false;
    }
    const char *encoding = p->contentEncoding != nullptr ? p->contentEncoding : c->contentEncoding;
    if (encoding != nullptr && encoding[0] != 0 && (!text(c, "\r\nContent-Encoding: ") || !text(c, encoding)))
        return false;
    if (dynamic && !text(c, "\r\nExpires: Thu, 01 Jan 1970 00:00:00 GMT"))
        return false;
    if (p->etag != nullptr && p->etag[0] != 0) {
        snprintf(line, sizeof line, "\r\nETag: \"%s\"", p->etag);
        if (!text(c, line))
            return false;
    }
    if (!dynamic && p->lastModified != nullptr && p->lastModified[0] != 0 &&
        (!text(c, "\r\nLast-Modified: ") || !text(c, p->lastModified)))
        return false;
    if (dynamic)
        return text(c, "\r\nCache-Control: no-cache") && (http11(c) || text(c, "\r\nPragma: no-cache"));
    return text(c, d->realm != nullptr ? "\r\nCache-Control: max-age=3600, private"
                                       : "\r\nCache-Control: max-age=3600, public");
}

// The Location value of a redirect (scheme, host, directory and the encoded url) into out.
void location(EwsContext_s *c, const char *url, char *out, uint32_t size)
{
    const char *colon = strchr(url, ':');
    const char *slash = strchr(url, '/');
    if (url[0] != '/' && colon != nullptr && (slash == nullptr || colon < slash)) {
        // An absolute URL keeps its delimiters (brackets, query, escapes): only bytes that
        // may not stand in a header or a URL are escaped.
        ewsUrlEscape(url, out, size < EWS_MAX_URL + 1 ? size : EWS_MAX_URL + 1, "!#$%&'()*+,-./:;=?@[]_~");
        return;
    }
    char host[EWS_MAX_HOST + 3];
    if (c->keptHost != nullptr)
        snprintf(host, sizeof host, "%s", c->keptHost);
    else if (c->host.length > 0)
        ewsStringContiguous(&c->host, "", host, sizeof host);
    else
        ewsConstructIpRequestUrl(c, c->connection != nullptr ? c->connection->localAddress : "", host, sizeof host);
    char directory[EWS_MAX_URL + 1] = "";
    if (url[0] != '/' && c->url != nullptr) {
        snprintf(directory, sizeof directory, "%s", c->url);
        char *last = strrchr(directory, '/');
        if (last != nullptr) {
            last[1] = 0;
            if ((c->serveFlags & EWS_SERVE_FORM_TARGET) && last != directory) {
                *last = 0; // one level higher: the page's own directory
                last = strrchr(directory, '/');
                if (last != nullptr)
                    last[1] = 0;
            }
        } else {
            directory[0] = 0;
        }
    }
    char joined[2 * EWS_MAX_URL + 2];
    snprintf(joined, sizeof joined, "%s%s", directory, url);
    char encoded[EWS_MAX_URL + 1];
    ews_urlencode(encoded, joined);
    const bool tls = c->https || (c->connection != nullptr && c->connection->tlsActive);
    snprintf(out, size, "%s%s%s", tls ? "https://" : "http://", host, encoded);
}

// The query string as received, with control bytes, blanks and quotes percent-encoded.
void queryText(EwsContext_s *c, char *out, uint32_t size)
{
    EwsString q = c->query;
    uint32_t n = 0;
    int ch;
    while (n + 4 < size && (ch = ewsStringGetChar(&q)) >= 0) {
        if (ch <= 0x20 || ch >= 0x7f || ch == '"' || ch == '<' || ch == '>')
            n += (uint32_t)snprintf(out + n, size - n, "%%%02X", (unsigned)ch);
        else
            out[n++] = (char)ch;
    }
    out[n] = 0;
}

} // namespace

extern "C" {

int ewsOutputAppend(EwsContext_s *c, const void *bytes, uint32_t n)
{
    if (c->output.buffer == nullptr) {
        if (ewsStringAttachBuffer(&c->output) == nullptr)
            return noResources(c);
        c->outChain = c->output.buffer;
    }
    if (n == 0)
        return 0;
    if (ewsStringNCopyIn(&c->output, bytes, n) == nullptr)
        return noResources(c);
    return 0;
}

int ewsSendHeader(EwsContext_s *c, EwsDocument *document, const char *status, const char *tail)
{
    c->headerSent = 1;
    if (c->output.buffer == nullptr && ewsOutputAppend(c, "", 0) != 0)
        return EWS_STATUS_NO_RESOURCES;
    if (c->major == 0)
        return 0; // HTTP/0.9: no status line, no header
    if (tail == ews_http_string_401) {
        c->keepAlive = 0;
        tail = nullptr;
    }
    bool ok = text(c, "HTTP/1.1");
    if (ok && status != nullptr)
        ok = text(c, " ") && text(c, status);
    ok = ok && text(c, "\r\nServer: ") && text(c, VoraWebId) && text(c, "\r\nX-Frame-Options: SAMEORIGIN");
    if (ok) {
        if (!http11(c)) {
            if (c->keepAlive)
                ok = text(c, "\r\nConnection: Keep-Alive");
            else if (c->connectionSeen)
                ok = text(c, "\r\nConnection: close");
        } else if (!c->keepAlive) {
            ok = text(c, "\r\nConnection: close");
        }
    }
    if (ok && c->chunkMode == EWS_CHUNK_ON)
        ok = text(c, "\r\nTransfer-Encoding: chunked");
    if (ok && document != nullptr) {
        if (document->flags & EWS_DOC_FILE_SYSTEM)
            ok = fileHeader(c, document);
        else
            ok = ewsServeArchiveHeader(c, document, c->chunkMode != EWS_CHUNK_OFF) == 0;
        if (ok && c->setSessionCookie) {
            char line[512];
            if (ewaGenerateSessionIdCookie(c, 0, line, sizeof line) == 0)
                ok = text(c, line);
        }
    } else if (ok && c->method == EWS_METHOD_OPTIONS) {
        // a status text after the header block is counted, so that it never reads as the
        // next answer
        size_t body = tail != nullptr && tail[0] == '\r' && tail[1] == '\n' ? strlen(tail) - 2 : 0;
        char line[48];
        snprintf(line, sizeof line, "\r\nContent-Length: %u", (unsigned)body);
        ok = text(c, line);
    }
    if (ok && (c->originFlags & 3u) == 3u && (c->headerSeen & (1u << EWS_HDR_ORIGIN))) {
        char origin[EWS_MAX_HEADER_VALUE + 1];
        if (c->keptOrigin != nullptr)
            snprintf(origin, sizeof origin, "%s", c->keptOrigin);
        else
            ewsStringCopyOut(origin, &c->headers[EWS_HDR_ORIGIN], EWS_MAX_HEADER_VALUE);
        ok = text(c, "\r\nAccess-Control-Allow-Origin: ") && text(c, origin);
    }
    ok = ok && text(c, "\r\n");
    if (ok && tail != nullptr)
        ok = text(c, tail);
    if (!ok) {
        if (!(c->flags & EWS_FLAG_ABORT_REQUESTED))
            noResources(c);
        return EWS_STATUS_NO_RESOURCES;
    }
    return 0;
}

void ewsSendHeaderAndEnd(EwsContext_s *c, const char *status, const char *body)
{
    if (c->forwardingAnswer) {
        ewsForwardFinish(c->forwardingSlot, EWS_STATUS_ABORTED);
        return;
    }
    if (c->method == EWS_METHOD_HEAD || body == ews_no_body) {
        if (ewsSendHeader(c, nullptr, status, ews_no_body) == 0)
            ewsInternalFinish(c);
        return;
    }
    ewsSendStatusString(c, body, status);
}

void ewsSendStatusString(EwsContext_s *c, const char *body, const char *status)
{
    c->keepAlive = 0;
    if (status != nullptr) {
        if (ewsSendHeader(c, nullptr, status, body) != 0)
            return;
    } else if (body != nullptr && !text(c, body)) {
        return;
    }
    ewsInternalFinish(c);
}

void ewsSendRedirect(EwsContext_s *c, const char *url, int kind)
{
    const char *status = kind == 1                ? ews_http_status_301
                         : kind == 2 && http11(c) ? ews_http_status_303
                                                  : ews_http_status_302;
    if (ewsSendHeader(c, nullptr, status, "Location: ") != 0)
        return;
    char target[EWS_MAX_HOST + 2 * EWS_MAX_URL + 16];
    location(c, url, target, sizeof target);
    bool login = strcmp(url, ews_device_login_page) == 0;
    bool withUrl = login && !(c->sessionResult == 1 &&
                              (c->document == nullptr || (c->document->permissionBits & c->permissionSet) != 0));
    char requestUrl[EWS_MAX_URL + 1] = "";
    if (withUrl && c->url != nullptr)
        ews_urlencode(requestUrl, c->url);
    bool ok = text(c, target);
    if (ok && withUrl) {
        ok = text(c, "?url=") && text(c, requestUrl);
        if (ok && c->query.length > 0) {
            char query[3 * EWS_MAX_URL + 1];
            queryText(c, query, sizeof query);
            ok = text(c, "?") && text(c, query);
        }
    }
    if (ok && login)
        ok = text(c, "\r\nCache-Control: no-cache");
    if (ok && c->method == EWS_METHOD_HEAD) {
        if (text(c, "\r\n\r\n"))
            ewsInternalFinish(c);
        return;
    }
    static const char kHead[] = "<HEAD><TITLE>Moved</TITLE></HEAD><BODY><A HREF=\"";
    static const char kTail[] = "\">Moved</A></BODY>\r\n";
    uint32_t bodyLength = (uint32_t)(strlen(kHead) + strlen(target) + strlen(kTail));
    if (withUrl)
        bodyLength += (uint32_t)(5 + strlen(requestUrl));
    char line[96];
    snprintf(line, sizeof line, "\r\nContent-Type: text/html\r\nContent-Length: %u\r\n\r\n", (unsigned)bodyLength);
    ok = ok && text(c, line) && text(c, kHead) && text(c, target);
    if (ok && withUrl)
        ok = text(c, "?url=") && text(c, requestUrl);
    if (ok && text(c, kTail))
        ewsInternalFinish(c);
}

void ewsSendContinue(EwsContext_s *c)
{
    if (!http11(c) || !c->expectContinue)
        return;
    if (ewsOutputAppend(c, "HTTP/1.1 100 Continue\r\n\r\n", 25) != 0)
        return;
    // A send that fails here has lost its peer (it closed or reset): not a shortage.
    if (ewsFlushAll(c) == EWS_STATUS_ABORT && !(c->flags & EWS_FLAG_ABORT_REQUESTED))
        ewsNetHTTPAbort(c);
}

int ewsSendSwitchingProtocols(EwsContext_s *c)
{
    char protocol[32] = "";
    if (c->connection == nullptr || ewaUpgradeConnection(c->connection, protocol) != 0)
        return 18;
    bool ok = text(c, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: ") && text(c, protocol) &&
              text(c, "\r\n\r\n");
    if (!ok)
        return EWS_STATUS_NO_RESOURCES;
    // suspended before the answer leaves: the connection layer may resume it at once
    c->state = EWS_STATE_SWITCHED;
    c->subState = 0;
    ewsSuspend(c);
    if (ewsFlushAll(c) == EWS_STATUS_ABORT) {
        ewsNetHTTPAbort(c);
        return EWS_STATUS_ABORT;
    }
    return 0;
}

int ewsBodySend(EwsContext_s *c, const char *t) { return ewsBodyNSend(c, t, (uint32_t)strlen(t)); }

int ewsBodyNSend(EwsContext_s *c, const void *bytes, uint32_t n)
{
    if (n == 0)
        return 0;
    if (c->chunkMode == EWS_CHUNK_ON) {
        ewsBodyNewChunkHeader(c);
        if (c->flags & EWS_FLAG_ABORT_REQUESTED)
            return EWS_STATUS_NO_RESOURCES;
    }
    return ewsOutputAppend(c, bytes, n);
}

void ewsBodyNewChunkHeader(EwsContext_s *c)
{
    if (c->output.buffer == nullptr && ewsOutputAppend(c, "", 0) != 0)
        return;
    if (c->output.offset >= c->output.buffer->length && ewsStringAttachBuffer(&c->output) == nullptr) {
        noResources(c);
        return;
    }
    c->chunkStart = c->output;
    c->chunkStart.length = 0;
    if (ewsOutputAppend(c, kPlaceholder, kPlaceholderBytes) != 0)
        return;
    c->output.length = 0;
    c->chunkMode = EWS_CHUNK_OPEN;
}

void ewsBodyUpdateChunkHeader(EwsContext_s *c)
{
    if (c->chunkMode != EWS_CHUNK_OPEN)
        return;
    c->chunkMode = EWS_CHUNK_ON;
    uint32_t size = c->output.length;
    if (size == 0) {
        // an empty chunk leaves no framing: back to where it began
        EwaNetBuffer_s *after = c->chunkStart.buffer->next;
        c->chunkStart.buffer->next = nullptr;
        ewaNetBufferFree(after);
        c->output.buffer = c->chunkStart.buffer;
        c->output.offset = c->chunkStart.offset;
        c->output.length = 0;
        return;
    }
    char digits[9];
    snprintf(digits, sizeof digits, "%08x", (unsigned)size);
    EwsString w = c->chunkStart;
    for (int i = 0; i < 8; i++)
        ewsStringRewriteChar(&w, digits[i]);
    text(c, "\r\n");
}

int ewsFlush(EwsContext_s *c)
{
    if (c->flags & (EWS_FLAG_ABORT_REQUESTED | EWS_FLAG_ABORT_IN_PROGRESS))
        return EWS_STATUS_ABORT;
    if (c->chunkMode == EWS_CHUNK_OPEN)
        ewsBodyUpdateChunkHeader(c);
    if (c->outChain == nullptr)
        return 0;
    EwaNetBuffer_s *first = c->outChain;
    EwaNetBuffer_s *last = c->output.buffer;
    EwaNetBuffer_s *cut = nullptr; // the last buffer handed over
    for (EwaNetBuffer_s *b = first; b != nullptr && b != last; b = b->next)
        cut = b;
    bool lastFull = last != nullptr && c->output.offset >= last->length;
    if (lastFull)
        cut = last;
    if (cut == nullptr)
        return 0;
    ewaTaskLock();
    c->outChain = cut->next;
    cut->next = nullptr;
    if (lastFull) {
        ewsStringInit(&c->output, nullptr);
        c->outChain = nullptr;
    }
    ewaTaskUnlock();
    return hand(c, first);
}

int ewsFlushAll(EwsContext_s *c)
{
    if (c->flags & (EWS_FLAG_ABORT_REQUESTED | EWS_FLAG_ABORT_IN_PROGRESS))
        return EWS_STATUS_ABORT;
    if (c->chunkMode == EWS_CHUNK_OPEN)
        ewsBodyUpdateChunkHeader(c);
    if (c->outChain == nullptr)
        return 0;
    settleLength(c);
    ewaTaskLock();
    EwaNetBuffer_s *first = c->outChain;
    c->outChain = nullptr;
    ewsStringInit(&c->output, nullptr);
    ewaTaskUnlock();
    return hand(c, first);
}

void ewsUrlEscape(const char *in, char *out, uint32_t size, const char *keep)
{
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t n = 0;
    for (const uint8_t *p = (const uint8_t *)in; *p != 0 && n + 4 <= size; p++) {
        bool plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                     strchr(keep, *p) != nullptr;
        if (plain) {
            out[n++] = (char)*p;
        } else {
            out[n++] = '%';
            out[n++] = kHex[*p >> 4];
            out[n++] = kHex[*p & 15];
        }
    }
    if (size > 0)
        out[n] = 0;
}

void ews_urlencode(char *out, const char *in)
{
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t n = 0;
    for (const uint8_t *p = (const uint8_t *)in; *p != 0; p++) {
        if (*p == ' ' || unreserved(*p)) {
            if (n + 1 > EWS_MAX_URL)
                break;
            out[n++] = *p == ' ' ? '+' : (char)*p;
        } else {
            if (n + 3 > EWS_MAX_URL)
                break;
            out[n++] = '%';
            out[n++] = kHex[*p >> 4];
            out[n++] = kHex[*p & 15];
        }
    }
    out[n] = 0;
}

void ewsConstructIpRequestUrl(EwsContext_s *c, const char *host, char *out, uint32_t size)
{
    bool v6 = c->connection != nullptr && c->connection->IPConnectionType == 2 && strchr(host, ':') != nullptr;
    snprintf(out, size, v6 ? "[%s]" : "%s", host);
}

} // extern "C"
