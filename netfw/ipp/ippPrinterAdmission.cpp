// The printer's admission of the job operations, as far as it goes while no job class exists:
// Send-Document and Send-URI find no Create-Job job (0x0406), a priority cookie without
// priority mode is a bad request (0x0400), and every other request finds no job to create
// (0x0501). A stand-in: the printer object's own isJobAllowed and abortJobWithCheck replace
// this file.
#include <stddef.h>

#include "ippJob.h"
#include "ippOperation.h"
#include "ippPrinter.h"

namespace {

const uint32_t cOpSendDocument = 6;
const uint32_t cOpSendUri = 7;
const uint32_t cOpHoldNewJob = 0x4029;

} // namespace

int IppPrinter::isJobAllowed(IppOperation &op, IppJob **job)
{
    *job = nullptr;
    uint32_t id = op.getReq().operationId;
    if (id == cOpSendDocument || id == cOpSendUri) {
        op.rsp.status = cIppStatusNotFound; // no Create-Job job exists
        return -8;
    }
    // Nothing switches priority mode on yet.
    if (op.getReq().supplies("priority-print-auth-cookie") && id != cOpHoldNewJob) {
        op.rsp.status = cIppStatusBadRequest;
        return -9;
    }
    op.rsp.status = cIppStatusOperationNotSupported; // no job class to create
    return -12;
}

void IppPrinter::abortJobWithCheck(IppJob *job)
{
    if (job == nullptr || pJobVector == nullptr)
        return;
    for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
        if (*p == job) {
            job->abort();
            return;
        }
}
