// Cancel-Job, Get-Job-Attributes and Get-Jobs: their checks, the job lookup and selection,
// the attribute mask and the charset rule.
#include <string.h>

#include "ippOpDebug.h"
#include "ippOpQuery.h"

namespace {

constexpr uint32_t cDebugGetJobs = 0x1000;
constexpr uint32_t cDebugGetJobAttrib = 0x2000;

// The operation attributes a job query must not carry, as a list of names.
const char *const cNotForQueries[] = {
    "compression",  "document-format",        "document-name", "document-natural-language",
    "document-uri", "ipp-attribute-fidelity", "last-document"};

bool suppliesAny(const IppRequest &r, const char *const *names, int count)
{
    for (int k = 0; k < count; k++)
        if (r.supplies(names[k]))
            return true;
    return false;
}

// Gives the attribute's bit for unsuppOpAttribs, which describes word 0 alone. An unknown name, or
// one kept in another word, gives 0, and OR-ing that in changes nothing.
uint32_t operationBit(const char *name)
{
    int word = 0;
    uint32_t mask = 0;
    return IppRequest::suppliedBit(name, &word, &mask) && word == 0 ? mask : 0;
}

// Printer-description, job-template, printer-default or printer-"-supported" attributes
// present in the request itself.
bool suppliesPrinterOrTemplate(const IppRequest &r)
{
    // Words 0 and 1 are left out: operation attributes belong in a request, and the callers test
    // the job attributes of word 1 themselves.
    for (int w = 2; w <= 14; w++)
        if (r.supplied[w] != 0)
            return true;
    return false;
}

// requested-attributes naming an operation attribute, a printer-description, printer-default
// or printer-"-supported" attribute, or the keyword "printer-description".
bool requestsPrinterSide(const IppRequest &r)
{
    if (!r.supplies("requested-attributes"))
        return false;
    if (r.requested[0] != 0 || (r.requestedGroups & cIppRequestPrinterDescription))
        return true;
    // Word 6, the job-template attributes, may be requested of a job and is skipped. Word 1 is not
    // tested either, since it holds the job attributes these queries exist to return.
    for (int w = 2; w <= 14; w++)
        if (w != 6 && r.requested[w] != 0)
            return true;
    return false;
}

// An exact byte comparison, so case matters. Lengths are compared first, which keeps memcmp within
// both names and stops a prefix from matching.
bool sameUser(const name_t &user, const IppJob &job)
{
    const name_t &owner = job.getOriginatingUserName();
    return user.length == owner.length && memcmp(user.text, owner.text, user.length) == 0;
}

// The requesting user, or "anonymous".
name_t requestingUser(const IppRequest &r)
{
    name_t user{};
    if (r.supplies("requesting-user-name")) {
        user = r.rec.requestingUserName;
        // The text is counted, not zero-terminated, and sameUser trusts the length. The clamp
        // keeps its memcmp inside the buffer.
        if (user.length > sizeof user.text)
            user.length = sizeof user.text;
    } else {
        user.length = 9;
        memcpy(user.text, "anonymous", 9);
    }
    return user;
}

// The job the request names (job-uri, or job-id with printer-uri); the presence check of the
// remaining attributes; 0x0406 when there is none.
IppJob *findOneJob(IppOperation &op, IppRequest &r)
{
    bool byUri = r.supplies("job-uri");
    bool byId = r.supplies("job-id");
    char uri[1024];
    // Copies a full 1024 bytes, so both record fields must be at least that long. The zero in the
    // last byte ends a URI that fills the buffer.
    memcpy(uri, byUri ? r.rec.jobUri : r.rec.printerUri, sizeof uri);
    uri[sizeof uri - 1] = 0;
    int32_t id = byId ? r.rec.jobId : 0;
    // The two attributes that name the job are legitimate, so their presence bits are removed
    // before word 1 is tested for others. After this call supplies() no longer reports them, so
    // checks that need them must run earlier, as ipp_Validate_Job_Uri does.
    if (byUri)
        r.clearSupplied("job-uri");
    if (byId)
        r.clearSupplied("job-id");
    IPP_OP_DEBUG(cDebugGetJobAttrib, "GET-JOB-ATTRIB : job_uri = [%s]", uri);
    IPP_OP_DEBUG(cDebugGetJobAttrib, "GET-JOB-ATTRIB : job_id = [%d]", (int)id);
    // Recorded without returning: the lookup still runs and a job may be returned. Callers must
    // therefore look at rsp.status and not just at the pointer.
    if (r.supplied[1] != 0 || suppliesPrinterOrTemplate(r))
        op.recordStatus(cIppStatusBadRequest);
    // job-id wins when both are supplied.
    IppJob *job = byId ? op.printer.getJob((uint32_t)id) : op.printer.getJob(uri);
    if (job == nullptr) {
        IPP_OP_DEBUG(cDebugGetJobAttrib, "GET-JOB-ATTRIB: could not find job, job-id(%d), job-uri(%s)", (int)id,
                     byUri ? uri : "not-specified");
        op.recordStatus(cIppStatusNotFound);
    }
    return job;
}

// The charset rule: names the response's "us-ascii" cannot carry move to the unsupported
// attributes.
void charsetRule(IppOperation &op, uint32_t &mask, uint32_t &unsupported, const jobs &record)
{
    // Needs a record already filled for the bits in mask. With a us-ascii response and a job named
    // "Prüfung", the job-name bit leaves mask, enters unsupported, and the status becomes a
    // warning that still counts as success.
    if (op.rsp.charset != cIppCharsetUsAscii)
        return;
    if ((mask & cIppJobNameBit) && !ippNameIsAscii(record.jobName)) {
        mask &= ~cIppJobNameBit;
        unsupported |= cIppJobNameBit;
        op.recordStatus(cIppStatusOkConflicting);
    }
    if ((mask & cIppJobUserNameBit) && !ippNameIsAscii(record.originatingUserName)) {
        mask &= ~cIppJobUserNameBit;
        unsupported |= cIppJobUserNameBit;
        op.recordStatus(cIppStatusOkConflicting);
    }
}

// The first checks of an operation on one job: the request, the job's URI, then the
// attributes no query takes and those this operation refuses (a bad request).
int validateOneJobRequest(IppOperation &op, const char *const (&refused)[4])
{
    int r = op.IppOperation::validateRequest();
    if (r != cIppSuccess)
        return r;
    // Must run before findOneJob, which clears the presence bits of job-uri and job-id.
    r = op.ipp_Validate_Job_Uri();
    if (r != cIppSuccess)
        return r;
    op.validated = 1;
    // A refused attribute is recorded, yet the function still returns success, so the caller has
    // to test rsp.status later. The size of refused is checked by its type, but the 7 must be kept
    // equal to the length of cNotForQueries by hand.
    if (suppliesAny(*op.request, cNotForQueries, 7) || suppliesAny(*op.request, refused, 4))
        op.recordStatus(cIppStatusBadRequest);
    return cIppSuccess;
}

} // namespace

/* ---- Cancel-Job */

int IppOpCancelJob::validateRequestAndJob(IppJob **job)
{
    validated = 0;
    *job = nullptr;
    static const char *const cRefused[] = {"limit", "my-jobs", "requested-attributes", "which-jobs"};
    int r = validateOneJobRequest(*this, cRefused);
    if (r != cIppSuccess)
        return r;
    IppRequest &req = *request;
    // message is not an error here: it is reported back as unsupported and the cancel goes on.
    if (req.supplies("message"))
        unsuppOpAttribs |= operationBit("message");
    IppJob *found = findOneJob(*this, req);
    if (found == nullptr)
        return cIppErrorValidation;
    int32_t s = found->getState();
    // A job in one of these three final states has nothing left to cancel.
    if (s == IppJob::eIppJobCanceled || s == IppJob::eIppJobAborted || s == IppJob::eIppJobCompleted) {
        recordStatus(cIppStatusNotPossible);
        return cIppErrorValidation;
    }
    // The return value is 0 in both cases; the verdict is in rsp.status. The test after it also
    // catches a bad request recorded by the earlier checks, which did not stop the method.
    ipp_Check_User_Auth(*found);
    if (rsp.status >= 3)
        return cIppErrorValidation;
    *job = found;
    return cIppSuccess;
}

int IppOpCancelJob::ipp_Check_User_Auth(IppJob &job)
{
    if (!sameUser(requestingUser(*request), job))
        recordStatus(cIppStatusNotAuthorized);
    return 0;
}

int IppOpCancelJob::processOperation()
{
    IppJob *job = nullptr;
    // The job is cancelled before the response is built. A refused request skips the cancel and is
    // answered with the recorded status.
    if (validateRequestAndJob(&job) == cIppSuccess && job != nullptr)
        job->cancelJob(*this);
    response->build(*this);
    return 0;
}

/* ---- Get-Job-Attributes */

int IppOpGetJobAttrib::validateRequestAndJob(IppJob **job)
{
    validated = 0;
    *job = nullptr;
    static const char *const cRefused[] = {"limit", "message", "my-jobs", "which-jobs"};
    int r = validateOneJobRequest(*this, cRefused);
    if (r != cIppSuccess)
        return r;
    IppRequest &req = *request;
    if (requestsPrinterSide(req))
        recordStatus(cIppStatusBadRequest);
    IppJob *found = findOneJob(*this, req);
    // This one test covers a job that was not found, since findOneJob records that, as well as the
    // bad requests noted earlier.
    if (rsp.status > 2) {
        IPP_OP_DEBUG(cDebugGetJobAttrib, "ipp_rsp.status_code(0%x), cIppErrorValidation", (unsigned)rsp.status);
        return cIppErrorValidation;
    }
    *job = found;
    return cIppSuccess;
}

int IppOpGetJobAttrib::processOperation()
{
    IPP_OP_DEBUG(cDebugGetJobAttrib, "about to process Get-Job-Attrib request");
    IppJob *job = nullptr;
    if (validateRequestAndJob(&job) != cIppSuccess || job == nullptr) {
        response->build(*this);
        return 0;
    }
    const IppRequest &req = *request;
    uint8_t groups = req.requestedGroups;
    bool listed = req.supplies("requested-attributes");
    bool all = groups & cIppRequestAll, tmpl = groups & cIppRequestJobTemplate,
         desc = groups & cIppRequestJobDescription;
    // The full set is for "all", for "job-description", and for a request that lists nothing. A
    // list with just job-template falls through to the fetch further down.
    if (all || desc || (!listed && !tmpl)) {
        attribMask = job->getSupportedJobAttributes();
        job->getAttributes(attribMask, record);
    } else if (!tmpl) {
        IPP_OP_DEBUG(cDebugGetJobAttrib, "Start using the user supplied parameters");
        // Word 1 of the request holds the job attributes. Names the job does not support drop out,
        // and if none remains the record is not fetched.
        attribMask = req.requested[1] & job->getSupportedJobAttributes();
        if (attribMask != 0)
            job->getAttributes(attribMask, record);
    }
    if (tmpl)
        job->getAttributes(attribMask, record);
    // A request without a list gets the template attributes too; one that asks for job-description
    // alone does not.
    withTemplate = all || tmpl || !listed;
    // Comes after the fetch, because it inspects the names in record, and before build, because it
    // changes the masks.
    charsetRule(*this, attribMask, unsuppJobAttribs, record);
    response->build(*this);
    return 0;
}

/* ---- Get-Jobs */

IppOpGetJobs::IppOpGetJobs(IppApp &application, IppConnection &connection, IppPrinter &printer)
    : IppOperation(application, connection, printer), selected(new IppJobVector(10))
{}

IppOpGetJobs::~IppOpGetJobs() { delete selected; }

// Runs in two stages. All checks come first and record their faults without returning, so one test
// of rsp.status decides; then the printer's jobs are filtered into selected and cut to the
// requested window. processOperation reads the result from selected.
int IppOpGetJobs::validateRequestAndJob()
{
    validated = 0;
    int r = IppOperation::validateRequest();
    if (r != cIppSuccess) {
        IPP_OP_DEBUG(cDebugGetJobs, "validate request failed!!!");
        return r;
    }
    validated = 1;
    IppRequest &req = *request;
    const IppRequestRecord &rec = req.rec;
    bool limited = req.supplies("limit");
    // A limit below 1 is refused, so the trimming loop further down works with at least 1.
    if (limited && rec.limit < 1) {
        IPP_OP_DEBUG(cDebugGetJobs, "limit = %d", (int)rec.limit);
        recordStatus(cIppStatusBadRequest);
    }
    bool explicitWhich = false;
    // Without which-jobs the filter is the same as for "not-completed": unfinished jobs.
    if (!req.supplies("which-jobs"))
        whichJobs = 2;
    else if (strcmp(rec.whichJobs, "completed") == 0) {
        whichJobs = 1;
        explicitWhich = true;
    } else if (strcmp(rec.whichJobs, "not-completed") == 0) {
        whichJobs = 2;
        explicitWhich = true;
    } else {
        // Keeps at most 63 characters of the unknown value. The -1 does not reach the filter, as
        // the recorded status ends the method before the selection.
        snprintf(refusedWhichJobs, sizeof refusedWhichJobs, "%.63s", rec.whichJobs);
        unsuppOpAttribs |= operationBit("which-jobs");
        recordStatus(cIppStatusAttributes);
        whichJobs = -1;
        IPP_OP_DEBUG(cDebugGetJobs, "which_jobs = %d", (int)whichJobs);
    }
    bool myJobs = false;
    if (req.supplies("my-jobs")) {
        IPP_OP_DEBUG(cDebugGetJobs, "my-jobs = %d", (int)rec.myJobs);
        // The value is a boolean: 0 and 1 are valid, and 2 or more is a bad request.
        if (rec.myJobs > 1)
            recordStatus(cIppStatusBadRequest);
        myJobs = rec.myJobs == 1;
    } else
        IPP_OP_DEBUG(cDebugGetJobs, "my-jobs was not set");
    if (suppliesAny(req, cNotForQueries, 7) || req.supplies("message")) {
        IPP_OP_DEBUG(cDebugGetJobs, "!!!! BAD REQUEST !!!!");
        recordStatus(cIppStatusBadRequest);
    }
    if (req.supplied[1] != 0 || suppliesPrinterOrTemplate(req) || requestsPrinterSide(req))
        recordStatus(cIppStatusBadRequest);
    // Warnings, codes 1 and 2, pass; the faults collected above end here.
    if (rsp.status > 2) {
        IPP_OP_DEBUG(cDebugGetJobs, "!!!! returning cIppErrorValidation !!!!");
        return cIppErrorValidation;
    }
    name_t user = requestingUser(req);

    // Newest first.
    IppJobVector *list = printer.pJobVector;
    if (selected == nullptr)
        return cIppErrorValidation;
    // Walks the printer's list backwards, since new jobs are at its end. A printer without a list
    // gives an empty selection.
    if (list != nullptr)
        for (IppJob **p = list->end(); p != list->begin();) {
            IppJob *job = *--p;
            // With jobs 1 to 4 in the list and 1 and 3 finished, "completed" selects 3, 1;
            // "not-completed" or no which-jobs selects 4, 2.
            bool finished = job->getJobState() == 1;
            if (explicitWhich && whichJobs == 1) {
                if (!finished)
                    continue;
            } else if (finished)
                continue;
            if (myJobs && !sameUser(user, *job))
                continue;
            selected->append(job);
        }
    if (limited) {
        // first-index: a 1-based position in the newest-first selection.
        if (req.supplies("first-index") && rec.firstIndex > 1) {
            // With 9, 8, 7, 6, 5 selected, first-index 3 and limit 2, skip is 2, leaving 7, 6, 5,
            // and the limit then cuts this to 7, 6. The order matters: cutting first would leave
            // 9, 8 and then nothing.
            int skip = rec.firstIndex - 1;
            // Capped at the size, so erase is not called on an empty vector. An index past the end
            // gives an empty selection, not an error.
            if (skip > selected->size())
                skip = selected->size();
            for (int k = 0; k < skip; k++)
                selected->erase(selected->begin());
        }
        while (selected->size() > rec.limit)
            selected->erase(selected->end() - 1);
    }
    for (IppJob **p = selected->begin(); p != selected->end(); p++)
        IPP_OP_DEBUG(cDebugGetJobs, "job %u", (unsigned)(*p)->getJobId());
    return cIppSuccess;
}

int IppOpGetJobs::processOperation()
{
    // An empty selection is no failure: the response goes out with the status recorded so far. The
    // checks fail when selected is null, so size() is not reached then.
    if (validateRequestAndJob() != cIppSuccess || selected->size() == 0) {
        response->build(*this);
        return 0;
    }
    // The newest selected job determines the attribute mask and fills record.
    IppJob *first = (*selected)[0];
    const IppRequest &req = *request;
    uint8_t groups = req.requestedGroups;
    bool listed = req.supplies("requested-attributes");
    bool all = groups & cIppRequestAll, tmpl = groups & cIppRequestJobTemplate,
         desc = groups & cIppRequestJobDescription;
    if (all || desc) {
        attribMask = first->getSupportedJobAttributes();
        first->getAttributes(attribMask, record);
    } else if (tmpl)
        first->getAttributes(attribMask, record);
    else if (listed) {
        attribMask = req.requested[1] & first->getSupportedJobAttributes();
        if (attribMask != 0)
            first->getAttributes(attribMask, record);
    } else {
        // With nothing listed the answer is kept short: the two lowest bits of the mask, not the
        // full set that Get-Job-Attributes gives.
        attribMask = 3;
        first->getAttributes(attribMask, record);
    }
    // Unlike Get-Job-Attributes, a request without a list gets no template attributes.
    withTemplate = all || tmpl;
    charsetRule(*this, attribMask, unsuppJobAttribs, record);
    // Evaluated after charsetRule, which can clear bits of the mask. If none of the named
    // attributes is supported, the mask is 0 and, without all or job-template, this is false.
    withJobs = attribMask != 0 || all || tmpl;
    response->build(*this);
    return 0;
}
