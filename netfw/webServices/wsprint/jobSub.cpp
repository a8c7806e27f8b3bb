// The job submission manager: the one WS-Print job in progress as a job stream of kind 27,
// its PJL header and trailer, the flow-controlled write, the task "tJobSub" that closes and
// aborts jobs, follows the printer's reports and gives up on jobs whose end never comes.
#include "jobSub.h"

#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "dmKeys0B.h"
#include "dmKeys35.h"
#include "dmKeys56.h"
#include "dmKeys58.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ezvHost.h"
#include "jobStream.h"
#include "jobSubInternal.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "webServicesLib.h"
#include "wsText.h"

namespace {

constexpr int kStepSeconds = 5;
constexpr uint32_t kGiveUpSeconds = 300;
constexpr int kPjlBuffer = 2048;
constexpr int kBackChannelRead = 2047;
constexpr int kBusy = 16;
constexpr uint32_t kTooManyWrites = 0x031F0010u;
const char kUel[] = "\x1b%-12345X";

struct JobSubData {
    uint32_t state;
    uint32_t logModule;
    int events;
    int timer;
    int task;
    uint32_t bpState;
    uint32_t notReady;
    SEM_ID flow; // posted when the stream takes data and on every abort
    SEM_ID lock; // the records and the state, never held across a wait
    uint32_t pjl;
    JobSubCallback callback;
    JobSubJobRecord current;
    JobSubJobRecord eoj[JOBSUB_EOJ_RECORDS];
    int storeFd; // the job copy, while one is written
};

JobSubData *pgJobSubData;
uint32_t gJobSubWriteDataRequest, gJobSubFinishJobRequest, gJobSubAbortJobRequest;

void lock() { semTake(pgJobSubData->lock, -1); }
void unlock() { semGive(pgJobSubData->lock); }

int fail(int error)
{
    errnoSet(error);
    return -1;
}

// Copies at most max characters and terminates.
void copyText(char *to, size_t max, const char *from)
{
    size_t n = from != nullptr ? strnlen(from, max) : 0;
    memcpy(to, from != nullptr ? from : "", n);
    to[n] = '\0';
}

void clearRecord(JobSubJobRecord *r)
{
    memset(r, 0, sizeof *r);
    r->copies = r->resolutionWidth = r->resolutionHeight = -1;
}

// Built anew for every call; runs in the caller's task, outside the lock.
void sendUpdate(uint32_t code, const JobSubJobRecord &r)
{
    JobSubCallback callback = pgJobSubData->callback;
    if (callback == nullptr)
        return;
    JobSubJobUpdate u;
    memset(&u, 0, sizeof u);
    u.code = code;
    u.jobId = r.jobId;
    if (code == JOBSUB_UPDATE_CREATED) {
        copyText(u.jobName, JOBSUB_TEXT - 2, r.jobName);
        copyText(u.userName, JOBSUB_TEXT - 2, r.userName);
    }
    if (code == JOBSUB_UPDATE_ABORTED)
        copyText(u.reason, JOBSUB_REASON - 1, r.reason);
    u.pagesPrinted = r.pages;
    u.bytesWritten = r.bytes;
    u.documentsStarted = r.documents;
    callback(&u);
}

// True while the job of id still holds the stream and the manager is processing it.
bool stillWriting(int32_t id, int stream)
{
    lock();
    bool ok = pgJobSubData->state == JOBSUB_STATE_PROCESSING_JOB && pgJobSubData->current.inUse &&
              pgJobSubData->current.jobId == id && pgJobSubData->current.stream == stream && stream > 0;
    unlock();
    return ok;
}

// Waits until the task has seen the stream take data, or the job was aborted.
void awaitWritable()
{
    dmIncrement(cKeyJobSubWriteDataRequest, 1, 0);
    semTake(pgJobSubData->flow, -1);
}

// Writes all bytes; a busy channel makes the writer wait for the task's word.
int flowWrite(int32_t id, int stream, const void *bytes, int length)
{
    const char *p = (const char *)bytes;
    int left = length;
    while (left > 0) {
        if (!stillWriting(id, stream))
            return fail(JOBSUB_ERR_STATE);
        int n = qvNgJobStreamWrite(stream, p, left);
        if (n > 0) {
            p += n;
            left -= n;
            lock();
            if (pgJobSubData->current.jobId == id)
                pgJobSubData->current.bytes += (uint32_t)n;
            unlock();
            continue;
        }
        int error = n == 0 ? kBusy : errnoGet();
        if (error != kBusy && (uint32_t)error != kTooManyWrites)
            return fail(JOBSUB_ERR_STATE);
        if (!stillWriting(id, stream))
            return fail(JOBSUB_ERR_STATE);
        awaitWritable();
    }
    return length;
}

// The job copy is written by the writer and closed by the task on an abort: under the lock.
void storeWrite(const void *bytes, int length)
{
    lock();
    if (pgJobSubData->storeFd >= 0 && ezvWriteExternal(pgJobSubData->storeFd, bytes, length) != length) {
        ezvCloseExternal(pgJobSubData->storeFd);
        pgJobSubData->storeFd = -1;
    }
    unlock();
}

void storeClose()
{
    lock();
    if (pgJobSubData->storeFd >= 0)
        ezvCloseExternal(pgJobSubData->storeFd);
    pgJobSubData->storeFd = -1;
    unlock();
}

} // namespace

// ---- PJL

size_t jobSubPjlText(char *out, size_t size, const char *text)
{
    size_t n = 0;
    for (const char *p = text; p != nullptr && *p != '\0' && n + 1 < size; p++) {
        unsigned char c = (unsigned char)*p;
        // No field may end its line or its quotes.
        if (c < 0x20 || c == 0x7F || c == '"')
            continue;
        out[n++] = (char)c;
    }
    if (size > 0)
        out[n] = '\0';
    return n;
}

namespace {

struct Pjl : WsTextOut {
    using WsTextOut::WsTextOut;
    void field(const char *format, const char *text)
    {
        char clean[JOBSUB_TEXT];
        jobSubPjlText(clean, sizeof clean, text);
        add(format, clean);
    }
};

} // namespace

int jobSubBuildPjlHeader(const JobSubJobRecord *r, char *buffer, size_t size)
{
    Pjl p(buffer, size);
    p.add("%s", kUel);
    p.add("@PJL USTATUSOFF \r\n@PJL USTATUS JOB = ON \r\n@PJL USTATUS PAGE = ON \r\n");
    p.add("@PJL JOB NAME = \"WSP-JOB-%06d\" \r\n", r->jobId);
    if (strcmp(r->format, "image/pwg-raster") == 0) {
        p.add("@PJL SET CLIENTORIGINATOR=\"MSMOBILE\"\r\n");
        p.field("@PJL SET JOBNAME=%s\r\n", r->jobName);
        p.field("@PJL SET USERNAME=%s\r\n", r->userName);
        if (r->copies != -1)
            p.add("@PJL SET COPIES=%d\r\n@PJL SET PAGECOPIESMUSTHONOR=TRUE\r\n", r->copies);
        if (r->mediaSizeName[0] != '\0') {
            p.field("@PJL SET PAPER=%s\r\n", r->mediaSizeName);
            p.add("@PJL SET MEDIASIZEMUSTHONOR=TRUE\r\n");
        }
        if (r->mediaType[0] != '\0') {
            p.field("@PJL SET MEDIATYPE=%s\r\n", r->mediaType);
            p.add("@PJL SET MEDIATYPEMUSTHONOR=TRUE\r\n");
        }
        if (r->resolutionWidth != -1 && r->resolutionHeight != -1 && r->resolutionWidth == r->resolutionHeight)
            p.add("@PJL SET RESOLUTION=%d\r\n", r->resolutionWidth);
        if (r->printQuality[0] != '\0') {
            const char *q = r->printQuality;
            if (strcmp(q, "Normal") == 0)
                p.add("@PJL SET PRINTQUALITY=NORMAL\r\n");
            else if (strcmp(q, "Draft") == 0)
                p.add("@PJL SET PRINTQUALITY=DRAFT\r\n");
            else if (strcmp(q, "High") == 0 || strcmp(q, "Photo") == 0)
                p.add("@PJL SET PRINTQUALITY=BEST\r\n");
            p.add("@PJL SET PRINTQUALITYMUSTHONOR=TRUE\r\n");
        }
        if (strcmp(r->sides, "OneSided") == 0)
            p.add("@PJL SET DUPLEX=OFF\r\n@PJL SET PLEXMODEMUSTHONOR=TRUE\r\n");
        else if (strcmp(r->sides, "TwoSidedLongEdge") == 0)
            p.add(
                "@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=LONGEDGE\r\n@PJL SET PLEXMODEMUSTHONOR=TRUE\r\n"
                "@PJL SET PLEXBINDINGMUSTHONOR=TRUE\r\n");
        else if (strcmp(r->sides, "TwoSidedShortEdge") == 0)
            p.add(
                "@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=SHORTEDGE\r\n@PJL SET PLEXMODEMUSTHONOR=TRUE\r\n"
                "@PJL SET PLEXBINDINGMUSTHONOR=TRUE\r\n");
    }
    p.add("%s", kUel);
    return p.fits ? (int)p.length : -1;
}

int jobSubBuildPjlTrailer(const JobSubJobRecord *r, char *buffer, size_t size)
{
    Pjl p(buffer, size);
    if (strcmp(r->format, "image/pwg-raster") == 0)
        p.add("%s@PJL EOJ\r\n%s", kUel, kUel);
    p.add("%s@PJL USTATUS JOB=ON \r\n@PJL EOJ NAME = \"WSP-JOB-%06d\" \r\n%s", kUel, r->jobId, kUel);
    return p.fits ? (int)p.length : -1;
}

namespace {

// The header or the trailer: the job's record copied under the lock, written outside it.
int writePjl(int32_t id, int stream, bool header)
{
    JobSubJobRecord copy;
    lock();
    copy = pgJobSubData->current;
    unlock();
    if (header) {
        storeClose();
        if (dmGetUint32Or(cKeyIppStorePrintJob, 0, 0) == 1 && getDeviceExecutionMode() != 1) {
            int fd = ezvInitStoreJobFile();
            lock();
            pgJobSubData->storeFd = fd;
            unlock();
        }
    }
    awaitWritable();
    char buffer[kPjlBuffer];
    int n = header ? jobSubBuildPjlHeader(&copy, buffer, sizeof buffer)
                   : jobSubBuildPjlTrailer(&copy, buffer, sizeof buffer);
    if (n < 0)
        return fail(JOBSUB_ERR_STATE);
    storeWrite(buffer, n);
    if (!header)
        storeClose();
    return flowWrite(id, stream, buffer, n) == n ? 0 : -1;
}

// ---- the task's steps

void jobSubTaskAbortJob()
{
    lock();
    JobSubJobRecord r = pgJobSubData->current;
    if (!r.inUse) {
        unlock();
        return;
    }
    if (r.stream > 0)
        qvNgJobStreamClose(r.stream);
    clearRecord(&pgJobSubData->current);
    pgJobSubData->state = JOBSUB_STATE_WAITING_FOR_JOB;
    unlock();
    storeClose();
    sendUpdate(JOBSUB_UPDATE_ABORTED, r);
    semGive(pgJobSubData->flow);
}

void closeCurrentJob()
{
    lock();
    pgJobSubData->state = JOBSUB_STATE_WAITING_FOR_JOB;
    JobSubJobRecord &c = pgJobSubData->current;
    if (!c.inUse) {
        unlock();
        return;
    }
    JobSubJobRecord *slot = nullptr;
    if (dmGetUint32Or(cKeyPjlEOJSupport, 0, 0) != 0)
        for (JobSubJobRecord &e : pgJobSubData->eoj)
            if (!e.inUse) {
                slot = &e;
                break;
            }
    if (c.stream > 0)
        qvNgJobStreamClose(c.stream);
    c.stream = 0;
    JobSubJobRecord r = c;
    if (slot != nullptr) {
        r.jobState = JOBSUB_JOBSTATE_WAITING_FOR_EOJ;
        r.age = 0;
        *slot = r;
    }
    clearRecord(&c);
    unlock();
    sendUpdate(slot != nullptr ? JOBSUB_UPDATE_PROCESSING : JOBSUB_UPDATE_ENDED, r);
}

void printerReport(uint32_t value)
{
    int32_t id = (int32_t)(value >> 4);
    uint32_t code = value & 15;
    lock();
    JobSubJobRecord *r = nullptr;
    if (pgJobSubData->current.inUse && pgJobSubData->current.jobId == id)
        r = &pgJobSubData->current;
    for (JobSubJobRecord &e : pgJobSubData->eoj)
        if (r == nullptr && e.inUse && e.jobId == id)
            r = &e;
    if (r == nullptr) {
        unlock();
        return;
    }
    switch (code) {
    case 0:
    case 1:
    case 4: unlock(); return;
    case 2:
    case 3: {
        copyText(r->reason, JOBSUB_REASON - 1, "JobCanceledAtDevice");
        if (r == &pgJobSubData->current) {
            unlock();
            dmSetUint32(cKeyWsPrintJobState, 4, 0);
            return;
        }
        // A closed job: the service's current job is another one, so its record ends here.
        JobSubJobRecord done = *r;
        clearRecord(r);
        unlock();
        sendUpdate(JOBSUB_UPDATE_ABORTED, done);
        return;
    }
    case 5:
        r->pages++;
        unlock();
        return;
    case 6: {
        JobSubJobRecord done = *r;
        bool current = r == &pgJobSubData->current;
        if (current && done.stream > 0)
            qvNgJobStreamClose(done.stream);
        clearRecord(r);
        if (current)
            pgJobSubData->state = JOBSUB_STATE_WAITING_FOR_JOB;
        unlock();
        sendUpdate(JOBSUB_UPDATE_ENDED, done);
        if (current)
            semGive(pgJobSubData->flow);
        return;
    }
    default:
        unlock();
        printf("cKeyBpCurrentJobState: Unknown value\n");
        return;
    }
}

void backplaneState(uint32_t value)
{
    lock();
    pgJobSubData->bpState = value;
    if (value == 4) {
        pgJobSubData->state = JOBSUB_STATE_WAITING_FOR_JOB;
        unlock();
        return;
    }
    bool open = pgJobSubData->current.inUse && pgJobSubData->current.stream > 0;
    if (open)
        copyText(pgJobSubData->current.reason, JOBSUB_REASON - 1, "JobCanceledAtDevice");
    unlock();
    if (open)
        jobSubTaskAbortJob();
    lock();
    pgJobSubData->state = JOBSUB_STATE_DOWN;
    unlock();
}

void jobSubProcessEvent(const qvEvent_t &e)
{
    switch (e.key) {
    case cKeyJobSubWriteDataRequest:
        lock();
        if (pgJobSubData->current.inUse)
            pgJobSubData->current.writeWanted = 1;
        unlock();
        // Nothing to wait for: the writer retries and sees the job is gone.
        if (!pgJobSubData->current.inUse)
            semGive(pgJobSubData->flow);
        break;
    case cKeyJobSubAbortJobRequest: jobSubTaskAbortJob(); break;
    case cKeyJobSubFinishJobRequest: closeCurrentJob(); break;
    case cKeyBpState: backplaneState(e.value); break;
    case cKeyBpPeriphStatIntervNeeded:
        lock();
        pgJobSubData->notReady = e.value;
        unlock();
        break;
    case cKeyBpCurrentJobState: printerReport(e.value); break;
    default: break;
    }
}

} // namespace

void jobSubProcessJobEndTimer(void)
{
    JobSubJobRecord ended[JOBSUB_EOJ_RECORDS];
    int n = 0;
    lock();
    for (JobSubJobRecord &e : pgJobSubData->eoj) {
        if (!e.inUse ||
            (e.jobState != JOBSUB_JOBSTATE_WAITING_FOR_JOBCLOSE && e.jobState != JOBSUB_JOBSTATE_WAITING_FOR_EOJ))
            continue;
        if (pgJobSubData->notReady == 0)
            e.age += kStepSeconds;
        if (e.age > kGiveUpSeconds) {
            ended[n++] = e;
            clearRecord(&e);
        }
    }
    unlock();
    for (int k = 0; k < n; k++)
        sendUpdate(JOBSUB_UPDATE_ENDED, ended[k]);
}

namespace {

int jobSubTask(int, int, int, int, int, int, int, int, int, int)
{
    JobSubData *d = pgJobSubData;
    d->timer = qvNgTimerOpen();
    if (d->timer < 0) {
        lmcLog(LM_LEVEL_FATAL, d->logModule, __FILE__, __LINE__, d->logModule, 0, 0,
               "jobSubTask() - qvNgTimerOpen() failed result=%d errno=%d\n", d->timer, errnoGet());
        return -1;
    }
    d->events = qvNgEventOpen();
    if (d->events < 0)
        return -1;
    for (uint32_t key : {cKeyJobSubWriteDataRequest, cKeyJobSubFinishJobRequest, cKeyJobSubAbortJobRequest, cKeyBpState,
                         cKeyBpPeriphStatIntervNeeded, cKeyBpCurrentJobState})
        qvNgEventRegister(d->events, key);
    struct timeval step = {kStepSeconds, 0};
    qvNgTimerSet(d->timer, &step);
    lock();
    d->notReady = dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 0, 0);
    d->bpState = dmGetUint32Or(cKeyBpState, 0, 0);
    d->state = d->bpState == 4 ? JOBSUB_STATE_WAITING_FOR_JOB : JOBSUB_STATE_DOWN;
    d->pjl = dmGetUint32Or(cKeyPjlEOJSupport, 0, 0);
    unlock();
    char drop[kBackChannelRead + 1];
    for (;;) {
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_SET(d->timer, &reads);
        FD_SET(d->events, &reads);
        int width = (d->timer > d->events ? d->timer : d->events) + 1;
        lock();
        int stream = d->current.inUse ? d->current.stream : 0;
        bool wanted = d->current.writeWanted != 0;
        unlock();
        if (stream > 0) {
            FD_SET(stream, &reads);
            if (wanted)
                FD_SET(stream, &writes);
            if (stream + 1 > width)
                width = stream + 1;
        }
        if (qvSelect(width, &reads, &writes, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET(d->timer, &reads)) {
            qvNgTimerClear(d->timer);
            jobSubProcessJobEndTimer();
            qvNgTimerSet(d->timer, &step);
        }
        if (stream > 0 && FD_ISSET(stream, &reads))
            qvNgJobStreamRead(stream, drop, kBackChannelRead);
        if (stream > 0 && FD_ISSET(stream, &writes)) {
            lock();
            d->current.writeWanted = 0;
            unlock();
            semGive(d->flow);
        }
        if (FD_ISSET(d->events, &reads)) {
            qvEvent_t e;
            memset(&e, 0, sizeof e);
            if (qvNgEventRead(d->events, &e) > 0)
                jobSubProcessEvent(e);
        }
    }
    return 0;
}

int jobSubModuleTest(void) { return 0; }

} // namespace

extern "C" {

int jobSubCreateJob(const JobSubTicket *ticket, int32_t *jobId)
{
    if (pgJobSubData == nullptr || jobId == nullptr)
        return fail(JOBSUB_ERR_STATE);
    lock();
    JobSubData *d = pgJobSubData;
    // The printer's word on readiness as it stands now, not as the task last saw it: a printer
    // that is not ready (the backplane down among it) is not accepting jobs.
    bool ready = dmGetUint32Or(cKeyBpState, 0, 0) == 4 && dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 0, 0) == 0;
    if (ready && (d->state != JOBSUB_STATE_WAITING_FOR_JOB || d->current.inUse)) {
        unlock();
        return fail(JOBSUB_ERR_STATE);
    }
    if (!ready || d->bpState != 4) {
        unlock();
        return fail(JOBSUB_ERR_NOT_READY);
    }
    JobSubJobRecord &r = d->current;
    clearRecord(&r);
    r.inUse = 1;
    int stream = qvNgJobStreamOpen(QV_JOBSTREAM_KIND_WEB_SERVICES);
    if (stream < 0) {
        r.inUse = 0;
        unlock();
        return fail(JOBSUB_ERR_STATE);
    }
    qvNgJobStreamSetReadSize(stream, 1000);
    qvNgJobStreamSetWriteSize(stream, 5000);
    r.stream = stream;
    if (ticket != nullptr) {
        copyText(r.jobName, JOBSUB_TEXT - 2, ticket->jobName);
        copyText(r.userName, JOBSUB_TEXT - 2, ticket->userName);
        r.copies = ticket->copies;
        copyText(r.mediaSizeName, JOBSUB_TEXT - 2, ticket->mediaSizeName);
        copyText(r.mediaType, JOBSUB_TEXT - 2, ticket->mediaType);
        r.resolutionWidth = ticket->resolutionWidth;
        r.resolutionHeight = ticket->resolutionHeight;
        copyText(r.printQuality, JOBSUB_TEXT - 2, ticket->printQuality);
        copyText(r.sides, JOBSUB_TEXT - 2, ticket->sides);
    } else {
        copyText(r.jobName, JOBSUB_TEXT - 2, "WS-Print");
        copyText(r.userName, JOBSUB_TEXT - 2, "None");
    }
    r.jobId = qvIoctl(stream, cVudeGetJobId, 0);
    r.jobState = JOBSUB_JOBSTATE_WAITING_FOR_ASSOC_URL;
    d->state = JOBSUB_STATE_PROCESSING_JOB;
    JobSubJobRecord copy = r;
    unlock();
    *jobId = copy.jobId;
    sendUpdate(JOBSUB_UPDATE_CREATED, copy);
    return 0;
}

int jobSubAssociateURL(int32_t jobId, const char *url)
{
    if (pgJobSubData == nullptr)
        return fail(JOBSUB_ERR_STATE);
    lock();
    JobSubJobRecord &r = pgJobSubData->current;
    if (!r.inUse || r.jobState != JOBSUB_JOBSTATE_WAITING_FOR_ASSOC_URL || r.jobId != jobId) {
        unlock();
        return fail(JOBSUB_ERR_STATE);
    }
    if (url != nullptr)
        copyText(r.url, JOBSUB_URL - 2, url);
    r.jobState = JOBSUB_JOBSTATE_WAITING_FOR_START_DOC;
    unlock();
    return 0;
}

int jobSubDocumentStart(const char *url, const char *format, int *streamHandle)
{
    if (pgJobSubData == nullptr || url == nullptr || streamHandle == nullptr)
        return fail(JOBSUB_ERR_STATE);
    lock();
    JobSubJobRecord &r = pgJobSubData->current;
    if (!r.inUse || r.jobState != JOBSUB_JOBSTATE_WAITING_FOR_START_DOC || strncmp(r.url, url, 128) != 0) {
        unlock();
        return fail(JOBSUB_ERR_STATE);
    }
    if (format != nullptr)
        copyText(r.format, JOBSUB_URL - 2, format);
    r.documents++;
    int32_t id = r.jobId;
    int stream = r.stream;
    unlock();
    if (jobSubArchPJLSupported() && writePjl(id, stream, true) != 0)
        return -1;
    lock();
    bool same = r.inUse && r.jobId == id;
    if (same)
        r.jobState = JOBSUB_JOBSTATE_PROCESSING_DOC;
    JobSubJobRecord copy = r;
    unlock();
    if (!same)
        return fail(JOBSUB_ERR_STATE);
    *streamHandle = stream;
    sendUpdate(JOBSUB_UPDATE_PROCESSING, copy);
    return 0;
}

int jobSubDocumentWrite(int streamHandle, const void *bytes, int length)
{
    if (pgJobSubData == nullptr || bytes == nullptr || length < 0)
        return fail(JOBSUB_ERR_STATE);
    lock();
    JobSubJobRecord &r = pgJobSubData->current;
    bool ok = r.inUse && r.jobState == JOBSUB_JOBSTATE_PROCESSING_DOC && r.stream == streamHandle && streamHandle > 0;
    int32_t id = r.jobId;
    unlock();
    if (!ok)
        return fail(JOBSUB_ERR_STATE);
    storeWrite(bytes, length);
    return flowWrite(id, streamHandle, bytes, length);
}

int jobSubDocumentFinish(int streamHandle)
{
    if (pgJobSubData == nullptr)
        return fail(JOBSUB_ERR_STATE);
    lock();
    JobSubJobRecord &r = pgJobSubData->current;
    bool ok = r.inUse && r.jobState == JOBSUB_JOBSTATE_PROCESSING_DOC && r.stream == streamHandle && streamHandle > 0;
    int32_t id = r.jobId;
    unlock();
    if (!ok)
        return fail(JOBSUB_ERR_STATE);
    if (jobSubArchPJLSupported() && writePjl(id, streamHandle, false) != 0)
        return -1;
    lock();
    ok = r.inUse && r.jobId == id;
    if (ok)
        r.jobState = JOBSUB_JOBSTATE_WAITING_FOR_JOBCLOSE;
    unlock();
    return ok ? 0 : fail(JOBSUB_ERR_STATE);
}

int jobSubFinishJob(int32_t jobId)
{
    if (pgJobSubData == nullptr)
        return fail(JOBSUB_ERR_STATE);
    lock();
    bool ok = pgJobSubData->current.inUse && pgJobSubData->current.jobId == jobId;
    unlock();
    if (!ok)
        return fail(JOBSUB_ERR_STATE);
    dmIncrement(cKeyJobSubFinishJobRequest, 1, 0);
    return 0;
}

int jobSubCancelJob(int32_t jobId)
{
    if (pgJobSubData == nullptr)
        return fail(JOBSUB_ERR_STATE);
    lock();
    JobSubJobRecord &r = pgJobSubData->current;
    bool current = r.inUse && r.jobId == jobId;
    unlock();
    if (!current)
        return fail(JOBSUB_ERR_STATE);
    dmIncrement(cKeyJobSubAbortJobRequest, 1, 0);
    return 0;
}

int jobSubAbortJob(int32_t jobId, const char *reason)
{
    if (pgJobSubData == nullptr)
        return 0;
    lock();
    JobSubJobRecord &r = pgJobSubData->current;
    bool current = r.inUse && r.jobId == jobId;
    if (current)
        copyText(r.reason, JOBSUB_REASON - 1, reason);
    unlock();
    if (current)
        dmIncrement(cKeyJobSubAbortJobRequest, 1, 0);
    return 0;
}

int jobSubRegisterForEvents(JobSubCallback callback)
{
    if (pgJobSubData == nullptr)
        return fail(JOBSUB_ERR_STATE);
    pgJobSubData->callback = callback;
    return 0;
}

int jobSubUnregisterForEvents(void)
{
    if (pgJobSubData == nullptr)
        return fail(JOBSUB_ERR_STATE);
    pgJobSubData->callback = nullptr;
    return 0;
}

int jobSubArchPJLSupported(void) { return dmGetUint32Or(cKeyPjlEOJSupport, 0, 0) != 0; }

int jobSubState(void) { return pgJobSubData != nullptr ? (int)pgJobSubData->state : -1; }

int jobSubInit(void)
{
    if (pgJobSubData != nullptr)
        return 0;
    JobSubData *d = new JobSubData;
    memset(d, 0, sizeof *d);
    d->events = d->timer = -1;
    d->task = 0;
    d->storeFd = -1;
    clearRecord(&d->current);
    for (JobSubJobRecord &e : d->eoj)
        clearRecord(&e);
    qvLogModuleRegister(&d->logModule, "Job Sub Mgr", jobSubModuleTest);
    d->state = JOBSUB_STATE_INIT;
    d->flow = semBCreate(0, 0);
    d->lock = semMCreate(0);
    if (d->flow == nullptr || d->lock == nullptr)
        return -1;
    pgJobSubData = d;
    return 0;
}

int vantorJobSubInit(void)
{
    dmCreateUint32(cKeyJobSubWriteDataRequest, dmGetDefault, dmSetDefault, nullptr, 0, &gJobSubWriteDataRequest, 1);
    dmCreateUint32(cKeyJobSubFinishJobRequest, dmGetDefault, dmSetDefault, nullptr, 0, &gJobSubFinishJobRequest, 1);
    dmCreateUint32(cKeyJobSubAbortJobRequest, dmGetDefault, dmSetDefault, nullptr, 0, &gJobSubAbortJobRequest, 1);
    return jobSubInit();
}

int jobSubActv(void)
{
    if (pgJobSubData == nullptr)
        return -1;
    int tid = taskSpawn("tJobSub", 70, 0, 10000, jobSubTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == -1)
        return -1;
    pgJobSubData->task = tid;
    return 0;
}

int vantorJobSubActv(void) { return jobSubActv(); }

void jobSubDeactivate(void)
{
    if (pgJobSubData == nullptr) {
        printf("jobSubDeactive()- Module not initialized \n");
        return;
    }
    if (pgJobSubData->state != JOBSUB_STATE_PROCESSING_JOB)
        pgJobSubData->state = JOBSUB_STATE_DOWN;
    if (pgJobSubData->task != 0)
        taskDelete(pgJobSubData->task);
    pgJobSubData->task = 0;
}

int vantorJobSubDeactivate(void)
{
    jobSubDeactivate();
    return 0;
}

void jobSubDestroy(void)
{
    if (pgJobSubData == nullptr) {
        printf("jobSubDestroy()- Module not initialized \n");
        return;
    }
    if (pgJobSubData->events >= 0)
        qvNgEventClose(pgJobSubData->events);
    if (pgJobSubData->timer >= 0)
        qvNgTimerClose(pgJobSubData->timer);
    semDelete(pgJobSubData->flow);
    semDelete(pgJobSubData->lock);
    delete pgJobSubData;
    pgJobSubData = nullptr;
}

int vantorJobSubDestroy(void)
{
    jobSubDestroy();
    return 0;
}

} // extern "C"
