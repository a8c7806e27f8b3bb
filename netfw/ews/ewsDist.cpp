// Forwarding to the printer's web server: the request written to the slot's link with the
// card's own headers, the answer relayed to the client as received.
#include "ewsDist.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <deque>
#include <string>
#include <vector>

#include "ewsSession.h"

namespace {

// client steps (subState of EWS_STATE_FORWARDED)
enum { kStart = 0, kQueued, kHead, kBody, kAwait, kDone };

// answer framing
enum { kNone = 0, kLength, kChunked, kUntilClose };

// chunk scanner states
enum { kCkSize = 0, kCkExt, kCkSizeLf, kCkData, kCkDataCr, kCkDataLf, kCkTrailer, kCkTrailerLf, kCkEnd };

const uint32_t kMaxAnswerHead = 16384;
const uint32_t kBodyPiece = 4096;

} // namespace

struct EwsSecondary {
    void *slot = nullptr;
    EwsSecondaryOps ops{};
    std::deque<EwsContext_s *> waiting;
    EwsContext_s *current = nullptr;
    bool open = false;
    // the answer of the current request
    std::string head;
    bool headDone = false;
    bool received = false;
    int framing = kNone;
    uint64_t left = 0;
    int chunkState = kCkSize;
    uint64_t chunkLeft = 0;
    bool chunkDigits = false;
    bool trailerEmpty = true;
    bool closeAfter = false; // the printer ends the link after this answer
};

namespace {

std::vector<EwsSecondary *> &records()
{
    static std::vector<EwsSecondary *> all;
    return all;
}

void resetAnswer(EwsSecondary *r)
{
    r->head.clear();
    r->headDone = false;
    r->received = false;
    r->framing = kNone;
    r->left = 0;
    r->chunkState = kCkSize;
    r->chunkLeft = 0;
    r->chunkDigits = false;
    r->trailerEmpty = true;
    r->closeAfter = false;
}

void makeReady(EwsContext_s *c)
{
    ewaTaskLock();
    c->schedule = EWS_SCHED_RUNNABLE;
    if (c->flowControl != 2)
        ewsContextMakeReady(c);
    ewaTaskUnlock();
}

// Ends a waiting client's forwarding: its own step answers it.
void endClient(EwsContext_s *c, uint32_t status)
{
    c->distStatus = status;
    c->distDone = 1;
    if (c->subState == kQueued || c->subState == kAwait || c->schedule == EWS_SCHED_WAIT_DATA ||
        c->schedule == EWS_SCHED_SUSPENDED)
        makeReady(c);
}

void promoteNext(EwsSecondary *r)
{
    if (r->current != nullptr || r->waiting.empty())
        return;
    if (!r->open) {
        // the owner's reconnect tells the record it is open, which promotes the first waiting
        if (r->ops.reopen != nullptr && r->ops.reopen(r->slot) == 0 && r->open)
            return;
        while (!r->waiting.empty()) {
            EwsContext_s *c = r->waiting.front();
            r->waiting.pop_front();
            c->subState = kDone;
            endClient(c, EWS_STATUS_ABORTED);
        }
        return;
    }
    EwsContext_s *c = r->waiting.front();
    r->waiting.pop_front();
    r->current = c;
    c->subState = kHead;
    makeReady(c);
}

void finishAnswer(EwsSecondary *r, uint32_t status)
{
    EwsContext_s *c = r->current;
    if (c == nullptr)
        return;
    bool untilClose = r->framing == kUntilClose;
    bool closeAfter = r->closeAfter;
    r->current = nullptr;
    resetAnswer(r);
    if (untilClose)
        c->keepAlive = 0; // the client finds the end of the answer by the close
    if (r->ops.flowControl != nullptr)
        r->ops.flowControl(r->slot, 0);
    endClient(c, status);
    // whatever the printer sends on will not reach the next request, nor does the next request
    // go on a link the printer is closing
    if ((status != 0 || closeAfter) && r->open && r->ops.close != nullptr)
        r->ops.close(r->slot);
    promoteNext(r);
}

bool sameName(const std::string &line, size_t colon, const char *name)
{
    std::string n;
    for (size_t i = 0; i < colon; i++) {
        char ch = line[i];
        if (ch == '-' || ch == '_' || ch == ' ' || ch == '\t')
            continue;
        n += (char)tolower((unsigned char)ch);
    }
    return n == name;
}

// Header lines of the client that the card's own take the place of.
bool dropRequestLine(const std::string &line, size_t colon)
{
    if (line[0] == '-') // a hop-by-hop line the parser struck out
        return true;
    return sameName(line, colon, "qvproxysession") || sameName(line, colon, "qvnetvoraproxiedssl") ||
           sameName(line, colon, "clientip") || sameName(line, colon, "connection") ||
           sameName(line, colon, "keepalive") || sameName(line, colon, "proxyconnection");
}

// Where a header line's value lies, blanks around it left out: [v, e).
void valueSpan(const std::string &line, size_t colon, size_t &v, size_t &e)
{
    v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
        v++;
    e = line.size();
    while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t'))
        e--;
}

// Max-Forwards one less, in the width the value had.
std::string lowerMaxForwards(const std::string &line, size_t colon)
{
    size_t v, e;
    valueSpan(line, colon, v, e);
    if (e == v || e - v > 9)
        return line;
    uint32_t n = 0;
    for (size_t i = v; i < e; i++) {
        if (!isdigit((unsigned char)line[i]))
            return line;
        n = n * 10 + (uint32_t)(line[i] - '0');
    }
    if (n == 0)
        return line;
    char text[16];
    snprintf(text, sizeof text, "%*u", (int)(e - v), n - 1);
    return line.substr(0, v) + text + line.substr(e);
}

std::string copyString(const EwsString &s)
{
    std::string out(s.length, '\0');
    if (s.length > 0)
        ewsStringCopyOut(&out[0], &s, s.length);
    return out;
}

// The request's header block as received (the request line's first byte to the blank line).
bool receivedHead(EwsContext_s *c, std::string &out)
{
    EwaNetBuffer_s *b = c->requestStart.buffer;
    uint32_t o = c->requestStart.offset;
    EwsString end = c->input;
    bool reached = false;
    for (; b != nullptr; b = b->next, o = 0) {
        uint32_t stop = b == end.buffer ? end.offset : b->length;
        if (stop > o)
            out.append((const char *)b->data + o, stop - o);
        if (b == end.buffer) {
            reached = true;
            break;
        }
    }
    return reached;
}

// The header line after the line break at at (its own break left out); false at the blank
// line or the end.
bool nextLine(const std::string &head, size_t &at, std::string &line)
{
    if (at == std::string::npos || at + 1 >= head.size())
        return false;
    size_t next = head.find('\n', at + 1);
    line = head.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    at = next;
    if (!line.empty() && line.back() == '\r')
        line.resize(line.size() - 1);
    return !line.empty();
}

bool plainTarget(const std::string &s)
{
    if (s.empty() || s[0] != '/')
        return false;
    for (unsigned char ch : s)
        if (ch <= ' ' || ch >= 0x7f)
            return false;
    return true;
}

// The request as sent to the printer: request line, the client's lines less those the card
// replaces, the card's own lines. False when the request cannot be forwarded.
bool buildHead(EwsContext_s *c, std::string &out)
{
    std::string head;
    if (c->requestStart.buffer == nullptr || !receivedHead(c, head))
        return false;
    std::string target = c->rawUrl != nullptr ? c->rawUrl : "";
    if (c->query.length > 0)
        target += "?" + copyString(c->query);
    std::string method = copyString(c->methodToken);
    if (method.empty() || !plainTarget(target))
        return false;
    out = method + " " + target + " HTTP/1.1\r\n";
    size_t at = head.find('\n');
    std::string line;
    while (nextLine(head, at, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || dropRequestLine(line, colon))
            continue;
        if (sameName(line, colon, "maxforwards"))
            line = lowerMaxForwards(line, colon);
        out += line + "\r\n";
    }
    if (c->sessionResult == EWS_SESSION_NO_COOKIE || c->sessionResult == EWS_SESSION_UNKNOWN)
        out += std::string("QV-Proxy-Session: state=") +
               (c->sessionResult == EWS_SESSION_NO_COOKIE ? "Not Present" : "Unknown") + ";NIC=Wired\r\n";
    const char *host = c->connection != nullptr ? ewaNetLocalHostName(c->connection) : "";
    char version[32];
    snprintf(version, sizeof version, "%u.%u ", c->major, c->minor);
    out += std::string("Via: ") + version + (host != nullptr ? host : "") + " (VoraWeb/R6_2_1)";
    out += std::string("\r\nQV-Netvora-Proxied-SSL: ") + (c->https ? "yes" : "no");
    if (!(c->headerSeen & (1u << EWS_HDR_HOST)))
        out += std::string("\r\nHost: ") + (host != nullptr ? host : "");
    char client[64] = "";
    if (c->connection != nullptr)
        ewaGetClientIp(c->connection, client);
    out += std::string("\r\nClient Ip: ") + client + "\r\n\r\n";
    return true;
}

int sendAll(EwsContext_s *c, EwsSecondary *r, const std::string &bytes)
{
    if (bytes.empty())
        return 0;
    int n = ewaSecondaryData(r, c, (const uint8_t *)bytes.data(), (uint32_t)bytes.size());
    return n == (int)bytes.size() ? 0 : -1;
}

// Relays answer bytes to the client; false when the client is gone.
bool relay(EwsContext_s *c, const char *bytes, size_t n)
{
    if (n > 0 && ewsOutputAppend(c, bytes, (uint32_t)n) != 0)
        return false;
    c->headerSent = 1;
    int f = ewsFlushAll(c);
    return f != EWS_STATUS_ABORT && !(c->flags & EWS_FLAG_ABORT_REQUESTED);
}

bool headerValue(const std::string &line, size_t colon, std::string &value)
{
    size_t v, e;
    valueSpan(line, colon, v, e);
    value = line.substr(v, e - v);
    return true;
}

// Reads the answer's header block: the text relayed (without "QV-Proxy-Session") into out,
// the framing into the record; the status code, or -1 for a malformed status line.
int readAnswerHead(EwsSecondary *r, EwsContext_s *c, const std::string &head, std::string &out)
{
    size_t eol = head.find('\n');
    std::string status = head.substr(0, eol);
    if (!status.empty() && status.back() == '\r')
        status.resize(status.size() - 1);
    size_t i = 5;
    if (status.compare(0, 5, "HTTP/") != 0)
        return -1;
    size_t d = i;
    while (i < status.size() && isdigit((unsigned char)status[i]))
        i++;
    if (i == d || i >= status.size() || status[i] != '.')
        return -1;
    d = ++i;
    while (i < status.size() && isdigit((unsigned char)status[i]))
        i++;
    if (i == d || i >= status.size() || status[i] != ' ')
        return -1;
    while (i < status.size() && status[i] == ' ')
        i++;
    if (i + 3 > status.size() || !isdigit((unsigned char)status[i]) || !isdigit((unsigned char)status[i + 1]) ||
        !isdigit((unsigned char)status[i + 2]))
        return -1;
    int code = atoi(status.substr(i, 3).c_str());
    out = status + "\r\n";
    r->closeAfter = status.compare(5, 4, "1.0 ") == 0; // a 1.0 printer closes unless it says otherwise
    bool chunked = false, lengthSeen = false;
    uint64_t length = 0;
    size_t at = eol;
    std::string line;
    while (nextLine(head, at, line)) {
        if (line[0] == ' ' || line[0] == '\t')
            return -1; // folded lines are not relayed
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value;
            headerValue(line, colon, value);
            if (sameName(line, colon, "qvproxysession"))
                continue;
            if (sameName(line, colon, "transferencoding")) {
                std::string v = value;
                std::transform(v.begin(), v.end(), v.begin(), ::tolower);
                chunked = v.find("chunked") != std::string::npos;
            } else if (sameName(line, colon, "connection")) {
                std::string v = value;
                std::transform(v.begin(), v.end(), v.begin(), ::tolower);
                if (v.find("close") != std::string::npos)
                    r->closeAfter = true;
                else if (v.find("keep-alive") != std::string::npos)
                    r->closeAfter = false;
            } else if (sameName(line, colon, "contentlength")) {
                char *endp = nullptr;
                unsigned long long n = strtoull(value.c_str(), &endp, 10);
                if (value.empty() || *endp != 0 || (lengthSeen && n != length))
                    return -1;
                lengthSeen = true;
                length = n;
            }
        }
        out += line + "\r\n";
    }
    out += "\r\n";
    if (chunked && lengthSeen)
        return -1;
    if (c->method == EWS_METHOD_HEAD || (code >= 100 && code < 200) || code == 204 || code == 304)
        r->framing = kNone;
    else if (chunked)
        r->framing = kChunked;
    else if (lengthSeen)
        r->framing = length > 0 ? kLength : kNone, r->left = length;
    else
        r->framing = kUntilClose;
    return code;
}

// How many of the bytes belong to the chunked answer; sets kCkEnd at its end.
size_t scanChunked(EwsSecondary *r, const char *p, size_t n)
{
    size_t i = 0;
    while (i < n && r->chunkState != kCkEnd) {
        char ch = p[i];
        switch (r->chunkState) {
        case kCkSize:
            if (isxdigit((unsigned char)ch)) {
                r->chunkLeft =
                    r->chunkLeft * 16 + (uint64_t)(isdigit((unsigned char)ch) ? ch - '0' : tolower(ch) - 'a' + 10);
                r->chunkDigits = true;
            } else if (ch == ';' || ch == ' ' || ch == '\t') {
                r->chunkState = kCkExt;
            } else if (ch == '\r') {
                r->chunkState = kCkSizeLf;
            } else if (ch == '\n') {
                r->chunkState = r->chunkLeft > 0 ? kCkData : kCkTrailer;
            } else {
                return (size_t)-1;
            }
            i++;
            break;
        case kCkExt:
            if (ch == '\n')
                r->chunkState = r->chunkLeft > 0 ? kCkData : kCkTrailer;
            i++;
            break;
        case kCkSizeLf:
            if (ch != '\n')
                return (size_t)-1;
            r->chunkState = r->chunkLeft > 0 ? kCkData : kCkTrailer;
            r->trailerEmpty = true;
            i++;
            break;
        case kCkData: {
            size_t k = (size_t)std::min<uint64_t>(r->chunkLeft, n - i);
            r->chunkLeft -= k;
            i += k;
            if (r->chunkLeft == 0)
                r->chunkState = kCkDataCr;
            break;
        }
        case kCkDataCr:
            if (ch == '\r')
                r->chunkState = kCkDataLf;
            else if (ch == '\n')
                r->chunkState = kCkSize, r->chunkDigits = false;
            else
                return (size_t)-1;
            i++;
            break;
        case kCkDataLf:
            if (ch != '\n')
                return (size_t)-1;
            r->chunkState = kCkSize;
            r->chunkDigits = false;
            i++;
            break;
        case kCkTrailer:
            if (ch == '\r') {
                r->chunkState = kCkTrailerLf;
            } else if (ch == '\n') {
                if (r->trailerEmpty)
                    r->chunkState = kCkEnd;
                r->trailerEmpty = true;
            } else {
                r->trailerEmpty = false;
            }
            i++;
            break;
        case kCkTrailerLf:
            if (ch != '\n')
                return (size_t)-1;
            if (r->trailerEmpty)
                r->chunkState = kCkEnd;
            else
                r->chunkState = kCkTrailer;
            r->trailerEmpty = true;
            i++;
            break;
        default: i++; break;
        }
    }
    return i;
}

// The body bytes of the answer; false when the relay failed.
bool answerBody(EwsSecondary *r, EwsContext_s *c, const char *p, size_t n, bool &complete)
{
    complete = false;
    switch (r->framing) {
    case kNone: complete = true; return true;
    case kLength: {
        size_t k = (size_t)std::min<uint64_t>(r->left, n);
        r->left -= k;
        if (!relay(c, p, k))
            return false;
        complete = r->left == 0;
        return true;
    }
    case kChunked: {
        size_t k = scanChunked(r, p, n);
        if (k == (size_t)-1)
            return false;
        if (!relay(c, p, k))
            return false;
        complete = r->chunkState == kCkEnd;
        return true;
    }
    default: return relay(c, p, n);
    }
}

} // namespace

extern "C" {

EwsSecondary *ewsSecondaryRegister(void *slot, const EwsSecondaryOps *ops)
{
    static const EwsForwardingOps kForwarding = {ewsDistRun,      ewsDistClientAbort,  ewsDistFinish,
                                                 ewsDistShutdown, ewsDistAnswerHeader, ewaSecondaryData};
    EwsSecondary *r = new (std::nothrow) EwsSecondary();
    if (r == nullptr)
        return nullptr;
    ewsForwardingInstall(&kForwarding);
    r->slot = slot;
    if (ops != nullptr)
        r->ops = *ops;
    ewaTaskLock();
    records().push_back(r);
    ewaTaskUnlock();
    return r;
}

void ewsSecondaryUnregister(EwsSecondary *r)
{
    if (r == nullptr)
        return;
    ewaTaskLock();
    auto &all = records();
    all.erase(std::remove(all.begin(), all.end(), r), all.end());
    ewaTaskUnlock();
    while (!r->waiting.empty()) {
        EwsContext_s *c = r->waiting.front();
        r->waiting.pop_front();
        c->forwardingSlot = nullptr;
        c->state = EWS_STATE_FIND_DOCUMENT;
        c->subState = 0;
        c->hookPosition = nullptr;
        makeReady(c);
    }
    if (r->current != nullptr)
        r->current->forwardingSlot = nullptr;
    delete r;
}

EwsContext_s *ewsSecondaryCurrent(const EwsSecondary *r) { return r != nullptr ? r->current : nullptr; }

int ewsSecondaryIsOpen(const EwsSecondary *r) { return r != nullptr && r->open ? 1 : 0; }

void ewsSecondaryOpened(EwsSecondary *r)
{
    if (r == nullptr)
        return;
    r->open = true;
    promoteNext(r);
}

void ewsSecondaryClosed(EwsSecondary *r)
{
    if (r == nullptr)
        return;
    r->open = false;
    EwsContext_s *c = r->current;
    if (c == nullptr) {
        promoteNext(r);
        return;
    }
    if (r->headDone) {
        finishAnswer(r, r->framing == kUntilClose ? 0 : EWS_STATUS_ABORTED);
        return;
    }
    const char *url = c->url != nullptr ? c->url : "";
    if (strlen(url) >= 401)
        ewsRuntimeLog(
            "Secondary server closed the connetion without sending response for (truncated) url = %.401s, "
            "send \"500 Internal Error\" to client\n",
            url);
    else
        ewsRuntimeLog(
            "Secondary server closed the connetion without sending response for url = %s, send \"500 "
            "Internal Error\" to client\n",
            url);
    finishAnswer(r, EWS_STATUS_ABORTED);
}

int ewsSecondaryData(EwsSecondary *r, const uint8_t *bytes, uint32_t count)
{
    if (r == nullptr || r->current == nullptr)
        return EWS_STATUS_BAD_STATE;
    EwsContext_s *c = r->current;
    const char *p = (const char *)bytes;
    size_t n = count;
    r->received = r->received || n > 0;
    while (n > 0 && r->current == c) {
        if (!r->headDone) {
            size_t before = r->head.size();
            r->head.append(p, n);
            size_t s = 0;
            while (s < r->head.size() && (r->head[s] == '\r' || r->head[s] == '\n'))
                s++;
            size_t end = r->head.find("\r\n\r\n", s);
            size_t endLen = 4;
            size_t lf = r->head.find("\n\n", s);
            if (lf != std::string::npos && (end == std::string::npos || lf < end))
                end = lf, endLen = 2;
            if (end == std::string::npos) {
                if (r->head.size() > kMaxAnswerHead)
                    finishAnswer(r, EWS_STATUS_ABORTED);
                return 0;
            }
            std::string head = r->head.substr(s, end + endLen - s);
            size_t used = end + endLen - before; // bytes of this piece that belonged to the head
            p += used;
            n -= used;
            std::string out;
            int code = readAnswerHead(r, c, head, out);
            if (code < 0) {
                finishAnswer(r, EWS_STATUS_ABORTED);
                return 0;
            }
            if (!relay(c, out.data(), out.size())) {
                finishAnswer(r, EWS_STATUS_ABORTED);
                return 0;
            }
            r->head.clear();
            if (code >= 100 && code < 200 && code != 101)
                continue; // an interim answer: the final one follows
            r->headDone = true;
            if (r->framing == kNone) {
                finishAnswer(r, 0);
                return 0;
            }
            continue;
        }
        bool complete = false;
        if (!answerBody(r, c, p, n, complete)) {
            finishAnswer(r, EWS_STATUS_ABORTED);
            return 0;
        }
        n = 0;
        if (complete) {
            finishAnswer(r, 0);
            return 0;
        }
    }
    if (r->current == c && c->connection != nullptr && c->connection->txChain != nullptr &&
        r->ops.flowControl != nullptr)
        r->ops.flowControl(r->slot, 1); // the client is slow: the printer's answer waits in its socket
    return 0;
}

int ewsSecondaryRedirect(EwsContext_s *c, EwsSecondary *r)
{
    if (c->maxForwards > 0)
        c->maxForwards--;
    c->forwardingSlot = r;
    c->distDone = 0;
    c->distStatus = 0;
    return 0;
}

int ewaSecondaryData(void *handle, EwsContext_s *c, const uint8_t *bytes, uint32_t count)
{
    EwsSecondary *r = (EwsSecondary *)handle;
    if (r == nullptr || !r->open || r->ops.send == nullptr) {
        c->flags |= EWS_FLAG_ABORT_REQUESTED;
        return 0;
    }
    int n = r->ops.send(r->slot, bytes, count);
    if (n <= 0)
        c->flags |= EWS_FLAG_ABORT_REQUESTED;
    return n;
}

int ewsDistRun(EwsContext_s *c)
{
    EwsSecondary *r = (EwsSecondary *)c->forwardingSlot;
    if (r == nullptr) {
        c->flags |= EWS_FLAG_ABORT_REQUESTED;
        return 0;
    }
    for (;;) {
        if (c->distDone && c->subState != kDone)
            c->subState = kDone;
        switch (c->subState) {
        case kStart:
            if (r->current == nullptr && r->open && r->waiting.empty()) {
                r->current = c;
                c->subState = kHead;
                continue;
            }
            if (r->current == nullptr && !r->open && r->waiting.empty()) {
                c->distStatus = EWS_STATUS_ABORTED;
                c->subState = kDone;
                continue;
            }
            r->waiting.push_back(c);
            c->subState = kQueued;
            ewaTaskLock();
            ewsContextPark(c);
            ewaTaskUnlock();
            c->state = EWS_STATE_FORWARD_QUEUED;
            return 0;
        case kQueued:
            if (r->current != c) { // not ours yet
                ewaTaskLock();
                ewsContextPark(c);
                ewaTaskUnlock();
                c->state = EWS_STATE_FORWARD_QUEUED;
                return 0;
            }
            c->subState = kHead;
            continue;
        case kHead: {
            std::string head;
            if (!buildHead(c, head)) {
                r->current = nullptr;
                promoteNext(r);
                c->forwardingSlot = nullptr;
                ewsSendHeaderAndEnd(c, ews_http_status_400, ews_http_string_400);
                return 0;
            }
            if (sendAll(c, r, head) != 0) {
                c->flags &= ~EWS_FLAG_ABORT_REQUESTED;
                finishAnswer(r, EWS_STATUS_ABORTED);
                continue;
            }
            c->distChunked = c->chunked;
            c->subState = kBody;
            continue;
        }
        case kBody: {
            if (!c->distChunked && c->remaining == 0) {
                c->subState = kAwait;
                continue;
            }
            EwsString span;
            int p = ewsParseBodyPeek(c, &span, kBodyPiece);
            if (p == 0)
                return 0; // waits for the client's data
            if (p < 0)
                return 0;
            if (p == 2) {
                if (c->distChunked && sendAll(c, r, "0\r\n\r\n") != 0) {
                    c->flags &= ~EWS_FLAG_ABORT_REQUESTED;
                    finishAnswer(r, EWS_STATUS_ABORTED);
                    continue;
                }
                c->subState = kAwait;
                continue;
            }
            std::string piece = copyString(span);
            ewsParseBodyConsume(c, span.length);
            if (c->distChunked) {
                char size[16];
                snprintf(size, sizeof size, "%zx\r\n", piece.size());
                piece = size + piece + "\r\n";
            }
            if (sendAll(c, r, piece) != 0) {
                c->flags &= ~EWS_FLAG_ABORT_REQUESTED;
                finishAnswer(r, EWS_STATUS_ABORTED);
                continue;
            }
            continue;
        }
        case kAwait: c->schedule = EWS_SCHED_SUSPENDED; return 0;
        case kDone: {
            c->forwardingSlot = nullptr;
            c->distDone = 0;
            c->state = EWS_STATE_FIND_DOCUMENT; // an answer of its own is that of a served request
            if (c->distStatus != 0) {
                if (c->headerSent) {
                    ewsNetHTTPAbort(c);
                    return 0;
                }
                c->keepAlive = 0;
                ewsSendHeaderAndEnd(c, ews_http_status_500, ews_http_string_500);
                return 0;
            }
            ewsInternalFinish(c);
            return 1;
        }
        default: c->flags |= EWS_FLAG_ABORT_REQUESTED; return 0;
        }
    }
}

int ewsDistClientAbort(EwsContext_s *c)
{
    EwsSecondary *r = (EwsSecondary *)c->forwardingSlot;
    c->forwardingSlot = nullptr;
    if (r == nullptr)
        return 0;
    r->waiting.erase(std::remove(r->waiting.begin(), r->waiting.end(), c), r->waiting.end());
    if (r->current == c) {
        r->current = nullptr;
        resetAnswer(r);
        if (r->ops.flowControl != nullptr)
            r->ops.flowControl(r->slot, 0);
        if (r->open && r->ops.close != nullptr)
            r->ops.close(r->slot); // the rest of its answer must not reach the next client
        promoteNext(r);
    }
    return 0;
}

void ewsDistFinish(void *slot, int status)
{
    EwsSecondary *r = (EwsSecondary *)slot;
    if (r != nullptr)
        finishAnswer(r, status == 0 ? 0 : EWS_STATUS_ABORTED);
}

void ewsDistShutdown(void)
{
    std::vector<EwsSecondary *> all = records();
    for (EwsSecondary *r : all) {
        while (!r->waiting.empty())
            ewsInternalAbort(r->waiting.front(), 0);
        if (r->current != nullptr)
            ewsInternalAbort(r->current, 0);
        r->open = false;
        ewsSecondaryUnregister(r);
    }
}

// No answer context of the runtime parses the printer's answers: such a context is ended.
int ewsDistAnswerHeader(EwsContext_s *context)
{
    context->flags |= EWS_FLAG_ABORT_REQUESTED;
    return 0;
}

int ewsContextForwardingGone(EwsContext_s *) { return 0; }

} // extern "C"
