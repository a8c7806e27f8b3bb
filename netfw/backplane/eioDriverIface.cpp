// The driver form of the transport and the DMA manager: every register and DMA operation is
// one control code on the backplane driver "/tmp/zvkbp".
#include <errno.h>
#include <string.h>

#include "eio.h"
#include "eioInternal.h"
#include "ezvHost.h"
#include "vslMemLib.h"

EioXportDriverIface *TransportPtr;
EioDmaMgr *DmaMgrPtr;

namespace {
enum Code {
    kCreatePendingSem = 5678,
    kTakeSem,
    kGiveSem,
    kGetSem,
    kHeartbeat,
    kGetCardTask,
    kSetCardTask,
    kGetCardStatus,
    kSetCardStatus,
    kSetCardError,
    kGetPeripheralError,
    kInitializeCrb,
    kGetOffsetRegister,
    kSetOffsetRegister,
    kTransportInit,
    kPacketsPending,
    kP2CBase,
    kC2PBase,
    kUnused5696,
    kPositionSize,
    kCreateDmaEntryList,
    kGetDmaEntryList,
    kHwActive,
    kSetupDmaEntry,
    kKickOffDma,
    kHookAndEnableIntr,
    kSetControl,
    kSetInitLow,
    kSetInitHigh,
    kSetEntryCount,
    kIncTransProducer,
    kIncTransConsumer,
    kGetTransProducer,
    kGetTransConsumer,
    kUnused5712,
    kMalloc,
    kIncCardProducer,
    kIncCardConsumer,
};
static_assert(kIncCardConsumer == 5715, "control codes run from 5678 to 5715");

// Kinds that move data from card memory to the peripheral.
bool cardToPeripheral(uint32_t kind) { return (kind & (0x2 | 0x8 | 0x20 | 0x40 | 0x200 | 0x800)) != 0; }
} // namespace

EioXportDriverIface::EioXportDriverIface() : EioTransport(nullptr) {}

EioXportDriverIface::~EioXportDriverIface()
{
    cacheDmaFree(bounce);
    if (handle >= 0)
        ezvCloseExternal(handle);
}

int EioXportDriverIface::open()
{
    handle = ezvOpenExternal("/tmp/zvkbp", 0x2002, 0);
    if (handle < 0)
        lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0330, "backplane driver /tmp/zvkbp did not open: errno %d", errno);
    bounce = (uint8_t *)cacheDmaMalloc(kBounceSize);
    return handle;
}

int EioXportDriverIface::callWith(int code, void *argument)
{
    int rc = ezvIoctlExternal(handle, code, (int)(uintptr_t)argument);
    if (rc != 0) {
        // Reported once per code family would hide nothing useful; count every failure and
        // report the first.
        if (failures++ == 0)
            lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0331, "backplane driver code %d failed: errno %d", code, errno);
    }
    return rc;
}

// The word is the caller's own: tasks call the driver at the same time (the backplane task its
// queue indexes, any task the semaphore give, the watchdog the heartbeat), and a word of the
// object's could hand one call the answer of another (a header copied to the wrong position).
uint32_t EioXportDriverIface::call(int code)
{
    uint32_t word = 0;
    if (callWith(code, &word) != 0)
        word = 0;
    return word;
}

int EioXportDriverIface::callValue(int code, uint32_t value)
{
    uint32_t word = value;
    return callWith(code, &word);
}

void EioXportDriverIface::transKickOffDMA() { call(kKickOffDma); }
uint32_t EioXportDriverIface::getPeripheralToCardQueueBaseAddress() { return call(kP2CBase); }
uint32_t EioXportDriverIface::getCardToPeripheralQueueBaseAddress() { return call(kC2PBase); }
uint32_t EioXportDriverIface::getQueuePositionSize() { return call(kPositionSize) & 0xFF; }
void EioXportDriverIface::transIncrementHeartbeat() { call(kHeartbeat); }
uint16_t EioXportDriverIface::getCardTask() { return (uint16_t)call(kGetCardTask); }
void EioXportDriverIface::setCardTask(uint16_t v) { callValue(kSetCardTask, v); }
uint16_t EioXportDriverIface::getCardStatus() { return (uint16_t)call(kGetCardStatus); }
void EioXportDriverIface::setCardStatus(uint16_t v) { callValue(kSetCardStatus, v); }
void EioXportDriverIface::setCardError(uint16_t v) { callValue(kSetCardError, v); }
uint16_t EioXportDriverIface::getPeripheralError() { return (uint16_t)call(kGetPeripheralError); }
void EioXportDriverIface::initializeCRB(bool all) { callValue(kInitializeCrb, all ? 1 : 0); }
uint32_t EioXportDriverIface::getOffsetRegister() { return call(kGetOffsetRegister); }
void EioXportDriverIface::setOffsetRegister() { call(kSetOffsetRegister); }
void EioXportDriverIface::IncCardProducerIndex() { call(kIncCardProducer); }
void EioXportDriverIface::IncCardConsumerIndex() { call(kIncCardConsumer); }
uint16_t EioXportDriverIface::getTransCardProducerIndex() { return (uint16_t)(call(kGetTransProducer) & 0xFFFF); }
uint16_t EioXportDriverIface::getTransCardConsumerIndex() { return (uint16_t)(call(kGetTransConsumer) & 0xFFFF); }
void EioXportDriverIface::IncTransCardConsumerIndex() { call(kIncTransConsumer); }
void EioXportDriverIface::IncTransCardProducerIndex() { call(kIncTransProducer); }
void EioXportDriverIface::setControl(uint16_t v) { callValue(kSetControl, v); }
void EioXportDriverIface::setInitLow(uint16_t v) { callValue(kSetInitLow, v); }
void EioXportDriverIface::setInitHigh(uint16_t v) { callValue(kSetInitHigh, v); }
void EioXportDriverIface::setEntryCount(uint16_t v) { callValue(kSetEntryCount, v); }
void EioXportDriverIface::transportInit() { callValue(kTransportInit, 0); }

uint32_t EioXportDriverIface::transPacketsPending()
{
    if (iioMgr != nullptr && iioMgr->shutdownRequest == 1)
        return 0;
    return call(kPacketsPending);
}

void *EioXportDriverIface::zvkbpMalloc(uint32_t size)
{
    ZvkbpAllocRecord rec = {size, 0, 0, 1};
    if (callWith(kMalloc, &rec) != 0)
        return nullptr;
    void *p = ezvMemMap(nullptr, rec.size, 3, 0x2001, (int)mappingHandle, rec.physical & ~0xFFFu);
    return p == (void *)-1 ? nullptr : p;
}

void EioXportDriverIface::createPendingSem() { call(kCreatePendingSem); }
int EioXportDriverIface::takeSem(int ticks)
{
    uint32_t word = (uint32_t)ticks;
    // A take that times out (errno 0x3D0004) is the backplane task's turn to beat, not a
    // failure of the driver.
    int rc = ezvIoctlExternal(handle, kTakeSem, (int)(uintptr_t)&word);
    if (rc != 0 && errno != 0x3D0004 && failures++ == 0)
        lmcReport(&kEioLog, LM_LEVEL_ERROR, 0x0331, "backplane driver code %d failed: errno %d", (int)kTakeSem, errno);
    return rc;
}
void EioXportDriverIface::giveSem() { call(kGiveSem); }
int EioXportDriverIface::getSem() { return (int)call(kGetSem); }
void EioXportDriverIface::createDmaEntryList() { call(kCreateDmaEntryList); }
uint32_t EioXportDriverIface::getDmaEntryList() { return call(kGetDmaEntryList); }
void EioXportDriverIface::hookAndEnableIntr() { call(kHookAndEnableIntr); }

int EioXportDriverIface::hwActive(int index)
{
    uint32_t word = (uint32_t)index;
    if (callWith(kHwActive, &word) != 0)
        return 0;
    return (int)word;
}

// Unaligned card buffers go through the bounce buffer, a piece of at most its size at a time,
// so a transfer longer than the bounce buffer is carried whole rather than overrunning it.
void EioXportDriverIface::setupDmaEntry(DmaSetupRecord *record)
{
    if (record == nullptr)
        return;
    if ((record->card & 3) == 0 || bounce == nullptr) {
        callWith(kSetupDmaEntry, record);
        return;
    }
    uint8_t *card = (uint8_t *)(uintptr_t)record->card;
    bool out = cardToPeripheral(record->kind);
    for (uint32_t done = 0; done < record->length;) {
        uint32_t piece = record->length - done;
        if (piece > kBounceSize)
            piece = kBounceSize;
        DmaSetupRecord rec = *record;
        rec.peripheral = record->peripheral + done;
        rec.card = (uint32_t)(uintptr_t)bounce;
        rec.length = piece;
        if (out)
            memcpy(bounce, card + done, piece);
        int rc = callWith(kSetupDmaEntry, &rec);
        if (!out && rc == 0)
            memcpy(card + done, bounce, piece);
        done += piece;
    }
}

extern "C" int eioInit(int)
{
    EioXportDriverIface *t = new EioXportDriverIface;
    if (t == nullptr)
        return -1;
    t->open();
    EioXportIfaceDmaMgr *m = new EioXportIfaceDmaMgr(t);
    if (m == nullptr)
        return -1;
    t->setDmaMgrPtr(m);
    TransportPtr = t;
    DmaMgrPtr = m;
    return 0;
}
