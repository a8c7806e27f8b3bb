// Mapped channels without a packet channel of their own: their registration and dispatch,
// the lookups of stream channels by name and by number, and the generic and scan channels
// that stand for a stream channel they are bound to.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

// Answers Irps for the mapped channels: handleMappedIrp picks a handler from the channel id. A
// lookup channel keeps a read queued until a write brings the question; that write takes one kept
// read, answers it with the result and is itself returned. The generic and scan channels have no
// data path of their own: bindings holds a stream number for scan in slot 0 and for the generic
// channels in slots 1 to 6, and handleBoundIrp passes Irps on to handleStreamIrp under that
// number. The queues and bindings are changed under the task lock.
constexpr LmSource kLog = {LM_MODULE_MAPPED, LM_MODULE_MAPPED, "iioMapped", 10};
constexpr uint32_t kLookupBufferSize = 256;

struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

} // namespace

// Later calls do nothing once mappedRegistered is set; a call without a device leaves it clear, so
// a later one can still register. unregisterAll repeats these names and ids and must be kept in
// step.
void IioMgr::iioRegisterMappedChannels()
{
    if (device == nullptr || mappedRegistered)
        return;
    mappedRegistered = true;
    device->registerHandler("menu", 0x15000000u, this, 0, true);
    device->registerHandler("config", 0x16000000u, this, 0, true);
    int type = transport->getBackplaneType();
    if (type != 5 && type != 3)
        return;
    device->registerHandler("lookupByName", 0x11000000u, this, 0, true);
    device->registerHandler("lookupById", 0x12000000u, this, 0, true);
    // Ids 0x13000001 to 0x13000006: handleGenericIrp takes the low 16 bits as the slot, and slot 0
    // belongs to scan.
    for (uint32_t n = 1; n <= 6; n++)
        device->registerHandler("generic", 0x13000000u + n, this, 0, true);
    device->registerHandler("scan", 0x14000000u, this, 0, true);
    device->registerHandler("event", 0x17000000u, this, 0, true);
    device->registerHandler("notification.0", 0x18000000u, this, 0, true);
}

Irp *IioMgr::handleMappedIrp(Irp *irp, uint32_t id)
{
    // Bits 24 to 27 give the kind: 0x13000002 shifted is 0x13, masked 3, so a generic channel.
    switch ((id >> 24) & 0xF) {
    case 1: return handleLookupByNameIrp(irp, id);
    case 2: return handleLookupByIdIrp(irp, id);
    case 3: return handleGenericIrp(irp, id);
    case 4: return handleScanIrp(irp, id);
    case 5: return handleMenuIrp(irp, id);
    case 6: return handleConfigIrp(irp, id);
    case 7: return handleEventIrp(irp, id);
    case 8: return handleNotificationIrp(irp, id);
    default:
        // A mapped id of no kind: reported, the Irp answered untouched.
        lmcReport(&kLog, 8, 0x0001, "Invalid context received in handleMappedIrp: 0x%x", (unsigned)id);
        return irp;
    }
}

// ---------------------------------------------------------------- lookups

// A 256-byte buffer with the text for a kept read; the read is answered.
static void answerLookup(IioMgr *m, Irp *read, const char *text, uint32_t status)
{
    uint8_t *buffer = (uint8_t *)VANTOR_malloc(kLookupBufferSize);
    if (buffer != nullptr) {
        // At most 255 characters, which leaves room for the terminator; the length leaves it out,
        // so "12" gives 2.
        size_t n = strnlen(text, kLookupBufferSize - 1);
        memcpy(buffer, text, n);
        buffer[n] = 0;
        read->buffer = buffer;
        read->length = (uint32_t)n;
        read->offset = 0;
        read->ownsDmaBuffer = false;
    } else {
        read->length = 0;
        // A lookup that already failed keeps its own status; a successful one becomes ENOMEM.
        status = status != 0 ? status : (uint32_t)ENOMEM;
    }
    read->status = status;
    m->iioHandleResponse(read);
}

// Common part of both lookup channels. With handled true the caller returns the result at once,
// nullptr meaning the Irp stays queued; a write comes back with handled false for the caller to
// answer.
static Irp *keptLookupIrps(IioMgr *m, IrpQueue &reads, Irp *irp, bool *handled)
{
    *handled = true;
    switch (irp->kind) {
    case cIrpReadBuff: reads.add(irp, 0); return nullptr;
    case cIrpClose:
        while (Irp *i = reads.pop()) {
            i->length = 0;
            m->iioHandleResponse(i);
        }
        return irp;
    case cIrpReturnBuffer:
        // Frees the buffer that answerLookup allocated for the read.
        VANTOR_free(irp->buffer);
        irp->buffer = nullptr;
        return irp;
    case cIrpWriteBuff: *handled = false; return irp;
    default: return irp;
    }
}

Irp *IioMgr::handleLookupByNameIrp(Irp *irp, uint32_t)
{
    TaskLockHold hold;
    bool handled;
    Irp *done = keptLookupIrps(this, lookupQ, irp, &handled);
    if (handled)
        return done;
    Irp *read = lookupQ.pop();
    if (read == nullptr)
        return irp;
    char text[40];
    int found = 0;
    // strstr finds an empty text in any descriptor, hence the test for a positive result. The last
    // match wins: with hits on 3 and 81 the answer is "81".
    if (iioLookupNameText(irp->buffer, irp->length, text, sizeof text) > 0)
        for (uint32_t c = 1; c < kStreamSlots; c++)
            if (streams[c] != nullptr && strstr(streams[c]->descriptor, text) != nullptr)
                found = (int)c;
    char number[16];
    snprintf(number, sizeof number, "%d", found);
    answerLookup(this, read, number, found == 0 ? (uint32_t)kIioStatusNoName : 0u);
    return irp;
}

Irp *IioMgr::handleLookupByIdIrp(Irp *irp, uint32_t)
{
    TaskLockHold hold;
    bool handled;
    Irp *done = keptLookupIrps(this, revLookupQ, irp, &handled);
    if (handled)
        return done;
    Irp *read = revLookupQ.pop();
    if (read == nullptr)
        return irp;
    uint32_t n = 0;
    StreamChannel *s = iioLookupNumber(irp->buffer, irp->length, &n) == 0 && n >= 1 && n <= 96 ? streams[n] : nullptr;
    if (s == nullptr)
        answerLookup(this, read, "", kIioStatusNoNumber);
    else
        answerLookup(this, read, s->descriptor, 0);
    return irp;
}

// ---------------------------------------------------------------- generic and scan

// An Irp of a generic or scan channel bound (or not) in the slot.
Irp *IioMgr::handleBoundIrp(Irp *irp, int slot)
{
    // Copied once, so a close can clear the slot below and still reach the stream it was bound to.
    uint32_t bound = bindings[slot];
    StreamChannel *s = bound != 0 ? stream(bound) : nullptr;
    bool parked = s != nullptr && s->parkedOpen != nullptr;
    bool forward = false;
    if (s != nullptr) {
        // While the stream has a parked open, reads, the two Eoj kinds and close pass; ioctls,
        // writes and opens are refused with kIioStatusUnbound.
        if (irp->kind == cIrpIoctl)
            forward = !parked;
        else if (!parked)
            forward = true;
        else
            forward = irp->kind == cIrpReadZbuf || irp->kind == cIrpReadBuff || irp->kind == cIrpEoj ||
                      irp->kind == cIrpEojReset || irp->kind == cIrpClose;
    }
    if (!forward) {
        if (irp->kind == cIrpOpen) {
            taskLock();
            bindings[slot] = 0;
            taskUnlock();
        }
        irp->status = kIioStatusUnbound;
        return irp;
    }
    if (irp->kind == cIrpClose) {
        taskLock();
        bindings[slot] = 0;
        taskUnlock();
    }
    return handleStreamIrp(irp, bound);
}

static bool boundAnywhere(const uint32_t *bindings, uint32_t channel)
{
    for (int k = 0; k < 7; k++)
        if (bindings[k] == channel)
            return true;
    return false;
}

Irp *IioMgr::handleGenericIrp(Irp *irp, uint32_t id)
{
    int slot = (int)(id & 0xFFFF);
    if (slot < 1 || slot > 6)
        return irp;
    if (irp->kind == cIrpActivate)
        return irp;
    if (irp->kind == cIrpIoctl && irp->argument == (uint32_t)cVudeGenericBind) {
        TaskLockHold hold;
        uint32_t channel = irp->argument2;
        // A stream sits in one slot at a time: if 5 is already in slot 2, asking for it in slot 4
        // leaves slot 4 unbound. Channel 0 unbinds.
        if (boundAnywhere(bindings, channel))
            bindings[slot] = 0;
        else if (channel == 0 || channel >= kStreamSlots)
            bindings[slot] = 0;
        else
            bindings[slot] = channel;
        return irp;
    }
    return handleBoundIrp(irp, slot);
}

Irp *IioMgr::handleScanIrp(Irp *irp, uint32_t)
{
    if (irp->kind == cIrpActivate) {
        uint32_t found = 0;
        for (uint32_t c = 1; c < kStreamSlots; c++)
            if (streams[c] != nullptr && strstr(streams[c]->descriptor, ";SCAN;") != nullptr)
                found = c;
        TaskLockHold hold;
        // The binding of scan is settled at activation, by the last descriptor containing the
        // text; a stream that some slot already holds is not taken again.
        bindings[0] = found == 0 || boundAnywhere(bindings, found) ? 0 : found;
        return irp;
    }
    if (irp->kind == cIrpIoctl && irp->argument == (uint32_t)cVudeGenericBind)
        return irp;
    return handleBoundIrp(irp, 0);
}
