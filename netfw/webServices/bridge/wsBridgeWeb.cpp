// The web-server side of the pipe bridge: the URL hook, the five file callbacks, the select
// hooks of the request's connection and the suspend and resume of the request. All of it runs
// in "VoraWebT"; the record is written here alone.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "ewsPage.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "wsBridge.h"

namespace {

int messagesWaiting(int fd)
{
    int n = 0;
    if (fd < 0 || ioctl(fd, PIPE_FIONMSGS, (intptr_t)&n) < 0)
        return 0;
    return n;
}

int nextMessageLength(int fd)
{
    int n = 0;
    if (fd < 0 || ioctl(fd, PIPE_FIONREAD, (intptr_t)&n) < 0)
        return 0;
    return n;
}

void sendRecord(const WsBridgeRecord &r) { write(r.ctrlOut, (const char *)&r, sizeof r); }

void clearRequest(WsBridgeMember *m)
{
    WsBridgeRecord &r = *m->record;
    if (r.data >= 0) {
        ioctl(r.data, PIPE_FIOFLUSH, 0);
        close(r.data);
    }
    free(r.rest);
    r.rest = nullptr;
    r.restLength = r.restOffset = 0;
    r.data = -1;
    r.state = WsBridgeState::None;
    r.busy = 0;
    r.bodyPhase = 1;
    r.suspended = 0;
    m->request = nullptr;
    m->bodyBytes = 0;
    m->closing = false;
}

// An aborted request stays in hand until the service confirms it, so that nothing it still
// writes reaches the next request.
void abortRequest(WsBridgeMember *m)
{
    WsBridgeRecord &r = *m->record;
    if (m->request != nullptr)
        ewaExtAppReset(m->request);
    m->request = nullptr;
    free(r.rest);
    r.rest = nullptr;
    r.restLength = r.restOffset = 0;
    r.suspended = 0;
    r.state = WsBridgeState::Aborted;
    sendRecord(r);
    m->closing = true;
}

// Takes what the service sent on the control-in pipe without waiting; true once an abort is
// confirmed (the member is then free).
bool settleAbort(WsBridgeMember *m)
{
    WsBridgeRecord &r = *m->record;
    while (messagesWaiting(r.ctrlIn) > 0) {
        WsBridgeRecord answer;
        if (read(r.ctrlIn, (char *)&answer, sizeof answer) != (int)sizeof answer)
            continue;
        if (answer.state == WsBridgeState::Aborted) {
            clearRequest(m);
            return true;
        }
    }
    return false;
}

bool ours(const WsBridgeMember *m, const void *handle) { return handle == m && m->record->busy; }

// Members whose service answers the status, with their wait for it.
struct StatusMember {
    WsBridgeMember *member;
    uint32_t verdictMs;
};
StatusMember g_status[4];

const StatusMember *statusOf(const WsBridgeMember *m)
{
    for (const StatusMember &s : g_status)
        if (s.member == m)
            return &s;
    return nullptr;
}

// Members whose reply header waits for the service (wsBridgeHeaderLater).
const WsBridgeMember *g_headerLater[4];

bool headerLater(const WsBridgeMember *m)
{
    for (const WsBridgeMember *h : g_headerLater)
        if (h == m)
            return true;
    return false;
}

const char kAccepted[] = "202 Accepted";

// The service's first record after the body: its state, or None when none came in time.
WsBridgeState awaitVerdict(WsBridgeMember *m, uint32_t ms)
{
    WsBridgeRecord &r = *m->record;
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(r.ctrlIn, &reads);
        struct timeval limit = {(long)(ms / 1000), (long)(ms % 1000) * 1000};
        if (qvSelect(r.ctrlIn + 1, &reads, nullptr, nullptr, &limit) <= 0)
            return WsBridgeState::None;
        WsBridgeRecord answer;
        if (read(r.ctrlIn, (char *)&answer, sizeof answer) != (int)sizeof answer)
            return WsBridgeState::None;
        if (answer.state == WsBridgeState::ReplyUnderWay || answer.state == WsBridgeState::ReplyComplete ||
            answer.state == WsBridgeState::Refused)
            return answer.state;
    }
}

// The end of a body of a member whose service answers the status: 0, or -1.
int closeBodyWithVerdict(WsBridgeMember *m, const StatusMember &s, EwsContext_s *c)
{
    WsBridgeRecord &r = *m->record;
    r.state = WsBridgeState::ReplyWanted;
    sendRecord(r);
    WsBridgeState v = awaitVerdict(m, s.verdictMs);
    if (v == WsBridgeState::None) {
        ewsContextSendError(c, ews_http_status_503);
        abortRequest(m);
        return 0;
    }
    if (v == WsBridgeState::Refused || (v == WsBridgeState::ReplyComplete && messagesWaiting(r.data) == 0)) {
        // an empty answer on a connection kept open: the client reads it whole
        if (ewsSendHeader(c, nullptr, v == WsBridgeState::Refused ? ews_http_status_400 : kAccepted,
                          "Content-Length: 0\r\n\r\n") == 0)
            ewsInternalFinish(c);
        ewaExtAppReset(c);
        clearRequest(m);
        return 0;
    }
    r.state = v;
    return 1;
}

} // namespace

void wsBridgeAnswerStatus(WsBridgeMember *m, uint32_t verdictMs)
{
    for (StatusMember &s : g_status)
        if (s.member == m || s.member == nullptr) {
            s.member = m;
            s.verdictMs = verdictMs;
            return;
        }
}

void wsBridgeHeaderLater(WsBridgeMember *m)
{
    for (const WsBridgeMember *&h : g_headerLater)
        if (h == m || h == nullptr) {
            h = m;
            return;
        }
}

void wsBridgeSuspend(WsBridgeMember *m, EwsContext_s *context)
{
    ewsSuspend(context);
    m->record->suspended = 1;
}

void wsBridgeResume(WsBridgeMember *m, EwsContext_s *context)
{
    m->record->suspended = 0;
    EwaNetHandle_s *connection = ewsContextNetHandle(context);
    if (connection != nullptr)
        connection->rxFlowControl = 0;
    ewsResume(context, 0);
}

const char *wsBridgeHook(WsBridgeMember *m, EwsContext_s *c, const char *url)
{
    fflush(stdout);
    if (url == nullptr)
        return nullptr;
    EwaNetHandle_s *connection = ewsContextNetHandle(c);
    if (connection == nullptr) {
        ewsContextSendError(c, ews_http_status_500);
        return url;
    }
    if (strcmp(url, m->path) != 0)
        return nullptr;
    if (m->httpsOnly && connection->NetHandleType != EWA_KIND_HTTPS)
        return nullptr;
    if (ewsContextRequestMethod(c) != EWS_METHOD_POST) {
        ewsContextSendError(c, ews_http_status_405);
        return url;
    }
    if (statusOf(m) != nullptr && ewsCGIContentLength(c) == 0) {
        ewsContextSendError(c, ews_http_status_400);
        return url;
    }
    if (m->closing)
        settleAbort(m);
    if (m->record->busy) {
        ewsContextSendError(c, ews_http_status_503);
        return url;
    }
    EwsFileParams_s p;
    memset(&p, 0, sizeof p);
    snprintf(p.fileName, sizeof p.fileName, "%s", url);
    snprintf(p.mimeType, sizeof p.mimeType, "%s", m->contentType);
    p.realm = m->realm;
    p.contentLength = -1;
    p.flags = 0x2u;
    p.noCache = 1;
    if (ewsContextSetFile(c, &p, m->record->fileSystem) != 0) {
        ewsContextSendError(c, ews_http_status_500);
        return url;
    }
    return url;
}

void *wsBridgeFilePut(WsBridgeMember *m, EwsContext_s *c)
{
    WsBridgeRecord &r = *m->record;
    if (ewsContextIsResuming(c) && r.busy && m->request == c)
        return m;
    if (r.busy)
        return nullptr;
    EwaNetHandle_s *connection = ewsContextNetHandle(c);
    if (connection == nullptr)
        return nullptr;
    r.data = open(m->dataPipe, PIPE_O_RDWR, 0);
    if (r.data < 0)
        return nullptr;
    ioctl(r.data, PIPE_FIOFLUSH, 0);
    connection->setFds = m->setFds;
    connection->checkFds = m->checkFds;
    r.busy = 1;
    r.bodyPhase = 1;
    r.state = WsBridgeState::Body;
    m->request = c;
    m->bodyBytes = 0;
    sendRecord(r);
    // Not suspended here: the engine keeps the handle of a put only when the request goes on,
    // and a request given up without its handle would never be closed (the member busy for
    // good). The body's writes wait for the pipe when it is full.
    return m;
}

int wsBridgeFileWrite(EwsContext_s *c, void *handle, const uint8_t *bytes, uint32_t count)
{
    WsBridgeMember *m = (WsBridgeMember *)handle;
    if (m == nullptr || !ours(m, handle))
        return -1;
    WsBridgeRecord &r = *m->record;
    if (m->bodyBytes + count > m->bodyLimit || m->bodyBytes + count < m->bodyBytes)
        return -1; // the rest is dropped and the close answers 500
    if (messagesWaiting(r.data) > m->dataDepth - 1) {
        // no more of the body is taken from the client until the service has read some
        EwaNetHandle_s *connection = ewsContextNetHandle(c);
        if (connection != nullptr)
            connection->rxFlowControl = 1;
        wsBridgeSuspend(m, c);
        return 0;
    }
    if (count > kWsBridgeMessage)
        count = kWsBridgeMessage;
    int w = write(r.data, (const char *)bytes, count);
    if (w < 0)
        return -1;
    m->bodyBytes += (uint32_t)w;
    return w;
}

int wsBridgeFileClose(void *handle, int status)
{
    WsBridgeMember *m = (WsBridgeMember *)handle;
    if (m == nullptr || !ours(m, handle))
        return -1;
    WsBridgeRecord &r = *m->record;
    EwsContext_s *c = m->request;
    if (status != 0) {
        // a refused body or a client gone: the service gives the request up too
        if (r.state == WsBridgeState::ReplyComplete)
            clearRequest(m);
        else
            abortRequest(m);
        if (c != nullptr)
            ewaExtAppReset(c);
        return 0;
    }
    if (r.bodyPhase) {
        r.bodyPhase = 0;
        const StatusMember *s = statusOf(m);
        if (s != nullptr && c != nullptr && closeBodyWithVerdict(m, *s, c) == 0)
            return 0;
        EwsFileParams_s p;
        memset(&p, 0, sizeof p);
        snprintf(p.fileName, sizeof p.fileName, "%s", m->path);
        snprintf(p.mimeType, sizeof p.mimeType, "%s", m->contentType);
        p.realm = m->realm;
        p.contentLength = -1;
        p.flags = 0x1u;
        p.noCache = 1;
        p.headerLater = headerLater(m) ? 1u : 0u;
        if (c == nullptr || ewsContextSetFile(c, &p, r.fileSystem) != 0 || ewsContextSendReply(c, m->path) != 0) {
            if (c != nullptr)
                ewsContextSendError(c, ews_http_status_500);
            abortRequest(m);
            return -1;
        }
        return 0;
    }
    if (c != nullptr)
        ewaExtAppReset(c);
    clearRequest(m);
    return 0;
}

void *wsBridgeFileGet(WsBridgeMember *m, EwsContext_s *c)
{
    WsBridgeRecord &r = *m->record;
    if (!r.busy || m->request != c)
        return nullptr;
    if (r.state == WsBridgeState::Body) {
        r.state = WsBridgeState::ReplyWanted;
        sendRecord(r);
        wsBridgeSuspend(m, c);
        return nullptr;
    }
    if (r.state == WsBridgeState::ReplyUnderWay || r.state == WsBridgeState::ReplyComplete)
        return m;
    wsBridgeSuspend(m, c);
    return nullptr;
}

int wsBridgeFileRead(EwsContext_s *c, void *handle, uint8_t *bytes, uint32_t size)
{
    WsBridgeMember *m = (WsBridgeMember *)handle;
    if (m == nullptr || !ours(m, handle) || size == 0)
        return -1;
    WsBridgeRecord &r = *m->record;
    if (r.rest != nullptr) {
        uint32_t n = r.restLength - r.restOffset;
        if (n > size)
            n = size;
        memcpy(bytes, r.rest + r.restOffset, n);
        r.restOffset += n;
        if (r.restOffset >= r.restLength) {
            free(r.rest);
            r.rest = nullptr;
            r.restLength = r.restOffset = 0;
        }
        return (int)n;
    }
    if (messagesWaiting(r.data) == 0) {
        if (r.state == WsBridgeState::ReplyComplete)
            return 0;
        wsBridgeSuspend(m, c);
        return 0;
    }
    int length = nextMessageLength(r.data);
    if (length <= (int)size)
        return read(r.data, (char *)bytes, size);
    r.rest = (uint8_t *)malloc((size_t)length);
    if (r.rest == nullptr)
        return -1;
    int got = read(r.data, (char *)r.rest, (size_t)length);
    if (got <= 0) {
        free(r.rest);
        r.rest = nullptr;
        return -1;
    }
    memcpy(bytes, r.rest, size);
    r.restLength = (uint32_t)got;
    r.restOffset = size;
    return (int)size;
}

void wsBridgeSetFds(WsBridgeMember *m, EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
{
    WsBridgeRecord &r = *m->record;
    if (!r.busy || !r.suspended || m->request == nullptr || ewsContextNetHandle(m->request) != connection)
        return;
    if (r.bodyPhase) {
        FD_SET(r.data, writes);
        return;
    }
    if (r.state == WsBridgeState::Body || r.state == WsBridgeState::ReplyWanted) {
        FD_SET(r.ctrlIn, reads);
        return;
    }
    FD_SET(r.data, reads);
    if (r.state != WsBridgeState::ReplyComplete)
        FD_SET(r.ctrlIn, reads); // the end of the reply comes on the control pipe
}

void wsBridgeCheckFds(WsBridgeMember *m, EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
{
    WsBridgeRecord &r = *m->record;
    if (!r.busy || !r.suspended || m->request == nullptr || ewsContextNetHandle(m->request) != connection)
        return;
    if (r.bodyPhase) {
        if (FD_ISSET(r.data, writes))
            wsBridgeResume(m, m->request);
        return;
    }
    if (FD_ISSET(r.ctrlIn, reads)) {
        WsBridgeRecord answer;
        if (read(r.ctrlIn, (char *)&answer, sizeof answer) == (int)sizeof answer &&
            (answer.state == WsBridgeState::ReplyUnderWay || answer.state == WsBridgeState::ReplyComplete))
            r.state = answer.state;
        wsBridgeResume(m, m->request);
        return;
    }
    if (r.state != WsBridgeState::Body && r.state != WsBridgeState::ReplyWanted && FD_ISSET(r.data, reads))
        wsBridgeResume(m, m->request);
}

int wsBridgeCreate(const WsBridgeMember *m)
{
    if (pipeDevCreate(m->ctrlOutPipe, kWsBridgeControlDepth, sizeof(WsBridgeRecord)) != 0 ||
        pipeDevCreate(m->ctrlInPipe, kWsBridgeControlDepth, sizeof(WsBridgeRecord)) != 0 ||
        pipeDevCreate(m->dataPipe, m->dataDepth, (int)kWsBridgeMessage) != 0)
        return -1;
    return 0;
}

int wsBridgeInit(WsBridgeMember *m)
{
    WsBridgeRecord &r = *m->record;
    memset(&r, 0, sizeof r);
    r.data = -1;
    r.bodyPhase = 1;
    m->request = nullptr;
    m->bodyBytes = 0;
    m->closing = false;
    r.ctrlOut = open(m->ctrlOutPipe, PIPE_O_RDWR, 0);
    r.ctrlIn = open(m->ctrlInPipe, PIPE_O_RDWR, 0);
    if (r.ctrlOut < 0 || r.ctrlIn < 0) {
        wsBridgeShutdown(m);
        return -1;
    }
    r.fileSystem = ewaExtAppRegister(m->hook, m->get, m->put, m->read, m->write, m->close);
    if (r.fileSystem == nullptr) {
        wsBridgeShutdown(m);
        return -1;
    }
    return r.ctrlOut;
}

void wsBridgeShutdown(WsBridgeMember *m)
{
    WsBridgeRecord &r = *m->record;
    if (r.fileSystem != nullptr)
        ewaExtAppUnregister(m->hook, r.fileSystem);
    r.fileSystem = nullptr;
    if (r.ctrlOut >= 0)
        close(r.ctrlOut);
    if (r.ctrlIn >= 0)
        close(r.ctrlIn);
    r.ctrlOut = r.ctrlIn = -1;
}
