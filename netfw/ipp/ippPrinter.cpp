// The IPP printer object: construction, its lists and the service URIs.
#include "ippPrinter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nls.h"
#include "ippJob.h"
#include "ippKeys.h"
#include "ippMediaCol.h"
#include "ippOperation.h"
#include "ippPrintService.h"
#include "ippUtil.h"
#include "pjl.h"
#include "pmlAccess.h"
#include "qvApi.h"
#include "sockLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
template <class T> Vector<T> *makeList(int capacity, const char *logName)
{
    Vector<T> *list = new Vector<T>(capacity);
    if (list != nullptr && list->capacity() == 0) {
        delete list;
        list = nullptr;
    }
    if (list == nullptr && logName != nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure for %s", logName);
    return list;
}

// Appends the text within the entry's room.
void appendText(char *entry, const char *text)
{
    size_t used = strlen(entry);
    size_t room = IppPrinter::cUriSize - 1 - used;
    size_t n = strlen(text);
    if (n > room)
        n = room;
    memcpy(entry + used, text, n);
    entry[used + n] = 0;
}

} // namespace

void ippFreeStringVector(Vector<char *> *list)
{
    if (list == nullptr)
        return;
    for (char **p = list->begin(); p != list->end(); p++)
        free(*p);
    delete list;
}

void ippClearStrings(Vector<char *> *list)
{
    if (list == nullptr)
        return;
    for (char **p = list->begin(); p != list->end(); p++)
        free(*p);
    list->clear();
}

int ippAppendString(Vector<char *> *list, const char *text)
{
    if (list == nullptr || text == nullptr)
        return -1;
    char *copy = strdup(text);
    if (copy == nullptr)
        return -1;
    if (list->append(copy) != 0) {
        free(copy);
        return -1;
    }
    return 0;
}

IppPrinter::IppPrinter(IppApp &app, uint32_t serviceIndex, uint32_t selector)
    : application(app), index(serviceIndex), sourceSelector(selector)
{
    pJobVector = makeList<IppJob *>(ipp_max_job_vector_size, "pJobVector");
    pMediaSupp = makeList<uint32_t>(27, "pMediaSupp");
    pMediaTypeSupp = makeList<uint32_t>(31, "pMediaTypeSupp");
    pOutputBinSupp = makeList<char *>(5, "pOutputBinSupp");
    pFinishingsSupp = makeList<uint32_t>(2, "pFinishingsSupp");
    pPrintScalingSupp = makeList<char *>(1, nullptr);
    pIdentifyActionsSupp = makeList<char *>(1, nullptr);
    pSidesSupp = makeList<char *>(5, "pSidesSupp");
    pMediaSource = makeList<char *>(6, "pMediaSource");
    pMediaSourcePellor = makeList<char *>(6, "pMediaSourcePellor");
    pPdfVerSupp = makeList<char *>(1, "pPdfVerSupp");
    pDocFormatSupp = makeList<char *>(8, "pDocFormatSupp");
    pPrinterStateReasons = makeList<char *>(2, nullptr);
    pMarkerLevels = makeList<int32_t>(6, nullptr);
    pMarkerLowLevels = makeList<int32_t>(6, nullptr);
    pMarkerHighLevels = makeList<int32_t>(6, nullptr);
    pMarkerNames = makeList<char *>(6, nullptr);
    pMarkerTypes = makeList<char *>(6, nullptr);
    pMarkerColors = makeList<char *>(6, nullptr);
    pUrfSupp = makeList<char *>(9, nullptr);
    pSaveDispositionSupp = makeList<char *>(1, nullptr);
    pSaveJobStorageSupp = makeList<char *>(1, nullptr);
    pSaveJobEncryptionSupp = makeList<char *>(1, nullptr);
    pAlertDescription = makeList<char *>(1, nullptr);
    pPrinterFirmwareName = makeList<char *>(1, nullptr);
    pPrinterFirmwareVersion = makeList<char *>(1, nullptr);
    pPrinterFirmwareStringVersion = makeList<char *>(1, nullptr);
    pPrinterInputTray = makeList<char *>(3, nullptr);
    pPrinterOutputTray = makeList<char *>(1, nullptr);
    pMedia = new IppMedia(*this);
    if (pMedia == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure for pMedia");

    memset(hostName, 0, sizeof hostName);
    if (dmGetString(mirlKeyTcpConfigSysName, hostName, sizeof hostName, 0) < 0)
        hostName[0] = 0;
    hostName[sizeof hostName - 1] = 0;
    state = eIppPrinterIdle;
    ippAppendString(pPrinterStateReasons, "none");

    memset(uriTable, 0, sizeof uriTable);
    memset(printerDeviceId, 0, sizeof printerDeviceId);

    // The selection to fetch: everything a mobile client asks for, or the basic set.
    if (isPellorAirPrintIpp()) {
        descriptionSet = {{0x0EFFED7F, 0x0FFFF18F, 0x0FFFFFDF, 0x000FFFFF}};
        defaultsSet = {{0x003FFF78, 0, 0, 0}};
        supportedSet = {{0x0FFFFEF8, 0x00000007, 0, 0}};
    } else {
        descriptionSet = {{0x08FF6C3F, 0x00000009, 0, 0}};
        defaultsSet = {{0, 0, 0, 0}};
        supportedSet = {{0, 0, 0, 0}};
    }
    prnt_attrib_rsp scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.description = descriptionSet;
    scratch.defaults = defaultsSet;
    scratch.supported = supportedSet;
    getAttributes(descriptionSet, defaultsSet, supportedSet, scratch);
    if (sourceSelector == 1 && wsVersionAtLeast(1, 1)) {
        buildMediaColDataBase();
        buildPaperMax();
    }

    startTick = tickGet();
    configChangeTime = stateChangeTime = 0;
    // The basic set does not ask for the time: the change times still start now.
    static const uint8_t cNoTime[sizeof scratch.printerCurrentTime] = {};
    const uint8_t *now = scratch.printerCurrentTime;
    if (memcmp(now, cNoTime, sizeof cNoTime) == 0)
        now = getPrinterDateTime();
    memcpy(configChangeDateTime, now, sizeof configChangeDateTime);
    memcpy(stateChangeDateTime, now, sizeof stateChangeDateTime);
}

IppPrinter::~IppPrinter()
{
    // The list is the jobs' only owner once they started.
    if (pJobVector != nullptr)
        for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
            delete *p;
    delete pJobVector;
    delete pMediaSupp;
    delete pMediaTypeSupp;
    ippFreeStringVector(pOutputBinSupp);
    delete pFinishingsSupp;
    ippFreeStringVector(pPrintScalingSupp);
    ippFreeStringVector(pIdentifyActionsSupp);
    ippFreeStringVector(pSidesSupp);
    ippFreeStringVector(pMediaSource);
    ippFreeStringVector(pMediaSourcePellor);
    ippFreeStringVector(pPdfVerSupp);
    ippFreeStringVector(pDocFormatSupp);
    ippFreeStringVector(pPrinterStateReasons);
    if (pMediaReady != nullptr)
        for (ipp_media_ready **r = pMediaReady->begin(); r != pMediaReady->end(); r++)
            free(*r);
    delete pMediaReady;
    delete pMarkerLevels;
    delete pMarkerLowLevels;
    delete pMarkerHighLevels;
    for (Vector<char *> *list :
         {pMarkerNames, pMarkerTypes, pMarkerColors, pUrfSupp, pSaveDispositionSupp, pSaveJobStorageSupp,
          pSaveJobEncryptionSupp, pAlertDescription, pPrinterFirmwareName, pPrinterFirmwareVersion,
          pPrinterFirmwareStringVersion, pPrinterInputTray, pPrinterOutputTray})
        ippFreeStringVector(list);
    delete pMedia;
    delete pWsClient;
}

const char *IppPrinter::getUri(const clientAddress *address)
{
    memset(uriTable, 0, sizeof uriTable);
    char port[16];
    snprintf(port, sizeof port, "/ipp/port%1d", (int)(index + 1));

    uint32_t ip = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    char text[64] = "";
    if (qvInet_ntop(RTOS_AF_INET, &ip, text, sizeof text) == nullptr)
        strcpy(text, "0.0.0.0");
    appendText(uriTable[0].uri, "ipp://");
    appendText(uriTable[0].uri, text);
    appendText(uriTable[0].uri, port);
    uriTable[0].valid = 1;
    if (address == nullptr)
        return nullptr;

    char wanted[sizeof address->local + 1];
    memcpy(wanted, address->local, sizeof address->local);
    wanted[sizeof address->local] = 0;
    if (strstr(uriTable[0].uri, wanted) != nullptr || strstr(wanted, "127.0.0.1") != nullptr)
        return uriTable[0].uri;

    const char *found = nullptr;
    for (int row = 0; row < cUriEntries - 1; row++) {
        uint8_t entry[24];
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, entry, sizeof entry, (uint32_t)row) < 0)
            continue;
        if (entry[20] == 0)
            continue;
        char v6[64];
        if (qvInet_ntop(RTOS_AF_INET6, entry, v6, sizeof v6) == nullptr)
            continue;
        char *uri = uriTable[row + 1].uri;
        appendText(uri, "ipp://[");
        appendText(uri, v6);
        appendText(uri, "]");
        appendText(uri, port);
        uriTable[row + 1].valid = 1;
        if (strstr(uri, wanted) != nullptr)
            found = uri;
    }
    return found;
}

int IppPrinter::checkJobAccounting()
{
    if (isPellorAirPrintIpp()) {
        eojSupport = 1;
        jobAccounting = 1;
        return 1;
    }
    if (jobAccounting == 0 || jobAccounting == 1)
        return jobAccounting;
    uint32_t pjl = 0;
    if (dmGetUint32(cKeyBpPjlSupport, &pjl, 0) < 0 || pjl == 0) {
        if (ipp_debug_mode != 0)
            printf("PJL not supported on this printer!!\n");
        jobAccounting = 0;
        return 0;
    }
    uint32_t eoj = 0;
    eojSupport = dmGetUint32(cKeyPjlEOJSupport, &eoj, 0) >= 0 && eoj == 1 ? 1 : 0;
    uint32_t enabled = 0;
    if (dmGetUint32(cKeyTcpAppIppJobAcct, &enabled, 0) < 0 || enabled == 0) {
        jobAccounting = 0;
        return 0;
    }
    // Does the printer keep job accounting objects past 1.1.6.5.13?
    uint32_t oid[PML_MAX_ARCS] = {1, 1, 6, 5, 13};
    int count = 5;
    int type = PML_TYPE_INTEGER;
    uint8_t value[256];
    int got = pmlAccessNext(oid, &count, &type, value, sizeof value, 15000000u, 0);
    if (got >= 0 && count >= 4 && oid[0] == 1 && oid[1] == 1 && oid[2] == 6 && oid[3] == 5)
        jobAccounting = 1;
    else
        jobAccounting++;
    return jobAccounting;
}

namespace {

// Operation ids the admission rules name.
constexpr uint32_t cOpPrintJob = 0x0002, cOpPrintUri = 0x0003, cOpCreateJob = 0x0005, cOpSendDocument = 0x0006,
                   cOpSendUri = 0x0007, cOpHoldNewJob = 0x4029, cOpReleaseNewJob = 0x402A;
// IPP statuses of the refusals.
constexpr uint32_t cStatusBadRequest = 0x0400, cStatusNotPossible = 0x0404, cStatusTimeout = 0x0405,
                   cStatusNotFound = 0x0406, cStatusNotServed = 0x0501, cStatusBusy = 0x0507;
// The list holds at most this many jobs (the job vector's maximum).
constexpr int cMaxJobs = 500;

int refuse(IppOperation &op, IppJob **job, uint32_t status, int result)
{
    op.rsp.status = status;
    if (job != nullptr)
        *job = nullptr;
    return result;
}

bool isFinished(const IppJob *job) { return !job->isActive(); }

} // namespace

IppJob *IppPrinter::getFirstJob() const
{
    if (pJobVector == nullptr || pJobVector->size() == 0)
        return nullptr;
    return (*pJobVector)[0];
}

IppJob *IppPrinter::getJob(uint32_t jobId) const
{
    if (pJobVector == nullptr)
        return nullptr;
    for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
        if ((*p)->getJobId() == jobId)
            return *p;
    return nullptr;
}

IppJob *IppPrinter::getJob(const char *jobUri) const
{
    if (pJobVector == nullptr || jobUri == nullptr)
        return nullptr;
    for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
        if (strcmp((*p)->getJobUri(), jobUri) == 0)
            return *p;
    return nullptr;
}

int IppPrinter::getQueuedJobCount() const
{
    int n = 0;
    if (pJobVector != nullptr)
        for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
            if ((*p)->getState() < IppJob::eIppJobCanceled || (*p)->getState() == IppJob::eIppJobWaitingForEnd)
                n++;
    return n;
}

void IppPrinter::handleJobStateChange(uint32_t bpJobId, uint32_t jobState, uint32_t extra)
{
    if (pJobVector == nullptr)
        return;
    for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
        if ((*p)->getBpJobId() == bpJobId) {
            (*p)->handleJobStateChange(bpJobId, jobState, extra);
            return;
        }
}

void IppPrinter::abortJobWithCheck(IppJob *job)
{
    if (pJobVector == nullptr || job == nullptr)
        return;
    for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
        if (*p == job) {
            job->abort();
            return;
        }
}

int IppPrinter::addJob(IppJob *job)
{
    if (pJobVector == nullptr || job == nullptr)
        return -1;
    if (pJobVector->size() >= ipp_max_job_vector_size) {
        for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
            if (isFinished(*p)) {
                IppJob *old = *p;
                pJobVector->erase(p);
                delete old;
                break;
            }
    }
    return pJobVector->append(job);
}

int IppPrinter::isJobAllowed(IppOperation &op, IppJob **job)
{
    const IppRequest &request = op.getReq();
    uint32_t id = request.operationId;
    bool document = id == cOpSendDocument || id == cOpSendUri;
    bool cookie = request.supplies("priority-print-auth-cookie");

    int active = 0, priorityJobs = 0;
    bool roomForJob = pJobVector != nullptr && pJobVector->size() < cMaxJobs;
    if (pJobVector != nullptr)
        for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++) {
            if ((*p)->isActive()) {
                active++;
                if ((*p)->getOpId() == cOpHoldNewJob)
                    priorityJobs++;
            } else
                roomForJob = true;
        }

    IppJob *target = nullptr;
    if (document) {
        if (pJobVector != nullptr)
            for (IppJob **p = pJobVector->begin(); p != pJobVector->end() && target == nullptr; p++)
                if ((*p)->getOpId() == cOpCreateJob && ((*p)->getJobId() == (uint32_t)request.rec.jobId ||
                                                        strcmp((*p)->getJobUri(), request.rec.jobUri) == 0))
                    target = *p;
        if (target != nullptr && target->documentInProgress())
            return refuse(op, job, cStatusBusy, -5);
        if (target == nullptr)
            return refuse(op, job, cStatusNotFound, -8);
        int32_t s = target->getState();
        if (s == IppJob::eIppJobCanceled || s == IppJob::eIppJobAborted || s == IppJob::eIppJobCompleted)
            return refuse(op, job, target->timedOutWaitingForDocument() ? cStatusTimeout : cStatusNotPossible, -11);
    }

    if (priorityMode != 0 && !priorityModeOn(op))
        priorityMode = 0;

    if (priorityMode == 0) {
        if (cookie) {
            if (id != cOpHoldNewJob)
                return refuse(op, job, cStatusBadRequest, -9);
        } else if (!document) {
            if ((op.connection.clientKind == IppClientKind::InternetPrintProvider && active > 0) || active >= 5)
                return refuse(op, job, cStatusBusy, -5);
        }
    } else {
        if (!cookie)
            return refuse(op, job, cStatusBusy, -5);
        if (id == cOpHoldNewJob)
            return refuse(op, job, cStatusBadRequest, -9);
        if (id != cOpReleaseNewJob && priorityJobs > 0)
            return refuse(op, job, cStatusBusy, -5);
    }

    switch (id) {
    case cOpSendDocument:
    case cOpSendUri: {
        *job = target;
        int r = id == cOpSendDocument ? target->sendDocument(op) : target->sendUri(op);
        if (r != 0)
            *job = nullptr;
        return r;
    }
    case cOpHoldNewJob:
    case cOpReleaseNewJob: {
        PrintServiceIppPriorityMode client;
        client.putPriorityMode(id == cOpHoldNewJob ? "true" : "false");
        priorityMode = id == cOpHoldNewJob ? 1 : 0;
        *job = nullptr;
        return 0;
    }
    case cOpPrintJob:
    case cOpPrintUri:
    case cOpCreateJob:
        // A list full of unfinished jobs takes no new one: refused before the job is made.
        if (!roomForJob)
            return refuse(op, job, cStatusBusy, -5);
        return startNewJob(op, job, priorityMode != 0 && id != cOpCreateJob);
    default: return refuse(op, job, cStatusNotServed, -12);
    }
}

bool IppPrinter::priorityModeOn(const IppOperation &op)
{
    if (op.priority != 0)
        return op.priority == 1;
    PrintServiceIppPriorityMode client;
    int status = 0;
    return client.getPriorityModeStatus(&status) == 0 && status == 1;
}

int IppPrinter::startNewJob(IppOperation &op, IppJob **job, bool priority)
{
    IppOpValidateJob *submission = dynamic_cast<IppOpValidateJob *>(&op);
    uint32_t id = op.getReq().operationId;
    if (submission == nullptr || (id != cOpPrintJob && id != cOpPrintUri && id != cOpCreateJob))
        return refuse(op, job, cStatusNotServed, -12);
    IppJob *started = nullptr;
    if (priority)
        started = new IppZlvJob(*this, *submission);
    else if (id == cOpPrintUri)
        started = new IppPrintUri(*this, *submission);
    else if (id == cOpCreateJob)
        started = new IppCreateJob(*this, *submission);
    else
        started = new IppJob(*this, *submission);
    if (started == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        return refuse(op, job, cIppStatusInternalError, -6);
    }
    *job = started;
    int r;
    if (priority && id == cOpPrintUri)
        r = static_cast<IppZlvJob *>(started)->zlvPrintUri(*submission);
    else if (priority)
        r = static_cast<IppZlvJob *>(started)->zlvPrintJob(*submission);
    else if (id == cOpPrintUri)
        r = static_cast<IppPrintUri *>(started)->printUri(op);
    else if (id == cOpCreateJob)
        r = static_cast<IppCreateJob *>(started)->createJob(op);
    else
        r = started->printJob(op);
    if (r != 0) {
        delete started;
        *job = nullptr;
        return r;
    }
    if (addJob(started) != 0) {
        // A job the list cannot keep would be owned by nobody.
        delete started;
        return refuse(op, job, cStatusBusy, -5);
    }
    return 0;
}

bool IppPrinter::hasJob(const IppJob *job) const
{
    if (pJobVector != nullptr && job != nullptr)
        for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
            if (*p == job)
                return true;
    return false;
}
