// The EIO DMA manager: the waiting, in-progress and free queues of DMA events, the entry
// list, completions in submission order, and the backplane task "tBpTask".
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "eio.h"
#include "eioInternal.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "sysFlash.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "dmKeys0B.h"

constexpr uint32_t kEntries = 256;
constexpr int kTimeoutErrno = 0x3D0004;

EioDmaMgr::EioDmaMgr()
{
    // The semaphore (register form; the driver form re-creates its own in the driver).
    pendingSem = semBCreate(1, 0);
    if (pendingSem == nullptr)
        lmcReport(&kEioLog, LM_LEVEL_FATAL, 0x0320, "EioDmaMgr::EioDmaMgr could not create bpSemId");
}

// Only when the backplane is taken down (tests): the events and the entry list go.
EioDmaMgr::~EioDmaMgr()
{
    for (QueueTemplate<IioDmaEvent> *q : {&waitingQ, &inProgQ, &freeQ})
        while (IioDmaEvent *e = q->pop())
            delete e;
    cacheDmaFree(entryList);
    if (pendingSem != nullptr)
        semDelete(pendingSem);
}

IioDmaEvent *EioDmaMgr::dmaGetEvent(uint8_t *buffer, uint32_t peripheral, uint32_t length, DmaEventHandler *handler,
                                    uint16_t kind, Packet *packet, uint32_t extra)
{
    IioDmaEvent *e;
    if (freeQ.count > 0) {
        e = freeQ.pop();
        if (e == nullptr) {
            lmcReport(&kEioLog, LM_LEVEL_FATAL, 0x0321, "Could not retrieve a pDEvent");
            return nullptr;
        }
    } else {
        e = new IioDmaEvent;
        if (e == nullptr)
            return nullptr;
    }
    e->buffer = buffer;
    e->peripheralAddress = peripheral;
    e->length = length;
    e->handler = handler;
    e->kind = kind;
    e->packet = packet;
    e->extra = extra;
    e->entryIndex = 0;
    e->context = 0;
    return e;
}

void EioDmaMgr::dmaSubmitReq(IioDmaEvent *e)
{
    if (e == nullptr)
        return;
    waitingQ.add(e, 0);
    if (e->kind != kDmaRxStreamPiece && e->kind != kDmaTxStreamPiece)
        dmaStart();
}

void EioDmaMgr::dmaFreeEvent(IioDmaEvent *e)
{
    if (e != nullptr)
        freeQ.add(e, 0);
}

void EioDmaMgr::dmaStart()
{
    int count = waitingQ.count;
    if (count > (int)(kEntries - entryIndex))
        count = (int)(kEntries - entryIndex);
    toStart = count;
    int started = 0;
    for (; toStart > 0; toStart--) {
        IioDmaEvent *e = waitingQ.pop();
        if (e == nullptr)
            break;
        if (e->length > 0) {
            e->entryIndex = (uint16_t)entryIndex;
            DmaSetupRecord rec = {
                entryIndex, (uint32_t)(uintptr_t)e, e->peripheralAddress, (uint32_t)(uintptr_t)e->buffer, e->length,
                e->kind};
            setupDmaEntry(&rec);
            entryIndex++;
            started++;
        }
        if (e->kind == kDmaTxGpData || e->kind == kDmaRxStreamPiece || e->kind == kDmaTxStreamPiece)
            freeQ.add(e, 0);
        else
            inProgQ.add(e, 0);
    }
    if (entryIndex >= kEntries)
        entryIndex = 0;
    if (started > 0 && transport != nullptr)
        transport->transKickOffDMA();
}

void EioDmaMgr::dmaServiceQs()
{
    while (IioDmaEvent *e = inProgQ.peek()) {
        if (e->kind != kDmaMarker && hwActive(e->entryIndex) != 0)
            return;
        inProgQ.pop();
        if (e->handler != nullptr)
            e->handler->dmaFinished(e);
        else
            dmaFreeEvent(e);
    }
    if (waitingQ.count > 0)
        dmaStart();
}

void EioDmaMgr::dmaFlushQs()
{
    if (waitingQ.count > 0)
        dmaStart();
    while (IioDmaEvent *e = inProgQ.peek()) {
        if (e->kind != kDmaMarker)
            while (hwActive(e->entryIndex) != 0)
                taskDelay(1);
        inProgQ.pop();
        if (e->handler != nullptr)
            e->handler->dmaFinished(e);
        else
            dmaFreeEvent(e);
    }
}

void EioDmaMgr::giveSem() { semGive(pendingSem); }
int EioDmaMgr::takeSem(int ticks) { return semTake(pendingSem, ticks); }
int EioDmaMgr::hwActive(int index)
{
    if (entryList != nullptr && index >= 0 && index < (int)kEntries) {
        volatile uint16_t first = *(uint16_t *)(entryList + 16 * index);
        (void)first;
    }
    return 0;
}
void EioDmaMgr::CreatePendingSem()
{
    if (pendingSem == nullptr)
        pendingSem = semBCreate(1, 0);
}
void EioDmaMgr::CreateDmaEntryList()
{
    if (entryList != nullptr)
        return;
    entryList = (uint8_t *)cacheDmaMalloc(kEntries * 16);
    if (entryList != nullptr)
        memset(entryList, 0, kEntries * 16);
}
uint32_t EioDmaMgr::getDmaEntryList() { return (uint32_t)(uintptr_t)entryList; }

static void bpTaskEntry(int argument) { EioBpTask(argument); }

void EioDmaMgr::dmaInitHw()
{
    CreateDmaEntryList();
    uint32_t list = getDmaEntryList();
    if (transport != nullptr) {
        transport->setControl(0);
        transport->setInitLow((uint16_t)(list & 0xFFFF));
        transport->setInitHigh((uint16_t)(list >> 16));
        transport->setEntryCount(0);
        transport->setControl(1);
    }
    hookAndEnableIntr();
    ezvTaskSpawn("tBpTask", 60, 0, 8192, bpTaskEntry, 0);
}

void EioDmaMgr::servicePass()
{
    if (iioMgr != nullptr)
        iioMgr->iioServiceChannels();
    if (transport != nullptr)
        transport->serviceTransport();
    dmaServiceQs();
}

void EioDmaMgr::BpTask()
{
    EioIncrementHeartbeat(0);
    if (transport != nullptr)
        transport->transportInit();
    for (;;) {
        if (takeSem(5 * ezvTickRateGet()) == -1) {
            if (errnoGet() == kTimeoutErrno) {
                if (transport != nullptr)
                    transport->transIncrementHeartbeat();
                errnoSet(0);
            } else {
                // A wait that fails outright would otherwise spin: rest a tick.
                taskDelay(1);
            }
        }
        servicePass();
    }
}

extern "C" int EioBpTask(int)
{
    if (DmaMgrPtr != nullptr)
        DmaMgrPtr->BpTask();
    return -1;
}

extern "C" int EioInterruptBpTask(void)
{
    if (DmaMgrPtr != nullptr)
        DmaMgrPtr->giveSem();
    return 0;
}

extern "C" void EioIncrementHeartbeat(int)
{
    static WDOG_ID heartbeat;
    if (heartbeat == nullptr)
        heartbeat = wdCreate();
    if (TransportPtr != nullptr)
        TransportPtr->transIncrementHeartbeat();
    if (heartbeat != nullptr)
        wdStart(heartbeat, 5 * ezvTickRateGet(), EioIncrementHeartbeat, 0);
}

extern "C" int eioHandleException(uint32_t code, int kind)
{
    if (kind == 0 || kind == 1) {
        taskDelay(90 * ezvTickRateGet());
        if (TransportPtr != nullptr) {
            TransportPtr->setCardError((uint16_t)code);
            dmSetUint32(cKeyBpState, 5, 0);
            TransportPtr->setCardStatus(8);
        }
        if (kind == 1) {
            // The board's halt register stops the card for good; on the host the card is
            // stopped cleanly by the board support and this task goes no further.
            lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0322, "backplane exception 0x%x: card halted", (unsigned)code);
            sysBoardHalt(0xEE);
            for (;;)
                taskDelay(5 * ezvTickRateGet());
        }
        return 0;
    }
    if (kind == 2) {
        if (TransportPtr != nullptr && TransportPtr->getIioMgr() != nullptr)
            TransportPtr->getIioMgr()->shutdownRequest = 2;
        return 0;
    }
    return 0;
}
