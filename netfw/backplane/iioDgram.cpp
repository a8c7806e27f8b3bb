// Datagram channels: the map, the three channel classes, the Irps of "/dev/vude" on them,
// the printer's data packets and credits, reads into pool buffers, plain and zero-copy
// writes, close and reclaim.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "iioDgram.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslTaskLib.h"

DgramMap *DgramMapPtr = nullptr;
int DgramChannel::itsInstances = 0;

namespace {

constexpr LmSource kLog = {LM_MODULE_DGRAM, LM_MODULE_DGRAM, "iioDgram", 10};
constexpr uint32_t kDatagramFamily = 0x80000000u;
constexpr uint32_t kBufferBack = 256; // event kind: a datagram buffer came back

struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

bool isRead(uint32_t kind) { return kind == cIrpReadZbuf || kind == cIrpReadBuff; }

} // namespace

uint16_t dgSubtype(const iioPktHdrType *h) { return (uint16_t)(h->b24 | h->condition << 8); }

void dgSetSubtype(iioPktHdrType *h, uint16_t subtype)
{
    h->b24 = (uint8_t)subtype;
    h->condition = (uint8_t)(subtype >> 8);
}

// ---------------------------------------------------------------- channels

DgramChannel::DgramChannel(IioMgr *manager, uint32_t id, const char *channelName, uint32_t max)
    : number((uint16_t)(id & 0xFFFF)), handlerId(id), maxSize(max), mgr(manager)
{
    snprintf(name, sizeof name, "%s", channelName);
    itsInstances++;
}

DgramChannel::~DgramChannel() {}

Packet *DgramChannel::refuse(Packet *p)
{
    iioPktHdrType *h = p->header;
    h->b5 = 1;
    h->length = 0;
    p->untaken = 1;
    return p;
}

void DgramChannel::recycleAsCredit(Packet *p, uint16_t subtype)
{
    iioPktHdrType *h = p->header;
    h->b7 = 1;
    dgSetSubtype(h, subtype);
    h->length = 0;
    p->untaken = 1;
    credits.add(p, 0);
}

// Unread data goes back to the printer as a buffer it may use again.
Packet *DgramChannel::discardData(Packet *p)
{
    iioPktHdrType *h = p->header;
    h->b5 = 0;
    h->length = 0;
    dgSetSubtype(h, 0);
    p->untaken = 1;
    return p;
}

int DgramChannel::WhichDirection()
{
    if (writeIrps.count > 0 && credits.count > 0 && maySend != 0)
        return 1;
    if (readIrps.count > 0 && data.count > 0 && waitingForBuffer == 0)
        return 2;
    return 0;
}

Packet *XipGeneralDgramChannel::ProcessPacket(Packet *p)
{
    iioPktHdrType *h = p->header;
    if (h->type == 4) {
        if (h->b7 == 1 && dgSubtype(h) == 1) {
            data.add(p, 0);
            received++;
            return nullptr;
        }
        h->b5 = 0;
        dgSetSubtype(h, 0);
        h->length = 0;
        p->untaken = 1;
        return p;
    }
    if (h->type == 5) {
        recycleAsCredit(p, 1);
        return nullptr;
    }
    return refuse(p);
}

Packet *XipGeneralDgramChannel::FinishReceiveData(Packet *p)
{
    iioPktHdrType *h = p->header;
    h->b24 = h->condition = h->b26 = h->b27 = 0;
    h->length = 0;
    h->b5 = 0;
    return p;
}

Packet *PmlTrapDgramChannel::ProcessPacket(Packet *p)
{
    iioPktHdrType *h = p->header;
    if (h->type == 4 && h->b7 == 1 && dgSubtype(h) == 1) {
        data.add(p, 0);
        received++;
        return nullptr;
    }
    return refuse(p);
}

Packet *PmlTrapDgramChannel::FinishReceiveData(Packet *p)
{
    recycleAsCredit(p, 3);
    p->untaken = 0;
    return nullptr;
}

void PmlRequestDgramChannel::trackSends()
{
    awaitingReply = 1;
    outstandingSends++;
    maySend = 0;
}

bool PmlRequestDgramChannel::replyCame()
{
    maySend = 1;
    if (outstandingSends == 0)
        return false;
    outstandingSends--;
    return true;
}

Packet *PmlRequestDgramChannel::ProcessPacket(Packet *p)
{
    iioPktHdrType *h = p->header;
    uint16_t sub = dgSubtype(h);
    if (h->type == 5 && (h->b7 == 2 || (h->b7 == 1 && sub == 2))) {
        recycleAsCredit(p, 1);
        return nullptr;
    }
    if ((h->type == 5 || h->type == 4) && h->b7 == 1 && (sub == 3 || sub == 4)) {
        // A reply: sending may go on. A reply nobody sent a request for does not count.
        if (!replyCame())
            lmcReport(&kLog, 8, 0x0001, "PML reply without a request outstanding");
        if (awaitingReply != 0 && outstandingSends == 0 && writeIrps.count == 0) {
            data.add(p, 0);
            received++;
            return nullptr;
        }
        mgr->iioServiceDatagramChannel(this);
        dropped++;
        return FinishReceiveData(p);
    }
    return refuse(p);
}

Packet *PmlRequestDgramChannel::FinishReceiveData(Packet *p)
{
    iioPktHdrType *h = p->header;
    if (h->type == 5) {
        h->b5 = 0;
        recycleAsCredit(p, 1);
        p->untaken = 0;
        return nullptr;
    }
    dgSetSubtype(h, 0);
    h->length = 0;
    h->b5 = 0;
    return p;
}

// ---------------------------------------------------------------- map

bool DgramMap::addChannel(uint32_t handlerId, DgramChannel *channel)
{
    int n = findSlot(handlerId);
    if (n < 0 || channel == nullptr || slots[n] != nullptr)
        return false;
    slots[n] = channel;
    count++;
    return true;
}

DgramChannel *DgramMap::findChannel(uint32_t handlerId) { return slot(findSlot(handlerId)); }

DgramChannel *DgramMap::findChannelByNumber(uint32_t number)
{
    if (number == 128)
        return slots[kIioDgramSlotPmlRequest];
    if (number > 0xFFFF)
        return nullptr;
    IioHeaderFields h = {};
    h.channel = (uint16_t)number;
    return number == 10 || (number >= 16 && number <= 80) ? slot(iioDgramSlotOfPacket(h, 1)) : nullptr;
}

DgramChannel *DgramMap::findChannelForPacket(const iioPktHdrType *header, uint16_t protocolVersion)
{
    IioHeaderFields h;
    iioReadHeader((const uint8_t *)header, &h);
    return slot(iioDgramSlotOfPacket(h, protocolVersion));
}

// ---------------------------------------------------------------- channel creation

DgramChannel *IioMgr::makeDatagramChannel(uint32_t handlerId, uint32_t maxSize)
{
    uint32_t kind = (handlerId >> 24) & 0xF;
    char name[16];
    DgramChannel *c = nullptr;
    switch (kind) {
    case 1: c = new XipGeneralDgramChannel(this, handlerId, "xipctrl.0", maxSize); break;
    case 2:
        snprintf(name, sizeof name, "xipdg%02X.0", (unsigned)(handlerId & 0xFFFF));
        c = new XipGeneralDgramChannel(this, handlerId, name, maxSize);
        break;
    case 3: c = new PmlRequestDgramChannel(this, handlerId, "pmlRequest.0", maxSize); break;
    case 4: c = new PmlTrapDgramChannel(this, handlerId, "pmlTrap.0", maxSize); break;
    default: return nullptr;
    }
    if (c == nullptr)
        return nullptr;
    if (!dgMap->addChannel(handlerId, c)) {
        delete c;
        return nullptr;
    }
    transport->getDgramPool().bufCreate(c->getNumberOfHeaders());
    // Mapped after the channels were registered (the socket offload maps its channels as it
    // needs them): registered at once.
    if (datagramsRegistered)
        registerDatagramChannel(c);
    return c;
}

void IioMgr::registerDatagramChannel(DgramChannel *c)
{
    if (c->registered || device == nullptr)
        return;
    if (device->registerHandler(c->name, c->handlerId, this, c->maxSize, false) != 0) {
        lmcReport(&kLog, 8, 0x0010, "Received vude error 0x%x registering datagram channel %s", (unsigned)errnoGet(),
                  c->name);
        return;
    }
    c->registered = true;
}

void IioMgr::iioRegisterDatagramChannels()
{
    datagramsRegistered = true;
    for (int n = 0; n < kIioDgramSlots; n++)
        if (DgramChannel *c = dgMap->slot(n))
            registerDatagramChannel(c);
}

// ---------------------------------------------------------------- Irps

void IioMgr::postDatagramEvent(DgramChannel *c, uint32_t kind, Irp *irp, bool always)
{
    if (!always && !c->NeedsService())
        return;
    IioMgrEvent *e = getIioMgrEvent();
    if (e == nullptr)
        return;
    e->kind = kind;
    e->handlerId = kind == cIrpClose ? c->handlerId : kDatagramFamily;
    e->argument = c->handlerId;
    e->irp = irp;
    sendIioMgrEvent(e);
    iioSemGive();
}

Irp *IioMgr::handleDatagramIrp(Irp *irp, uint32_t handlerId)
{
    TaskLockHold hold;
    DgramChannel *c = dgMap != nullptr ? dgMap->findChannel(handlerId) : nullptr;
    if (c == nullptr)
        return irp;
    switch (irp->kind) {
    case cIrpReadZbuf:
    case cIrpReadBuff:
        irp->buffer = nullptr;
        irp->length = 0;
        irp->zbuf = nullptr;
        c->readIrps.add(irp, 0);
        postDatagramEvent(c, irp->kind, nullptr, false);
        return nullptr;
    case cIrpWriteZbuf:
        irp->buffer = nullptr;
        irp->length = 0;
        c->writeIrps.add(irp, 0);
        postDatagramEvent(c, irp->kind, nullptr, false);
        return nullptr;
    case cIrpWriteBuff:
        irp->zbuf = nullptr;
        c->writeIrps.add(irp, 0);
        postDatagramEvent(c, irp->kind, nullptr, false);
        return nullptr;
    case cIrpReturnBuffer:
        freeDatagramBuffer(irp->buffer);
        irp->buffer = nullptr;
        irp->length = 0;
        return irp;
    case cIrpClose: postDatagramEvent(c, cIrpClose, irp, true); return nullptr;
    case cIrpOpen: irp->argument = 0; return irp;
    case cIrpIoctl:
        switch (irp->argument) {
        case cVudeDgMaxWrite:
        case cVudeDgMaxRead:
        case cVudeDgMaxPiece: irp->status = c->maxSize; return irp;
        case cVudeDgResolveId: {
            // The channel id is the printer's name of the channel: the answer is the id itself.
            VudeChannelIdRecord *r = (VudeChannelIdRecord *)(uintptr_t)irp->argument2;
            if (r == nullptr || (r->idLength != 0 && r->id == nullptr) ||
                (r->answerLength != 0 && r->answer == nullptr)) {
                errnoSet(EINVAL);
                irp->status = (uint32_t)-1;
                return irp;
            }
            uint32_t n = r->idLength < r->answerLength ? r->idLength : r->answerLength;
            if (n > 0)
                memmove(r->answer, r->id, n);
            irp->status = 0;
            return irp;
        }
        case cVudeDgReleaseId: irp->status = 0; return irp;
        default: return irp;
        }
    default: return irp;
    }
}

void IioMgr::freeDatagramBuffer(uint8_t *buffer)
{
    if (buffer == nullptr || transport == nullptr)
        return;
    if (!transport->bufFree(buffer))
        return;
    // A channel parked for want of a buffer is served now.
    if (pendingDgReadQ.count > 0) {
        IioMgrEvent *e = getIioMgrEvent();
        if (e == nullptr)
            return;
        e->kind = kBufferBack;
        e->handlerId = kDatagramFamily;
        sendIioMgrEvent(e);
        iioSemGive();
    }
}

extern "C" void IioFreeDatagramBuffer(void *buffer)
{
    taskLock();
    if (IioMgrPtr != nullptr)
        IioMgrPtr->freeDatagramBuffer((uint8_t *)buffer);
    taskUnlock();
}

// ---------------------------------------------------------------- backplane task

void IioMgr::drainPendingDatagramReads()
{
    while (pendingDgReadQ.count > 0 && transport->getDgramPool().freeCount() > 0) {
        IioMgrEvent *e = pendingDgReadQ.pop();
        if (e == nullptr)
            break;
        DgramChannel *c = dgMap->findChannel(e->argument);
        freeIioMgrEvent(e);
        if (c == nullptr)
            continue;
        // It no longer waits: the read goes now, or parks again.
        c->waitingForBuffer = 0;
        iioServiceDatagramChannel(c);
    }
}

void IioMgr::iioServiceDatagramEvent(IioMgrEvent *e)
{
    DgramChannel *c = dgMap->findChannel(e->argument);
    switch (e->kind) {
    case cIrpWriteZbuf:
    case cIrpWriteBuff:
        if (c != nullptr)
            iioServiceDatagramChannel(c);
        break;
    case cIrpReadZbuf:
    case cIrpReadBuff:
        if (pendingDgReadQ.count > 0) {
            IioMgrEvent *copy = getIioMgrEvent();
            if (copy != nullptr) {
                copy->kind = e->kind;
                copy->handlerId = e->handlerId;
                copy->argument = e->argument;
                pendingDgReadQ.add(copy, 0);
            }
            drainPendingDatagramReads();
        } else if (c != nullptr) {
            iioServiceDatagramChannel(c);
        }
        break;
    case kBufferBack: drainPendingDatagramReads(); break;
    case cIrpClose:
        c = dgMap->findChannel(e->handlerId);
        if (c != nullptr) {
            c->awaitingReply = 0;
            while (Irp *i = c->readIrps.pop()) {
                i->length = 0;
                iioHandleResponse(i);
            }
            while (Irp *i = c->writeIrps.pop()) {
                i->length = 0;
                iioHandleResponse(i);
            }
            while (Packet *p = c->data.pop())
                if (Packet *back = c->discardData(p))
                    sendPacketToTransport(back);
        }
        if (e->irp != nullptr)
            iioHandleResponse(e->irp);
        break;
    default:
        if (e->irp != nullptr)
            iioHandleResponse(e->irp);
        break;
    }
}

// A datagram that does not fit the printer's buffer, or the channel's largest, is not cut:
// it is dropped and its write answered with a status.
static uint32_t writeLength(Irp *irp)
{
    if (irp->zbuf == nullptr)
        return irp->length;
    int n = _mbufLength(irp->zbuf);
    return n < 0 ? 0xFFFFFFFFu : (uint32_t)n;
}

void IioMgr::iioServiceDatagramChannel(DgramChannel *c)
{
    bool first = true;
    while (c->NeedsService()) {
        if (c->WhichDirection() == 1) {
            Irp *irp = c->writeIrps.pop();
            Packet *credit = c->credits.pop();
            if (irp == nullptr || credit == nullptr) {
                if (irp != nullptr)
                    c->writeIrps.add(irp, 1);
                if (credit != nullptr)
                    c->credits.add(credit, 1);
                break;
            }
            uint32_t length = writeLength(irp);
            uint32_t capacity = credit->header->w16;
            if (length > capacity || length > c->maxSize) {
                lmcReport(&kLog, 8, 0x0020,
                          "datagram of %u bytes on %s dropped: the printer's buffer holds %u, the channel %u",
                          (unsigned)length, c->name, (unsigned)capacity, (unsigned)c->maxSize);
                c->credits.add(credit, 1);
                c->dropped++;
                datagramsDropped++;
                answerWithStatus(irp, kIioStatusTooLarge);
                continue;
            }
            c->trackSends();
            c->sent++;
            if (irp->zbuf != nullptr)
                iioServiceDatagramWriteZbuf(c, irp, credit);
            else
                iioServiceDatagramWriteNormal(c, irp, credit);
        } else {
            iioServiceDatagramRead(c);
            if (c->waitingForBuffer != 0)
                break;
        }
        first = false;
    }
    if (first) {
        c->idlePasses++;
        datagramIdlePasses++;
    }
}

void IioMgr::iioServiceDatagramRead(DgramChannel *c)
{
    uint8_t *buffer = transport->getDgramPool().bufGet(c->number);
    if (buffer == nullptr) {
        c->readsWithoutBuffer++;
        if (c->waitingForBuffer == 0) {
            c->waitingForBuffer = 1;
            IioMgrEvent *e = getIioMgrEvent();
            if (e != nullptr) {
                e->kind = c->readIrps.peek() != nullptr ? c->readIrps.peek()->kind : cIrpReadBuff;
                e->handlerId = kDatagramFamily;
                e->argument = c->handlerId;
                pendingDgReadQ.add(e, 0);
            }
        }
        return;
    }
    c->waitingForBuffer = 0;
    Packet *p = c->data.pop();
    Irp *irp = c->readIrps.pop();
    uint32_t n = p->header->length < c->maxSize ? p->header->length : c->maxSize;
    irp->buffer = buffer;
    irp->length = n;
    irp->ownsDmaBuffer = false;
    IioDmaEvent *e = dmaMgr->dmaGetEvent(buffer, p->header->address, n, this, kDmaRxDgram, p, c->number);
    if (e == nullptr) {
        freeDatagramBuffer(buffer);
        irp->buffer = nullptr;
        irp->length = 0;
        c->readIrps.add(irp, 1);
        c->data.add(p, 1);
        return;
    }
    sendDmaEvent(irp, e);
}

void IioMgr::iioServiceDatagramWriteNormal(DgramChannel *c, Irp *irp, Packet *credit)
{
    uint32_t n = irp->length;
    credit->header->length = n;
    credit->untaken = 0;
    IioDmaEvent *e = dmaMgr->dmaGetEvent(irp->buffer, credit->header->address, n, this, kDmaTxDgram, credit, c->number);
    if (e != nullptr)
        sendDmaEvent(irp, e);
    else
        iioHandleResponse(irp);
    sendPacketToTransport(credit);
}

void IioMgr::iioServiceDatagramWriteZbuf(DgramChannel *c, Irp *irp, Packet *credit)
{
    uint32_t limit = credit->header->w16 < c->maxSize ? credit->header->w16 : c->maxSize;
    uint32_t sent = 0;
    for (ZBUF_SEG seg = _mbufSegNext(irp->zbuf, nullptr); seg != nullptr && sent < limit;
         seg = _mbufSegNext(irp->zbuf, seg)) {
        int length = _mbufSegLength(irp->zbuf, seg);
        if (length <= 0)
            continue;
        uint32_t n = (uint32_t)length < limit - sent ? (uint32_t)length : limit - sent;
        IioDmaEvent *e = dmaMgr->dmaGetEvent((uint8_t *)_mbufSegData(irp->zbuf, seg), credit->header->address + sent, n,
                                             this, kDmaTxZDgram, credit, c->number);
        if (e != nullptr)
            dmaMgr->dmaSubmitReq(e);
        sent += n;
    }
    credit->header->length = sent;
    credit->untaken = 0;
    irp->length = sent;
    IioDmaEvent *end = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaZDgramEnd, credit, c->number);
    if (end != nullptr)
        sendDmaEvent(irp, end);
    else
        iioHandleResponse(irp);
    sendPacketToTransport(credit);
}

void IioMgr::iioFinishDatagramData(Packet *p)
{
    DgramChannel *c = dgMap->findChannelForPacket(p->header, protocolVersion());
    Packet *back = c != nullptr ? c->FinishReceiveData(p) : p;
    if (back != nullptr)
        sendPacketToTransport(back);
    // A packet kept as a credit may let a waiting write go.
    if (c != nullptr && c->NeedsService())
        iioServiceDatagramChannel(c);
}

void IioMgr::iioDatagramDmaComplete(uint32_t kind, Irp *irp, Packet *p)
{
    switch (kind) {
    case kDmaTxZDgram: return;
    case kDmaZDgramEnd:
        if (irp->zbuf != nullptr)
            _mbufDelete(irp->zbuf);
        irp->zbuf = nullptr;
        iioHandleResponse(irp);
        return;
    case kDmaRxDgram:
        iioFinishDatagramData(p);
        if (irp->kind == cIrpReadZbuf) {
            uint8_t *buffer = irp->buffer;
            irp->buffer = nullptr;
            ZBUF_ID z = _mbufCreate();
            if (z == nullptr) {
                lmcReport(&kLog, 16, 0x0030, "Unable to create a zbuf");
                freeDatagramBuffer(buffer);
                irp->status = (uint32_t)ENOMEM;
            } else if (irp->length == 0) {
                // An empty datagram: an empty chain, and the buffer back at once.
                freeDatagramBuffer(buffer);
                irp->zbuf = z;
            } else if (_mbufInsertBuf(z, nullptr, 0, (char *)buffer, (int)irp->length, IioFreeDatagramBuffer, buffer) ==
                       nullptr) {
                lmcReport(&kLog, 16, 0x0031, "Unable to insert buffer in zbuf");
                _mbufDelete(z);
                freeDatagramBuffer(buffer);
                irp->status = (uint32_t)ENOMEM;
            } else {
                irp->zbuf = z;
            }
        }
        iioHandleResponse(irp);
        return;
    default: iioHandleResponse(irp); return;
    }
}

// ---------------------------------------------------------------- the printer's packets

void IioMgr::iioProcessDatagramPacket(Packet *p)
{
    iioPktHdrType *h = p->header;
    IioHeaderFields f;
    iioReadHeader((const uint8_t *)h, &f);
    if (iioDgramSubtype(f) == 5) {
        h->b5 = 0;
        h->length = 0;
        p->untaken = 1;
        sendPacketToTransport(p);
        return;
    }
    DgramChannel *c = iioDgramAccepted(f) ? dgMap->findChannelForPacket(h, protocolVersion()) : nullptr;
    // A datagram longer than the channel takes, or than the printer's own buffer, is refused.
    bool tooLong = c != nullptr && (f.length > c->maxSize || f.length > f.capacity);
    if (c == nullptr || tooLong) {
        if (c != nullptr)
            c->refused++;
        h->b5 = 1;
        h->length = 0;
        p->untaken = 1;
        sendPacketToTransport(p);
        return;
    }
    Packet *back = c->ProcessPacket(p);
    if (back == nullptr) {
        if (c->NeedsService())
            iioServiceDatagramChannel(c);
        return;
    }
    if (back->header->b5 == 1)
        c->refused++;
    sendPacketToTransport(back);
}

void IioMgr::iioReclaimDatagrams(uint32_t number, uint8_t type)
{
    for (int n = 0; n < kIioDgramSlots; n++) {
        DgramChannel *c = dgMap->slot(n);
        if (c == nullptr || (number != 0 && c->number != number))
            continue;
        for (PacketQueue *q : {&c->credits, &c->data}) {
            int k = q->count;
            for (; k > 0; k--) {
                Packet *p = q->pop();
                if (p == nullptr)
                    break;
                iioPktHdrType *h = p->header;
                if (h->type != type) {
                    q->add(p, 0);
                    continue;
                }
                h->b5 = type == 4 ? 3 : 0;
                h->b7 = type == 4 ? 0 : 3;
                h->b6 = 0;
                dgSetSubtype(h, 0);
                h->length = 0;
                sendPacketToTransport(p);
            }
        }
    }
}

void IioMgr::answerWithStatus(Irp *irp, uint32_t status)
{
    if (irp == nullptr)
        return;
    irp->status = status;
    if (isRead(irp->kind))
        irp->length = 0;
    iioHandleResponse(irp);
}
