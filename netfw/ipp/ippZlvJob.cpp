// The priority job: the job of a Print-Job or Print-URI in priority mode, on the printer's
// priority channel.
#include <stdio.h>

#include "ippJob.h"
#include "ippOperation.h"
#include "ippPrinter.h"

namespace {
constexpr uint32_t cOpPrintJob = 2, cOpPrintUri = 3;
} // namespace

IppZlvJob::IppZlvJob(IppPrinter &p, IppOpValidateJob &op) : IppPrintUri(p, op) { whichPrintUri = 2; }

IppZlvJob::~IppZlvJob() = default;

void IppZlvJob::call()
{
    if (opId == cOpPrintUri)
        IppPrintUri::call();
    else if (opId == cOpPrintJob)
        IppJob::call();
}

int IppZlvJob::cancelJob(IppOpCancelJob &op)
{
    if (opId != cOpPrintJob && opId != cOpPrintUri)
        return -1;
    return IppJob::cancelJob(op);
}

int IppZlvJob::getAttributes(uint32_t mask, jobs &record)
{
    if (opId == cOpPrintUri)
        return IppPrintUri::getAttributes(mask, record);
    if (opId == cOpPrintJob)
        return IppJob::getAttributes(mask, record);
    return 0;
}

void IppZlvJob::abort()
{
    if (opId == cOpPrintJob || opId == cOpPrintUri)
        IppJob::abort();
}

uint32_t IppZlvJob::getSupportedJobAttributes()
{
    return opId == cOpPrintUri ? IppPrintUri::getSupportedJobAttributes() : IppJob::getSupportedJobAttributes();
}

void IppZlvJob::close()
{
    if (opId == cOpPrintJob || opId == cOpPrintUri)
        IppJob::close();
}

void IppZlvJob::getVUDEName(char *name, size_t size)
{
    snprintf(name, size, cVUDE_APP_PRIORITY_FD_NAME, (int)printer.getIndex());
}

int IppZlvJob::zlvPrintJob(IppOpValidateJob &op)
{
    char name[32];
    getVUDEName(name, sizeof name);
    return printJobOn(op, name);
}

int IppZlvJob::zlvPrintUri(IppOpValidateJob &op) { return printUri(op); }
