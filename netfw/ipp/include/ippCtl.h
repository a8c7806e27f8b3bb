/*
 * The IPP task's ends of the bridge pipes: IppPipe (a reactor descriptor over one named pipe
 * that runs its callback when the pipe is ready), IppTimer (a timer pipe with an alarm of the
 * timer manager) and IppCtlHandler (the control pipes: listen, unlisten, reset, free channel,
 * and the web server's answers).
 *
 * Host rules kept here: the control output is non-blocking, so a full "/ipp/outCtl" never
 * blocks the task (the command is lost and logged); a listen answer with a failure is logged
 * and IPP goes on being served on the web server's own ports.
 */
#ifndef IPP_CTL_H
#define IPP_CTL_H

#include <stdint.h>

#include "eventDispatch.h"
#include "ippPipes.h"

class IppConnection;

struct TmAlarm;

class IppPipe : public FileDescriptor {
public:
    IppPipe(Application *app, InitiationDispatcher &d, const char *name, CallBack *cb = nullptr);
    ~IppPipe() override;
    int handleEvent(eEventType et) override;
    void dump(int) override {}
    int close() override { return FileDescriptor::close(); }
    void setCallBack(CallBack *cb) override { cb_ = cb; }
    // Opens the pipe (0 read, 1 write) and registers it; the descriptor, or -1.
    int openPipe(int flags);
    // Discards what waits in the pipe and closes it.
    virtual void abort();
    virtual void makeCallBack();
    const char *name() const { return name_; }

protected:
    const char *name_;
};

class IppTimer : public IppPipe {
public:
    IppTimer(Application *app, InitiationDispatcher &d, const char *name, CallBack *cb = nullptr);
    ~IppTimer() override;
    // Arms the alarm; 0 seconds: the TCP idle time-out as it is now.
    void setTimer(int seconds);
    void resetTimer(int seconds);
    void cancelTimer();
    void deleteTimer();
    // The 8-byte expiry message; its length, or -1.
    int readExpiry(uint32_t message[2]);
    bool started() const { return started_; }
    int armedSeconds() const { return armed_; }

private:
    TmAlarm *alarm_;
    bool started_;
    int armed_;
};

enum eIppCtlState : int32_t {
    eIppCtlCreated = 0,
    eIppCtlOpen = 1,
    eIppCtlListenSent = 2,
    eIppCtlListening = 3,
    eIppCtlUnlistenSent = 4,
};

class IppCtlHandler : public IppPipe {
public:
    IppCtlHandler(Application *app, InitiationDispatcher &d);
    ~IppCtlHandler() override;
    int handleEvent(eEventType et) override;
    eIppCtlState getCtlHandlerState() const { return state_; }
    void changeCtlHandlerState(eIppCtlState s) { state_ = s; }
    void listen();
    void unListen();
    void reset();
    void freeDataChannel(uint32_t channel);
    // 0, or -1 when the message could not be written (the pipe was full).
    int writeCtlCommand(const IppCtlCommand &command);
    // The open failed: IPP cannot run.
    bool failed() const { return failed_; }
    // The connections whose response is not complete yet.
    Vector<class IppConnection *> &getConnectionVector() { return connections_; }
    // Takes the connection of its channel out of the list (the others keep their order).
    void removeConnection(IppConnection *connection);

private:
    void send(uint32_t word);
    void newConnection(IppCtlCommand &command);
    Vector<IppConnection *> connections_;
    int outFd_;
    eIppCtlState state_;
    bool failed_;
};

#endif
