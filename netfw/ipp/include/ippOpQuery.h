/*
 * The operations on existing jobs: Cancel-Job (8), Get-Job-Attributes (9) and Get-Jobs (10).
 * Each runs the common checks, refuses attributes that do not belong to it, finds its job or
 * jobs in the printer's list and cancels the job or fills a job record for the response.
 *
 * Everything runs on the IPP task.
 */
#ifndef IPP_OP_QUERY_H
#define IPP_OP_QUERY_H

#include <stdint.h>

#include "ippJob.h"
#include "ippOperation.h"

// Bits of the requested groups ("requested-attributes" keywords).
enum : uint8_t {
    cIppRequestAll = 0x01,
    cIppRequestJobTemplate = 0x02,
    cIppRequestJobDescription = 0x04,
    cIppRequestPrinterDescription = 0x08,
};

// Job-description bits of job-name and job-originating-user-name.
const uint32_t cIppJobNameBit = 0x10;
const uint32_t cIppJobUserNameBit = 0x20;

class IppOpCancelJob : public IppOperation {
public:
    using IppOperation::IppOperation;
    int processOperation() override;
    virtual int validateRequestAndJob(IppJob **job);
    int ipp_Check_User_Auth(IppJob &job);

    uint32_t unsuppOpAttribs = 0;
};

class IppOpGetJobAttrib : public IppOperation {
public:
    using IppOperation::IppOperation;
    int processOperation() override;
    virtual int validateRequestAndJob(IppJob **job);

    uint32_t attribMask = 0;
    uint32_t unsuppJobAttribs = 0;
    jobs record{};
    // Whether the response carries the job's job-template attributes.
    bool withTemplate = false;
};

class IppOpGetJobs : public IppOperation {
public:
    IppOpGetJobs(IppApp &application, IppConnection &connection, IppPrinter &printer);
    ~IppOpGetJobs() override;
    int processOperation() override;
    virtual int validateRequestAndJob();

    char refusedWhichJobs[64] = {};
    uint32_t attribMask = 0;
    uint32_t unsuppOpAttribs = 0;
    uint32_t unsuppJobAttribs = 0;
    jobs record{};
    IppJobVector *selected;
    bool withTemplate = false;
    // Whether the response carries a job group per selected job.
    bool withJobs = false;
    int32_t whichJobs = 2; // 1 completed, 2 not-completed, -1 refused
};

// Whether a name value can be sent in "us-ascii".
bool ippNameIsAscii(const name_t &name);

#endif
