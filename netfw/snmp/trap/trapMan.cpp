// The trap manager "/dev/trapman" (snmpTrapMan.h): the registrations of the applications, the
// queues of their traps and the printer's trap reply once they have acknowledged.
#include "snmpTrapMan.h"

#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "iosLib.h"
#include "lmLib.h"
#include "snmpEngine.h"
#include "snmpTrapReg.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr int kEinval = 22, kEilseq = 84, kEperm = 1;
constexpr int kSelectWriteRefused = 0x3390001;
constexpr uint8_t kTrapReply = 0x87;

// One registered object id with the applications that asked for it. Slot n of app and bit n of
// ackMask belong together, so whoever empties a slot clears its bit too. pending is set when a
// trap went out to the slots and at least one of them has to acknowledge it.
struct Entry {
    uint32_t count; // 0: free
    uint32_t oid[TRAPMAN_MAX_ARCS];
    uint32_t ackMask; // bit n: the application in slot n acknowledges
    TrapHandleInfo *app[TRAPMAN_APPS];
    bool pending;
};
struct Port {
    Entry entry[TRAPMAN_ENTRIES];
    uint8_t outcome;
    // Entries whose trap still wants an acknowledgement; the printer gets its reply when this
    // falls to 0.
    uint32_t waiting;
};
Port iTrapTable[TRAPMAN_PORTS];

// Guards iTrapTable and g_spare for the length of a scope. The lock has to nest, since TrapThrow
// holds it while Throw, newInfo and deleteInfo take it again. Replies to the printer are written
// after the scope has ended.
struct Locked {
    Locked() { taskLock(); }
    ~Locked() { taskUnlock(); }
};

bool holds(const Entry &e, const uint32_t *oid, uint32_t count)
{
    // Counts are compared first, so memcmp reads only arcs both sides have; a free entry, count 0,
    // matches nothing.
    return e.count != 0 && e.count == count && memcmp(e.oid, oid, count * 4) == 0;
}

// The pointer is good only under the lock the caller already holds, as the entry may be freed and
// reused once that is released.
Entry *find(int port, const uint32_t *oid, uint32_t count)
{
    for (Entry &e : iTrapTable[port].entry)
        if (holds(e, oid, count))
            return &e;
    return nullptr;
}

// Called with nullptr it gives the first free slot, which is how add looks for room.
int slotOf(const Entry &e, const TrapHandleInfo *context)
{
    for (int s = 0; s < TRAPMAN_APPS; s++)
        if (e.app[s] == context)
            return s;
    return -1;
}

int failWith(int error)
{
    errnoSet(error);
    return -1;
}

// The port and the object id of a request: false (errno 22) when either is wrong.
bool validRequest(const tRegPml *reg, const char *portMessage)
{
    // Checked before the table is touched: port indexes iTrapTable and count sets how many arcs
    // are compared or copied. Without a message for the port the refusal is silent, though errno
    // is set all the same.
    if (reg->port >= TRAPMAN_PORTS) {
        if (portMessage != nullptr)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s", portMessage);
        errnoSet(kEinval);
        return false;
    }
    if (reg->count == 0 || reg->count > TRAPMAN_MAX_ARCS) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  reg->count == 0 ? "ioctl() with invalid PML OID length=0"
                                  : "ioctl() with invalid PML OID length>MAX_PML_OID_LENGTH");
        errnoSet(kEinval);
        return false;
    }
    return true;
}

// Lowers the port's count of traps waiting for an acknowledgement: true when it reached 0.
bool lowerWaiting(Port &p)
{
    // A count already at 0 stays there and reports false, so the unsigned value cannot wrap and no
    // second reply is provoked.
    if (p.waiting == 0)
        return false;
    return --p.waiting == 0;
}

// deleteInfo raises it before adding a record and newInfo lowers it after taking one, so between
// them it is never lower than what the queue holds.
uint32_t g_spare; // records in freeQ

} // namespace

TrapManager *pStaticTrapMan;
// Made at its first use: the card's start may run before the static constructors.
QueueTrapInfo &TrapManager::freeQ()
{
    static QueueTrapInfo spare("trapman freeQ");
    return spare;
}

TrapHandleInfo::TrapHandleInfo(VxwDevice *device)
    : VxwDeviceContext(device), taskId(taskIdSelf()), taskName(), queue("TrapHandleInfo/devContext")
{
    // The member taskName hides the function of that name, hence the global scope. A longer name
    // is cut to leave room for the terminating 0.
    const char *name = ::taskName(taskId);
    if (name != nullptr) {
        size_t n = strnlen(name, sizeof taskName - 1);
        memcpy(taskName, name, n);
        taskName[n] = 0;
    }
}

// Traps never read go back to the spare records, or are freed when there are enough of those.
TrapHandleInfo::~TrapHandleInfo()
{
    for (TrapInfo *info; (info = queue.pop()) != nullptr;)
        TrapManager::deleteInfo(info);
}

void TrapHandleInfo::dump(int)
{
    lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "trapman handle of %s: %d queued, %u dropped", taskName, queue.count,
              (unsigned)dropped);
}

TrapManager::TrapManager() : VxwDevice(cTrapManagerFdName) {}

TrapManager::~TrapManager()
{
    if (pStaticTrapMan == this)
        pStaticTrapMan = nullptr;
}

// Takes a spare record where there is one and falls back to the heap. A spare still carries its
// previous trap, so it is reset before it is handed out.
TrapInfo *TrapManager::newInfo()
{
    TrapInfo *info = freeQ().pop();
    if (info != nullptr) {
        Locked hold;
        g_spare--;
        *info = TrapInfo();
        return info;
    }
    return new TrapInfo();
}

void TrapManager::deleteInfo(TrapInfo *info)
{
    // Throw passes null here when its queue had room and nothing was dropped.
    if (info == nullptr)
        return;
    {
        Locked hold;
        // The limit is tested and the place reserved under one lock, so tasks returning records
        // together cannot exceed TRAPMAN_SPARE_MAX.
        if (g_spare >= TRAPMAN_SPARE_MAX) {
            delete info;
            return;
        }
        g_spare++;
    }
    freeQ().add(info, 0);
}

uint32_t TrapManager::spareCount()
{
    Locked hold;
    return g_spare;
}

VxwDeviceContext *TrapManager::open(const char *, int, int) { return new TrapHandleInfo(this); }

bool TrapManager::reply(uint8_t outcome)
{
    const uint8_t bytes[2] = {kTrapReply, outcome};
    // Copied once, so the test and the write use the same descriptor. A negative descriptor or a
    // short write gives false.
    int fd = trapFd_;
    return fd >= 0 && ::write(fd, bytes, 2) == 2;
}

// Takes the application out of each entry it sits in and settles the acknowledgements it owed, so
// the printer is not left waiting for a task that has gone. The replies are counted under the lock
// and written after it.
int TrapManager::close(VxwDeviceContext *c)
{
    TrapHandleInfo *context = static_cast<TrapHandleInfo *>(c);
    if (context == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "trapmanClose with pDevContext == NULL");
        return -1;
    }
    int replies = 0;
    {
        Locked hold;
        for (Port &p : iTrapTable)
            for (Entry &e : p.entry)
                for (int s = 0; s < TRAPMAN_APPS; s++) {
                    if (e.app[s] != context)
                        continue;
                    e.app[s] = nullptr;
                    if (e.ackMask & (1u << s)) {
                        e.ackMask &= ~(1u << s);
                        bool wasPending = e.pending;
                        e.pending = false;
                        // Only an entry that was pending lowers the count. If the port's two
                        // waiting entries are both this application's, waiting goes 2, 1, 0 and a
                        // single reply is due.
                        if (wasPending && lowerWaiting(p))
                            replies++;
                    }
                }
    }
    // At most one reply per port, each with 0x87 in both bytes.
    for (int k = 0; k < replies; k++)
        if (!reply(kTrapReply))
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "close: pml write failed");
    delete context;
    return 0;
}

// Hands out one whole trap per call and returns 0 at once when none is queued; a reader that wants
// to wait uses select.
int TrapManager::read(VxwDeviceContext *c, unsigned char *buffer, unsigned int length)
{
    TrapHandleInfo *context = static_cast<TrapHandleInfo *>(c);
    if (context == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "trapmanRead with pDevContext == NULL");
        return failWith(kEinval);
    }
    if (buffer == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "read: NULL arg");
        return failWith(kEinval);
    }
    // Tested before the pop, so a buffer that is too small costs no trap.
    if (length < sizeof(TrapRecord)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "read: inadequate storage");
        return failWith(kEinval);
    }
    TrapInfo *info = context->queue.pop();
    if (info == nullptr)
        return 0;
    TrapRecord record = {};
    record.count = info->count;
    memcpy(record.oid, info->oid, sizeof record.oid);
    record.port = info->port;
    record.type = info->type;
    record.trapId = info->trapId;
    // Its meaning follows type: arcs for 0x00, the number itself for 0x04 and 0x08, bytes for the
    // other types Throw accepts.
    record.length = info->length;
    memcpy(record.value, info->value, sizeof record.value);
    memcpy(buffer, &record, sizeof record);
    deleteInfo(info);
    return (int)sizeof record;
}

// Registers the application for one object id on a port. Only the first application of an object
// creates the entry and has the printer enable the trap; later ones take a free slot. Asking twice
// succeeds and leaves the earlier acknowledge choice as it was.
int TrapManager::add(TrapHandleInfo *context, tRegPml *reg)
{
    if (!validRequest(reg, "ioctl(FIO_TRAP_ADD) exceeded cMaxBpNumPorts"))
        return -1;
    Port &p = iTrapTable[reg->port];
    bool enable = false;
    {
        Locked hold;
        Entry *e = find(reg->port, reg->oid, reg->count);
        if (e != nullptr) {
            if (slotOf(*e, context) >= 0)
                return 0;
            int s = slotOf(*e, nullptr);
            if (s < 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctl(FIO_TRAP_ADD) failed to add more app handle");
                return failWith(kEilseq);
            }
            if (reg->flag != 0) {
                // close and del clear the bit along with the slot, so a bit still set on a free
                // slot is refused rather than inherited.
                if (e->ackMask & (1u << s)) {
                    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctl(FIO_TRAP_ADD) failed to honor ACK request");
                    return failWith(kEinval);
                }
                e->ackMask |= 1u << s;
            } else {
                e->ackMask &= ~(1u << s);
            }
            e->app[s] = context;
            return 0;
        }
        Entry *free = nullptr;
        bool allFree = true;
        for (Entry &x : p.entry) {
            allFree &= x.count == 0;
            if (free == nullptr && x.count == 0)
                free = &x;
        }
        if (free == nullptr) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctlTrap(FIO_TRAP_ADD): no memory");
            return failWith(kEilseq);
        }
        // The first registration on a port without entries starts its acknowledgement state
        // afresh.
        if (allFree) {
            p.outcome = 0;
            p.waiting = 0;
        }
        *free = Entry();
        free->count = reg->count;
        memcpy(free->oid, reg->oid, reg->count * 4);
        free->app[0] = context;
        free->ackMask = reg->flag != 0 ? 1u : 0u;
        enable = true;
    }
    // Outside the lock, because the request exchanges datagrams with the printer and may wait for
    // seconds. Its verdict goes to reg->result; the ioctl itself returns 0 either way.
    if (enable)
        reg->result = trapChangeRequest(reg->port, PML_ENABLE_TRAP, reg->oid, (int)reg->count);
    return 0;
}

int TrapManager::del(TrapHandleInfo *context, tRegPml *reg)
{
    if (!validRequest(reg, nullptr))
        return -1;
    {
        Locked hold;
        Entry *e = find(reg->port, reg->oid, reg->count);
        if (e == nullptr) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctlTrap(FIO_TRAP_DEL): invalid PML ID");
            return failWith(kEinval);
        }
        int s = slotOf(*e, context);
        if (s < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctlTrap(FIO_TRAP_DEL): invalid app ID");
            return failWith(kEinval);
        }
        e->app[s] = nullptr;
        e->ackMask &= ~(1u << s);
        bool left = false;
        for (TrapHandleInfo *a : e->app)
            left |= a != nullptr;
        if (!left)
            *e = Entry();
    }
    // Sent after every removal, whether or not others remain: trapChangeRequest asks
    // iTrapOidInUsed and refuses with -1 while the entry exists. With two applications the first
    // removal leaves -1 in reg->result and the trap enabled; only the second can get the disable
    // sent.
    reg->result = trapChangeRequest(reg->port, PML_DISABLE_TRAP, reg->oid, (int)reg->count);
    return 0;
}

// Settles one pending object and replies to the printer once the port has no other waiting. One
// acknowledging application is enough for an object; a second one finds pending cleared.
int TrapManager::ack(TrapHandleInfo *context, tRegPml *reg)
{
    if (!validRequest(reg, nullptr))
        return -1;
    Port &p = iTrapTable[reg->port];
    uint8_t outcome = 0;
    {
        Locked hold;
        Entry *e = find(reg->port, reg->oid, reg->count);
        // Stays -1 on every path that sends no reply, even those that return 0.
        reg->result = -1;
        if (e == nullptr)
            return 0;
        if (e->ackMask == 0 || !e->pending) {
            e->pending = false;
            return 0;
        }
        int s = slotOf(*e, context);
        // An application registered without the acknowledge flag may not answer for the others:
        // errno 1.
        if (s < 0 || (e->ackMask & (1u << s)) == 0)
            return failWith(kEperm);
        e->pending = false;
        bool last = lowerWaiting(p);
        // The greatest flag wins. From an outcome of 0, acknowledgements with 2 and then 1 for two
        // waiting objects send 2.
        if (reg->flag > p.outcome)
            p.outcome = reg->flag;
        if (!last)
            return 0;
        outcome = p.outcome;
    }
    if (!reply(outcome))
        return failWith(kEinval);
    reg->result = 0;
    return 0;
}

// argument carries a pointer in an int, so the pointer has to fit that width. Select requests pass
// a wakeup node, FIO_TRAP_CHECK a trap id and the other requests a tRegPml.
int TrapManager::ioctl(VxwDeviceContext *c, int code, int argument)
{
    TrapHandleInfo *context = static_cast<TrapHandleInfo *>(c);
    if (code == SEL_FIOSELECT || code == SEL_FIOUNSELECT) {
        SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
        if (node == nullptr) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctl() with arg==NULL");
            return failWith(kEinval);
        }
        if (code == SEL_FIOUNSELECT)
            return handleUnselect(c, node) < 0 ? -1 : 0;
        if (node->type == SELWRITE) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctl: select on WRITE not supported");
            return failWith(kSelectWriteRefused);
        }
        if (handleSelect(c, node) < 0)
            return -1;
        // The node is registered first and the queue looked at afterwards; the other way round a
        // trap arriving in between would wake nobody.
        if (context->queue.count > 0)
            wakeupReader(c);
        return 0;
    }
    if (argument == 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ioctl() with arg==NULL");
        return failWith(kEinval);
    }
    tRegPml *reg = (tRegPml *)(intptr_t)argument;
    switch (code) {
    case FIO_TRAP_ADD: return add(context, reg);
    case FIO_TRAP_DEL: return del(context, reg);
    case FIO_TRAP_ACK: return ack(context, reg);
    // Tells whether the given trap is the next to be read: the id is zeroed when another one is,
    // so 7 against a first trap of 9 comes back as 0. With an empty queue it stays as it was.
    case FIO_TRAP_CHECK: {
        uint32_t *id = (uint32_t *)(intptr_t)argument;
        Locked hold;
        TrapInfo *first = context->queue.peek();
        if (first != nullptr && first->trapId != *id)
            *id = 0;
        return 0;
    }
    default:
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "trapmanIoctl failed request=%u (arg=%u)", (unsigned)code,
                  (unsigned)argument);
        return -1;
    }
}

// Copies the var-bind into a separate record for one application, so nothing queued points into
// the caller's SNMP data. Every refusal once the record is made hands it back.
void TrapManager::Throw(SnmpVb *vb, int port, TrapHandleInfo *context, uint32_t trapId)
{
    if (port < 0 || port >= TRAPMAN_PORTS || vb == nullptr || context == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "Throw() received invalid parameters vbp=0x%x,port=%d,pAppHandle=0x%x", (unsigned)(uintptr_t)vb, port,
                  (unsigned)(uintptr_t)context);
        return;
    }
    TrapInfo *info = newInfo();
    if (info == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Throw");
        return;
    }
    info->port = (uint8_t)port;
    info->trapId = trapId;
    info->type = vb->value.tag;
    uint32_t n = vb->name.count;
    if (n == 0 || n > TRAPMAN_MAX_ARCS) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Throw() received invalid pmlId length=%d", (int)n);
        deleteInfo(info);
        return;
    }
    info->count = n;
    memcpy(info->oid, vb->name.arcs, n * 4);
    switch (info->type) {
    case 0x00: {
        uint32_t k = vb->value.v.oid.count;
        if (k > TRAPMAN_MAX_ARCS) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Throw() received invalid PML oidval length=%d", (int)k);
            deleteInfo(info);
            return;
        }
        // Counted in arcs, not bytes: three arcs give length 3 and copy 12 bytes.
        info->length = k;
        if (k != 0)
            memcpy(info->value, vb->value.v.oid.arcs, k * 4);
        break;
    }
    case 0x04:
    // The number travels in length itself; nothing is copied to value.
    case 0x08: info->length = (uint32_t)vb->value.v.i32; break;
    case 0x0C:
    case 0x10:
    case 0x14:
    case 0x20: {
        uint32_t k = vb->value.v.str.length;
        if (k >= TRAPMAN_VALUE) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Throw() received invalid PML strval length=%d", (int)k);
            deleteInfo(info);
            return;
        }
        info->length = k;
        if (k != 0)
            memcpy(info->value, vb->value.v.str.bytes, k);
        break;
    }
    default:
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Throw() received invalid valType=%d", (int)info->type);
        deleteInfo(info);
        return;
    }
    TrapInfo *dropped = nullptr;
    {
        Locked hold;
        // A reader that falls behind loses the trap it would have read next, not the new one, and
        // dump shows how many went that way.
        if (context->queue.count >= TRAPMAN_QUEUE_MAX) {
            dropped = context->queue.pop();
            context->dropped++;
        }
        context->queue.add(info, 0);
    }
    deleteInfo(dropped);
    wakeupReader(context);
}

// Offers a trap to each application registered for its object id. 1 means the printer's reply
// waits for an acknowledgement, 0 that none is awaited for this trap.
int TrapManager::TrapThrow(SnmpVb *vb, int port, int type, uint32_t trapId)
{
    if (port < 0 || port >= TRAPMAN_PORTS) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "TrapThrow() received invalid port=%d", port);
        return 0; // the daemon then answers the printer itself
    }
    if (vb == nullptr || vb->name.count == 0 || vb->name.count > TRAPMAN_MAX_ARCS)
        return 0;
    Port &p = iTrapTable[port];
    // under the lock throughout: an application closing meanwhile is not thrown to
    Locked hold;
    Entry *e = find(port, vb->name.arcs, vb->name.count);
    if (e == nullptr)
        return 0;
    uint8_t saved = vb->value.tag;
    // Throw reads the type from the tag, so the caller's own tag is swapped out for the loop and
    // put back afterwards.
    vb->value.tag = (uint8_t)type;
    bool any = false;
    for (TrapHandleInfo *a : e->app)
        if (a != nullptr) {
            Throw(vb, port, a, trapId);
            any = true;
        }
    vb->value.tag = saved;
    // close empties slots but leaves the entry in the table; the next trap on it frees it here.
    if (!any) {
        *e = Entry();
        return 0;
    }
    if (e->ackMask == 0) {
        e->pending = false;
        return 0;
    }
    // An entry counts once however many traps arrive before the acknowledgement: two in a row
    // raise waiting by 1, and one acknowledgement settles both.
    if (!e->pending)
        p.waiting++;
    e->pending = true;
    return 1;
}

extern "C" {

int ioctlTrap(int fd, int request, tRegPml *arg) { return ioctl(fd, request, (int)(intptr_t)arg); }

// 0 when registered and -1 when not, so callers test for == 0; arguments out of range also give
// -1.
int iTrapOidInUsed(const uint32_t *oid, int count, int port)
{
    if (port < 0 || port >= TRAPMAN_PORTS || count <= 0 || count > TRAPMAN_MAX_ARCS)
        return -1;
    Locked hold;
    return find(port, oid, (uint32_t)count) != nullptr ? 0 : -1;
}

// oid needs room for TRAPMAN_MAX_ARCS arcs and is written only for an occupied entry. A free entry
// and an index out of range both give 0.
int trapManEntry(int port, int entry, uint32_t *oid)
{
    if (port < 0 || port >= TRAPMAN_PORTS || entry < 0 || entry >= TRAPMAN_ENTRIES)
        return 0;
    Locked hold;
    const Entry &e = iTrapTable[port].entry[entry];
    if (e.count != 0)
        memcpy(oid, e.oid, e.count * 4);
    return (int)e.count;
}

} // extern "C"

// Clears the table alone: the printer is not told, and open handles keep their queues.
void trapManReset()
{
    Locked hold;
    for (Port &p : iTrapTable)
        p = Port();
}
