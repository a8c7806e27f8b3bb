/*
 * The IIO manager: the card's end of the packet protocol with the printer. It receives every
 * packet the transport brings, answers the printer's requests (PGP, type 2), keeps the empty
 * packets the printer lends for the card's own requests (CGP, type 3), registers the channels
 * with the channel device once the first one arrives and then the card with the printer
 * (configuration pages, menus), and serves every channel of "/dev/vude": stream channels
 * (iioStream.cpp, iioBackChannel.cpp), datagram channels (iioDgram.cpp), card events,
 * notifications, the menu and configuration-page channels (iioCgp.cpp) and the lookup,
 * generic and scan channels (iioMapped.cpp). Everything that sends a packet runs in the
 * backplane task "tBpTask"; channel operations arrive as Irps in the calling task.
 */
#ifndef IIO_MGR_H
#define IIO_MGR_H

#include <stdint.h>

#include "eio.h"
#include "iioDgram.h"
#include "iioPkt.h"
#include "vslList.h"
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

// Statuses the IIO manager puts into the Irps it ends.
enum : uint32_t {
    kIioStatusEojAck = 0x031FAAA1,
    kIioStatusNoEvent = 0x031FAAA4, // card events and notifications: no record, no such event
    kIioStatusReset = 0x031FAAA5,
    kIioStatusNoName = 0x031FAAA7, // "lookupByName": no stream channel carries the name
    kIioStatusNoNumber = 0x031FAAA8, // "lookupById": no such stream channel
    kIioStatusUnbound = 0x031FAAAB, // a generic or scan channel that is unbound or unsuitable
    kIioStatusUnsupported = 0x031FAAB5, // card events and notifications: another code or kind
    kIioStatusBadAnswer = 0x031FAAB6, // a menu or configuration answer that does not fit
    kIioStatusTooLarge = 0x031FAAB7, // a datagram larger than the printer's buffer for it
};

// One card event: sent to the printer, it waits on the card event list for the printer's
// answer (kinds 0 to 2 the peripheral event request, 3 to 5 the CGP answer).
struct CardEvent : ListEntry {
    CardEvent(uint32_t id, uint32_t kind, const char *text);
    uint32_t eventId;
    uint32_t kind;
    char text[256];
    bool update = false; // an update of the listed event with this id, not an event itself
};

// One data-change notification, deleted once sent.
struct CardNotification : ListEntry {
    CardNotification(uint32_t kind, const uint8_t *data, uint32_t length);
    uint32_t kind;
    uint32_t flag; // 1 for kind 1, 0 for kind 2
    uint32_t length;
    uint8_t data[256];
};

class CardEventList : public List {
public:
    CardEventList() : List("Card Event List") {}
    CardEvent *find(uint32_t eventId);
    int count() { return getCount(); }
};

// The menu or configuration-page channel: requests waiting for a reader, requests handed to
// one and waiting for the answer, reads waiting for a request.
struct IioMenuChannel {
    IioMenuChannel(const char *requests, const char *replies, const char *reads)
        : requestQ(requests), replyQ(replies), readQ(reads)
    {}
    PacketQueue requestQ;
    PacketQueue replyQ;
    IrpQueue readQ;
};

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
    void iioProcessPgpMenuDataReq(Packet *packet, const IioRequest &r);
    void iioProcessPgpConfigPageDataReq(Packet *packet, const IioRequest &r);

    // Card requests and the lent packets (iioCgp.cpp).
    void iioProcessCgpResp(Packet *packet);
    void iioReturnCgpPackets();
    void iioSendCgpConfigPageRegistration();
    void iioSendCgpMenuRegistration(uint32_t level);
    int iioSendCgpRestartReq();
    int iioSendCgpRetrieveCshReq();
    int iioSendCgpCardEventReq(CardEvent *event);
    int iioSendCgpCardDataChangeReq(CardNotification *notification);
    void iioProcessCgpRestartResp(Packet *packet);
    void iioProcessCgpRetrieveCSHResp(Packet *packet);
    void iioProcessCgpCardEventResp(Packet *packet);
    void iioProcessCgpCardDataChangeResp(Packet *packet);
    Irp *handleEventIrp(Irp *irp, uint32_t handlerId);
    Irp *handleNotificationIrp(Irp *irp, uint32_t handlerId);
    Irp *handleMenuIrp(Irp *irp, uint32_t handlerId);
    Irp *handleConfigIrp(Irp *irp, uint32_t handlerId);
    void iioServiceMappedEvent(IioMgrEvent *event);
    void iioServiceCardEvent(IioMgrEvent *event);
    void iioServiceCardNotification(IioMgrEvent *event);
    void iioServiceMenuEvent(IioMgrEvent *event);
    void iioServiceConfigEvent(IioMgrEvent *event);

    // Channel registration.
    void iioRegisterChannels();
    void iioRegisterStreamChannels();
    void iioRegisterMappedChannels();
    void iioRegisterDatagramChannels();
    void iioProcessStreamReset(uint32_t channel);

    uint32_t iioGetApsDataManagerKey(uint32_t index);

    // Mapped channels: lookups, generic and scan (iioMapped.cpp).
    Irp *handleMappedIrp(Irp *irp, uint32_t handlerId);
    Irp *handleLookupByNameIrp(Irp *irp, uint32_t handlerId);
    Irp *handleLookupByIdIrp(Irp *irp, uint32_t handlerId);
    Irp *handleGenericIrp(Irp *irp, uint32_t handlerId);
    Irp *handleScanIrp(Irp *irp, uint32_t handlerId);

    // Datagram channels (iioDgram.cpp).
    Irp *handleDatagramIrp(Irp *irp, uint32_t handlerId);
    void iioServiceDatagramEvent(IioMgrEvent *event);
    void iioProcessDatagramPacket(Packet *packet);
    void iioServiceDatagramChannel(DgramChannel *channel);
    void iioServiceDatagramRead(DgramChannel *channel);
    void iioServiceDatagramWriteNormal(DgramChannel *channel, Irp *irp, Packet *credit);
    void iioServiceDatagramWriteZbuf(DgramChannel *channel, Irp *irp, Packet *credit);
    void iioFinishDatagramData(Packet *packet);
    void iioReclaimDatagrams(uint32_t number, uint8_t type);
    void iioDatagramDmaComplete(uint32_t kind, Irp *irp, Packet *packet);
    void freeDatagramBuffer(uint8_t *buffer);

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

    // Shutdown (1) and restart (2), run in the backplane task; do not return.
    void iioShutdown(uint32_t kind);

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
    bool irpTrace = false;
    bool iioTrace = false;

    // What the requests left (tests and reports).
    bool featureFlag(int n) const { return n >= 1 && n <= 3 ? feature[n - 1] : false; }
    const uint8_t *identifyBlock() const { return identify; }
    StreamChannel *stream(uint32_t n) { return n < kStreamSlots ? streams[n] : nullptr; }
    uint32_t registrationState() const { return regState; }
    uint32_t menuRegistrationsLeft() const { return menuRegsLeft; }
    uint32_t menuRegistrationLevel() const { return menuLevel; }
    uint32_t configRegistrationsLeft() const { return configRegsLeft; }
    int cgpCount() const { return cgpQ.count; }
    bool crcParsing = false;
    DgramMap *dgramMap() { return dgMap; }
    uint32_t binding(int slot) const { return slot >= 0 && slot < 7 ? bindings[slot] : 0; }
    CardEventList &cardEvents() { return cardEventList; }
    // Counts for the teardown checks of tests: packets and events the manager holds, events
    // made, Irps it keeps.
    struct Held {
        int packets;
        int eventsMade;
        int eventsFree;
        int irps;
        int cardEvents;
        int pendingDatagramReads;
    };
    Held held();
    int pendingDatagramReads() const { return pendingDgReadQ.count; }
    uint32_t datagramIdlePasses = 0;
    uint32_t datagramsDropped = 0;

private:
    void answer(Packet *packet, uint8_t status, uint32_t length);
    uint8_t *payloadOf(Packet *packet);
    StreamChannel *makeStream(uint32_t number, const char *name);
    void countReset(uint32_t channel);
    DgramChannel *makeDatagramChannel(uint32_t handlerId, uint32_t maxSize);
    void registerDatagramChannel(DgramChannel *c);
    void postDatagramEvent(DgramChannel *c, uint32_t kind, Irp *irp, bool always);
    void drainPendingDatagramReads();
    void returnPgpPackets();
    Packet *takeCgpPacket();
    void keepCgpPacket(Packet *packet);
    void registrationStage2();
    bool sendCardEventIrp(Irp *irp);
    bool sendNotificationIrp(Irp *irp);
    void serveWaitingCardRequests();
    void answerWithStatus(Irp *irp, uint32_t status);
    Irp *handleMenuOrConfigIrp(Irp *irp, uint32_t handlerId, IioMenuChannel &channel);
    void serviceMenuOrConfigEvent(IioMgrEvent *event, IioMenuChannel &channel);
    void menuOrConfigRequest(Packet *packet, const IioRequest &r, IioMenuChannel &channel, bool menu);
    void handMenuRequestToRead(Packet *packet, Irp *read, IioMenuChannel &channel);
    void answerKeptReads(IrpQueue &reads);
    Irp *handleBoundIrp(Irp *irp, int slot);
    void unregisterAll();
    void answerAllIrps(uint32_t status);

    EioXportDriverIface *transport = nullptr;
    EioDmaMgr *dmaMgr = nullptr;
    DgramMap *dgMap = nullptr;
    QueueTemplate<Packet> pgpQ{"IioMgr IioPgpQ"};
    QueueTemplate<Packet> cgpQ{"IioMgr IioCgpQ"};
    IioMenuChannel menu{"IioMgr IioMenuReqQ", "IioMgr IioMenuReplyQ", "IioMgr IrpMenuQ"};
    IioMenuChannel config{"IioMgr IioConfReqQ", "IioMgr IioConfReplyQ", "IioMgr IrpConfigQ"};
    IrpQueue lookupQ{"IioMgr IrpLookupQ"};
    IrpQueue revLookupQ{"IioMgr IrpRevLookupQ"};
    StreamChannel *streams[kStreamSlots] = {};
    uint32_t bindings[7] = {};
    bool streamsRegistered = false;
    bool datagramsRegistered = false;
    bool mappedRegistered = false;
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
    IioMgrEventQueue pendingDgReadQ{"IioMgr Pending Datagram Read Buffer Events"};
    JobEventQueue jobFreeQ{"Job Event FreeQ"};
    CardEventList cardEventList;
    IrpQueue eventIrpQ{"IioMgr pIrpEventQ"};
    IrpQueue eventReadQ{"IioMgr pIrpEventRespQ"};
    IrpQueue notificationIrpQ{"IioMgr pIrpNotificationQ"};
    IrpQueue notificationReadQ{"IioMgr pIrpNotificationRespQ"};
    uint32_t pendingBits[5] = {};
    uint32_t reportChannel = 0;
    int eventsMade = 0;
};

extern IioMgr *IioMgrPtr;

extern "C" {
/* Brings the backplane up; at the end it runs the entry set by BpSetProtocolReadyEntry (the
 * printer-UI application's start) and returns its result, 0 without one. */
int BpInit(void);
void BpSetProtocolReadyEntry(int (*entry)(void));
int iioInit(void);
int iioSemGive(void);
int iioShutdown(int kind);
void IioReadTimer(int);
void IioWriteTimer(int);
void IioFreeDatagramBuffer(void *buffer);
int iioGetBackchannelCrcParsing(void);
int iioSetBackchannelCrcParsing(int on);
int iioEnableTracing(void);
int iioDisableTracing(void);
int iioSetEnableIrpTrace(int on);
int iioGetEnableIrpTrace(void);
int iioSetEnableIioTrace(int on);
int iioGetEnableIioTrace(void);
int iioModTest(void);
int iioModTestChannels(void);
int iioShow(void);
int BpShow(void);
int iioShowStreamInfo(void);
int iioShowDgFlex(int n);
int iioShowDgInfo(void);
int hdump(void);
int vudeModTest(void);
int IioFreeTestBuffer(void);
}

#endif
