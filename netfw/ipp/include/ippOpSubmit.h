/*
 * The operations that create a job or add a document to one: Print-Job, Print-URI,
 * Create-Job, Send-Document and Send-URI. Each runs the Validate-Job rules and its own checks,
 * asks the printer to admit it (which creates the job or finds the Create-Job job), and
 * answers: Print-URI, Create-Job and Send-URI as soon as the job is admitted, Print-Job and
 * Send-Document when their job reaches a final state.
 *
 * Everything runs on the IPP task.
 */
#ifndef IPP_OP_SUBMIT_H
#define IPP_OP_SUBMIT_H

#include <stdint.h>

#include "ippJob.h"
#include "ippOperation.h"

// What the five operations share: their own compression text and unsupported words, the job
// they were admitted to, the job attributes they return and the common processing frame.
class IppOpSubmission : public IppOpValidateJob {
public:
    IppOpSubmission(IppApp &application, IppConnection &connection, IppPrinter &printer);
    // Leaves its job's list of waiting operations.
    ~IppOpSubmission() override;
    int processOperation() override;
    char *getCompression() override { return compressionText; }
    uint32_t *getUnsupp_op_attribs() override { return &unsuppOpAttribs; }
    uint32_t *getUnsupp_job_attribs() override { return &unsuppJobAttribs; }
    uint32_t *getUnsupp_job_tem_attribs() override { return &unsuppJobTemAttribs; }

    // The job the printer admitted the request to, or null; not owned.
    IppJob *getJob() const { return job; }
    uint32_t getJobAttribMask() const { return jobAttribMask; }
    const jobs &getJobRecord() const { return jobRecord; }
    // Print-URI's document access error; empty for the others.
    virtual const char *getDocumentAccessError() const { return ""; }
    // Whether the response has been built.
    bool responded() const { return responded_; }

protected:
    // The printer's admission: 0 with the job stored, else its refusal.
    virtual int admit() = 0;
    // Print-Job and Send-Document answer when their job reaches a final state.
    virtual bool answersAtFinalState() const { return false; }
    // Called before the admission (Print-URI's cloud notifier).
    virtual void beforeAdmission() {}
    virtual void refusedLine(int result) { (void)result; }
    // Validation and admission of an operation that makes no job, answered at once.
    int processWithoutJob();
    // A job state change of Print-Job and Send-Document: true when the response was built now.
    bool finalStateResponse(IppJob &job);
    // Asks the job for its four attributes and answers.
    void respondWithJob(IppJob &job);
    void respond();
    // Aborts the job when the printer still lists it.
    void abortJob();

    char compressionText[128] = {};
    uint32_t jobAttribMask = 0;
    uint32_t unsuppOpAttribs = 0;
    uint32_t unsuppJobAttribs = 0;
    uint32_t unsuppJobTemAttribs = 0;
    jobs jobRecord{};
    IppJob *job = nullptr;

private:
    bool responded_ = false;
    bool aborting_ = false;
};

class IppOpPrintJob : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;
    // Answers once the job is canceled, aborted, complete or sent; 2 (the job keeps the
    // operation until it drops all of them).
    int jobStateChanged(IppJob &job) override;

protected:
    int admit() override;
    bool answersAtFinalState() const override { return true; }
};

class IppOpPrintUri : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;
    const char *getDocumentAccessError() const override { return documentAccessError; }
    IppPrintUri *getPrintUriJob() const { return printUriJob; }

    // The fetch's error text, sent as "document-access-error".
    char documentAccessError[1024] = {};

protected:
    int admit() override;
    void beforeAdmission() override;
    void refusedLine(int result) override;

private:
    IppPrintUri *printUriJob = nullptr;
};

class IppOpCreateJob : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;
    IppCreateJob *getCreateJob() const { return createJob; }

protected:
    int admit() override;
    void refusedLine(int result) override;

private:
    IppCreateJob *createJob = nullptr;
};

class IppOpSendDocument : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;
    // Answers once the job is canceled, aborted, complete or sent: then 1, else 2.
    int jobStateChanged(IppJob &job) override;
    IppCreateJob *getCreateJob() const { return createJob; }

protected:
    int admit() override;
    bool answersAtFinalState() const override { return true; }
    void refusedLine(int result) override;

private:
    IppCreateJob *createJob = nullptr;
};

class IppOpSendUri : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;
    IppCreateJob *getCreateJob() const { return createJob; }

protected:
    int admit() override;
    void refusedLine(int result) override;

private:
    IppCreateJob *createJob = nullptr;
};

// The priority operations. Each proves itself with "priority-print-auth-cookie", which must
// equal the printer's current UI context id. Hold-New-Job and Release-New-Job switch the
// printer's priority mode and answer at once; the priority Print-Job answers when its job
// reaches a final state, the priority Print-URI once its job is made.
class IppOpHoldNewJob : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int processOperation() override;
    int validateRequest() override;
    void abort() override;

protected:
    int admit() override;
};

class IppOpReleaseNewJob : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int processOperation() override;
    int validateRequest() override;
    void abort() override;

protected:
    int admit() override;
};

class IppOpZlvPrintJob : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;
    // Answers once the job is canceled, aborted, complete or sent: then 1, else 2.
    int jobStateChanged(IppJob &job) override;

protected:
    int admit() override;
    bool answersAtFinalState() const override { return true; }
};

class IppOpZlvPrintUri : public IppOpSubmission {
public:
    using IppOpSubmission::IppOpSubmission;
    int validateRequest() override;
    void abort() override;

protected:
    int admit() override;
};

// The cookie against the printer's UI context id (its first 255 characters, exactly); an
// empty context id fails every cookie and clears the printer's priority flag.
bool ippPriorityContextCheck(IppPrinter &printer, const char *cookie);

// Whether a document-uri names the http or https scheme (the only ones the fetch takes).
bool ippDocumentUriSchemeOk(const char *uri);

#endif
