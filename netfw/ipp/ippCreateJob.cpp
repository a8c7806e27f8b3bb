// The Create-Job job: it waits at most 120 s for each document request on one of the five
// Create-Job timers, takes one document by value (Send-Document, the Print-Job pump) or by
// reference (Send-URI, the Print-URI fetch), and is closed by the last document.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "ippJob.h"
#include "ippJobTicket.h"
#include "ippOperation.h"
#include "lmLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
constexpr uint32_t cOpSendDocument = 6, cOpSendUri = 7;
constexpr uint32_t cStatusMultipleDocuments = 0x0509, cStatusBadRequest = 0x0400;
constexpr int cLaterDocumentRead = 12;

void setReason(char (&to)[64], const char *reason) { snprintf(to, sizeof to, "%s", reason); }

} // namespace

int IppCreateJob::getTimerPipe()
{
    for (int k = 0; k < cIppCreateJobTimers; k++)
        if (cjTimerPipe[k].inUse == 0) {
            cjTimerPipe[k].inUse = 1;
            return k;
        }
    return -1;
}

void IppCreateJob::releaseTimerPipe(int index)
{
    if (index >= 0 && index < cIppCreateJobTimers)
        cjTimerPipe[index].inUse = 0;
}

IppCreateJob::IppCreateJob(IppPrinter &p, IppOpValidateJob &op) : IppPrintUri(p, op)
{
    connType = (int)op.connection.clientKind;
    timerPipeIndex = getTimerPipe();
    if (timerPipeIndex >= 0)
        cjTimer = new IppTimer(&p.application, p.application.dispatcher(), cjTimerPipe[timerPipeIndex].name, this);
    if (cjTimer == nullptr || cjTimer->getHandle().fd() <= 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
    setReason(jobStateReasons, "job-data-insufficient");
}

IppCreateJob::~IppCreateJob()
{
    dropTimer();
    delete cjTimer;
    IppPrintUri::releaseResources();
}

// The timer's alarm and pipe go and its index is free again; the object stays with the job (its
// own event may be running this).
void IppCreateJob::dropTimer()
{
    if (cjTimer != nullptr && timerPipeIndex >= 0)
        cjTimer->deleteTimer();
    releaseTimerPipe(timerPipeIndex);
    timerPipeIndex = -1;
}

int IppCreateJob::createJob(IppOperation &op)
{
    // Without a timer of its own the job could wait for ever: refused.
    if (document_ != nullptr || failed_ || cjTimer == nullptr || timerPipeIndex < 0 || cjTimer->getHandle().fd() <= 0) {
        op.rsp.status = cIppStatusBusy;
        return -4;
    }
    cjTimer->setTimer(cDocumentWait);
    if (connType == 0)
        changeState(eIppJobProcessing);
    dmSetString(mirlKeyTcpLastJobInetAddress, op.connection.address.client, 0);
    return 0;
}

int IppCreateJob::sendDocument(IppOperation &op) { return takeDocument(op, false); }

int IppCreateJob::sendUri(IppOperation &op) { return takeDocument(op, true); }

int IppCreateJob::takeDocument(IppOperation &op, bool uri)
{
    if (cjTimer != nullptr && timerPipeIndex >= 0)
        cjTimer->cancelTimer();
    documentCount++;
    if (uri && documentCount > 1) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "Can not accept more than one send-uri operation");
        abort();
        op.rsp.status = cStatusMultipleDocuments;
        return -10;
    }
    IppOpValidateJob *submission = dynamic_cast<IppOpValidateJob *>(&op);
    IppJobTicket *given = submission != nullptr ? submission->getTicket() : nullptr;
    int merged = ticket_ != nullptr && given != nullptr ? ticket_->validateJobTickets(given->ticket) : -9;
    if (merged == -13)
        op.rsp.status = cIppStatusOkIgnored;
    else if (merged != 0) {
        abort();
        op.rsp.status = merged == -12 ? cIppStatusConflicting : cStatusBadRequest;
        return merged;
    }
    snprintf(pjlJobName + 12, sizeof pjlJobName - 12, "-%02d", documentCount);
    documentFormat = op.documentFormatCode;
    documentReceived = 1;
    closed = false;
    documentOperation = (int)op.getReq().operationId;
    const IppRequest &request = op.getReq();
    if (request.supplies("last-document"))
        lastDocument = (int)request.rec.lastDocument;
    if (lastDocument != 0)
        setReason(jobStateReasons, "none");
    connType = (int)op.connection.clientKind;
    if (uri) {
        replaceDocumentUri(request.rec.documentUri);
        return printUri(op);
    }
    if (documentCount == 1)
        return printJob(op);
    // A later document may only be the empty last one: its body is read in call.
    document_ = op.getDoc();
    if (document_ != nullptr)
        document_->setCallBack(this);
    operations_->append(&op);
    return 0;
}

void IppCreateJob::call()
{
    if (cjTimer != nullptr && timerPipeIndex >= 0 && cjTimer->readState() == FileDescriptor::eReadReady) {
        uint32_t message[2] = {};
        if (cjTimer->readExpiry(message) < 1)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Timer Read Failed");
        timedOut = 1;
        abort();
        return;
    }
    if (documentReceived == 0)
        return;
    if (documentOperation == (int)cOpSendUri)
        IppPrintUri::call();
    else if (documentOperation == (int)cOpSendDocument && documentCount == 1)
        IppJob::call();
    else if (documentOperation == (int)cOpSendDocument)
        laterDocument();
}

void IppCreateJob::laterDocument()
{
    if (document_ == nullptr || !document_->documentReady())
        return;
    uint8_t *data = nullptr;
    int n = document_->read(&data);
    free(data);
    if (n > cLaterDocumentRead)
        n = cLaterDocumentRead;
    if (n != 0 || lastDocument == 0) {
        setOpStatusCode(cStatusMultipleDocuments);
        setReason(jobStateReasons, "job-data-insufficient");
        abort();
        return;
    }
    setReason(jobStateReasons, "job-completed-successfully");
    if (faxOut)
        changeState(eIppJobCompleted);
    else
        close();
}

void IppCreateJob::changeState(int32_t newState)
{
    // Every end path gives the timer back (the printer's own cancel and abort too).
    if (newState == eIppJobCanceled || newState == eIppJobAborted)
        dropTimer();
    if (!faxOut || newState != eIppJobCompleted) {
        IppJob::changeState(newState);
        return;
    }
    documentOperation = 0;
    documentReceived = 0;
    if (lastDocument != 0) {
        IppJob::changeState(newState);
        return;
    }
    IppJob::changeState(connType != 0 ? eIppJobPending : eIppJobProcessing);
    setReason(jobStateReasons, "job-data-insufficient");
}

void IppCreateJob::close()
{
    if (documentOperation != (int)cOpSendDocument && documentOperation != (int)cOpSendUri) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WRONG OP ID = %d", documentOperation);
        return;
    }
    IppJob::close();
    reInitCreateJobOp();
}

void IppCreateJob::reInitCreateJobOp()
{
    if (state == eIppJobCompleted) {
        documentOperation = 0;
        documentReceived = 0;
    }
    if (state == eIppJobCompleted && lastDocument == 0) {
        // The job waits for its next document.
        state = connType != 0 ? eIppJobPending : eIppJobProcessing;
        setReason(jobStateReasons, "job-data-insufficient");
        if (cjTimer != nullptr && timerPipeIndex >= 0)
            cjTimer->resetTimer(cDocumentWait);
        document_ = nullptr;
        closed = false;
        return;
    }
    if (!faxOut && state == eIppJobCompleted)
        setReason(jobStateReasons, "job-completed-successfully");
    dropTimer();
    document_ = nullptr;
}

void IppCreateJob::abort()
{
    if (documentReceived != 0) {
        if (documentOperation == (int)cOpSendDocument || documentOperation == (int)cOpSendUri)
            IppJob::abort();
        else
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WRONG OP ID = %d", documentOperation);
    } else if (!closed) {
        closed = true;
        setCompletionTimes();
        changeState(eIppJobAborted);
        setReason(jobStateReasons, "job-data-insufficient");
        IppPrintUri::releaseResources();
    }
    dropTimer();
}

int IppCreateJob::cancelJob(IppOpCancelJob &op)
{
    int r = -1;
    if (documentReceived != 0) {
        if (documentOperation == (int)cOpSendDocument || documentOperation == (int)cOpSendUri)
            r = IppJob::cancelJob(op);
    } else if (!closed) {
        closed = true;
        setCompletionTimes();
        IppPrintUri::releaseResources();
        setReason(jobStateReasons, "job-canceled-by-user");
        changeState(eIppJobCanceled);
    }
    dropTimer();
    return r;
}

void IppCreateJob::releaseResources()
{
    if (documentOperation == (int)cOpSendDocument && lastDocument == 0 && state != eIppJobAborted &&
        state != eIppJobCanceled)
        IppJob::releaseResources();
    else
        IppPrintUri::releaseResources();
}
