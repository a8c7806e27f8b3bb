// The IPP task's ends of the bridge pipes.
#include "ippCtl.h"

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "ippOperation.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "tmAlarmLib.h"

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};

// ---------------------------------------------------------------- IppPipe

IppPipe::IppPipe(Application *app, InitiationDispatcher &d, const char *name, CallBack *cb)
    : FileDescriptor(app, d, cb), name_(name)
{}

IppPipe::~IppPipe() { FileDescriptor::close(); }

int IppPipe::openPipe(int flags)
{
    int fd = FileDescriptor::open(name_, flags);
    return fd < 0 ? -1 : fd;
}

int IppPipe::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    if (cb_ != nullptr)
        cb_->call();
    return 0;
}

void IppPipe::makeCallBack()
{
    if (cb_ != nullptr)
        cb_->call();
}

void IppPipe::abort()
{
    if (handle_.fd() > 0)
        ::ioctl(handle_.fd(), PIPE_FIOFLUSH, 0);
    close();
}

// ---------------------------------------------------------------- IppTimer

IppTimer::IppTimer(Application *app, InitiationDispatcher &d, const char *name, CallBack *cb)
    : IppPipe(app, d, name, cb), alarm_(nullptr), started_(false), armed_(0)
{
    int fd = ::open(name, PIPE_O_RDWR, 0);
    if (fd >= 0) {
        Handle h(fd);
        if (FileDescriptor::open(h, 0) < 0)
            ::close(fd);
    }
    alarm_ = tmAlarmCreate();
}

IppTimer::~IppTimer() { deleteTimer(); }

void IppTimer::setTimer(int seconds)
{
    if (alarm_ != nullptr) {
        if (seconds == 0) {
            uint32_t idle = 0;
            if (dmGetUint32(mirlKeyTcpConfigIdleTimeout, &idle, 0) != -1)
                seconds = (int)idle;
        }
        armed_ = seconds;
        tmAlarmSet(alarm_, seconds, handle_.fd(), (uint32_t)seconds, 0);
    }
    started_ = true;
}

void IppTimer::resetTimer(int seconds)
{
    if (started_)
        cancelTimer();
    setTimer(seconds);
}

void IppTimer::cancelTimer()
{
    if (!started_)
        return;
    if (alarm_ != nullptr)
        tmAlarmCancel(alarm_);
    started_ = false;
}

void IppTimer::deleteTimer()
{
    cancelTimer();
    if (alarm_ != nullptr) {
        tmAlarmDelete(alarm_);
        alarm_ = nullptr;
    }
    abort();
}

int IppTimer::readExpiry(uint32_t message[2]) { return FileDescriptor::read((char *)message, 8); }

// ---------------------------------------------------------------- IppCtlHandler

IppCtlHandler::IppCtlHandler(Application *app, InitiationDispatcher &d)
    : IppPipe(app, d, cIppPipeCtl.in), outFd_(-1), state_(eIppCtlCreated), failed_(false)
{
    if (openPipe(0) < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "can't open Ctl input");
        failed_ = true;
        return;
    }
    outFd_ = ::open(cIppPipeCtl.out, PIPE_O_WRONLY, 0);
    if (outFd_ < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "can't open Ctl output");
        failed_ = true;
        return;
    }
    ::ioctl(outFd_, PIPE_FIONBIO, 1); // a full pipe must not hold the task
    state_ = eIppCtlOpen;
}

IppCtlHandler::~IppCtlHandler()
{
    if (outFd_ >= 0)
        ::close(outFd_);
}

int IppCtlHandler::writeCtlCommand(const IppCtlCommand &command)
{
    if (outFd_ < 0 || ::write(outFd_, (const char *)&command, sizeof command) != (int)sizeof command) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "control command %u not sent: \"%s\" is full or closed",
                  (unsigned)command.command, cIppPipeCtl.out);
        return -1;
    }
    return 0;
}

void IppCtlHandler::send(uint32_t word)
{
    IppCtlCommand c;
    memset(&c, 0, sizeof c);
    c.command = word;
    strcpy(c.path, "/ipp");
    c.port = cIppPort;
    writeCtlCommand(c);
}

void IppCtlHandler::listen()
{
    if (state_ != eIppCtlOpen)
        return;
    send(cIppCmdListen);
    state_ = eIppCtlListenSent;
}

void IppCtlHandler::unListen()
{
    if (state_ != eIppCtlListening)
        return;
    send(cIppCmdUnlisten);
    state_ = eIppCtlUnlistenSent;
}

void IppCtlHandler::reset()
{
    if (state_ == eIppCtlOpen || state_ == eIppCtlCreated)
        return;
    send(cIppCmdReset);
    state_ = eIppCtlOpen;
}

void IppCtlHandler::freeDataChannel(uint32_t channel)
{
    const IppDataPipeName *row = ippDataPipesOf(channel);
    if (row == nullptr)
        return;
    IppCtlCommand c;
    memset(&c, 0, sizeof c);
    c.command = cIppCmdFreeChannel;
    c.pipes = (uint32_t)(uintptr_t)row;
    c.port = cIppPort;
    c.result = cIppCtlOk;
    writeCtlCommand(c);
}

int IppCtlHandler::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    if (readState_ != eReadReady)
        return 0;
    IppCtlCommand c;
    if (FileDescriptor::read((char *)&c, sizeof c) != (int)sizeof c)
        return 0;
    switch (c.command) {
    case cIppCmdUnlistened:
        if (state_ != eIppCtlUnlistenSent)
            break;
        if (c.result == cIppCtlOk)
            state_ = eIppCtlOpen;
        else
            lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "IPP failed to unregister url with EWS");
        break;
    case cIppCmdListening:
        if (state_ != eIppCtlListenSent)
            break;
        if (c.result != cIppCtlOk) {
            // The handler is registered all the same: IPP is served on the web server's ports.
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "IPP failed to register url with EWS: no socket of its own (%d)",
                      (int)c.result);
        }
        state_ = eIppCtlListening;
        break;
    case cIppCmdNewConnection: newConnection(c); break;
    default: break;
    }
    return 0;
}

void IppCtlHandler::newConnection(IppCtlCommand &c)
{
    c.command = cIppCmdNewConnectionAnswer;
    const IppDataPipeName *row = nullptr;
    for (const IppDataPipeName &r : cDataPipes)
        if ((uint32_t)(uintptr_t)&r == c.pipes)
            row = &r;
    if (state_ != eIppCtlListening || row == nullptr) {
        c.result = state_ != eIppCtlListening ? cIppCtlNotListening : cIppCtlNoPipes;
        writeCtlCommand(c);
        return;
    }
    IppApp *app = static_cast<IppApp *>(app_);
    IppConnection *conn = app != nullptr ? new IppConnection(*app, *row) : nullptr;
    if (conn == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure");
        return;
    }
    memcpy(&conn->address, &c.clientAddress, sizeof conn->address);
    conn->address.local[sizeof conn->address.local - 1] = 0;
    conn->address.client[sizeof conn->address.client - 1] = 0;
    memcpy(conn->userAgent, c.userAgent, sizeof conn->userAgent);
    conn->userAgent[sizeof conn->userAgent - 1] = 0;
    c.host[sizeof c.host - 1] = 0;
    conn->setHTTPHostName(c.host);
    conn->setConnClientType();
    c.path[sizeof c.path - 1] = 0;
    conn->setIppServiceType(c.path);
    c.result = conn->open();
    if (c.result == cIppCtlOk && connections_.append(conn) != 0)
        c.result = cIppCtlNoPipes;
    if (c.result != cIppCtlOk) {
        delete conn;
        c.result = cIppCtlNoPipes;
    }
    writeCtlCommand(c);
}

void IppCtlHandler::removeConnection(IppConnection *connection)
{
    for (IppConnection **p = connections_.begin(); p < connections_.end(); p++)
        if ((*p)->channel() == connection->channel()) {
            connections_.erase(p);
            return;
        }
}
