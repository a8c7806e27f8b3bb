/*
 * The job record: the attribute values a job fills for a response (the job operations' job
 * group). Everything runs on the IPP task.
 */
#ifndef IPP_JOB_RECORD_H
#define IPP_JOB_RECORD_H

#include <stdint.h>

#include "ippParse.h"

class IppJobTicket;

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

#endif
