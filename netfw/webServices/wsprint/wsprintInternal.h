// What the WS-Print service's files share beside its public interface.
#ifndef WSPRINT_INTERNAL_H
#define WSPRINT_INTERNAL_H

#include "soapH.h"
#include "wsprint.h"

// The WS-Print namespace and the reply actions built on it.
extern const char kWprtNamespace[];
// namespace + suffix into the context's memory; null when it cannot be had.
const char *wsprintAction(struct soap *context, const char *suffix);

// The status service's answers to the four queries: 0, or -1 with the task's errno.
int wsprintStatGetPrinterElements(struct soap *, struct _wprt__GetPrinterElementsRequest *,
                                  struct _wprt__GetPrinterElementsResponse *);
int wsprintStatGetJobElements(struct soap *, struct _wprt__GetJobElementsRequest *,
                              struct _wprt__GetJobElementsResponse *);
int wsprintStatGetActiveJobs(struct soap *, struct _wprt__GetActiveJobsRequest *,
                             struct _wprt__GetActiveJobsResponse *);
int wsprintStatGetJobHistory(struct soap *, struct _wprt__GetJobHistoryRequest *,
                             struct _wprt__GetJobHistoryResponse *);

// SendDocument, served in the service task.
int wsprintSendDocument(struct soap *, struct _wprt__SendDocumentRequest *, struct _wprt__SendDocumentResponse *);

// Creates the keys of the service: 0, or -1.
int wsprintArch_createDataObjects(void);

#endif
