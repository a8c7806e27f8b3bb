// The document operations of a job that takes none.
#include "ippJob.h"

#include "ippOperation.h"

int IppJob::sendDocument(IppOperation &operation)
{
    operation.rsp.status = cIppStatusOperationNotSupported;
    return -12;
}

int IppJob::sendUri(IppOperation &operation)
{
    operation.rsp.status = cIppStatusOperationNotSupported;
    return -12;
}
