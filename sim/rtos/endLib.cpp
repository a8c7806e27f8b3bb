// END objects, the MUX and the network job task (endLib.h).
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "endLib.h"
#include "heldLock.h"
#include "netDevInternal.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

pthread_mutex_t g_muxLock = PTHREAD_MUTEX_INITIALIZER;
END_OBJ *g_objects; // loaded, in load order

int fail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

END_OBJ *findLocked(const char *name, int unit)
{
    for (END_OBJ *o = g_objects; o != nullptr; o = o->nextObj)
        if (strncmp(o->devName, name, END_NAME_MAX) == 0 && o->unit == unit)
            return o;
    return nullptr;
}

bool isGroup(const uint8_t *a) { return (a[0] & 1) != 0; }

// The transmit lock of an object: a host mutex of its own, made by endObjInit.
struct TxLock {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER; // held in a section (heldLock.h)
};

// ---------------------------------------------------------------- network job task

struct Job {
    NET_JOB routine;
    int a[5];
};
const int kJobs = 256;
pthread_mutex_t g_jobLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_jobIdle = PTHREAD_COND_INITIALIZER;
Job g_queue[kJobs];
int g_head, g_count;
bool g_running; // a job runs now
int g_wake = -1; // eventfd the task polls
int g_taskId;

// The host's calls on the wake-up descriptor: read and write are the card's descriptor
// layer's own here.
void hostRead(int fd, void *p, size_t n) { syscall(SYS_read, fd, p, n); }
void hostWrite(int fd, const void *p, size_t n) { syscall(SYS_write, fd, p, n); }

int netTask(int)
{
    for (;;) {
        Job job;
        bool have = false;
        {
            HeldLock hold(&g_jobLock);
            if (g_count > 0) {
                job = g_queue[g_head];
                g_head = (g_head + 1) % kJobs;
                g_count--;
                g_running = true;
                have = true;
            } else {
                g_running = false;
                pthread_cond_broadcast(&g_jobIdle);
            }
        }
        if (have) {
            netDevTapJobBegin();
            job.routine(job.a[0], job.a[1], job.a[2], job.a[3], job.a[4]);
            netDevTapJobEnd();
            continue;
        }
        struct pollfd p = {g_wake, POLLIN, 0};
        rtosKernel()->taskReleaseLock();
        poll(&p, 1, -1);
        rtosKernel()->taskRelock();
        uint64_t n;
        hostRead(g_wake, &n, sizeof n);
    }
    return 0;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- END objects

int endObjInit(END_OBJ *obj, void *device, const char *name, int unit, NET_FUNCS *functions, const char *description)
{
    if (obj == nullptr || name == nullptr || functions == nullptr)
        return fail(RTOS_EINVAL);
    void *room = rtosKernel()->allocZeroed(1, sizeof(TxLock));
    if (room == nullptr)
        return fail(RTOS_ENOMEM);
    memset(obj, 0, sizeof *obj);
    obj->txSem = new (room) TxLock;
    obj->device = device;
    snprintf(obj->devName, sizeof obj->devName, "%s", name);
    obj->unit = unit;
    snprintf(obj->description, sizeof obj->description, "%s", description != nullptr ? description : "");
    obj->pFuncTable = functions;
    return 0;
}

int mib2Init(END_MIB2 *record, int type, const uint8_t *address, int length, int mtu, uint32_t speed)
{
    if (record == nullptr || length < 0 || length > M2_MAX_PHYADDR)
        return fail(RTOS_EINVAL);
    memset(record, 0, sizeof *record);
    record->table.ifType = type;
    record->table.ifMtu = mtu;
    record->table.ifSpeed = speed;
    record->table.ifPhysAddress.addrLength = (uint32_t)length;
    if (address != nullptr)
        memcpy(record->table.ifPhysAddress.phyAddress, address, (size_t)length);
    record->table.ifAdminStatus = 1;
    record->table.ifOperStatus = 1;
    return 0;
}

int endObjFlagSet(END_OBJ *obj, int flags)
{
    obj->flags = flags;
    return 0;
}
int endFlagsSet(END_OBJ *obj, int flags)
{
    obj->flags |= flags;
    return 0;
}
int endFlagsClr(END_OBJ *obj, int flags)
{
    obj->flags &= ~flags;
    return 0;
}
int endFlagsGet(END_OBJ *obj) { return obj->flags; }

int endObjectUnload(END_OBJ *obj)
{
    if (obj == nullptr)
        return 0;
    for (ETHER_MULTI *m = obj->multiList; m != nullptr;) {
        ETHER_MULTI *next = m->next;
        rtosKernel()->release(m);
        m = next;
    }
    obj->multiList = nullptr;
    obj->nMulti = 0;
    if (obj->txSem != nullptr) {
        ((TxLock *)obj->txSem)->~TxLock();
        rtosKernel()->release(obj->txSem);
        obj->txSem = nullptr;
    }
    return 0;
}

END_OBJ *endFindByName(const char *name, int unit)
{
    if (name == nullptr)
        return nullptr;
    HeldLock hold(&g_muxLock);
    return findLocked(name, unit);
}

int etherMultiAdd(END_OBJ *obj, const char *address)
{
    const uint8_t *a = (const uint8_t *)address;
    if (obj == nullptr || a == nullptr || !isGroup(a))
        return fail(RTOS_EINVAL);
    for (ETHER_MULTI *m = obj->multiList; m != nullptr; m = m->next)
        if (memcmp(m->addr, a, 6) == 0) {
            m->refcount++;
            return 0;
        }
    ETHER_MULTI *m = (ETHER_MULTI *)rtosKernel()->allocZeroed(1, sizeof(ETHER_MULTI));
    if (m == nullptr)
        return fail(RTOS_ENOMEM);
    memcpy(m->addr, a, 6);
    m->refcount = 1;
    m->next = obj->multiList;
    obj->multiList = m;
    obj->nMulti++;
    return RTOS_ENETRESET;
}

int etherMultiDel(END_OBJ *obj, const char *address)
{
    const uint8_t *a = (const uint8_t *)address;
    if (obj == nullptr || a == nullptr)
        return fail(RTOS_EINVAL);
    for (ETHER_MULTI **p = &obj->multiList; *p != nullptr; p = &(*p)->next)
        if (memcmp((*p)->addr, a, 6) == 0) {
            if (--(*p)->refcount > 0)
                return 0;
            ETHER_MULTI *gone = *p;
            *p = gone->next;
            rtosKernel()->release(gone);
            obj->nMulti--;
            return RTOS_ENETRESET;
        }
    return fail(RTOS_ENXIO);
}

int etherMultiGet(END_OBJ *obj, MULTI_TABLE *table)
{
    if (obj == nullptr || table == nullptr || table->pTable == nullptr)
        return fail(RTOS_EINVAL);
    int n = 0;
    for (ETHER_MULTI *m = obj->multiList; m != nullptr && n + 6 <= table->tableLen; m = m->next, n += 6)
        memcpy(table->pTable + n, m->addr, 6);
    table->tableLen = n;
    return 0;
}

ETHER_MULTI *endMultiLstFirst(END_OBJ *obj) { return obj == nullptr ? nullptr : obj->multiList; }
ETHER_MULTI *endMultiLstNext(ETHER_MULTI *entry) { return entry == nullptr ? nullptr : entry->next; }
int endMultiLstCnt(END_OBJ *obj) { return obj == nullptr ? 0 : obj->nMulti; }

namespace {

// The type a frame is dispatched by: its Ethernet type; for an 802.3 frame its DSAP, or for a
// SNAP frame the SNAP type. -1 for a frame too short to tell.
long frameType(M_BLK_ID chain)
{
    uint8_t head[22];
    int have = 0;
    for (M_BLK_ID m = chain; m != nullptr && have < (int)sizeof head; m = m->mNext) {
        int take = m->mLen < (int)sizeof head - have ? m->mLen : (int)sizeof head - have;
        if (take > 0)
            memcpy(head + have, m->mData, (size_t)take);
        have += take > 0 ? take : 0;
    }
    if (have < 14)
        return -1;
    long type = (long)head[12] << 8 | head[13];
    if (type > 1500)
        return type;
    if (have < 15)
        return -1;
    if (head[14] == 0xAA)
        return have >= 22 ? ((long)head[20] << 8 | head[21]) : -1;
    return head[14];
}

const int kMaxBindings = 64;

// Bindings unbound while a dispatch may still hold them: freed when the last dispatch ends.
int g_dispatching;
MUX_BINDING *g_unbound;

void releaseUnbound()
{
    while (g_unbound != nullptr) {
        MUX_BINDING *next = g_unbound->next;
        rtosKernel()->release(g_unbound);
        g_unbound = next;
    }
}

// A dispatch over the device's bindings as they stand when it starts.
struct Dispatch {
    MUX_BINDING *all[kMaxBindings];
    int n = 0;
    explicit Dispatch(END_OBJ *obj)
    {
        HeldLock hold(&g_muxLock);
        g_dispatching++;
        for (MUX_BINDING *b = obj != nullptr ? obj->binding : nullptr; b != nullptr && n < kMaxBindings; b = b->next)
            all[n++] = b;
    }
    ~Dispatch()
    {
        HeldLock hold(&g_muxLock);
        if (--g_dispatching == 0)
            releaseUnbound();
    }
};

} // namespace

void endRcvRtnCall(END_OBJ *obj, M_BLK_ID chain)
{
    Dispatch d(obj);
    MUX_BINDING **all = d.all;
    int n = d.n;
    long type = n > 1 ? frameType(chain) : -1;
    for (int k = 1; k < n && type >= 0; k++) {
        MUX_BINDING *b = all[k];
        if (b->type == type && b->receive != nullptr && b->receive(b, b->type, chain, nullptr, b->argument) != 0)
            return;
    }
    MUX_BINDING *first = n > 0 ? all[0] : nullptr;
    if (first == nullptr || first->receive == nullptr) {
        m_freem(chain);
        return;
    }
    if (first->receive(first, first->type, chain, nullptr, first->argument) == 0) {
        // a receive routine that did not take the chain leaves it to be freed here
        m_freem(chain);
    }
}

int endTxSemTake(END_OBJ *obj, int)
{
    TxLock *t = obj == nullptr ? nullptr : (TxLock *)obj->txSem;
    if (t == nullptr)
        return -1;
    rtosheld::enter();
    pthread_mutex_lock(&t->lock);
    return 0;
}

int endTxSemGive(END_OBJ *obj)
{
    TxLock *t = obj == nullptr ? nullptr : (TxLock *)obj->txSem;
    if (t == nullptr)
        return -1;
    pthread_mutex_unlock(&t->lock);
    rtosheld::leave();
    return 0;
}

// ---------------------------------------------------------------- the MUX

END_OBJ *muxDevLoad(int unit, END_OBJ *(*load)(char *, void *), char *initString, int, void *bsp)
{
    if (load == nullptr)
        return nullptr;
    char name[END_NAME_MAX + 1] = "";
    load(name, bsp);
    if (name[0] == '\0' || endFindByName(name, unit) != nullptr)
        return nullptr;
    char full[256];
    snprintf(full, sizeof full, "%d:%s", unit, initString != nullptr ? initString : "");
    END_OBJ *obj = load(full, bsp);
    if (obj == nullptr)
        return nullptr;
    HeldLock hold(&g_muxLock);
    END_OBJ **tail = &g_objects;
    while (*tail != nullptr)
        tail = &(*tail)->nextObj;
    obj->nextObj = nullptr;
    *tail = obj;
    return obj;
}

END_OBJ *muxEndObj(void *cookie)
{
    MUX_BINDING *b = (MUX_BINDING *)cookie;
    return b == nullptr ? nullptr : b->end;
}

int muxDevStart(void *cookie)
{
    END_OBJ *o = (END_OBJ *)cookie;
    return o == nullptr || o->pFuncTable->start == nullptr ? -1 : o->pFuncTable->start(o);
}

int muxDevStop(void *cookie)
{
    END_OBJ *o = (END_OBJ *)cookie;
    return o == nullptr || o->pFuncTable->stop == nullptr ? -1 : o->pFuncTable->stop(o);
}

int muxDevUnload(const char *name, int unit)
{
    END_OBJ *o;
    {
        HeldLock hold(&g_muxLock);
        o = findLocked(name, unit);
        if (o == nullptr)
            return fail(RTOS_ENXIO);
        for (END_OBJ **p = &g_objects; *p != nullptr; p = &(*p)->nextObj)
            if (*p == o) {
                *p = o->nextObj;
                break;
            }
    }
    MUX_BINDING *b = o->binding;
    o->binding = nullptr;
    while (b != nullptr) {
        MUX_BINDING *next = b->next;
        if (b->shutdown != nullptr)
            b->shutdown(b, b->argument);
        rtosKernel()->release(b);
        b = next;
    }
    if (o->pFuncTable->stop != nullptr)
        o->pFuncTable->stop(o);
    return o->pFuncTable->unload != nullptr ? o->pFuncTable->unload(o) : 0;
}

void *muxBind(const char *name, int unit, int (*receive)(void *, long, M_BLK_ID, void *, void *),
              int (*shutdown)(void *, void *), int (*restart)(void *, void *), void (*error)(END_OBJ *, void *, void *),
              long type, const char *protocol, void *argument)
{
    END_OBJ *o = endFindByName(name, unit);
    if (o == nullptr) {
        fail(RTOS_ENXIO);
        return nullptr;
    }
    MUX_BINDING *b = (MUX_BINDING *)rtosKernel()->allocZeroed(1, sizeof(MUX_BINDING));
    if (b == nullptr)
        return nullptr;
    b->end = o;
    b->receive = receive;
    b->shutdown = shutdown;
    b->restart = restart;
    b->error = error;
    b->type = type;
    snprintf(b->name, sizeof b->name, "%s", protocol != nullptr ? protocol : "");
    b->argument = argument;
    HeldLock hold(&g_muxLock);
    MUX_BINDING **tail = &o->binding;
    for (; *tail != nullptr; tail = &(*tail)->next)
        if ((*tail)->type == type) {
            rtosKernel()->release(b);
            fail(RTOS_EBUSY);
            return nullptr;
        }
    *tail = b;
    return b;
}

int muxUnbind(void *cookie, long, void *)
{
    MUX_BINDING *b = (MUX_BINDING *)cookie;
    if (b == nullptr)
        return fail(RTOS_EINVAL);
    {
        HeldLock hold(&g_muxLock);
        MUX_BINDING **p = &b->end->binding;
        while (*p != nullptr && *p != b)
            p = &(*p)->next;
        if (*p == nullptr)
            return fail(RTOS_EINVAL);
        *p = b->next;
        if (g_dispatching > 0) {
            b->next = g_unbound;
            g_unbound = b;
            return 0;
        }
    }
    rtosKernel()->release(b);
    return 0;
}

int muxSend(void *cookie, M_BLK_ID chain)
{
    MUX_BINDING *b = (MUX_BINDING *)cookie;
    if (b == nullptr || chain == nullptr) {
        m_freem(chain);
        return fail(RTOS_EINVAL);
    }
    int rc = b->end->pFuncTable->send(b->end, chain);
    if (rc == 0 || rc == END_ERR_BLOCK)
        return rc;
    // the driver took nothing: the chain is gone here, and counted
    m_freem(chain);
    b->outErrors++;
    if (rc > 0)
        rtosKernel()->errnoSet(rc);
    return -1;
}

int muxTxRestart(END_OBJ *obj)
{
    Dispatch d(obj);
    MUX_BINDING **all = d.all;
    int n = d.n;
    for (int k = 0; k < n; k++)
        if (all[k]->restart != nullptr)
            all[k]->restart(all[k], all[k]->argument);
    return 0;
}

int muxIoctl(void *cookie, int code, char *argument)
{
    END_OBJ *o = muxEndObj(cookie);
    if (o == nullptr)
        return fail(RTOS_EINVAL);
    return o->pFuncTable->ioctl(o, code, argument);
}

int muxMCastAddrAdd(void *cookie, char *address)
{
    END_OBJ *o = muxEndObj(cookie);
    return o == nullptr ? fail(RTOS_EINVAL) : o->pFuncTable->mCastAddrAdd(o, address);
}

int muxMCastAddrDel(void *cookie, char *address)
{
    END_OBJ *o = muxEndObj(cookie);
    return o == nullptr ? fail(RTOS_EINVAL) : o->pFuncTable->mCastAddrDel(o, address);
}

int muxMCastAddrGet(void *cookie, MULTI_TABLE *table)
{
    END_OBJ *o = muxEndObj(cookie);
    return o == nullptr ? fail(RTOS_EINVAL) : o->pFuncTable->mCastAddrGet(o, table);
}

END_OBJ *endObjByIndex(int index)
{
    HeldLock hold(&g_muxLock);
    END_OBJ *o = g_objects;
    for (; o != nullptr && index > 0; index--)
        o = o->nextObj;
    return index == 0 ? o : nullptr;
}

int muxDevExists(const char *name, int unit) { return endFindByName(name, unit) != nullptr; }

void *muxFindByType(const char *name, int unit, long type)
{
    END_OBJ *o = endFindByName(name, unit);
    if (o == nullptr)
        return nullptr;
    HeldLock hold(&g_muxLock);
    for (MUX_BINDING *b = o->binding; b != nullptr; b = b->next)
        if (b->type == type)
            return b;
    return nullptr;
}

M_BLK_ID muxLinkHeaderCreate(void *, M_BLK_ID chain, const uint8_t *destination, const uint8_t *source, uint16_t type)
{
    if (destination == nullptr || source == nullptr)
        return nullptr;
    chain = m_prepend(chain, 14, 1);
    if (chain == nullptr)
        return nullptr;
    memcpy(chain->mData, destination, 6);
    memcpy(chain->mData + 6, source, 6);
    uint16_t t = htons(type);
    memcpy(chain->mData + 12, &t, 2);
    return chain;
}

M_BLK_ID endEtherAddressForm(M_BLK_ID packet, M_BLK_ID source, M_BLK_ID destination, int)
{
    if (source == nullptr || destination == nullptr || destination->mLen < 8 || source->mLen < 6) {
        m_freem(packet);
        return nullptr;
    }
    uint16_t type;
    memcpy(&type, destination->mData + 6, 2);
    return muxLinkHeaderCreate(nullptr, packet, (const uint8_t *)destination->mData, (const uint8_t *)source->mData,
                               ntohs(type));
}

int endEtherPacketDataGet(M_BLK_ID packet, void *info)
{
    LL_HDR_INFO *h = (LL_HDR_INFO *)info;
    if (packet == nullptr || h == nullptr || packet->mLen < 14)
        return -1;
    memset(h, 0, sizeof *h);
    h->destAddrOffset = 0;
    h->destSize = 6;
    h->srcAddrOffset = 6;
    h->srcSize = 6;
    uint16_t type;
    memcpy(&type, packet->mData + 12, 2);
    h->pktType = ntohs(type);
    h->dataOffset = 14;
    return 0;
}

int endEtherPacketAddrGet(M_BLK_ID packet, M_BLK_ID source, M_BLK_ID destination, M_BLK_ID eSource, M_BLK_ID eDest)
{
    if (packet == nullptr || packet->mLen < 14)
        return -1;
    M_BLK_ID d[] = {destination, eDest}, s[] = {source, eSource};
    for (M_BLK_ID m : d)
        if (m != nullptr && m->mData != nullptr) {
            memcpy(m->mData, packet->mData, 6);
            m->mLen = 6;
        }
    for (M_BLK_ID m : s)
        if (m != nullptr && m->mData != nullptr) {
            memcpy(m->mData, packet->mData + 6, 6);
            m->mLen = 6;
        }
    return 0;
}

// ---------------------------------------------------------------- the network job task

int netJobAdd(NET_JOB routine, int a1, int a2, int a3, int a4, int a5)
{
    if (routine == nullptr)
        return -1;
    bool spawn = false;
    {
        HeldLock hold(&g_jobLock);
        if (g_wake < 0) {
            g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (g_wake < 0)
                return -1;
            spawn = true;
        }
        if (g_count == kJobs)
            return -1;
        g_queue[(g_head + g_count) % kJobs] = {routine, {a1, a2, a3, a4, a5}};
        g_count++;
    }
    if (spawn) {
        int id = rtosKernel()->taskSpawn("tNetTask", 50, 10000, netTask, 0);
        HeldLock hold(&g_jobLock);
        g_taskId = id > 0 ? id : 0;
    }
    uint64_t one = 1;
    hostWrite(g_wake, &one, sizeof one);
    return 0;
}

int netJobTaskId(void)
{
    HeldLock hold(&g_jobLock);
    return g_taskId;
}

int netJobDrain(int ms)
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec++;
        end.tv_nsec -= 1000000000L;
    }
    HeldLock hold(&g_jobLock);
    while (g_count > 0 || g_running) {
        if (pthread_cond_clockwait(&g_jobIdle, &g_jobLock, CLOCK_MONOTONIC, &end) != 0)
            return g_count == 0 && !g_running;
    }
    return 1;
}

} // extern "C"
