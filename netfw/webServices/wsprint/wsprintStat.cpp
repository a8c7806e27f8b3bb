// The WS-Print status service's entries: empty answers until job tracking and printer
// elements are built.
#include "wsprintInternal.h"

extern "C" {

int wsprintStatInit(void) { return 0; }
int wsprintStatActv(void) { return 0; }

} // extern "C"

int wsprintStatGetPrinterElements(struct soap *, struct _wprt__GetPrinterElementsRequest *,
                                  struct _wprt__GetPrinterElementsResponse *)
{
    return 0;
}
int wsprintStatGetJobElements(struct soap *, struct _wprt__GetJobElementsRequest *,
                              struct _wprt__GetJobElementsResponse *)
{
    return 0;
}
int wsprintStatGetActiveJobs(struct soap *, struct _wprt__GetActiveJobsRequest *, struct _wprt__GetActiveJobsResponse *)
{
    return 0;
}
int wsprintStatGetJobHistory(struct soap *, struct _wprt__GetJobHistoryRequest *, struct _wprt__GetJobHistoryResponse *)
{
    return 0;
}
