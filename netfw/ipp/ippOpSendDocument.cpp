// Send-Document: the Validate-Job rules and last-document, the Create-Job job the printer finds,
// and the answer once the job has taken the document.
#include "ippOpDebug.h"
#include "ippOpSubmit.h"

int IppOpSendDocument::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    if (!request->supplies("last-document")) {
        IPP_OP_DEBUG(0x40000, "ERROR - Last-Document is not present");
        recordStatus(cIppStatusBadRequest);
        return cIppErrorValidation;
    }
    return cIppSuccess;
}

int IppOpSendDocument::admit()
{
    int r = printer.sendDocument(*this, &createJob);
    job = createJob;
    return r;
}

void IppOpSendDocument::refusedLine(int result) { IPP_OP_DEBUG(0x200000, "Operation status = %d", result); }

void IppOpSendDocument::abort()
{
    IPP_OP_DEBUG(0x200000, "Abort Send-Doc job");
    abortJob();
}

int IppOpSendDocument::jobStateChanged(IppJob &j) { return finalStateResponse(j) ? 1 : 2; }
