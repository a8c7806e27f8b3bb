// Print-Job: the Validate-Job rules, the printer's admission, and the answer once the job has
// taken the document.
#include "ippOpDebug.h"
#include "ippOpSubmit.h"

int IppOpPrintJob::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    return r < 0 ? r : cIppSuccess;
}

int IppOpPrintJob::admit() { return printer.printJob(*this, &job); }

void IppOpPrintJob::abort()
{
    IPP_OP_DEBUG(0x20000, "Abort the Print job");
    abortJob();
}

int IppOpPrintJob::jobStateChanged(IppJob &j)
{
    finalStateResponse(j);
    return 2;
}
