// The Print-Job job: the document pump into the printer's IPP channel, the PJL back channel,
// the backplane job-state changes, the end paths and the job's attribute values.
#include "ippJob.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "autoSense.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "ippDescriptors.h"
#include "ippJobTicket.h"
#include "ippNotHandler.h"
#include "ippOpQuery.h"
#include "ippOperation.h"
#include "ippPrintService.h"
#include "ippUtil.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "nls.h"
#include "pjl.h"
#include "sockLib.h"
#include "iosLib.h"
#include "vude.h"

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};

// The last job number given out. The constructor raises it and wraps it, so numbers run from 1 to
// 9999: at 9999 the remainder is 0 and the next job gets 1 again. A number can therefore come back
// while the process runs.
uint32_t IppJob::job_ids = 0;
// The open part of a PJL reply that was cut between two back-channel reads. All jobs share this
// one buffer. firstPart is 1 while nothing is kept, and index is the number of bytes held.
IppSplitPjl ippSplitPjl = {1, 0, {}};

namespace {

// Room for one PJL header or trailer. GetPJLBuffer() returns 0 when the commands do not fit, and
// startDocument() then aborts the job.
constexpr int cPjlBufferSize = 4096;
constexpr int cBackChannelRead = 512;
constexpr uint32_t cJobSourceCode = 530;
// jobUuid holds this text until a UUID has been fetched; getJobUuidValue() compares with it to
// decide whether the printer still has to be asked.
const char cZeroUuid[] = "urn:uuid:00000000-0000-0000-0000-000000000000";
// The PJL universal exit, then PCL line termination mode 2.
const uint8_t cTextPrefix[14] = {0x1B, 0x25, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58, 0x1B, 0x26, 0x6B, 0x32, 0x47};

void resetSplit()
{
    ippSplitPjl.firstPart = 1;
    ippSplitPjl.index = 0;
}

void copyText(char *to, size_t size, const char *from) { snprintf(to, size, "%s", from != nullptr ? from : ""); }

// Stores text by length and adds no NUL, so readers have to go by to.length. Longer text is cut to
// the field. A null or empty language falls back to the second one.
void setName(name_t &to, const char *text, uint32_t length, const char *language, const char *fallbackLanguage)
{
    if (length > sizeof to.text)
        length = sizeof to.text;
    to.length = length;
    memcpy(to.text, text, length);
    copyText(to.language, sizeof to.language, language != nullptr && language[0] != 0 ? language : fallbackLanguage);
}

// The position behind the word when it occurs in the data and CR LF follows it there.
const char *matchPJLStatusString(const char *start, const char *end, const char *word)
{
    // The loop asks for the word and two more bytes, so the CR LF test cannot read past the end:
    // "END" needs at least 5 bytes. A word without CR LF behind it is passed over and the search
    // goes on.
    size_t n = strlen(word);
    for (const char *p = start; p + n + 2 <= end; p++)
        if (memcmp(p, word, n) == 0 && p[n] == '\r' && p[n + 1] == '\n')
            return p + n;
    return nullptr;
}

IppNotHandler *notHandlerOf(IppPrinter &printer) { return printer.application.notHandler(); }

} // namespace

/* ---- construction */

IppJob::IppJob(IppPrinter &p, uint32_t operationId) : printer(p), opId(operationId)
{
    // This constructor creates no operation list, channel or ticket, and it takes no job number.
    // Methods that such a job can reach have to test those pointers before use.
    copyText(jobUuid, sizeof jobUuid, cZeroUuid);
    copyText(jobStateReasons, sizeof jobStateReasons, "none");
}

// A constructor has no return value, so a failed allocation or ticket is noted in failed_ and the
// object stays destructible. printJobOn() later turns the flag into an internal-error status.
IppJob::IppJob(IppPrinter &p, IppOpValidateJob &op) : printer(p), opId(op.getReq().operationId)
{
    IppApp &app = p.application;
    operations_ = new IppOperationVector(1);
    channel_ = new VudeFileDescriptor(&app, app.dispatcher(), this);
    if (operations_ == nullptr || channel_ == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        failed_ = true;
    }
    jobId = ++job_ids;
    job_ids %= 9999;
    timeAtCreation = timeAtProcessing = printerUpTime();
    const IppRequest &request = op.getReq();
    charset = strcasecmp(request.rec.attributesCharset, "us-ascii") == 0 ? 2 : 1;
    copyText(naturalLanguage, sizeof naturalLanguage, request.rec.attributesNaturalLanguage);
    if (op.getTicket() != nullptr)
        ticket_ = new IppJobTicket(p, op.getTicket());
    // The job has a working ticket or none: one whose ready() is false is deleted and the pointer
    // cleared, so later code needs to test ticket_ alone.
    if (ticket_ == nullptr || !ticket_->ready()) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "aOp.getJobTicket() Failed");
        delete ticket_;
        ticket_ = nullptr;
        failed_ = true;
    } else
        ticket_->suppliedJobTemplate = request.supplied[6];
    // The split buffer outlives a job. A piece left by an earlier one would otherwise be put in
    // front of the first reply this job reads.
    resetSplit();
    copyText(jobUuid, sizeof jobUuid, cZeroUuid);
    copyText(jobStateReasons, sizeof jobStateReasons, "none");
    // startDocument() puts this name into the PJL header and handleBpData() looks for it in the
    // printer's replies, so both must use the same text. Job 42 becomes "IPP-JOB-0042".
    snprintf(pjlJobName, sizeof pjlJobName, "IPP-JOB-%04u", (unsigned)jobId);
    memcpy(dateTimeAtCreation, getPrinterDateTime(), sizeof dateTimeAtCreation);
    memcpy(dateTimeAtProcessing, dateTimeAtCreation, sizeof dateTimeAtProcessing);
    faxOut = op.connection.getServiceType() == cIppServiceFaxOut;

    const char *uri = p.getUri(&op.connection.address);
    if (request.supplies("job-name"))
        setName(jobName, request.rec.jobName.text, request.rec.jobName.length, request.rec.jobName.language,
                naturalLanguage);
    else {
        char text[sizeof jobName.text + 1];
        // The cut leaves room for the number: at most 249 characters of URI, a dash and 4 digits
        // make 254. Job numbers do not pass 9999, so the suffix does not grow.
        snprintf(text, sizeof text, "%.249s-%04u", uri, (unsigned)jobId);
        setName(jobName, text, (uint32_t)strlen(text), nullptr, naturalLanguage);
    }
    copyText(jobPrinterUri, sizeof jobPrinterUri, uri);
    snprintf(jobUri, sizeof jobUri, "%.1000s/job-%04u", uri, (unsigned)jobId);
    if (request.supplies("requesting-user-name"))
        setName(originatingUserName, request.rec.requestingUserName.text, request.rec.requestingUserName.length,
                request.rec.requestingUserName.language, naturalLanguage);
    else
        setName(originatingUserName, "anonymous", 9, nullptr, naturalLanguage);
    documentFormat = op.documentFormatCode;
}

IppJob::~IppJob()
{
    // The document request can outlive the job. Without this step it would go on calling an object
    // that no longer exists.
    if (document_ != nullptr)
        document_->setCallBack(nullptr);
    // Has to come before the timer is deleted, because it stops the alarm through timer_ and
    // removes the pipe by its name.
    releaseResources();
    delete timer_;
    delete operations_;
    delete channel_;
    delete ticket_;
}

uint32_t IppJob::printerUpTime() const
{
    int rate = sysClkRateGet();
    // Whole seconds since the printer's start tick, so 6000 ticks at a rate of 60 give 100. A rate
    // of 0 or less gives 0 instead of a division by zero.
    return rate > 0 ? (tickGet() - printer.startTick) / (uint32_t)rate : 0;
}

void IppJob::setCompletionTimes()
{
    timeAtCompleted = printerUpTime();
    memcpy(dateTimeAtCompleted, getPrinterDateTime(), sizeof dateTimeAtCompleted);
}

/* ---- start */

int IppJob::printJob(IppOperation &op)
{
    char name[32];
    snprintf(name, sizeof name, "/dev/vude/ipp.%u", (unsigned)printer.getIndex());
    return printJobOn(op, name);
}

int IppJob::printJobOn(IppOperation &op, const char *name)
{
    // A job takes one document at a time. While one is attached, a second call is answered with
    // busy and changes nothing in the running job.
    if (document_ != nullptr) {
        op.rsp.status = cIppStatusBusy;
        return -4;
    }
    // Has to be tested before the channel is used, since after a failed construction channel_ or
    // operations_ can be null.
    if (failed_) {
        op.rsp.status = cIppStatusInternalError;
        state = eIppJobAborted;
        return -6;
    }
    // From here the document's callbacks drive the job through call(). The operation stays in
    // operations_ until a state change or removeOperation() takes it out.
    if (printer.backplaneState == 4 && channel_->openVude(name, 2) > 0) {
        document_ = op.getDoc();
        if (document_ != nullptr)
            document_->setCallBack(this);
        state = eIppJobPending;
        operations_->append(&op);
        dmSetString(mirlKeyTcpLastJobInetAddress, op.connection.address.client, 0);
        return 0;
    }
    channel_->close();
    op.rsp.status = cIppStatusDeviceError;
    // The state is set directly rather than through changeState(): the operation was not added to
    // the list, so it gets its answer from rsp.status and the return value.
    state = eIppJobAborted;
    return -6;
}

/* ---- the pump */

void IppJob::call()
{
    // A: document data (a piece already read goes out as soon as the channel takes it).
    if (document_ != nullptr && (havePending_ || document_->documentReady()) &&
        (bpError || channel_->writeState() == FileDescriptor::eWriteReady)) {
        // A piece is read once and kept in pending_ until it has been handed on. The first one
        // stays there through startDocument(), which sends just the header; a later call sends the
        // piece itself when the channel is writable again.
        if (!havePending_) {
            pendingLength_ = document_->read(&pending_);
            havePending_ = true;
        }
        // Each piece restarts the timer, so it measures the gap between pieces and not the length
        // of the whole document. On the first piece there is no timer yet.
        if (timer_ != nullptr)
            timer_->resetTimer(0);
        int length = pendingLength_;
        if (length < 0) {
            havePending_ = false;
            abort();
        } else if (length == 0) {
            havePending_ = false;
            // The trailer is sent when a header went out and the printer reports job ends. An
            // empty document never reached startDocument(), so pjlHeader is false and the job
            // closes at once.
            if (pjlHeader && printer.eojSupport == 1) {
                char *trailer = (char *)calloc(1, cPjlBufferSize);
                int n =
                    trailer != nullptr && ticket_ != nullptr ? ticket_->GetPJLBuffer(trailer, cPjlBufferSize, 2) : 0;
                if (n > 0)
                    writeToBpAfterCheck(trailer, n);
                free(trailer);
                if (!bpError)
                    channel_->ioctl_(cVudeFlush, 4);
            }
            if (bpError)
                abort();
            else if (!pjlHeader || printer.eojSupport != 1)
                close();
            else
                waitForPrinterEnd();
        } else if (started) {
            if (documentFormat == 0x80) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "JPEG is not supported, It should not be here");
                abort();
            } else
                writeToBpAfterCheck((const char *)pending_, length);
            // The write may have aborted the job, and releaseResources() has then freed the piece
            // and cleared the pointer. Freeing null does nothing, so this line holds in both
            // cases.
            free(pending_);
            pending_ = nullptr;
            havePending_ = false;
        } else
            startDocument();
    }

    // B: the back channel.
    if (!closed && channel_ != nullptr && channel_->readState() == FileDescriptor::eReadReady && readBpFlush() != 0)
        abort();

    // C: the timer.
    if (timer_ != nullptr && timer_->readState() == FileDescriptor::eReadReady)
        timerExpired();
}

// Runs on the first piece of the document. The write at its end sets started, which keeps call()
// from coming here again; every earlier way out aborts the job first.
void IppJob::startDocument()
{
    changeState(eIppJobProcessing);
    if (faxOut)
        copyText(jobStateReasons, sizeof jobStateReasons, "job-transforming");
    if (documentFormat == 0x80)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "JPEG is not supported, It should not be here");
    else
        readBigBuffer();
    snprintf(timerName_, sizeof timerName_, "%s.%u", cIppTimerPrintJob, (unsigned)jobId);
    // Job numbers come round again, so a pipe of the same name may still exist. It is removed
    // first, or the create below could fail.
    pipeDevDelete(timerName_, 1);
    if (pipeDevCreate(timerName_, 1, cIppTimerMessageSize) == 0)
        timer_ = new IppTimer(&printer.application, printer.application.dispatcher(), timerName_, this);
    // A job does not run without its timer, since the timer is what ends it when the client stops
    // sending. The status is set before abort(), which empties the operation list.
    if (timer_ == nullptr || timer_->getHandle().fd() <= 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        setOpStatusCode(cIppStatusInternalError);
        abort();
        return;
    }
    timer_->setTimer(0);
    resetSplit();
    uint32_t pcl = 0;
    if (dmGetUint32(cKeyBpPclSupport, &pcl, printer.getIndex()) < 0)
        pcl = 0;
    bool text;
    // Format 0x10 is decided by looking at the first piece, where a result of 0 means text. The
    // other listed codes are not text, and a code that is not listed counts as text.
    if (documentFormat == 0x10)
        text = autoSenseTextJob(pending_, pendingLength_) == 0;
    else
        text = !(documentFormat == 0x04 || documentFormat == 0x08 || documentFormat == 0x20 || documentFormat == 0x40 ||
                 documentFormat == 0x80);
    // The header may use the full cPjlBufferSize behind the prefix, so the prefix gets its own
    // bytes in the allocation.
    char *first = (char *)calloc(1, cPjlBufferSize + sizeof cTextPrefix);
    if (first == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        setOpStatusCode(cIppStatusInternalError);
        abort();
        return;
    }
    int n = 0;
    if (text && pcl != 0) {
        memcpy(first, cTextPrefix, sizeof cTextPrefix);
        n = (int)sizeof cTextPrefix;
    }
    if (printer.checkJobAccounting() == 1 && ticket_ != nullptr) {
        // The name is stored in the ticket, not just passed on, because the trailer made at the
        // document's end reads it from there and must name the same job.
        copyText(ticket_->ticket->jobName, sizeof ticket_->ticket->jobName, pjlJobName);
        int header = ticket_->GetPJLBuffer(first + n, cPjlBufferSize, 1);
        if (header <= 0) {
            // A header that cannot be made: nothing of the job goes out.
            free(first);
            setOpStatusCode(cIppStatusInternalError);
            abort();
            return;
        }
        n += header;
        pjlHeader = true;
    }
    // The call is needed even when n is 0: the first write also fetches the backplane job id,
    // registers it and sets started. Without it the pending piece would never be sent.
    writeToBpAfterCheck(first, n);
    free(first);
}

void IppJob::timerExpired()
{
    uint32_t message[2] = {};
    if (timer_->readExpiry(message) < 1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Timer Read Failed");
        setOpStatusCode(cIppStatusInternalError);
        abort();
        return;
    }
    // The printer had already reported the end and just the reply naming the job was awaited. When
    // it does not come in time, the job still ends as completed.
    if (timerRole == cTimerAwaitReply) {
        close();
        return;
    }
    if (timerRole != 1) {
        checkForEOJ();
        return;
    }
    // In role 1 the timer watches the client. If no data is waiting, the connection is marked as
    // timed out before abort() empties the operation list; if data is waiting, the timer starts
    // again.
    if (document_ == nullptr || !document_->documentReady()) {
        if (operations_ != nullptr && operations_->size() > 0)
            (*operations_)[0]->connection.timedOut = 1;
        abort();
    } else
        timer_->resetTimer(0);
}

/* ---- channel I/O */

int IppJob::writeToBpAfterCheck(const char *buffer, int length)
{
    // bpError stays set once it is raised. Later pieces are then read and dropped without touching
    // the channel, until the document's end leads call() to abort().
    if (bpError)
        return -1;
    if (printer.backplaneState != 4) {
        bpError = true;
        abort();
        return -1;
    }
    // Done once, ahead of the first byte. The backplane id obtained here is registered with the
    // notification handler, and forgetBpJob() takes it out again when the job ends.
    if (!started) {
        channel_->ioctl_((int)cJobSourceCode, (int)(intptr_t)&source_);
        int id = channel_->ioctl_(cVudeGetJobId, 0);
        if (id > 0)
            bpJobId = (uint32_t)id;
        IppNotHandler *n = notHandlerOf(printer);
        if (n != nullptr)
            n->addVudeJobId(bpJobId);
        started = true;
    }
    int written = channel_->VudeBufSend((char *)buffer, length);
    // Marks the channel as busy, so call() holds the next piece back until the channel is reported
    // writable again.
    channel_->changeState(FileDescriptor::eWriteWaiting);
    // A short write counts as a channel failure and is not retried. The flag alone is set here,
    // and the abort follows from call().
    if (written < length) {
        bpError = true;
        return -1;
    }
    return written;
}

int IppJob::readFromBpAfterCheck(char *buffer, int length)
{
    if (bpError)
        return -1;
    if (printer.backplaneState == 4) {
        int r = channel_->read(buffer, length);
        return r < -1 ? -1 : r;
    }
    bpError = true;
    return -1;
}

void IppJob::waitForPrinterEnd()
{
    changeState(eIppJobWaitingForEnd);
    if (channel_ == nullptr)
        return;
    // The printer's reply that names the job may come after the document: until it has come
    // the channel stays open to read it (handleBpData closes it then), else it closes now.
    if (printerJobId != 0)
        channel_->endOfJob();
    else
        channel_->sendEndOfJob();
}

// Reads at most 512 bytes for each call and acts on the reply found in them. Returns -1 when the
// read fails, which call() answers with abort() and close() ignores.
int IppJob::readBpFlush()
{
    // What the channel holds, also when the reactor has not reported it yet (an end path that
    // runs on the printer's job-state change reads the replies that came before it).
    if (channel_ == nullptr || !channel_->takeReadable())
        return 0;
    char data[cBackChannelRead];
    int n = readFromBpAfterCheck(data, sizeof data);
    if (n < 0)
        return -1;
    // Without a PJL header the printer was given no job name to answer with, so the bytes are
    // taken off the channel and dropped.
    if (!pjlHeader)
        return 0;
    handleBpData(data, n);
    // In each case the reason text is written before the end path runs, because changeState() lets
    // the operations look at the job for the last time.
    switch (bcResult) {
    case cBcEnd:
        copyText(jobStateReasons, sizeof jobStateReasons, "job-completed-successfully");
        close();
        break;
    case cBcCanceled:
        setOpStatusCode(cIppStatusJobCanceled);
        copyText(jobStateReasons, sizeof jobStateReasons, "job-canceled-at-device");
        cancel();
        break;
    case cBcFailed:
        if (pml_get_job_status((int)printerJobId) == 3)
            copyText(jobStateReasons, sizeof jobStateReasons, "document-format-error");
        abort();
        break;
    case cBcUnprintable:
        copyText(jobStateReasons, sizeof jobStateReasons, "document-unprintable-error");
        abort();
        break;
    case cBcFaxEnd:
        copyText(jobStateReasons, sizeof jobStateReasons, "job-transforming");
        close();
        break;
    default: break;
    }
    // The printer has reported the end already; this reply named the job.
    if (endReported_ && printerJobId != 0 && !closed)
        close();
    return 0;
}

// Returns true when the caller must not close the job: it is closed already, or the timer now
// waits for the naming reply. The channel is read first, since that reply may have arrived but not
// been handled.
bool IppJob::awaitNamingReply()
{
    readBpFlush();
    if (closed)
        return true;
    if (faxOut || !pjlHeader || printerJobId != 0 || state != eIppJobWaitingForEnd || channel_ == nullptr ||
        timer_ == nullptr || timerName_[0] == 0)
        return false;
    endReported_ = true;
    timerRole = cTimerAwaitReply;
    timer_->resetTimer(cReplyWaitSeconds);
    return true;
}

void IppJob::handleBpData(const char *data, int length)
{
    const char *buffer = data;
    int size = length;
    // Joins the new data to the kept part, so a reply of 60 bytes that arrives as 40 and 20 is
    // parsed as one. Bytes beyond the buffer's room are logged and dropped.
    if (ippSplitPjl.index != 0) {
        int room = cSplitBufferSize - ippSplitPjl.index;
        int take = length < room ? length : room;
        if (length > room)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "split PJL response too big, idx(%d), len(%d)",
                      ippSplitPjl.index, length);
        memcpy(ippSplitPjl.data + ippSplitPjl.index, data, (size_t)take);
        ippSplitPjl.index += take;
        buffer = ippSplitPjl.data;
        size = ippSplitPjl.index;
    }
    const char *end = buffer + size;
    const char *pos = buffer;
    bool pending = false;
    bool done = false;
    while (pos < end && !done) {
        const char *at = nullptr;
        int kind = 0;
        int r = pjlParseForAnyKeyword(pos, (int)(end - pos), &at, &kind);
        if (r < 0) {
            if (at != nullptr && kind == PJL_KIND_USTATUS_JOB) {
                pending = true;
                if (ippSplitPjl.firstPart == 1) {
                    // Keep the open reply; a part that cannot fit is dropped (nothing overruns).
                    int keep = (int)(end - at);
                    if (keep > cSplitBufferSize) {
                        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "split PJL response too big, idx(%d), len(%d)", 0,
                                  keep);
                        keep = 0;
                        pending = false;
                    }
                    memmove(ippSplitPjl.data, at, (size_t)keep);
                    ippSplitPjl.index = keep;
                    ippSplitPjl.firstPart = 0;
                } else if (at != ippSplitPjl.data) {
                    int keep = (int)(end - at);
                    // The open reply moves to the front of the same buffer. Source and target can
                    // overlap, which memmove allows and memcpy does not.
                    memmove(ippSplitPjl.data, at, (size_t)keep);
                    ippSplitPjl.index = keep;
                }
            }
            break;
        }
        if (at == nullptr)
            break;
        const char *ff = (const char *)memchr(at, '\f', (size_t)(end - at));
        // A form feed closes a reply and belongs to it. Without one the reply reaches to the end
        // of the data.
        const char *replyEnd = ff != nullptr ? ff + 1 : end;
        pos = replyEnd;
        if (kind != PJL_KIND_USTATUS_JOB)
            continue;
        int replyLength = (int)(replyEnd - at);
        bool mine = ipp_check_printer_job_name(at, replyLength, pjlJobName) == 0;
        // Once the printer's id for the job is known, a reply that carries just the id is accepted
        // as well as one with the job's name.
        if (!mine && printerJobId != 0)
            mine = ipp_get_pjl_numeric_value(at, replyLength, "ID") == (int)printerJobId;
        if (!mine)
            break;
        if (printerJobId == 0) {
            int id = ipp_get_pjl_numeric_value(at, replyLength, "ID");
            if (id < 1)
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "PJL resp did not contain JOB-ID!");
            else
                printerJobId = (uint32_t)id;
            // The counterpart of waitForPrinterEnd(), which kept the channel open because the id
            // was still unknown. With the reply here, the channel can end the job.
            if (state == eIppJobWaitingForEnd && channel_ != nullptr)
                channel_->endOfJob();
        }
        if (matchPJLStatusString(at, replyEnd, "END") != nullptr) {
            bcResult = faxOut ? cBcFaxEnd : cBcEnd;
            done = true;
        } else if (matchPJLStatusString(at, replyEnd, "CANCELED") != nullptr) {
            bcResult = cBcCanceled;
            done = true;
        } else if (matchPJLStatusString(at, replyEnd, "FAILED") != nullptr) {
            bcResult = ipp_get_pjl_numeric_value(at, replyLength, "RESULT") == 2 ? cBcUnprintable : cBcFailed;
            done = true;
        } else if (printerJobId != 0)
            done = true;
    }
    // Nothing open is left, so the kept bytes are used up. If they stayed, the next read would be
    // appended to a reply that has already been handled.
    if (!pending)
        resetSplit();
}

void IppJob::readBigBuffer()
{
    if (operations_ == nullptr)
        return;
    // A document body: the connection's receive window grows before the web server reads on.
    for (IppOperation **p = operations_->begin(); p != operations_->end(); p++) {
        (*p)->connection.increaseTcpWindow(RTOS_SO_RCVBUF);
        (*p)->connection.writeCtlCommand(cIppDataGoOn);
    }
}

/* ---- state */

void IppJob::changeState(int32_t newState)
{
    // Set before the operations are told, because they are handed this job and would otherwise see
    // the old state.
    state = newState;
    if (operations_ == nullptr)
        return;
    // Relies on the order of the enum: every value from eIppJobCanceled up ends the job, takes all
    // operations off the list and lets the document go.
    bool final = newState >= eIppJobCanceled;
    for (int k = 0; k < operations_->size();) {
        IppOperation *op = (*operations_)[k];
        // The index moves on only when the operation stays; erasing brings the next one to the
        // same place, and stepping on would skip it.
        if (op->jobStateChanged(*this) == 1 || final)
            operations_->erase(operations_->begin() + k);
        else
            k++;
    }
    if (final && document_ != nullptr) {
        IppRequest *doc = document_;
        document_ = nullptr;
        doc->setCallBack(nullptr);
    }
}

void IppJob::removeOperation(IppOperation *op)
{
    if (operations_ == nullptr)
        return;
    for (IppOperation **p = operations_->begin(); p != operations_->end(); p++)
        if (*p == op) {
            // Erasing disturbs the iterator, so the method returns after the first match. If the
            // operation also carried the document, the job drops its pointer, since the request
            // may go away with it.
            operations_->erase(p);
            if (document_ != nullptr && document_ == op->getDoc()) {
                document_->setCallBack(nullptr);
                document_ = nullptr;
            }
            return;
        }
}

// Has to be called before an end path: a final changeState() empties the list, and the status
// would then reach nobody.
void IppJob::setOpStatusCode(uint32_t status)
{
    if (operations_ == nullptr)
        return;
    for (IppOperation **p = operations_->begin(); p != operations_->end(); p++)
        (*p)->rsp.status = status;
}

// Returns 2 for a job that has not ended, including one that waits for the printer's end, and 1
// for the rest.
int IppJob::getJobState() const
{
    int32_t s = getState();
    return s == 3 || s == 4 || s == 5 || s == 6 || s == eIppJobWaitingForEnd ? 2 : 1;
}

// The two masks differ in 0x03000000, the bits under which getAttributes() gives the completed
// impressions and the completed media sheets. They are offered with job accounting alone.
uint32_t IppJob::getSupportedJobAttributes() { return printer.checkJobAccounting() == 1 ? 0x1327F8FFu : 0x1027F8FFu; }

void IppJob::handleJobStateChange(uint32_t, uint32_t bpState, uint32_t pages)
{
    switch (bpState) {
    case 2:
        copyText(jobStateReasons, sizeof jobStateReasons, "job-canceled-at-device");
        cancel();
        break;
    case 5: pagesPrinted = pages; break;
    case 6: {
        // The final page count is stored before the job can close, so the operations told of the
        // end see it. The id is removed here because close() may be put off for the naming reply.
        pagesPrinted = pages;
        IppNotHandler *n = notHandlerOf(printer);
        if (n != nullptr)
            n->removeVudeJobId(bpJobId);
        copyText(jobStateReasons, sizeof jobStateReasons, "job-completed-successfully");
        if (!awaitNamingReply())
            close();
        break;
    }
    case 14:
        copyText(jobStateReasons, sizeof jobStateReasons, "document-unprintable-error");
        abort();
        break;
    case 15:
        copyText(jobStateReasons, sizeof jobStateReasons, "document-format-error");
        abort();
        break;
    default: break;
    }
}

/* ---- end paths */

namespace {

// An ended job's backplane id leaves the notification handler's list (the printer reports
// nothing more of it).
void forgetBpJob(IppPrinter &printer, uint32_t bpJobId, bool started)
{
    IppNotHandler *n = notHandlerOf(printer);
    if (n != nullptr && started)
        n->removeVudeJobId(bpJobId);
}

} // namespace

// The gate of close(), cancel() and abort(): the first one to pass fixes the completion time and
// the rest return. It also stops recursion, as these methods can reach one another through
// readBpFlush() and the write path.
bool IppJob::closeOnce()
{
    if (closed) {
        lmcReport(&kLog, 2, __LINE__, "job %u already closed", (unsigned)jobId);
        return false;
    }
    setCompletionTimes();
    closed = true;
    return true;
}

void IppJob::drainAndResetChannel()
{
    if (channel_ == nullptr)
        return;
    // Takes at most one read off the channel and throws it away. After a channel error nothing
    // more is read, just the reset is done.
    if (channel_->readState() == FileDescriptor::eReadReady && !bpError) {
        char data[cBackChannelRead];
        readFromBpAfterCheck(data, sizeof data);
    }
    channel_->reset();
}

void IppJob::endAs(int32_t finalState, bool forget)
{
    // The operations are told while the job's data is still in place; the pending piece, the alarm
    // and the pipe go last.
    changeState(finalState);
    if (forget)
        forgetBpJob(printer, bpJobId, started);
    releaseResources();
}

void IppJob::close()
{
    if (!closeOnce())
        return;
    // Picks up a reply that came in just before the end. An end path started from here returns in
    // closeOnce(), as closed is already set.
    readBpFlush();
    if (channel_ != nullptr)
        channel_->endOfJob();
    // A fax job with a PJL header goes back to processing although its channel is finished,
    // because the sending is still to come. Its backplane id stays registered, and cancelJob()
    // still accepts it.
    bool faxHeld = faxOut && pjlHeader;
    endAs(faxHeld ? eIppJobProcessing : eIppJobCompleted, !faxHeld);
}

void IppJob::cancel()
{
    if (!closeOnce())
        return;
    if (channel_ != nullptr)
        channel_->endOfJob();
    endAs(eIppJobCanceled);
}

void IppJob::abort()
{
    if (!closeOnce())
        return;
    drainAndResetChannel();
    endAs(eIppJobAborted);
}

int IppJob::cancelJob(IppOpCancelJob &op)
{
    if (closed && !faxOut) {
        lmcReport(&kLog, 2, __LINE__, "Can not cancel, state is closed");
        return 0;
    }
    setCompletionTimes();
    // The printer can be told to cancel only once it has given its own id for the job. Until then
    // the job is ended on this side alone.
    if (printerJobId != 0)
        pml_cancel_job((int)printerJobId);
    setOpStatusCode(cIppStatusJobCanceled);
    copyText(jobStateReasons, sizeof jobStateReasons, "job-canceled-by-user");
    (void)op;
    // An open job is ended in full. A closed fax job has already released its resources, so just
    // its state changes.
    if (!closed) {
        closed = true;
        drainAndResetChannel();
        endAs(eIppJobCanceled);
    } else
        changeState(eIppJobCanceled);
    return 0;
}

void IppJob::checkForEOJ()
{
    int s = pml_get_job_status((int)printerJobId);
    if (s == 4 || s == 7 || s == 11)
        return;
    if (s == 5)
        close();
    else if (s == 10) {
        close();
        state = eIppJobCanceled;
    } else
        abort();
}

void IppJob::releaseResources()
{
    // May run several times, at the job's end and again in the destructor. The cleared pointer and
    // the emptied timer name make a repeated call do nothing.
    free(pending_);
    pending_ = nullptr;
    havePending_ = false;
    // The timer object stays (its own event may be running this); its alarm and pipe go.
    if (timer_ != nullptr && timerName_[0] != 0) {
        timer_->deleteTimer();
        pipeDevDelete(timerName_, 1);
        timerName_[0] = 0;
    }
}

/* ---- attributes */

const char *IppJob::getJobUuidValue()
{
    // Only a printer that has its web service (the source of its attributes) is asked.
    // A job number is asked about at most three times: an ask that got no UUID (the service
    // busy or not yet aware of the job) is tried again at the next read.
    constexpr int kUuidAsks = 3;
    if (printer.sourceSelector != 1 || printerJobId == 0 || strcmp(jobUuid, cZeroUuid) != 0)
        return jobUuid;
    if (uuidAskedFor != printerJobId) {
        uuidAskedFor = printerJobId;
        uuidAsks = 0;
    }
    if (uuidAsks >= kUuidAsks)
        return jobUuid;
    // Counted before the request is made, so failed asks use up the three tries too. A new printer
    // job id starts the count again.
    uuidAsks++;
    PrintServiceIppJobUuid client;
    client.ordinal = printerJobId;
    const wsNode *n = client.getElement("ipp:JobUUID", '^');
    if (n != nullptr && n->value != nullptr && n->value[0] != 0 && client.httpResponse == 200)
        snprintf(jobUuid, sizeof jobUuid, "urn:uuid:%.36s", n->value);
    return jobUuid;
}

int IppJob::getAttributes(uint32_t mask, jobs &r)
{
    // The ticket is lent, not copied: it stays the job's property and can be null. Other fields
    // are filled just when their mask bit is set, so the caller has to set up the rest.
    r.ticket = ticket_;
    if (mask & 0x1)
        copyText(r.jobUri, sizeof r.jobUri, jobUri);
    if (mask & 0x2)
        r.jobId = (int32_t)jobId;
    // Asking for the job id brings the UUID along as well, and that can cause a request to the
    // printer's web service.
    if (mask & (0x2 | 0x10000000))
        copyText(r.jobUuid, sizeof r.jobUuid, getJobUuidValue());
    if (mask & 0x4)
        copyText(r.jobPrinterUri, sizeof r.jobPrinterUri, jobPrinterUri);
    if (mask & 0x10)
        r.jobName = jobName;
    if (mask & 0x20)
        r.originatingUserName = originatingUserName;
    // Waiting for the printer's end is a state of this class alone; clients see the job as
    // processing.
    if (mask & 0x40)
        r.jobState = state == eIppJobWaitingForEnd ? eIppJobProcessing : state;
    if (mask & 0x80)
        copyText(r.jobStateReason, sizeof r.jobStateReason, jobStateReasons);
    if (mask & 0x800)
        r.timeAtCreation = timeAtCreation;
    if (mask & 0x1000)
        r.timeAtProcessing = timeAtProcessing;
    if (mask & 0x2000)
        r.timeAtCompleted = timeAtCompleted;
    if (mask & 0x4000)
        r.printerUpTime = printerUpTime();
    if (mask & 0x8000)
        memcpy(r.dateTimeAtCreation, dateTimeAtCreation, 11);
    if (mask & 0x10000)
        memcpy(r.dateTimeAtProcessing, dateTimeAtProcessing, 11);
    if (mask & 0x20000)
        memcpy(r.dateTimeAtCompleted, dateTimeAtCompleted, 11);
    if (mask & 0x200000)
        r.impressions = ticket_ != nullptr ? ticket_->ticket->jobImpressions : -1;
    if (mask & 0x1000000)
        r.impressionsCompleted = (int32_t)pagesPrinted;
    // Two-sided jobs need half as many sheets, rounded up: 5 pages give (5 + 1) / 2 = 3 sheets.
    // Without a ticket, each page counts as a sheet.
    if (mask & 0x2000000)
        r.mediaSheetsCompleted = ticket_ != nullptr && ticket_->ticket->sides == 2 ? (int32_t)((pagesPrinted + 1) / 2)
                                                                                   : (int32_t)pagesPrinted;
    if (mask & 0x4000000)
        r.charset = charset;
    if (mask & 0x8000000)
        copyText(r.naturalLanguage, sizeof r.naturalLanguage, naturalLanguage);
    return 0;
}

/* ---- the document jobs of other classes */

int IppJob::sendDocument(IppOperation &operation)
{
    // This class gets its document with the print request itself, so a later document is refused
    // here.
    operation.rsp.status = cIppStatusOperationNotSupported;
    return -12;
}

int IppJob::sendUri(IppOperation &operation)
{
    operation.rsp.status = cIppStatusOperationNotSupported;
    return -12;
}
