// The IPP task's side of one exchange on a data channel: its four pipes, the web server's
// data-control words, the body into the request parser and the response out in pieces.
#include "ippOperation.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmLib.h"
#include "ippCtl.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "sockLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
constexpr int cMaxCtlWaiting = 20;

// Frees the buffers of the data messages still waiting in a pipe the connection reads.
void drainDataPipe(int fd)
{
    if (fd <= 0)
        return;
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd, PIPE_FIONMSGS, (intptr_t)&waiting) < 0 || waiting <= 0)
            return;
        IppDataMessage m;
        if (::read(fd, (char *)&m, sizeof m) != (int)sizeof m)
            return;
        free((void *)(uintptr_t)m.buffer);
    }
}

} // namespace

IppChannelPipe::IppChannelPipe(IppConnection &connection, InitiationDispatcher &d, const char *name)
    : IppPipe(nullptr, d, name), connection_(connection)
{}

int IppChannelPipe::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    if (et == eRead)
        connection_.bodyReadable();
    else if (et == eWrite)
        connection_.responseWritable();
    return 0;
}

IppConnection::IppConnection(IppApp &application)
    : IppPipe(&application, application.dispatcher(), ""), application_(application)
{
    request_.connection = this;
}

IppConnection::IppConnection(IppApp &application, const IppDataPipeName &row)
    : IppPipe(&application, application.dispatcher(), row.inCtl), application_(application), row_(&row)
{
    request_.connection = this;
    response_.setConnection(this);
    body_ = new IppChannelPipe(*this, application.dispatcher(), row.inData);
    out_ = new IppChannelPipe(*this, application.dispatcher(), row.outData);
    if (body_ == nullptr || out_ == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppConnection pRequest");
}

IppConnection::~IppConnection()
{
    IppOperation::remove(operation_);
    operation_ = nullptr;
    free(piece_);
    if (body_ != nullptr) {
        drainDataPipe(body_->getHandle().fd());
        delete body_;
    }
    delete out_;
    IppPipe::abort();
    if (outCtl_ >= 0)
        ::close(outCtl_);
    if (row_ != nullptr && application_.ctlHandler() != nullptr)
        application_.ctlHandler()->freeDataChannel(row_->channel);
}

int IppConnection::open()
{
    if (row_ == nullptr || body_ == nullptr || out_ == nullptr)
        return cIppCtlNoPipes;
    outCtl_ = ::open(row_->outCtl, PIPE_O_WRONLY, 0);
    if (outCtl_ < 0)
        return cIppCtlNoPipes;
    ::ioctl(outCtl_, PIPE_FIONBIO, 1); // a full pipe must not hold the task
    if (openPipe(0) < 0 || body_->openPipe(0) < 0 || out_->openPipe(1) < 0)
        return cIppCtlNoPipes;
    // The start word may take the first piece within the cycle whose select found it: the
    // read event that follows then finds the pipe empty and must not wait. Likewise a response
    // piece written in that cycle leaves the cycle's write event stale: the end marker must not
    // wait in a full pipe while the web server still writes the body the task should read.
    body_->ioctl_(PIPE_FIONBIO, 1);
    out_->ioctl_(PIPE_FIONBIO, 1);
    return 0;
}

void IppConnection::setHTTPHostName(const char *host)
{
    char given[sizeof hostName_];
    snprintf(given, sizeof given, "%s", host != nullptr ? host : "");
    char name[64] = "", domain[64] = "", ip[64] = "0.0.0.0";
    uint32_t address = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0 ||
        qvInet_ntop(RTOS_AF_INET, &address, ip, sizeof ip) == nullptr)
        strcpy(ip, "0.0.0.0");
    bool take = false;
    if (given[0] != 0) {
        if (dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0) >= 0 && strcmp(name, given) == 0)
            take = true;
        else if (strcmp(ip, given) == 0)
            take = true;
        else if (dmGetString(mirlKeyMDNSDomainName, domain, sizeof domain, 0) >= 0 && strstr(domain, given) != nullptr)
            take = true;
        else if (given[0] == '[')
            take = true;
    }
    snprintf(hostName_, sizeof hostName_, "%s", take ? given : ip);
}

void IppConnection::setConnClientType()
{
    if (strstr(userAgent, "LF:") != nullptr && strstr(userAgent, "GIT/") != nullptr &&
        strstr(userAgent, "Firmware/") != nullptr)
        clientKind = IppClientKind::PrinterFirmware;
    else if (strcmp(address.client, "127.0.0.1") == 0)
        clientKind = IppClientKind::Loopback;
    else if (strstr(userAgent, "CUPS") != nullptr)
        clientKind = IppClientKind::Cups;
    else if (strncmp(userAgent, "Internet Print Provider", 23) == 0)
        clientKind = IppClientKind::InternetPrintProvider;
    else
        clientKind = IppClientKind::Other;
}

void IppConnection::abort()
{
    if (operation_ != nullptr)
        operation_->abort();
}

void IppConnection::writeCtlCommand(uint32_t word)
{
    if (outCtl_ < 0)
        return;
    int waiting = 0;
    if (::ioctl(outCtl_, PIPE_FIONMSGS, (intptr_t)&waiting) == 0 && waiting > cMaxCtlWaiting)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "pipe full error");
    if (::write(outCtl_, (const char *)&word, sizeof word) != (int)sizeof word)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "data-control word %u not sent on \"%s\"", (unsigned)word,
                  row_->outCtl);
}

void IppConnection::increaseTcpWindow(int option)
{
    if (socket_ < 1 && row_ != nullptr)
        socket_ = getNetFdByChannel(row_->channel);
    if (socket_ < 1)
        return;
    int32_t value = 64240;
    if (rtosSetsockopt(socket_, RTOS_SOL_SOCKET, option, &value, sizeof value) != 0 && (ipp_debug_mode & 4))
        printf("increaseTcpWindow: option 0x%x not set on socket %d\n", (unsigned)option, socket_);
}

void IppConnection::responseCompleted()
{
    IppCtlHandler *ctl = application_.ctlHandler();
    if (ctl != nullptr)
        ctl->removeConnection(this);
    setSignature(eSigDelete);
}

int IppConnection::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    uint32_t word = 0;
    if (FileDescriptor::read((char *)&word, sizeof word) != (int)sizeof word)
        return 0;
    if (word == cIppDataStart) {
        if (body_ != nullptr && body_->checkReady() >= 0 && body_->readState() == eReadReady)
            bodyReadable();
    } else if (word == cIppDataClosing) {
        abort();
        responseCompleted();
        ippGiveClosingSemaphore();
    }
    return 0;
}

void IppConnection::bodyReadable()
{
    // A job takes the document at its own pace.
    if (reader_ != nullptr) {
        reader_->call();
        return;
    }
    IppDataMessage m;
    if (body_ == nullptr || body_->read((char *)&m, sizeof m) != (int)sizeof m)
        return;
    uint8_t *data = (uint8_t *)(uintptr_t)m.buffer;
    if (m.length == 0 || data == nullptr) {
        free(data);
        bodyEnded_ = true;
        request_.feed(nullptr, 0);
        if (responseState_ == ResponseState::Done) {
            responseCompleted();
            return;
        }
    } else {
        // The parser keeps its own copy; document bytes that no job takes are dropped.
        if (!completed_)
            request_.feed(data, (int)m.length);
        free(data);
    }
    if (request_.fatal() && !completed_) {
        completed_ = true;
        response_.build(request_, cIppStatusInternalError);
        return;
    }
    if (completed_)
        return;
    int state = request_.state();
    if (state == eIppReqDataFromPipe || state == eIppReqDataInBuffer)
        requestCompleted();
    else if (request_.responseDue()) {
        completed_ = true;
        response_.build(request_, request_.responseStatus());
    }
}

void IppConnection::responseBuilt()
{
    if (row_ == nullptr || responseState_ != ResponseState::Building)
        return;
    piece_ = response_.encoder().take(&pieceLength_);
    writeCtlCommand(timedOut ? cIppDataAbort : cIppDataReady);
    responseState_ = ResponseState::PieceWaits;
    if (out_ != nullptr && out_->checkReady() >= 0 && out_->writeState() == eWriteReady)
        sendPiece();
}

void IppConnection::responseWritable()
{
    if (responseState_ == ResponseState::PieceWaits || responseState_ == ResponseState::EndWaits)
        sendPiece();
}

void IppConnection::sendPiece()
{
    IppDataMessage m = {(uint32_t)(uintptr_t)(responseState_ == ResponseState::PieceWaits ? piece_ : nullptr),
                        responseState_ == ResponseState::PieceWaits ? (uint32_t)pieceLength_ : 0u, 0};
    if (out_->write((char *)&m, sizeof m) != (int)sizeof m) {
        out_->changeState(eWriteWaiting);
        return;
    }
    if (responseState_ == ResponseState::PieceWaits) {
        piece_ = nullptr; // the web server's now
        pieceLength_ = 0;
        // A paged attribute goes on in the next piece, sent on the next write event.
        if (response_.continues() && response_.buildNextPiece() == 0) {
            piece_ = response_.encoder().take(&pieceLength_);
            if (piece_ != nullptr)
                return;
        }
        responseState_ = ResponseState::EndWaits;
        return;
    }
    responseState_ = ResponseState::Done;
    // The channel is freed once the body has ended too, so that no body piece is left behind.
    if (bodyEnded_)
        responseCompleted();
}

/* ---- the document for a job */

bool IppConnection::documentReady()
{
    int n = 0;
    if (!restTaken_ && request_.rest(&n) != nullptr && n > 0)
        return true;
    if (bodyEnded_ || body_ == nullptr)
        return !endTaken_;
    if (body_->readState() != eReadReady)
        return false;
    // A readiness the start word's read already used is stale: the pipe is waited on again.
    int waiting = 0;
    if (body_->ioctl_(PIPE_FIONMSGS, (int)(intptr_t)&waiting) == 0 && waiting <= 0) {
        body_->changeState(eReadWaiting);
        return false;
    }
    return true;
}

int IppConnection::readDocument(uint8_t **data)
{
    *data = nullptr;
    if (!restTaken_) {
        restTaken_ = true;
        int n = 0;
        const uint8_t *rest = request_.rest(&n);
        if (rest != nullptr && n > 0) {
            *data = (uint8_t *)malloc((size_t)n);
            if (*data == nullptr)
                return -1;
            memcpy(*data, rest, (size_t)n);
            return n;
        }
    }
    if (bodyEnded_ || body_ == nullptr) {
        if (endTaken_)
            return -1;
        endTaken_ = true;
        return 0;
    }
    IppDataMessage m;
    if (body_->read((char *)&m, sizeof m) != (int)sizeof m)
        return -1;
    uint8_t *piece = (uint8_t *)(uintptr_t)m.buffer;
    if (m.length == 0 || piece == nullptr) {
        free(piece);
        bodyEnded_ = true;
        endTaken_ = true;
        return 0;
    }
    *data = piece;
    return (int)m.length;
}

void IppConnection::setDocumentReader(CallBack *cb)
{
    reader_ = cb;
    if (cb != nullptr || !completed_)
        return;
    // The job has let go: the rest of the body is drained here.
    if (bodyEnded_) {
        if (responseState_ == ResponseState::Done)
            responseCompleted();
    } else if (body_ != nullptr && body_->readState() == eReadReady)
        bodyReadable();
}

bool IppRequest::documentReady() { return connection != nullptr && connection->documentReady(); }

int IppRequest::read(uint8_t **data)
{
    if (connection == nullptr) {
        *data = nullptr;
        return -1;
    }
    return connection->readDocument(data);
}

void IppRequest::setCallBack(CallBack *cb)
{
    if (connection != nullptr)
        connection->setDocumentReader(cb);
}
