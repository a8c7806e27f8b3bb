// The WS-Print application task "mirlWSPrintApp": the service's keys, its enable state, the
// operations other than SendDocument, the fault table, the current job and the 60-second
// send-document timer.
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys56.h"
#include "dmKeys57.h"
#include "dmLib.h"
#include "iosLib.h"
#include "jobSub.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsPrintOps.h"
#include "wsUtil.h"
#include "wsprintInternal.h"

extern "C" {
int32_t wsprintJobId;
uint32_t wsprintIntState;
}

const char kWprtNamespace[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";

namespace {

constexpr uint32_t kAppRegistration = 0xA00;

uint32_t wsPrintCtrl = 1;
uint32_t wsPrintState;
uint32_t wsPrintEventRate = 1;
uint32_t wsPrintSoapActionNotifObject;
uint32_t wsPrintServSoapActionNotifObject;
uint32_t wsPrintJobStateNotifObject;
uint32_t wsPrintStatEndJobNotifObject;
char wsprintEndpointRefServiceID[37];

SEM_ID g_lock;
char g_owner[64]; // the address that created the current job
uint32_t WSPrint_ModuleLogId;
int wsprintEventFd = -1;
int wsprintSendDocTimerFd = -1;

struct FaultRow {
    int code;
    bool sender;
    const char *subcode;
    const char *reason;
    const char *detail;
};

const FaultRow kFaults[] = {
    {1, true, "wsa:ActionNotSupported", "The [action] cannot be processed at the receiver",
     "The invalid operation name"},
    {2, true, "wprt:InvalidArgs", "At least one input argument is invalid ", "The invalid argument"},
    {3, false, "wprt:OperationFailed", "Service can not perform the requested operation", nullptr},
    {4, false, "wprt:ServerErrorTemporaryError", "The service had an unexpected error", nullptr},
    {5, false, "wprt:ServerErrorInternalError", "The service had an unexpected error", nullptr},
    {6, false, "wprt:ServerErrorNotAcceptingJobs",
     "The service is temporarily blocked and can't accept a new job request.", nullptr},
    {8, false, "wprt:ServerErrorDocumentActive",
     "The service is processing a document for the current job and can't accept new document requests.", nullptr},
    {9, false, "wprt:ServerErrorJobCancelled", "Job which this document is a part of has been cancelled", nullptr},
    {10, true, "wprt:ClientErrorJobIdNotFound", "Specified JobId not found", "Jobid:Incorrect JobId"},
    {11, true, "wprt:ClientErrorMultipleDocumentsNotSupported",
     "Print Service does not support jobs with multiple documents", nullptr},
    {12, true, "wprt:ClientErrorLastDocumentAlreadySent", "LastDocument already received for specified JobId", nullptr},
    {13, true, "wprt:ClientErrorLastDocumentAlreadySent", "LastDocument already received for specified JobId", nullptr},
    {14, true, "wprt:ClientErrorCompressionNotSupported", "Compression parameter value not supported", nullptr},
    {15, false, "wprt:ServerErrorAddDocumentNotSupported", "Print Service does not support the AddDocument operation",
     nullptr},
};

int validateBoolean(uint32_t, const void *value, uint32_t length)
{
    uint32_t v = 2;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    if (v > 1) {
        errnoSet((int)S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int validateEventRate(uint32_t, const void *value, uint32_t length)
{
    uint32_t v = 0;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    if (v < 1 || v > 600) {
        errnoSet((int)S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

void log(const char *text)
{
    lmcLog(LM_LEVEL_FATAL, WSPrint_ModuleLogId, __FILE__, __LINE__, WSPrint_ModuleLogId, 0, 0, "%s", text);
}

// ---- the send-document timer (flags under the lock)

int wsprintAppSendDocTimerStart()
{
    wsprintLock();
    int result = 0;
    if (wsprintIntState & WSPRINT_JOB_CURRENT) {
        if (wsprintIntState & WSPRINT_TIMER_RUNS)
            qvNgTimerCancel(wsprintSendDocTimerFd);
        struct timeval t = {WSPRINT_SEND_DOC_SECONDS, 0};
        if (wsprintSendDocTimerFd < 0 || qvNgTimerSet(wsprintSendDocTimerFd, &t) != 0) {
            result = -1;
        } else {
            wsprintIntState |= WSPRINT_TIMER_RUNS;
            wsprintIntState &= ~WSPRINT_TIMER_EXPIRED;
        }
    }
    wsprintUnlock();
    return result;
}

// ---- the operations

bool wsprintOwnerIs(struct soap *soap) { return strncmp(g_owner, soap->host, sizeof g_owner) == 0; }

bool replyHeader(struct soap *soap, const char *suffix)
{
    const char *action = wsprintAction(soap, suffix);
    return action != nullptr && wsUtilFillWsaSoapHdrResp(soap, action) == 0;
}

void copyField(char *to, size_t size, const char *from, size_t keep)
{
    if (from == nullptr)
        return;
    strncpy(to, from, keep);
    to[size - 2] = '\0';
    to[size - 1] = '\0';
}

int createPrintJob(struct soap *soap, struct _wprt__CreatePrintJobRequest *request,
                   struct _wprt__CreatePrintJobResponse *response)
{
    wsprintLock();
    bool busy = wsprintJobId != 0;
    wsprintUnlock();
    if (busy)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_NOT_ACCEPTING_JOBS);
    const struct wprt__PrintTicketType *t = request != nullptr ? request->wprt__PrintTicket : nullptr;
    const struct wprt__JobDescriptionType *d = t != nullptr ? t->wprt__JobDescription : nullptr;
    if (d == nullptr || d->wprt__JobName == nullptr || d->wprt__JobOriginatingUserName == nullptr)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
    JobSubTicket ticket;
    memset(&ticket, 0, sizeof ticket);
    ticket.copies = ticket.resolutionWidth = ticket.resolutionHeight = -1;
    copyField(ticket.jobName, sizeof ticket.jobName, d->wprt__JobName, 255);
    strncpy(ticket.userName, d->wprt__JobOriginatingUserName, 255);
    if (t->wprt__JobProcessing != nullptr && t->wprt__JobProcessing->wprt__Copies != nullptr &&
        *t->wprt__JobProcessing->wprt__Copies > 0)
        ticket.copies = *t->wprt__JobProcessing->wprt__Copies;
    if (const struct wprt__DocumentProcessingType *p = t->wprt__DocumentProcessing) {
        copyField(ticket.mediaSizeName, sizeof ticket.mediaSizeName, p->wprt__MediaSizeName, 255);
        copyField(ticket.mediaType, sizeof ticket.mediaType, p->wprt__MediaType, 255);
        copyField(ticket.printQuality, sizeof ticket.printQuality, p->wprt__PrintQuality, 255);
        copyField(ticket.sides, sizeof ticket.sides, p->wprt__Sides, 255);
        if (const struct wprt__ResolutionType *r = p->wprt__Resolution) {
            if (r->wprt__Width != nullptr && *r->wprt__Width > 0)
                ticket.resolutionWidth = *r->wprt__Width;
            if (r->wprt__Height != nullptr && *r->wprt__Height > 0)
                ticket.resolutionHeight = *r->wprt__Height;
        }
    }
    int32_t id = 0;
    if (jobSubCreateJob(&ticket, &id) != 0)
        return wsprintServerFaultHandle(soap, errnoGet() == JOBSUB_ERR_NOT_READY ? WSPRINT_FAULT_NOT_ACCEPTING_JOBS
                                                                                 : WSPRINT_FAULT_OPERATION_FAILED);
    if (jobSubAssociateURL(id, "print") != 0) {
        // The job the manager holds goes too: no job stays without its service.
        jobSubAbortJob(id, "");
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_OPERATION_FAILED);
    }
    response->wprt__JobId = id;
    wsprintLock();
    wsprintJobId = id;
    wsprintIntState |= WSPRINT_JOB_CURRENT;
    size_t owner = strnlen(soap->host, sizeof g_owner - 1); // an address text fits; a longer host is cut
    memcpy(g_owner, soap->host, owner);
    g_owner[owner] = 0;
    bool running = (wsprintIntState & WSPRINT_TIMER_RUNS) != 0;
    wsprintUnlock();
    if (!replyHeader(soap, "/CreatePrintJobResponse") || (!running && wsprintAppSendDocTimerStart() != 0))
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
    return SOAP_OK;
}

// Ends only the current job, and only for the address that created it.
int cancelJob(struct soap *soap, struct _wprt__CancelJobRequest *request, struct _wprt__CancelJobResponse *)
{
    if (request == nullptr || request->wprt__JobId == nullptr)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
    int32_t id = *request->wprt__JobId;
    wsprintLock();
    bool current = wsprintJobId != 0 && id == wsprintJobId && wsprintOwnerIs(soap);
    wsprintUnlock();
    if (current) {
        jobSubCancelJob(id);
        if (wsprintAppSendDocTimerCancel() != 0)
            return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
        wsprintLock();
        if (wsprintJobId == id)
            wsprintJobId = 0;
        wsprintUnlock();
    }
    if (!replyHeader(soap, "/CancelJobResponse"))
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
    return SOAP_OK;
}

int setEventRate(struct soap *soap, struct _wprt__SetEventRateRequest *request, struct _wprt__SetEventRateResponse *)
{
    if (request == nullptr || request->wprt__EventRate == nullptr)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
    int rate = *request->wprt__EventRate;
    if (rate < 1 || rate > 600)
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INVALID_ARGS);
    if (dmSetUint32(cKeyWsPrintEventRate, (uint32_t)rate, 0) < 0) // else the count of listeners told
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
    return replyHeader(soap, "/SetEventRateResponse") ? SOAP_OK : -1;
}

int addDocument(struct soap *soap, struct _wprt__AddDocumentRequest *, struct _wprt__AddDocumentResponse *)
{
    return wsprintServerFaultHandle(soap, WSPRINT_FAULT_ADD_DOCUMENT);
}

int getPrinterElements(struct soap *soap, struct _wprt__GetPrinterElementsRequest *request,
                       struct _wprt__GetPrinterElementsResponse *response)
{
    if (wsprintStatGetPrinterElements(soap, request, response) != 0)
        return wsprintServerFaultHandle(soap,
                                        errnoGet() == 22 ? WSPRINT_FAULT_INVALID_ARGS : WSPRINT_FAULT_OPERATION_FAILED);
    return replyHeader(soap, "/GetPrinterElementsResponse") ? SOAP_OK : -1;
}

int getJobElements(struct soap *soap, struct _wprt__GetJobElementsRequest *request,
                   struct _wprt__GetJobElementsResponse *response)
{
    if (wsprintStatGetJobElements(soap, request, response) != 0) {
        int e = errnoGet();
        return wsprintServerFaultHandle(soap, e == 22  ? WSPRINT_FAULT_INVALID_ARGS
                                              : e == 6 ? WSPRINT_FAULT_JOB_ID_NOT_FOUND
                                                       : WSPRINT_FAULT_OPERATION_FAILED);
    }
    if (!replyHeader(soap, "/GetJobElementsResponse"))
        return wsprintServerFaultHandle(soap, WSPRINT_FAULT_INTERNAL_ERROR);
    return SOAP_OK;
}

int getActiveJobs(struct soap *soap, struct _wprt__GetActiveJobsRequest *request,
                  struct _wprt__GetActiveJobsResponse *response)
{
    if (wsprintStatGetActiveJobs(soap, request, response) != 0)
        return -1;
    return replyHeader(soap, "/GetActiveJobsResponse") ? SOAP_OK : -1;
}

int getJobHistory(struct soap *soap, struct _wprt__GetJobHistoryRequest *request,
                  struct _wprt__GetJobHistoryResponse *response)
{
    if (wsprintStatGetJobHistory(soap, request, response) != 0)
        return -1;
    return replyHeader(soap, "/GetJobHistoryResponse") ? SOAP_OK : -1;
}

const WsPrintOps kOps = {createPrintJob, cancelJob,     setEventRate,  addDocument,        getPrinterElements,
                         getJobElements, getActiveJobs, getJobHistory, wsprintSendDocument};

// ---- enabling

const char *const kActions[] = {"/CreatePrintJob", "/CancelJob",          "/SetEventRate",
                                "/SendDocument",   "/GetPrinterElements", "/GetJobElements",
                                "/GetJobHistory",  "/GetActiveJobs",      "/AddDocument"};

void actionOf(char *out, size_t size, const char *suffix) { snprintf(out, size, "%s%s", kWprtNamespace, suffix); }

void wsprintAppEnableServices()
{
    dmSetUint32(cKeyWsPrintState, 1, 0);
    for (const char *suffix : kActions) {
        char action[WS_DISPATCH_ACTION_MAX + 1];
        actionOf(action, sizeof action, suffix);
        ws_dispatch_RegisterDispatchInterface(strcmp(suffix, "/SendDocument") == 0 ? wsprintServiceDispatchNotification
                                                                                   : wsprintServerDispatchNotification,
                                              action);
    }
    dmSetUint32(dspEnable, 1, 0);
    printf("WS-Print services up\n");
}

void wsprintAppDisableServices()
{
    for (const char *suffix : kActions) {
        char action[WS_DISPATCH_ACTION_MAX + 1];
        actionOf(action, sizeof action, suffix);
        ws_dispatch_UnregisterDispatchInterface(action);
    }
    wsprintLock();
    bool current = wsprintJobId != 0;
    wsprintUnlock();
    if (current) {
        wsprintServerJobStateChange(WSPRINT_CANCEL_JOB);
        taskDelay(3 * sysClkRateGet());
    }
    dmSetUint32(dspEnable, 0, 0);
    dmSetUint32(cKeyWsPrintState, 0, 0);
    printf("WS-Print services down\n");
}

// ---- notifications

int wsprintAppRegisterNotification()
{
    wsprintEventFd = qvNgEventOpen();
    if (wsprintEventFd < 0 || qvNgEventRegister(wsprintEventFd, mirlKeyTcpConfigTCPIPState) != 0)
        return -1;
    dmSetUint32(mirlKeyTcpConfigAppRegister, kAppRegistration | 1, 0);
    for (uint32_t key : {cKeyWsPrintCtrl, cKeyBpState, cKeyWsPrintSoapAction, cKeyWsPrintJobState})
        if (qvNgEventRegister(wsprintEventFd, key) != 0)
            return -1;
    return 0;
}

void wsprintAppUnregisterNotification()
{
    if (wsprintEventFd < 0)
        return;
    qvNgEventUnregister(wsprintEventFd, mirlKeyTcpConfigTCPIPState);
    dmSetUint32(mirlKeyTcpConfigAppRegister, kAppRegistration, 0);
    qvNgEventUnregister(wsprintEventFd, cKeyWsPrintCtrl);
    qvNgEventUnregister(wsprintEventFd, cKeyBpState);
    qvNgEventClose(wsprintEventFd);
    wsprintEventFd = -1;
}

void wsprintCloseResources()
{
    wsprintAppUnregisterNotification();
    if (wsprintSendDocTimerFd >= 0)
        qvNgTimerClose(wsprintSendDocTimerFd);
    wsprintSendDocTimerFd = -1;
    wsprintLock();
    wsprintIntState &= ~(WSPRINT_TIMER_RUNS | WSPRINT_TIMER_EXPIRED);
    wsprintUnlock();
}

int wsprintAppHandleNotification()
{
    qvEvent_t e;
    memset(&e, 0, sizeof e);
    if (qvNgEventRead(wsprintEventFd, &e) <= 0)
        return -1;
    if (e.key == cKeyWsPrintSoapAction && e.value != 0) {
        wsprintServerSoapServe((struct soap *)(uintptr_t)e.value);
    } else if (e.key == cKeyWsPrintJobState && e.value != 0) {
        wsprintServerJobStateChange(e.value);
    } else if (e.key == mirlKeyTcpConfigTCPIPState && e.value <= 1) {
        dmSetUint32(mirlKeyTcpConfigAppAck, kAppRegistration + e.value, 0);
        wsprintLock();
        wsprintIntState |= WSPRINT_LEAVE_LOOP;
        wsprintUnlock();
    } else if (e.key == cKeyWsPrintCtrl && e.value == 0) {
        wsprintLock();
        wsprintIntState |= WSPRINT_LEAVE_LOOP;
        wsprintUnlock();
    }
    return 0;
}

int wsprintAppMain()
{
    if (wsprintAppRegisterNotification() != 0) {
        wsprintCloseResources();
        return -1;
    }
    wsprintSendDocTimerFd = qvNgTimerOpen();
    if (wsprintSendDocTimerFd < 0) {
        wsprintCloseResources();
        return -1;
    }
    wsprintAppEnableServices();
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(wsprintEventFd, &reads);
        int width = wsprintEventFd + 1;
        wsprintLock();
        bool timed = (wsprintIntState & (WSPRINT_JOB_CURRENT | WSPRINT_TIMER_RUNS)) ==
                     (WSPRINT_JOB_CURRENT | WSPRINT_TIMER_RUNS);
        wsprintUnlock();
        if (timed) {
            FD_SET(wsprintSendDocTimerFd, &reads);
            if (wsprintSendDocTimerFd + 1 > width)
                width = wsprintSendDocTimerFd + 1;
        }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET(wsprintEventFd, &reads)) {
            if (wsprintAppHandleNotification() != 0) {
                wsprintCloseResources();
                wsprintAppDisableServices();
                return -1;
            }
            wsprintLock();
            bool leave = (wsprintIntState & WSPRINT_LEAVE_LOOP) != 0;
            wsprintUnlock();
            if (leave) {
                wsprintCloseResources();
                wsprintAppDisableServices();
                return 0;
            }
        }
        if (timed && FD_ISSET(wsprintSendDocTimerFd, &reads)) {
            wsprintLock();
            bool runs = (wsprintIntState & WSPRINT_TIMER_RUNS) != 0;
            wsprintIntState &= ~WSPRINT_TIMER_RUNS;
            if (runs)
                wsprintIntState |= WSPRINT_TIMER_EXPIRED;
            wsprintUnlock();
            if (qvNgTimerClear(wsprintSendDocTimerFd) != 0) {
                wsprintCloseResources();
                wsprintAppDisableServices();
                return -1;
            }
            // A timer stopped while this task waited has not expired.
            if (runs)
                wsprintServerJobStateChange(WSPRINT_ABORT_JOB);
        }
    }
}

bool startConditions()
{
    return dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) == 1 && dmGetUint32Or(cKeyWsPrintCtrl, 0, 0) != 0 &&
           dmGetUint32Or(cKeyBpState, 0, 0) == 4;
}

int wsprintAppCheckStates()
{
    int fd = qvNgEventOpen();
    if (fd < 0)
        return -1;
    qvNgEventRegister(fd, mirlKeyTcpConfigTCPIPState);
    qvNgEventRegister(fd, cKeyWsPrintCtrl);
    qvNgEventRegister(fd, cKeyBpState);
    while (!startConditions()) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd, &reads);
        if (qvSelect(fd + 1, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        qvEvent_t e;
        qvNgEventRead(fd, &e);
    }
    qvNgEventUnregister(fd, mirlKeyTcpConfigTCPIPState);
    qvNgEventUnregister(fd, cKeyWsPrintCtrl);
    qvNgEventUnregister(fd, cKeyBpState);
    qvNgEventClose(fd);
    return 0;
}

int wsprintAppTask(int)
{
    for (;;) {
        if (startConditions()) {
            wsprintLock();
            wsprintIntState &= ~WSPRINT_LEAVE_LOOP;
            wsprintUnlock();
            if (wsprintAppMain() != 0)
                log("wsprintAppMain() failed\n");
        }
        if (wsprintAppCheckStates() != 0)
            taskDelay(sysClkRateGet());
    }
    return 0;
}

int wsprintModuleTest(void) { return 0; }

} // namespace

const char *wsprintAction(struct soap *soap, const char *suffix)
{
    size_t n = strlen(kWprtNamespace) + strlen(suffix) + 1;
    char *action = (char *)soap_malloc(soap, n);
    if (action != nullptr)
        snprintf(action, n, "%s%s", kWprtNamespace, suffix);
    return action;
}

int wsprintArch_createDataObjects(void)
{
    int r = 0;
    r |= dmCreateUint32(cKeyWsPrintCtrl, dmGetDefault, dmSetDefault, validateBoolean, 1, &wsPrintCtrl, 1);
    r |= dmCreateUint32(cKeyWsPrintState, dmGetDefault, dmSetDefault, validateBoolean, 0, &wsPrintState, 1);
    r |= dmCreateUint32(cKeyWsPrintEventRate, dmGetDefault, dmSetDefault, validateEventRate, 1, &wsPrintEventRate, 1);
    r |=
        dmCreateUint32(cKeyWsPrintSoapAction, dmGetDefault, dmSetDefault, nullptr, 0, &wsPrintSoapActionNotifObject, 1);
    r |= dmCreateUint32(cKeyWsPrintServSoapAction, dmGetDefault, dmSetDefault, nullptr, 0,
                        &wsPrintServSoapActionNotifObject, 1);
    r |= dmCreateUint32(cKeyWsPrintJobState, dmGetDefault, dmSetDefault, nullptr, 0, &wsPrintJobStateNotifObject, 1);
    r |=
        dmCreateUint32(cKeyWsPrintStatEndJob, dmGetDefault, dmSetDefault, nullptr, 0, &wsPrintStatEndJobNotifObject, 1);
    r |= dmCreateString(cKeyWsPrintUUID, dmGetDefault, dmSetDefault, nullptr, "", sizeof wsprintEndpointRefServiceID,
                        wsprintEndpointRefServiceID, 1);
    return r != 0 ? -1 : 0;
}

extern "C" {

// Only a pool context that a request holds is served: any other value is no request.
void wsprintServerSoapServe(struct soap *context)
{
    if (ws_dispatch_IsContextInUse(context))
        ws_dispatch_ServeRequest(context, ws_print_service_serve_request);
}

void wsprintLock(void) { semTake(g_lock, -1); }
void wsprintUnlock(void) { semGive(g_lock); }

int wsprintGetServiceId(char *buffer, int size)
{
    if (buffer == nullptr || size <= 36)
        return -1;
    return dmGetString(cKeyWsPrintUUID, buffer, (uint32_t)size, 0) < 0 ? -1 : 0;
}

int wsprintServerFaultHandle(struct soap *soap, int code)
{
    if (wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction) != 0)
        return -1;
    const FaultRow *row = nullptr;
    for (const FaultRow &f : kFaults)
        if (f.code == code)
            row = &f;
    if (row == nullptr)
        row = &kFaults[4]; // no caller passes another code
    return row->sender ? soap_sender_fault_subcode(soap, row->subcode, row->reason, row->detail)
                       : soap_receiver_fault_subcode(soap, row->subcode, row->reason, row->detail);
}

int wsprintServerJobStateChange(uint32_t code)
{
    wsprintLock();
    int32_t id = wsprintJobId;
    wsprintUnlock();
    if (id == 0)
        return 0;
    int r = 0;
    switch (code) {
    case WSPRINT_DOC_STARTED: return wsprintAppSendDocTimerCancel();
    case WSPRINT_DOC_FINISHED: r = jobSubFinishJob(id); break;
    case WSPRINT_CANCEL_JOB: r = jobSubCancelJob(id); break;
    case WSPRINT_ABORT_JOB: r = jobSubAbortJob(id, "DocumentTimeoutError\n"); break;
    default: return 0;
    }
    // A job the manager no longer holds (it ended it on its own) is gone here too.
    if (r != 0 && errnoGet() != JOBSUB_ERR_STATE)
        return -1;
    wsprintLock();
    if (wsprintJobId == id) {
        wsprintJobId = 0;
        wsprintIntState &= ~WSPRINT_JOB_CURRENT;
    }
    wsprintUnlock();
    // A job that ends before its document came stops its timer.
    return wsprintAppSendDocTimerCancel();
}

int wsprintAppSendDocTimerCancel(void)
{
    wsprintLock();
    int r = 0;
    if (wsprintIntState & WSPRINT_TIMER_RUNS) {
        if (qvNgTimerCancel(wsprintSendDocTimerFd) != 0)
            r = -1;
        else
            wsprintIntState &= ~WSPRINT_TIMER_RUNS;
    }
    wsprintUnlock();
    return r;
}

int wsprintServerDispatchNotification(struct soap *context)
{
    if (context != nullptr)
        dmSetUint32(cKeyWsPrintSoapAction, (uint32_t)(uintptr_t)context, 0);
    return 0;
}

int wsprintServiceDispatchNotification(struct soap *context)
{
    if (context != nullptr)
        dmSetUint32(cKeyWsPrintServSoapAction, (uint32_t)(uintptr_t)context, 0);
    return 0;
}

int wsprintInit(void)
{
    if (g_lock == nullptr)
        g_lock = semMCreate(0);
    qvLogModuleRegister(&WSPrint_ModuleLogId, "WS-Print App", wsprintModuleTest);
    wsprintServiceInit();
    wsprintStatInit();
    wsPrintConnect(&kOps);
    char id[37] = "";
    if (dmGetString(cKeyWsPrintUUID, id, sizeof id, 0) >= 0 && id[0] == '\0') {
        char uuid[WS_UUID_LENGTH + 1];
        if (wsUtilGetUUID(uuid, sizeof uuid) == 0)
            dmSetString(cKeyWsPrintUUID, uuid, 0);
    }
    return g_lock != nullptr ? 0 : -1;
}

int vantor_wsprintInit(void)
{
    if (wsprintArch_createDataObjects() == -1)
        printf("vantor_wsprintInit(): Call to wsprintArch_createDataObjects() failed, errno=0x%08x\n",
               (unsigned)errnoGet());
    return wsprintInit();
}

int wsprintActv(void)
{
    int tid = 0;
    qvOSThreadCreate(&tid, "mirlWSPrintApp", 70, 32768, wsprintAppTask, 0);
    wsprintServiceActv();
    wsprintStatActv();
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetService(&service, 1, "Web Services Print", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 5226, 5226, 2, 4, 0x13);
    if (pmRegisterService(&service) < 0)
        lmcLog(LM_LEVEL_FATAL, WSPrint_ModuleLogId, __FILE__, __LINE__, WSPrint_ModuleLogId, 0, 0,
               "wsprintActv: pmRegisterService() failed for wsprint\n");
    pmSetService(&service, 0, "Web Services Print", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 3910, 3910, 2, 4, 0x13);
    if (pmRegisterService(&service) < 0)
        lmcLog(LM_LEVEL_FATAL, WSPrint_ModuleLogId, __FILE__, __LINE__, WSPrint_ModuleLogId, 0, 0,
               "wsprintActv: pmRegisterService() failed for wsprint\n");
    return 0;
}

int vantor_wsprintActv(void) { return wsprintActv(); }

} // extern "C"
