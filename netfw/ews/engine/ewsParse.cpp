// HTTP request parsing: request contexts and their received buffers, the incremental parser of
// the request line and the header lines (a request may arrive in any number of pieces), the
// actions of the known headers, the checks before a request is served, the chunk decoder, the
// skip of an unread body, and the reset between requests on a persistent connection.
//
// Everything read is bounded by the bytes of the buffers received; the request line and the
// header block must fit in the 20 buffers a context may hold.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ewsContext.h"
#include "ewaNet.h"

// A header's place in this table is its index everywhere else: matchHeader returns it,
// ewsParseHeader switches on it, and it picks the slot in headers and the bit 1u << index in
// headerSeen. The order must therefore agree with the EWS_HDR_ constants, and an index must stay
// below 32. Slot 0 stands for names that match nothing.
const char *const ews_request_header_table[EWS_HEADER_SLOTS] = {
    "",
    "Date",
    "Authorization",
    "If-Modified-Since",
    "Referer",
    "User-Agent",
    "Content-Encoding",
    "Content-Length",
    "Content-Type",
    "Expires",
    "Last-Modified",
    "Connection",
    "Client-Ip",
    "Host",
    "Transfer-Encoding",
    "Cookie",
    "If-Match",
    "If-None-Match",
    "Accept-Language",
    "Expect",
    "Max-Forwards",
    "Origin",
    "Upgrade",
    "QV-Proxy-Session",
    "Set-Cookie",
};

namespace {

// Request-line sub-states.
enum : uint32_t {
    // The current value is kept in the context's subState, so parsing that stops for lack of data
    // goes on at the same point with the next piece. The start state must stay 0, because code
    // that changes the main state resets subState to plain 0.
    kRlStart = 0,
    kRlStartLf,
    kRlMethod,
    kRlBeforeUri,
    kRlScheme,
    kRlSlashes,
    kRlUriHost,
    kRlPath,
    kRlQuery,
    kRlAfterUri,
    kRlVersion,
    kRlEndLf,
};
// Header sub-states.
enum : uint32_t {
    // These numbers overlap those of the request line, so subState means something only together
    // with state. Both have to be set when the parser moves from one to the other.
    kHdLineStart = 0,
    kHdBlockEndLf,
    kHdName,
    kHdNameBlank,
    kHdBeforeValue,
    kHdValue,
    kHdValueLf,
    kHdSkipLine,
    kHdSkipLineLf,
};
// Chunk states.
enum : uint32_t {
    // The usual round is start, size, size LF, data, data end and back to start; a size of zero
    // leads to the trailer instead. skipBody resets the state to plain 0, which has to remain the
    // start.
    kChStart = 0,
    kChSize = 1,
    kChSizeLf = 2,
    kChExtension = 3,
    kChData = 4,
    kChTrailer = 5,
    kChDataEnd = 6,
};
// Sub-states kept in chunkDigits beside the chunk state.
enum : uint32_t { kChExtLf = 0x10000u, kChTrailerMid = 0x20000u, kChTrailerLf = 0x40000u, kChDataEndLf = 0x80000u };

// An escape such as "%41" turns three raw bytes into one, so 3 * N + 1 raw bytes still decode to
// at least N + 1. A shorter raw path may yet be too long; ewsServeStart checks again after
// decoding.
const uint32_t kMaxRawPath = 3 * EWS_MAX_URL; // decodes to more than EWS_MAX_URL bytes for certain

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Moves a position off used-up buffers until it stands on a readable byte. At the end of the last
// buffer it stays put and returns false, so bytes added there later, in the same buffer or a new
// one, are found from the same position. The string's own length is not looked at; callers check
// that themselves.
bool settled(EwsString *s)
{
    if (s->buffer == nullptr)
        return false;
    while (s->offset >= s->buffer->length) {
        if (s->buffer->next == nullptr)
            return false;
        s->buffer = s->buffer->next;
        s->offset = 0;
    }
    return true;
}

// A string that starts at the input position with no bytes yet. The input moves past the
// buffers it has used up first, so that buffers released before the new string are never
// read again through it.
EwsString startAt(EwsContext_s *c)
{
    settled(&c->input);
    EwsString s = c->input;
    // ewsStringSearch makes this length grow as it scans, which is how a token that arrives in
    // several pieces gathers in one string.
    s.length = 0;
    return s;
}

// The schedule value is what ewsNetHTTPReceive looks for when it decides whether to wake the
// context; without it new bytes would be queued but parsing would not resume. The returned 0
// travels up through ewsParse as "nothing more to do now".
int waitForData(EwsContext_s *c)
{
    c->schedule = EWS_SCHED_WAIT_DATA;
    return 0;
}

// Each cookie owns its name and value, both made by ewsAddCookie. The head is moved on before the
// entry is freed, and the list ends up empty, so calling this again does nothing.
void freeCookies(EwsContext_s *c)
{
    while (c->cookies != nullptr) {
        EwsCookie *k = c->cookies;
        c->cookies = k->next;
        free(k->name);
        free(k->value);
        free(k);
    }
}

// Copies a string into a new C string (null when memory is exhausted).
char *copyOut(const EwsString *s)
{
    char *p = (char *)malloc(s->length + 1);
    if (p != nullptr)
        ewsStringCopyOut(p, s, s->length);
    return p;
}

// The same into the context's own room when it fits.
char *copyOutInto(const EwsString *s, char *space)
{
    // The comparison is >= because the terminating NUL needs a byte too: EWS_URL_SPACE - 1
    // characters are the most that fit. The result is either space itself or a block to be freed,
    // and callers tell the two apart by comparing pointers.
    if (s->length >= EWS_URL_SPACE)
        return copyOut(s);
    ewsStringCopyOut(space, s, s->length);
    return space;
}

// Decimal digits only, within 32 bits.
bool strictDecimal(const EwsString *s, uint32_t *out)
{
    if (s->length == 0)
        return false;
    // Reading from a copy leaves the caller's string where it was.
    EwsString t = *s;
    uint64_t v = 0;
    for (uint32_t i = 0; i < s->length; i++) {
        int ch = ewsStringGetChar(&t);
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + (uint32_t)(ch - '0');
        // Testing after each digit keeps v below 2^32 before the next multiplication, so the
        // 64-bit sum can't wrap however many digits follow. "4294967295" is accepted and
        // "4294967296" is refused; leading zeros do no harm. On failure *out is left untouched.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *out = (uint32_t)v;
    return true;
}

// Frees the received buffers before target (which stays).
void releaseBefore(EwsContext_s *c, EwaNetBuffer_s *target)
{
    // Without a target there is no known position to keep, so nothing is freed. A target that is
    // given must be in the chain, or the loop below would free all of it.
    if (target == nullptr)
        return;
    while (c->rxFirst != nullptr && c->rxFirst != target) {
        EwaNetBuffer_s *b = c->rxFirst;
        c->rxFirst = b->next;
        // ewaNetBufferFree is given whole chains elsewhere, as in ewsInternalAbort, so the buffer
        // is cut off from its successors before it is freed. Strings that still point into it must
        // not be read afterwards.
        b->next = nullptr;
        ewaNetBufferFree(b);
        c->rxCount--;
    }
    // With rxLast null, ewsNetHTTPReceive starts a new chain rather than appending to a freed
    // buffer.
    if (c->rxFirst == nullptr)
        c->rxLast = nullptr;
}

// Removes n bytes at the position p from the received buffers (the bytes after them in each
// buffer move down); p's buffer and offset stay.
void cutBytes(EwsContext_s *c, EwsString p, uint32_t n)
{
    // With "abcdef" in the buffer, offset 2 and n = 3, the "f" moves down and "abf" remains. When
    // the range goes on into the next buffer, this one ends at the offset and the loop continues
    // there at 0. An emptied buffer stays linked, and settled steps over it. String lengths and
    // other positions behind the cut are not adjusted here; that is the caller's job.
    EwaNetBuffer_s *b = p.buffer;
    uint32_t o = p.offset;
    while (n > 0 && b != nullptr) {
        if (o >= b->length) {
            b = b->next;
            o = 0;
            continue;
        }
        uint32_t k = b->length - o;
        if (k > n)
            k = n;
        memmove(b->data + o, b->data + o + k, b->length - o - k);
        b->length -= k;
        n -= k;
    }
    (void)c;
}

// Drops one framing byte of a chunked body at the input: consumed, or cut out of the buffer
// when the body's data is to continue seamlessly across the framing.
void dropFraming(EwsContext_s *c)
{
    // A relayed body keeps its framing bytes in the buffer, and a skipped body is thrown away as a
    // whole, so in both cases stepping over the byte is enough. Otherwise "5\r\nhello\r\n3\r\nabc"
    // ends up as "helloabc" in the buffers, and a string can run over both chunks.
    if (c->relayBody || c->state == EWS_STATE_SKIP_BODY) {
        ewsStringGetChar(&c->input);
        return;
    }
    EwsString at = c->input;
    if (!settled(&at))
        return;
    // After the cut the following byte has slid into the same place, so the offset stays and just
    // the length drops by one. The input takes over the settled position because the byte may have
    // been in a later buffer than the input was.
    cutBytes(c, at, 1);
    c->input.buffer = at.buffer;
    c->input.offset = at.offset;
    c->input.length--;
}

bool isHexDigit(int ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }
// Expects a character that isHexDigit has accepted; 'F' is lowered to 'f' and gives 15.
uint32_t hexDigit(int ch) { return ch <= '9' ? (uint32_t)(ch - '0') : (uint32_t)(lower(ch) - 'a' + 10); }

// ---- header values

int matchHeader(const EwsString *name)
{
    // Starts at 1 because slot 0 is the "no match" result, which completeHeader takes as a header
    // without any action.
    for (int i = 1; i < EWS_HEADER_SLOTS; i++)
        if (ewsStringEquals(name, ews_request_header_table[i], 1))
            return i;
    return 0;
}

// Spoils the name of the current header line in the received bytes, so "Connection: close" becomes
// "-onnection: close". Whoever reads the raw header block later no longer finds that header, yet
// no bytes have to move and other positions stay right. It must run after the name has been
// matched.
void overwriteNameStart(EwsContext_s *c)
{
    EwsString at = c->headerLineStart;
    if (settled(&at))
        at.buffer->data[at.offset] = '-';
}

// Works through a list of name=value attributes. The string is passed by value, and
// ewsParseAttributeFromHeader takes each attribute it has read off the front of it, which is what
// ends the loop. Attribute names must match in case, state names need not, and an unknown state
// leaves proxyState as it was.
void parseProxySession(EwsContext_s *c, EwsString value)
{
    char name[32];
    char *out = (char *)malloc(EWS_MAX_HEADER_VALUE + 1);
    if (out == nullptr)
        return;
    while (ewsParseAttributeFromHeader(&value, name, sizeof name, out, EWS_MAX_HEADER_VALUE + 1, 1, ';', 0)) {
        if (strcmp(name, "State") == 0) {
            static const char *const states[] = {"New", "Authorized", "Unauthorized", "Deleted"};
            for (uint32_t i = 0; i < 4; i++)
                if (strcasecmp(out, states[i]) == 0)
                    c->proxyState = i + 1;
        } else if (strcmp(name, "Role") == 0) {
            c->proxyRoleIndex = getAccountPermissionIndexByRole(out);
        } else if (strcmp(name, "ID") == 0) {
            snprintf(c->proxyUser, sizeof c->proxyUser, "%s", out);
        } else if (strcmp(name, "DisplayName") == 0) {
            snprintf(c->proxyDisplayName, sizeof c->proxyDisplayName, "%s", out);
        } else if (strcmp(name, "Validity") == 0) {
            unsigned long seconds = strtoul(out, nullptr, 10);
            const char *dot = strchr(out, '.');
            unsigned long micro = dot != nullptr ? strtoul(dot + 1, nullptr, 10) : 0;
            // The digits behind the dot are taken as microseconds: "12.500000" gives 12 * 1000 +
            // 500000 / 1000 = 12500 ms. Without a dot that part is 0.
            c->proxyValidityMs = (uint32_t)(seconds * 1000u + micro / 1000u);
        } else if (strcmp(name, "DeletedSession") == 0) {
            char *save = nullptr;
            // One attribute may carry several session ids separated by commas. strtok_r cuts up
            // the value in place, which is fine because the buffer is filled afresh for the next
            // attribute.
            for (char *id = strtok_r(out, ",", &save); id != nullptr; id = strtok_r(nullptr, ",", &save))
                ewaSessionDelete(id);
        }
    }
    free(out);
}

// Stores the finished header in its slot and acts on it; false when the request was answered.
bool completeHeader(EwsContext_s *c)
{
    // Called from kHdLineStart when the first byte of the next line is known, not at the end of
    // the header's own line: a following line that starts with a blank must refuse the request
    // before the header has had any effect.
    c->headerPending = 0;
    uint32_t index = c->headerIndex;
    if (index == 0) {
        c->headers[0] = c->headerValue;
        c->headers[0].length = c->headerValueTrimmed;
        return true;
    }
    c->headers[index] = c->headerValue;
    c->headers[index].length = c->headerValueTrimmed;
    // The seen bit is set after this call, so that while a header is being acted on, its bit tells
    // of an earlier header of the same name. The check for a second Host depends on this order.
    ewsParseHeader(c);
    c->headerSeen |= 1u << index;
    // The line is removed after its attributes have been read, so the answer that is passed on
    // does not contain it.
    if (index == EWS_HDR_PROXY_SESSION && c->forwardingAnswer)
        ewsRemoveHeader(c);
    // Acting on a header can abort the request, for example when memory for a cookie runs out.
    // False makes parseHeaders stop at once.
    return !(c->flags & EWS_FLAG_ABORT_REQUESTED);
}

// ---- request line

int parseRequestLine(EwsContext_s *c)
{
    // Each pass handles one sub-state. The result is 0 when data is missing or an answer has been
    // given, and 1 when the context has moved to another main state. What has been consumed before
    // a wait is recorded in span or subState, so no byte is looked at twice.
    for (;;) {
        switch (c->subState) {
        case kRlStart: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch == '\r') {
                ewsStringGetChar(&c->input);
                c->subState = kRlStartLf;
                continue;
            }
            // Empty lines before a request are passed over, whether they end in LF or in CR LF; a
            // CR without an LF behind it is an error.
            if (ch == '\n') {
                ewsStringGetChar(&c->input);
                continue;
            }
            // The new position is taken first and the buffers before it are released after that.
            // This is where what is left of an earlier request's buffers goes, and requestStart
            // then marks the first byte of the method.
            c->span = startAt(c);
            releaseBefore(c, c->span.buffer);
            c->requestStart = c->span;
            c->subState = kRlMethod;
            continue;
        }
        case kRlStartLf: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            ewsStringGetChar(&c->input);
            c->subState = kRlStart;
            continue;
        }
        case kRlMethod: {
            // A negative result means the data ran out inside the token. The span keeps what was
            // scanned, so "GE" followed by "T /" still gives "GET".
            if (ewsStringSearch(&c->span, &c->input, " \t\r\n", 0, nullptr) < 0)
                return waitForData(c);
            c->methodToken = c->span;
            static const struct {
                const char *name;
                uint32_t method;
            } methods[] = {{"GET", EWS_METHOD_GET},         {"POST", EWS_METHOD_POST},
                           {"HEAD", EWS_METHOD_HEAD},       {"PROPFIND", EWS_METHOD_PROPFIND},
                           {"OPTIONS", EWS_METHOD_OPTIONS}, {"PUT", EWS_METHOD_PUT}};
            // An unlisted method is not refused here; it goes on as EWS_METHOD_UNKNOWN and is
            // judged when the request is served.
            c->method = EWS_METHOD_UNKNOWN;
            for (const auto &m : methods)
                if (ewsStringEquals(&c->methodToken, m.name, 1)) {
                    c->method = m.method;
                    break;
                }
            c->subState = kRlBeforeUri;
            continue;
        }
        case kRlBeforeUri: {
            // The 1 turns the search round: it stops at the first byte that is not a blank and
            // leaves that byte unread.
            int ch = ewsStringSearch(nullptr, &c->input, " \t", 1, nullptr);
            if (ch < 0)
                return waitForData(c);
            if (ch == '\r' || ch == '\n') {
                ewsParseError(c);
                return 0;
            }
            c->span = startAt(c);
            c->subState = (ch == '/' || ch == '*') ? kRlPath : kRlScheme;
            continue;
        }
        case kRlScheme: {
            int ch = ewsStringSearch(&c->span, &c->input, ": \t\r\n/", 0, nullptr);
            if (ch < 0)
                return waitForData(c);
            EwsString scheme = c->span;
            if (ch != ':' || !ewsStringCompare(&scheme, "http", 1, nullptr)) {
                ewsParseError(c);
                return 0;
            }
            ewsStringGetChar(&c->input);
            c->subState = kRlSlashes;
            continue;
        }
        case kRlSlashes: {
            // Both slashes must have arrived before they are compared, or a piece that ends after
            // the first one would count as an error. A successful comparison also moves the input
            // past them, so the host starts right behind.
            if (c->input.length < 2)
                return waitForData(c);
            if (!ewsStringCompare(&c->input, "//", 0, nullptr)) {
                ewsParseError(c);
                return 0;
            }
            c->span = startAt(c);
            c->subState = kRlUriHost;
            continue;
        }
        case kRlUriHost: {
            int ch = ewsStringSearch(&c->span, &c->input, "/?# \t\r\n", 0, nullptr);
            if (ch < 0)
                return waitForData(c);
            if (ch != '/') {
                ewsParseError(c);
                return 0;
            }
            // hostFromUri makes the host from the URI win over a Host header that comes later. The
            // slash is left unread, so the path begins with it.
            c->host = c->span;
            c->hostFromUri = 1;
            c->span = startAt(c);
            c->subState = kRlPath;
            continue;
        }
        case kRlPath: {
            int ch = ewsStringSearch(&c->span, &c->input, "? \t\r\n", 0, nullptr);
            // Checked before the test for missing data, so a path that keeps coming is refused as
            // soon as it exceeds the limit. The rest of that request is still unread, so the
            // connection is not kept.
            if (c->span.length > kMaxRawPath) {
                ewsRuntimeLog("ewsServeStart: Request-URI Too Long\n");
                c->keepAlive = 0;
                if (c->major < 1)
                    c->major = 1;
                ewsSendHeaderAndEnd(c, ews_http_status_414, ews_http_string_414);
                return 0;
            }
            if (ch < 0)
                return waitForData(c);
            c->path = c->span;
            // This copy keeps the path as it was sent, still escaped and without the query.
            // ewsServeStart makes the decoded one.
            c->rawUrl = copyOutInto(&c->path, c->rawUrlSpace);
            if (c->rawUrl == nullptr) {
                ewsParseError(c);
                return 0;
            }
            if (ch == '?') {
                // The "?" is consumed here and belongs to neither the path nor the query.
                ewsStringGetChar(&c->input);
                c->span = startAt(c);
                c->subState = kRlQuery;
            } else {
                c->subState = kRlAfterUri;
            }
            continue;
        }
        case kRlQuery: {
            if (ewsStringSearch(&c->span, &c->input, " \t\r\n", 0, nullptr) < 0)
                return waitForData(c);
            c->query = c->span;
            c->subState = kRlAfterUri;
            continue;
        }
        case kRlAfterUri: {
            int ch = ewsStringSearch(nullptr, &c->input, " \t", 1, nullptr);
            if (ch < 0)
                return waitForData(c);
            if (ch == '\r' || ch == '\n') {
                // HTTP/0.9: no header lines
                if (ch == '\r') {
                    // No sub-state records a CR taken at this point, so it is left unread until
                    // the byte after it has arrived as well.
                    if (c->input.length < 2)
                        return waitForData(c);
                    ewsStringGetChar(&c->input);
                    if (ewsStringPeekChar(&c->input) != '\n') {
                        ewsParseError(c);
                        return 0;
                    }
                }
                ewsStringGetChar(&c->input);
                // A line without a version goes straight to serving. The major version 0 also
                // tells ewsParseError to raise the version before it sends a status line.
                c->major = 0;
                c->minor = 9;
                c->state = EWS_STATE_FIND_DOCUMENT;
                c->subState = 0;
                ewsServeStart(c);
                return 1;
            }
            c->span = startAt(c);
            c->subState = kRlVersion;
            continue;
        }
        case kRlVersion: {
            int ch = ewsStringSearch(&c->span, &c->input, "\r\n", 0, nullptr);
            if (ch < 0)
                return waitForData(c);
            c->versionToken = c->span;
            // Parsed on a copy, because the comparison and the number reading move the string
            // forward. "HTTP/1.1" gives major 1 and minor 1. The digit tests in front of both
            // numbers make sure that each really begins with a digit, and ok stops the later steps
            // once one has failed.
            EwsString v = c->span;
            uint32_t major = 0, minor = 0;
            bool ok = ewsStringCompare(&v, "HTTP/", 1, nullptr);
            int d = ewsStringPeekChar(&v);
            ok = ok && d >= '0' && d <= '9' && ewsStringGetInteger(&v, 10, &major);
            ok = ok && ewsStringGetChar(&v) == '.';
            d = ewsStringPeekChar(&v);
            ok = ok && d >= '0' && d <= '9' && ewsStringGetInteger(&v, 10, &minor);
            while (ok && v.length > 0) { // trailing blanks only
                int t = ewsStringGetChar(&v);
                ok = t == ' ' || t == '\t';
            }
            if (!ok) {
                ewsParseError(c);
                return 0;
            }
            c->major = major;
            c->minor = minor;
            // From HTTP/1.1 on a connection persists unless a Connection header says otherwise;
            // for 1.0 keepAlive stays 0 unless the header asks for it.
            if (major > 1 || (major == 1 && minor >= 1))
                c->keepAlive = 1;
            ewsStringGetChar(&c->input);
            if (ch == '\r') {
                c->subState = kRlEndLf;
                continue;
            }
            c->state = EWS_STATE_HEADERS;
            c->subState = kHdLineStart;
            return 1;
        }
        case kRlEndLf: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            ewsStringGetChar(&c->input);
            c->state = EWS_STATE_HEADERS;
            c->subState = kHdLineStart;
            return 1;
        }
        default: ewsParseError(c); return 0;
        }
    }
}

// ---- header lines

void tooLarge(EwsContext_s *c) { ewsSendHeaderAndEnd(c, ews_http_status_413, ews_http_string_413); }

// Reads value bytes up to the line end; -1 when the data ends first.
int readValue(EwsContext_s *c)
{
    for (;;) {
        // -2 reports a value over the limit. The lengths are kept in the context, so a value split
        // over several pieces is measured as a whole.
        if (c->headerValueLength > EWS_MAX_HEADER_VALUE)
            return -2;
        EwsString *in = &c->input;
        if (in->length == 0 || !settled(in))
            return -1;
        uint32_t n = in->buffer->length - in->offset;
        if (n > in->length)
            n = in->length;
        const uint8_t *d = in->buffer->data + in->offset;
        uint32_t k = 0;
        while (k < n && d[k] != '\r' && d[k] != '\n') {
            c->headerValueLength++;
            // The trimmed length follows the last byte that was not a blank: "abc" with two blanks
            // behind it ends with length 5 and trimmed length 3. This drops trailing blanks
            // without going back over buffers.
            if (d[k] != ' ' && d[k] != '\t')
                c->headerValueTrimmed = c->headerValueLength;
            k++;
        }
        in->offset += k;
        in->length -= k;
        c->headerValue.length = c->headerValueLength;
        if (c->headerValueLength > EWS_MAX_HEADER_VALUE)
            return -2;
        // The line end was found inside this piece. It is returned but not consumed, so the caller
        // can note its position first.
        if (k < n)
            return d[k];
    }
}

int parseHeaders(EwsContext_s *c)
{
    for (;;) {
        switch (c->subState) {
        case kHdLineStart: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch == ' ' || ch == '\t') { // a folded line (obsolete) or one without a header
                ewsParseError(c);
                return 0;
            }
            // ch was only peeked at and stays right even when completeHeader cuts the finished
            // line out of the buffer, since the same byte then still comes next.
            if (c->headerPending && !completeHeader(c))
                return 0;
            if (ch == '\r' || ch == '\n') {
                ewsStringGetChar(&c->input);
                if (ch == '\r') {
                    c->subState = kHdBlockEndLf;
                    continue;
                }
                goto blockEnd;
            }
            // The start of the line is kept apart from span because overwriteNameStart and
            // ewsRemoveHeader need it once the header is complete.
            c->headerLineStart = startAt(c);
            c->span = c->headerLineStart;
            c->subState = kHdName;
            continue;
        }
        case kHdBlockEndLf: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            ewsStringGetChar(&c->input);
            goto blockEnd;
        }
        case kHdName: {
            int ch = ewsStringSearch(&c->span, &c->input, ": \t\r\n", 0, nullptr);
            if (c->span.length > EWS_MAX_HEADER_VALUE) {
                tooLarge(c);
                return 0;
            }
            if (ch < 0)
                return waitForData(c);
            c->headerName = c->span;
            if (ch == ':') {
                if (c->span.length == 0) {
                    ewsParseError(c);
                    return 0;
                }
                ewsStringGetChar(&c->input);
                c->headerIndex = (uint32_t)matchHeader(&c->headerName);
                c->subState = kHdBeforeValue;
            } else if (ch == ' ' || ch == '\t') {
                c->subState = kHdNameBlank;
            } else {
                // An ignored line does not set headerPending, so nothing is stored or acted on for
                // it.
                c->subState = kHdSkipLine; // a line without ":" is ignored
            }
            continue;
        }
        case kHdNameBlank: {
            // blanks after a name: a ":" on the line would be a name with white space before
            // its colon, which is refused; without one the line is ignored
            int ch = ewsStringSearch(nullptr, &c->input, ":\r\n", 0, nullptr);
            if (ch < 0)
                return waitForData(c);
            if (ch == ':') {
                ewsParseError(c);
                return 0;
            }
            c->subState = kHdSkipLine;
            continue;
        }
        case kHdSkipLine: {
            int ch = ewsStringSearch(nullptr, &c->input, "\r\n", 0, nullptr);
            if (ch < 0)
                return waitForData(c);
            ewsStringGetChar(&c->input);
            if (ch == '\r') {
                c->subState = kHdSkipLineLf;
                continue;
            }
            c->subState = kHdLineStart;
            continue;
        }
        case kHdSkipLineLf: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            ewsStringGetChar(&c->input);
            c->subState = kHdLineStart;
            continue;
        }
        case kHdBeforeValue: {
            int ch = ewsStringSearch(nullptr, &c->input, " \t", 1, nullptr);
            if (ch < 0)
                return waitForData(c);
            // Leading blanks are already skipped, so the value starts at its first real byte. For
            // an empty value the search stops at the line end and the length stays 0.
            c->headerValue = startAt(c);
            c->headerValueLength = 0;
            c->headerValueTrimmed = 0;
            c->subState = kHdValue;
            continue;
        }
        case kHdValue: {
            int ch = readValue(c);
            if (ch == -2) {
                tooLarge(c);
                return 0;
            }
            if (ch < 0)
                return waitForData(c);
            c->lineEnd = startAt(c);
            ewsStringGetChar(&c->input);
            if (ch == '\r') {
                c->subState = kHdValueLf;
                continue;
            }
            c->lineEndBytes = 1;
            // The header is complete but just marked as pending; kHdLineStart acts on it when the
            // next line's first byte is there.
            c->headerPending = 1;
            c->subState = kHdLineStart;
            continue;
        }
        case kHdValueLf: {
            int ch = ewsStringPeekChar(&c->input);
            if (ch < 0)
                return waitForData(c);
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            ewsStringGetChar(&c->input);
            c->lineEndBytes = 2;
            c->headerPending = 1;
            c->subState = kHdLineStart;
            continue;
        }
        default: ewsParseError(c); return 0;
        }
    blockEnd:
        // ewsParseHeader notes a bad length or a second Host without answering. The refusal is
        // given here, when the whole header block has been read.
        if (c->badRequest) {
            ewsParseError(c);
            return 0;
        }
        // The state must be set before the call, since serving may finish the request and move the
        // context on to EWS_STATE_SKIP_BODY; setting it afterwards would undo that.
        c->state = EWS_STATE_FIND_DOCUMENT;
        c->subState = 0;
        ewsServeStart(c);
        return 1;
    }
}

// ---- body states

// Consumes up to remaining body bytes at the input; false when none was there.
bool consumeBody(EwsContext_s *c)
{
    // Moves over whole pieces of buffers. With 10 bytes remaining and buffers of 4 and 3 bytes it
    // takes two passes, leaves 3 and returns true. Buffers are not freed here.
    uint32_t before = c->remaining;
    while (c->remaining > 0 && settled(&c->input) && c->input.length > 0) {
        uint32_t n = c->input.buffer->length - c->input.offset;
        if (n > c->input.length)
            n = c->input.length;
        // Stops at the end of the body or chunk, because the bytes after it may already belong to
        // the next request.
        if (n > c->remaining)
            n = c->remaining;
        c->input.offset += n;
        c->input.length -= n;
        c->remaining -= n;
    }
    return c->remaining != before;
}

// Runs after each finished request on a connection that stays open, and passes directly to the
// next request line when there is no body left. It relies on chunked, chunkState and remaining,
// which ewsInternalSetup leaves alone.
int skipBody(EwsContext_s *c)
{
    for (;;) {
        if (c->flags & EWS_FLAG_ABORT_REQUESTED)
            return 0;
        if (c->chunked) {
            if (c->chunkState == kChData) {
                if (c->remaining == 0) {
                    c->chunkState = kChDataEnd;
                    continue;
                }
                bool moved = consumeBody(c);
                // The input is moved off used-up buffers first, so that the release can free them
                // now and not at the next call.
                settled(&c->input);
                releaseBefore(c, c->input.buffer);
                if (!moved)
                    return waitForData(c);
                continue;
            }
            // A result of 1 means either that chunk data is ready or that the body has ended. At
            // the end chunked is 0 and remaining is 0, so the next pass reaches the reset below.
            int r = ewsParseChunk(c);
            settled(&c->input);
            releaseBefore(c, c->input.buffer);
            if (r == 0)
                return (c->flags & EWS_FLAG_ABORT_REQUESTED) ? 0 : waitForData(c);
            continue;
        }
        if (c->remaining > 0) {
            bool moved = consumeBody(c);
            settled(&c->input);
            releaseBefore(c, c->input.buffer);
            if (!moved)
                return waitForData(c);
            continue;
        }
        c->remaining = 0;
        c->chunked = 0;
        c->chunkState = 0;
        c->state = EWS_STATE_REQUEST_LINE;
        c->subState = kRlStart;
        c->span = startAt(c);
        return 1;
    }
}

} // namespace

extern "C" {

// ---- contexts

EwsContext_s *ewsNetHTTPStart(EwaNetHandle_s *connection)
{
    if (ews_state == nullptr)
        return nullptr;
    // The zeroed memory matters: ewsInternalSetup frees keptHost and keptOrigin before it clears
    // them.
    EwsContext_s *c = (EwsContext_s *)calloc(1, sizeof(EwsContext_s));
    if (c == nullptr) {
        ewsRuntimeLog("ewsNetHTTPStart: no resources for context\n");
        return nullptr;
    }
    c->connection = connection;
    ewsInternalSetup(c);
    // Set before the context is parked, so that the first bytes received find it waiting and make
    // it ready.
    c->schedule = EWS_SCHED_WAIT_DATA;
    ewaTaskLock();
    ewsContextPark(c);
    ews_state->contexts++;
    ewaTaskUnlock();
    return c;
}

EwsContext_s *ewsNetSSLStart(EwaNetHandle_s *connection)
{
    EwsContext_s *c = ewsNetHTTPStart(connection);
    if (c != nullptr)
        c->https = 1;
    return c;
}

void ewsContextSetSSL(EwsContext_s *context)
{
    if (context != nullptr)
        context->https = 1;
}

// Takes over the chain whatever the outcome: each buffer is freed, copied and freed, or linked
// into the context, and the caller must not use it again.
int ewsNetHTTPReceive(EwsContext_s *c, EwaNetBuffer_s *chain)
{
    if (c == nullptr) {
        ewaNetBufferFree(chain);
        return EWS_STATUS_NULL_CONTEXT;
    }
    while (chain != nullptr) {
        EwaNetBuffer_s *b = chain;
        chain = b->next;
        b->next = nullptr;
        uint32_t n = b->length;
        if (n == 0) {
            ewaNetBufferFree(b);
            continue;
        }
        EwaNetBuffer_s *last = c->rxLast;
        // Filling up the last buffer keeps many tiny pieces from using up the buffer limit. With a
        // capacity of 1500 and 1400 bytes in use, a piece of 100 still fits, while 101 bytes
        // become a buffer of their own. Positions in the buffer stay right because the bytes are
        // added behind them.
        if (last != nullptr && ewaNetBufferCapacity(last) >= last->length + n) {
            // small pieces go into the room behind the last buffer's bytes
            memcpy(last->data + last->length, b->data, n);
            last->length += n;
            ewaNetBufferFree(b);
        } else if (last == nullptr) {
            // With no buffer held, input and span have nothing to point at and start over at this
            // one. In the other cases they stay where they are, and settled finds the new bytes.
            c->rxFirst = c->rxLast = b;
            c->rxCount = 1;
            ewsStringInit(&c->input, b);
            ewsStringInit(&c->span, b);
        } else {
            last->next = b;
            c->rxLast = b;
            c->rxCount++;
        }
        c->input.length += n;
    }
    // Buffers that a request head still needs can't be released, so this limit is what bounds its
    // size. The abort may free the context, hence the return without touching it again.
    if (c->rxCount > EWS_MAX_QUEUED_BUFFERS) {
        printf("EWS - queued more than (%d) (%d) buffers\n", (int)EWS_MAX_QUEUED_BUFFERS, (int)c->rxCount);
        ewsNetHTTPAbort(c);
        return EWS_STATUS_ABORTED;
    }
    ewaTaskLock();
    // Only a waiting context is woken. In other cases the bytes are just queued, and the parser
    // finds them when it runs next.
    if (c->schedule == EWS_SCHED_WAIT_DATA) {
        c->schedule = EWS_SCHED_RUNNABLE;
        if (c->flowControl != 2 && c->list != 2)
            ewsContextMakeReady(c);
    }
    ewaTaskUnlock();
    return 0;
}

void ewsNetHTTPAbort(EwsContext_s *c)
{
    if (c == nullptr) {
        ewsRuntimeLog("Calling ewsNetHTTPAbort with NULL context\n");
        return;
    }
    if (c->flags & EWS_FLAG_ABORT_REQUESTED)
        return;
    c->flags |= EWS_FLAG_ABORT_REQUESTED;
    // The running step still uses the context, so it must not be freed under it. The flag alone is
    // set, and the parsing code tests it to stop.
    if (ews_state != nullptr && ews_state->current == c)
        return; // the running step ends it
    ewsInternalAbort(c, 0);
}

void ewsInternalAbort(EwsContext_s *c, uint32_t statusBits)
{
    if (c == nullptr) {
        ewsRuntimeLog("Calling ewsInternalAbort with NULL context\n");
        return;
    }
    c->flags |= statusBits | EWS_FLAG_ABORT_REQUESTED | EWS_FLAG_ABORT_IN_PROGRESS;
    // For a forwarded request the forwarding code may take over the ending; the context then stays
    // alive with its abort flags set.
    if (c->forwardingSlot != nullptr && ewsForwardClientAbort(c))
        return;
    ewaTaskLock();
    // Taken off its list and out of current under the lock, before anything is freed, so the
    // scheduler can't come across a half-released context.
    ewsContextUnlink(c);
    if (ews_state->current == c)
        ews_state->current = nullptr;
    ewaTaskUnlock();
    // An upload still open at this point is incomplete and is closed with the abort status.
    // Clearing the pointer afterwards prevents a second close.
    if (c->uploadFileSystem != nullptr && c->uploadFileSystem->callbacks.fileClose != nullptr)
        c->uploadFileSystem->callbacks.fileClose(c->uploadHandle, EWS_STATUS_ABORTED);
    c->uploadFileSystem = nullptr;
    ewaNetBufferFree(c->rxFirst);
    c->rxFirst = c->rxLast = nullptr;
    c->rxCount = 0;
    ewsStringInit(&c->input, nullptr);
    ewsStringInit(&c->span, nullptr);
    ewsInternalCleanup(c);
    if (c->forwardingAnswer)
        return; // the forwarding code keeps its answer context
    // Copied to a local variable because it is needed after the context has been freed.
    EwaNetHandle_s *connection = c->connection;
    if (connection != nullptr)
        ewaNetHTTPRequestEnd(connection, c);
    ewaTaskLock();
    // Counterpart of the increment in ewsNetHTTPStart.
    ews_state->contexts--;
    ewaTaskUnlock();
    free(c);
    if (connection != nullptr) {
        // The connection must forget the context before it is ended, since the memory behind that
        // pointer is already gone.
        connection->context = nullptr;
        ewaNetHTTPEnd(connection);
    }
}

// Sets the values a new request starts from, both for a new context and between requests. chunked,
// chunkState and remaining are left out on purpose of the reset: after a finished request they
// still describe the unread body that skipBody has to pass over.
void ewsInternalSetup(EwsContext_s *c)
{
    c->method = EWS_METHOD_UNKNOWN;
    ewsStringInit(&c->methodToken, nullptr);
    ewsStringInit(&c->versionToken, nullptr);
    // Version 1.0 holds until the request line has been read, so an error found before that has a
    // version to answer with.
    c->major = 1;
    c->minor = 0;
    ewsStringInit(&c->path, nullptr);
    ewsStringInit(&c->query, nullptr);
    ewsStringInit(&c->host, nullptr);
    c->hostFromUri = 0;
    c->headerIndex = 0;
    c->headerPending = 0;
    c->headerValueLength = c->headerValueTrimmed = 0;
    for (EwsString &h : c->headers)
        ewsStringInit(&h, nullptr);
    c->headerSeen = 0;
    c->keepAlive = 0;
    c->connectionSeen = 0;
    c->contentLengthSeen = 0;
    c->contentLength = 0;
    c->transferEncodingOther = 0;
    c->expectContinue = c->expectOther = 0;
    c->maxForwards = 0;
    c->refererSeen = 0;
    c->originFlags = 0;
    c->upgradeFlags = 0;
    c->badRequest = 0;
    c->proxyState = 0;
    c->proxyRoleIndex = -1;
    c->proxyUser[0] = c->proxyDisplayName[0] = 0;
    c->proxyValidityMs = 0;
    c->document = nullptr;
    c->forwardingSlot = nullptr;
    c->serveFlags = 0;
    c->sessionResult = 0;
    c->sessionId = nullptr;
    c->newSession = 0;
    c->sessionCookieLine = nullptr;
    // The texts kept for the last request end here and not in ewsInternalCleanup. free accepts the
    // null pointers of a new context.
    free(c->keptHost);
    free(c->keptOrigin);
    c->keptHost = c->keptOrigin = nullptr;
    c->setSessionCookie = 0;
    c->contentEncoding = nullptr;
    c->permissionSet = getDefaultPermissionSet();
}

// Releases what one request has gathered. Both ewsInternalFinish and ewsInternalAbort come here,
// and the pointers are cleared after freeing so that a later call finds nothing to free twice.
void ewsInternalCleanup(EwsContext_s *c)
{
    ewaNetBufferFree(c->outChain);
    c->outChain = nullptr;
    ewsStringInit(&c->output, nullptr);
    ewsStringInit(&c->chunkStart, nullptr);
    c->chunkMode = EWS_CHUNK_OFF;
    c->headerSent = 0;
    ewsServeCleanup(c);
    if (c->urlOwned)
        free(c->url);
    c->url = nullptr;
    c->urlOwned = 0;
    // rawUrl may point at the room inside the context, which must not be handed to free.
    if (c->rawUrl != c->rawUrlSpace)
        free(c->rawUrl);
    c->rawUrl = nullptr;
    free(c->pathInfo);
    c->pathInfo = nullptr;
    if (c->tempDocument != nullptr) {
        free(c->tempDocument->url);
        free(c->tempDocument->fileParams);
        free(c->tempDocument);
        c->tempDocument = nullptr;
    }
    // A handle still open means that the file was not finished, so it is closed with the abort
    // status. This has to come before the file system's use count drops and its pointer is
    // cleared.
    if (c->fileHandle != nullptr && c->boundFileSystem != nullptr && c->boundFileSystem->callbacks.fileClose != nullptr)
        c->boundFileSystem->callbacks.fileClose(c->fileHandle, EWS_STATUS_ABORTED);
    c->fileHandle = nullptr;
    if (c->boundFileSystem != nullptr && c->boundFileSystem->useCount > 0)
        c->boundFileSystem->useCount--;
    c->boundFileSystem = nullptr;
    free(c->boundFileParams);
    c->boundFileParams = nullptr;
    freeCookies(c);
    free(c->setCookieSessionId);
    c->setCookieSessionId = nullptr;
    // Must read the upload flag before the line below clears serveFlags.
    if ((c->serveFlags & EWS_SERVE_UPLOAD) && c->connection != nullptr)
        ewaNetHTTPCleanup(c->connection);
    c->serveFlags = 0;
    c->permissionSet = getDefaultPermissionSet();
}

int ewsInternalFinish(EwsContext_s *c)
{
    if (c->chunkMode != EWS_CHUNK_OFF) {
        // An answer sent in chunks first needs the size of its current chunk filled in. The "0"
        // chunk and empty line that follow mark the end of the body.
        ewsBodyUpdateChunkHeader(c);
        ewsOutputAppend(c, "0\r\n\r\n", 5);
        c->chunkMode = EWS_CHUNK_OFF;
    }
    int r = ewsFlushAll(c);
    // The connection can't be used again, so the abort path is also the normal way to close it.
    // The result is held in a local variable because the context may be gone afterwards.
    if (!c->keepAlive || r == EWS_STATUS_ABORT || (c->flags & EWS_FLAG_ABORT_REQUESTED)) {
        ewsNetHTTPAbort(c);
        return r;
    }
    c->outputPending = (r == 1 || (c->connection != nullptr && c->connection->txChain != nullptr)) ? 1 : 0;
    c->span = startAt(c);
    // Cleanup goes first, as it still reads fields such as serveFlags that setup resets. Setup in
    // turn empties the header strings before the buffers they point into are released below.
    ewsInternalCleanup(c);
    ewsInternalSetup(c);
    c->state = EWS_STATE_SKIP_BODY;
    c->subState = 0;
    settled(&c->input);
    releaseBefore(c, c->input.buffer);
    return r;
}

int ewsParseAwaitingRequest(EwsContext_s *c)
{
    if (c == nullptr)
        return 0;
    // Idle means that no byte of a next request is held. Empty lines already passed over do not
    // count, since they lead back to kRlStart.
    return c->state == EWS_STATE_REQUEST_LINE && c->subState == kRlStart && c->input.length == 0 ? 1 : 0;
}

int ewsParseInRequestHead(EwsContext_s *c)
{
    if (c == nullptr)
        return 0;
    if (c->state == EWS_STATE_HEADERS)
        return 1;
    // The sub-state is tested as well as the length: after "GE" has been scanned the input is
    // empty, but subState is kRlMethod and a request is under way.
    return c->state == EWS_STATE_REQUEST_LINE && (c->subState != kRlStart || c->input.length != 0) ? 1 : 0;
}

// One step of the state machine. From the request line, header and skip states, 1 means that the
// context has reached another state and 0 that it waits for data or has been answered. States
// without a case here are not driven by received bytes and give 0.
int ewsParse(EwsContext_s *c)
{
    if (c->flags & EWS_FLAG_ABORT_REQUESTED)
        return 0;
    switch (c->state) {
    case EWS_STATE_REQUEST_LINE: return parseRequestLine(c);
    case EWS_STATE_HEADERS: return parseHeaders(c);
    case EWS_STATE_SKIP_BODY: return skipBody(c);
    case EWS_STATE_FORM_URLENCODED:
    case EWS_STATE_MULTIPART:
    case EWS_STATE_FILE_BODY: return ewsParseFormBody(c);
    default: return 0;
    }
}

void ewsParseError(EwsContext_s *c)
{
    if (c->major < 1) {
        c->major = 1;
        c->minor = 0;
    }
    ewsSendHeaderAndEnd(c, ews_http_status_400, ews_http_string_400);
}

void ewsParseHeader(EwsContext_s *c)
{
    EwsString value = c->headers[c->headerIndex];
    switch (c->headerIndex) {
    case EWS_HDR_REFERER: c->refererSeen = 1; break;
    case EWS_HDR_CONTENT_LENGTH: {
        uint32_t v = 0;
        // A repeated Content-Length is tolerated when it says the same: 5 and 5 pass, 5 and 6 make
        // the request bad.
        if (!strictDecimal(&value, &v) || (c->contentLengthSeen && v != c->contentLength)) {
            c->badRequest = 1;
            break;
        }
        c->contentLengthSeen = 1;
        c->contentLength = v;
        // remaining counts the body down as it is read or skipped, while contentLength keeps the
        // announced size.
        c->remaining = v;
        break;
    }
    case EWS_HDR_CONNECTION: {
        overwriteNameStart(c);
        c->connectionSeen = 1;
        char name[16];
        char out[8];
        EwsString v = value;
        // Reads the first token of the value. A comma does not end a name, so "close, x" gives
        // "close,"; comparing a fixed number of characters still recognises it.
        if (ewsParseAttributeFromHeader(&v, name, sizeof name, out, sizeof out, 1, '=', 0)) {
            if (strncasecmp(name, "Keep-Alive", 10) == 0)
                c->keepAlive = 1;
            else if (strncasecmp(name, "close", 5) == 0)
                c->keepAlive = 0;
            else if (strncasecmp(name, "Upgrade", 7) == 0)
                c->upgradeFlags |= 2;
        }
        break;
    }
    case EWS_HDR_CLIENT_IP: overwriteNameStart(c); break;
    case EWS_HDR_HOST:
        // The bit is set after this function returns, so finding it here means that an earlier
        // line was a Host header too.
        if (c->headerSeen & (1u << EWS_HDR_HOST)) { // two Host headers
            c->badRequest = 1;
            break;
        }
        if (!c->hostFromUri)
            c->host = value;
        break;
    case EWS_HDR_TRANSFER_ENCODING:
        // A coding other than "chunked", or "chunked" a second time, can't be decoded here and
        // leads to the 501 answer in ewsServeStart.
        if (ewsStringEquals(&value, "chunked", 1) && !c->chunked) {
            c->chunked = 1;
            c->chunkState = kChStart;
            c->chunkSize = 0;
            c->chunkDigits = 0;
            c->remaining = 0;
        } else {
            c->transferEncodingOther = 1;
        }
        if (c->forwardingAnswer && c->relayedClient)
            overwriteNameStart(c);
        break;
    case EWS_HDR_COOKIE: {
        char name[128];
        char *out = (char *)malloc(EWS_MAX_HEADER_VALUE + 1);
        if (out == nullptr) {
            ewsNetHTTPAbort(c);
            break;
        }
        EwsString v = value;
        // "a=1; b=2" takes two passes, as each call removes the attribute it has read from v.
        // ewsAddCookie makes its own copies, so the one buffer serves for all values. If adding
        // fails, the request has already been aborted.
        while (ewsParseAttributeFromHeader(&v, name, sizeof name, out, EWS_MAX_HEADER_VALUE + 1, 1, ';', 0))
            if (ewsAddCookie(c, name, out) != 0)
                break;
        free(out);
        break;
    }
    case EWS_HDR_EXPECT:
        if (ewsStringEquals(&value, "100-continue", 1))
            c->expectContinue = 1;
        else
            c->expectOther = 1;
        break;
    case EWS_HDR_MAX_FORWARDS: {
        uint32_t v = 0;
        if (strictDecimal(&value, &v))
            c->maxForwards = v;
        break;
    }
    case EWS_HDR_ORIGIN: c->originFlags |= 1; break;
    case EWS_HDR_UPGRADE: c->upgradeFlags |= 1; break;
    case EWS_HDR_PROXY_SESSION:
        if (c->forwardingAnswer)
            parseProxySession(c, value);
        break;
    case EWS_HDR_SET_COOKIE:
        if (c->forwardingAnswer) {
            char *out = (char *)malloc(EWS_MAX_HEADER_VALUE + 1);
            EwsString v = value;
            if (out != nullptr &&
                ewsParseAttributeFromHeader(&v, (char *)"sessionId", 0, out, EWS_MAX_HEADER_VALUE + 1, 0, ';', 1)) {
                free(c->setCookieSessionId);
                c->setCookieSessionId = strdup(out);
            }
            free(out);
        }
        break;
    default: break;
    }
}

// With mode 1 the next attribute is taken whatever it is called, and its name is written to name.
// Otherwise name is the one to look for, regardless of case. The result is 1 when an attribute was
// found. Mode 1, or stop = 0, also removes everything up to and including its separator from
// value, so repeated calls walk through the list; an empty value gives 0 and ends such a loop.
int ewsParseAttributeFromHeader(EwsString *value, char *name, uint32_t nameSize, char *out, uint32_t outSize, int mode,
                                int separator, int stop)
{
    if (value == nullptr || out == nullptr || outSize == 0)
        return 0;
    out[0] = 0;
    uint32_t total = value->length;
    // The value may be spread over several buffers, so it is parsed from one contiguous copy.
    char *text = (char *)malloc(total + 1);
    if (text == nullptr)
        return 0;
    ewsStringCopyOut(text, value, total);
    const char *p = text;
    const char *end = text + total;
    auto isStop = [&](char ch) { return ch == (char)separator || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    int found = 0;
    while (p < end) {
        while (p < end && (*p == (char)separator || *p == ' ' || *p == '\t'))
            p++;
        if (p >= end)
            break;
        const char *n0 = p;
        while (p < end && !isStop(*p) && *p != '=')
            p++;
        const char *n1 = p;
        // q looks ahead over blanks for a "=" while p stays behind the name. In "a b=1" the first
        // attribute is thus "a" without a value, and the "=" is not credited to it.
        const char *q = p;
        while (q < end && (*q == ' ' || *q == '\t'))
            q++;
        const char *v0 = q, *v1 = q;
        bool hasValue = q < end && *q == '=';
        if (hasValue) {
            q++;
            while (q < end && (*q == ' ' || *q == '\t'))
                q++;
            // Quotes protect separators and blanks: for a="x;y" the value is x;y. Without a
            // closing quote the value runs to the end of the text.
            if (q < end && *q == '"') {
                q++;
                v0 = q;
                while (q < end && *q != '"')
                    q++;
                v1 = q;
                if (q < end)
                    q++;
            } else {
                v0 = q;
                while (q < end && !isStop(*q))
                    q++;
                v1 = q;
            }
            p = q;
        }
        bool match;
        if (mode == 1) {
            uint32_t nl = (uint32_t)(n1 - n0);
            if (nameSize > 0) {
                // A name too long for its room is cut so that the NUL still fits; values are
                // treated the same way below.
                if (nl > nameSize - 1)
                    nl = nameSize - 1;
                memcpy(name, n0, nl);
                name[nl] = 0;
            }
            match = true;
        } else {
            size_t want = strlen(name);
            match = (size_t)(n1 - n0) >= want && strncasecmp(n0, name, want) == 0;
        }
        if (match) {
            uint32_t vl = hasValue ? (uint32_t)(v1 - v0) : 0;
            if (vl > outSize - 1)
                vl = outSize - 1;
            memcpy(out, v0, vl);
            out[vl] = 0;
            found = 1;
            if (mode == 1 || !stop) {
                // past the attribute and its separator
                while (p < end && *p != (char)separator)
                    p++;
                if (p < end)
                    p++;
                // For "a=1; b=2" p is 4 characters in after the first attribute, which leaves "
                // b=2" for the next call. The leading blank is skipped there.
                ewsStringTrim(value, (uint32_t)(p - text));
            }
            break;
        }
        // after a name that does not match: on after the next separator
        while (p < end && *p != (char)separator)
            p++;
        if (p >= end)
            break;
        p++;
    }
    free(text);
    return found;
}

void ewsParseReleaseUnusedBuffers(EwsContext_s *c, int useSpan)
{
    // With useSpan the buffers from the start of the current token on are kept, otherwise just
    // those from the read position. Header strings that lie in released buffers are lost.
    EwsString at = useSpan ? c->span : c->input;
    releaseBefore(c, at.buffer);
}

// Cuts the line just completed out of the received bytes. It is meant for the moment when the
// input stands at the start of the following line, as in completeHeader.
void ewsRemoveHeader(EwsContext_s *c)
{
    // The line from its start to the input position (the start of the next line).
    EwsString start = c->headerLineStart;
    if (!settled(&start))
        return;
    uint32_t n = 0;
    EwsString walk = start;
    // The walk is bounded by the input position and the end of the chain, not by a length.
    walk.length = 0xFFFFFFFFu;
    // The comparison comes before the step to the next buffer, so the walk meets the input whether
    // that stands at the end of one buffer or at the start of the next. For "QV-Proxy-Session:
    // a=1" with CR LF it counts 23 bytes.
    while (walk.buffer != c->input.buffer || walk.offset != c->input.offset) {
        if (walk.offset >= walk.buffer->length) {
            if (walk.buffer->next == nullptr)
                break;
            walk.buffer = walk.buffer->next;
            walk.offset = 0;
            continue;
        }
        walk.offset++;
        n++;
    }
    cutBytes(c, start, n);
    // The next line has moved to where the removed one began, so reading goes on from there.
    // input.length stays, because the bytes cut out had already been consumed.
    c->input.buffer = start.buffer;
    c->input.offset = start.offset;
}

int ewsAddCookie(EwsContext_s *c, const char *name, const char *value)
{
    EwsCookie *k = (EwsCookie *)calloc(1, sizeof(EwsCookie));
    if (k != nullptr) {
        k->name = strdup(name);
        k->value = strdup(value);
    }
    // calloc has zeroed the entry, so whichever of the two copies failed can be passed to free as
    // null.
    if (k == nullptr || k->name == nullptr || k->value == nullptr) {
        if (k != nullptr) {
            free(k->name);
            free(k->value);
            free(k);
        }
        ewsNetHTTPAbort(c);
        return EWS_STATUS_NO_RESOURCES;
    }
    // Following the address of the link treats an empty list like any other, and appending at the
    // end keeps the cookies in the order they were sent.
    EwsCookie **tail = &c->cookies;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = k;
    return 0;
}

int ewsHostSyntaxValid(const EwsString *host)
{
    uint32_t n = host->length;
    if (n == 0 || n > EWS_MAX_HOST)
        return 0;
    char text[EWS_MAX_HOST + 1];
    ewsStringCopyOut(text, host, n);
    if (strlen(text) != n)
        return 0; // a NUL inside
    uint32_t i = 0;
    // For "[::1]:8080" the loop stops at the "]" at index 4, and the port check goes on from index
    // 5. "[]" is refused because i is still 1, "[::1" because no bracket was found.
    if (text[0] == '[') {
        for (i = 1; i < n && text[i] != ']'; i++) {
            char ch = text[i];
            bool ok = (ch >= '0' && ch <= '9') || (lower(ch) >= 'a' && lower(ch) <= 'f') || ch == ':' || ch == '.' ||
                      lower(ch) == 'v';
            if (!ok)
                return 0;
        }
        if (i >= n || i == 1)
            return 0;
        i++;
    } else {
        static const char kSubDelims[] = "!$&'()*+,;=";
        for (; i < n && text[i] != ':'; i++) {
            char ch = text[i];
            // strchr would also find the terminating NUL of its list, so this test depends on NUL
            // bytes having been ruled out above.
            bool ok = (ch >= '0' && ch <= '9') || (lower(ch) >= 'a' && lower(ch) <= 'z') || ch == '-' || ch == '.' ||
                      ch == '_' || ch == '~' || strchr(kSubDelims, ch) != nullptr;
            if (ch == '%') {
                // Both digits must lie inside the text: "a%41" passes, "a%4" does not. The index
                // then moves on to the second digit, and the loop's own step goes past it.
                if (i + 2 >= n || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                    return 0;
                i += 2;
                continue;
            }
            if (!ok)
                return 0;
        }
    }
    if (i < n) { // ":" and a port of digits
        if (text[i] != ':')
            return 0;
        // A colon with nothing behind it passes, since the loop then has no character to refuse.
        for (i++; i < n; i++)
            if (text[i] < '0' || text[i] > '9')
                return 0;
    }
    return 1;
}

// Compares the host in a URL from a header with the host of this request: 0 when they agree or the
// request is a loopback one, 9 when they differ or the scheme is another, and EWS_STATUS_MALFORMED
// when the header is empty or its scheme does not fit the connection. It has to run before the
// body is read, because keepHeaderTexts sets the length of host to 0.
int ewsCompareHost(EwsContext_s *c, const EwsString *header)
{
    if (isLoopbackRequest(c))
        return 0;
    if (header->length == 0)
        return EWS_STATUS_MALFORMED;
    EwsString v = *header;
    bool tls = c->connection != nullptr && c->connection->tlsActive;
    EwsString probe = v;
    if (ewsStringCompare(&probe, "http://", 1, nullptr)) {
        if (tls)
            return EWS_STATUS_MALFORMED;
    } else if (probe = v, ewsStringCompare(&probe, "https://", 1, nullptr)) {
        if (!tls)
            return EWS_STATUS_MALFORMED;
    } else {
        return 9;
    }
    EwsString authority = probe;
    authority.length = 0;
    ewsStringSearch(&authority, &probe, "/", 0, nullptr);
    if (authority.length != c->host.length || authority.length == 0)
        return 9;
    EwsString a = authority, h = c->host;
    for (uint32_t i = 0; i < authority.length; i++)
        if (ewsStringGetChar(&a) != ewsStringGetChar(&h))
            return 9;
    return 0;
}

int ewsServeStart(EwsContext_s *c)
{
    if (c->connection != nullptr)
        c->connection->headDone = 1;
    // A request that continues after a protocol switch has passed the checks of its head before,
    // so they are skipped.
    bool resumed = c->state == EWS_STATE_SWITCHED;
    if (!resumed) {
        if (c->major > 1) {
            ewsSendHeaderAndEnd(c, ews_http_status_505, ews_http_string_505);
            return 0;
        }
        // This context holds an answer being relayed rather than a request, so the rules for Host
        // and body framing below do not apply to it.
        if (c->forwardingAnswer)
            return ewsForwardAnswerHeader(c);
        bool http11 = c->major == 1 && c->minor >= 1;
        bool hostHeader = (c->headerSeen & (1u << EWS_HDR_HOST)) != 0;
        // HTTP/1.1 demands the Host header itself; a host in the URI does not replace it.
        if (http11 && (!hostHeader || c->host.length == 0)) {
            ewsParseError(c);
            return 0;
        }
        if (c->host.length > EWS_MAX_HOST || (c->host.length > 0 && !ewsHostSyntaxValid(&c->host))) {
            ewsParseError(c);
            return 0;
        }
        if (c->transferEncodingOther) {
            ewsSendHeaderAndEnd(c, ews_http_status_501, ews_http_string_501);
            return 0;
        }
        if (c->chunked && c->contentLengthSeen) { // two framings of one body
            ewsParseError(c);
            return 0;
        }
        if (c->expectOther) {
            ewsSendHeaderAndEnd(c, ews_http_status_417, ews_http_string_417);
            return 0;
        }
    }
    bool star = ewsStringEquals(&c->path, "*", 0) || ewsStringEquals(&c->path, "/*", 0);
    if (star) {
        if (c->method != EWS_METHOD_OPTIONS) {
            c->keepAlive = 0;
            ewsSendHeaderAndEnd(c, ews_http_status_405, ews_http_string_405);
            return 0;
        }
        if (!resumed) {
            // Bit 2 comes from "Connection: Upgrade" and bit 1 from the Upgrade header. The first
            // without the second names no protocol and is refused; both together ask for the
            // switch.
            if ((c->upgradeFlags & 3u) == 2u) {
                ewsSendHeaderAndEnd(c, ews_http_status_400, ews_no_body);
                return 0;
            }
            if ((c->upgradeFlags & 3u) == 3u) {
                if (!(c->major == 1 && c->minor >= 1)) { // no protocol switch before HTTP/1.1
                    ewsParseError(c);
                    return 0;
                }
                if (ewsSendSwitchingProtocols(c) != 18)
                    return 0;
            }
        }
        c->state = EWS_STATE_FIND_DOCUMENT;
        if (ewsSendHeader(c, nullptr, ews_http_status_200, "Public: HEAD, GET, POST, PUT, UPGRADE, OPTIONS\r\n\r\n") ==
            0)
            ewsInternalFinish(c);
        return 0;
    }
    // Decoded through a copy of the string, so path itself keeps its start and length.
    EwsString path = c->path;
    ewsStringUnescape(&path, 1);
    if (c->urlOwned)
        free(c->url);
    c->url = nullptr;
    c->urlOwned = 0;
    char *url = copyOutInto(&path, c->urlSpace);
    if (url == nullptr) {
        ewsNetHTTPAbort(c);
        return 0;
    }
    c->url = url;
    // Tells ewsInternalCleanup and a later pass through here whether url is a block to free or the
    // context's own room.
    c->urlOwned = url != c->urlSpace ? 1 : 0;
    // The earlier check let up to three times this length through, since escapes might still
    // shrink it. After decoding the true length is known.
    if (strlen(url) > EWS_MAX_URL || path.length > EWS_MAX_URL) {
        ewsRuntimeLog("ewsServeStart: Request-URI Too Long\n");
        c->keepAlive = 0;
        ewsSendHeaderAndEnd(c, ews_http_status_414, ews_http_string_414);
        return 0;
    }
    c->state = EWS_STATE_FIND_DOCUMENT;
    c->subState = 0;
    return ewsServeFindDocument(c);
}

int ewsContextUpgrade(EwsContext_s *c, char *buffer, int size)
{
    if (c == nullptr || buffer == nullptr || size <= 0 || !(c->headerSeen & (1u << EWS_HDR_UPGRADE)))
        return -1;
    // One byte of the room is held back for the NUL. The header's text lies in the received
    // buffers, so it must be fetched before ewsParseBodyPeek starts to release them.
    return (int)ewsStringCopyOut(buffer, &c->headers[EWS_HDR_UPGRADE], (uint32_t)size - 1);
}

// Copies the Host and Origin values out of the header's buffers, which the body's reading frees.
static void keepHeaderTexts(EwsContext_s *c)
{
    // Called at each look at the body, but the copy is made once, while the header's buffers still
    // exist. The host was checked against EWS_MAX_HOST in ewsServeStart. Its length is then set to
    // 0 because the string is about to lose its bytes.
    if (c->keptHost == nullptr && c->host.length > 0) {
        char host[EWS_MAX_HOST + 3];
        ewsStringContiguous(&c->host, "", host, sizeof host);
        c->keptHost = strdup(host);
        c->host.length = 0;
    }
    if (c->keptOrigin == nullptr && (c->headerSeen & (1u << EWS_HDR_ORIGIN))) {
        char *origin = (char *)malloc(EWS_MAX_HEADER_VALUE + 1);
        if (origin != nullptr)
            ewsStringCopyOut(origin, &c->headers[EWS_HDR_ORIGIN], EWS_MAX_HEADER_VALUE);
        c->keptOrigin = origin;
    }
}

// Offers the next body bytes without consuming them: 1 with a span, 2 at the end of the body, 0
// when data is missing and -1 after an abort. The span lies within one buffer and holds until the
// next call, which may free that buffer. The caller reports what it has used through
// ewsParseBodyConsume.
int ewsParseBodyPeek(EwsContext_s *c, EwsString *span, uint32_t max)
{
    // Must come before the release below, which frees the buffers of the request head.
    keepHeaderTexts(c);
    for (;;) {
        if (c->flags & EWS_FLAG_ABORT_REQUESTED)
            return -1;
        settled(&c->input);
        releaseBefore(c, c->input.buffer);
        if (c->chunked && c->chunkState != kChData) {
            int r = ewsParseChunk(c);
            settled(&c->input);
            releaseBefore(c, c->input.buffer);
            if (r == 0)
                return (c->flags & EWS_FLAG_ABORT_REQUESTED) ? -1 : waitForData(c);
            continue;
        }
        if (c->chunked && c->remaining == 0) {
            // The chunk's data is used up; the next pass lets ewsParseChunk read the line end
            // behind it and the following size.
            c->chunkState = kChDataEnd;
            continue;
        }
        if (c->remaining == 0)
            return 2;
        if (!settled(&c->input) || c->input.length == 0)
            return waitForData(c);
        uint32_t n = c->input.buffer->length - c->input.offset;
        if (n > c->input.length)
            n = c->input.length;
        if (n > c->remaining)
            n = c->remaining;
        // With 100 bytes left in the buffer, 60 remaining in the body and a max of 4096, the span
        // gets 60 bytes.
        if (n > max)
            n = max;
        *span = c->input;
        span->length = n;
        return 1;
    }
}

// n must not exceed the span last given by ewsParseBodyPeek, since nothing is checked here. The
// offset may come to rest at the buffer's end; settled moves it on later.
void ewsParseBodyConsume(EwsContext_s *c, uint32_t n)
{
    c->input.offset += n;
    c->input.length -= n;
    c->remaining -= n;
}

// Reads chunk framing byte by byte until data can be read or the body is complete, and returns 1
// for both; chunked tells them apart, being 0 at the end. 0 means that the input ran out or an
// error was answered. The state is kept in chunkState and chunkDigits, so the framing may be split
// anywhere.
int ewsParseChunk(EwsContext_s *c)
{
    for (;;) {
        int ch = ewsStringPeekChar(&c->input);
        if (ch < 0)
            return 0;
        uint32_t sub = c->chunkDigits & 0xFFFF0000u;
        switch (c->chunkState) {
        case kChDataEnd:
            if (!(sub & kChDataEndLf) && ch == '\r') {
                dropFraming(c);
                // Remembers the CR, after which nothing but an LF is accepted.
                c->chunkDigits = kChDataEndLf;
                continue;
            }
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            dropFraming(c);
            c->chunkState = kChStart;
            c->chunkDigits = 0;
            continue;
        case kChStart:
            // At least one hex digit is required. It is only looked at here and consumed in
            // kChSize.
            if (!isHexDigit(ch)) {
                ewsParseError(c);
                return 0;
            }
            c->chunkSize = 0;
            c->chunkDigits = 0;
            c->chunkState = kChSize;
            continue;
        case kChSize:
            if (isHexDigit(ch)) {
                // Checked before multiplying: 0x0FFFFFFF still grows to 0xFFFFFFFF at most, while
                // 0x10000000 would overflow. For "1A" the size becomes 1 * 16 + 10 = 26.
                if (c->chunkSize > 0x0FFFFFFFu) { // beyond 32 bits
                    ewsParseError(c);
                    return 0;
                }
                c->chunkSize = c->chunkSize * 16 + hexDigit(ch);
                dropFraming(c);
                continue;
            }
            if (ch == ';' || ch == ' ' || ch == '\t') {
                dropFraming(c);
                c->chunkState = kChExtension;
                c->chunkDigits = 0;
                continue;
            }
            if (ch == '\r') {
                dropFraming(c);
                c->chunkState = kChSizeLf;
                continue;
            }
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            dropFraming(c);
            goto lineDone;
        case kChSizeLf:
            if (ch != '\n') {
                ewsParseError(c);
                return 0;
            }
            dropFraming(c);
            goto lineDone;
        case kChExtension:
            // Extensions are ignored; everything up to the LF is dropped, the CR included.
            dropFraming(c);
            if (ch == '\n')
                goto lineDone;
            continue;
        case kChTrailer:
            // kChTrailerMid says that the line has had some text, kChTrailerLf that a CR was just
            // read. For "X: 1" CR LF CR LF, the text sets the first flag, so the first LF merely
            // ends a line and clears both. The second comes without it, which marks the empty line
            // that ends the body.
            if (sub & kChTrailerLf) {
                if (ch != '\n') {
                    ewsParseError(c);
                    return 0;
                }
                dropFraming(c);
                c->chunkDigits = 0;
                if (sub & kChTrailerMid)
                    continue; // the end of a trailer line
                c->chunked = 0; // the empty line: the body is complete
                c->chunkState = kChStart;
                c->remaining = 0;
                return 1;
            }
            dropFraming(c);
            if (ch == '\r') {
                c->chunkDigits = sub | kChTrailerLf;
                continue;
            }
            if (ch == '\n') {
                c->chunkDigits = 0;
                if (sub & kChTrailerMid)
                    continue;
                c->chunked = 0;
                c->chunkState = kChStart;
                c->remaining = 0;
                return 1;
            }
            c->chunkDigits = kChTrailerMid;
            continue;
        case kChData: return 1;
        default: ewsParseError(c); return 0;
        }
    lineDone:
        c->chunkDigits = 0;
        // A size of zero is the last chunk: trailer lines may follow, but no data.
        if (c->chunkSize == 0) {
            c->chunkState = kChTrailer;
            continue;
        }
        // From here on consumeBody or ewsParseBodyConsume counts the chunk down, and their callers
        // switch to kChDataEnd when it reaches 0.
        c->remaining = c->chunkSize;
        c->chunkState = kChData;
        return 1;
    }
}

} // extern "C"
