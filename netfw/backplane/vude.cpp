// The channel device "/dev/vude": descriptors of backplane channels turned into Irps.
#include "vude.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "iosLib.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

// Turns operations on channel descriptors into Irps, which sendIrp hands to the channel's
// backplane. An Irp that call returns is answered at once; one the backplane keeps comes back
// later through handleResponse, which moves the descriptor's state on. The first select on a
// descriptor starts activation or puts it in line behind the head of inProgressQ; the answer to
// the activation sends the open, and the answer to the open starts the reads. State changes run
// under the task lock, while the list of channels is guarded by bpInfoListSem.
Vude *vude = nullptr;
// Descriptors are numbered from 1; an Irp made without a descriptor carries job 0.
uint32_t VudeHandleInfo::masterJobId = 1;

namespace {

constexpr LmSource kLog = {LM_MODULE_VUDE, LM_MODULE_VUDE, "vude", 10};
// Freed Irps and descriptors are kept while the count is at most this, so each pool can reach 1001
// entries before further ones are deleted.
constexpr uint32_t kPoolMax = 1000;
// Decides where an Irp's buffer comes from and where it goes: 8192 bytes use the pool, 8193 use
// cacheDmaMalloc. newIrp and deleteIrp must make the same comparison, or a buffer would be
// returned to the wrong place.
constexpr uint32_t kWriteBufferSize = 8192;

// Keeps other tasks from running until the scope ends, on every return path. VxWorks counts nested
// taskLock calls, which the code depends on: sendIrp, handleResponse and activateNext call one
// another with the lock already held.
struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

// Sets errno and yields -1, so an error path can be a single return.
int fail(uint32_t error)
{
    errnoSet((int)error);
    return -1;
}

bool isRead(uint32_t kind) { return kind == cIrpReadZbuf || kind == cIrpReadBuff; }
bool isWrite(uint32_t kind) { return kind == cIrpWriteZbuf || kind == cIrpWriteBuff; }

} // namespace

// The way back for an Irp that handleIrp kept: the backplane passes it here once it has an answer.
void Backplane::handleResponse(Irp *irp)
{
    if (device != nullptr)
        device->handleResponse(irp);
}

void VudeHandleInfo::modTest(int)
{
    printf("VudeHandleInfo state %u mod %u job %u reads %u writes %u readQ %d ioctlQ %d\n", (unsigned)hiState,
           (unsigned)stateMod, (unsigned)jobId, (unsigned)outstandingReads, (unsigned)outstandingWrites,
           (int)readQ.count, (int)ioctlQ.count);
}

// ---------------------------------------------------------------- channel records

Irp *BpInfo::handleIrp(Irp *irp)
{
    // Stamps the channel's id on the Irp so the backplane can tell which channel it is for. With
    // no backplane the Irp returns at once, which sendIrp treats as an answer.
    irp->handlerId = handlerId;
    return backplane != nullptr ? backplane->handleIrp(irp) : irp;
}

// Succeeds only while nobody has the channel open. Test and set share one lock, so two openers
// cannot both win; close clears the flag when the open count reaches 0.
bool BpInfo::exclusiveSet()
{
    TaskLockHold hold;
    if (exclusive || openCount != 0)
        return false;
    exclusive = true;
    return true;
}

// A descriptor sits in at most one of the three queues, so the chain stops at the first one that
// gives it up.
void BpInfo::removeHi(VudeHandleInfo *hi) { openedQ.pop(hi) || inProgressQ.pop(hi) || finishingQ.pop(hi); }

void BpInfo::moveHiToOpened(VudeHandleInfo *hi)
{
    // Must come before the add: the queue link is part of the entry itself, so an entry cannot be
    // in two queues.
    removeHi(hi);
    openedQ.add(hi, 0);
}

void BpInfo::moveHiToInProgress(VudeHandleInfo *hi)
{
    removeHi(hi);
    inProgressQ.add(hi, 0);
}

void BpInfo::moveHiToFinishing(VudeHandleInfo *hi)
{
    removeHi(hi);
    finishingQ.add(hi, 0);
}

void BpInfo::activateNext()
{
    if (vude != nullptr)
        vude->activateNext(this);
}

void BpInfo::modTest(int)
{
    printf("BpInfo '%s' id 0x%x opens %u opened %d inProgress %d finishing %d\n", name != nullptr ? name : "",
           (unsigned)handlerId, (unsigned)openCount, (int)openedQ.count, (int)inProgressQ.count, (int)finishingQ.count);
}

// ---------------------------------------------------------------- device

Vude::Vude() : VxwDevice("/dev/vude")
{
    bpInfoListSem = semMCreate(13);
    bpFreeListSem = semMCreate(13);
    if (bpInfoListSem == nullptr || bpFreeListSem == nullptr)
        printf("listBpInfoSem - Mutex Semaphore Create Failed!\n");
}

Vude::~Vude()
{
    while (Irp *i = freeQ.pop())
        delete i;
    while (VudeHandleInfo *h = freeHiQ.pop())
        delete h;
    for (ListBpInfo *l : {&bpInfoList, &bpFreeList})
        while (BpInfo *b = l->pop())
            delete b;
    // Only records in wbdQ hold a buffer. Those in freeWbdQ had theirs detached by getWriteBuffer,
    // so the next loop has nothing more to free.
    while (WriteBd *w = wbdQ.pop()) {
        cacheDmaFree(w->buffer);
        delete w;
    }
    while (WriteBd *w = freeWbdQ.pop())
        delete w;
    if (bpInfoListSem != nullptr)
        semDelete(bpInfoListSem);
    if (bpFreeListSem != nullptr)
        semDelete(bpFreeListSem);
    if (vude == this)
        vude = nullptr;
}

// Records move between two lists: wbdQ holds those with a buffer ready, freeWbdQ the empty ones. A
// buffer is made only when none is ready, and once lent it is tracked by no record, so it must
// come back through freeWriteBuffer.
uint8_t *Vude::getWriteBuffer()
{
    WriteBd *w = wbdQ.pop();
    if (w == nullptr) {
        w = freeWbdQ.pop();
        if (w == nullptr)
            w = new WriteBd;
        if (w == nullptr) {
            lmcReport(&kLog, 16, 0x0001, "Can't obtain a wbd");
            return nullptr;
        }
        w->buffer = (uint8_t *)cacheDmaMalloc(kWriteBufferSize);
        writeBuffersMade++;
    }
    uint8_t *b = w->buffer;
    w->buffer = nullptr;
    freeWbdQ.add(w, 0);
    if (b == nullptr)
        lmcReport(&kLog, 16, 0x0002, "No buffer in wbd!");
    return b;
}

void Vude::freeWriteBuffer(uint8_t *buffer)
{
    if (buffer == nullptr)
        return;
    // Any empty record will do, not just the one the buffer came with. The buffer must be one of
    // kWriteBufferSize bytes, because it will be lent again as such.
    WriteBd *w = freeWbdQ.pop();
    if (w == nullptr)
        w = new WriteBd;
    if (w == nullptr)
        return;
    w->buffer = buffer;
    wbdQ.add(w, 0);
}

// Keeps the name pointer, not a copy, so the string must outlive the registration. A name may be
// registered more than once; open then picks the entry with the fewest opens.
int Vude::registerHandler(const char *name, uint32_t handlerId, Backplane *backplane, uint32_t maxWrite,
                          bool activateNextFlag)
{
    if (name == nullptr)
        return fail(S_vude_BAD_REGISTRATION);
    semTake(bpFreeListSem, -1);
    BpInfo *bp = bpFreeList.pop();
    semGive(bpFreeListSem);
    if (bp == nullptr)
        bp = new BpInfo;
    if (bp == nullptr)
        return fail(S_vude_BAD_REGISTRATION);
    bp->name = name;
    bp->backplane = backplane;
    bp->handlerId = handlerId;
    // 0 stands for no limit and is stored as the largest value, so the length checks need no
    // special case.
    bp->maxWriteSize = maxWrite == 0 ? 0xFFFFFFFFu : maxWrite;
    bp->exclusive = false;
    bp->activateNextAtEoj = activateNextFlag;
    bp->openCount = 0;
    bp->totalOpens = 0;
    semTake(bpInfoListSem, -1);
    bpInfoList.add(bp, 0);
    semGive(bpInfoListSem);
    return 0;
}

int Vude::unregisterHandler(const char *name, uint32_t handlerId)
{
    if (name == nullptr)
        return fail(S_vude_BAD_REGISTRATION);
    // Held until the descriptors are detached, so that open cannot attach a new one to the record
    // being removed.
    semTake(bpInfoListSem, -1);
    BpInfo *found = nullptr;
    for (QueueEntry *e = bpInfoList.head; e != nullptr; e = e->next) {
        BpInfo *b = static_cast<BpInfo *>(e);
        if (strcmp(b->name, name) == 0 && b->handlerId == handlerId) {
            found = b;
            break;
        }
    }
    if (found == nullptr) {
        semGive(bpInfoListSem);
        return fail(S_vude_BAD_REGISTRATION);
    }
    bpInfoList.pop(found);
    {
        // Descriptors outlive their channel: with bpInfo cleared, later reads, writes and controls
        // fail with S_vude_UNREGISTERED. Those in progress are also woken, since a task waiting in
        // select would get no further answer from the channel.
        TaskLockHold hold;
        for (QueueHandleInfo *q : {&found->openedQ, &found->finishingQ})
            while (VudeHandleInfo *h = q->pop())
                h->bpInfo = nullptr;
        while (VudeHandleInfo *h = found->inProgressQ.pop()) {
            h->bpInfo = nullptr;
            while (Irp *i = h->readQ.pop())
                deleteIrp(i);
            wakeBoth(h);
        }
    }
    semGive(bpInfoListSem);
    semTake(bpFreeListSem, -1);
    // Only now may registerHandler reuse the record; by this point no descriptor in its queues
    // points to it any more.
    bpFreeList.add(found, 0);
    semGive(bpFreeListSem);
    return 0;
}

// Returns copies taken under the semaphore, so the caller can walk them without holding it; the
// open counts may be out of date by then.
std::vector<Vude::Registration> Vude::registrations()
{
    std::vector<Registration> out;
    semTake(bpInfoListSem, -1);
    for (QueueEntry *e = bpInfoList.head; e != nullptr; e = e->next) {
        BpInfo *b = static_cast<BpInfo *>(e);
        out.push_back({b->name, b->handlerId, b->backplane, b->maxWriteSize, b->activateNextAtEoj, b->openCount});
    }
    semGive(bpInfoListSem);
    return out;
}

bool Vude::isRegistered(const char *name)
{
    // Compares the whole name, where open accepts a path that merely begins with it.
    for (const Registration &r : registrations())
        if (r.name == name)
            return true;
    return false;
}

// ---------------------------------------------------------------- Irps and records

Irp *Vude::newIrp(uint32_t kind, VudeHandleInfo *hi, uint32_t bufferSize)
{
    Irp *irp = freeQ.pop();
    if (irp == nullptr)
        irp = new Irp;
    if (irp == nullptr)
        return nullptr;
    *irp = Irp();
    // The Irp has just been overwritten with a fresh one, so nothing of an earlier use survives.
    // With bufferSize 0 it carries no buffer.
    irp->kind = kind;
    irp->hi = hi;
    irp->jobId = hi != nullptr ? hi->jobId : 0;
    if (bufferSize != 0) {
        irp->buffer = bufferSize <= kWriteBufferSize ? getWriteBuffer() : (uint8_t *)cacheDmaMalloc(bufferSize);
        if (irp->buffer == nullptr) {
            lmcReport(&kLog, 16, 0x0003, "out of memory for buffer in newIrp() (requested %d)", (int)bufferSize);
            // Put back directly and not through deleteIrp, which would lower counts this Irp has
            // not yet been added to.
            freeQ.add(irp, 0);
            return nullptr;
        }
        irp->ownsDmaBuffer = true;
        // For a buffer made here, owner holds the requested size, from which deleteIrp picks the
        // pool or cacheDmaFree. In a read Irp filled by the backplane it is the backplane's value
        // and is handed back with the buffer.
        irp->owner = bufferSize;
    }
    TaskLockHold hold;
    irpsLive++;
    if (hi != nullptr) {
        // Counted from creation to deletion, not to the answer: a read Irp waiting unread in readQ
        // still uses one of the read credits.
        if (isRead(kind)) {
            if (++hi->outstandingReads > hiReads)
                hiReads = hi->outstandingReads;
        } else if (isWrite(kind)) {
            if (++hi->outstandingWrites > hiWrites)
                hiWrites = hi->outstandingWrites;
        } else if (++hi->outstandingOther > hiOther) {
            hiOther = hi->outstandingOther;
        }
    }
    return irp;
}

// The single end of an Irp: it lowers the descriptor's count, returns the buffer to whoever made
// it, frees an attached zbuf, and pools the record. After this call the Irp must not be touched.
void Vude::deleteIrp(Irp *irp)
{
    if (irp == nullptr)
        return;
    TaskLockHold hold;
    VudeHandleInfo *hi = irp->hi;
    if (hi != nullptr) {
        uint32_t &n = isRead(irp->kind)    ? hi->outstandingReads
                      : isWrite(irp->kind) ? hi->outstandingWrites
                                           : hi->outstandingOther;
        if (n > 0)
            n--;
    }
    if (irp->buffer != nullptr) {
        if (irp->ownsDmaBuffer) {
            if (irp->owner <= kWriteBufferSize)
                freeWriteBuffer(irp->buffer);
            else
                cacheDmaFree(irp->buffer);
        } else if (isRead(irp->kind)) {
            // A backplane buffer goes back to the backplane.
            Irp *back = newIrp(cIrpReturnBuffer, nullptr, 0);
            BpInfo *bp = hi != nullptr ? hi->bpInfo : nullptr;
            if (back != nullptr) {
                back->buffer = irp->buffer;
                back->owner = irp->owner;
                back->handlerId = irp->handlerId;
                Backplane *b = bp != nullptr ? bp->backplane : nullptr;
                // A null result means the backplane kept the return Irp and will answer it later.
                // If it comes back at once it is deleted here; the recursion stops there, as that
                // Irp is no read and its buffer pointer is cleared.
                Irp *done = b != nullptr ? bp->handleIrp(back) : back;
                if (done != nullptr) {
                    done->buffer = nullptr;
                    deleteIrp(done);
                }
            }
        }
        irp->buffer = nullptr;
    }
    if (irp->zbuf != nullptr) {
        _mbufDelete(irp->zbuf);
        irp->zbuf = nullptr;
    }
    irp->hi = nullptr;
    irpsLive--;
    if ((uint32_t)freeQ.count <= kPoolMax)
        freeQ.add(irp, 0);
    else
        delete irp;
}

VudeHandleInfo *Vude::newHandleInfo()
{
    VudeHandleInfo *hi = freeHiQ.pop();
    if (hi == nullptr)
        hi = new VudeHandleInfo(this);
    if (hi == nullptr)
        return nullptr;
    hi->pooled = false;
    hi->hiState = eHiOpened;
    hi->stateMod = eHiModNone;
    // Two reads ahead and two writes in flight until changed: the credits by a backplane
    // notification, the writes by cVudeSetMaxWrites.
    hi->readCredits = 2;
    hi->maxOutstandingWrites = 2;
    hi->maxReadBytes = 0xFFFFFFFFu;
    hi->outstandingReads = hi->outstandingWrites = hi->outstandingOther = 0;
    hi->dataJobId = 0;
    hi->error = 0;
    hi->zbufReads = false;
    hi->readRegistered = hi->writeRegistered = 0;
    hi->creator = taskIdSelf();
    const char *owner = taskName(hi->creator);
    strncpy(hi->creatorName, owner != nullptr ? owner : "", sizeof hi->creatorName - 1);
    hi->creatorName[sizeof hi->creatorName - 1] = 0;
    // Keeps the read and the increment together, so two descriptors cannot get the same number.
    int key = intLock();
    hi->jobId = VudeHandleInfo::masterJobId++;
    intUnlock(key);
    return hi;
}

void Vude::deleteHandleInfo(VudeHandleInfo *hi)
{
    // Makes a second call harmless, which matters because both close and handleResponse may try to
    // delete the same descriptor.
    if (hi == nullptr || hi->pooled)
        return;
    TaskLockHold hold;
    // Irps still out point to the descriptor, so it stays. handleResponse tries again after each
    // answer to a closed descriptor and succeeds with the last one.
    if (hi->bpInfo != nullptr && (hi->outstandingReads != 0 || hi->outstandingWrites != 0 || hi->outstandingOther != 0))
        return;
    if (hi->bpInfo != nullptr)
        hi->bpInfo->removeHi(hi);
    hi->bpInfo = nullptr;
    hi->pooled = true;
    if ((uint32_t)freeHiQ.count <= kPoolMax) {
        freeHiQ.add(hi, 0);
    } else {
        hi->dcsig = 0xDEAD;
        delete hi;
    }
}

void Vude::wakeBoth(VudeHandleInfo *hi)
{
    wakeupReader(hi);
    wakeupWriter(hi);
}

// Takes over the Irp in every case; the caller must not use it afterwards. The result is the
// status of an immediate answer, or 0 when the backplane kept the Irp and the outcome is still
// open.
int Vude::sendIrp(Irp *irp)
{
    if (irp == nullptr)
        return -1;
    TaskLockHold hold;
    VudeHandleInfo *hi = irp->hi;
    BpInfo *bp = hi != nullptr ? hi->bpInfo : nullptr;
    if (bp == nullptr) {
        deleteIrp(irp);
        return (int)S_vude_UNREGISTERED;
    }
    if (irp->kind == cIrpActivate)
        irp->argument = hi->zbufReads ? 1 : 0;
    // Copied first, because after handleIrp the Irp may belong to the backplane or already be
    // recycled.
    uint32_t kind = irp->kind;
    bool immediate = irp->immediate;
    Irp *done = bp->handleIrp(irp);
    if (done == nullptr) {
        if (immediate)
            lmcReport(&kLog, 8, 0x0004, "Backplane didn't return an irp marked 'immediate'.  cmd=%u", (unsigned)kind);
        return 0;
    }
    // Read before handleResponse, which may delete the Irp.
    int status = (int)done->status;
    handleResponse(done);
    return status;
}

// Hands the channel to the next descriptor in line. A head that is already past waiting moves to
// finishingQ; the new head is activated only if it is waiting, so calling this with nobody in line
// starts nothing.
void Vude::activateNext(BpInfo *bp)
{
    if (bp == nullptr)
        return;
    TaskLockHold hold;
    VudeHandleInfo *head = bp->inProgressQ.peek();
    if (head != nullptr && head->hiState != eHiWaiting)
        bp->moveHiToFinishing(head);
    VudeHandleInfo *next = bp->inProgressQ.peek();
    if (next != nullptr && next->hiState == eHiWaiting) {
        // Set before sending, since the answer may arrive inside the call and move the state
        // further; setting it afterwards would undo that.
        next->setState(eHiActivating);
        sendIrp(newIrp(cIrpActivate, next, 0));
    }
}

void Vude::primeBackplane(VudeHandleInfo *hi)
{
    TaskLockHold hold;
    // Tops up the read Irps to the credit limit. Unread ones still count, so with 2 credits and
    // two Irps in readQ nothing more is requested until one is consumed. That bounds the loop even
    // when the backplane answers at once, and slows it to the reader's pace.
    while (hi->bpInfo != nullptr && (hi->hiState == eHiOpen || hi->hiState == eHiEojSent) &&
           hi->outstandingReads < hi->readCredits) {
        Irp *irp = newIrp(hi->zbufReads ? cIrpReadZbuf : cIrpReadBuff, hi, 0);
        if (irp == nullptr)
            return;
        sendIrp(irp);
    }
}

void Vude::failIrpState(VudeHandleInfo *hi, uint32_t status)
{
    hi->error = status;
    hi->setState(eHiError);
    // Waiting tasks wake although there is no data, so that their next call returns the stored
    // error.
    wakeBoth(hi);
}

// Takes each answer, immediate or late, and carries out the next step for its kind. The Irp is
// consumed here, except a read with data for a live descriptor, which waits in readQ, and a
// notification, which goes back to the backplane.
int Vude::handleResponse(Irp *irp)
{
    if (irp == nullptr) {
        lmcReport(&kLog, 8, 0x0005, "handleResponse called with NULL irp");
        return -1;
    }
    TaskLockHold hold;
    VudeHandleInfo *hi = irp->hi;
    BpInfo *bp = hi != nullptr ? hi->bpInfo : nullptr;
    bool closed = hi == nullptr || hi->hiState == eHiClosing || hi->hiState == eHiClosed;
    switch (irp->kind) {
    case cIrpActivate:
        if (irp->status != 0) {
            if (!closed)
                failIrpState(hi, irp->status);
            deleteIrp(irp);
            break;
        }
        deleteIrp(irp);
        if (hi == nullptr)
            break;
        // Controls issued before activation were held in ioctlQ. They go out now, ahead of the
        // open, so their settings apply before it; for a closed descriptor they are dropped.
        while (Irp *c = hi->ioctlQ.pop()) {
            if (closed)
                deleteIrp(c);
            else
                sendIrp(c);
        }
        if (!closed && hi->hiState != eHiError) {
            hi->setState(eHiOpening);
            sendIrp(newIrp(cIrpOpen, hi, 0));
        }
        break;
    case cIrpOpen:
        if (irp->status != 0) {
            if (!closed)
                failIrpState(hi, irp->status);
            deleteIrp(irp);
            break;
        }
        // An open answer with a nonzero argument sets a new write limit for the channel, and so
        // for all its descriptors.
        if (irp->argument != 0 && bp != nullptr)
            bp->maxWriteSize = irp->argument;
        deleteIrp(irp);
        // The descriptor may have been closed or have failed while the open was out; then it must
        // not become open.
        if (hi != nullptr && hi->hiState == eHiOpening) {
            hi->setState(eHiOpen);
            primeBackplane(hi);
            if (hi->readQ.count > 0)
                wakeupReader(hi);
            wakeupWriter(hi);
        }
        break;
    case cIrpClose:
        deleteIrp(irp);
        // Where the channel was not passed on at the end of the job, it is passed on now that the
        // close is answered.
        if (bp != nullptr && !bp->activateNextAtEoj)
            activateNext(bp);
        break;
    case cIrpReadZbuf:
    case cIrpReadBuff:
        // Data arriving for a closed or failed descriptor has no reader; deleting the Irp gives
        // its buffer back.
        if (closed || hi->hiState == eHiError) {
            deleteIrp(irp);
            break;
        }
        irp->offset = 0;
        hi->readQ.add(irp, 0);
        wakeupReader(hi);
        primeBackplane(hi);
        break;
    case cIrpWriteZbuf:
    case cIrpWriteBuff:
        // Deleted before the test below, because this is what lowers outstandingWrites: with both
        // slots in use, a writer would otherwise not be woken.
        deleteIrp(irp);
        if (hi != nullptr && hi->hiState == eHiOpen && hi->outstandingWrites < hi->maxOutstandingWrites)
            wakeupWriter(hi);
        break;
    case cIrpBackplaneNotify:
        if (irp->argument == 3 || hi == nullptr || bp == nullptr) {
            deleteIrp(irp);
            break;
        }
        // Argument 2 carries a new number of read credits in argument2, used by primeBackplane
        // below. Argument 3 was already dropped above.
        if (irp->argument == 2)
            hi->readCredits = irp->argument2;
        if (Irp *back = bp->handleIrp(irp))
            deleteIrp(back);
        primeBackplane(hi);
        break;
    default: deleteIrp(irp); break;
    }
    // Completes a close that had to wait for outstanding Irps.
    if (hi != nullptr && hi->hiState == eHiClosed)
        deleteHandleInfo(hi);
    return 0;
}

// ---------------------------------------------------------------- descriptor operations

VxwDeviceContext *Vude::open(const char *path, int flags, int)
{
    // Skips the first character of the path, the separator before the channel name.
    const char *name = path != nullptr && path[0] != 0 ? path + 1 : "";
    semTake(bpInfoListSem, -1);
    BpInfo *chosen = nullptr;
    if (name[0] != 0)
        for (QueueEntry *e = bpInfoList.head; e != nullptr; e = e->next) {
            BpInfo *b = static_cast<BpInfo *>(e);
            // A channel matches if the path begins with its name. Among equal matches the one with
            // the fewest opens wins, and the earlier one on a tie: with counts 2, 1, 1 the second
            // is chosen.
            if (strncmp(name, b->name, strlen(b->name)) == 0 && (chosen == nullptr || b->openCount < chosen->openCount))
                chosen = b;
        }
    VudeHandleInfo *hi = nullptr;
    uint32_t error = 0;
    if (chosen == nullptr) {
        error = ENOENT;
    } else if (chosen->exclusive) {
        lmcReport(&kLog, 8, 0x0010, "open failed - Backplane already open exclusive, path='%s'", name);
        error = S_vude_OPEN_EXCLUSIVE;
    } else if ((flags & cVudeOpenExclusive) != 0 && !chosen->exclusiveSet()) {
        lmcReport(&kLog, 8, 0x0011, "open failed - Backplane already open, path='%s'", name);
        error = S_vude_ALREADY_OPEN;
    } else {
        TaskLockHold hold;
        if ((flags & cVudeOpenFailIfOpen) != 0 && chosen->openCount > 0) {
            error = S_vude_OPEN_IN_USE;
        } else {
            hi = newHandleInfo();
            if (hi == nullptr) {
                lmcReport(&kLog, 16, 0x0012, "open of '%s': new failed.", name);
                error = ENOMEM;
            } else {
                chosen->openCount++;
                chosen->totalOpens++;
                hi->bpInfo = chosen;
                hi->zbufReads = (flags & cVudeOpenZbufReads) != 0;
                // Nothing is sent to the backplane yet; the first select does that.
                chosen->openedQ.add(hi, 0);
                lastOpener = taskIdSelf();
            }
        }
    }
    semGive(bpInfoListSem);
    if (hi == nullptr)
        errnoSet((int)error);
    return hi;
}

// Sends what the backplane still needs for the state reached, passes the channel on if due, drops
// unread data and held controls, then releases the descriptor.
int Vude::close(VxwDeviceContext *context)
{
    VudeHandleInfo *hi = static_cast<VudeHandleInfo *>(context);
    if (hi == nullptr) {
        lmcReport(&kLog, 16, 0x0020, "Close with pDevContext == NULL");
        return fail(EINVAL);
    }
    TaskLockHold hold;
    // Kept in a local because deleteHandleInfo clears hi->bpInfo, while the open count is lowered
    // after it.
    BpInfo *bp = hi->bpInfo;
    if (bp != nullptr) {
        switch (hi->hiState) {
        case eHiOpened:
        // The backplane has not heard of this descriptor yet, so it gets neither an end of job nor
        // a close.
        case eHiWaiting: bp->moveHiToFinishing(hi); break;
        case eHiActivating:
        case eHiOpening: {
            // On an exclusive channel endOfJob goes back to eHiActivating with this mark; the end
            // of job must then not be sent twice.
            bool eojSent = hi->stateMod == eHiModEojSent;
            hi->setState(eHiClosed);
            if (!eojSent)
                sendIrp(newIrp(cIrpEoj, hi, 0));
            sendIrp(newIrp(cIrpClose, hi, 0));
            break;
        }
        case eHiOpen:
            sendIrp(newIrp(cIrpEoj, hi, 0));
            hi->setState(eHiClosing);
            sendIrp(newIrp(cIrpClose, hi, 0));
            break;
        default: sendIrp(newIrp(cIrpClose, hi, 0)); break;
        }
        // Only the head may pass the channel on. After an earlier end of job the next descriptor
        // is already the head, and a second call would push it out of its turn.
        if (bp->activateNextAtEoj && hi->hiState != eHiOpened && hi->hiState != eHiWaiting &&
            bp->inProgressQ.peek() == hi)
            activateNext(bp);
    }
    hi->setState(eHiClosing);
    while (Irp *i = hi->readQ.pop())
        deleteIrp(i);
    while (Irp *i = hi->ioctlQ.pop())
        deleteIrp(i);
    hi->setState(eHiClosed);
    deleteHandleInfo(hi);
    if (bp != nullptr) {
        if (bp->openCount > 0)
            bp->openCount--;
        if (bp->openCount == 0)
            bp->exclusive = false;
    }
    return 0;
}

// Registers the waiting task and drives the descriptor forward, so a task has to select before it
// can read or write. Conditions that already hold wake it at once, because no later answer would.
int Vude::select(VudeHandleInfo *hi, SEL_WAKEUP_NODE *node)
{
    TaskLockHold hold;
    int type = handleSelect(hi, node);
    if (type < 0)
        return -1;
    lastSelector = taskIdSelf();
    BpInfo *bp = hi->bpInfo;
    if (bp == nullptr || hi->hiState == eHiError) {
        wakeBoth(hi);
        return 0;
    }
    if (hi->hiState == eHiOpened) {
        bp->moveHiToInProgress(hi);
        // Only the head of the queue is activated; a descriptor behind it waits until activateNext
        // reaches it.
        if (bp->inProgressQ.peek() != hi) {
            hi->setState(eHiWaiting);
        } else {
            hi->setState(eHiActivating);
            sendIrp(newIrp(cIrpActivate, hi, 0));
        }
    } else if (hi->hiState == eHiActivating && bp->exclusive) {
        // An exclusive descriptor has no others to wait for, so after an end of job the next
        // select sends the open without another activation.
        hi->setState(eHiOpening);
        hi->setStateMod(eHiModDirectOpen);
        sendIrp(newIrp(cIrpOpen, hi, 0));
    } else if (type == SELREAD && (hi->hiState == eHiOpen || hi->hiState == eHiEojSent)) {
        if (hi->readQ.count > 0)
            wakeupReader(hi);
        primeBackplane(hi);
    } else if (type == SELWRITE && hi->hiState == eHiOpen && hi->outstandingWrites < hi->maxOutstandingWrites) {
        wakeupWriter(hi);
    }
    // A descriptor that failed or lost its channel meanwhile wakes at once.
    if (hi->bpInfo == nullptr || hi->hiState == eHiError)
        wakeBoth(hi);
    return 0;
}

// Serves at most one Irp per call and does not block: with nothing queued it fails with
// S_vude_NO_DATA.
int Vude::read(VxwDeviceContext *context, unsigned char *buffer, unsigned int n)
{
    VudeHandleInfo *hi = static_cast<VudeHandleInfo *>(context);
    if (hi == nullptr) {
        lmcReport(&kLog, 16, 0x0030, "read with pDevContext == NULL");
        return fail(EINVAL);
    }
    TaskLockHold hold;
    if (hi->bpInfo == nullptr)
        return fail(S_vude_UNREGISTERED);
    if (hi->hiState == eHiError)
        return fail(hi->error);
    // Exclusive channels skip this test, as their state returns to eHiActivating after an end of
    // job while data may still be queued.
    if (!hi->bpInfo->exclusive && hi->hiState != eHiOpen && hi->hiState != eHiEojSent)
        return fail(S_vude_READ_NOT_OPEN);
    if (n == 0) {
        lmcReport(&kLog, 8, 0x0031, "read of zero bytes");
        return 0;
    }
    if (buffer == nullptr) {
        lmcReport(&kLog, 8, 0x0032, "read with NULL buf (len=%d)", (int)n);
        return fail(S_vude_READ_NULL_BUF);
    }
    Irp *irp = hi->readQ.peek();
    if (irp == nullptr)
        return fail(S_vude_NO_DATA);
    if (irp->status != 0) {
        uint32_t status = irp->status;
        // A failed Irp is used up by the read that reports it, so the error appears once and its
        // credit is free for a new request.
        hi->readQ.pop(irp);
        deleteIrp(irp);
        primeBackplane(hi);
        return fail(status);
    }
    if (hi->zbufReads || irp->zbuf != nullptr) {
        lmcReport(&kLog, 8, 0x0033, "attempt to read buff/len on zbuf Irp (zbufId=%u, len=%u)",
                  (unsigned)(uintptr_t)irp->zbuf, (unsigned)irp->length);
        hi->readQ.pop(irp);
        deleteIrp(irp);
        primeBackplane(hi);
        return fail(S_vude_READ_ON_ZBUF);
    }
    uint32_t left = irp->length > irp->offset ? irp->length - irp->offset : 0;
    // The smallest of the request, the descriptor's limit and what is left. With 10 bytes queued,
    // a read of 4 returns 4 and wakes the reader again; a second read of 100 returns the other 6
    // and releases the Irp.
    uint32_t count = n < hi->maxReadBytes ? n : hi->maxReadBytes;
    if (count > left)
        count = left;
    if (count > 0)
        memcpy(buffer, irp->buffer + irp->offset, count);
    irp->offset += count;
    hi->dataJobId = irp->jobId;
    if (irp->offset < irp->length) {
        wakeupReader(hi);
    } else {
        hi->readQ.pop(irp);
        deleteIrp(irp);
    }
    primeBackplane(hi);
    return (int)count;
}

// Copies the data, so the caller's buffer is free again on return. Success means the backplane
// accepted or kept the Irp; a later failure does not show in this result.
int Vude::write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int n)
{
    VudeHandleInfo *hi = static_cast<VudeHandleInfo *>(context);
    if (hi == nullptr) {
        lmcReport(&kLog, 16, 0x0040, "write with pDevContext == NULL");
        return fail(EINVAL);
    }
    TaskLockHold hold;
    if (hi->bpInfo == nullptr)
        return fail(S_vude_UNREGISTERED);
    if (hi->hiState == eHiError)
        return fail(hi->error);
    if (n == 0) {
        lmcReport(&kLog, 8, 0x0041, "write of zero bytes");
        return 0;
    }
    if (buffer == nullptr) {
        lmcReport(&kLog, 8, 0x0042, "write with NULL buf (len=%d)", (int)n);
        return fail(S_vude_WRITE_NULL_BUF);
    }
    if (hi->hiState != eHiOpen)
        return fail(S_vude_WRITE_NOT_OPEN);
    if (hi->outstandingWrites >= hi->maxOutstandingWrites)
        return fail(S_vude_TOO_MANY_WRITES);
    uint32_t max = hi->bpInfo->maxWriteSize;
    if (n > max) {
        lmcReport(&kLog, 8, 0x0043, "write() of %u bytes exceeded maxWritesize of %u\n", (unsigned)n, (unsigned)max);
        // Shortened, not refused: with a limit of 1460 a write of 2000 sends 1460 and returns
        // 1460, and the caller has to send the rest.
        n = max;
    }
    Irp *irp = newIrp(cIrpWriteBuff, hi, n);
    if (irp == nullptr)
        return fail(ENOMEM);
    memcpy(irp->buffer, buffer, n);
    irp->length = n;
    int status = sendIrp(irp);
    // A write the backplane refused at once was answered (its slot is free again): say so.
    if (status != 0)
        return fail((uint32_t)status);
    return (int)n;
}

// Holds a control until the activation is answered; handleResponse then sends it. Bit 0x2000 in
// the code marks one the backplane should answer within the call.
void Vude::queueControl(VudeHandleInfo *hi, int code, int argument)
{
    Irp *irp = newIrp(cIrpIoctl, hi, 0);
    if (irp == nullptr)
        return;
    irp->argument = (uint32_t)code;
    irp->argument2 = (uint32_t)argument;
    irp->immediate = (code & 0x2000) != 0;
    hi->ioctlQ.add(irp, 0);
}

int Vude::sendControl(VudeHandleInfo *hi, int code, int argument)
{
    Irp *irp = newIrp(cIrpIoctl, hi, 0);
    if (irp == nullptr)
        return fail(ENOMEM);
    irp->argument = (uint32_t)code;
    irp->argument2 = (uint32_t)argument;
    irp->immediate = (code & 0x2000) != 0;
    return sendIrp(irp);
}

// Sends the end of job once; repeating it in eHiEojSent does nothing. Reads go on afterwards,
// writes do not, and with activateNextAtEoj the next descriptor starts without waiting for the
// close.
int Vude::endOfJob(VudeHandleInfo *hi, int code)
{
    if (hi->hiState == eHiEojSent)
        return 0;
    BpInfo *bp = hi->bpInfo;
    sendIrp(newIrp(code == cVudeEoj ? cIrpEoj : cIrpEojReset, hi, 0));
    // Tested again because the channel may be gone after the send; bp must not be used then.
    if (hi->bpInfo == nullptr)
        return 0;
    if (bp->exclusive) {
        hi->setState(eHiActivating);
        hi->setStateMod(eHiModEojSent);
    } else {
        hi->setState(eHiEojSent);
        if (bp->activateNextAtEoj)
            activateNext(bp);
    }
    return 0;
}

int Vude::zbufSend(VudeHandleInfo *hi, const uint32_t *argument)
{
    if (hi->hiState != eHiOpen)
        return fail(S_vude_ZSEND_NOT_OPEN);
    if (hi->outstandingWrites >= hi->maxOutstandingWrites)
        return fail(S_vude_TOO_MANY_WRITES);
    if (argument == nullptr)
        return fail(S_vude_ZSEND_NULL_ARG);
    // The argument is a pair: the zbuf id, then its length. A length above the limit is refused
    // here, not shortened as in write.
    uint32_t length = argument[1];
    if (length > hi->bpInfo->maxWriteSize) {
        lmcReport(&kLog, 8, 0x0050, "zbufSend of len %u is larger than maxWriteSize of %u\n", (unsigned)length,
                  (unsigned)hi->bpInfo->maxWriteSize);
        return fail(S_vude_ZSEND_TOO_LONG);
    }
    Irp *irp = newIrp(cIrpWriteZbuf, hi, 0);
    if (irp == nullptr)
        return fail(ENOMEM);
    // From here the Irp owns the zbuf, and deleteIrp frees it if it is still attached, even after
    // a refusal by the backplane. On the earlier errors it stays with the caller.
    irp->zbuf = (ZBUF_ID)(uintptr_t)argument[0];
    irp->length = length;
    int status = sendIrp(irp);
    if (status != 0)
        return fail((uint32_t)status);
    return (int)length;
}

// Returns the zbuf id and stores its length through argument. Errors return 0, not -1, with errno
// set and, where argument is given, 0xFFFFFFFF as the length.
int Vude::zbufRecv(VudeHandleInfo *hi, uint32_t *argument)
{
    if (argument == nullptr) {
        lmcReport(&kLog, 8, 0x0060, "some numbhead did a zbufrecv with arg=0");
        errnoSet((int)S_vude_ZRECV_NULL_ARG);
        return 0;
    }
    uint32_t error = 0;
    Irp *irp = nullptr;
    if (hi->hiState != eHiOpen && hi->hiState != eHiEojSent) {
        error = S_vude_ZRECV_NOT_OPEN;
    } else if ((irp = hi->readQ.peek()) == nullptr) {
        error = S_vude_ZRECV_NO_DATA;
    } else if (irp->status != 0) {
        error = irp->status;
        hi->readQ.pop(irp);
        deleteIrp(irp);
        primeBackplane(hi);
    } else if (irp->zbuf == nullptr) {
        lmcReport(&kLog, 8, 0x0061, "attempt to zbufRecv on buff/len Irp (buff=0x%x, len=%u)",
                  (unsigned)(uintptr_t)irp->buffer, (unsigned)irp->length);
        error = S_vude_ZRECV_NOT_ZBUF;
    }
    if (error != 0) {
        *argument = 0xFFFFFFFFu;
        errnoSet((int)error);
        return 0;
    }
    ZBUF_ID z = irp->zbuf;
    // Detached before deleteIrp, which would otherwise free the chain just being given to the
    // caller.
    irp->zbuf = nullptr;
    *argument = (uint32_t)_mbufLength(z);
    hi->dataJobId = irp->jobId;
    hi->readQ.pop(irp);
    deleteIrp(irp);
    primeBackplane(hi);
    return (int)(uintptr_t)z;
}

int Vude::ioctl(VxwDeviceContext *context, int code, int argument)
{
    VudeHandleInfo *hi = static_cast<VudeHandleInfo *>(context);
    if (hi == nullptr) {
        lmcReport(&kLog, 16, 0x0070, "ioctl with pDevContext == NULL");
        return fail(EINVAL);
    }
    // Select and unselect come before the checks below, so they also work on a descriptor that has
    // failed or lost its channel.
    if (code == SEL_FIOSELECT)
        return select(hi, (SEL_WAKEUP_NODE *)(intptr_t)argument);
    if (code == SEL_FIOUNSELECT) {
        TaskLockHold hold;
        return handleUnselect(hi, (SEL_WAKEUP_NODE *)(intptr_t)argument) < 0 ? -1 : 0;
    }
    TaskLockHold hold;
    if (hi->bpInfo == nullptr)
        return fail(S_vude_UNREGISTERED);
    if (hi->hiState == eHiError)
        return fail(hi->error);
    // Bit 0x1000 marks codes allowed before the channel is open. This test and the next rely on
    // the order in which the states are declared.
    if (hi->hiState <= eHiOpening && (code & 0x1000) == 0)
        return fail(S_vude_NOT_YET_OPEN);
    // Until the activation is answered, the job id and the write limit are settled locally and the
    // other codes are queued. cVudeSetReadSize does both, since read applies the limit too.
    if (hi->hiState <= eHiActivating) {
        switch (code) {
        case cVudeSetMaxWrites: hi->maxOutstandingWrites = (uint32_t)argument; return 0;
        case cVudeSetJobId: hi->jobId = (uint32_t)argument; return 0;
        case cVudeGetJobId: return (int)hi->jobId;
        case cVudeSetReadSize:
            hi->maxReadBytes = (uint32_t)argument;
            queueControl(hi, code, argument);
            return 0;
        default: queueControl(hi, code, argument); return 0;
        }
    }
    bool readable = hi->hiState == eHiOpen || hi->hiState == eHiEojSent;
    switch (code) {
    case cVudeFionread: {
        uint32_t *out = (uint32_t *)(intptr_t)argument;
        Irp *first = hi->readQ.peek();
        // Counts what is left of the first Irp only, not of the whole queue.
        if (out != nullptr)
            *out = readable && first != nullptr ? first->length - first->offset : 0;
        return 0;
    }
    case cVudeFionwrite: {
        uint32_t *out = (uint32_t *)(intptr_t)argument;
        if (out != nullptr)
            *out = hi->hiState == eHiOpen && hi->outstandingWrites < hi->maxOutstandingWrites
                       ? (hi->bpInfo->maxWriteSize == 0 ? 0xFFFFFFFFu : hi->bpInfo->maxWriteSize)
                       : 0;
        return 0;
    }
    case cVudeFlush: {
        Irp *irp = newIrp(cIrpFlush, hi, 0);
        if (irp == nullptr)
            return fail(ENOMEM);
        irp->argument = (uint32_t)argument;
        sendIrp(irp);
        return 0;
    }
    case cVudeEoj:
    case cVudeEojReset: return endOfJob(hi, code);
    case cVudeDataJobId: return (int)hi->dataJobId;
    case cVudeFreeWriteSlots: return (int)(hi->maxOutstandingWrites - hi->outstandingWrites);
    case cVudeZbufSend: return zbufSend(hi, (const uint32_t *)(intptr_t)argument);
    case cVudeSetJobId: hi->jobId = (uint32_t)argument; return 0;
    case cVudeGetJobId: return (int)hi->jobId;
    case cVudeSetJobType: {
        Irp *irp = newIrp(cIrpIoctl, hi, 0);
        if (irp == nullptr)
            return fail(ENOMEM);
        irp->argument = (uint32_t)code;
        irp->argument2 = (uint32_t)argument;
        irp->immediate = true;
        irp->handlerId = hi->bpInfo->handlerId;
        // Calls the backplane directly because the result is in the returned argument, where
        // sendIrp would give only the status. It is read before handleResponse recycles the Irp.
        Irp *done = hi->bpInfo->handleIrp(irp);
        if (done == nullptr) {
            lmcReport(&kLog, 8, 0x0071, "handleIrp(cIrpIoctl) retd NULL");
            return 0;
        }
        int result = (int)done->argument;
        handleResponse(done);
        return result;
    }
    case cVudeSetReadSize: hi->maxReadBytes = (uint32_t)argument; return sendControl(hi, code, argument);
    case cVudeSetMaxWrites: hi->maxOutstandingWrites = (uint32_t)argument; return 0;
    case cVudeZbufRecv: return zbufRecv(hi, (uint32_t *)(intptr_t)argument);
    case cVudeGetError: return (int)hi->error;
    default: return sendControl(hi, code, argument);
    }
}

// ---------------------------------------------------------------- C entries

extern "C" int vudeInit(void)
{
    // A second call keeps the existing device and reports success.
    if (vude == nullptr)
        vude = new Vude;
    return vude != nullptr ? 0 : -1;
}

extern "C" int vudeShutdown(void)
{
    // Deleting null does nothing, so this may be called without a device or twice.
    delete vude;
    vude = nullptr;
    return 0;
}
