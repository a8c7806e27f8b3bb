// What the five job submission operations share: the processing frame, the answer with the
// job's attributes and the response they build.
#include <string.h>
#include <strings.h>

#include "ippOpDebug.h"
#include "ippOpSubmit.h"
#include "ippUtil.h"

namespace {

// A job state after which the job takes no more document data.
bool finalState(int32_t state)
{
    return state == IppJob::eIppJobCanceled || state == IppJob::eIppJobAborted || state == IppJob::eIppJobCompleted ||
           state == IppJob::eIppJobWaitingForEnd;
}

} // namespace

bool ippDocumentUriSchemeOk(const char *uri) { return ippHttpSchemeOk(uri); }

IppOpSubmission::IppOpSubmission(IppApp &application, IppConnection &connection, IppPrinter &printer)
    : IppOpValidateJob(application, connection, printer)
{}

IppOpSubmission::~IppOpSubmission()
{
    if (job != nullptr && printer.hasJob(job))
        job->removeOperation(this);
}

int IppOpSubmission::processOperation()
{
    int r = validateRequest();
    if (r < 0) {
        respond();
        return r;
    }
    beforeAdmission();
    r = admit();
    if (r != 0 || job == nullptr) {
        refusedLine(r);
        // A refusal always carries an error status.
        if (rsp.status < 3)
            rsp.status = cIppStatusInternalError;
        job = nullptr;
        respond();
        return r != 0 ? r : -1;
    }
    if (!answersAtFinalState())
        respondWithJob(*job);
    return 0;
}

int IppOpSubmission::processWithoutJob()
{
    int r = validateRequest();
    if (r >= 0)
        r = admit();
    if (r < 0 && rsp.status < 3)
        rsp.status = cIppStatusInternalError;
    job = nullptr;
    respond();
    return r < 0 ? r : 0;
}

bool IppOpSubmission::finalStateResponse(IppJob &j)
{
    if (!finalState(j.getState()))
        return false;
    respondWithJob(j);
    return true;
}

void IppOpSubmission::respondWithJob(IppJob &j)
{
    jobAttribMask = cIppJobMaskSubmission;
    j.getAttributes(jobAttribMask, jobRecord);
    respond();
}

void IppOpSubmission::respond()
{
    // An abandoned exchange takes no answer, and none is sent twice.
    if (responded_ || aborting_)
        return;
    responded_ = true;
    response->build(*this);
}

void IppOpSubmission::abortJob()
{
    aborting_ = true;
    printer.abortJobWithCheck(job);
}

/* ---- the response */

int IppResponse::build(IppOpSubmission &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    const char *accessError = op.getDocumentAccessError();
    if (accessError[0] != 0)
        encoder_.ipp_Bld_Str_Attrib(0x41, "document-access-error", accessError, true);
    if (op.validated == 1) {
        uint32_t unsuppOp = *op.getUnsupp_op_attribs(), unsuppJob = *op.getUnsupp_job_attribs(),
                 unsuppTemplate = *op.getUnsupp_job_tem_attribs();
        if ((unsuppOp | unsuppJob | unsuppTemplate) != 0) {
            const name_t &name = op.getReq().rec.jobName;
            encoder_.ipp_Bld_Delim_Tag(0x05);
            encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_OPERATION, unsuppOp, op.getCompression(), name);
            encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_JOB_DESCRIPTION, unsuppJob, op.getCompression(), name);
            encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_JOB_TEMPLATE, unsuppTemplate, op.getCompression(), name);
        }
        uint32_t mask = op.getJobAttribMask();
        if (mask != 0) {
            encoder_.ipp_Bld_Delim_Tag(0x02);
            buildSubmittedJob(mask, op.getJobRecord());
        }
    }
    return built(encoder_.finish(rsp));
}

// The job attributes a submission response returns: job-uri, job-id, job-state and
// job-state-reasons, and job-uuid, which goes with job-id.
void IppResponse::buildSubmittedJob(uint32_t mask, const jobs &record)
{
    const uint32_t uuidBits = 1u << 1 | 1u << 28;
    if (mask & 1u << 0)
        encoder_.ipp_Bld_Str_Attrib(0x45, "job-uri", record.jobUri, true);
    if (mask & 1u << 1)
        encoder_.ipp_Bld_Num_Attrib(0x21, "job-id", record.jobId, true);
    if (mask & 1u << 6)
        encoder_.ipp_Bld_Num_Attrib(0x23, "job-state", record.jobState, true);
    if (mask & 1u << 7)
        encoder_.ipp_Bld_Str_Attrib(0x44, "job-state-reasons", record.jobStateReason, true);
    if (mask & uuidBits)
        encoder_.ipp_Bld_Str_Attrib(0x45, "job-uuid", record.jobUuid, true);
}
