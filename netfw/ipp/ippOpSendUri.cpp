// Send-URI: the Validate-Job rules, last-document before document-uri, the Create-Job job the
// printer finds, and the answer at once.
#include "ippOpDebug.h"
#include "ippOpSubmit.h"

int IppOpSendUri::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    if (!request->supplies("last-document")) {
        IPP_OP_DEBUG(0x40000, "ERROR - Last-Document is not present");
        recordStatus(cIppStatusBadRequest);
        return cIppErrorValidation;
    }
    if (!request->supplies("document-uri")) {
        IPP_OP_DEBUG(0x100000, "ERROR - Document-uri is not present");
        recordStatus(cIppStatusBadRequest);
        return cIppErrorValidation;
    }
    if (!ippDocumentUriSchemeOk(request->rec.documentUri)) {
        IPP_OP_DEBUG(0x100000, "reference-uri-schemes not supported");
        recordStatus(cIppStatusUriScheme);
        return cIppErrorValidation;
    }
    return cIppSuccess;
}

int IppOpSendUri::admit()
{
    int r = printer.sendUri(*this, &createJob);
    job = createJob;
    return r;
}

void IppOpSendUri::refusedLine(int result) { IPP_OP_DEBUG(0x100000, "IPP_SERVER_ERROR_BUSY - status : %d", result); }

void IppOpSendUri::abort()
{
    IPP_OP_DEBUG(0x100000, "Abort Send-Uri job");
    abortJob();
}
