// The web bridge of the security event log: events the printer posts to "/event_log.htm" go to
// the syslog server, and the card answers with an XML status. Everything here runs in the web
// server's task; it never blocks: a request that must wait is suspended and the task's select
// loop waits on the status pipe or on the notification descriptor.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys5F.h"
#include "dmLib.h"
#include "ewaNet.h"
#include "ewsPage.h"
#include "ewsRuntime.h"
#include "qvApi.h"
#include "securityEventLog.h"
#include "securityLib.h"
#include "syslogInternal.h"

namespace {

constexpr char kUrl[] = "/event_log.htm";
constexpr int kReplySize = 512;

enum { kReplied = 1, kBody = 2 };

// One posted event, from the opening for writing to the end of the reply.
struct BridgeRequest {
    EwsContext_s *context;
    char body[SECURITY_EVENT_BODY];
    int count; // body bytes seen; then the kept answer's length, or -1 when it comes by the pipe
    int state;
    int waiting; // the reply waits for the status pipe
    char reply[kReplySize];
};

EwsFileSystem *securityEventFsHandle;

BridgeRequest *requestOf(EwaNetHandle_s *c)
{
    BridgeRequest *r = nullptr;
    memcpy(&r, c->serviceArea, sizeof r);
    return r;
}

void setRequest(EwaNetHandle_s *c, BridgeRequest *r) { memcpy(c->serviceArea, &r, sizeof r); }

bool busy()
{
    uint32_t v = 0;
    return dmGetUint32(mirlKeySyslogBridgeBusy, &v, 0) >= 0 && v == 1;
}

bool fromLoopback(const EwaNetHandle_s *c)
{
    if (c->peer.ss_family == RTOS_AF_INET) {
        const uint8_t *a = (const uint8_t *)&((const rtos_sockaddr_in *)&c->peer)->sin_addr;
        return a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1;
    }
    if (c->peer.ss_family == RTOS_AF_INET6) {
        static const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
        return memcmp(&((const rtos_sockaddr_in6 *)&c->peer)->sin6_addr, mapped, 16) == 0;
    }
    return false;
}

// Ends a request's use of the bridge however it ended: the next posted event may go.
void release(BridgeRequest *r)
{
    dmSetUint32(mirlKeySyslogBridgeBusy, 0, 0);
    if (r->context != nullptr) {
        EwaNetHandle_s *c = ewaExtAppReset(r->context);
        if (c != nullptr)
            setRequest(c, nullptr);
    }
    free(r);
}

void awaitSetFds(EwaNetHandle_s *c, fd_set *reads, fd_set *)
{
    if (c->serviceFd >= 1)
        FD_SET(c->serviceFd, reads);
}

void resume(EwaNetHandle_s *c)
{
    EwsContext_s *context = c->context;
    ewaExtAppReset(context);
    ewsResume(context, 0);
}

// A request waits for the status word of its event.
void awaitStatus(EwaNetHandle_s *c, fd_set *reads, fd_set *)
{
    if (c->serviceFd >= 1 && FD_ISSET(c->serviceFd, reads))
        resume(c);
}

// A second posted event waits for the first to end: the notification descriptor with a filter
// for the busy key. The key is read again at every round, so an end before the filter was in
// place is not missed.
void awaitIdleSetup(EwaNetHandle_s *c, int notifyFd)
{
    if (c->serviceFd != notifyFd) {
        c->serviceFd = notifyFd;
        qvNgEventRegister(notifyFd, mirlKeySyslogBridgeBusy);
    }
    if (!busy()) {
        qvNgEventUnregister(notifyFd, mirlKeySyslogBridgeBusy);
        resume(c);
    }
}

void awaitIdle(EwaNetHandle_s *c, fd_set *reads, fd_set *)
{
    if (c->serviceFd < 1 || !FD_ISSET(c->serviceFd, reads) || busy())
        return;
    qvNgEventUnregister(c->serviceFd, mirlKeySyslogBridgeBusy);
    resume(c);
}

// Binds the request to the bridge's file system: the body (flags 0x2) or the reply (0x1).
bool bindTo(EwsContext_s *context, uint32_t flags, int length)
{
    EwsFileParams_s p;
    memset(&p, 0, sizeof p);
    snprintf(p.fileName, sizeof p.fileName, "%s", kUrl + 1);
    snprintf(p.mimeType, sizeof p.mimeType, "text/xml");
    p.contentLength = length > 0 ? length : -1;
    p.flags = flags;
    p.noCache = 1;
    return ewsContextSetFile(context, &p, securityEventFsHandle) == 0;
}

} // namespace

extern "C" {

const char *securityEventLogHook(EwsContext_s *context, const char *url)
{
    if (url == nullptr || strcmp(url, kUrl) != 0)
        return nullptr;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    uint32_t method = ewsContextRequestMethod(context);
    if (c != nullptr && fromLoopback(c)) {
        if (method == EWS_METHOD_HEAD)
            return "/index.html";
        char type[64];
        int n = ewsCGIContentType(context, type, sizeof type);
        if (method == EWS_METHOD_POST && n == 8 && strcmp(type, "text/xml") == 0) {
            if (!bindTo(context, 0x2u, -1))
                ewsContextSendError(context, ews_http_status_500);
            return url;
        }
    }
    ewsContextSendError(context, ews_http_status_404);
    return url;
}

void *securityEventLogFilePut(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    if (busy()) {
        c->serviceFd = -1;
        c->notifySetup = awaitIdleSetup;
        c->setFds = awaitSetFds;
        c->checkFds = awaitIdle;
        ewsSuspend(context);
        return nullptr;
    }
    BridgeRequest *r = (BridgeRequest *)calloc(1, sizeof *r);
    if (r == nullptr)
        return nullptr;
    r->context = context;
    r->state = kBody;
    securityEventDrainStatus(); // a word left by a request that ended before its answer
    dmSetUint32(mirlKeySyslogBridgeBusy, 1, 0);
    setRequest(c, r);
    return r;
}

int securityEventLogFileWrite(EwsContext_s *, void *handle, const uint8_t *bytes, uint32_t count)
{
    BridgeRequest *r = (BridgeRequest *)handle;
    if ((uint32_t)r->count + count <= sizeof r->body)
        memcpy(r->body + r->count, bytes, count);
    // A longer body is refused when it ends; the count stops just past the bound.
    uint32_t total = (uint32_t)r->count + count;
    r->count = total > SECURITY_EVENT_BODY ? SECURITY_EVENT_BODY + 1 : (int)total;
    return (int)count;
}

int securityEventLogFileClose(void *handle, int status)
{
    BridgeRequest *r = (BridgeRequest *)handle;
    if (r->state != kBody || status != 0) {
        release(r);
        return 0;
    }
    r->count = securityEventLogFilePutHandler(r->body, r->count, r->reply, sizeof r->reply);
    r->state = kReplied;
    if (!bindTo(r->context, 0x1u, r->count)) {
        ewsContextSendError(r->context, ews_http_status_500);
        release(r);
        return 0;
    }
    ewsContextSendReply(r->context, kUrl);
    return 0;
}

void *securityEventLogFileGet(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    BridgeRequest *r = c != nullptr ? requestOf(c) : nullptr;
    if (r == nullptr || r->state != kReplied)
        return nullptr;
    int fd = securityEventRespDescriptor();
    if (r->count == -1 && fd >= 1 && !securityEventStatusWaiting()) {
        c->serviceFd = fd;
        c->setFds = awaitSetFds;
        c->checkFds = awaitStatus;
        r->waiting = 1;
    }
    return r;
}

int securityEventLogFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size)
{
    BridgeRequest *r = (BridgeRequest *)handle;
    if (r->waiting) {
        printf("securityEventLogFileRead(): Wait for data to available\n");
        ewsSuspend(context);
        r->waiting = 0;
        return 0;
    }
    if (r->count == -1)
        r->count = securityEventPipeAnswer(r->reply, sizeof r->reply);
    if (r->count <= 0)
        return 0;
    int n = (uint32_t)r->count < size ? r->count : (int)size;
    memcpy(bytes, r->reply, (size_t)n);
    r->count = 0;
    return n;
}

// At every start of the web server (its registrations end with it).
int securityLogInit(void)
{
    securityEventFsHandle =
        ewaExtAppRegister(securityEventLogHook, securityEventLogFileGet, securityEventLogFilePut,
                          securityEventLogFileRead, securityEventLogFileWrite, securityEventLogFileClose);
    return securityEventFsHandle != nullptr ? 0 : -1;
}

} // extern "C"
