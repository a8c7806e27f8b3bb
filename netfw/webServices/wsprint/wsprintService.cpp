// The WS-Print service task "mirlWSPrintService": SendDocument, whose MTOM attachment is
// streamed as it arrives into the job submission manager, chunk by chunk.
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "dmKeys56.h"
#include "dmLib.h"
#include "iosLib.h"
#include "jobSub.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "nls.h"
#include "qvApi.h"
#include "vslTaskLib.h"
#include "wsDispatcher.h"
#include "wsPrintOps.h"
#include "wsUtil.h"
#include "wsprintInternal.h"

namespace {

constexpr int cJobSourceCode = 530;
// The toolkit hands the attachment over in small pieces: they go to the printer in blocks.
constexpr size_t kBlock = 262144;

int wsprintServiceEventFd = -1;
uint32_t wsprintServiceState;
int wsprintServiceStreamId;
int wsprintServiceMTOMFd = 110; // only its address is handed out
bool g_firstWrite;
bool g_closed; // an attachment was closed without an error
char g_block[kBlock];
size_t g_held;
uint32_t g_logModule;
int (*g_closeSocket)(struct soap *, SOAP_SOCKET);
int (*g_close)(struct soap *);

void *wsprintServiceMTOMWriteOpen(struct soap *soap, void *handle, const char *, const char *, const char *,
                                  enum soap_mime_encoding)
{
    g_firstWrite = true;
    g_closed = false;
    g_held = 0;
    dmSetUint32(cKeyWsPrintJobState, WSPRINT_DOC_STARTED, 0);
    if (jobSubDocumentStart("print", (const char *)handle, &wsprintServiceStreamId) != 0) {
        wsprintServerFaultHandle(soap, WSPRINT_FAULT_OPERATION_FAILED);
        return nullptr;
    }
    return &wsprintServiceMTOMFd;
}

bool flushBlock()
{
    size_t n = g_held;
    g_held = 0;
    return n == 0 || jobSubDocumentWrite(wsprintServiceStreamId, g_block, (int)n) == (int)n;
}

int wsprintServiceMTOMWrite(struct soap *soap, void *, const char *bytes, size_t length)
{
    if (g_firstWrite) {
        g_firstWrite = false;
        SrcIpAddrInfo source;
        memset(&source, 0, sizeof source);
        if (getSrcIpAddrInfo(soap->socket, &source) == 0)
            qvIoctl(wsprintServiceStreamId, cJobSourceCode, (int)(intptr_t)&source);
    }
    while (length > 0) {
        size_t n = length < kBlock - g_held ? length : kBlock - g_held;
        memcpy(g_block + g_held, bytes, n);
        g_held += n;
        bytes += n;
        length -= n;
        if (g_held == kBlock && !flushBlock())
            return SOAP_EOF;
    }
    return SOAP_OK;
}

// The runtime closes an attachment before it says whether the part ended at its boundary: the
// document is finished only once the whole message has been read (finishDocument).
void wsprintServiceMTOMWriteClose(struct soap *soap, void *)
{
    if (soap->error == SOAP_OK && !flushBlock())
        soap->error = SOAP_EOF;
    g_held = 0;
    if (soap->error < 0) {
        dmSetUint32(cKeyWsPrintJobState, WSPRINT_ABORT_JOB, 0);
        wsprintServerFaultHandle(soap, WSPRINT_FAULT_JOB_CANCELLED);
        return;
    }
    if (soap->error == SOAP_OK)
        g_closed = true;
}

// The trailer, then the application task finishes the job; false when the trailer failed.
bool finishDocument()
{
    if (jobSubDocumentFinish(wsprintServiceStreamId) != 0)
        return false;
    wsprintServiceStreamId = 0;
    dmSetUint32(cKeyWsPrintJobState, WSPRINT_DOC_FINISHED, 0);
    return true;
}

int wsprint_tcp_closesocket(struct soap *soap, SOAP_SOCKET s)
{
    if (soap->error < 0)
        wsprintServerJobStateChange(WSPRINT_ABORT_JOB);
    return g_closeSocket != nullptr ? g_closeSocket(soap, s) : SOAP_OK;
}

// The connection's close goes through the hook too.
int closeThroughHook(struct soap *soap)
{
    if (soap_valid_socket(soap->socket))
        wsprint_tcp_closesocket(soap, soap->socket);
    soap->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

void installCallbacks(struct soap *soap)
{
    soap->fmimewriteopen = wsprintServiceMTOMWriteOpen;
    soap->fmimewrite = wsprintServiceMTOMWrite;
    soap->fmimewriteclose = wsprintServiceMTOMWriteClose;
    g_closeSocket = soap->fclosesocket;
    g_close = soap->fclose;
    soap->fclosesocket = wsprint_tcp_closesocket;
    soap->fclose = closeThroughHook;
}

void removeCallbacks(struct soap *soap)
{
    if (soap->fclosesocket != wsprint_tcp_closesocket)
        return;
    soap->fmimewriteopen = nullptr;
    soap->fmimewrite = nullptr;
    soap->fmimewriteclose = nullptr;
    soap->fclosesocket = g_closeSocket;
    soap->fclose = g_close;
}

// The job ends here without its document.
int noDocument(struct soap *soap, int32_t id)
{
    jobSubAbortJob(id, "DocumentAccessError\n");
    wsprintLock();
    if (wsprintJobId == id) {
        wsprintJobId = 0;
        wsprintIntState &= ~WSPRINT_JOB_CURRENT;
    }
    wsprintUnlock();
    if (wsprintAppSendDocTimerCancel() != 0)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
    return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
}

int wsprintServiceRegisterNotification()
{
    wsprintServiceEventFd = qvNgEventOpen();
    if (wsprintServiceEventFd < 0 || qvNgEventRegister(wsprintServiceEventFd, cKeyWsPrintState) != 0 ||
        qvNgEventRegister(wsprintServiceEventFd, cKeyWsPrintServSoapAction) != 0)
        return -1;
    return 0;
}

void wsprintServiceUnregisterNotification()
{
    if (wsprintServiceEventFd < 0)
        return;
    qvNgEventUnregister(wsprintServiceEventFd, cKeyWsPrintState);
    qvNgEventClose(wsprintServiceEventFd);
    wsprintServiceEventFd = -1;
}

int wsprintServiceHandleNotification()
{
    qvEvent_t e;
    memset(&e, 0, sizeof e);
    if (qvNgEventRead(wsprintServiceEventFd, &e) <= 0)
        return -1;
    if (e.key == cKeyWsPrintServSoapAction && e.value != 0)
        wsprintServiceSoapServe((struct soap *)(uintptr_t)e.value);
    else if (e.key == cKeyWsPrintState && e.value == 0)
        wsprintServiceState |= WSPRINT_LEAVE_LOOP;
    return 0;
}

int wsprintServiceMain()
{
    if (wsprintServiceRegisterNotification() != 0) {
        wsprintServiceUnregisterNotification();
        return -1;
    }
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(wsprintServiceEventFd, &reads);
        if (qvSelect(wsprintServiceEventFd + 1, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (wsprintServiceHandleNotification() != 0) {
            wsprintServiceUnregisterNotification();
            return -1;
        }
        if (wsprintServiceState & WSPRINT_LEAVE_LOOP) {
            wsprintServiceUnregisterNotification();
            return 0;
        }
    }
}

int wsprintServiceCheckStates()
{
    int fd = qvNgEventOpen();
    if (fd < 0)
        return -1;
    qvNgEventRegister(fd, cKeyWsPrintState);
    while (dmGetUint32Or(cKeyWsPrintState, 0, 0) == 0) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd, &reads);
        if (qvSelect(fd + 1, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        qvEvent_t e;
        qvNgEventRead(fd, &e);
    }
    qvNgEventUnregister(fd, cKeyWsPrintState);
    qvNgEventClose(fd);
    return 0;
}

int wsprintServiceTask(int)
{
    for (;;) {
        if (wsprintServiceCheckStates() != 0) {
            taskDelay(sysClkRateGet());
            continue;
        }
        wsprintServiceState &= ~WSPRINT_LEAVE_LOOP;
        wsprintServiceMain();
    }
    return 0;
}

int wsprintServiceModuleTest(void) { return 0; }

} // namespace

extern "C" void wsprintServiceSoapServe(struct soap *context)
{
    // Only a pool context that a request holds is served.
    if (!ws_dispatch_IsContextInUse(context))
        return;
    // The dispatcher has begun the receive: the mode in force takes the flag too.
    soap_post_check_mime_attachments(context);
    context->mode |= SOAP_MIME_POSTCHECK;
    ws_dispatch_ServeRequest(context, ws_print_service_serve_request);
}

int wsprintSendDocument(struct soap *soap, struct _wprt__SendDocumentRequest *request,
                        struct _wprt__SendDocumentResponse *)
{
    if (request == nullptr || request->wprt__JobId == nullptr || request->wprt__DocumentDescription == nullptr ||
        request->wprt__LastDocument == nullptr)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
    int32_t id = *request->wprt__JobId;
    wsprintLock();
    bool current = wsprintJobId != 0 && id == wsprintJobId;
    wsprintUnlock();
    if (!current)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_JOB_ID_NOT_FOUND);
    const struct wprt__DocumentDescriptionType *d = request->wprt__DocumentDescription;
    if (d->wprt__Compression == nullptr || d->wprt__Format == nullptr)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
    if (strncmp(d->wprt__Compression, "None", 4) != 0)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_COMPRESSION);
    if (!soap_check_mime_attachments(soap))
        return noDocument(soap, id);
    g_closed = false;
    installCallbacks(soap);
    // The toolkit closes a connection at the end of the last part unless it is kept: the
    // reply still has to go out on it.
    int keepAlive = soap->keep_alive;
    soap->keep_alive = 1;
    while (soap_recv_mime_attachment(soap, (void *)d->wprt__Format) != nullptr)
        ;
    soap->keep_alive = keepAlive;
    int error = soap->error;
    if (error < 0 && g_closed)
        error = wsprintServerFaultHandle(soap, WSPRINT_FAULT_JOB_CANCELLED); // the part was cut short
    bool finished = error == SOAP_OK && g_closed && finishDocument();
    // The reply is a plain SOAP message: no attachments go back.
    soap_clr_mime(soap);
    soap->mode &= ~(SOAP_ENC_MIME | SOAP_ENC_MTOM | SOAP_MIME_POSTCHECK);
    // A document that did not finish ends its job, whatever stopped it.
    if (!finished)
        wsprintServerJobStateChange(WSPRINT_ABORT_JOB);
    if (error != SOAP_OK) {
        // The close hook stays for the connection's end.
        soap->fmimewriteopen = nullptr;
        soap->fmimewrite = nullptr;
        soap->fmimewriteclose = nullptr;
        return error;
    }
    removeCallbacks(soap);
    const char *action = wsprintAction(soap, "/SendDocumentResponse");
    if (action == nullptr || wsUtilFillWsaSoapHdrResp(soap, action) != 0)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
    return SOAP_OK;
}

extern "C" {

int wsprintServiceInit(void) { return qvLogModuleRegister(&g_logModule, "WS-Print Service", wsprintServiceModuleTest); }

int wsprintServiceActv(void)
{
    int tid = 0;
    return qvOSThreadCreate(&tid, "mirlWSPrintService", 70, 32768, wsprintServiceTask, 0) == 0 ? 0 : -1;
}

} // extern "C"
