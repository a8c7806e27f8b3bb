// The WS-Print handlers the generated schema code calls, forwarded to the connected service,
// and the request dispatchers of each service's own requests.
#include "wsPrintOps.h"

namespace {

const WsPrintOps *g_ops;

} // namespace

extern "C" {

void wsPrintConnect(const WsPrintOps *ops) { g_ops = ops; }

int ws_print_service_serve_request(struct soap *soap)
{
    (void)soap_peek_element(soap);
    static const struct {
        const char *tag;
        int (*serve)(struct soap *);
    } kRequests[] = {
        {"wprt:CreatePrintJobRequest", soap_serve___wprt__CreatePrintJob},
        {"wprt:CancelJobRequest", soap_serve___wprt__CancelJob},
        {"wprt:SetEventRateRequest", soap_serve___wprt__SetEventRate},
        {"wprt:AddDocumentRequest", soap_serve___wprt__AddDocument},
        {"wprt:GetPrinterElementsRequest", soap_serve___wprt__GetPrinterElements},
        {"wprt:GetJobElementsRequest", soap_serve___wprt__GetJobElements},
        {"wprt:GetActiveJobsRequest", soap_serve___wprt__GetActiveJobs},
        {"wprt:GetJobHistoryRequest", soap_serve___wprt__GetJobHistory},
        {"wprt:SendDocumentRequest", soap_serve___wprt__SendDocument},
    };
    for (const auto &r : kRequests)
        if (!soap_match_tag(soap, soap->tag, r.tag))
            return r.serve(soap);
    return soap->error = SOAP_NO_METHOD;
}

int ws_eventing_serve_request(struct soap *soap)
{
    (void)soap_peek_element(soap);
    static const struct {
        const char *tag;
        int (*serve)(struct soap *);
    } kRequests[] = {
        {"wse:Subscribe", soap_serve___wse__Subscribe},
        {"wse:Renew", soap_serve___wse__Renew},
        {"wse:GetStatus", soap_serve___wse__GetStatus},
        {"wse:Unsubscribe", soap_serve___wse__Unsubscribe},
        {"wse:SubscriptionEnd", soap_serve___wse__SubscriptionEnd},
        {"UNS1:SendEvent", soap_serve___wse__SendEvent},
    };
    for (const auto &r : kRequests)
        if (!soap_match_tag(soap, soap->tag, r.tag))
            return r.serve(soap);
    return soap->error = SOAP_NO_METHOD;
}

} // extern "C"

#define WS_PRINT_FORWARD(name, member, Request, Response)                           \
    int name(struct soap *soap, struct Request *request, struct Response *response) \
    {                                                                               \
        if (g_ops == nullptr || g_ops->member == nullptr)                           \
            return soap->error = SOAP_NO_METHOD;                                    \
        return g_ops->member(soap, request, response);                              \
    }

WS_PRINT_FORWARD(__wprt__CreatePrintJob, createPrintJob, _wprt__CreatePrintJobRequest, _wprt__CreatePrintJobResponse)
WS_PRINT_FORWARD(__wprt__CancelJob, cancelJob, _wprt__CancelJobRequest, _wprt__CancelJobResponse)
WS_PRINT_FORWARD(__wprt__SetEventRate, setEventRate, _wprt__SetEventRateRequest, _wprt__SetEventRateResponse)
WS_PRINT_FORWARD(__wprt__AddDocument, addDocument, _wprt__AddDocumentRequest, _wprt__AddDocumentResponse)
WS_PRINT_FORWARD(__wprt__GetPrinterElements, getPrinterElements, _wprt__GetPrinterElementsRequest,
                 _wprt__GetPrinterElementsResponse)
WS_PRINT_FORWARD(__wprt__GetJobElements, getJobElements, _wprt__GetJobElementsRequest, _wprt__GetJobElementsResponse)
WS_PRINT_FORWARD(__wprt__GetActiveJobs, getActiveJobs, _wprt__GetActiveJobsRequest, _wprt__GetActiveJobsResponse)
WS_PRINT_FORWARD(__wprt__GetJobHistory, getJobHistory, _wprt__GetJobHistoryRequest, _wprt__GetJobHistoryResponse)
WS_PRINT_FORWARD(__wprt__SendDocument, sendDocument, _wprt__SendDocumentRequest, _wprt__SendDocumentResponse)
