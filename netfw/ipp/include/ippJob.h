/*
 * One Print-Job job: it opens the printer's IPP channel ("/dev/vude/ipp.%d"), pumps the
 * request's document into it with the PJL job-accounting header in front and the end-of-job
 * trailer behind, follows the printer's PJL USTATUS JOB replies on the back channel and the
 * backplane job-state changes, and keeps the job-description values the job queries report.
 *
 * The printer's job list owns a job that started; it deletes a finished one when it makes room
 * for a new job. A job made with the light constructor (printer, operation id) has no channel
 * and no ticket: the Print-URI and Create-Job jobs and the tests' fakes start from it.
 *
 * Each job's document timer has a pipe of its own ("/ipp/timer/printjob.N"), so one job's
 * expiry never reaches another job. Everything runs on the IPP task.
 */
#ifndef IPP_JOB_H
#define IPP_JOB_H

#include <stdint.h>

#include "eventDispatch.h"
#include "ippCtl.h"
#include "ippJobRecord.h"
#include "ippUtil.h"

class IppOperation;
class IppOpValidateJob;
class IppOpCancelJob;
class IppPrinter;
class IppRequest;
class IppTimer;
class IppJobTicket;
class VudeFileDescriptor;
class IppNotHandler;

// The job source record the channel gets at the first write.
struct bpJobSourceInfo {
    uint8_t bytes[32];
};

typedef Vector<IppOperation *> IppOperationVector;

class IppJob : public CallBack {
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
    // Back-channel results.
    enum : int32_t { cBcNone = 0, cBcEnd = 1, cBcCanceled = 2, cBcFailed = 3, cBcUnprintable = 4, cBcFaxEnd = 5 };
    static constexpr int cSplitBufferSize = 2048;

    // A job without a channel (the document jobs of other classes, and fakes).
    IppJob(IppPrinter &printer, uint32_t operationId);
    // A Print-Job job for the operation (copies its ticket).
    IppJob(IppPrinter &printer, IppOpValidateJob &operation);
    ~IppJob() override;

    // The dispatcher's callback: the document pump.
    void call() override;

    virtual int32_t getState() const { return state; }
    bool operator==(eIppJobState s) const { return state == s; }
    bool operator!=(eIppJobState s) const { return state != s; }
    virtual void changeState(int32_t newState);
    virtual void releaseResources();
    // Opens the channel and binds the request's document: 0, -4 (busy) or -6 (device error).
    virtual int printJob(IppOperation &operation);
    virtual int cancelJob(IppOpCancelJob &operation);
    // Fills the record with the values of the mask's job-description attributes; 0.
    virtual int getAttributes(uint32_t mask, jobs &record);
    virtual void abort();
    void dump(int) {}
    // The job-description bits this job reports.
    virtual uint32_t getSupportedJobAttributes();
    virtual uint32_t getOpId() const { return opId; }
    virtual void checkForEOJ();
    virtual void close();
    void cancel();
    // 2 for an unfinished job (3, 4, 5, 6, 100), 1 for a finished one.
    int getJobState() const;
    // The backplane reports the job's state (backplane job id, state, pages printed).
    virtual void handleJobStateChange(uint32_t bpJobId, uint32_t state, uint32_t extra);
    // Writes the status into every waiting operation.
    void setOpStatusCode(uint32_t status);
    // The job's UUID: while it is still the zero one and the printer has numbered the job, the
    // printer's web service is asked for it (once per number; with the web-service source only).
    const char *getJobUuidValue();
    // Document data read from the request and not yet written to the channel.
    bool documentPending() const { return havePending_; }
    // An operation that goes away (its connection ended) leaves the list.
    void removeOperation(IppOperation *operation);

    // Create-Job jobs: a document operation is running on the job; the job timed out waiting
    // for its next document; the next document by value or by reference (0, or the failure
    // with the IPP status in the operation).
    virtual bool documentInProgress() const { return false; }
    virtual bool timedOutWaitingForDocument() const { return false; }
    virtual int sendDocument(IppOperation &operation);
    virtual int sendUri(IppOperation &operation);

    uint32_t getJobId() const { return jobId; }
    const char *getJobUri() const { return jobUri; }
    uint32_t getBpJobId() const { return bpJobId; }
    const name_t &getOriginatingUserName() const { return originatingUserName; }
    // Active: still to be printed or being printed.
    bool isActive() const
    {
        int32_t s = getState();
        return s <= eIppJobProcessing || s == eIppJobWaitingForEnd;
    }

    // The channel I/O.
    int writeToBpAfterCheck(const char *buffer, int length);
    int readFromBpAfterCheck(char *buffer, int length);
    int readBpFlush();
    void handleBpData(const char *data, int length);
    void readBigBuffer();

    // The next job id (1 to 9999, then 1 again).
    static uint32_t job_ids;

    IppPrinter &printer;
    uint32_t opId;
    uint32_t jobId = 0;
    uint32_t bpJobId = 0;
    char jobUri[1024] = {};
    int32_t state = eIppJobPending;

    // Identity and attributes.
    char pjlJobName[16] = {};
    char jobPrinterUri[1024] = {};
    char jobUuid[46] = {};
    char jobStateReasons[64] = {};
    name_t jobName{};
    name_t originatingUserName{};
    uint32_t charset = 0;
    char naturalLanguage[64] = {};
    uint32_t timeAtCreation = 0, timeAtProcessing = 0, timeAtCompleted = 0;
    uint8_t dateTimeAtCreation[11] = {}, dateTimeAtProcessing[11] = {}, dateTimeAtCompleted[11] = {};
    uint32_t pagesPrinted = 0;
    uint32_t documentFormat = 0;
    bool faxOut = false;
    // Printer side.
    uint32_t printerJobId = 0;
    uint32_t uuidAskedFor = 0; // the printer job id the web service was last asked about
    int uuidAsks = 0; // asks about it that got no UUID
    int32_t bcResult = cBcNone;
    bool bpError = false;
    bool closed = false;
    bool started = false;
    bool pjlHeader = false;
    // 1 the document's idle time-out, 2 the printer's end asked, 3 the reply awaited, 4 the
    // printer's chain check awaited
    int timerRole = 1;
    static constexpr int cTimerAwaitReply = 3;
    static constexpr int cTimerChainCheck = 4;
    // How long a job that the printer reported done waits for the reply that names it.
    static constexpr int cReplyWaitSeconds = 2;

protected:
    uint32_t printerUpTime() const;
    void setCompletionTimes();
    // The document has gone out: state 100, the channel told of the end of job; it stays open
    // for the printer's replies until one has named the job.
    void waitForPrinterEnd();
    // The printer reported the end of the job (state 6) before its reply naming the job was
    // read (the two come by different roads): true when the close waits for that reply, on
    // the job's timer for at most cReplyWaitSeconds; false when the job is to close now.
    bool awaitNamingReply();
    bool endReported_ = false;
    // printJob on the named channel.
    int printJobOn(IppOperation &operation, const char *channelName);
    bool failed_ = false; // an allocation of the constructor failed
    IppOperationVector *operations_ = nullptr;
    IppRequest *document_ = nullptr;
    VudeFileDescriptor *channel_ = nullptr;
    IppJobTicket *ticket_ = nullptr;
    IppTimer *timer_ = nullptr;
    char timerName_[40] = {};
    uint8_t *pending_ = nullptr;
    int pendingLength_ = 0;
    bool havePending_ = false;
    bpJobSourceInfo source_{};

private:
    void startDocument();
    void timerExpired();
    // The end paths: false when the job was closed already; what the printer sent back read,
    // then the channel reset; the final state, the job out of the handler's list, its resources.
    bool closeOnce();
    void drainAndResetChannel();
    void endAs(int32_t finalState, bool forget = true);
    IppJob(const IppJob &) = delete;
    IppJob &operator=(const IppJob &) = delete;
};

// The reactor descriptor of a transfer's socket (the handle is the socket, not a pipe); its read
// and write states follow what the transfer waits for (fdSet).
class IppCurlPipe : public IppPipe {
public:
    IppCurlPipe(Application *app, InitiationDispatcher &d, const char *name, CallBack *cb = nullptr)
        : IppPipe(app, d, name, cb)
    {}
    // Makes the socket the handle and registers it for reading and writing.
    int openCurlPipe(int socket);
    void closeCurlPipe();
    bool isOpen() const { return fdState_ == eFdOpen; }
    // Waiting where the transfer waits, else held back (4) where it does not.
    void fdSet(bool wantRead, bool wantWrite);
};

struct IppUriChainCheck;
struct PrintUriCertContext;

// A Print-URI job: the document is fetched over http or https (libcurl multi, driven by the
// reactor, never waiting) and streamed into the printer's IPP channel between the PJL header and
// trailer. The channel's back pressure pauses the transfer.
class IppPrintUri : public IppJob {
public:
    enum eIppPrintUriState : int32_t {
        cPrintUriIdle = 0,
        cPrintUriSendSoj = 2,
        cPrintUriSendRequest = 3,
        cPrintUriPaused = 4,
        cPrintUriTransfer = 5,
        cPrintUriSendEoj = 6,
        cPrintUriEojSent = 7,
        cPrintUriReleased = 8,
        cPrintUriChainCheck = 9, // the printer's check of the server's chain awaited
    };
    static constexpr int cPauseCode = 0x10000001;
    static constexpr int cMaxSockets = 4;

    IppPrintUri(IppPrinter &printer, IppOpValidateJob &operation);
    ~IppPrintUri() override;
    void call() override;
    void releaseResources() override;
    int getAttributes(uint32_t mask, jobs &record) override;
    uint32_t getSupportedJobAttributes() override;

    // Sets up the transfer and opens the channel: 0, or -6 (server-error-device-error).
    int printUri(IppOperation &operation);
    int32_t getPrintUriState() const { return printUriState; }
    void setPrintUriState(int32_t s) { printUriState = s; }
    // The channel the document goes to.
    virtual void getVUDEName(char *name, size_t size);
    int sendDataToBp(const char *data, int length);
    int checkCurlStatus();
    void selectOnCurlHandle();
    void setPrintUriCookie(IppOperation &operation);
    void setUserNamePassword(IppOperation &operation);
    void setProxy();
    void setSSLCallBack();
    // The printer's check of a chain the library refused, in a task of its own; its verdict
    // arrives on the fetch timer's pipe and the transfer starts again (or the job aborts).
    void startChainCheck();
    void chainChecked();
    const char *documentUri() const { return pDocUri != nullptr ? pDocUri : ""; }
    long responseCode() const { return httpCode; }
    // How often the full channel paused the transfer.
    int pauseCount() const { return pauses; }

    // The transfer's callbacks (the job is their data).
    static size_t curlCallBack(char *data, size_t size, size_t count, void *job);
    static int setSockOpt(void *job, int socket, int purpose);
    static int openSocket(void *job, int purpose, void *address);
    static int closeSocket(void *job, int socket);

protected:
    void abortWith(const char *reason);
    void replaceDocumentUri(const char *uri);
    void *curl = nullptr;
    void *multi = nullptr;
    IppCurlPipe *curlPipe = nullptr;
    int runningHandles = -1;
    long httpCode = 0;
    long sslVerifyResult = 0;
    int32_t printUriState = cPrintUriIdle;
    char *pDocUri = nullptr;
    char *uriUserName = nullptr;
    char *uriPassword = nullptr;
    char *print_uri_cookie = nullptr;
    int whichPrintUri = 1;
    void *headers = nullptr;
    PrintUriCertContext *certContext = nullptr;
    IppUriChainCheck *chainCheck = nullptr; // the check under way, shared with its task
    bool certCheck = false; // the server's certificate is verified
    int pauses = 0;
    bool hostRefused = false;
    bool accessError = false;
    // The transfer's sockets: the card's descriptor and the host socket the transfer uses.
    struct Socket {
        int fd;
        int hostFd;
    } sockets[cMaxSockets] = {};

private:
    int socketFor(int hostFd) const;
    void performStep();
    void sendTrailer();
    void startFetchTimer();
};

#define cVUDE_APP_PRIORITY_FD_NAME "/dev/vude/priority.%d"

// A priority job (Print-Job or Print-URI with the printer in priority mode): it behaves as the
// job of the operation that made it but feeds the printer's priority channel; getOpId answers
// 0x4029, by which the printer counts its running priority job.
class IppZlvJob : public IppPrintUri {
public:
    IppZlvJob(IppPrinter &printer, IppOpValidateJob &operation);
    ~IppZlvJob() override;
    void call() override;
    int cancelJob(IppOpCancelJob &operation) override;
    int getAttributes(uint32_t mask, jobs &record) override;
    void abort() override;
    uint32_t getSupportedJobAttributes() override;
    uint32_t getOpId() const override { return 0x4029; }
    void close() override;
    void getVUDEName(char *name, size_t size) override;
    // The document by value or by reference on the priority channel: as printJob and printUri.
    int zlvPrintJob(IppOpValidateJob &operation);
    int zlvPrintUri(IppOpValidateJob &operation);
};

// A Create-Job job: one document by value (Send-Document) or by reference (Send-URI), each
// awaited at most 120 s on one of the five Create-Job timers; then only an empty last document.
class IppCreateJob : public IppPrintUri {
public:
    static constexpr int cDocumentWait = 120;
    IppCreateJob(IppPrinter &printer, IppOpValidateJob &operation);
    ~IppCreateJob() override;
    void call() override;
    void changeState(int32_t newState) override;
    void releaseResources() override;
    int cancelJob(IppOpCancelJob &operation) override;
    void abort() override;
    void close() override;
    bool documentInProgress() const override { return documentReceived != 0; }
    bool timedOutWaitingForDocument() const override { return timedOut != 0; }
    int sendDocument(IppOperation &operation) override;
    int sendUri(IppOperation &operation) override;
    // Arms the wait for the first document: 0, or -4 (server-error-busy).
    int createJob(IppOperation &operation);
    void reInitCreateJobOp();

    // The five Create-Job timer pipes: the first free index (then in use), or -1.
    static int getTimerPipe();
    static void releaseTimerPipe(int index);
    int getTimerPipeIndex() const { return timerPipeIndex; }
    int getDocumentCount() const { return documentCount; }

    IppTimer *cjTimer = nullptr;
    int timedOut = 0;
    int documentReceived = 0;
    int documentCount = 0;
    int documentOperation = 0;
    int lastDocument = 0;
    int connType = 0;
    int timerPipeIndex = -1;

private:
    int takeDocument(IppOperation &operation, bool uri);
    void dropTimer();
    // A later Send-Document: its data, if any, is refused.
    void laterDocument();
};

// The split PJL reply buffer all jobs share.
struct IppSplitPjl {
    int firstPart; // 1: empty
    int index;
    char data[IppJob::cSplitBufferSize];
};
extern IppSplitPjl ippSplitPjl;

#endif
