// Stream channels: Irp dispatch, print data into the printer's read packets, end of job,
// flush, close and reset, the read timer, events of the backplane task and DMA completion.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bpData.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IIO, LM_MODULE_IIO, "iioStream", 10};
constexpr uint32_t kMaxTransfer = 65532;
constexpr uint32_t kResetStatus = 0x031FAAA5u;

struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

uint32_t min3(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t m = a < b ? a : b;
    return m < c ? m : c;
}

bool isReadKind(uint32_t kind) { return kind == cIrpReadZbuf || kind == cIrpReadBuff; }

WDOG_ID readWd = nullptr;
WDOG_ID writeWd = nullptr;

} // namespace

// ---------------------------------------------------------------- job records

JobEvent *JobEventMap::find(uint32_t jobId)
{
    for (JobEvent *j = buckets[jobId % 29]; j != nullptr; j = static_cast<JobEvent *>(j->next))
        if (j->jobId == jobId)
            return j;
    return nullptr;
}

void JobEventMap::add(JobEvent *job)
{
    job->next = nullptr;
    job->spare = ++order;
    JobEvent **at = &buckets[job->jobId % 29];
    while (*at != nullptr)
        at = reinterpret_cast<JobEvent **>(&(*at)->next);
    *at = job;
    count++;
}

bool JobEventMap::remove(JobEvent *job)
{
    QueueEntry **at = reinterpret_cast<QueueEntry **>(&buckets[job->jobId % 29]);
    for (; *at != nullptr; at = &(*at)->next)
        if (*at == static_cast<QueueEntry *>(job)) {
            *at = job->next;
            job->next = nullptr;
            count--;
            return true;
        }
    return false;
}

JobEvent *JobEventMap::first()
{
    JobEvent *oldest = nullptr;
    forEach([&](JobEvent *j) {
        if (oldest == nullptr || j->spare < oldest->spare)
            oldest = j;
    });
    return oldest;
}

JobEvent *IioMgr::getJobEvent()
{
    JobEvent *j = jobFreeQ.pop();
    if (j == nullptr) {
        j = new JobEvent;
        jobEventsMade++;
    }
    if (j == nullptr)
        return nullptr;
    j->closedByApp = 0;
    j->printerEojSeen = 0;
    j->jobType = 0;
    j->jobId = 0;
    j->spare = 0;
    return j;
}

void IioMgr::freeJobEvent(JobEvent *job)
{
    if (job != nullptr)
        jobFreeQ.add(job, 0);
}

// ---------------------------------------------------------------- events

IioMgrEvent *IioMgr::getIioMgrEvent()
{
    IioMgrEvent *e = nullptr;
    if (freeEvQ.count > 0) {
        e = freeEvQ.pop();
        if (e == nullptr)
            lmcReport(&kLog, 16, 0x0101, "Unable to retrieve a IioMgr Event");
    }
    if (e == nullptr && (e = new IioMgrEvent) != nullptr)
        eventsMade++;
    if (e != nullptr) {
        e->kind = 0;
        e->handlerId = 0;
        e->argument = 0;
        e->irp = nullptr;
        e->irp2 = nullptr;
    }
    return e;
}

void IioMgr::sendIioMgrEvent(IioMgrEvent *event) { actQ.add(event, 0); }
void IioMgr::freeIioMgrEvent(IioMgrEvent *event) { freeEvQ.add(event, 0); }

void IioMgr::iioServiceEvents(IioMgrEventQueue *queue)
{
    int n = queue->count;
    for (int k = 0; k < n; k++) {
        IioMgrEvent *e = queue->pop();
        if (e == nullptr)
            break;
        if ((e->handlerId & 0x80000000u) != 0)
            iioServiceDatagramEvent(e);
        else if ((e->handlerId & 0x10000000u) != 0)
            iioServiceMappedEvent(e);
        else
            iioServiceStreamChannels(e);
        freeIioMgrEvent(e);
    }
}

void IioMgr::iioServiceChannels()
{
    // Read under the task lock; the shutdown itself takes it as it needs it.
    taskLock();
    uint32_t shutdown = (uint32_t)shutdownRequest;
    taskUnlock();
    if (shutdown != 0)
        iioShutdown(shutdown);
    TaskLockHold hold;
    if (readTimerDue)
        iioProcessReadTimer();
    if (writeTimerDue)
        iioProcessWriteTimer();
    iioServiceEvents(&resQ);
    iioServiceEvents(&actQ);
}

// ---------------------------------------------------------------- DMA

void IioMgr::sendDmaEvent(Irp *irp, IioDmaEvent *event)
{
    event->context = (uint32_t)(uintptr_t)irp;
    dmaMgr->dmaSubmitReq(event);
}

// A read's answer carries the bytes delivered as its length.
static void prepareAnswer(Irp *irp)
{
    if (isReadKind(irp->kind))
        irp->length = irp->delivered;
}

void IioMgr::dmaFinished(IioDmaEvent *event)
{
    if (event == nullptr)
        return;
    TaskLockHold hold;
    Irp *irp = (Irp *)(uintptr_t)event->context;
    if (irp != nullptr) {
        switch (event->kind) {
        case kDmaRxDgram:
        case kDmaTxDgram:
        case kDmaTxZDgram:
        case kDmaZDgramEnd: iioDatagramDmaComplete(event->kind, irp, event->packet); break;
        case 256:
        case 512:
        case 1024:
        case 2048: iioStreamDmaComplete(event); break;
        default:
            prepareAnswer(irp);
            iioHandleResponse(irp);
            break;
        }
    } else if (event->kind == kDmaRxStreamLast && event->buffer != nullptr) {
        bpParseBackchannelForCrc(event->buffer, event->length, event->extra, 0, "Page ");
        cacheDmaFree(event->buffer);
    }
    if (dmaMgr != nullptr)
        dmaMgr->dmaFreeEvent(event);
}

void IioMgr::iioStreamDmaComplete(IioDmaEvent *event)
{
    Irp *irp = (Irp *)(uintptr_t)event->context;
    if (irp->kind == cIrpWriteZbuf || (irp->kind == cIrpReadZbuf && irp->status != 0)) {
        if (irp->zbuf != nullptr)
            _mbufDelete(irp->zbuf);
        irp->zbuf = nullptr;
    } else if (crcParsing && isReadKind(irp->kind) && irp->delivered > 0) {
        if (irp->buffer != nullptr) {
            bpParseBackchannelForCrc(irp->buffer, irp->delivered, event->extra, 0, "Page ");
        } else if (irp->zbuf != nullptr) {
            std::vector<char> copy(irp->delivered);
            int n = _mbufExtractCopy(irp->zbuf, nullptr, 0, copy.data(), (int)copy.size());
            if (n > 0)
                bpParseBackchannelForCrc((const uint8_t *)copy.data(), (uint32_t)n, event->extra, 0, "Page ");
        }
    }
    prepareAnswer(irp);
    iioHandleResponse(irp);
}

// ---------------------------------------------------------------- Irp dispatch

Irp *IioMgr::handleStreamIrp(Irp *irp, uint32_t channel)
{
    StreamChannel *s = stream(channel);
    if (s == nullptr)
        return irp;
    auto post = [&](uint32_t kind) {
        IioMgrEvent *e = getIioMgrEvent();
        if (e == nullptr)
            return irp;
        e->kind = kind;
        e->handlerId = channel;
        e->irp = irp;
        sendIioMgrEvent(e);
        iioSemGive();
        return (Irp *)nullptr;
    };
    auto jobOf = [&]() {
        JobEvent *j = s->jobs.find(irp->jobId);
        if (j == nullptr && (j = getJobEvent()) != nullptr) {
            s->jobsOpened++;
            j->jobId = irp->jobId;
            s->jobs.add(j);
        }
        return j;
    };
    TaskLockHold hold;
    switch (irp->kind) {
    case cIrpActivate: {
        JobEvent *j = jobOf();
        if (j != nullptr && transport->channelIsAtalk1((int)channel))
            j->jobType = 1;
        return irp;
    }
    case cIrpOpen:
        irp->argument = 0;
        jobOf();
        if (s->flushAckWait != 0 && s->flushAcked == 0) {
            s->parkedOpen = irp;
            return nullptr;
        }
        return irp;
    case cIrpEoj:
    case cIrpEojReset:
    case cIrpFlush:
    case cIrpWriteZbuf:
    case cIrpWriteBuff: s->irpQ.add(irp, 0); return post(irp->kind);
    case cIrpClose: s->closes++; return post(irp->kind);
    case cIrpReadZbuf:
    case cIrpReadBuff:
        irp->delivered = 0;
        irp->offset = 0;
        return post(irp->kind);
    case cIrpReturnBuffer:
        transport->freeWriteBuffer(irp->buffer);
        irp->buffer = nullptr;
        return irp;
    case cIrpIoctl: break;
    default: return irp;
    }
    JobEvent *job = jobOf();
    uint32_t value = irp->argument2;
    switch (irp->argument) {
    case 3602:
        if (transport->getBackplaneType() == 3 && value != 0 && job != nullptr) {
            uint8_t keep[2] = {job->jobInfo[4], job->jobInfo[5]};
            memcpy(job->jobInfo, (const void *)(uintptr_t)value, sizeof job->jobInfo);
            job->jobInfo[4] = keep[0];
            job->jobInfo[5] = keep[1];
        }
        return irp;
    case 4356:
        irp->kind = cIrpFlush;
        irp->argument = 3;
        s->flushAckWait = 1;
        s->flushAcked = 0;
        s->irpQ.add(irp, 0);
        return post(cIrpFlush);
    case 4370:
        if (job != nullptr)
            job->jobType = value != 0;
        return irp;
    case 4610: {
        uint32_t before = s->readSize;
        if ((value >= transport->getMinWriteSize() && value <= transport->getWriteBufferSize()) ||
            (value > transport->getWriteBufferSize() && s->coalescing))
            s->readSize = value;
        if (s->readSize != before && s->coalescing) {
            writeTimerDue = true;
            s->activity = 0;
            setWriteChannelDataPendingFlag(channel);
            iioSemGive();
        }
        return irp;
    }
    case 4612:
        if (value >= transport->getMinWriteSize() && value <= transport->getWriteBufferSize())
            s->segmentSize = value;
        return irp;
    case 4622: s->busy = 1; return irp;
    case 4624:
        if (transport->getBackplaneType() == 3) {
            s->coalescing = 1;
            s->coalesceThreshold = 511;
        }
        return irp;
    case 4625:
        if (transport->getBackplaneType() == 3)
            s->coalesceThreshold = value;
        return irp;
    case 8705: irp->status = 0; return irp;
    case 8707: irp->status = s->readSize; return irp;
    case 8709: irp->status = s->segmentSize; return irp;
    default: return irp;
    }
}

// ---------------------------------------------------------------- event service

void IioMgr::iioServiceStreamChannels(IioMgrEvent *event)
{
    StreamChannel *s = stream(event->handlerId);
    Irp *irp = event->irp;
    if (s == nullptr) {
        if (irp != nullptr)
            iioHandleResponse(irp);
        return;
    }
    switch (event->kind) {
    case cIrpEoj:
    case cIrpEojReset:
    case cIrpFlush:
    case cIrpWriteZbuf:
    case cIrpWriteBuff:
        if (s->irpQ.count > 0 && s->readPackets.count > 0)
            iioServiceReadQueue(s);
        break;
    case cIrpClose: iioProcessStreamFlush(s, irp); break;
    case cIrpReadZbuf:
    case cIrpReadBuff: {
        JobEvent *job = s->jobs.find(irp->jobId);
        if (job == nullptr) {
            lmcReport(&kLog, 16, 0x0102, "No JobEvent found for JobID: 0x%x", (unsigned)irp->jobId);
            iioHandleResponse(irp);
            break;
        }
        job->irpQ.add(irp, 0);
        if (s->writePackets.count > 0)
            iioServiceWriteQueue(s, &job->irpQ);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- print data

uint8_t IioMgr::getActionRequired(const Irp *irp)
{
    if (irp->kind == cIrpFlush)
        return irp->argument == 1 ? 1 : irp->argument == 2 ? 3 : irp->argument == 3 ? 4 : 0;
    if (irp->kind == cIrpEoj || irp->kind == cIrpEojReset)
        return 2;
    return 0;
}

uint8_t IioMgr::getDataError(const Irp *irp) { return irp->kind == cIrpEojReset ? 3 : 0; }

void IioMgr::iioProcessReadReq(Packet *packet)
{
    TaskLockHold hold;
    StreamChannel *s = stream(packet->header->channel);
    if (s == nullptr) {
        transport->recyclePacket(packet);
        return;
    }
    s->readPackets.add(packet, 0);
    iioServiceReadQueue(s);
}

static void sendBack(IioMgr *m, StreamChannel *s, Packet *p)
{
    s->readPackets.pop(p);
    s->timerTicks = 0;
    m->sendPacketToTransport(p);
}

void IioMgr::iioServiceReadQueue(StreamChannel *s)
{
    while (s->irpQ.count > 0 && s->readPackets.count > 0) {
        Irp *irp = s->irpQ.peek();
        if (featureFlag(1)) {
            if (s->waitingEojAck != 0)
                return;
            if (s->jobStarted == 0) {
                s->jobStarted = 1;
                jobActive = true;
                if ((irp->kind == cIrpEoj || irp->kind == cIrpEojReset) && featureFlag(3) && s->number < 16) {
                    // A job without data: no packet is used, the acknowledgement is made up.
                    s->jobStarted = 0;
                    jobActive = false;
                    s->irpQ.pop(irp);
                    iioPktHdrType h;
                    memset(&h, 0, sizeof h);
                    h.channel = s->number;
                    h.condition = 2;
                    h.word28 = irp->jobId;
                    iioHandleResponse(irp);
                    transport->sendPhantomSyncEojAck(&h);
                    return;
                }
            }
        }
        if (irp->jobId != s->currentJobId) {
            s->currentJobId = irp->jobId;
            JobEvent *j = s->jobs.find(irp->jobId);
            s->jobType = j != nullptr ? j->jobType : 0;
        }
        if (irp->kind == cIrpWriteZbuf)
            iioServiceReadQueueZbuf(s);
        else
            iioServiceReadQueueBuff(s);
    }
}

void IioMgr::iioServiceReadQueueBuff(StreamChannel *s)
{
    Packet *p = s->readPackets.peek();
    Irp *irp = s->irpQ.peek();
    iioPktHdrType *h = p->header;
    IioDmaEvent *e = nullptr;
    bool uneven = false;
    bool hasData = (irp->kind == cIrpWriteBuff) && irp->length > 0;
    if (hasData) {
        uint32_t room = h->w16 > h->length ? h->w16 - h->length : 0;
        uint32_t n = min3(irp->length, kMaxTransfer, room);
        if (n > 0) {
            e = dmaMgr->dmaGetEvent(irp->buffer + irp->offset, h->address + h->length, n, this, kDmaTxStreamPiece, p,
                                    s->number);
            irp->length -= n;
            h->length += n;
            irp->offset += n;
            s->activity = 1;
            uneven = (n % 4) != 0;
        }
    }
    h->b5 = 0;
    h->b24 = s->jobType != 0 ? 1 : 0;
    h->condition = getActionRequired(irp);
    if (irp->kind == cIrpEojReset)
        s->eojResetsSent++;
    h->b26 = getDataError(irp);
    if (h->b26 != 0)
        h->b5 = 2;
    h->word28 = s->currentJobId;
    bool v0 = protocolVersion() == 0;
    if (h->condition == 2) {
        s->flushAcked = 0;
        if (featureFlag(1)) {
            s->waitingEojAck = 1;
            s->jobStarted = 0;
        }
        if (v0 && transport->channelIsNovell(s->number)) {
            h->condition = 1;
            s->waitingEojAck = 0;
        }
    }
    if (v0 && !transport->channelIsNovell(s->number) && h->condition == 1)
        h->condition = 0;
    bool full = h->length >= h->w16;
    if (irp->kind == cIrpWriteBuff && irp->length > 0) {
        if (e != nullptr)
            sendDmaEvent(irp, e);
        if (uneven || full)
            sendBack(this, s, p);
        return;
    }
    s->irpQ.pop(irp);
    bool forced = irp->kind == cIrpFlush && irp->argument == 4;
    if (e == nullptr)
        e = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaMarker, p, s->number);
    else
        e->kind = kDmaTxStreamLast;
    if (e != nullptr)
        sendDmaEvent(irp, e);
    else
        iioHandleResponse(irp);
    if (h->condition != 0 || h->b26 != 0 || forced || uneven || full)
        sendBack(this, s, p);
}

void IioMgr::iioServiceReadQueueZbuf(StreamChannel *s)
{
    Packet *p = s->readPackets.peek();
    Irp *irp = s->irpQ.peek();
    iioPktHdrType *h = p->header;
    if (irp->segment == nullptr && irp->delivered == 0 && irp->zbuf != nullptr) {
        int offset = 0;
        irp->segment = _mbufSegFind(irp->zbuf, nullptr, &offset);
        irp->offset = 0;
    }
    IioDmaEvent *e = nullptr;
    bool uneven = false;
    if (irp->segment != nullptr) {
        uint32_t length = (uint32_t)_mbufSegLength(irp->zbuf, irp->segment);
        uint32_t room = h->w16 > h->length ? h->w16 - h->length : 0;
        uint32_t left = length > irp->offset ? length - irp->offset : 0;
        uint32_t n = min3(room, kMaxTransfer, left);
        if (n > 0) {
            e = dmaMgr->dmaGetEvent((uint8_t *)_mbufSegData(irp->zbuf, irp->segment) + irp->offset,
                                    h->address + h->length, n, this, kDmaTxStreamPiece, p, s->number);
            h->length += n;
            s->activity = 1;
            uneven = (n % 4) != 0;
            irp->offset += n;
            irp->delivered += n;
        }
        if (irp->offset >= length) {
            irp->segment = _mbufSegNext(irp->zbuf, irp->segment);
            irp->offset = 0;
        }
    }
    h->b5 = 0;
    h->b26 = 0;
    h->condition = 0;
    h->b24 = s->jobType != 0 ? 1 : 0;
    h->word28 = s->currentJobId;
    if (irp->segment == nullptr) {
        s->irpQ.pop(irp);
        if (e == nullptr)
            e = dmaMgr->dmaGetEvent(nullptr, 0, 0, this, kDmaMarker, p, s->number);
        else
            e->kind = kDmaTxStreamLast;
        if (e != nullptr)
            sendDmaEvent(irp, e);
        else
            iioHandleResponse(irp);
    } else if (e != nullptr) {
        sendDmaEvent(irp, e);
    }
    if (uneven || h->length >= h->w16)
        sendBack(this, s, p);
}

// ---------------------------------------------------------------- read timer

void IioMgr::iioProcessReadTimer()
{
    readTimerDue = false;
    if (featureFlag(1))
        for (uint32_t c = 1; c < kStreamSlots; c++) {
            StreamChannel *s = streams[c];
            if (s != nullptr && s->readPackets.count > 0 && s->irpQ.count > 0)
                iioServiceReadQueue(s);
        }
    for (uint32_t c = 1; c < kStreamSlots; c++) {
        StreamChannel *s = streams[c];
        if (s == nullptr)
            continue;
        if (s->readPackets.count == 0) {
            s->readIdle += 5;
            if (s->readIdle > s->readIdleMax)
                s->readIdleMax = s->readIdle;
        } else {
            s->readIdle = 0;
        }
        Packet *p = s->readPackets.peek();
        if (p == nullptr || p->header->length == 0)
            continue;
        bool send = false;
        if (s->activity != 0) {
            s->activity = 0;
            s->timerTicks++;
            if (s->timerTicks > 1) {
                send = true;
                s->timerTicks = 0;
            }
        } else {
            send = true;
        }
        if (send) {
            p->header->b5 = 0;
            p->header->b26 = 0;
            p->header->condition = 0;
            p->header->word28 = s->currentJobId;
            s->readPackets.pop(p);
            sendPacketToTransport(p);
        }
    }
}

static void timerRoutine(WDOG_ID *wd, bool write, WD_ROUTINE self)
{
    if (*wd == nullptr)
        *wd = wdCreate();
    if (IioMgrPtr != nullptr && IioMgrPtr->timersFromWatchdogs) {
        int key = intLock();
        (write ? IioMgrPtr->writeTimerDue : IioMgrPtr->readTimerDue) = true;
        intUnlock(key);
    }
    int rate = sysClkRateGet();
    if (*wd != nullptr)
        wdStart(*wd, write ? (rate / 10 > 0 ? rate / 10 : 1) : (rate / 2 > 0 ? rate / 2 : 1), self, 0);
    iioSemGive();
}

extern "C" void IioReadTimer(int) { timerRoutine(&readWd, false, IioReadTimer); }
extern "C" void IioWriteTimer(int) { timerRoutine(&writeWd, true, IioWriteTimer); }

void IioMgr::startTimers()
{
    IioReadTimer(0);
    IioWriteTimer(0);
}

// ---------------------------------------------------------------- close, reset, give back

void IioMgr::returnUntaken(Packet *p)
{
    iioPktHdrType *h = p->header;
    p->untaken = 1;
    p->iio2 = 0;
    h->b26 = 4;
    h->condition = 0;
    h->length = 0;
    h->b5 = 0;
    h->b24 = 0;
    sendPacketToTransport(p);
}

void IioMgr::iioProcessStreamFlush(StreamChannel *s, Irp *close)
{
    JobEvent *r = s->jobs.find(close->jobId);
    if (r == nullptr) {
        s->busy = 0;
        iioHandleResponse(close);
        return;
    }
    bool drain = r->printerEojSeen == 0 || iioWriteQueueContainsEojAck(s, r->jobId);
    s->currentJobId = 0;
    dmaMgr->dmaFlushQs();
    while (Irp *i = r->irpQ.pop()) {
        prepareAnswer(i);
        iioHandleResponse(i);
    }
    if (drain)
        while (Packet *p = s->writePackets.peek()) {
            iioPktHdrType *h = p->header;
            if (h->condition != 0 && h->word28 != r->jobId)
                break;
            bool last = h->condition == 2;
            s->writePackets.pop(p);
            returnUntaken(p);
            if (last)
                break;
        }
    if (r->printerEojSeen == 0) {
        r->closedByApp = 1;
    } else {
        s->jobsFreedAtClose++;
        s->jobs.remove(r);
        freeJobEvent(r);
    }
    s->busy = 0;
    iioHandleResponse(close);
}

void IioMgr::iioProcessStreamReset(uint32_t channel)
{
    TaskLockHold hold;
    StreamChannel *s = stream(channel);
    if (s == nullptr)
        return;
    std::vector<Irp *> cancelled;
    for (int k = s->irpQ.count; k > 0; k--) {
        Irp *i = s->irpQ.pop();
        if (i == nullptr)
            break;
        if (i->kind == cIrpEoj)
            s->irpQ.add(i, 0);
        else
            cancelled.push_back(i);
    }
    s->jobs.forEach([&](JobEvent *j) {
        while (Irp *i = j->irpQ.pop())
            cancelled.push_back(i);
    });
    while (Packet *p = s->writePackets.pop())
        returnUntaken(p);
    for (Irp *i : cancelled) {
        i->status = kResetStatus;
        prepareAnswer(i);
        iioHandleResponse(i);
    }
}

void IioMgr::iioReturnReadPackets(uint32_t channel, uint32_t second, bool empty)
{
    TaskLockHold hold;
    bool all = channel == 0 && second == 0;
    for (uint32_t c = all ? 1 : channel; c < kStreamSlots && (all || c == channel); c++) {
        StreamChannel *s = streams[c];
        if (s == nullptr)
            continue;
        while (Packet *p = s->readPackets.pop()) {
            iioPktHdrType *h = p->header;
            if (empty && h->length == 0) {
                h->b5 = 3;
                h->word28 = 0;
                h->b24 = h->condition = h->b26 = h->b27 = 0;
            } else {
                h->b5 = 0;
                if (all) {
                    h->word28 = 0;
                    h->b24 = h->condition = h->b26 = h->b27 = 0;
                }
            }
            sendPacketToTransport(p);
        }
        if (featureFlag(2)) {
            readTimerDue = true;
            s->waitingEojAck = 0;
        }
    }
}

void IioMgr::iioReturnWritePackets(uint32_t channel, uint32_t second, bool)
{
    TaskLockHold hold;
    bool all = channel == 0 && second == 0;
    for (uint32_t c = all ? 1 : channel; c < kStreamSlots && (all || c == channel); c++) {
        StreamChannel *s = streams[c];
        if (s == nullptr)
            continue;
        while (Packet *p = s->writePackets.pop()) {
            iioPktHdrType *h = p->header;
            h->b5 = 3;
            h->word28 = 0;
            h->length = 0;
            h->b24 = h->condition = h->b26 = h->b27 = 0;
            p->iio2 = 0;
            sendPacketToTransport(p);
        }
    }
}

// ---------------------------------------------------------------- exception report

int IioMgr::iioPrintException(const char *text, uint32_t length, uint16_t, bool endOfJob)
{
    if (!streamsRegistered || text == nullptr)
        return -1;
    StreamChannel *s = reportChannel != 0 ? stream(reportChannel) : nullptr;
    if (s == nullptr) {
        for (uint32_t c = 1; c < kStreamSlots && s == nullptr; c++) {
            StreamChannel *t = streams[c];
            if (t != nullptr && t->readPackets.count > 0 && t->irpQ.count == 0 &&
                t->readPackets.peek()->header->length == 0)
                s = t;
        }
        if (s == nullptr)
            return -1;
        reportChannel = s->number;
    }
    uint32_t sent = 0;
    uint32_t idle = 0;
    while (sent < length) {
        taskDelay(1);
        Packet *p = s->readPackets.peek();
        bool progress = false;
        if (p != nullptr) {
            iioPktHdrType *h = p->header;
            uint32_t room = h->w16 > h->length ? h->w16 - h->length : 0;
            uint32_t n = length - sent < room ? length - sent : room;
            IioDmaEvent *e =
                dmaMgr->dmaGetEvent((uint8_t *)text + sent, h->address + h->length, n, this, kDmaTxStreamPiece, p, 0);
            h->length += n;
            sent += n;
            h->b5 = h->condition = h->b26 = 0;
            h->word28 = 0;
            progress = n > 0;
            if (e != nullptr) {
                if (sent >= length) {
                    e->kind = kDmaTxStreamLast;
                    dmaMgr->dmaSubmitReq(e);
                    s->readPackets.pop(p);
                    if (endOfJob)
                        h->condition = 2;
                    sendPacketToTransport(p);
                } else {
                    dmaMgr->dmaSubmitReq(e);
                    if (h->length >= h->w16) {
                        s->readPackets.pop(p);
                        sendPacketToTransport(p);
                    }
                }
            }
        }
        transport->serviceTransport();
        dmaMgr->dmaServiceQs();
        idle = progress ? 0 : idle + 1;
        if (idle >= 0x100000)
            return -1;
    }
    return 0;
}
