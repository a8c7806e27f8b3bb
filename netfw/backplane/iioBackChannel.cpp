// The stream back channel: the printer's write packets into the applications' reads, its
// end-of-job and flush acknowledgements, coalescing of small packets and the write timer.
#include <string.h>

#include "bpData.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

constexpr uint32_t kMaxTransfer = 65532;
constexpr uint32_t kSegment = 1460;

struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

uint32_t min3(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t m = a < b ? a : b;
    return m < c ? m : c;
}

// Cuts the segment down to keep bytes (nothing when it is not longer).
// A segment cut to nothing is gone: the caller's segment word is cleared.
void cutTo(ZBUF_ID z, ZBUF_SEG &seg, uint32_t keep)
{
    if (z == nullptr || seg == nullptr)
        return;
    int length = _mbufSegLength(z, seg);
    if (length > (int)keep)
        _mbufCut(z, seg, (int)keep, length - (int)keep);
    if (keep == 0)
        seg = nullptr;
}

} // namespace

uint32_t IioMgr::getIrpStatus(const iioPktHdrType *h)
{
    switch (h->condition) {
    case 2: return 0x031FAAA1u;
    case 3: return 0x031FAAA2u;
    case 4: return 0x031FAAA3u;
    default: return 0;
    }
}

bool IioMgr::isWriteChannelDataPending(uint32_t c) const
{
    return c < 160 && (pendingBits[c / 32] & (1u << (c % 32))) != 0;
}
void IioMgr::setWriteChannelDataPendingFlag(uint32_t c)
{
    if (c < 160)
        pendingBits[c / 32] |= 1u << (c % 32);
}
void IioMgr::resetWriteChannelDataPendingFlag(uint32_t c)
{
    if (c < 160)
        pendingBits[c / 32] &= ~(1u << (c % 32));
}

uint32_t IioMgr::getNextWriteChannelWithDataPending(uint32_t c) const
{
    uint32_t start = (c / 32) % 5;
    for (uint32_t k = 0; k < 5; k++) {
        uint32_t w = (start + k) % 5;
        uint32_t bits = pendingBits[w];
        if (w == 0)
            bits &= ~1u;
        if (bits != 0)
            return w * 32 + (uint32_t)__builtin_ctz(bits);
    }
    return 0;
}

bool IioMgr::iioWriteQueueContainsEojAck(StreamChannel *s, uint32_t jobId)
{
    for (QueueEntry *e = s->writePackets.head; e != nullptr; e = e->next) {
        const iioPktHdrType *h = static_cast<Packet *>(e)->header;
        if (h->condition == 2 && h->word28 == jobId)
            return true;
    }
    return false;
}

void IioMgr::iioServiceWriteCrcPacket(Packet *p)
{
    iioPktHdrType *h = p->header;
    if (h->length != 0) {
        uint8_t *b = (uint8_t *)cacheDmaMalloc(h->length);
        if (b != nullptr) {
            IioDmaEvent *e = dmaMgr->dmaGetEvent(b, h->address, h->length, this, kDmaRxStreamLast, p, h->channel);
            if (e != nullptr)
                dmaMgr->dmaSubmitReq(e);
            else
                cacheDmaFree(b);
        }
    }
    h->b26 = 0;
    h->length = 0;
    h->b5 = 0;
    h->b24 = 0;
    h->condition = 0;
    p->iio2 = 0;
    sendPacketToTransport(p);
}

static void giveBack(IioMgr *m, Packet *p, bool crc)
{
    if (!crc || p->header->length == 0)
        m->returnUntaken(p);
    else
        m->iioServiceWriteCrcPacket(p);
}

void IioMgr::iioProcessWriteReq(Packet *p)
{
    TaskLockHold hold;
    iioPktHdrType *h = p->header;
    StreamChannel *s = stream(h->channel);
    if (s == nullptr) {
        giveBack(this, p, crcParsing);
        return;
    }
    uint32_t j = h->word28;
    JobEvent *r = j != 0 ? s->jobs.find(j) : nullptr;
    if (r == nullptr)
        r = s->jobs.first();
    uint16_t version = protocolVersion();
    if (r != nullptr && (j == r->jobId || version == 0) && h->condition == 2) {
        if (r->closedByApp == 0) {
            r->printerEojSeen = 1;
        } else {
            s->printerEojs++;
            s->jobs.remove(r);
            freeJobEvent(r);
            r = nullptr;
            while (Packet *q = s->writePackets.peek()) {
                if (q->header->condition != 0 && q->header->word28 != j)
                    break;
                s->writePackets.pop(q);
                giveBack(this, q, crcParsing);
            }
        }
    }
    if (featureFlag(1) && h->condition == 2) {
        readTimerDue = true;
        s->waitingEojAck = 0;
        if (s->number < 16)
            lastEojAckTick = tickGet();
        jobActive = false;
        iioSemGive();
    }
    if (s->flushAckWait != 0 && h->condition == 4) {
        s->flushAcked = 1;
        // The wait ends with the answer: left set, the next end of job (which clears the
        // acknowledged flag) would park every later open on the channel.
        s->flushAckWait = 0;
        Irp *parked = s->parkedOpen;
        s->parkedOpen = nullptr;
        if (parked != nullptr)
            iioHandleResponse(parked);
        giveBack(this, p, crcParsing);
        return;
    }
    if (r == nullptr || r->closedByApp != 0) {
        giveBack(this, p, crcParsing);
        return;
    }
    bool queue;
    if (version != 0 && version != 0x108) {
        queue = !(h->condition != 0 && h->condition != 3 && h->condition != 5 && h->word28 != r->jobId);
    } else {
        queue = !(h->condition == 3 && !transport->channelIsApple(h->channel));
    }
    if (!queue) {
        giveBack(this, p, crcParsing);
        return;
    }
    p->iio2 = 0;
    s->writePackets.add(p, 0);
    iioServiceWriteQueue(s, &r->irpQ);
}

void IioMgr::iioServiceWriteQueue(StreamChannel *s, IrpQueue *irps)
{
    while (irps->count > 0 && s->writePackets.count > 0) {
        Irp *i = irps->peek();
        s->currentJobId = i->jobId;
        if (i->kind == cIrpReadZbuf) {
            if (s->coalescing)
                iioServiceWriteQueueZbufCoalesce(s, irps, &s->writePackets);
            else
                iioServiceWriteQueueZbuf(s, irps, &s->writePackets);
        } else {
            iioServiceWriteQueueBuff(s, irps, &s->writePackets);
        }
    }
}

static void returnToPrinter(IioMgr *m, PacketQueue *packets, Packet *p)
{
    iioPktHdrType *h = p->header;
    h->b26 = 0;
    h->b5 = 0;
    h->b24 = 0;
    h->condition = 0;
    p->iio2 = 0;
    packets->pop(p);
    m->sendPacketToTransport(p);
}

// One piece of one packet into a read: the buffer form and the plain zero-copy form.
void IioMgr::iioServiceWriteQueueBuff(StreamChannel *s, IrpQueue *irps, PacketQueue *packets)
{
    Irp *i = irps->peek();
    Packet *p = packets->peek();
    iioPktHdrType *h = p->header;
    bool zero = i->kind == cIrpReadZbuf;
    if (!zero && i->buffer == nullptr) {
        i->buffer = transport->getWriteBuffer(p);
        i->offset = 0;
    }
    if (zero && i->zbuf == nullptr) {
        i->zbuf = transport->getWriteZbuffer();
        int offset = 0;
        i->segment = i->zbuf != nullptr ? _mbufSegFind(i->zbuf, nullptr, &offset) : nullptr;
        i->offset = 0;
    }
    if (p->iio2 == 0)
        p->iio2 = h->address;
    IioDmaEvent *e = nullptr;
    bool done;
    uint32_t n = 0;
    if (h->length == 0) {
        e = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaMarker, p, s->number);
        done = true;
    } else {
        uint8_t *to =
            zero ? (i->segment != nullptr ? (uint8_t *)_mbufSegData(i->zbuf, i->segment) : nullptr) : i->buffer;
        uint32_t size = s->readSize < kSegment ? s->readSize : kSegment;
        uint32_t room = size > i->offset ? size - i->offset : 0;
        n = to != nullptr ? min3(h->length, kMaxTransfer, room) : 0;
        if (n > 0 && n < h->length && (n % 4) != 0)
            n &= ~3u;
        if (n == 0) {
            done = true;
        } else {
            e = dmaMgr->dmaGetEvent(to + i->offset, p->iio2, n, this, kDmaRxStreamLast, p, s->number);
            i->delivered += n;
            h->length -= n;
            p->iio2 += n;
            i->offset += n;
            done = false;
        }
    }
    irps->pop(i);
    uint32_t status = getIrpStatus(h);
    bool exhausted = h->length == 0;
    if (exhausted && done) {
        i->status = status;
        if (h->condition == 5)
            i->jobId = h->word28;
    }
    if (zero)
        cutTo(i->zbuf, i->segment, i->delivered);
    if (e != nullptr) {
        sendDmaEvent(i, e);
    } else {
        i->length = i->delivered;
        iioHandleResponse(i);
    }
    if (exhausted) {
        if (status == 0)
            done = true;
        if (done)
            returnToPrinter(this, packets, p);
    }
}

void IioMgr::iioServiceWriteQueueZbuf(StreamChannel *s, IrpQueue *irps, PacketQueue *packets)
{
    iioServiceWriteQueueBuff(s, irps, packets);
}

void IioMgr::iioServiceWriteQueueZbufCoalesce(StreamChannel *s, IrpQueue *irps, PacketQueue *packets)
{
    Irp *i = irps->peek();
    Packet *p = packets->peek();
    iioPktHdrType *h = p->header;
    uint32_t segSize = s->segmentSize < kSegment ? s->segmentSize : kSegment;
    if (i->zbuf == nullptr) {
        i->zbuf = transport->getWriteZbuffer();
        int offset = 0;
        i->segment = i->zbuf != nullptr ? _mbufSegFind(i->zbuf, nullptr, &offset) : nullptr;
        i->offset = 0;
        cutTo(i->zbuf, i->segment, segSize);
    }
    bool small = false;
    if (p->iio2 == 0) {
        p->iio2 = h->address;
        small = h->length < s->coalesceThreshold;
    }
    uint32_t status = getIrpStatus(h);
    if (h->length == 0 || i->segment == nullptr) {
        IioDmaEvent *e = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaMarker, p, s->number);
        irps->pop(i);
        if (i->delivered == 0) {
            i->status = status;
            if (h->condition == 5)
                i->jobId = h->word28;
            cutTo(i->zbuf, i->segment, 0);
        } else {
            cutTo(i->zbuf, i->segment, i->offset);
        }
        if (e != nullptr) {
            sendDmaEvent(i, e);
        } else {
            i->length = i->delivered;
            iioHandleResponse(i);
        }
        if (h->length == 0)
            returnToPrinter(this, packets, p);
        return;
    }
    if (i->offset == 0 && s->readSize < kSegment)
        cutTo(i->zbuf, i->segment, s->readSize);
    uint32_t segLength = (uint32_t)_mbufSegLength(i->zbuf, i->segment);
    uint32_t limit = segSize < segLength ? segSize : segLength;
    uint32_t wanted = s->readSize > i->delivered ? s->readSize - i->delivered : 0;
    uint32_t room = limit > i->offset ? limit - i->offset : 0;
    if (room > wanted)
        room = wanted;
    uint32_t n = min3(h->length, kMaxTransfer, room);
    IioDmaEvent *e = nullptr;
    if (n > 0) {
        uint32_t left = h->length - n;
        if ((n % 4) != 0) {
            if (left == 0)
                small = true;
            else
                n &= ~3u;
            left = h->length - n;
        }
        if (n > 0) {
            e = dmaMgr->dmaGetEvent((uint8_t *)_mbufSegData(i->zbuf, i->segment) + i->offset, p->iio2, n, this,
                                    kDmaRxStreamLast, p, s->number);
            i->delivered += n;
            h->length -= n;
            p->iio2 += n;
            i->offset += n;
            s->activity = 1;
        }
        if (packets->count < 2 && left == 0)
            small = true;
    }
    if (i->delivered >= s->readSize || status != 0 || small || n == 0) {
        cutTo(i->zbuf, i->segment, i->offset);
        irps->pop(i);
        if (e == nullptr)
            e = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaMarker, p, s->number);
        if (e != nullptr) {
            e->kind = e->length != 0 ? kDmaRxStreamLast : kDmaMarker;
            sendDmaEvent(i, e);
        } else {
            i->length = i->delivered;
            iioHandleResponse(i);
        }
    } else {
        // The read keeps collecting; the write timer hands it up when nothing extends it.
        if (i->offset >= limit && i->delivered < s->readSize) {
            ZBUF_SEG added = transport->addWriteZbufferSegment(i->zbuf);
            if (added != nullptr) {
                i->segment = added;
                i->offset = 0;
                cutTo(i->zbuf, i->segment, segSize);
            }
        }
        if (e != nullptr) {
            e->kind = kDmaRxStreamPiece;
            e->context = (uint32_t)(uintptr_t)i;
            dmaMgr->dmaSubmitReq(e);
        }
        setWriteChannelDataPendingFlag(s->number);
    }
    if (h->length == 0 && (n == 0 || h->condition == 0))
        returnToPrinter(this, packets, p);
}

void IioMgr::iioProcessWriteTimer()
{
    writeTimerDue = false;
    uint32_t c = getNextWriteChannelWithDataPending(1);
    for (int guard = 0; c != 0 && guard < 160; guard++) {
        StreamChannel *s = stream(c);
        if (s != nullptr && s->writeTimerHold == 0) {
            JobEvent *r = s->jobs.first();
            Irp *i = r != nullptr ? r->irpQ.peek() : nullptr;
            if (i != nullptr && i->delivered > 0) {
                IioDmaEvent *e = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaMarker, nullptr, c);
                cutTo(i->zbuf, i->segment, i->offset);
                r->irpQ.pop(i);
                if (e != nullptr) {
                    sendDmaEvent(i, e);
                } else {
                    i->length = i->delivered;
                    iioHandleResponse(i);
                }
            }
        }
        resetWriteChannelDataPendingFlag(c);
        if (s != nullptr)
            s->activity = 0;
        c = getNextWriteChannelWithDataPending(c);
    }
}
