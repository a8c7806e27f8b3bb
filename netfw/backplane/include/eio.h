/*
 * The EIO backplane: the card register block, the transport that runs the two packet queues,
 * the DMA manager and the backplane task, and the driver form that reaches the registers
 * through the backplane driver "/tmp/zvkbp".
 */
#ifndef EIO_H
#define EIO_H

#include <stddef.h>
#include <stdint.h>

#include "vslQueue.h"
#include "zbufLib.h"
#include "vslSemLib.h"

// ---------------------------------------------------------------- register blocks

// Card register block: 16 little-endian words shared with the peripheral.
struct CRB {
    // The accessors for status, task and error pass 16-bit values although each of these registers
    // is a full 32-bit word.
    uint32_t cardStatus;
    uint32_t heartBeat;
    uint32_t cardError;
    uint32_t cardTask;
    // Each of the two packet queues has a producer and a consumer index, one moved by each side.
    // The card has increment calls for its own two words and none for the peripheral's.
    uint32_t cardProducerIndex;
    uint32_t cardConsumerIndex;
    uint32_t peripheralError;
    uint32_t reserved1;
    uint32_t peripheralConsumerIndex;
    uint32_t peripheralProducerIndex;
    uint32_t peripheralToCardQueueBaseAddr;
    uint32_t cardToPeripheralQueueBaseAddr;
    // For example 0x2010 means 0x10 = 16 positions with a position size of 0x20 = 32.
    uint32_t queueSetup; // bits 0-7 number of positions, bits 8-15 position size
    uint32_t interruptPolicy;
    uint32_t reserved2;
    uint32_t offsetRegister;
};
// The peripheral finds these words by position, so a field added, removed or resized here would
// shift the ones after it. The check stops the build instead.
static_assert(sizeof(CRB) == 64, "the card register block is 16 words");
static_assert(offsetof(CRB, cardTask) == 12 && offsetof(CRB, peripheralProducerIndex) == 36 &&
                  offsetof(CRB, queueSetup) == 48 && offsetof(CRB, offsetRegister) == 60,
              "CRB word positions");

// The whole register block of the register form: the CRB and the DMA engine's registers.
struct ORB {
    // Has to stay first: its 64 bytes put initLow at offset 64, where the 16-bit registers start.
    CRB crb;
    uint16_t initLow;
    uint16_t initHigh;
    uint16_t control;
    uint16_t prompt;
    uint16_t intaInterrupt;
    uint16_t systemId;
    uint16_t classCode;
    uint16_t bist;
    uint16_t entryCount;
    // The nine 16-bit registers end at 64 + 18 = 82. This fills the block up to 84, a multiple of
    // the 4-byte alignment that the CRB's words impose.
    uint16_t pad;
};
static_assert(sizeof(ORB) == 84 && offsetof(ORB, initLow) == 64 && offsetof(ORB, entryCount) == 80,
              "register block layout");

constexpr uint32_t kOffsetSignature = 0x40004440u;

// ---------------------------------------------------------------- packets

// The 32-byte IIO packet header, as far as the transport reads and writes it.
struct iioPktHdrType {
    // Fields named with a letter or "word" and a number carry their byte offset: b5 is at 5, w16
    // at 16, h20 at 20, word28 at 28. Keep that true when one of them gets a real name.
    uint32_t word0;
    // Decides who handles the packet: 2 is a request of the printer, 3 a request of the card, 4
    // and 5 belong to the datagram channels.
    uint8_t type;
    uint8_t b5, b6, b7;
    uint32_t address;
    uint32_t length;
    uint32_t w16;
    uint16_t h20;
    uint16_t channel;
    uint8_t b24;
    uint8_t condition;
    uint8_t b26, b27;
    uint32_t word28;
};
// The members are ordered so that each falls on its natural alignment, which is why 32 bytes come
// out without a packing directive.
static_assert(sizeof(iioPktHdrType) == 32, "an IIO header is 32 bytes");
static_assert(offsetof(iioPktHdrType, address) == 8 && offsetof(iioPktHdrType, channel) == 22 &&
                  offsetof(iioPktHdrType, condition) == 25 && offsetof(iioPktHdrType, word28) == 28,
              "IIO header field positions");

constexpr uint32_t kGpDataSize = 257;

// The queue link sits in the QueueEntry base, so a descriptor can be on one queue at a time and
// must leave it before it joins another.
struct GpData : QueueEntry {
    uint8_t *buffer = nullptr;
};

struct Packet : QueueEntry {
    iioPktHdrType *header = nullptr;
    // Null for a packet without extra data, so test it before use.
    GpData *gpData = nullptr;
    uint32_t peripheralAddress = 0;
    uint32_t phantom = 0;
    // Set when a datagram channel refuses a packet or turns it into a credit; the length is then 0
    // as well.
    uint32_t untaken = 0;
    int32_t iio1 = -1;
    uint32_t iio2 = 0;
    uint32_t iio3 = 0;
};

struct IioWbd : QueueEntry {
    uint8_t *buffer = nullptr;
};

struct DgramBD : QueueEntry {
    uint8_t *buffer = nullptr;
    uint8_t *lent = nullptr; // the buffer while it is lent (the descriptor then holds none)
    // Static, so it is shared by all pools in the program and is not a per-pool figure.
    static int itsInstances;
};

typedef QueueTemplate<DgramBD> DgramBD_Queue;

// Datagram buffers of 8192 bytes: free descriptors hold one, active ones have lent theirs.
class DgramPool {
public:
    ~DgramPool();
    int bufCreate(int n);
    uint8_t *bufGet(int channel);
    // Takes a lent buffer back; false (an error report, nothing changed) for a buffer that is
    // not lent: returned twice, or not one of the pool's.
    bool bufFree(uint8_t *buffer);
    // Counts descriptors that still hold their buffer. With 10 descriptors and 3 buffers lent,
    // this gives 7 and activeCount gives 3.
    int freeCount() const { return freeQ.count; }
    int activeCount() const { return activeQ.count; }

private:
    DgramBD_Queue freeQ{"Free DgramBD's"};
    DgramBD_Queue activeQ{"Active DgramBD's"};
};

// ---------------------------------------------------------------- DMA events

enum : uint16_t {
    // Each kind is a single bit, so one mask can test for several: kDmaRxStreamPiece |
    // kDmaRxStreamLast is 0x500 and matches received stream data, whether or not it is the last
    // piece. A new kind must take an unused bit and still fit the 16 bits of IioDmaEvent::kind.
    kDmaRxHeader = 0x1,
    kDmaTxHeader = 0x2,
    kDmaRxGpData = 0x4,
    kDmaTxGpData = 0x8,
    kDmaRxDgram = 0x10,
    kDmaTxDgram = 0x20,
    kDmaTxZDgram = 0x40,
    kDmaZDgramEnd = 0x80,
    kDmaRxStreamPiece = 0x100,
    kDmaTxStreamPiece = 0x200,
    kDmaRxStreamLast = 0x400,
    kDmaTxStreamLast = 0x800,
    kDmaMarker = 0x1000,
};

// Declared ahead because the handler interface and the event refer to each other.
struct IioDmaEvent;

// The completion callback of a transfer. The transport and the IIO manager both implement it, and
// the event names the one to call, so the DMA manager need not know whose transfer it ran.
class DmaEventHandler {
public:
    virtual ~DmaEventHandler() {}
    virtual void dmaFinished(IioDmaEvent *event) = 0;
};

struct IioDmaEvent : QueueEntry {
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    uint32_t peripheralAddress = 0;
    Packet *packet = nullptr;
    uint16_t kind = 0;
    uint16_t entryIndex = 0;
    uint32_t extra = 0;
    // Must outlive the transfer, since dmaFinished is called through this pointer after the
    // request was submitted.
    DmaEventHandler *handler = nullptr;
    // Free for the requester's use. dmaGetEvent has no parameter for it, unlike extra.
    uint32_t context = 0;
};

// The 24-byte record of one DMA entry, as the driver takes it.
struct DmaSetupRecord {
    uint32_t entry;
    uint32_t event;
    uint32_t peripheral;
    uint32_t card;
    uint32_t length;
    // Holds the 16-bit kind of an event widened to a word, which keeps the record at six equal
    // words with no padding.
    uint32_t kind;
};
// The record crosses into the driver as raw memory, so both sides must agree on its size.
static_assert(sizeof(DmaSetupRecord) == 24, "DMA setup record is 24 bytes");

struct ZvkbpAllocRecord {
    uint32_t size;
    uint32_t physical;
    uint32_t unused;
    uint32_t flag;
};
static_assert(sizeof(ZvkbpAllocRecord) == 16, "allocation record is 16 bytes");

// What the transport and the backplane task need of the IIO manager (iioMgr.h).
class IioPacketSink {
public:
    // Lets this header work with the IIO manager without including iioMgr.h, which itself includes
    // this header.
    virtual ~IioPacketSink() {}
    virtual void iioProcessIncomingPacket(Packet *packet) = 0;
    virtual void iioServiceChannels() = 0;
    // Kept in the interface so that the transport and the DMA manager can see it through their
    // iioMgr pointers.
    int shutdownRequest = 0;
};

class EioDmaMgr;

// ---------------------------------------------------------------- hardware

class EioHardware {
public:
    explicit EioHardware(ORB *regs);
    virtual ~EioHardware() {}
    // The hardware accesses are virtual so that the driver form can replace direct use of the
    // registers with control codes. Code above this layer should use these methods and not pRegs.
    virtual void transKickOffDMA();
    virtual void generateInterrupt();
    virtual uint32_t getPeripheralToCardQueueBaseAddress();
    virtual uint32_t getCardToPeripheralQueueBaseAddress();
    virtual uint32_t getQueuePositionSize();
    virtual void transIncrementHeartbeat();
    virtual uint16_t getCardTask();
    virtual void setCardTask(uint16_t value);
    virtual uint16_t getCardStatus();
    virtual void setCardStatus(uint16_t value);
    // Takes 16 bits, so a wider code loses its upper half on the way in: 0x00012345 arrives as
    // 0x2345.
    virtual void setCardError(uint16_t value);
    virtual uint16_t getPeripheralError();
    virtual void initializeCRB(bool all);
    virtual uint32_t getOffsetRegister();
    virtual void setOffsetRegister();
    virtual void IncCardProducerIndex();
    virtual void IncCardConsumerIndex();
    // Reads the card's own working index, not the word in the CRB. The two have separate increment
    // calls and can differ while packets are under way.
    virtual uint16_t getTransCardProducerIndex();
    virtual uint16_t getTransCardConsumerIndex();
    virtual void *zvkbpMalloc(uint32_t size);
    virtual void IncTransCardConsumerIndex();
    virtual void IncTransCardProducerIndex();
    virtual int modTestHw(int indent, char *buffer);
    virtual uint32_t transPacketsPending();
    virtual void setControl(uint16_t value);
    virtual void setInitLow(uint16_t value);
    virtual void setInitHigh(uint16_t value);
    virtual void setEntryCount(uint16_t value);

protected:
    uint32_t positions();
    ORB *pRegs;
    // Working copies of the card's two queue indices, starting at 0 and held apart from the CRB
    // words the peripheral sees.
    uint16_t transCardProducerIndex = 0;
    uint16_t transCardConsumerIndex = 0;
};

// ---------------------------------------------------------------- transport

class EioTransport : public DmaEventHandler, public EioHardware {
public:
    explicit EioTransport(ORB *regs);
    ~EioTransport() override;

    void dmaFinished(IioDmaEvent *event) override;
    // The transport and the DMA manager point at each other, so both are built first and linked
    // afterwards. Until this and setIioMgrPtr have run, the pointers are null and the transport
    // must not be serviced.
    void setDmaMgrPtr(EioDmaMgr *mgr) { dmaMgr = mgr; }
    void setIioMgrPtr(IioPacketSink *mgr) { iioMgr = mgr; }
    IioPacketSink *getIioMgr() { return iioMgr; }

    uint8_t *getWriteBuffer(Packet *packet);
    void freeWriteBuffer(uint8_t *buffer);
    // Zero-copy chains over write buffers: one 1460-byte segment, and one more at the end.
    ZBUF_ID getWriteZbuffer();
    ZBUF_SEG addWriteZbufferSegment(ZBUF_ID zbuf);
    virtual void serviceTransport();
    virtual void transportInit();
    void transSendPacket(Packet *packet);
    void transReceivePacket();
    // Takes the header as const, so the caller's packet is not altered and stays the caller's to
    // hand back.
    void sendPhantomSyncEojAck(const iioPktHdrType *header);
    void modTest() {}

    uint32_t getMinWriteSize() { return 16; }
    // Matches the zero-copy segment size above and the default readSize and segmentSize of a
    // StreamChannel; change them together.
    uint32_t getWriteBufferSize() { return 1460; }
    uint32_t getNumberOfPrintChannels() { return 9; }
    const char *getChannelName(int n);
    const char *getExtChannelName(int n);
    // Channel 4 satisfies both this and channelIsAtalk1, while channel 5 satisfies only this one.
    bool channelIsApple(int n) { return n == 4 || n == 5; }
    bool channelIsAtalk1(int n) { return n == 4; }
    bool channelIsNovell(int n) { return n == 1; }
    // By the rules of BpKeyDef::when, a data store registered for type 3 leaves out the keys
    // marked 2 (types 2 or 6) and those marked 6.
    int getBackplaneType() { return 3; }

    bool bufFree(uint8_t *buffer) { return dgramPool.bufFree(buffer); }
    DgramPool &getDgramPool() { return dgramPool; }
    void sendPhantomTestPacket(uint8_t, uint8_t, uint8_t) {}
    void interceptPhantomTestPacket() {}

    // Pairs with recyclePacket: a packet that is not given back there is lost to the free queue.
    Packet *takePacket();
    GpData *takeGpData();
    void recyclePacket(Packet *packet);

    // Counters of the pools (tests and reports).
    int freePacketCount() const { return freePackQ.count; }
    // The two packet counters are static and add up over all transports, whereas writeBuffersMade
    // belongs to one transport.
    static uint32_t packetsFromPool;
    static uint32_t packetsMade;
    uint32_t writeBuffersMade = 0;

protected:
    void receivePacketCompletion(Packet *packet);
    void receiveGpData(Packet *packet);
    void sendPacketCompletion(Packet *packet);
    void handToIio(Packet *packet);

    DgramPool dgramPool;
    EioDmaMgr *dmaMgr = nullptr;
    IioPacketSink *iioMgr = nullptr;
    QueueTemplate<Packet> freePackQ{"Transport FreePackQ"};
    QueueTemplate<GpData> freeGpQ{"Transport FreeGPQ"};
    QueueTemplate<IioWbd> buffQ{"Transport BuffQ"};
    QueueTemplate<IioWbd> freeWbdQ{"Transport FreeWbdQ"};
};

// ---------------------------------------------------------------- DMA manager

class EioDmaMgr {
public:
    EioDmaMgr();
    virtual ~EioDmaMgr();
    virtual void BpTask();
    virtual void dmaInitHw();
    virtual void dmaFlushQs();
    virtual void dmaServiceQs();
    virtual void dmaFreeEvent(IioDmaEvent *event);
    virtual void dmaSubmitReq(IioDmaEvent *event);
    void setTransPtr(EioTransport *t) { transport = t; }
    void setDgMapPtr(void *map) { dgMap = map; }
    void setIioPtr(IioPacketSink *m) { iioMgr = m; }
    // Supplies an event already filled with the transfer's data; it does nothing until
    // dmaSubmitReq gets it. The handler and packet are passed as bare pointers and must stay valid
    // until completion.
    virtual IioDmaEvent *dmaGetEvent(uint8_t *buffer, uint32_t peripheral, uint32_t length, DmaEventHandler *handler,
                                     uint16_t kind, Packet *packet, uint32_t extra);
    virtual void giveSem();
    // Empty here; the driver form overrides it and passes the call to the driver.
    virtual void hookAndEnableIntr() {}
    virtual int hwActive(int index);
    // The base form ignores the record. Only an override, such as the driver form's, gives it an
    // effect.
    virtual void setupDmaEntry(DmaSetupRecord *record) { (void)record; }
    virtual int takeSem(int ticks);
    // Null in the base form until CreatePendingSem has run.
    virtual SEM_ID getSem() { return pendingSem; }
    // Virtual, so a derived form must call it from its own constructor: called from the base
    // constructor it would not reach the override.
    virtual void CreatePendingSem();
    virtual void CreateDmaEntryList();
    virtual uint32_t getDmaEntryList();

    // One pass of the backplane task's loop after the wait (tests drive it directly).
    void servicePass();
    uint32_t nextEntryIndex() const { return entryIndex; }
    int waitingCount() const { return waitingQ.count; }
    int inProgressCount() const { return inProgQ.count; }
    int freeCount() const { return freeQ.count; }

protected:
    void dmaStart();

    SEM_ID pendingSem = nullptr;
    int toStart = 0;
    uint32_t entryIndex = 0;
    // An event's link allows it on just one of these three queues at a time, so their counts never
    // include the same event twice.
    QueueTemplate<IioDmaEvent> waitingQ{"EioDmaMgr Waiting"};
    QueueTemplate<IioDmaEvent> inProgQ{"EioDmaMgr InProgQ"};
    QueueTemplate<IioDmaEvent> freeQ{"EioDmaMgr FreeQ"};
    EioTransport *transport = nullptr;
    IioPacketSink *iioMgr = nullptr;
    uint8_t *entryList = nullptr;
    // Untyped because the datagram map is declared in iioDgram.h, which includes this header.
    // Whoever uses it must cast back to the type that setDgMapPtr was given.
    void *dgMap = nullptr;
};

// ---------------------------------------------------------------- driver form

constexpr int kZvkbpBase = 5678;
// As large as one datagram buffer of DgramPool. If those buffers grow, look at this size too.
constexpr uint32_t kBounceSize = 8192;

class EioXportDriverIface : public EioTransport {
public:
    EioXportDriverIface();
    ~EioXportDriverIface() override;
    // Separate from the constructor so that a failure can be returned to the caller. The handle is
    // -1 before it.
    int open();

    void transKickOffDMA() override;
    uint32_t getPeripheralToCardQueueBaseAddress() override;
    uint32_t getCardToPeripheralQueueBaseAddress() override;
    uint32_t getQueuePositionSize() override;
    void transIncrementHeartbeat() override;
    uint16_t getCardTask() override;
    void setCardTask(uint16_t value) override;
    uint16_t getCardStatus() override;
    void setCardStatus(uint16_t value) override;
    void setCardError(uint16_t value) override;
    uint16_t getPeripheralError() override;
    void initializeCRB(bool all) override;
    uint32_t getOffsetRegister() override;
    void setOffsetRegister() override;
    void IncCardProducerIndex() override;
    void IncCardConsumerIndex() override;
    uint16_t getTransCardProducerIndex() override;
    uint16_t getTransCardConsumerIndex() override;
    void *zvkbpMalloc(uint32_t size) override;
    void IncTransCardConsumerIndex() override;
    void IncTransCardProducerIndex() override;
    // Answers 0 without asking the driver and leaves the buffer untouched.
    int modTestHw(int, char *) override { return 0; }
    uint32_t transPacketsPending() override;
    void setControl(uint16_t value) override;
    void setInitLow(uint16_t value) override;
    void setInitHigh(uint16_t value) override;
    void setEntryCount(uint16_t value) override;
    void transportInit() override;

    // Operations the DMA manager forwards here.
    void createPendingSem();
    // Not virtual and not part of EioTransport, so these operations are reachable only through a
    // pointer of this class. That is why the DMA manager below keeps one.
    int takeSem(int ticks);
    void giveSem();
    int getSem();
    void createDmaEntryList();
    uint32_t getDmaEntryList();
    int hwActive(int index);
    void setupDmaEntry(DmaSetupRecord *record);
    void hookAndEnableIntr();

    int driverHandle() const { return handle; }
    // Control codes that failed so far.
    uint32_t failures = 0;

private:
    // One control code with a word of the caller's (cleared first); a failure gives 0.
    uint32_t call(int code);
    // With call, a failed code and a register that really reads 0 look the same; the failures
    // counter tells them apart.
    int callWith(int code, void *argument);
    int callValue(int code, uint32_t value);

    // -1 means the driver is not open.
    int handle = -1;
    uint32_t mappingHandle = 0;
    uint8_t *bounce = nullptr;
};

// An adapter: it keeps the queues and the service loop of EioDmaMgr but sends semaphore, interrupt
// and DMA entry operations to the transport object, which owns the driver handle.
class EioXportIfaceDmaMgr : public EioDmaMgr {
public:
    // The transport must not be null, as the constructor already calls through it. xport is set in
    // the initializer list because CreatePendingSem in the body needs it.
    explicit EioXportIfaceDmaMgr(EioXportDriverIface *t) : xport(t)
    {
        // The same object under its base type, for the inherited code. setTransPtr changes only
        // this pointer and leaves xport as it was.
        transport = t;
        // Reaches the override below because this class's constructor is the one running. A class
        // derived from this one would not get its own override called here.
        CreatePendingSem();
    }
    void giveSem() override { xport->giveSem(); }
    void hookAndEnableIntr() override { xport->hookAndEnableIntr(); }
    int hwActive(int index) override { return xport->hwActive(index); }
    void setupDmaEntry(DmaSetupRecord *record) override { xport->setupDmaEntry(record); }
    int takeSem(int ticks) override { return xport->takeSem(ticks); }
    // The driver names its semaphore by an int, which is widened to pointer size before the cast.
    // The result is a handle, not an address to read through, and the inherited pendingSem stays
    // null in this form.
    SEM_ID getSem() override { return (SEM_ID)(intptr_t)xport->getSem(); }
    void CreatePendingSem() override { xport->createPendingSem(); }
    void CreateDmaEntryList() override { xport->createDmaEntryList(); }
    uint32_t getDmaEntryList() override { return xport->getDmaEntryList(); }

private:
    // Not owned: nothing here deletes it, so the transport has to outlive this manager.
    EioXportDriverIface *xport;
};

// Globals through which code without an object at hand, such as the C entry points below, can
// reach the transport and the DMA manager.
extern EioXportDriverIface *TransportPtr;
extern EioDmaMgr *DmaMgrPtr;

extern "C" {
int eioInit(int unused);
// The unused int gives it the shape of a task entry point, which receives an argument.
int EioBpTask(int unused);
void EioIncrementHeartbeat(int unused);
// Takes void * so that C code can hand a buffer back without knowing the transport class.
void EioFreeWriteBuffer(void *buffer);
int eioHandleException(uint32_t code, int kind);
int EioInterruptBpTask(void);
int eioSendPacket(int a, int b, int c);
}

#endif
