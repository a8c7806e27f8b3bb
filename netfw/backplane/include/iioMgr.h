/*
 * The IIO manager: the card's end of the packet protocol with the printer. It receives every
 * packet the transport brings, answers the printer's requests (PGP, type 2), keeps the empty
 * packets the printer lends for the card's own requests (CGP, type 3) and registers the
 * channels with the channel device once the first one arrives.
 */
#ifndef IIO_MGR_H
#define IIO_MGR_H

#include <stdint.h>

#include "eio.h"
#include "iioPkt.h"
#include "vude.h"
#include "vslBytes.h"

constexpr int kStreamSlots = 97;

// One job on a stream channel: its read Irps waiting for back-channel data.
struct JobEvent : QueueEntry {
    IrpQueue irpQ{"Job Irp Write Queue"};
    uint32_t jobId = 0;
    uint32_t spare = 0;
    uint8_t closedByApp = 0;
    uint8_t printerEojSeen = 0;
    uint8_t jobType = 0;
    uint8_t jobInfo[32] = {};
};

typedef QueueTemplate<Packet> PacketQueue;
typedef QueueTemplate<JobEvent> JobEventQueue;

// The job records of one channel by job id (29 buckets).
class JobEventMap {
public:
    JobEvent *find(uint32_t jobId);
    void add(JobEvent *job);
    bool remove(JobEvent *job);
    JobEvent *first();
    bool empty() const { return count == 0; }
    template <class F> void forEach(F f)
    {
        for (JobEvent *b : buckets)
            for (JobEvent *j = b; j != nullptr;) {
                JobEvent *n = static_cast<JobEvent *>(j->next);
                f(j);
                j = n;
            }
    }
    int size() const { return count; }

private:
    // Kept in order of addition within a bucket; first() is the oldest of all.
    JobEvent *buckets[29] = {};
    uint32_t order = 0;
    int count = 0;
};

// A mapped stream channel.
struct StreamChannel {
    uint16_t number = 0;
    uint16_t requested = 0;
    char name[16] = {};
    char descriptor[256] = {};
    uint32_t writeSize = 0;
    uint32_t maxWriteSize = 0;
    uint8_t busy = 0;

    uint8_t jobType = 0;
    uint16_t activity = 0;
    uint16_t timerTicks = 0;
    uint16_t writeTimerHold = 0;
    uint32_t currentJobId = 0;
    uint32_t readSize = 1460;
    uint32_t segmentSize = 1460;
    uint32_t jobsOpened = 0, closes = 0, printerEojs = 0, jobsFreedAtClose = 0, eojResetsSent = 0;
    uint32_t readIdle = 0, readIdleMax = 0;
    uint8_t waitingEojAck = 0;
    uint8_t jobStarted = 0;
    uint8_t coalescing = 0;
    uint32_t coalesceThreshold = 511;
    PacketQueue readPackets{"IioMgr Iio Read Queue"};
    IrpQueue irpQ{"IioMgr Irp Read Queue"};
    PacketQueue writePackets{"IioMgr Iio Write Queue"};
    JobEventMap jobs;
    Irp *parkedOpen = nullptr;
    uint8_t flushAckWait = 0;
    uint8_t flushAcked = 0;
};

// One piece of deferred work for the backplane task.
struct IioMgrEvent : QueueEntry {
    uint32_t kind = 0;
    uint32_t handlerId = 0;
    uint32_t argument = 0;
    Irp *irp = nullptr;
    Irp *irp2 = nullptr;
};

typedef QueueTemplate<IioMgrEvent> IioMgrEventQueue;

class IioMgr : public DmaEventHandler, public Backplane, public IioPacketSink {
public:
    explicit IioMgr(Vude *device);
    ~IioMgr() override;

    void dmaFinished(IioDmaEvent *event) override;
    int modTest() override { return 0; }
    Irp *handleIrp(Irp *irp) override;
    int dump() override { return 0; }

    void iioProcessIncomingPacket(Packet *packet) override;
    void iioServiceChannels() override;
    void sendPacketToTransport(Packet *packet);

    // Printer requests.
    void iioProcessPgpReq(Packet *packet);
    void iioProcessPgpAllocatedMemoryReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpAsciiStatusReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpAsyncPeriphStatusReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpChannelDescReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpChannelMappingReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpIdentifyReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpReclaimPacketsReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpSetCardConfigReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpSetNLSReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpIoDescReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpIoControlReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpJobInformationReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpPeripheralEventReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpJobStatusReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpPeripheralDataChange(Packet *packet, const IioRequest &r);

    // Card requests: the lent packets and the registration step of the first one.
    void iioProcessCgpResp(Packet *packet);
    void iioReturnCgpPackets();
    void iioRegisterChannels();
    void iioRegisterStreamChannels();
    void iioRegisterMappedChannels();
    void iioProcessStreamReset(uint32_t channel);

    uint32_t iioGetApsDataManagerKey(uint32_t index);

    // Stream channels: print data into the printer's read packets (iioStream.cpp).
    Irp *handleStreamIrp(Irp *irp, uint32_t channel);
    void iioServiceStreamChannels(IioMgrEvent *event);
    void iioProcessReadReq(Packet *packet);
    void iioServiceReadQueue(StreamChannel *s);
    void iioServiceReadQueueBuff(StreamChannel *s);
    void iioServiceReadQueueZbuf(StreamChannel *s);
    void iioProcessReadTimer();
    void iioProcessStreamFlush(StreamChannel *s, Irp *close);
    void iioReturnReadPackets(uint32_t channel, uint32_t second, bool empty);
    void iioReturnWritePackets(uint32_t channel, uint32_t second, bool flag);
    static uint8_t getActionRequired(const Irp *irp);
    static uint8_t getDataError(const Irp *irp);
    JobEvent *getJobEvent();
    void freeJobEvent(JobEvent *job);
    int iioPrintException(const char *text, uint32_t length, uint16_t channel, bool endOfJob);

    // The back channel: the printer's write packets into the applications' reads
    // (iioBackChannel.cpp).
    void iioProcessWriteReq(Packet *packet);
    void iioServiceWriteQueue(StreamChannel *s, IrpQueue *irps);
    void iioServiceWriteQueueBuff(StreamChannel *s, IrpQueue *irps, PacketQueue *packets);
    void iioServiceWriteQueueZbuf(StreamChannel *s, IrpQueue *irps, PacketQueue *packets);
    void iioServiceWriteQueueZbufCoalesce(StreamChannel *s, IrpQueue *irps, PacketQueue *packets);
    void iioServiceWriteCrcPacket(Packet *packet);
    void iioProcessWriteTimer();
    bool iioWriteQueueContainsEojAck(StreamChannel *s, uint32_t jobId);
    static uint32_t getIrpStatus(const iioPktHdrType *header);
    bool isWriteChannelDataPending(uint32_t channel) const;
    void setWriteChannelDataPendingFlag(uint32_t channel);
    void resetWriteChannelDataPendingFlag(uint32_t channel);
    uint32_t getNextWriteChannelWithDataPending(uint32_t channel) const;

    // Events for the backplane task.
    IioMgrEvent *getIioMgrEvent();
    void sendIioMgrEvent(IioMgrEvent *event);
    void freeIioMgrEvent(IioMgrEvent *event);
    void iioServiceEvents(IioMgrEventQueue *queue);
    void iioHandleResponse(Irp *irp) { Backplane::handleResponse(irp); }
    void sendDmaEvent(Irp *irp, IioDmaEvent *event);
    void iioStreamDmaComplete(IioDmaEvent *event);
    void returnUntaken(Packet *packet);

    // Timers: the routines set these and wake the backplane task.
    bool readTimerDue = false;
    bool writeTimerDue = false;
    // Tests drive the timers themselves: the watchdogs then only re-arm.
    bool timersFromWatchdogs = true;
    void startTimers();
    bool jobActive = false;
    uint32_t lastEojAckTick = 0;
    uint16_t protocolVersion() const { return getLe16(identify + 2); }
    uint32_t jobEventsMade = 0;

    // What the requests left (tests and reports).
    bool featureFlag(int n) const { return n >= 1 && n <= 3 ? feature[n - 1] : false; }
    const uint8_t *identifyBlock() const { return identify; }
    StreamChannel *stream(uint32_t n) { return n < kStreamSlots ? streams[n] : nullptr; }
    uint32_t registrationState() const { return regState; }
    uint32_t menuRegistrationsLeft() const { return menuRegsLeft; }
    uint32_t menuRegistrationLevel() const { return menuLevel; }
    int cgpCount() const { return cgpQ.count; }
    bool crcParsing = false;

private:
    void answer(Packet *packet, uint8_t status, uint32_t length);
    uint8_t *payloadOf(Packet *packet);
    StreamChannel *makeStream(uint32_t number, const char *name);
    void countReset(uint32_t channel);

    EioXportDriverIface *transport = nullptr;
    EioDmaMgr *dmaMgr = nullptr;
    QueueTemplate<Packet> pgpQ{"IioMgr IioPgpQ"};
    QueueTemplate<Packet> cgpQ{"IioMgr IioCgpQ"};
    StreamChannel *streams[kStreamSlots] = {};
    uint32_t bindings[7] = {};
    bool streamsRegistered = false;
    bool feature[3] = {};
    bool peripheralDataSeen = false;
    uint8_t numStreamsRegistered = 0;
    uint8_t identify[32] = {};
    uint8_t statusBytes[20] = {};
    uint32_t startTick = 0;
    uint32_t regState = 0;
    uint32_t configRegsLeft = 1;
    uint32_t menuRegsLeft = 4;
    uint32_t menuLevel = 5;
    IioMgrEventQueue actQ{"IioMgr ActQ"};
    IioMgrEventQueue resQ{"IioMgr ResQ"};
    IioMgrEventQueue freeEvQ{"IioMgr FreeQ"};
    JobEventQueue jobFreeQ{"Job Event FreeQ"};
    uint32_t pendingBits[5] = {};
    uint32_t reportChannel = 0;
};

extern IioMgr *IioMgrPtr;

extern "C" {
int BpInit(void);
int iioInit(void);
int iioSemGive(void);
int pruiActv(void);
void IioReadTimer(int);
void IioWriteTimer(int);
}

#endif
