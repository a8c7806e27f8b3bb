/*
 * Message queues (fixed-size messages, all buffers made at creation), "/pipe/" devices that
 * read and write whole messages of a queue and can be selected, a POSIX-style timer layer
 * over watchdogs, and three standard-library calls answered trivially.
 */
#ifndef MSGQ_LIB_H
#define MSGQ_LIB_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "vslQueue.h"
#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MSGQ_EINVALID = 3, /* errno of a send or receive on a deleted or foreign queue */
    MSGQ_EDELETED = 0x3d0001, /* errno of a send or receive that waited while the queue was deleted */
    MSGQ_ETIMEOUT = 0x3d0004, /* errno of a wait that timed out */
    MSGQ_WAIT_FOREVER = -1,
    MSGQ_NO_WAIT = 0,
};

/* Flags of a pipe descriptor: neither access bit is read-only. */
enum { PIPE_O_WRONLY = 0x1, PIPE_O_RDWR = 0x2, PIPE_O_NONBLOCK = 0x4000 };
/* Control codes of a pipe descriptor. */
enum {
    PIPE_FIONREAD = 1, /* int*: length of the next message, 0 when none */
    PIPE_FIOFLUSH = 2, /* discard every waiting message */
    PIPE_FIONBIO = 16, /* value: non-zero sets the descriptor non-blocking */
    PIPE_FIONMSGS = 17, /* int*: number of waiting messages */
    PIPE_FIOGETNAME = 18 /* char*: the device name */
};

typedef struct MsgQInfo {
    int numMsgs;
    int numTasks;
    int sendTimeouts;
    int recvTimeouts;
    int options;
    int maxMsgs;
    int maxMsgLength;
    int taskIdListMax;
    int *taskIdList;
    int msgListMax;
    char **msgPtrList;
    int *msgLenList; /* the twelfth word: receives the length of the head message */
} MSG_Q_INFO;

#ifdef __cplusplus
class MsgQ;
typedef MsgQ *MSG_Q_ID;
#else
typedef struct MsgQ *MSG_Q_ID;
#endif

/* maxMsgs at least 1 and maxMsgLength not negative, else null with errno 22. */
MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options);
int msgQDelete(MSG_Q_ID queue);
/* Timeouts in ticks: 0 does not wait, -1 waits for ever. A non-zero priority puts the
 * message at the head. Returns the bytes stored (cut to the maximum length) or -1. */
int msgQSend(MSG_Q_ID queue, const char *buffer, unsigned int length, int timeout, int priority);
/* Returns the bytes copied (the rest of a longer message is lost) or -1. */
int msgQReceive(MSG_Q_ID queue, char *buffer, unsigned int bufferLength, int timeout);
int msgQNumMsgs(MSG_Q_ID queue);
int msgQInfoGet(MSG_Q_ID queue, MSG_Q_INFO *info);

/* 0, or -1 (bad sizes, no memory, or the name could not be registered). */
int pipeDevCreate(const char *name, int maxMsgs, int maxMsgLength);
/* Deletes the pipe device of exactly that name; -1 when there is none. */
int pipeDevDelete(const char *name, int force);

/* POSIX-style timers over watchdogs; the routine runs once on the watchdog task. */
typedef void (*TimerRoutine)(timer_t timer, int argument);
int timer_create(clockid_t clock, struct sigevent *event, timer_t *timer) __THROW;
int timer_connect(timer_t timer, TimerRoutine routine, int argument);
int timer_settime(timer_t timer, int flags, const struct itimerspec *value, struct itimerspec *old) __THROW;
int timer_cancel(timer_t timer);
int timer_delete(timer_t timer) __THROW;
/* The watchdog ticks timer_settime arms for a value. */
int timerValueTicks(const struct timespec *value);

#ifdef __cplusplus
}

class MsgQEntry : public QueueEntry {
public:
    explicit MsgQEntry(uint32_t size);
    ~MsgQEntry() override;
    unsigned char *buffer;
    uint32_t size;
    uint32_t length;
    int32_t priority;
};

class MsgQ {
public:
    enum : uint32_t { kSignature = 0xb00bbead, kDeleting = 0xffffffff };

    MsgQ(int maxMsgs, int maxMsgLength);
    virtual ~MsgQ();

    int Send(const char *buffer, unsigned int length, int timeout, int priority);
    int Receive(char *buffer, unsigned int bufferLength, int timeout);
    int NumMsgs();
    int InfoGet(MSG_Q_INFO *info);
    // Whether construction made every buffer and semaphore.
    bool complete() const { return built; }

    volatile uint32_t signature;
    int32_t users;
    int32_t maxMsgs;
    int32_t maxMsgLength;
    QueueTemplate<MsgQEntry> freeQ;
    QueueTemplate<MsgQEntry> msgQ;
    SEM_ID roomSem;
    SEM_ID dataSem;
    SEM_ID deleteSem;

    MsgQ(const MsgQ &) = delete;
    MsgQ &operator=(const MsgQ &) = delete;

private:
    void leave(int32_t *waiters);
    void wake(bool data, bool room);
    // Tasks waiting on the room and data semaphores; the semaphores are given only for them.
    int32_t roomWaiters;
    int32_t dataWaiters;
    // Sends and receives giving the semaphores after they released the lock.
    int32_t giving;
    bool built;
};
#endif

#endif
