// The operation base, its factory and common checks, and Validate-Job with the job rules.
#include "ippOperation.h"
#include "ippOpQuery.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "ippFax.h"
#include "ippOpPrinter.h"
#include "ippOpSubmit.h"
#include "ippPrintService.h"
#include "ippUtil.h"
#include "lmLib.h"

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};

uint32_t ipp_debug_mode = 0;

namespace {

const uint32_t cDebugOperations = 0x100;
const uint32_t cDebugValidation = 0x2000000;

void debugLine(uint32_t bit, const char *format, ...) __attribute__((format(printf, 2, 3)));
void debugLine(uint32_t bit, const char *format, ...)
{
    if ((ipp_debug_mode & bit) == 0)
        return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}
#define IPP_DEBUG(bit, text, ...) debugLine(bit, "[%s:%s:%d] " text "\n", __FILE__, __func__, __LINE__, ##__VA_ARGS__)

bool listHolds(const Vector<char *> *list, const char *text)
{
    if (list == nullptr)
        return false;
    for (char **p = list->begin(); p != list->end(); p++)
        if (*p != nullptr && strcmp(*p, text) == 0)
            return true;
    return false;
}

struct FormatCode {
    const char *format;
    uint32_t code;
};
const FormatCode kFormats[] = {
    {"text/plain", 1}, {"application/postscript", 4}, {"application/vnd.qv-PCL", 8}, {"application/octet-stream", 16},
    {"image/urf", 32}, {"application/pdf", 64},       {"image/jpeg", 128},
};

} // namespace

/* ---- the request's presence bits by name */

bool IppRequest::suppliedBit(const char *name, int *word, uint32_t *mask)
{
    int row = ipp_Lookup_Attrib(name, (int)strlen(name), false);
    if (row < 0)
        return false;
    uint32_t groups = IppApp::getGrpBitmap(row);
    uint32_t bit = IppApp::getAttribBitmap(row);
    uint32_t w = ippAttribWord(bit);
    if ((groups & IPP_GRP_OPERATION) && !(groups & (IPP_GRP_JOB_TEMPLATE | IPP_GRP_JOB_DESCRIPTION))) {
        *word = 0;
        *mask = bit;
    } else if (groups & IPP_GRP_JOB_TEMPLATE) {
        *word = 6;
        *mask = bit;
    } else if ((groups & IPP_GRP_PRINTER_DEFAULT) && w < 4) {
        *word = 7 + (int)w;
        *mask = ippAttribMask(bit);
    } else if ((groups & IPP_GRP_PRINTER_SUPPORTED) && w < 4) {
        *word = 11 + (int)w;
        *mask = ippAttribMask(bit);
    } else if ((groups & IPP_GRP_KEYWORD) == IPP_GRP_KEYWORD) {
        return false;
    } else if (groups & IPP_GRP_JOB_DESCRIPTION) {
        *word = 1;
        *mask = bit;
    } else if ((groups & IPP_GRP_PRINTER_DESCRIPTION) && w < 4) {
        *word = 2 + (int)w;
        *mask = ippAttribMask(bit);
    } else {
        return false;
    }
    return *mask != 0;
}

bool IppRequest::supplies(const char *name) const
{
    int word;
    uint32_t mask;
    return suppliedBit(name, &word, &mask) && (supplied[word] & mask) == mask;
}

void IppRequest::clearSupplied(const char *name)
{
    int word;
    uint32_t mask;
    if (suppliedBit(name, &word, &mask))
        supplied[word] &= ~mask;
}

/* ---- responses */

int IppResponse::built(int result)
{
    if (connection_ != nullptr)
        connection_->responseBuilt();
    return result;
}

int IppResponse::build(const IppRequest &request, uint32_t status)
{
    builds_++;
    return built(encoder_.buildError(request, (uint16_t)status));
}

int IppResponse::build(IppOpValidateJob &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    uint32_t unsuppOp = *op.getUnsupp_op_attribs(), unsuppJob = *op.getUnsupp_job_attribs(),
             unsuppTemplate = *op.getUnsupp_job_tem_attribs();
    if (op.validated == 1 && (unsuppOp | unsuppJob | unsuppTemplate) != 0) {
        const name_t &name = op.getReq().rec.jobName;
        encoder_.ipp_Bld_Delim_Tag(0x05);
        encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_OPERATION, unsuppOp, op.getCompression(), name);
        encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_JOB_DESCRIPTION, unsuppJob, op.getCompression(), name);
        encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_JOB_TEMPLATE, unsuppTemplate, op.getCompression(), name);
    }
    return built(encoder_.finish(rsp));
}

/* ---- the connection's part */

void IppConnection::setIppServiceType(const char *url)
{
    serviceType_ = url != nullptr && strncmp(url, "/ipp/faxout", 11) == 0 ? cIppServiceFaxOut : cIppServicePrint;
}

void IppConnection::requestCompleted()
{
    completed_ = true;
    if (request_.state() == eIppReqRefusing) {
        response_.build(request_, request_.responseStatus());
        return;
    }
    IppPrinter *printer = nullptr;
    if (request_.supplies("printer-uri")) {
        printer = application_.getPrinter(request_.rec.printerUri, &address);
        if (printer == nullptr) {
            response_.build(request_, cIppStatusNotFound);
            return;
        }
    } else if (request_.supplies("job-uri")) {
        printer = application_.getPrinter(request_.rec.jobUri, &address);
        if (printer == nullptr) {
            response_.build(request_, cIppStatusBadRequest);
            return;
        }
    } else {
        response_.build(request_, cIppStatusBadRequest);
        return;
    }
    operation_ = IppOperation::create(application_, *this, *printer);
    if (operation_ == nullptr) {
        response_.build(request_, cIppStatusOperationNotSupported);
        return;
    }
    operation_->processOperation();
}

/* ---- the operation base */

IppOperation::IppOperation(IppApp &app, IppConnection &conn, IppPrinter &p)
    : application(app),
      request(&conn.getRequest()),
      response(&conn.getResponse()),
      connection(conn),
      printer(p),
      faxAttributes(p.fax)
{}

IppOperation *IppOperation::create(IppApp &application, IppConnection &connection, IppPrinter &printer)
{
    IppRequest &request = connection.getRequest();
    uint32_t id = request.operationId;
    // The fax-out service takes no document by reference, and nothing before its description
    // exists.
    if (connection.getServiceType() == cIppServiceFaxOut) {
        if (id == 3 || id == 7) {
            IPP_DEBUG(cDebugOperations, "Print/send URI operation not available for FaxOut");
            return nullptr;
        }
        if (printer.fax == nullptr)
            return nullptr;
        printer.fax->update();
    }
    // The printer operations carry no job ticket.
    if (id == 0x000B || id == 0x003C) {
        IppOperation *printerOp = nullptr;
        if (id == 0x000B)
            printerOp = new IppOpGetPrinterAttrib(application, connection, printer);
        else
            printerOp = new IppOpIdentifyPrinter(application, connection, printer);
        if (printerOp == nullptr)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        return printerOp;
    }
    IppOpValidateJob *op = nullptr;
    IppOperation *query = nullptr;
    switch (id) {
    case 8: query = new IppOpCancelJob(application, connection, printer); break;
    case 9: query = new IppOpGetJobAttrib(application, connection, printer); break;
    case 10: query = new IppOpGetJobs(application, connection, printer); break;
    default: break;
    }
    if (id >= 8 && id <= 10) {
        if (query == nullptr)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        return query;
    }
    switch (id) {
    case 2:
    case 3: {
        uint32_t priority = 0;
        if (request.supplies("priority-print-auth-cookie")) {
            PrintServiceIppPriorityMode client;
            int status = 0;
            bool asked = client.getPriorityModeStatus(&status) == 0;
            if (asked && status == 1)
                priority = 1;
            else {
                if (id == 2)
                    IPP_DEBUG(cDebugOperations,
                              "Context id present in job but priority mode not set, hence treating it as a "
                              "normal print job");
                else
                    IPP_DEBUG(cDebugOperations,
                              "Context id present in job but priority mode not set, hence treating it as a "
                              "normal print-uri job");
                request.clearSupplied("priority-print-auth-cookie");
                priority = asked ? 2 : 0;
            }
        }
        if (priority == 1 && id == 2)
            op = new IppOpZlvPrintJob(application, connection, printer);
        else if (priority == 1)
            op = new IppOpZlvPrintUri(application, connection, printer);
        else if (id == 2)
            op = new IppOpPrintJob(application, connection, printer);
        else
            op = new IppOpPrintUri(application, connection, printer);
        if (op != nullptr)
            op->priority = priority;
        break;
    }
    case 4: op = new IppOpValidateJob(application, connection, printer); break;
    case 5: op = new IppOpCreateJob(application, connection, printer); break;
    case 6: op = new IppOpSendDocument(application, connection, printer); break;
    case 7: op = new IppOpSendUri(application, connection, printer); break;
    case 0x4029: op = new IppOpHoldNewJob(application, connection, printer); break;
    case 0x402A: op = new IppOpReleaseNewJob(application, connection, printer); break;
    default: return nullptr;
    }
    if (op != nullptr && op->getTicket() == nullptr) {
        delete op;
        op = nullptr;
    }
    if (op == nullptr)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
    return op;
}

void IppOperation::remove(IppOperation *operation) { delete operation; }

void IppOperation::recordStatus(uint32_t status)
{
    if (rsp.status < 3)
        rsp.status = status;
}

ipp_rsp IppOperation::responseHeader() const
{
    ipp_rsp r;
    r.versionMajor = rsp.versionMajor;
    r.versionMinor = rsp.versionMinor;
    r.status = rsp.status;
    r.requestId = rsp.requestId;
    r.charset = rsp.charset;
    return r;
}

void IppOperation::ipp_Create_Def_Rsp()
{
    rsp.versionMajor = request->versionMajor;
    rsp.versionMinor = request->versionMinor;
    rsp.operationId = request->operationId;
    rsp.requestId = request->requestId;
    rsp.status = cIppStatusOk;
    rsp.charset = cIppCharsetUsAscii;
}

int IppOperation::validateRequest()
{
    ipp_Create_Def_Rsp();
    const IppRequestRecord &rec = request->rec;
    if (!request->supplies("attributes-charset")) {
        rsp.status = cIppStatusBadRequest;
        rsp.charset = 0;
        return cIppErrorValidation;
    }
    if (strcmp(rec.attributesCharset, "utf-8") == 0) {
        rsp.charset = cIppCharsetUtf8;
    } else if (strcmp(rec.attributesCharset, "us-ascii") == 0) {
        rsp.charset = cIppCharsetUsAscii;
    } else {
        rsp.status = cIppStatusCharset;
        rsp.charset = 0;
        return cIppErrorValidation;
    }
    if (!request->supplies("attributes-natural-language") || rec.attributesNaturalLanguage[0] == 0) {
        rsp.status = cIppStatusBadRequest;
        return cIppErrorValidation;
    }
    if (rsp.charset == cIppCharsetUtf8) {
        const name_t *names[2] = {&rec.jobName, &rec.requestingUserName};
        const char *attribute[2] = {"job-name", "requesting-user-name"};
        for (int k = 0; k < 2; k++) {
            int length = names[k]->length > sizeof names[k]->text ? (int)sizeof names[k]->text : (int)names[k]->length;
            if (request->supplies(attribute[k]) &&
                ipp_Chk_Utf8_Value((const unsigned char *)names[k]->text, length) != 1) {
                rsp.status = cIppStatusBadRequest;
                return cIppErrorValidation;
            }
        }
    }
    if ((rsp.versionMajor == 0 && rsp.versionMinor == 0) || rsp.versionMajor >= 3) {
        rsp.status = cIppStatusVersion;
        return cIppErrorValidation;
    }
    if ((int32_t)rsp.requestId <= 0) {
        rsp.status = cIppStatusBadRequest;
        return cIppErrorValidation;
    }
    return cIppSuccess;
}

int IppOperation::ipp_Doc_Format_Check()
{
    if (!request->supplies("document-format")) {
        documentFormatCode = 16;
        return cIppSuccess;
    }
    const char *format = request->rec.documentFormat;
    IPP_DEBUG(cDebugOperations, "Document-format = %s", format);
    const bool fax = connection.getServiceType() == cIppServiceFaxOut && faxAttributes != nullptr;
    if (!listHolds(fax ? faxAttributes->pDocFormatSupp : printer.pDocFormatSupp, format)) {
        recordStatus(cIppStatusDocumentFormat);
        return cIppErrorValidation;
    }
    documentFormatCode = 0;
    for (const FormatCode &f : kFormats)
        if (strcmp(f.format, format) == 0)
            documentFormatCode = f.code;
    return cIppSuccess;
}

int IppOperation::ipp_Validate_Job_Uri()
{
    const IppRequestRecord &rec = request->rec;
    if (request->supplies("job-uri")) {
        if (request->supplies("job-id") || request->supplies("printer-uri")) {
            recordStatus(cIppStatusBadRequest);
            return cIppErrorValidation;
        }
        char port[16];
        int n = snprintf(port, sizeof port, "/ipp/port%1d", (int)(printer.getIndex() + 1));
        size_t length = strnlen(rec.jobUri, sizeof rec.jobUri);
        if (length > (size_t)n && strstr(rec.jobUri, port) != nullptr)
            return cIppSuccess;
        if (printer.getIndex() != 0) {
            recordStatus(cIppStatusNotFound);
            return cIppErrorValidation;
        }
        return cIppSuccess; // the job lookup decides
    }
    if (!request->supplies("job-id") || !request->supplies("printer-uri") || rec.jobId < 1) {
        recordStatus(cIppStatusBadRequest);
        return cIppErrorValidation;
    }
    return cIppSuccess;
}

/* ---- Validate-Job */

IppOpValidateJob::IppOpValidateJob(IppApp &app, IppConnection &conn, IppPrinter &p)
    : IppOperation(app, conn, p), ticket(new IppJobTicket(p))
{
    if (ticket != nullptr && !ticket->ready()) {
        delete ticket;
        ticket = nullptr;
    }
}

IppOpValidateJob::~IppOpValidateJob() { delete ticket; }

int IppOpValidateJob::processOperation()
{
    if (validateRequest() != cIppSuccess)
        IPP_DEBUG(cDebugValidation, "ERROR: Validation Failed");
    response->build(*this);
    return 0;
}

int IppOpValidateJob::CheckCompression()
{
    const char *value = request->rec.compression;
    if (!request->supplies("compression") || strcmp(value, "none") == 0)
        return cIppSuccess;
    if (request->versionMajor == 1 && request->versionMinor == 0) {
        char *text = getCompression();
        size_t n = strnlen(value, 63);
        memcpy(text, value, n);
        text[n] = 0;
        int word;
        uint32_t mask;
        if (IppRequest::suppliedBit("compression", &word, &mask))
            *getUnsupp_op_attribs() |= mask;
        recordStatus(cIppStatusAttributes);
        return cIppErrorValidation;
    }
    recordStatus(cIppStatusCompression);
    return cIppErrorValidation;
}

int IppOpValidateJob::validateRequest()
{
    validated = 0;
    int r = IppOperation::validateRequest();
    if (r != cIppSuccess)
        return r;
    validated = 1;
    if (ipp_Doc_Format_Check() != cIppSuccess)
        return cIppErrorValidation;
    IppJobTicket::IppJobTicketStruct &t = *ticket->ticket;
    t.documentFormat = (int32_t)documentFormatCode;
    if (CheckCompression() != cIppSuccess)
        return cIppErrorValidation;
    const IppRequestRecord &rec = request->rec;
    auto fail = [this]() {
        rsp.status = cIppStatusBadRequest;
        return cIppErrorValidation;
    };
    if (request->supplies("ipp-attribute-fidelity")) {
        if (rec.ippAttributeFidelity > 1) {
            IPP_DEBUG(cDebugValidation, "ERROR: fidelity is neither TRUE nor FALSE");
            return fail();
        }
        t.fidelity = (int32_t)rec.ippAttributeFidelity;
    }
    if (request->supplies("job-mandatory-attributes")) {
        if (t.fidelity == 1) {
            IPP_DEBUG(cDebugValidation, "IPP fidelity is set to TRUE, Ignoring Job Mandatory");
        } else {
            int m = ticket->SetJobMandatoryAttr(request->jobMandatoryAttributes, request->supplied[6]);
            if (m == -1)
                return fail();
            if (m == -13)
                rsp.status = cIppStatusOkIgnored;
        }
    }
    if (request->supplies("output-mode") && request->supplies("print-color-mode")) {
        rsp.status = cIppStatusConflicting;
        return cIppErrorValidation;
    }
    uint32_t remaining = request->supplied[6];
    if (checkJobTemplate(remaining) != cIppSuccess)
        return cIppErrorValidation;
    *getUnsupp_job_tem_attribs() = remaining;
    int word;
    uint32_t mask;
    if (request->supplies("document-natural-language") &&
        IppRequest::suppliedBit("document-natural-language", &word, &mask))
        *getUnsupp_op_attribs() |= mask;
    for (const char *name : {"limit", "message", "my-jobs", "which-jobs", "requested-attributes"}) {
        if (request->supplies(name)) {
            IPP_DEBUG(cDebugValidation, "Bad Request");
            return fail();
        }
    }
    for (const char *name : {"job-k-octets", "job-media-sheets"}) {
        if (request->supplies(name) && IppRequest::suppliedBit(name, &word, &mask)) {
            *getUnsupp_job_attribs() |= mask;
            request->clearSupplied(name);
        }
    }
    if ((request->supplied[2] | request->supplied[3] | request->supplied[4] | request->supplied[5]) != 0) {
        IPP_DEBUG(cDebugValidation, "ERROR : printer attributes are present in print/validate job");
        recordStatus(cIppStatusBadRequest);
        return cIppErrorValidation;
    }
    if ((*getUnsupp_op_attribs() | *getUnsupp_job_attribs() | *getUnsupp_job_tem_attribs()) != 0 && rsp.status == 0)
        rsp.status = cIppStatusOkIgnored;
    if (t.fidelity != 1) {
        if (rsp.status == cIppStatusAttributes) {
            IPP_DEBUG(cDebugValidation, "Unsupported values but fidility is off");
            rsp.status = cIppStatusOkIgnored;
            return cIppSuccess;
        }
        if (rsp.status < 3)
            return cIppSuccess;
        IPP_DEBUG(cDebugValidation, "Validation error");
        return cIppErrorValidation;
    }
    if (rsp.status == 0)
        return cIppSuccess;
    if (rsp.status == 1 || rsp.status == 2)
        rsp.status = cIppStatusAttributes;
    else
        IPP_DEBUG(cDebugValidation, "Fidility is on or status is error");
    return cIppErrorValidation;
}

int IppOpValidateJob::checkJobTemplate(uint32_t &remaining)
{
    const IppRequestRecord &rec = request->rec;
    IppJobTicket::IppJobTicketStruct &t = *ticket->ticket;
    auto accept = [&remaining](const char *name) {
        int word;
        uint32_t mask;
        if (IppRequest::suppliedBit(name, &word, &mask) && word == 6)
            remaining &= ~mask;
    };
    auto fail = [this]() {
        rsp.status = cIppStatusBadRequest;
        return cIppErrorValidation;
    };
    // The fax-out service takes its destination, user name and confirmation sheet, and leaves
    // what a fax does not have unchecked.
    const bool fax = connection.getServiceType() == cIppServiceFaxOut;
    static const char *const cUncheckedForFax[] = {"finishings",
                                                   "page-ranges",
                                                   "sides",
                                                   "output-bin",
                                                   "output-mode",
                                                   "media-type",
                                                   "media-source",
                                                   "print-content-optimize",
                                                   "margins-pre-applied",
                                                   "pdf-fit-to-page",
                                                   "pclm-source-resolution",
                                                   "print-scaling",
                                                   "multiple-document-handling"};
    auto has = [this, fax](const char *name) {
        if (!request->supplies(name))
            return false;
        if (fax)
            for (const char *unchecked : cUncheckedForFax)
                if (strcmp(unchecked, name) == 0)
                    return false;
        return true;
    };
    if (fax) {
        t.fax = 1;
        if (request->supplies("requesting-user-name")) {
            const name_t &user = rec.requestingUserName;
            size_t n = user.length < sizeof user.text ? user.length : sizeof user.text;
            if (n > sizeof t.userName - 1)
                n = sizeof t.userName - 1;
            memcpy(t.userName, user.text, n);
            t.userName[n] = 0;
        }
        if (request->supplies("destination-uris")) {
            // The first destination is dialled; further ones leave the attribute unsupported
            // (ignored, or refused under fidelity).
            if (ticket->SetDestUris(rec.destinationUris) != 0) {
                if (request->furtherDestinationUris == 0)
                    accept("destination-uris");
            } else {
                // A number that cannot be dialled is refused whatever the fidelity: the job
                // would go nowhere.
                IPP_DEBUG(cDebugValidation, "Bad destination-uris");
                recordStatus(cIppStatusAttributes);
                return cIppErrorValidation;
            }
        }
        if (request->supplies("confirmation-sheet-print")) {
            t.faxConfirmation = (int32_t)rec.confirmationSheetPrint;
            accept("confirmation-sheet-print");
        }
    }

    if (has("print-content-optimize")) {
        if (strcmp(rec.printContentOptimize, "text-and-graphics") == 0 || strcmp(rec.printContentOptimize, "auto") == 0)
            accept("print-content-optimize");
        else {
            IPP_DEBUG(cDebugValidation, "Bad print-content-optimize Value");
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("margins-pre-applied")) {
        if (rec.marginsPreApplied > 1) {
            IPP_DEBUG(cDebugValidation, "ERROR: margins-pre-applied is neither TRUE nor FALSE");
            return fail();
        }
        accept("margins-pre-applied");
    }
    if (has("pdf-fit-to-page")) {
        if (rec.pdfFitToPage == 0) {
            accept("pdf-fit-to-page");
        } else if (rec.pdfFitToPage == 1) {
            IPP_DEBUG(cDebugValidation, "Bad PDF_FIT_PAGE_BIT");
            recordStatus(cIppStatusAttributes);
        } else {
            return fail();
        }
    }
    if (has("print-scaling")) {
        if (listHolds(printer.pPrintScalingSupp, rec.printScaling)) {
            ticket->SetPrintScaling(rec.printScaling);
            accept("print-scaling");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad Print Scaling Value = %s", rec.printScaling);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("copies")) {
        if (rec.copies >= 1 && (uint32_t)rec.copies <= printer.copiesSuppUpper) {
            t.copies = rec.copies;
            accept("copies");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad Copies Value = %d", rec.copies);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("finishings")) {
        if (ticket->SetFinishings(request->finishings) != -1)
            accept("finishings");
        else {
            IPP_DEBUG(cDebugValidation, "Bad Finishings Value");
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("sides")) {
        if (listHolds(printer.pSidesSupp, rec.sides)) {
            if (strcmp(rec.sides, "one-sided") == 0) {
                t.sides = 1;
            } else {
                t.sides = 2;
                if (strcmp(rec.sides, "two-sided-long-edge") == 0)
                    t.binding = 1;
                else if (strcmp(rec.sides, "two-sided-short-edge") == 0)
                    t.binding = 2;
            }
            accept("sides");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad sides value = %s", rec.sides);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("orientation-requested")) {
        bool ok = false;
        for (int32_t v : printer.orientationSupp)
            ok |= v == rec.orientationRequested;
        if (ok) {
            t.orientation = rec.orientationRequested;
            accept("orientation-requested");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad orientation-requested value = %d", rec.orientationRequested);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("media")) {
        if (ticket->SetMediaSize(rec.media, -1, -1, 0) == 0)
            accept("media");
        else {
            IPP_DEBUG(cDebugValidation, "Bad Media value = %s", rec.media);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("media-type")) {
        if (ticket->SetMediaType(rec.mediaType, 0) == 0)
            accept("media-type");
        else {
            IPP_DEBUG(cDebugValidation, "Bad Media-type value = %s", rec.mediaType);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("media-source")) {
        if (ticket->SetMediaSource(rec.mediaSource, 0) == 0)
            accept("media-source");
        else {
            IPP_DEBUG(cDebugValidation, "Bad Media-source value = %s", rec.mediaSource);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("print-quality")) {
        bool ok = false;
        for (int32_t v : printer.printQualitySupp)
            ok |= v != 0 && v == rec.printQuality;
        if (ok) {
            t.printQuality = rec.printQuality;
            accept("print-quality");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad print-quality value = %d", rec.printQuality);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("printer-resolution") || has("pclm-source-resolution")) {
        const IppResolution &r = rec.resolution;
        bool ok = false;
        for (const IppResolutionSupp &s : printer.resolutionSupp)
            ok |= s.crossFeed != 0 && s.feed != 0 && s.crossFeed == r.x && s.feed == r.y;
        if (ok && r.units == 3) {
            t.resolution = r.x;
            accept("printer-resolution");
            accept("pclm-source-resolution");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad resolution value, cross = %d, feed = %d, units =%d", r.x, r.y, r.units);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("output-bin")) {
        if (listHolds(printer.pOutputBinSupp, rec.outputBin)) {
            ticket->SetOutputBin(rec.outputBin);
            accept("output-bin");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad Output-bin value = %s", rec.outputBin);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("overrides")) {
        if (documentFormatCode != 64) {
            IPP_DEBUG(cDebugValidation, "Error: Only PDF documents are supported for overrides-col");
            return fail();
        }
        if (ticket->SetOverrides(request->overrides) != 1) {
            IPP_DEBUG(cDebugValidation, "Invalid overrides-col");
            return fail();
        }
        accept("overrides");
    }
    if (has("media-col")) {
        if (ticket->SetMediaCol(rec.mediaCol, 0) == 1)
            accept("media-col");
        else {
            IPP_DEBUG(cDebugValidation, "Invalid media-col");
            recordStatus(cIppStatusAttributes);
        }
    }
    const char *const modes[2] = {"output-mode", "print-color-mode"};
    const char *const values[2] = {rec.outputMode, rec.printColorMode};
    for (int k = 0; k < 2; k++) {
        if (!has(modes[k]))
            continue;
        bool ok = false;
        for (const char *m : printer.colorModeSupp)
            ok |= m[0] != 0 && strcmp(m, values[k]) == 0;
        if (ok) {
            if (strcmp(values[k], "color") == 0)
                t.colorMode = 2;
            else if (strcmp(values[k], "monochrome") == 0 || strcmp(values[k], "auto-monochrome") == 0)
                t.colorMode = 1;
            accept(modes[k]);
        } else {
            if (k == 0)
                IPP_DEBUG(cDebugValidation, "Bad ouput mode value = %s", values[k]);
            else
                IPP_DEBUG(cDebugValidation, "Bad print color mode value = %s", values[k]);
            recordStatus(cIppStatusAttributes);
        }
    }
    if (has("job-impressions")) {
        if (rec.jobImpressions < 0)
            return fail();
        t.jobImpressions = rec.jobImpressions;
    }
    if (has("page-ranges")) {
        if (ticket->SetPageRanges(request->pageRanges) == -1) {
            IPP_DEBUG(cDebugValidation, "Bad page ranges value");
            return fail();
        }
        accept("page-ranges");
    }
    if (has("multiple-document-handling")) {
        if (strcmp(rec.multipleDocumentHandling, "separate-documents-uncollated-copies") == 0) {
            t.collate = 0;
            accept("multiple-document-handling");
        } else if (strcmp(rec.multipleDocumentHandling, "separate-documents-collated-copies") == 0) {
            t.collate = 1;
            accept("multiple-document-handling");
        } else {
            IPP_DEBUG(cDebugValidation, "Bad multi document handling value");
            recordStatus(cIppStatusAttributes);
        }
    }
    return cIppSuccess;
}
