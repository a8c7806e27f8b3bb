/*
 * An IPP job as the job operations and the printer's admission call it: its state, its
 * attributes into a job record, its abort and the operation id of its request. The job classes
 * themselves (the data pump, the Print-URI fetch, the Create-Job waits) implement this; until
 * they exist no job is ever admitted.
 *
 * Everything runs on the IPP task.
 */
#ifndef IPP_JOB_H
#define IPP_JOB_H

#include <stdint.h>

#include "eventDispatch.h"
#include "ippParse.h"

class IppJobTicket;

// Job states; 100 is the job whose document is sent and which waits for the printer's end of
// job (reported as processing).
enum eIppJobState : int32_t {
    cJobPending = 3,
    cJobPendingHeld = 4,
    cJobProcessing = 5,
    cJobProcessingStopped = 6,
    cJobCanceled = 7,
    cJobAborted = 8,
    cJobComplete = 9,
    cJobWaitingForEoj = 100,
};

// Bits of the job-description word a response asks of a job: job-uri, job-id, job-state,
// job-state-reasons.
const uint32_t cIppJobMaskSubmission = 195;

// The job's attribute values as a job fills them for a response.
struct jobs {
    char jobUri[1024];
    int32_t jobId;
    char jobPrinterUri[1024];
    name_t jobName;
    name_t originatingUserName;
    int32_t jobState;
    char jobStateReason[64];
    uint32_t timeAtCreation, timeAtProcessing, timeAtCompleted, printerUpTime;
    int32_t numberOfDocuments;
    int32_t impressionsCompleted;
    int32_t impressions; // -1 unknown
    int32_t mediaSheetsCompleted; // -1 unknown
    uint32_t charset; // 2 "us-ascii", else "utf-8"
    char naturalLanguage[64];
    char documentAccessError[1024];
    char jobUuid[46];
    uint8_t dateTimeAtCreation[11], dateTimeAtProcessing[11], dateTimeAtCompleted[11];
    IppJobTicket *ticket;
};

class IppJob : public CallBack {
public:
    ~IppJob() override {}
    virtual int32_t getState() = 0;
    // Fills the record with the values of the mask's attributes; 0.
    virtual int getAttributes(uint32_t mask, jobs &record) = 0;
    virtual void abort() = 0;
    // The operation id of the request that created the job.
    virtual uint32_t getOpId() = 0;
};

class IppPrintUri : public IppJob {};

class IppCreateJob : public IppPrintUri {};

#endif
