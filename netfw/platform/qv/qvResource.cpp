// Portability API: resource records and their bank, the blocking handle, time-outs, threads,
// mutexes, semaphores, message queues and memory.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "qvInternal.h"
#include "selectLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

const uint32_t kHandleStart = 305419896u;
const uint32_t kHandleEnd = 0x87654321u;
const int kWaitForever = -1;

struct BlockHandle {
    uint32_t startMagic;
    int creator;
    SelFdSet read;
    SelFdSet write;
    SelFdSet readyRead;
    SelFdSet readyWrite;
    uint32_t endMagic;
};

pthread_mutex_t g_bankLock = PTHREAD_MUTEX_INITIALIZER;
// The handle family's records, so that a destroyed handle can be taken out of the records
// that still name it (under g_bankLock).
struct RecordNode {
    RecordNode *next;
    vantor_resource_t *record;
};
RecordNode *g_records;

void recordsAdd(vantor_resource_t *r)
{
    RecordNode *n = (RecordNode *)VANTOR_malloc(sizeof *n);
    if (n == nullptr)
        return;
    n->record = r;
    pthread_mutex_lock(&g_bankLock);
    n->next = g_records;
    g_records = n;
    pthread_mutex_unlock(&g_bankLock);
}

void recordsRemove(vantor_resource_t *r)
{
    RecordNode *gone = nullptr;
    pthread_mutex_lock(&g_bankLock);
    for (RecordNode **p = &g_records; *p != nullptr; p = &(*p)->next)
        if ((*p)->record == r) {
            gone = *p;
            *p = gone->next;
            break;
        }
    pthread_mutex_unlock(&g_bankLock);
    VANTOR_free(gone);
}

// A handle goes: no record names it as its owner any more.
void recordsForget(const void *handle)
{
    pthread_mutex_lock(&g_bankLock);
    for (RecordNode *p = g_records; p != nullptr; p = p->next)
        if (p->record->owner == handle)
            p->record->owner = nullptr;
    pthread_mutex_unlock(&g_bankLock);
}

bool handleValid(const BlockHandle *h)
{
    return h != nullptr && h->startMagic == kHandleStart && h->endMagic == kHandleEnd;
}

void setBit(SelFdSet &s, int d) { s.bits[d / 32] |= 1u << (d % 32); }
void clearBit(SelFdSet &s, int d) { s.bits[d / 32] &= ~(1u << (d % 32)); }
bool hasBit(const SelFdSet &s, int d) { return (s.bits[d / 32] >> (d % 32)) & 1u; }

bool recordValid(const vantor_resource_t *r, uint32_t kind)
{
    if (r == nullptr || r->startMagic != VANTOR_RESOURCE_START_MAGIC || r->endMagic != VANTOR_RESOURCE_END_MAGIC)
        return false;
    if (r->descriptor < 1 || r->descriptor > VANTOR_RESOURCE_MAX_FD)
        return false;
    return kind == 0 || r->kind == kind;
}

vantor_resource_t *bankFind(int descriptor)
{
    for (vantor_resource_t *r : vantor_ng_resource_bank)
        if (r != nullptr && r->descriptor == descriptor)
            return r;
    return nullptr;
}

// errno of the lower call to a status, by the tables of the handle family.
struct StatusMap {
    int lowerErrno;
    uint32_t status;
};
uint32_t mapStatus(const StatusMap *rows, int count)
{
    int e = errnoGet();
    for (int k = 0; k < count; k++)
        if (rows[k].lowerErrno == e)
            return rows[k].status;
    return QV_ERR_FAILURE;
}
// errno of the lower call to the descriptor family's errno; -1 in a row's result keeps it.
struct ErrnoMap {
    int lowerErrno;
    int result;
};
int mapErrno(const ErrnoMap *rows, int count, int otherwise)
{
    int e = errnoGet();
    int out = otherwise;
    for (int k = 0; k < count; k++)
        if (rows[k].lowerErrno == e) {
            out = rows[k].result;
            break;
        }
    if (out != -1)
        errnoSet(out);
    return -1;
}
#define ROWS(a) a, (int)(sizeof a / sizeof a[0])

const int kUnavailable = 0x3D0002;
const int kTimedOut = 0x3D0004;
const int kInvalidObject = 0x3D0001;
const int kNoMemory = 0x110001;
const int kBadLength = 0x410001;
// The queue layer can end a timed wait that found no room (or no message) without setting
// errno; the timed calls clear errno first, and an errno of 0 after the failure is the
// time-out.

} // namespace

extern "C" {

vantor_resource_t *vantor_ng_resource_bank[VANTOR_NG_BANK_SLOTS];

// ---------------------------------------------------------------- records

int vantorResourceMalloc(vantor_resource_t **out)
{
    if (out == nullptr)
        return 1;
    vantor_resource_t *r = (vantor_resource_t *)VANTOR_malloc(sizeof *r);
    *out = r;
    if (r == nullptr)
        return 1;
    memset(r, 0, sizeof *r);
    r->startMagic = VANTOR_RESOURCE_START_MAGIC;
    r->endMagic = VANTOR_RESOURCE_END_MAGIC;
    recordsAdd(r);
    return 0;
}

void qvResourceDiscard(vantor_resource_t *r)
{
    if (r == nullptr)
        return;
    recordsRemove(r);
    VANTOR_free(r);
}

int vantorResourceValidate(vantor_resource_t *r, uint32_t kind) { return recordValid(r, kind) ? 0 : 1; }

int vantorResourceFree(vantor_resource_t *r)
{
    if (!recordValid(r, 0))
        return 1;
    if (r->owner != nullptr)
        qvHandleClearResourceMode(r->owner, r, 3);
    recordsRemove(r);
    r->startMagic = 0x01010101u;
    r->endMagic = 0x02020202u;
    VANTOR_free(r);
    return 0;
}

vantor_resource_t *vantorNgResourceMalloc(int descriptor)
{
    vantor_resource_t *r = (vantor_resource_t *)VANTOR_malloc(sizeof *r);
    if (r == nullptr) {
        lmcLog(16, 0x34120066u, nullptr, 102, LM_MODULE_QV, 0, 6, "vantorResourceMalloc() \n");
        return nullptr;
    }
    memset(r, 0, sizeof *r);
    r->descriptor = descriptor;
    r->startMagic = VANTOR_RESOURCE_START_MAGIC;
    r->endMagic = VANTOR_RESOURCE_END_MAGIC;
    pthread_mutex_lock(&g_bankLock);
    for (vantor_resource_t *&slot : vantor_ng_resource_bank)
        if (slot == nullptr) {
            slot = r;
            pthread_mutex_unlock(&g_bankLock);
            return r;
        }
    pthread_mutex_unlock(&g_bankLock);
    VANTOR_free(r);
    return nullptr;
}

vantor_resource_t *vantorNgResourcePtr(int descriptor)
{
    if (descriptor < 1)
        return nullptr;
    pthread_mutex_lock(&g_bankLock);
    vantor_resource_t *r = bankFind(descriptor);
    pthread_mutex_unlock(&g_bankLock);
    return r;
}

int vantorNgResourceValidate(int descriptor, uint32_t kind)
{
    return recordValid(vantorNgResourcePtr(descriptor), kind) ? 0 : 1;
}

int vantorNgResourceFree(int descriptor)
{
    if (descriptor < 1)
        return 1;
    pthread_mutex_lock(&g_bankLock);
    vantor_resource_t *r = bankFind(descriptor);
    if (!recordValid(r, 0)) {
        pthread_mutex_unlock(&g_bankLock);
        return 1;
    }
    for (vantor_resource_t *&slot : vantor_ng_resource_bank)
        if (slot == r) {
            slot = nullptr;
            break;
        }
    pthread_mutex_unlock(&g_bankLock);
    r->startMagic = 0x01010101u;
    r->endMagic = 0x02020202u;
    VANTOR_free(r);
    return 0;
}

int qvNgResourceClose(int descriptor)
{
    vantorNgResourceFree(descriptor);
    return close(descriptor);
}

int qvNgResourceOpened(int descriptor, uint32_t kind)
{
    // Descriptors above 499 can never validate: refuse them rather than keep a record no call
    // accepts.
    if (descriptor < 1 || descriptor > VANTOR_RESOURCE_MAX_FD)
        return -1;
    vantor_resource_t *r = vantorNgResourceMalloc(descriptor);
    if (r == nullptr)
        return -1;
    r->kind = kind;
    return 0;
}

// ---------------------------------------------------------------- time-outs

uint32_t vantorConvertTimeoutToTicks(const qvTimeout_t *t)
{
    uint32_t rate = (uint32_t)sysClkRateGet();
    if (t == nullptr || rate == 0)
        return 0;
    return t->seconds * rate + t->microseconds / (1000000u / rate);
}

int vantorNgConvertTimeoutToTicks(const struct timeval *t)
{
    int rate = sysClkRateGet();
    if (t == nullptr || rate <= 0)
        return 0;
    return (int)t->tv_sec * rate + (int)t->tv_usec / (1000000 / rate);
}

// ---------------------------------------------------------------- blocking handle

uint32_t qvHandleCreate(qvHandle_t *out)
{
    if (out == nullptr)
        return QV_ERR_FAILURE;
    BlockHandle *h = (BlockHandle *)VANTOR_malloc(sizeof *h);
    *out = h;
    if (h == nullptr)
        return QV_ERR_FAILURE;
    memset(h, 0, sizeof *h);
    h->startMagic = kHandleStart;
    h->endMagic = kHandleEnd;
    h->creator = taskIdSelf();
    return 0;
}

uint32_t qvHandleDestroy(qvHandle_t *handle)
{
    if (handle == nullptr)
        return QV_ERR_FAILURE;
    BlockHandle *h = (BlockHandle *)*handle;
    if (h != nullptr) {
        // Resources still added to it forget it (the caller should have closed them first).
        recordsForget(h);
        h->startMagic = 0;
        h->endMagic = 0;
        VANTOR_free(h);
    }
    *handle = nullptr;
    return 0;
}

uint32_t qvHandleAddResourceMode(qvHandle_t handle, vantor_resource_t *r, uint32_t mode)
{
    BlockHandle *h = (BlockHandle *)handle;
    if (!recordValid(r, 0) || !handleValid(h))
        return QV_ERR_INVALID_RESOURCE;
    r->owner = h;
    if (mode & 1)
        setBit(h->read, r->descriptor);
    if (mode & 2)
        setBit(h->write, r->descriptor);
    return 0;
}

uint32_t qvHandleClearResourceMode(qvHandle_t handle, vantor_resource_t *r, uint32_t mode)
{
    BlockHandle *h = (BlockHandle *)handle;
    if (!recordValid(r, 0) || !handleValid(h))
        return QV_ERR_INVALID_RESOURCE;
    if (mode & 1)
        clearBit(h->read, r->descriptor);
    if (mode & 2)
        clearBit(h->write, r->descriptor);
    return 0;
}

uint32_t qvHandleClearAllResources(qvHandle_t handle)
{
    BlockHandle *h = (BlockHandle *)handle;
    if (!handleValid(h))
        return QV_ERR_FAILURE;
    memset(&h->read, 0, sizeof h->read);
    memset(&h->write, 0, sizeof h->write);
    return 0;
}

uint32_t qvBlock(qvHandle_t handle, const qvTimeout_t *timeout)
{
    BlockHandle *h = (BlockHandle *)handle;
    if (!handleValid(h))
        return QV_ERR_FAILURE;
    h->readyRead = h->read;
    h->readyWrite = h->write;
    struct timeval t, *tp = nullptr;
    if (timeout != nullptr) {
        t.tv_sec = (time_t)timeout->seconds;
        t.tv_usec = (suseconds_t)timeout->microseconds;
        tp = &t;
    }
    int n = select(SEL_MAX_WIDTH, (fd_set *)&h->readyRead, (fd_set *)&h->readyWrite, nullptr, tp);
    if (n < 0) {
        memset(&h->readyRead, 0, sizeof h->readyRead);
        memset(&h->readyWrite, 0, sizeof h->readyWrite);
        return QV_ERR_FAILURE;
    }
    return n > 0 ? 0 : QV_ERR_TIMEOUT;
}

uint32_t qvHandleQueryResource(qvHandle_t handle, vantor_resource_t *r, uint32_t mode)
{
    BlockHandle *h = (BlockHandle *)handle;
    if (!recordValid(r, 0) || !handleValid(h))
        return QV_ERR_INVALID_RESOURCE;
    if (mode == 1)
        return hasBit(h->readyRead, r->descriptor) ? 1 : 0;
    if (mode == 2)
        return hasBit(h->readyWrite, r->descriptor) ? 1 : 0;
    return 0;
}

uint32_t qvUnblock(void) { return 0; }

// ---------------------------------------------------------------- threads

static int spawn(int *out, const char *name, int priority, int stackSize, qvThreadEntry_t entry, int argument)
{
    int id = taskSpawn(name, priority, 0, stackSize, (TASK_ENTRY)(void *)entry, argument, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (out != nullptr)
        *out = id == -1 ? 0 : id;
    return id == -1 ? -1 : 0;
}

uint32_t qvOSThreadCreate(int *out, const char *name, int priority, int stackSize, qvThreadEntry_t entry, int argument)
{
    return spawn(out, name, priority, stackSize, entry, argument) == 0 ? 0 : QV_ERR_FAILURE;
}
int qvNgOSThreadCreate(int *out, const char *name, int priority, int stackSize, qvThreadEntry_t entry, int argument)
{
    if (spawn(out, name, priority, stackSize, entry, argument) == 0)
        return 0;
    errnoSet(101);
    return -1;
}
int qvOSThreadSelf(void) { return taskIdSelf(); }
int qvNgOSThreadSelf(void) { return taskIdSelf(); }
void qvOSThreadExit(void) { exit(0); }
void qvNgOSThreadExit(void) { exit(0); }

uint32_t qvOSThreadDelay(const qvTimeout_t *timeout)
{
    return taskDelay((int)vantorConvertTimeoutToTicks(timeout)) == 0 ? 0 : QV_ERR_FAILURE;
}
int qvNgOSThreadDelay(const struct timeval *timeout)
{
    if (taskDelay(vantorNgConvertTimeoutToTicks(timeout)) == 0)
        return 0;
    errnoSet(101);
    return -1;
}

// ---------------------------------------------------------------- mutexes

static int ng101(int rc)
{
    if (rc == 0)
        return 0;
    errnoSet(101);
    return -1;
}

uint32_t qvOSThreadMutexCreate(qvMutex_t *out, const void *)
{
    SEM_ID m = semMCreate(0);
    if (out != nullptr)
        *out = m;
    return m != nullptr ? 0 : QV_ERR_FAILURE;
}
int qvNgOSThreadMutexCreate(qvMutex_t *out, const void *attributes)
{
    SEM_ID m = semMCreate(attributes == nullptr ? 9 : 0);
    if (out != nullptr)
        *out = m;
    return ng101(m != nullptr ? 0 : -1);
}
uint32_t qvOSThreadMutexLock(qvMutex_t *m)
{
    return m != nullptr && semTake((SEM_ID)*m, kWaitForever) == 0 ? 0 : QV_ERR_FAILURE;
}
int qvNgOSThreadMutexLock(qvMutex_t *m) { return ng101(m != nullptr ? semTake((SEM_ID)*m, kWaitForever) : -1); }
uint32_t qvOSThreadMutexTryLock(qvMutex_t *m)
{
    if (m == nullptr)
        return QV_ERR_FAILURE;
    if (semTake((SEM_ID)*m, 0) == 0)
        return 0;
    static const StatusMap rows[] = {{kUnavailable, QV_ERR_MUTEX_HELD}, {kTimedOut, QV_ERR_MUTEX_HELD}};
    return mapStatus(ROWS(rows));
}
int qvNgOSThreadMutexTryLock(qvMutex_t *m)
{
    if (m == nullptr)
        return ng101(-1);
    if (semTake((SEM_ID)*m, 0) == 0)
        return 0;
    static const ErrnoMap rows[] = {{kUnavailable, 16}, {kTimedOut, 16}};
    return mapErrno(ROWS(rows), 101);
}
uint32_t qvOSThreadMutexUnlock(qvMutex_t *m) { return m != nullptr && semGive((SEM_ID)*m) == 0 ? 0 : QV_ERR_FAILURE; }
int qvNgOSThreadMutexUnlock(qvMutex_t *m) { return ng101(m != nullptr ? semGive((SEM_ID)*m) : -1); }
uint32_t qvOSThreadMutexDestroy(qvMutex_t *m)
{
    return m != nullptr && semDelete((SEM_ID)*m) == 0 ? 0 : QV_ERR_FAILURE;
}
int qvNgOSThreadMutexDestroy(qvMutex_t *m) { return ng101(m != nullptr ? semDelete((SEM_ID)*m) : -1); }

// ---------------------------------------------------------------- semaphores

static SEM_ID semCreate(int type, int initial)
{
    if (type == 1)
        return semBCreate(0, initial);
    if (type == 2)
        return semCCreate(0, initial);
    return nullptr;
}

uint32_t qvOSSemCreate(qvSem_t *out, int type, int initial)
{
    if (type != 1 && type != 2)
        return QV_ERR_FAILURE;
    SEM_ID s = semCreate(type, initial);
    if (out != nullptr)
        *out = s;
    return s != nullptr ? 0 : QV_ERR_FAILURE;
}
int qvNgOSSemCreate(qvSem_t *out, int type, int initial)
{
    if (type != 1 && type != 2)
        return ng101(-1);
    SEM_ID s = semCreate(type, initial);
    if (out != nullptr)
        *out = s;
    return ng101(s != nullptr ? 0 : -1);
}
uint32_t qvOSSemWait(qvSem_t s) { return semTake((SEM_ID)s, kWaitForever) == 0 ? 0 : QV_ERR_FAILURE; }
int qvNgOSSemWait(qvSem_t s) { return ng101(semTake((SEM_ID)s, kWaitForever)); }
uint32_t qvOSSemTryWait(qvSem_t s)
{
    if (semTake((SEM_ID)s, 0) == 0)
        return 0;
    // The semaphore layer reports an empty no-wait take as a time-out: that is "not available".
    static const StatusMap rows[] = {{kUnavailable, QV_ERR_NOT_AVAILABLE}, {kTimedOut, QV_ERR_NOT_AVAILABLE}};
    return mapStatus(ROWS(rows));
}
int qvNgOSSemTryWait(qvSem_t s)
{
    if (semTake((SEM_ID)s, 0) == 0)
        return 0;
    static const ErrnoMap rows[] = {{kUnavailable, 11}, {kTimedOut, 11}};
    return mapErrno(ROWS(rows), 101);
}
uint32_t qvOSSemTimedWait(qvSem_t s, const qvTimeout_t *timeout)
{
    if (semTake((SEM_ID)s, (int)vantorConvertTimeoutToTicks(timeout)) == 0)
        return 0;
    static const StatusMap rows[] = {{kTimedOut, QV_ERR_TIMEOUT}};
    return mapStatus(ROWS(rows));
}
int qvNgOSSemTimedWait(qvSem_t s, const struct timeval *timeout)
{
    if (semTake((SEM_ID)s, vantorNgConvertTimeoutToTicks(timeout)) == 0)
        return 0;
    static const ErrnoMap rows[] = {{kTimedOut, 60}};
    return mapErrno(ROWS(rows), 101);
}
uint32_t qvOSSemPost(qvSem_t s) { return semGive((SEM_ID)s) == 0 ? 0 : QV_ERR_FAILURE; }
int qvNgOSSemPost(qvSem_t s) { return ng101(semGive((SEM_ID)s)); }
uint32_t qvOSSemDestroy(qvSem_t s) { return semDelete((SEM_ID)s) == 0 ? 0 : QV_ERR_FAILURE; }
int qvNgOSSemDestroy(qvSem_t s) { return ng101(semDelete((SEM_ID)s)); }

// ---------------------------------------------------------------- message queues

uint32_t qvOSMsgQCreate(qvMsgQ_t *out, int maxLength, int maxMessages)
{
    MSG_Q_ID q = msgQCreate(maxMessages, maxLength, 0);
    if (out != nullptr)
        *out = q;
    if (q != nullptr)
        return 0;
    static const StatusMap rows[] = {{kNoMemory, QV_ERR_LOWER}};
    return mapStatus(ROWS(rows));
}
int qvNgOSMsgQCreate(qvMsgQ_t *out, int maxLength, int maxMessages)
{
    MSG_Q_ID q = msgQCreate(maxMessages, maxLength, 0);
    if (out != nullptr)
        *out = q;
    if (q != nullptr)
        return 0;
    static const ErrnoMap rows[] = {{kNoMemory, 12}};
    return mapErrno(ROWS(rows), 101);
}
uint32_t qvOSMsgQDestroy(qvMsgQ_t q)
{
    if (msgQDelete((MSG_Q_ID)q) == 0)
        return 0;
    static const StatusMap rows[] = {{kInvalidObject, QV_ERR_INVALID_OBJECT}};
    return mapStatus(ROWS(rows));
}
int qvNgOSMsgQDestroy(qvMsgQ_t q)
{
    if (msgQDelete((MSG_Q_ID)q) == 0)
        return 0;
    static const ErrnoMap rows[] = {{kInvalidObject, 9}};
    return mapErrno(ROWS(rows), -1);
}
uint32_t qvOSMsgQCount(qvMsgQ_t q, int *count)
{
    int n = msgQNumMsgs((MSG_Q_ID)q);
    if (n < 0)
        return QV_ERR_FAILURE;
    if (count != nullptr)
        *count = n;
    return 0;
}
int qvNgOSMsgQCount(qvMsgQ_t q, int *count)
{
    int n = msgQNumMsgs((MSG_Q_ID)q);
    if (n < 0)
        return ng101(-1);
    if (count != nullptr)
        *count = n;
    return 0;
}
uint32_t qvOSMsgQSend(qvMsgQ_t q, const void *buffer, int length)
{
    if (msgQSend((MSG_Q_ID)q, (const char *)buffer, (unsigned)length, kWaitForever, 0) >= 0)
        return 0;
    static const StatusMap rows[] = {{kUnavailable, QV_ERR_NOT_AVAILABLE}, {kBadLength, QV_ERR_MSG_LENGTH}};
    return mapStatus(ROWS(rows));
}
int qvNgOSMsgQSend(qvMsgQ_t q, const void *buffer, int length)
{
    if (msgQSend((MSG_Q_ID)q, (const char *)buffer, (unsigned)length, kWaitForever, 0) >= 0)
        return 0;
    static const ErrnoMap rows[] = {{kUnavailable, 11}, {kBadLength, 36}};
    return mapErrno(ROWS(rows), -1);
}
uint32_t qvOSMsgQTimedSend(qvMsgQ_t q, const void *buffer, int length, const qvTimeout_t *timeout)
{
    errnoSet(0);
    if (msgQSend((MSG_Q_ID)q, (const char *)buffer, (unsigned)length, (int)vantorConvertTimeoutToTicks(timeout), 0) >=
        0)
        return 0;
    static const StatusMap rows[] = {{kTimedOut, QV_ERR_TIMEOUT},
                                     {kBadLength, QV_ERR_MSG_LENGTH},
                                     {kUnavailable, QV_ERR_NOT_AVAILABLE},
                                     {0, QV_ERR_TIMEOUT}};
    return mapStatus(ROWS(rows));
}
int qvNgOSMsgQTimedSend(qvMsgQ_t q, const void *buffer, int length, const struct timeval *timeout)
{
    errnoSet(0);
    if (msgQSend((MSG_Q_ID)q, (const char *)buffer, (unsigned)length, vantorNgConvertTimeoutToTicks(timeout), 0) >= 0)
        return 0;
    static const ErrnoMap rows[] = {{kTimedOut, 60}, {kBadLength, 36}, {0, 60}};
    return mapErrno(ROWS(rows), -1);
}
uint32_t qvOSMsgQReceive(qvMsgQ_t q, void *buffer, int size, int *length)
{
    int n = msgQReceive((MSG_Q_ID)q, (char *)buffer, (unsigned)size, kWaitForever);
    if (n >= 0) {
        if (length != nullptr)
            *length = n;
        return 0;
    }
    static const StatusMap rows[] = {{kUnavailable, QV_ERR_NOT_AVAILABLE}, {kBadLength, QV_ERR_MSG_LENGTH}};
    return mapStatus(ROWS(rows));
}
int qvNgOSMsgQReceive(qvMsgQ_t q, void *buffer, int size, int *length)
{
    int n = msgQReceive((MSG_Q_ID)q, (char *)buffer, (unsigned)size, kWaitForever);
    if (n >= 0) {
        if (length != nullptr)
            *length = n;
        return 0;
    }
    static const ErrnoMap rows[] = {{kUnavailable, 11}, {kBadLength, 22}};
    return mapErrno(ROWS(rows), -1);
}
uint32_t qvOSMsgQTimedReceive(qvMsgQ_t q, void *buffer, int size, int *length, const qvTimeout_t *timeout)
{
    errnoSet(0);
    int n = msgQReceive((MSG_Q_ID)q, (char *)buffer, (unsigned)size, (int)vantorConvertTimeoutToTicks(timeout));
    if (n >= 0) {
        if (length != nullptr)
            *length = n;
        return 0;
    }
    static const StatusMap rows[] = {{kTimedOut, QV_ERR_TIMEOUT},
                                     {kBadLength, QV_ERR_MSG_LENGTH},
                                     {kUnavailable, QV_ERR_NOT_AVAILABLE},
                                     {0, QV_ERR_TIMEOUT}};
    return mapStatus(ROWS(rows));
}
int qvNgOSMsgQTimedReceive(qvMsgQ_t q, void *buffer, int size, int *length, const struct timeval *timeout)
{
    errnoSet(0);
    int n = msgQReceive((MSG_Q_ID)q, (char *)buffer, (unsigned)size, vantorNgConvertTimeoutToTicks(timeout));
    if (n >= 0) {
        if (length != nullptr)
            *length = n;
        return 0;
    }
    static const ErrnoMap rows[] = {{kTimedOut, 79}, {kBadLength, 36}, {0, 79}};
    return mapErrno(ROWS(rows), -1);
}

// ---------------------------------------------------------------- memory

void *qvOSMalloc(size_t size) { return VANTOR_malloc((uint32_t)size); }
void qvOSFree(void *pointer) { VANTOR_free(pointer); }
void *qvOSCalloc(size_t count, size_t size)
{
    // count x size must not wrap around.
    if (size != 0 && count > 0xFFFFFFFFu / size)
        return nullptr;
    uint32_t total = (uint32_t)(count * size);
    void *p = VANTOR_malloc(total);
    if (p != nullptr)
        memset(p, 0, total);
    return p;
}
void *qvOSRealloc(void *pointer, size_t size) { return realloc(pointer, size); }

uint32_t qvOSThreadKeyCreate(unsigned int *) { return 0; }
uint32_t qvOSThreadKeyDestroy(unsigned int) { return 0; }
uint32_t qvOSThreadKeySetSpecific(unsigned int *, void **) { return 0; }
uint32_t qvOSThreadKeyGetSpecific(unsigned int *, void *) { return 0; }

} // extern "C"
