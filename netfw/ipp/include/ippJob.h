/*
 * A job as the printer object and the job operations call it: its state, its abort, the
 * operation that created it, and its attributes into a job record for a response. The job
 * classes derive from it.
 *
 * Everything runs on the IPP task.
 */
#ifndef IPP_JOB_H
#define IPP_JOB_H

#include <stdint.h>

#include "ippJobRecord.h"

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
    // Fills the record with the values of the mask's job-description attributes; 0.
    virtual int getAttributes(uint32_t mask, jobs &record)
    {
        (void)mask;
        (void)record;
        return 0;
    }

    IppPrinter &printer;
    uint32_t opId;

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
