// Create-Job: a fax-out job must name its destinations; then the Validate-Job rules, the
// printer's admission, and the answer at once.
#include "ippOpDebug.h"
#include "ippOpSubmit.h"

int IppOpCreateJob::validateRequest()
{
    if (connection.getServiceType() == cIppServiceFaxOut && !request->supplies("destination-uris")) {
        IPP_OP_DEBUG(0x80000, "ERROR: Destination Uris must present for Fax job.");
        validated = 0;
        ipp_Create_Def_Rsp();
        rsp.status = cIppStatusBadRequest;
        return cIppErrorValidation;
    }
    int r = IppOpValidateJob::validateRequest();
    return r < 0 ? r : cIppSuccess;
}

int IppOpCreateJob::admit()
{
    int r = printer.createJob(*this, &createJob);
    job = createJob;
    return r;
}

void IppOpCreateJob::refusedLine(int result)
{
    IPP_OP_DEBUG(0x80000, "IppOpPrintUri::processOperation - IPP_SERVER_ERROR_BUSY - status : %d", result);
}

void IppOpCreateJob::abort()
{
    IPP_OP_DEBUG(0x80000, "Abort Create-job");
    abortJob();
}
