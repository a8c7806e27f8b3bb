// The EIO transport: packet pools, the two queues of the card register block, GP data, write
// buffers and the made-up end-of-job acknowledgement; and EioHardware in its register form.
#include <stdio.h>
#include <string.h>

#include "eio.h"
#include "eioInternal.h"
#include "dmLib.h"
#include "iosLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"

uint32_t EioTransport::packetsFromPool;
uint32_t EioTransport::packetsMade;
int DgramBD::itsInstances;

// ---------------------------------------------------------------- EioHardware, register form

EioHardware::EioHardware(ORB *regs) : pRegs(regs)
{
    if (pRegs != nullptr) {
        initializeCRB(true);
        if (pRegs != (ORB *)-1)
            setOffsetRegister();
    }
}

uint32_t EioHardware::positions()
{
    uint32_t n = pRegs ? (pRegs->crb.queueSetup & 0xFF) : 0;
    return n == 0 ? 1 : n;
}

void EioHardware::generateInterrupt()
{
    if (pRegs && (pRegs->crb.interruptPolicy & 0xFF))
        pRegs->intaInterrupt = 1;
}
void EioHardware::transKickOffDMA()
{
    if (pRegs)
        pRegs->prompt = 1;
}
uint32_t EioHardware::getPeripheralToCardQueueBaseAddress()
{
    return pRegs ? pRegs->crb.peripheralToCardQueueBaseAddr : 0;
}
uint32_t EioHardware::getCardToPeripheralQueueBaseAddress()
{
    return pRegs ? pRegs->crb.cardToPeripheralQueueBaseAddr : 0;
}
uint32_t EioHardware::getQueuePositionSize() { return pRegs ? (pRegs->crb.queueSetup >> 8) & 0xFF : 0; }
void EioHardware::transIncrementHeartbeat()
{
    if (pRegs)
        pRegs->crb.heartBeat = (pRegs->crb.heartBeat + 1) % 65535;
}
uint16_t EioHardware::getCardTask() { return pRegs ? (uint16_t)pRegs->crb.cardTask : 0; }
void EioHardware::setCardTask(uint16_t v)
{
    if (pRegs)
        pRegs->crb.cardTask = v;
}
uint16_t EioHardware::getCardStatus() { return pRegs ? (uint16_t)pRegs->crb.cardStatus : 0; }
void EioHardware::setCardStatus(uint16_t v)
{
    if (!pRegs)
        return;
    pRegs->crb.cardStatus = v;
    generateInterrupt();
}
void EioHardware::setCardError(uint16_t v)
{
    if (pRegs)
        pRegs->crb.cardError = v;
}
uint16_t EioHardware::getPeripheralError() { return pRegs ? (uint16_t)pRegs->crb.peripheralError : 0; }
void EioHardware::initializeCRB(bool all)
{
    if (!pRegs)
        return;
    CRB &c = pRegs->crb;
    if (all) {
        memset(&c, 0, sizeof c);
        return;
    }
    c.cardError = 0;
    c.peripheralToCardQueueBaseAddr = 0;
    c.cardToPeripheralQueueBaseAddr = 0;
    c.cardProducerIndex = 0;
    c.cardConsumerIndex = 0;
    c.peripheralProducerIndex = 0;
    c.peripheralConsumerIndex = 0;
    c.queueSetup = (c.queueSetup & 0xFF) | (32u << 8);
    c.cardStatus = 1;
    transCardProducerIndex = 0;
    transCardConsumerIndex = 0;
}
uint32_t EioHardware::getOffsetRegister() { return pRegs ? pRegs->crb.offsetRegister : 0; }
void EioHardware::setOffsetRegister()
{
    if (!pRegs)
        return;
    pRegs->crb.offsetRegister = 0;
    pRegs->crb.offsetRegister = kOffsetSignature;
}
void EioHardware::IncCardProducerIndex()
{
    if (!pRegs)
        return;
    pRegs->crb.cardProducerIndex = (pRegs->crb.cardProducerIndex + 1) % positions();
    generateInterrupt();
}
void EioHardware::IncCardConsumerIndex()
{
    if (pRegs)
        pRegs->crb.cardConsumerIndex = (pRegs->crb.cardConsumerIndex + 1) % positions();
}
uint16_t EioHardware::getTransCardProducerIndex() { return transCardProducerIndex; }
uint16_t EioHardware::getTransCardConsumerIndex() { return transCardConsumerIndex; }
void *EioHardware::zvkbpMalloc(uint32_t) { return nullptr; }
void EioHardware::IncTransCardConsumerIndex()
{
    transCardConsumerIndex = (uint16_t)((transCardConsumerIndex + 1) % positions());
}
void EioHardware::IncTransCardProducerIndex()
{
    transCardProducerIndex = (uint16_t)((transCardProducerIndex + 1) % positions());
}
uint32_t EioHardware::transPacketsPending()
{
    if (!pRegs)
        return 0;
    uint32_t p = pRegs->crb.peripheralProducerIndex, c = transCardConsumerIndex;
    return p >= c ? p - c : p + positions() - c;
}
void EioHardware::setControl(uint16_t v)
{
    if (pRegs)
        pRegs->control = v;
}
void EioHardware::setInitLow(uint16_t v)
{
    if (pRegs)
        pRegs->initLow = v;
}
void EioHardware::setInitHigh(uint16_t v)
{
    if (pRegs)
        pRegs->initHigh = v;
}
void EioHardware::setEntryCount(uint16_t v)
{
    if (pRegs)
        pRegs->entryCount = v;
}

int EioHardware::modTestHw(int indent, char *buffer)
{
    if (buffer == nullptr)
        return 0;
    char *p = buffer;
    p += sprintf(p, "%*sTransport: pRegs=0x%p\n", indent, "", (void *)pRegs);
    if (pRegs) {
        const CRB &c = pRegs->crb;
        struct {
            const char *name;
            uint32_t value;
        } words[] = {{"cardStatus", c.cardStatus},
                     {"heartBeat", c.heartBeat},
                     {"cardProducerIndex", c.cardProducerIndex},
                     {"peripheralConsumerIndex", c.peripheralConsumerIndex},
                     {"peripheralProducerIndex", c.peripheralProducerIndex},
                     {"cardConsumerIndex", c.cardConsumerIndex},
                     {"cardError", c.cardError},
                     {"peripheralError", c.peripheralError},
                     {"queueNumberOfPositions", c.queueSetup & 0xFF},
                     {"queuePositionSize", (c.queueSetup >> 8) & 0xFF},
                     {"interruptPolicy", c.interruptPolicy & 0xFF},
                     {"peripheralToCardQueueBaseAddr", c.peripheralToCardQueueBaseAddr},
                     {"cardToPeripheralQueueBaseAddr", c.cardToPeripheralQueueBaseAddr}};
        for (auto &w : words)
            p += sprintf(p, "%*sTransport: pRegs->crb.%s=0x%x\n", indent, "", w.name, (unsigned)w.value);
        struct {
            const char *name;
            uint16_t value;
        } regs[] = {{"initLow", pRegs->initLow},
                    {"initHigh", pRegs->initHigh},
                    {"control", pRegs->control},
                    {"prompt", pRegs->prompt},
                    {"intaInterrupt", pRegs->intaInterrupt},
                    {"systemId", pRegs->systemId},
                    {"classCode", pRegs->classCode},
                    {"bist", pRegs->bist},
                    {"entryCount", pRegs->entryCount}};
        for (auto &r : regs)
            p += sprintf(p, "%*sTransport: pRegs->%s=0x%x\n", indent, "", r.name, (unsigned)r.value);
    }
    p += sprintf(p, "%*sTransport: transCardProducerIndex=0x%x\n", indent, "", (unsigned)transCardProducerIndex);
    p += sprintf(p, "%*sTransport: transCardConsumerIndex=0x%x\n", indent, "", (unsigned)transCardConsumerIndex);
    return (int)(p - buffer);
}

// ---------------------------------------------------------------- transport

EioTransport::EioTransport(ORB *regs) : EioHardware(regs) {}

EioTransport::~EioTransport()
{
    while (Packet *p = freePackQ.pop()) {
        if (p->gpData != nullptr) {
            cacheDmaFree(p->gpData->buffer);
            delete p->gpData;
        }
        cacheDmaFree(p->header);
        delete p;
    }
    while (GpData *g = freeGpQ.pop()) {
        cacheDmaFree(g->buffer);
        delete g;
    }
    while (IioWbd *w = buffQ.pop()) {
        cacheDmaFree(w->buffer);
        delete w;
    }
    while (IioWbd *w = freeWbdQ.pop())
        delete w;
}

static const char *const kChannelNames[] = {"novell.0", "lanman.0", "tcpip.0", "atalk1.0",  "atalk2.0",
                                            "print.0",  "dmode.0",  "ipp.0",   "priority.0"};
static const char *const kExtChannelNames[] = {"IPX/SPX", "DLC/LLC", "TCP/IP", "ATALK",   "ATALK",
                                               "PRINT",   "IPX-DM",  "IPP",    "PRIORITY"};

const char *EioTransport::getChannelName(int n) { return n >= 1 && n <= 9 ? kChannelNames[n - 1] : nullptr; }
const char *EioTransport::getExtChannelName(int n) { return n >= 1 && n <= 9 ? kExtChannelNames[n - 1] : nullptr; }

Packet *EioTransport::takePacket()
{
    Packet *p = nullptr;
    if (freePackQ.count > 0) {
        p = freePackQ.pop();
        if (p == nullptr) {
            lmcReport(&kEioLog, LM_LEVEL_FATAL, 0x0310, "Can't retrieve a Packet");
            return nullptr;
        }
        packetsFromPool++;
    } else {
        p = new Packet;
        if (p == nullptr)
            return nullptr;
        p->header = (iioPktHdrType *)cacheDmaMalloc(sizeof(iioPktHdrType));
        packetsMade++;
    }
    p->gpData = nullptr;
    p->peripheralAddress = 0;
    p->phantom = 0;
    p->untaken = 0;
    p->iio1 = -1;
    p->iio2 = 0;
    p->iio3 = 0;
    return p;
}

GpData *EioTransport::takeGpData()
{
    if (freeGpQ.count > 0) {
        GpData *g = freeGpQ.pop();
        if (g == nullptr)
            lmcReport(&kEioLog, LM_LEVEL_FATAL, 0x0311, "Can't retrieve a GpData");
        return g;
    }
    GpData *g = new GpData;
    if (g != nullptr)
        g->buffer = (uint8_t *)cacheDmaMalloc(kGpDataSize);
    return g;
}

void EioTransport::recyclePacket(Packet *packet)
{
    if (packet == nullptr)
        return;
    if (packet->gpData != nullptr) {
        freeGpQ.add(packet->gpData, 0);
        packet->gpData = nullptr;
    }
    freePackQ.add(packet, 0);
}

void EioTransport::handToIio(Packet *packet)
{
    if (iioMgr != nullptr)
        iioMgr->iioProcessIncomingPacket(packet);
    else
        recyclePacket(packet);
}

void EioTransport::transReceivePacket()
{
    Packet *p = takePacket();
    if (p == nullptr || dmaMgr == nullptr)
        return;
    uint32_t base = getPeripheralToCardQueueBaseAddress();
    uint32_t size = getQueuePositionSize();
    uint32_t i = getTransCardConsumerIndex();
    IioDmaEvent *e = dmaMgr->dmaGetEvent((uint8_t *)p->header, base + i * size, 32, this, kDmaRxHeader, p, 0);
    if (e == nullptr) {
        recyclePacket(p);
        return;
    }
    dmaMgr->dmaSubmitReq(e);
    IncTransCardConsumerIndex();
}

void EioTransport::receivePacketCompletion(Packet *p)
{
    IncCardConsumerIndex();
    switch (p->header->type) {
    case 0:
    case 1:
    case 4:
    case 5: handToIio(p); break;
    case 2:
    case 3: receiveGpData(p); break;
    default: // unknown type: dropped, the packet goes back to the pool
        recyclePacket(p);
        break;
    }
}

void EioTransport::receiveGpData(Packet *p)
{
    p->gpData = takeGpData();
    uint32_t length = p->header->length;
    if (length == 0 || p->gpData == nullptr) {
        handToIio(p);
        return;
    }
    // GP data never exceeds its 257-byte buffer: a longer announcement is refused.
    if (length > kGpDataSize) {
        lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0312, "GP data of %u bytes refused", (unsigned)length);
        recyclePacket(p);
        return;
    }
    IioDmaEvent *e = dmaMgr->dmaGetEvent(p->gpData->buffer, p->header->address, length, this, kDmaRxGpData, p, 0);
    if (e == nullptr) {
        recyclePacket(p);
        return;
    }
    dmaMgr->dmaSubmitReq(e);
}

void EioTransport::transSendPacket(Packet *p)
{
    if (p == nullptr || dmaMgr == nullptr)
        return;
    iioPktHdrType *h = p->header;
    if ((h->type == 2 || h->type == 3) && h->length != 0 && p->gpData != nullptr) {
        uint32_t length = h->length > kGpDataSize ? kGpDataSize : h->length;
        IioDmaEvent *e = dmaMgr->dmaGetEvent(p->gpData->buffer, h->address, length, this, kDmaTxGpData, p, 0);
        if (e != nullptr)
            dmaMgr->dmaSubmitReq(e);
    }
    if (h->type == 0 && (h->condition == 1 || h->condition == 2) && h->channel <= 15) {
        uint32_t disable = 0;
        if (dmGetUint32(cKeyBpDisableLCB, &disable, 0) != 0) {
            lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0313, "cKeyBpDisableLCB read failed: errno 0x%x",
                      (unsigned)errnoGet());
        } else if (disable == 1) {
            if (h->condition == 2)
                sendPhantomSyncEojAck(h);
            h->condition = 0;
        }
    }
    if (h->type == 1 && p->phantom) {
        recyclePacket(p);
        return;
    }
    uint32_t base = getCardToPeripheralQueueBaseAddress();
    uint32_t size = getQueuePositionSize();
    uint32_t i = getTransCardProducerIndex();
    IioDmaEvent *e = dmaMgr->dmaGetEvent((uint8_t *)h, base + i * size, 32, this, kDmaTxHeader, p, 0);
    if (e == nullptr)
        return;
    dmaMgr->dmaSubmitReq(e);
    IncTransCardProducerIndex();
}

void EioTransport::sendPacketCompletion(Packet *p)
{
    recyclePacket(p);
    IncCardProducerIndex();
}

void EioTransport::dmaFinished(IioDmaEvent *e)
{
    if (e == nullptr)
        return;
    switch (e->kind) {
    case kDmaTxHeader: sendPacketCompletion(e->packet); break;
    case kDmaRxGpData: handToIio(e->packet); break;
    case kDmaRxHeader: receivePacketCompletion(e->packet); break;
    default: break;
    }
    if (dmaMgr)
        dmaMgr->dmaFreeEvent(e);
}

void EioTransport::sendPhantomSyncEojAck(const iioPktHdrType *given)
{
    Packet *p = takePacket();
    if (p == nullptr)
        return;
    p->phantom = 1;
    iioPktHdrType *h = p->header;
    memset(h, 0, sizeof *h);
    h->word0 = given->word0;
    h->h20 = given->h20;
    h->channel = given->channel;
    h->word28 = given->word28;
    h->type = 1;
    h->condition = 2;
    handToIio(p);
}

uint8_t *EioTransport::getWriteBuffer(Packet *)
{
    IioWbd *w;
    if (buffQ.count > 0) {
        w = buffQ.pop();
        if (w == nullptr) {
            lmcReport(&kEioLog, LM_LEVEL_FATAL, 0x0314, "Can't obtain a wbd");
            return nullptr;
        }
    } else {
        w = new IioWbd;
        if (w == nullptr)
            return nullptr;
        w->buffer = (uint8_t *)cacheDmaMalloc(1460);
        writeBuffersMade++;
    }
    uint8_t *b = w->buffer;
    if (b == nullptr) {
        lmcReport(&kEioLog, LM_LEVEL_FATAL, 0x0315, "No buffer in wbd!");
        return nullptr;
    }
    w->buffer = nullptr;
    freeWbdQ.add(w, 0);
    return b;
}

void EioTransport::freeWriteBuffer(uint8_t *buffer)
{
    IioWbd *w = freeWbdQ.pop();
    if (w == nullptr)
        return;
    w->buffer = buffer;
    buffQ.add(w, 0);
}

// Register form: a warm start keeps the queues as the peripheral left them; otherwise wait
// until the peripheral has seen the card, then initialise the block.
void EioTransport::transportInit()
{
    uint32_t startType = 0;
    if (dmGetUint32(cKeySuStartType, &startType, 0) != 0)
        taskSuspend(taskIdSelf());
    if (startType == 2) {
        if (pRegs != nullptr) {
            transCardProducerIndex = (uint16_t)pRegs->crb.cardProducerIndex;
            transCardConsumerIndex = (uint16_t)pRegs->crb.cardConsumerIndex;
        }
        return;
    }
    while (getOffsetRegister() != 0)
        taskDelay(ezvTickRateGet());
    initializeCRB(false);
    transIncrementHeartbeat();
}

void EioTransport::serviceTransport()
{
    uint32_t n = transPacketsPending();
    for (uint32_t k = 0; k < n; k++)
        transReceivePacket();
    uint16_t t = getCardTask();
    if (t == 1) {
        initializeCRB(true);
        setOffsetRegister();
        for (;;)
            taskDelay(5 * ezvTickRateGet());
    } else if (t != 0) {
        setCardStatus((uint16_t)(getCardStatus() | 0x10));
        setCardTask(0);
    }
    uint16_t e = getPeripheralError();
    if (e != 0)
        dmSetUint32(cKeyBpPeriphFatalError, e, 0);
}

extern "C" void EioFreeWriteBuffer(void *buffer)
{
    if (TransportPtr != nullptr)
        TransportPtr->freeWriteBuffer((uint8_t *)buffer);
}

ZBUF_ID EioTransport::getWriteZbuffer()
{
    ZBUF_ID z = _mbufCreate();
    if (z == nullptr)
        return nullptr;
    if (addWriteZbufferSegment(z) == nullptr) {
        _mbufDelete(z);
        return nullptr;
    }
    return z;
}

ZBUF_SEG EioTransport::addWriteZbufferSegment(ZBUF_ID z)
{
    uint8_t *b = getWriteBuffer(nullptr);
    if (b == nullptr)
        return nullptr;
    ZBUF_SEG s = _mbufInsertBuf(z, nullptr, ZBUF_END, (char *)b, (int)getWriteBufferSize(), EioFreeWriteBuffer, b);
    if (s == nullptr)
        freeWriteBuffer(b);
    return s;
}

// ---------------------------------------------------------------- datagram buffers

DgramPool::~DgramPool()
{
    while (DgramBD *d = freeQ.pop()) {
        cacheDmaFree(d->buffer);
        delete d;
    }
    while (DgramBD *d = activeQ.pop())
        delete d;
}

int DgramPool::bufCreate(int n)
{
    int made = 0;
    for (; made < n; made++) {
        uint8_t *b = (uint8_t *)cacheDmaMalloc(8192);
        if (b == nullptr)
            break;
        DgramBD *d = new DgramBD;
        if (d == nullptr) {
            cacheDmaFree(b);
            break;
        }
        DgramBD::itsInstances++;
        d->buffer = b;
        freeQ.add(d, 0);
    }
    return made;
}

uint8_t *DgramPool::bufGet(int)
{
    DgramBD *d = freeQ.pop();
    if (d == nullptr)
        return nullptr;
    uint8_t *b = d->buffer;
    d->buffer = nullptr;
    d->lent = b;
    activeQ.add(d, 0);
    return b;
}

bool DgramPool::bufFree(uint8_t *buffer)
{
    if (buffer == nullptr)
        return false;
    // The descriptor that lent this buffer; the others go back to the active queue.
    int key = intLock();
    DgramBD *found = nullptr;
    int active = activeQ.count;
    for (int k = 0; k < active; k++) {
        DgramBD *d = activeQ.pop();
        if (d == nullptr)
            break;
        if (found == nullptr && d->lent == buffer)
            found = d;
        else
            activeQ.add(d, 0);
    }
    if (found != nullptr) {
        found->lent = nullptr;
        found->buffer = buffer;
        freeQ.add(found, 0);
    }
    intUnlock(key);
    if (found == nullptr) {
        if (active == 0)
            lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0316, "Out of buffer descriptors");
        else
            lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0317, "datagram buffer %p is not lent: returned twice?",
                      (void *)buffer);
        return false;
    }
    return true;
}

extern "C" int eioSendPacket(int a, int b, int c)
{
    if (TransportPtr != nullptr)
        TransportPtr->sendPhantomTestPacket((uint8_t)a, (uint8_t)b, (uint8_t)c);
    return 0;
}
