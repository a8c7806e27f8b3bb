// The priority operations: Hold-New-Job, Release-New-Job and the priority Print-Job and
// Print-URI, each proven by the printer's UI context id.
#include <string.h>

#include "ippJob.h"
#include "ippOpDebug.h"
#include "ippOpSubmit.h"
#include "ippPrintService.h"
#include "ippPrinter.h"

namespace {

constexpr uint32_t cStatusNotAuthenticated = 0x0402;
// Upper bound of the comparison; characters past the 255th do not count.
constexpr int cCookieLength = 255;

// The cookie's presence and the context check: 0, or the failure with
// its status recorded.
int checkCookie(IppOpValidateJob &op, IppRequest &request, IppPrinter &printer)
{
    // Presence comes first, so the service is not queried for a request that carries no cookie.
    if (!request.supplies("priority-print-auth-cookie")) {
        op.recordStatus(cIppStatusBadRequest);
        return -9;
    }
    if (!ippPriorityContextCheck(printer, request.rec.priorityPrintAuthCookie)) {
        op.recordStatus(cStatusNotAuthenticated);
        return cIppErrorValidation;
    }
    return cIppSuccess;
}

} // namespace

// Asks the service for the current id on each call, so no cached id can go stale. Besides giving
// the verdict, it may clear printer.priorityMode.
bool ippPriorityContextCheck(IppPrinter &printer, const char *cookie)
{
    PrintServiceIppContextId client;
    const wsNode *n = client.getElement("ipp:UIContextId", '^');
    // The service answered without a context id (or an empty one).
    bool empty = n == nullptr || n->value == nullptr || n->value[0] == 0;
    // An empty result has two meanings. Without a 200 the service gave no usable answer, so the
    // cookie is refused but priorityMode stays; with a 200 the session is over and the flag is
    // cleared.
    if (empty && client.httpResponse != 200)
        return false;
    if (empty) {
        // The printer's priority session has ended.
        printer.priorityMode = 0;
        return false;
    }
    // n is not null here, as the empty cases have returned. The comparison includes the
    // terminator, so "abc" does not match "abcd".
    return strncmp(n->value, cookie, cCookieLength) == 0;
}

/* ---- Hold-New-Job */

int IppOpHoldNewJob::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    // checkCookie tests this again, but the test is needed here too: a request without a cookie
    // must not reach the step below, which can clear priorityMode.
    if (!request->supplies("priority-print-auth-cookie")) {
        recordStatus(cIppStatusBadRequest);
        return -9;
    }
    // The local flag may outlive the session, so it is confirmed with the service. Status 1 means
    // another hold is active and the request is refused as busy; otherwise the flag is dropped and
    // the request goes on.
    if (printer.priorityMode != 0) {
        PrintServiceIppPriorityMode client;
        int status = 0;
        client.getPriorityModeStatus(&status);
        if (status == 1) {
            recordStatus(cIppStatusBusy);
            return -5;
        }
        printer.priorityMode = 0;
    }
    return checkCookie(*this, *request, printer);
}

int IppOpHoldNewJob::admit() { return printer.holdNewJob(*this, &job); }

int IppOpHoldNewJob::processOperation() { return processWithoutJob(); }

void IppOpHoldNewJob::abort() { abortJob(); }

/* ---- Release-New-Job */

int IppOpReleaseNewJob::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    return checkCookie(*this, *request, printer);
}

int IppOpReleaseNewJob::admit() { return printer.releaseNewJob(*this, &job); }

int IppOpReleaseNewJob::processOperation() { return processWithoutJob(); }

void IppOpReleaseNewJob::abort() { abortJob(); }

/* ---- the priority Print-Job */

int IppOpZlvPrintJob::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    return checkCookie(*this, *request, printer);
}

int IppOpZlvPrintJob::admit()
{
    // The printer fills a pointer of the derived type, so a local one is needed and converted to
    // job afterwards. If the printer sets none, job becomes null.
    IppZlvJob *zlv = nullptr;
    int r = printer.zlvPrintJob(*this, &zlv);
    job = zlv;
    return r;
}

void IppOpZlvPrintJob::abort()
{
    IPP_OP_DEBUG(0x20000, "Abort the Print job");
    abortJob();
}

// Passes on whether finalStateResponse succeeded, unlike the ordinary Print-Job, which returns 2
// either way.
int IppOpZlvPrintJob::jobStateChanged(IppJob &j) { return finalStateResponse(j) ? 1 : 2; }

/* ---- the priority Print-URI */

int IppOpZlvPrintUri::validateRequest()
{
    int r = IppOpValidateJob::validateRequest();
    if (r < 0)
        return r;
    // The URI is checked before the cookie, so a request with a missing or unsupported URI is
    // refused without a query to the context service.
    if (!request->supplies("document-uri")) {
        recordStatus(cIppStatusBadRequest);
        return -9;
    }
    if (!ippDocumentUriSchemeOk(request->rec.documentUri)) {
        recordStatus(cIppStatusUriScheme);
        return cIppErrorValidation;
    }
    // A print-uri-cookie with a control character is refused by the parser already.
    return checkCookie(*this, *request, printer);
}

int IppOpZlvPrintUri::admit()
{
    IppZlvJob *zlv = nullptr;
    int r = printer.zlvPrintUri(*this, &zlv);
    job = zlv;
    return r;
}

void IppOpZlvPrintUri::abort()
{
    IPP_OP_DEBUG(0x40000, "Abort print-uri job");
    abortJob();
}
