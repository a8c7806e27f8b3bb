/* The WS-Print operations' seam: the schema code of every service on port 3910 is generated
 * here, and the WS-Print service above connects its nine handlers when it starts. Until then
 * each operation answers the toolkit's "no method" fault. */
#ifndef WS_PRINT_OPS_H
#define WS_PRINT_OPS_H

#include "soapH.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WsPrintOps {
    int (*createPrintJob)(struct soap *, struct _wprt__CreatePrintJobRequest *, struct _wprt__CreatePrintJobResponse *);
    int (*cancelJob)(struct soap *, struct _wprt__CancelJobRequest *, struct _wprt__CancelJobResponse *);
    int (*setEventRate)(struct soap *, struct _wprt__SetEventRateRequest *, struct _wprt__SetEventRateResponse *);
    int (*addDocument)(struct soap *, struct _wprt__AddDocumentRequest *, struct _wprt__AddDocumentResponse *);
    int (*getPrinterElements)(struct soap *, struct _wprt__GetPrinterElementsRequest *,
                              struct _wprt__GetPrinterElementsResponse *);
    int (*getJobElements)(struct soap *, struct _wprt__GetJobElementsRequest *, struct _wprt__GetJobElementsResponse *);
    int (*getActiveJobs)(struct soap *, struct _wprt__GetActiveJobsRequest *, struct _wprt__GetActiveJobsResponse *);
    int (*getJobHistory)(struct soap *, struct _wprt__GetJobHistoryRequest *, struct _wprt__GetJobHistoryResponse *);
    int (*sendDocument)(struct soap *, struct _wprt__SendDocumentRequest *, struct _wprt__SendDocumentResponse *);
} WsPrintOps;

/* The table stays the caller's; null disconnects. */
void wsPrintConnect(const WsPrintOps *ops);

/* Request dispatchers by the body's first element: the nine WS-Print requests, and the
 * WS-Eventing ones; any other element is SOAP_NO_METHOD. */
int ws_print_service_serve_request(struct soap *context);
int ws_eventing_serve_request(struct soap *context);

#ifdef __cplusplus
}
#endif
#endif
