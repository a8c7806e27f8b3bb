// The service side of the pipe bridge: control records, and a SOAP context whose transport is
// the request's data pipe. It runs in the member's service task.
//
// The reply goes into the pipe the body came through, so the service starts it only once the
// web server has written the whole body (the state-2 record), and drops what body it left
// unread. It announces the reply with a state-5 record, so that the web server drains the pipe
// while it is written: a reply longer than the pipe never leaves the service blocked. A
// state-7 record (the client gone or the body refused) ends the request at once and is
// confirmed with one of its own.
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "soapH.h"
#include "wsBridge.h"
#include "wsDispatcher.h"
#include "wsUtil.h"

static_assert(SOAP_BUFLEN >= kWsBridgeMessage, "a pipe message is read whole into the context's buffer");

namespace {

WsBridgeRequest *requestOf(struct soap *soap) { return (WsBridgeRequest *)soap->user; }

// Takes one control record that came during the request.
void takeRecord(WsBridgeRequest *q)
{
    WsBridgeRecord r;
    if (wsBridgeReadRecord(q->ctrlOut, &r) != 0)
        return;
    if (r.state == WsBridgeState::ReplyWanted)
        q->bodyEnded = true;
    else if (r.state == WsBridgeState::Aborted && !q->aborted) {
        q->aborted = true;
        wsBridgeAnswer(&q->record, WsBridgeState::Aborted);
    }
}

// Waits for the data pipe (readable, or writable) or a control record: 1 the pipe is ready,
// 0 a control record was taken.
int awaitPipe(WsBridgeRequest *q, bool forWrite)
{
    int data = q->record.data;
    fd_set reads, writes;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_SET(q->ctrlOut, &reads);
    FD_SET(data, forWrite ? &writes : &reads);
    int width = (data > q->ctrlOut ? data : q->ctrlOut) + 1;
    struct timeval limit = {(long)(q->bodyMs / 1000), (long)(q->bodyMs % 1000) * 1000};
    int ready =
        qvSelect(width, &reads, forWrite ? &writes : nullptr, nullptr, !forWrite && q->bodyMs != 0 ? &limit : nullptr);
    if (ready == 0 && !forWrite && q->bodyMs != 0) {
        q->stalled = true;
        return 0;
    }
    if (ready <= 0)
        return 0;
    if (FD_ISSET(q->ctrlOut, &reads)) {
        takeRecord(q);
        return 0;
    }
    return 1;
}

int waiting(int fd)
{
    int n = 0;
    if (ioctl(fd, PIPE_FIONMSGS, (intptr_t)&n) < 0)
        return 0;
    return n;
}

size_t pipeRecv(struct soap *soap, char *buffer, size_t length)
{
    WsBridgeRequest *q = requestOf(soap);
    while (!q->aborted && !q->stalled) {
        if (q->bodyEnded && waiting(q->record.data) == 0)
            return 0;
        if (awaitPipe(q, false) == 1) {
            int n = read(q->record.data, buffer, length);
            if (n > 0)
                return (size_t)n;
        }
    }
    return 0;
}

// What the service left of the body is dropped once the body is whole or has stalled.
bool dropBody(WsBridgeRequest *q)
{
    char scrap[kWsBridgeMessage];
    while (!q->aborted && !q->bodyEnded && !q->stalled)
        if (awaitPipe(q, false) == 1)
            read(q->record.data, scrap, sizeof scrap);
    if (q->aborted)
        return false;
    ioctl(q->record.data, PIPE_FIOFLUSH, 0);
    return true;
}

// The reply starts once the body is whole.
bool startReply(WsBridgeRequest *q)
{
    if (!dropBody(q))
        return false;
    q->replyStarted = true;
    return wsBridgeAnswer(&q->record, WsBridgeState::ReplyUnderWay) == 0;
}

int pipeSend(struct soap *soap, const char *bytes, size_t length)
{
    WsBridgeRequest *q = requestOf(soap);
    if (!q->replyStarted && !startReply(q))
        return SOAP_EOF;
    while (length > 0) {
        if (q->aborted)
            return SOAP_EOF;
        if (awaitPipe(q, true) != 1)
            continue;
        size_t n = length < kWsBridgeMessage ? length : kWsBridgeMessage;
        if (write(q->record.data, bytes, n) != (int)n)
            return SOAP_EOF;
        bytes += n;
        length -= n;
    }
    return SOAP_OK;
}

int noHeader(struct soap *, const char *, const char *) { return SOAP_OK; }
int noOpen(struct soap *, const char *, const char *, int) { return SOAP_OK; }
SOAP_SOCKET noAccept(struct soap *soap, SOAP_SOCKET, struct sockaddr *, int *) { return soap->socket; }
int noClose(struct soap *) { return SOAP_OK; }

} // namespace

int wsBridgeReadRecord(int fd, WsBridgeRecord *record)
{
    return read(fd, (char *)record, sizeof *record) == (int)sizeof *record ? 0 : -1;
}

int wsBridgeAnswer(const WsBridgeRecord *record, WsBridgeState state)
{
    WsBridgeRecord answer = *record;
    answer.state = state;
    return write(record->ctrlIn, (const char *)&answer, sizeof answer) == (int)sizeof answer ? 0 : -1;
}

struct soap *wsBridgeSoapSetup(WsBridgeRequest *request, const struct Namespace *namespaces)
{
    struct soap *soap = soap_new1(SOAP_IO_BUFFER | SOAP_IO_KEEPALIVE | SOAP_ENC_XML | SOAP_XML_STRICT);
    if (soap == nullptr)
        return nullptr;
    soap_set_namespaces(soap, namespaces);
    soap->user = request;
    soap->max_keep_alive = 1;
    soap->socket = 1; // no descriptor: the routines below never pass it on
    soap->frecv = pipeRecv;
    soap->fsend = pipeSend;
    soap->fposthdr = noHeader;
    soap->fopen = noOpen;
    soap->faccept = noAccept;
    soap->fclose = noClose;
    soap->fclosesocket = nullptr;
    return soap;
}

bool wsBridgeDropBody(WsBridgeRequest *request) { return dropBody(request); }

void wsBridgeSoapDestroy(struct soap *soap)
{
    if (soap == nullptr)
        return;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

void wsBridgeServeRecord(int ctrlOut, const WsBridgeRecord &record, const struct Namespace *namespaces,
                         int (*serve)(struct soap *))
{
    switch (record.state) {
    case WsBridgeState::Body: {
        WsBridgeRequest q;
        memset(&q, 0, sizeof q);
        q.ctrlOut = ctrlOut;
        q.record = record;
        struct soap *soap = wsBridgeSoapSetup(&q, namespaces);
        if (soap == nullptr) {
            // nothing to serve it with: an empty reply ends the request
            if (startReply(&q))
                wsBridgeAnswer(&q.record, WsBridgeState::ReplyComplete);
            return;
        }
        if ((soap_begin_serve(soap) != SOAP_OK || serve(soap) != SOAP_OK) && !q.aborted) {
            if (soap->header != nullptr &&
                (soap->header->wsa__Action == nullptr || strcmp(soap->header->wsa__Action, wsaFaultAction) != 0))
                wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
            ws_dispatch_SendFault(soap);
        }
        wsBridgeSoapDestroy(soap);
        if (!q.aborted && !q.replyStarted)
            startReply(&q);
        if (!q.aborted)
            wsBridgeAnswer(&q.record, WsBridgeState::ReplyComplete);
        return;
    }
    case WsBridgeState::ReplyWanted:
        // a request served before its body ended: its reply is complete
        wsBridgeAnswer(&record, WsBridgeState::ReplyComplete);
        return;
    case WsBridgeState::Aborted: wsBridgeAnswer(&record, WsBridgeState::Aborted); return;
    default: return;
    }
}
