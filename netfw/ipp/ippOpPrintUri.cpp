// Print-URI: the Validate-Job rules and the document-uri, the cloud connector's notifier for
// the loopback client, the printer's admission, and the answer at once.
#include <string.h>

#include "ippOpDebug.h"
#include "ippOpSubmit.h"
#include "pellorLib.h"

int IppOpPrintUri::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    if (!request->supplies("document-uri")) {
        IPP_OP_DEBUG(0x40000, "ERROR - Document-uri is not present");
        recordStatus(cIppStatusBadRequest);
        return cIppErrorValidation;
    }
    if (!ippDocumentUriSchemeOk(request->rec.documentUri)) {
        IPP_OP_DEBUG(0x40000, "reference-uri-schemes not supported");
        recordStatus(cIppStatusUriScheme);
        return cIppErrorValidation;
    }
    return cIppSuccess;
}

void IppOpPrintUri::beforeAdmission()
{
    // Jobs of the cloud connector come over the loopback interface.
    if (strcmp(connection.address.client, "127.0.0.1") == 0 && PellorMgrPrintURINotifyCallbackPtr != nullptr)
        PellorMgrPrintURINotifyCallbackPtr(request->rec.documentUri);
}

int IppOpPrintUri::admit()
{
    int r = printer.printUri(*this, &printUriJob);
    job = printUriJob;
    return r;
}

void IppOpPrintUri::refusedLine(int result) { IPP_OP_DEBUG(0x40000, "IPP_SERVER_ERROR_BUSY - status : %d", result); }

void IppOpPrintUri::abort()
{
    IPP_OP_DEBUG(0x40000, "Abort print-uri job");
    abortJob();
}
