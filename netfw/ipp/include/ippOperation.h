/*
 * IPP operations: one object carries out one parsed request. IppOperation holds the response
 * header and the checks every operation shares; IppOpValidateJob holds the job rules, the job
 * ticket and the unsupported attributes, and is Validate-Job itself.
 *
 * IppConnection here is the exchange as far as the operations need it: the parsed request, the
 * response builder, the service and client kinds and the client's address; requestCompleted
 * finds the printer, creates the operation and runs it. Everything runs on the IPP task.
 */
#ifndef IPP_OPERATION_H
#define IPP_OPERATION_H

#include <stdint.h>

#include "ippApp.h"
#include "ippCtl.h"
#include "ippEncode.h"
#include "ippJobTicket.h"
#include "ippParse.h"
#include "ippPrinter.h"

// Debug traces; they carry no behaviour.
extern uint32_t ipp_debug_mode;

const int cIppSuccess = 0;
const int cIppErrorValidation = -7;

// Services of a connection.
const uint32_t cIppServicePrint = 1;
const uint32_t cIppServiceFaxOut = 3;

// IPP status codes the operations set.
enum : uint32_t {
    cIppStatusOk = 0x0000,
    cIppStatusOkIgnored = 0x0001,
    cIppStatusOkConflicting = 0x0002,
    cIppStatusForbidden = 0x0401,
    cIppStatusNotAuthorized = 0x0403,
    cIppStatusNotPossible = 0x0404,
    cIppStatusNotFound = 0x0406,
    cIppStatusDocumentFormat = 0x040A,
    cIppStatusAttributes = 0x040B,
    cIppStatusUriScheme = 0x040C,
    cIppStatusCharset = 0x040D,
    cIppStatusConflicting = 0x040E,
    cIppStatusCompression = 0x040F,
    cIppStatusOperationNotSupported = 0x0501,
    cIppStatusDeviceError = 0x0504,
    cIppStatusBusy = 0x0507,
    cIppStatusJobCanceled = 0x0508,
    cIppStatusVersion = 0x0503,
};

// The parsed request of one exchange, with the presence bits by attribute name.
class IppRequest : public IppParseCore {
public:
    // Whether the request supplied the attribute.
    bool supplies(const char *name) const;
    // Clears the attribute's presence bit.
    void clearSupplied(const char *name);
    // The presence word of the attribute and its mask; false for an unknown name.
    static bool suppliedBit(const char *name, int *word, uint32_t *mask);

    // The document after the attributes, which a job takes piece by piece: whether a piece (or
    // the end of the body) waits; one piece, the caller's to free (its length, 0 at the end of
    // the body, -1 when nothing waits); the job the body's readiness goes to (null: the
    // connection drains the rest of the body itself).
    bool documentReady();
    int read(uint8_t **data);
    void setCallBack(CallBack *cb);
    IppConnection *connection = nullptr;
};

class IppOperation;
class IppOpValidateJob;
class IppOpSubmission;
class IppOpCancelJob;
class IppOpGetJobAttrib;
class IppOpGetJobs;
class IppConnection;
class IppOpGetPrinterAttrib;
class IppOpIdentifyPrinter;
class IppMediaColWalk;
struct jobs;

// Builds the response of an exchange into its buffer; a connection on a data channel then
// sends it.
class IppResponse {
public:
    IppResponse() {}
    ~IppResponse();
    // The response of a request that reached no operation.
    int build(const IppRequest &request, uint32_t status);
    int build(IppOpValidateJob &operation);
    // Print-Job, Print-URI, Create-Job, Send-Document, Send-URI: the unsupported group and the
    // job group when the operation asks for the job's attributes.
    int build(IppOpSubmission &operation);
    // Get-Printer-Attributes: the printer group; a media-col-database that does not fit goes on
    // in further pieces (continues, buildNextPiece).
    int build(IppOpGetPrinterAttrib &operation);
    // Identify-Printer: the unsupported group when there is one.
    int build(IppOpIdentifyPrinter &operation);
    // Whether the response has a further piece to build once its buffer went out.
    bool continues() const { return walk_ != nullptr; }
    // Builds the next piece into a new buffer: 0, or -1 when there is none (the response ends).
    int buildNextPiece();
    int build(IppOpCancelJob &operation);
    int build(IppOpGetJobAttrib &operation);
    int build(IppOpGetJobs &operation);

    // The job group's builders. The job description attributes of the mask, from the record;
    // the job template attributes the creating request supplied, from the record's ticket;
    // the job's media-col and overrides; a fax job's destination-statuses. faxOut: the
    // connection's service is fax-out; loopback: its client is the loopback client.
    void ipp_Bld_Supp_Job_Desc(uint32_t mask, const jobs &record, bool faxOut);
    void ipp_Bld_Job_Temp(const jobs &record, bool faxOut, bool loopback);
    void ipp_Bld_Media_Col(const IppJobTicket &ticket, bool faxOut, bool loopback);
    void ipp_Bld_Overrides_Col(const IppJobTicket &ticket);
    void ipp_Bld_Dest_Stat_Col(const jobs &record);
    IppRspEncoder &encoder() { return encoder_; }
    int builds() const { return builds_; }
    void setConnection(IppConnection *connection) { connection_ = connection; }

private:
    int built(int result);
    // Every operation's response opens alike: the header, the operation group's tag and its
    // attributes. False when no buffer can be had.
    template <class Op> bool open(Op &op, ipp_rsp &rsp)
    {
        builds_++;
        if (!encoder_.ready())
            return false;
        encoder_.reset();
        rsp = op.responseHeader();
        encoder_.ipp_Bld_Core_Hdr(rsp);
        encoder_.ipp_Bld_Delim_Tag(0x01);
        encoder_.ipp_Bld_Supp_Op(rsp);
        return true;
    }
    void buildSubmittedJob(uint32_t mask, const jobs &record);
    IppRspEncoder encoder_;
    int builds_ = 0;
    IppConnection *connection_ = nullptr;
    IppMediaColWalk *walk_ = nullptr;
    IppResponse(const IppResponse &) = delete;
    IppResponse &operator=(const IppResponse &) = delete;
};

// A pipe of a data channel that tells its connection when it is ready.
class IppChannelPipe : public IppPipe {
public:
    IppChannelPipe(IppConnection &connection, InitiationDispatcher &d, const char *name);
    int handleEvent(eEventType et) override;

private:
    IppConnection &connection_;
};

// Who the client is, by its User-Agent and address (setConnClientType): the responses differ
// for the card itself and the print providers.
enum class IppClientKind : uint32_t {
    Other = 0,
    Loopback = 1, // from 127.0.0.1
    Cups = 2,
    PrinterFirmware = 3, // "LF:", "GIT/" and "Firmware/" in the User-Agent
    InternetPrintProvider = 5,
};

// One IPP exchange. On a data channel (the control handler makes it on the web server's new
// connection) it owns the channel's four pipes: the data-control words come on its own pipe,
// the body on the request pipe, the response goes out on the response pipe; without a channel
// (tests) it is the parsed request and its response only.
class IppConnection : public IppPipe {
public:
    explicit IppConnection(IppApp &application);
    IppConnection(IppApp &application, const IppDataPipeName &row);
    ~IppConnection() override;
    IppRequest &getRequest() { return request_; }
    IppResponse &getResponse() { return response_; }
    uint32_t getServiceType() const { return serviceType_; }
    // Fax-out when the request's URL begins with "/ipp/faxout", else print.
    void setIppServiceType(const char *url);
    // The host by which the client addressed the printer (the URIs written for it use it).
    void setHTTPHostName(const char *host);
    const char *hostName() const { return hostName_; }
    // The client kind from the User-Agent and the client's address.
    void setConnClientType();
    IppOperation *getOperation() const { return operation_; }
    // Opens the channel's pipes: 0, or -4.
    int open();
    // The request's attributes are complete: the printer, the operation, its processing.
    void requestCompleted();
    void abort() override;
    // A data-control word to the web server.
    void writeCtlCommand(uint32_t word);
    // Sets a buffer size of the HTTP connection's socket (option RTOS_SO_SNDBUF for a long
    // response, RTOS_SO_RCVBUF for a long body) to 64240 bytes; nothing while the web server
    // reports no socket for the channel.
    void increaseTcpWindow(int option);
    // Leaves the control handler's list; the dispatcher deletes the connection.
    void responseCompleted();
    // The in-control pipe: the web server's data-control words.
    int handleEvent(eEventType et) override;
    uint32_t channel() const { return row_ != nullptr ? row_->channel : 0; }

    // Called by the channel's pipes and the response.
    void bodyReadable();
    void responseWritable();
    void responseBuilt();
    // The document for a job (IppRequest's document calls).
    bool documentReady();
    int readDocument(uint8_t **data);
    void setDocumentReader(CallBack *cb);

    IppClientKind clientKind = IppClientKind::Other;
    clientAddress address{};
    char userAgent[128] = {};
    uint32_t timedOut = 0;

private:
    IppConnection(const IppConnection &) = delete;
    IppConnection &operator=(const IppConnection &) = delete;
    void sendPiece();
    IppApp &application_;
    const IppDataPipeName *row_ = nullptr;
    IppRequest request_;
    IppResponse response_;
    uint32_t serviceType_ = cIppServicePrint;
    IppOperation *operation_ = nullptr;
    char hostName_[68] = {};
    int outCtl_ = -1;
    IppChannelPipe *body_ = nullptr;
    IppChannelPipe *out_ = nullptr;
    bool completed_ = false; // requestCompleted ran
    bool bodyEnded_ = false;
    // Building the response; a piece, then the end marker, waiting for the response pipe; done.
    enum class ResponseState { Building = 2, PieceWaits = 3, EndWaits = 4, Done = 5 };
    ResponseState responseState_ = ResponseState::Building;
    uint8_t *piece_ = nullptr;
    int pieceLength_ = 0;
    int socket_ = 0; // the HTTP connection's socket, once asked
    CallBack *reader_ = nullptr; // the job that takes the document
    bool restTaken_ = false;
    bool endTaken_ = false;
};

struct ippOpRsp {
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint32_t operationId;
    uint32_t status;
    uint32_t requestId;
    uint32_t charset; // 1 "utf-8", 2 "us-ascii", 0 none
};

class IppOperation {
public:
    IppOperation(IppApp &application, IppConnection &connection, IppPrinter &printer);
    virtual ~IppOperation() {}

    virtual int processOperation() = 0;
    virtual int validateRequest();
    virtual void abort() {}
    virtual int jobStateChanged(IppJob &) { return 1; }
    virtual IppRequest *getDoc() const { return request; }

    // The operation for the connection's request, or null when it is not served.
    static IppOperation *create(IppApp &application, IppConnection &connection, IppPrinter &printer);
    static void remove(IppOperation *operation);

    const IppRequest &getReq() const { return *request; }
    void ipp_Create_Def_Rsp();
    int ipp_Doc_Format_Check();
    int ipp_Validate_Job_Uri();
    void dump(int) {}

    // Records the status while it is still a success code.
    void recordStatus(uint32_t status);
    // The response header the response builder sends.
    ipp_rsp responseHeader() const;

    IppApp &application;
    IppRequest *request;
    IppResponse *response;
    ippOpRsp rsp{};
    uint32_t validated = 0;
    IppConnection &connection;
    IppPrinter &printer;
    IppFax *faxAttributes;
    uint32_t documentFormatCode = 0;
    uint32_t priority = 0;

private:
    IppOperation(const IppOperation &) = delete;
    IppOperation &operator=(const IppOperation &) = delete;
};

class IppOpValidateJob : public IppOperation {
public:
    IppOpValidateJob(IppApp &application, IppConnection &connection, IppPrinter &printer);
    ~IppOpValidateJob() override;
    int processOperation() override;
    int validateRequest() override;
    virtual int CheckCompression();
    virtual char *getCompression() { return compression; }
    virtual uint32_t *getUnsupp_op_attribs() { return &unsuppOp; }
    virtual uint32_t *getUnsupp_job_attribs() { return &unsuppJob; }
    virtual uint32_t *getUnsupp_job_tem_attribs() { return &unsuppJobTemplate; }

    IppJobTicket *getTicket() const { return ticket; }

protected:
    char compression[64] = {};
    uint32_t unsuppOp = 0;
    uint32_t unsuppJob = 0;
    uint32_t unsuppJobTemplate = 0;
    IppJobTicket *ticket;

private:
    int checkJobTemplate(uint32_t &remaining);
};

#endif
