/*
 * What the printer object needs of a job: its identity (job id, job URI, the backplane job id,
 * the creating operation) and its state, the end path and the backplane job-state change, and
 * for a Create-Job job the document operations. The job classes derive from it; the printer's
 * job list holds them and deletes a finished one when it makes room for a new job.
 */
#ifndef IPP_JOB_H
#define IPP_JOB_H

#include <stdint.h>

#include "ippJobRecord.h"

class IppOperation;
class IppPrinter;

class IppJob {
public:
    // Job states; 100 is the internal state of a job whose document has been sent and which
    // waits for the printer's end of job (it reports 5).
    enum eIppJobState : int32_t {
        eIppJobPending = 3,
        eIppJobPendingHeld = 4,
        eIppJobProcessing = 5,
        eIppJobProcessingStopped = 6,
        eIppJobCanceled = 7,
        eIppJobAborted = 8,
        eIppJobCompleted = 9,
        eIppJobWaitingForEnd = 100,
    };

    IppJob(IppPrinter &printer, uint32_t operationId) : printer(printer), opId(operationId) {}
    virtual ~IppJob() {}
    virtual int32_t getState() const = 0;
    virtual void abort() = 0;
    virtual uint32_t getOpId() const { return opId; }
    // The backplane reports the job's state (backplane job id, state, pages printed).
    virtual void handleJobStateChange(uint32_t bpJobId, uint32_t state, uint32_t extra) = 0;

    // Create-Job jobs: a document operation is running on the job; the job timed out waiting
    // for its next document; the next document by value or by reference (0, or the failure
    // with the IPP status in the operation).
    virtual bool documentInProgress() const { return false; }
    virtual bool timedOutWaitingForDocument() const { return false; }
    virtual int sendDocument(IppOperation &operation);
    virtual int sendUri(IppOperation &operation);
    // Fills the record with the values of the mask's job-description attributes; 0.
    virtual int getAttributes(uint32_t mask, jobs &record)
    {
        (void)mask;
        (void)record;
        return 0;
    }

    uint32_t getJobId() const { return jobId; }
    const char *getJobUri() const { return jobUri; }
    uint32_t getBpJobId() const { return bpJobId; }
    // Active: still to be printed or being printed.
    bool isActive() const
    {
        int32_t s = getState();
        return s <= eIppJobProcessing || s == eIppJobWaitingForEnd;
    }

    IppPrinter &printer;
    uint32_t opId;
    uint32_t jobId = 0;
    uint32_t bpJobId = 0;
    char jobUri[1024] = {};

private:
    IppJob(const IppJob &) = delete;
    IppJob &operator=(const IppJob &) = delete;
};

// The Print-URI job and the Create-Job job (which takes its documents by value or by
// reference).
class IppPrintUri : public IppJob {
public:
    using IppJob::IppJob;
};

class IppCreateJob : public IppPrintUri {
public:
    using IppPrintUri::IppPrintUri;
};

#endif
