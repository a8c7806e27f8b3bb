/* Entries of the runtime platform that start-up, the host thread layer, the device layer,
 * the descriptor layer and the message queues call and that are not built yet
 * (vslPending.cpp). Each is replaced by its real module as that lands. */
#ifndef VSL_PENDING_H
#define VSL_PENDING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SEM_ID;

int semVslLibInit(void);
int zvklibMemInit(void);
int taskLibInit(void);
int wdLibInit(void);
int mfginfoInit(void);
int zvStartup(void);
void *VANTOR_malloc(uint32_t size);
void VANTOR_free(void *block);
void taskLockStats(void);
void i(void);
int address_to_symbol(void *address, char *text);

/* ---- semaphore library: errno 0x3d0004 on a time-out, 0x3d0001 on any other failure */
SEM_ID semBCreate(int options, int initialState);
SEM_ID semMCreate(int options);
SEM_ID semCCreate(int options, int initialCount);
int semTake(SEM_ID semaphore, int ticks);
int semGive(SEM_ID semaphore);
int semDelete(SEM_ID semaphore);

/* ---- task library */
int taskIdSelf(void);
int taskSuspend(int tid);
int taskDelay(int ticks);
int taskLock(void);
int taskUnlock(void);
/* Before a call that may block: gives up the caller's task locks (1 when it held some);
 * taskRelock takes them back to the same depth. */
int taskReleaseLock(void);
int taskRelock(void);
int *taskErrno(int tid);
const char *taskName(int tid);
int taskDeleteHookAdd(void (*routine)(int tid));
int ioGlobalStdGet(int index);

/* ---- watchdog timers: the routine runs once, on a task of the library, ticks after the start */
typedef struct WdogStandIn *WDOG_ID;
WDOG_ID wdCreate(void);
int wdStart(WDOG_ID timer, int ticks, void (*routine)(int parameter), int parameter);
int wdCancel(WDOG_ID timer);
int wdDelete(WDOG_ID timer);

/* ---- logging manager: a report with a level (8 error, 16 fatal), a location code (module,
 * file and line number), the reporting module and sub-module, a cause and a text. */
void lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, uint32_t subModule,
            int cause, const char *format, ...) __attribute__((format(printf, 8, 9)));
/* Until the logging manager keeps its histories: the number of error and fatal reports so
 * far and the level and location code of the last one. */
extern volatile int lmcPendingReports;
extern volatile int lmcPendingLastLevel;
extern volatile uint32_t lmcPendingLastLocation;

#ifdef __cplusplus
}

/* ---- containers: the queue and the text-keyed map, as far as the device layer and the
 * message queues use them. */

class QueueEntry {
public:
    enum : int32_t { eQSigFree = -123, eQSigQueued = 123, eQSigDead = 0xDEAD };
    QueueEntry() : next(nullptr), second(0), state(eQSigFree) {}
    virtual ~QueueEntry() {}
    virtual void modTest(int) {}
    virtual void dump(int) {}
    QueueEntry *next;
    uint32_t second;
    int32_t state;
};

#define Q_HEAD ((QueueEntry *)-1)

class Queue {
public:
    explicit Queue(const char *name) : name(name), head(nullptr), tail(nullptr), count(0) {}
    virtual ~Queue() {}
    virtual void modTest(int) {}
    virtual void dump(int) {}
    virtual int validate(QueueEntry *, int) { return 1; }
    void base_add(QueueEntry *entry, int atHead);
    QueueEntry *base_pop(QueueEntry *entry);
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;
    const char *name;
    QueueEntry *head;
    QueueEntry *tail;
    int32_t count;
};

template <class T> class QueueTemplate : public Queue {
public:
    explicit QueueTemplate(const char *name) : Queue(name) {}
    void push(T *entry) { base_add(toEntry(entry), 1); }
    void add(T *entry, int atHead) { base_add(toEntry(entry), atHead); }
    T *pop() { return fromEntry(base_pop(Q_HEAD)); }
    T *pop(T *entry) { return fromEntry(base_pop(toEntry(entry))); }
    T *peek() { return fromEntry(head); }
    const char *getName() { return name; }

private:
    static QueueEntry *toEntry(T *entry) { return entry == nullptr ? nullptr : static_cast<QueueEntry *>(entry); }
    static T *fromEntry(QueueEntry *entry) { return entry == nullptr ? nullptr : static_cast<T *>(entry); }
};

class sMapEntry {
public:
    sMapEntry() : mapNext(nullptr), mapKey(nullptr) {}
    virtual ~sMapEntry();
    sMapEntry *mapNext;
    char *mapKey;
};

class MapEntry : public sMapEntry {
public:
    explicit MapEntry(int = 1) {}
};

class MapString {
public:
    MapString(const char *name, uint32_t buckets, uint32_t threshold);
    virtual ~MapString();
    MapEntry *base_add(const char *key, MapEntry *entry);
    sMapEntry *base_lookup(const char *key, int partial = 0);
    MapString(const MapString &) = delete;
    MapString &operator=(const MapString &) = delete;

private:
    const char *name;
    sMapEntry *first;
    SEM_ID lock;
};

#endif
#endif
