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

constexpr int kStreamSlots = 97;

// A mapped stream channel (the data path of the channel is built on this record).
struct StreamChannel {
    uint16_t number = 0;
    uint16_t requested = 0;
    char name[16] = {};
    char descriptor[256] = {};
    uint32_t writeSize = 0;
    uint32_t maxWriteSize = 0;
    uint8_t busy = 0;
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

    // Card requests: the lent packets and the registration step of the first one.
    void iioProcessCgpResp(Packet *packet);
    void iioReturnCgpPackets();
    void iioRegisterChannels();
    void iioRegisterStreamChannels();
    void iioRegisterMappedChannels();
    void iioProcessStreamReset(uint32_t channel);

    uint32_t iioGetApsDataManagerKey(uint32_t index);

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
};

extern IioMgr *IioMgrPtr;

extern "C" {
int BpInit(void);
int iioInit(void);
int iioSemGive(void);
int pruiActv(void);
}

#endif
