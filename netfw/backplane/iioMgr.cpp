// The IIO manager: packets from the printer, its requests, and the channel registration.
#include "iioMgr.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <vector>

#include "bpData.h"
#include "dmLib.h"
#include "eioInternal.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nls.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys33.h"
#include "dmKeys47.h"
#include "dmKeys60.h"
#include "vslBytes.h"
#include "vslTaskLib.h"

// Runs the card's side of the exchange with the printer. Incoming packets enter at
// iioProcessIncomingPacket; a PGP request is parsed once, handed to the handler for its code, and
// goes back in the same packet through answer(). Irps from the channel device enter at handleIrp
// and are split by the top four bits of the handler id. Mapping requests create the channel
// records that iioRegisterChannels later publishes under their names. The shutdown undoes this in
// order: packets back, Irps answered, channels unregistered, objects deleted. The C functions at
// the end reach the manager through IioMgrPtr, which is null before construction and after
// destruction.
IioMgr *IioMgrPtr = nullptr;

namespace {

constexpr LmSource kLog = {LM_MODULE_IIO, LM_MODULE_IIO, "iio", 10};

// Holds the task lock for a scope, so that a return from the middle of a loop releases it too.
struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

// Status byte index → data-manager key (0: none).
const uint32_t kStatusKeys[20] = {cKeyBpPeriphStatOffline,
                                  cKeyBpPeriphStatIntervNeeded,
                                  cKeyBpPeriphStatNeedPaper,
                                  cKeyBpPeriphStatByte3,
                                  0,
                                  0,
                                  0,
                                  0,
                                  cKeyBpPeriphStatPaperJam,
                                  cKeyBpPeriphStatTonerOut,
                                  cKeyBpPeriphStatPrintOverrun,
                                  cKeyBpPeriphStatMemoryOut,
                                  cKeyBpPeriphStatBusy,
                                  cKeyBpPeriphStatWait,
                                  cKeyBpPeriphStatInitialize,
                                  cKeyBpPeriphStatCoverOpen,
                                  cKeyBpPeriphStatPrinting,
                                  cKeyBpPeriphStatOutputError,
                                  cKeyBpPeriphStatLowPower,
                                  0};

} // namespace

// ---------------------------------------------------------------- construction

IioMgr::IioMgr(Vude *d)
{
    device = d;
    // Both managers must exist beforehand. On failure the constructor returns before IioMgrPtr is
    // set, which is how iioInit tells a usable manager from a half-built one.
    if (DmaMgrPtr == nullptr || TransportPtr == nullptr) {
        lmcReport(&kLog, 16, 0x0001, "Could not NEW BP Managers");
        return;
    }
    dmaMgr = DmaMgrPtr;
    transport = TransportPtr;
    transport->setDmaMgrPtr(dmaMgr);
    transport->setIioMgrPtr(this);
    dmaMgr->setTransPtr(transport);
    dmaMgr->setIioPtr(this);
    IioMgrPtr = this;
    dgMap = new DgramMap;
    DgramMapPtr = dgMap;
    dmaMgr->setDgMapPtr(dgMap);
    startTick = tickGet();
    // Comes last: by now the DMA manager, the transport and the datagram map know each other, so
    // traffic started by the hardware finds its links in place.
    dmaMgr->dmaInitHw();
}

IioMgr::~IioMgr()
{
    // The loop variable is a reference to the slot, so the slot itself is cleared after the
    // delete. Packets are recycled while the transport still exists; iioShutdown has sent them
    // back earlier and set transport to null.
    for (StreamChannel *&s : streams) {
        if (s != nullptr && transport != nullptr) {
            while (Packet *p = s->readPackets.pop())
                transport->recyclePacket(p);
            while (Packet *p = s->writePackets.pop())
                transport->recyclePacket(p);
        }
        // The job records are allocated one by one and belong to the stream, so they go before the
        // map that lists them.
        if (s != nullptr)
            s->jobs.forEach([](JobEvent *j) { delete j; });
        delete s;
        s = nullptr;
    }
    while (JobEvent *j = jobFreeQ.pop())
        delete j;
    for (IioMgrEventQueue *q : {&actQ, &resQ, &freeEvQ, &pendingDgReadQ})
        while (IioMgrEvent *e = q->pop())
            delete e;
    // Channels and records the manager still holds; packets go back to the pool (when the
    // transport is still there), Irps are the channel device's.
    std::vector<Packet *> packets;
    // Null when the constructor gave up early, so the slots may not be walked unconditionally.
    if (dgMap != nullptr) {
        for (int n = 0; n < kIioDgramSlots; n++)
            if (DgramChannel *c = dgMap->slot(n)) {
                while (Packet *p = c->credits.pop())
                    packets.push_back(p);
                while (Packet *p = c->data.pop())
                    packets.push_back(p);
                delete c;
            }
        delete dgMap;
        // The global is cleared just when it still points at this map; a map installed by another
        // manager stays.
        if (DgramMapPtr == dgMap)
            DgramMapPtr = nullptr;
        dgMap = nullptr;
    }
    for (PacketQueue *q : {&pgpQ, &cgpQ, &menu.requestQ, &menu.replyQ, &config.requestQ, &config.replyQ})
        while (Packet *p = q->pop())
            packets.push_back(p);
    while (CardEvent *e = static_cast<CardEvent *>(cardEventList.base_pop()))
        delete e;
    for (IrpQueue *q : {&eventIrpQ, &notificationIrpQ})
        for (Irp *i = q->pop(); i != nullptr; i = q->pop()) {
            // The record attached to a queued Irp belongs to the manager, the Irp does not: the
            // record is deleted and the pointer cleared, so nobody follows it later.
            delete static_cast<ListEntry *>(i->record);
            i->record = nullptr;
        }
    if (transport != nullptr) {
        for (Packet *p : packets)
            transport->recyclePacket(p);
        transport->setIioMgrPtr(nullptr);
    }
    // The unlinking keeps the DMA manager from calling into a deleted object. After iioShutdown
    // both members are null and these steps are skipped.
    if (dmaMgr != nullptr)
        dmaMgr->setIioPtr(nullptr);
    if (IioMgrPtr == this)
        IioMgrPtr = nullptr;
}

// ---------------------------------------------------------------- Irps

Irp *IioMgr::handleIrp(Irp *irp)
{
    // With shutdown request 1 pending, an Irp goes straight back and is not queued, since nothing
    // would answer it later.
    if (irp == nullptr || shutdownRequest == 1)
        return irp;
    uint32_t id = irp->handlerId;
    // The top four bits name the family: stream 5 has id 0x5 and gives 0, 0x83000080 gives 8 for a
    // datagram channel, 0x13000001 gives 1 for a mapped one. A returned Irp is finished; a null
    // result means a handler has kept it.
    switch (id >> 28) {
    case 0x0: return handleStreamIrp(irp, id);
    case 0x8: return handleDatagramIrp(irp, id);
    case 0x1: return handleMappedIrp(irp, id);
    default:
        // A handler id of no family: reported, the Irp answered untouched.
        lmcReport(&kLog, 8, 0x0003, "Invalid context received in handleIrp: 0x%x", (unsigned)id);
        return irp;
    }
}

// ---------------------------------------------------------------- packets

void IioMgr::iioProcessIncomingPacket(Packet *packet)
{
    // The type is read from the header, so a packet without one can't be sorted and is left alone.
    if (packet == nullptr || packet->header == nullptr)
        return;
    switch (packet->header->type) {
    case kIioPktRead: iioProcessReadReq(packet); return;
    case kIioPktWrite: iioProcessWriteReq(packet); return;
    case kIioPktPgp: iioProcessPgpReq(packet); return;
    case kIioPktCgp: iioProcessCgpResp(packet); return;
    case kIioPktDgram4:
    case kIioPktDgram5:
        // Set before the packet is handled, so the handler already sees that datagram traffic has
        // arrived.
        peripheralDataSeen = true;
        iioProcessDatagramPacket(packet);
        return;
    default: break;
    }
    // Of no type the card knows: the transport drops those before they come here.
    if (transport != nullptr)
        transport->recyclePacket(packet);
}

void IioMgr::sendPacketToTransport(Packet *packet)
{
    // The member is null once the shutdown has detached the transport, or when construction
    // failed.
    if (transport != nullptr)
        transport->transSendPacket(packet);
}

uint8_t *IioMgr::payloadOf(Packet *packet) { return packet->gpData != nullptr ? packet->gpData->buffer : nullptr; }

void IioMgr::answer(Packet *packet, uint8_t status, uint32_t length)
{
    // A length is sent only if a buffer stands behind it: without GP data, or above kGpDataSize,
    // the answer goes out with length 0. Callers with longer texts must cut them first.
    if (payloadOf(packet) == nullptr || length > kGpDataSize)
        length = 0;
    packet->header->b5 = status;
    packet->header->length = length;
    // The packet now belongs to the transport. Handlers therefore write their header words and
    // payload before they call answer(), and don't touch the packet afterwards.
    sendPacketToTransport(packet);
}

void IioMgr::iioProcessPgpReq(Packet *packet)
{
    IioRequest r;
    uint8_t *gp = payloadOf(packet);
    // The announced length must lie within the GP data that came with it.
    if (iioParseRequest((const uint8_t *)packet->header, gp, gp != nullptr ? kGpDataSize : 0, &r) != 0) {
        lmcReport(&kLog, 8, 0x0010, "PGP request 0x%x: length %u beyond its data", (unsigned)packet->header->b7,
                  (unsigned)packet->header->length);
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // From here the handler called owns the packet and must answer it on each path, or the printer
    // doesn't get it back.
    switch (r.h.code) {
    case kPgpAllocatedMemory: iioProcessPgpAllocatedMemoryReq(packet, r); break;
    case kPgpAsciiStatus: iioProcessPgpAsciiStatusReq(packet, r); break;
    case kPgpAsyncPeriphStatus: iioProcessPgpAsyncPeriphStatusReq(packet, r); break;
    case kPgpChannelDesc: iioProcessPgpChannelDescReq(packet, r); break;
    case kPgpChannelMapping: iioProcessPgpChannelMappingReq(packet, r); break;
    case kPgpIdentify: iioProcessPgpIdentifyReq(packet, r); break;
    case kPgpReclaimPackets: iioProcessPgpReclaimPacketsReq(packet, r); break;
    case kPgpSetCardConfig: iioProcessPgpSetCardConfigReq(packet, r); break;
    case kPgpSetNls: iioProcessPgpSetNLSReq(packet, r); break;
    case kPgpIoDesc: iioProcessPgpIoDescReq(packet, r); break;
    case kPgpIoControl: iioProcessPgpIoControlReq(packet, r); break;
    case kPgpJobInformation: iioProcessPgpJobInformationReq(packet, r); break;
    case kPgpPeripheralEvent: iioProcessPgpPeripheralEventReq(packet, r); break;
    case kPgpJobStatus: iioProcessPgpJobStatusReq(packet, r); break;
    case kPgpPeripheralDataChange: iioProcessPgpPeripheralDataChange(packet, r); break;
    case kPgpMenuData: iioProcessPgpMenuDataReq(packet, r); break;
    case kPgpConfigPageData: iioProcessPgpConfigPageDataReq(packet, r); break;
    default: answer(packet, kPgpBadParam, 0); break;
    }
}

void IioMgr::iioProcessPgpAllocatedMemoryReq(Packet *packet, const IioRequest &) { answer(packet, kPgpRefused, 0); }

void IioMgr::iioProcessPgpIdentifyReq(Packet *packet, const IioRequest &r)
{
    // A malformed identify is answered as done but with length 0, and the card status is set to 8.
    // The length test also covers the 32-byte copy below.
    if (r.h.parameter != 0 || r.h.channel != 0 || r.h.param1 != 0 || r.h.param2 != 0 || r.payloadLength < 32) {
        answer(packet, kPgpDone, 0);
        transport->setCardStatus(8);
        return;
    }
    memcpy(identify, r.payload, 32);
    // The 16-bit value at payload offset 2 picks the three feature flags: 0x101 clears all of
    // them, 0x108 sets the first and third, an unlisted value sets just the first.
    uint16_t v = iioPayloadU16(r, 2);
    switch (v) {
    case 0:
        feature[0] = true, feature[1] = false, feature[2] = true;
        menuRegsLeft = 1;
        menuLevel = 1;
        break;
    case 0x101:
    case 0x102:
    case 0x105:
    case 0x10A:
    case 0x10B:
    case 0x10C:
    case 0x201: feature[0] = false, feature[1] = false, feature[2] = false; break;
    case 0x108:
    case 0x111:
    case 0x112:
    case 0x113: feature[0] = true, feature[1] = false, feature[2] = true; break;
    default: feature[0] = true, feature[1] = false, feature[2] = false; break;
    }
    if (identify[1] != 0) {
        dmSetUint32(cKeySuStartType, 4, 0);
        dmSetUint32(cKeyDmReset, 1, 0);
    }
    uint32_t capacity = iioPayloadU32(r, 20);
    // Class 6 is stored as 1; other values go through as they came.
    dmSetUint32(cKeyBpDeviceClass, capacity == 6 ? 1 : capacity, 0);
    dmSetUint32(cKeyBpPeripheralAttributeId, v, 0);
    dmSetUint32(cKeyBpMultichanFlag, identify[6], 0);
    dmSetUint32(cKeyBpDatagramFlag, identify[7], 0);
    dmSetUint32(cKeyBpIdentified, 1, 0);
    dmSetUint32(cKeyBpPeriphIdentified, 1, 0);
    dmSetUint32(cKeyBpType, (uint32_t)transport->getBackplaneType(), 0);
    dmSetUint32(cKeyBpNumPorts, 1, 0);
    // State 3 marks the identify; iioRegisterChannels moves it on to 4 once the channels are
    // registered.
    dmSetUint32(cKeyBpState, 3, 0);
    // These keys have to be created before cKeyBpCrcParsing is read below. If the read still
    // fails, parsing counts as off.
    if (BpDataMgrPtr != nullptr) {
        BpDataMgrPtr->createKey(cKeyBpPeripheralName);
        BpDataMgrPtr->createKey(cKeyBpDisableLCB);
        BpDataMgrPtr->createKey(cKeyBpCrcParsing);
    }
    uint32_t crc = 0;
    if (dmGetUint32(cKeyBpCrcParsing, &crc, 0) < 0)
        crc = 0;
    crcParsing = crc != 0;

    // The answer overwrites the buffer the request came in, so everything needed from the request,
    // here the version and the class, has been read by now.
    uint8_t *out = payloadOf(packet);
    memset(out, 0, 32);
    out[6] = 0x50;
    out[7] = 0x44;
    // Little-endian: 512 goes out as the bytes 00 02.
    putLe16(out + 8, 512);
    out[10] = 16;
    out[11] = 1;
    putLe16(out + 12, 16);
    putLe16(out + 14, 2);
    putLe16(out + 16, 256);
    putLe16(out + 22, 0x03C7);
    answer(packet, kPgpDone, 32);
}

StreamChannel *IioMgr::makeStream(uint32_t number, const char *name)
{
    // Number 0 stands for "no channel" throughout, so slot 0 stays empty.
    if (number == 0 || number >= kStreamSlots)
        return nullptr;
    // A channel mapped again keeps its record: the channel device holds its name, and its
    // queues may hold packets and Irps.
    StreamChannel *s = streams[number];
    if (s != nullptr) {
        // The name may change until the streams are registered. After that it must stay, because
        // unregisterAll hands s->name back to the channel device to find the entry.
        if (strcmp(s->name, name) != 0 && !streamsRegistered)
            snprintf(s->name, sizeof s->name, "%s", name);
        return s;
    }
    s = new StreamChannel;
    if (s == nullptr)
        return nullptr;
    s->number = (uint16_t)number;
    snprintf(s->name, sizeof s->name, "%s", name);
    // Both sizes start at what the transport offers.
    s->writeSize = transport->getWriteBufferSize();
    s->maxWriteSize = transport->getWriteBufferSize();
    streams[number] = s;
    return s;
}

void IioMgr::iioProcessPgpChannelMappingReq(Packet *packet, const IioRequest &r)
{
    // Requests with another parameter are refused, and the card status is set to 8 as for a
    // malformed identify.
    if (r.h.parameter != 0) {
        answer(packet, kPgpRefused, 0);
        transport->setCardStatus(8);
        return;
    }
    IioMapRequest m;
    if (iioParseMapRequest(r, &m) != 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    uint8_t *out = payloadOf(packet);
    // Counts the entries written so far. It places the next one, goes into byte 1 of the answer
    // and gives the length: three entries make 16 + 12 * 3 = 52 bytes.
    uint32_t n = 0;
    // One 12-byte entry: channel number, headers, packet size, requested number, 0.
    auto entry = [&](uint16_t channel, uint16_t headers, uint16_t size, uint16_t requested) {
        uint8_t *e = out + 16 + 12 * n;
        memset(e, 0, 12);
        putLe16(e, channel);
        putLe16(e + 2, headers);
        putLe16(e + 4, size);
        putLe16(e + 6, requested);
        n++;
    };
    if (m.kind == 0) {
        // Request 0 asks for the print channels as a group. They take the numbers 1 up to the
        // transport's count, bounded by the slot table; a channel without a name gets an empty
        // one.
        if (m.requested == 0) {
            uint32_t count = transport->getNumberOfPrintChannels();
            for (uint32_t c = 1; c <= count && c < kStreamSlots; c++) {
                const char *name = transport->getChannelName((int)c);
                if (makeStream(c, name != nullptr ? name : "") != nullptr)
                    entry((uint16_t)c, 0, 0, 0);
            }
            if (dmSetUint32(cKeyBpNumPrintChannelsMapped, n, 0) < 0)
                lmcReport(&kLog, 16, 0x0020, "Unable to set cKeyBpNumPrintChannelsMapped - error: 0x%x",
                          (unsigned)errnoGet());
        } else if (m.requested >= 0x10 && m.requested <= 0x50) {
            // Requests from 0x10 to 0x50 keep their number as channel number: 0x2A becomes channel
            // 42, named "xipst2A.0".
            char name[16];
            snprintf(name, sizeof name, "xipst%02X.0", (unsigned)m.requested);
            StreamChannel *s = makeStream(m.requested, name);
            if (s != nullptr) {
                s->requested = m.requested;
                entry(m.requested, 0, 0, 0);
            }
        } else if (r.payloadLength > 12) {
            // The remaining requests bring a text and get the first free slot from 81 to 96. Since
            // 0x50 is 80, these can't collide with the fixed numbers above. Slot 81 is named
            // "genst51.0"; with no slot free the answer lists no entry.
            uint32_t slot = 81;
            while (slot <= 96 && streams[slot] != nullptr)
                slot++;
            if (slot <= 96) {
                char name[16];
                snprintf(name, sizeof name, "genst%02X.0", (unsigned)slot);
                StreamChannel *s = makeStream(slot, name);
                s->requested = m.requested;
                // Built before entry() writes, because the answer goes into the buffer that held
                // the request and its text. The lookup channels and scan search this descriptor.
                iioBuildDescriptor(m.text, m.textLength, s->descriptor, sizeof s->descriptor);
                entry((uint16_t)slot, 0, 0, 0);
            }
        }
    }
    if (m.kind == 1) {
        // A larger size is cut to kIioDgramMaxSize first, and the test below uses the cut value:
        // if the printer's minimum lies above it, no channel is made.
        uint32_t max = m.maxSize > kIioDgramMaxSize ? kIioDgramMaxSize : m.maxSize;
        uint32_t id = 0;
        if (max >= 24 && m.minSize <= max) {
            // The chosen id starts with 8, which sends its Irps to handleDatagramIrp: request 0
            // gives 0x83000080, 10 gives 0x8100000A, 0x2A gives 0x8200002A. Other requests leave
            // id 0 and produce no entry.
            if (m.requested == 0)
                id = 0x83000080u;
            else if (m.requested == 10)
                id = 0x8100000Au;
            else if (m.requested >= 0x10 && m.requested <= 0x50)
                id = 0x82000000u + m.requested;
        }
        if (id != 0) {
            if (DgramChannel *c = makeDatagramChannel(id, max))
                entry(c->number, (uint16_t)c->getNumberOfHeaders(), (uint16_t)max, 0);
            // The trap channel comes with the request channel.
            if (id == 0x83000080u && dgMap->slot(kIioDgramSlotPmlRequest) != nullptr)
                makeDatagramChannel(0x84000080u, max);
        }
    }
    // A mapping that produced nothing is still answered as done, with count 0 and a length of 16;
    // the printer has to look at the count.
    out[1] = (uint8_t)n;
    putLe16(out + 2, 0);
    putLe16(out + 6, 0);
    putLe32(out + 12, 0);
    answer(packet, kPgpDone, 16 + 12 * n);
}

void IioMgr::iioProcessPgpSetCardConfigReq(Packet *packet, const IioRequest &r)
{
    if (r.h.parameter > 1 || r.h.param1 != 0 || r.h.param2 != 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // Parameter 1 carries two 32-bit numbers, a setting and its value; parameter 0 carries a name
    // with a text value.
    if (r.h.parameter == 1) {
        if (r.payloadLength < 8) {
            answer(packet, kPgpBadParam, 0);
            return;
        }
        uint32_t setting = iioPayloadU32(r, 0), value = iioPayloadU32(r, 4);
        // Tested before the setting: a value of 2 is refused even for an unknown setting, which
        // with 0 or 1 would be a bad parameter.
        if (value > 1) {
            answer(packet, kPgpRefused, 0);
            return;
        }
        if (setting == 2)
            dmSetUint32(cKeyPellorOptInCtrl, value, 0);
        else if (setting == 3)
            dmSetUint32(mirlKeyMDNSAirPrintStatus, value, 0);
        else {
            answer(packet, kPgpBadParam, 0);
            return;
        }
        answer(packet, kPgpDone, 0);
        return;
    }
    IioCardConfig c;
    if (iioParseCardConfig(r, &c) != 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    static const char *const kNames[] = {"PERIPHERALNAME", "DEFAULTPERIPHERALNAME", "PERIPHERALTYPE", "PERIPHERALTYPE2",
                                         "PERIPHERALTYPE3"};
    static const uint32_t kTargets[] = {cKeyBpPeripheralName, cKeyBpPeripheralName, cKeyBpPeripheralType1,
                                        cKeyBpPeripheralType2, cKeyBpPeripheralType3};
    int which = -1;
    // The given name may be a shortened form, and the first match wins. "PERIPHERAL" picks
    // PERIPHERALNAME and "PERIPHERALT" picks PERIPHERALTYPE, while the full "PERIPHERALTYPE2" is
    // too long for PERIPHERALTYPE and reaches its own entry. The order of the table matters for
    // this.
    for (int i = 0; i < 5 && which < 0; i++)
        if (c.nameLength <= strlen(kNames[i]) && strncmp(kNames[i], c.name, c.nameLength) == 0)
            which = i;
    if (which < 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // A default name goes to cKeyBpPeripheralName only while that key is empty or can't be read.
    // Otherwise the present name stays, is copied to the default key, and the request goes back
    // with its own status and length.
    if (which == 1) {
        char current[40] = "";
        if (dmGetString(cKeyBpPeripheralName, current, sizeof current, 0) >= 0 && current[0] != 0) {
            dmSetString(cKeyBpDefaultPeripheralName, current, 0);
            answer(packet, r.h.status, r.h.length);
            return;
        }
    }
    dmSetString(kTargets[which], c.value, 0);
    uint32_t length = c.nameLength + c.valueLength + 2;
    // Cut here because answer() would turn a longer length into 0. A name of 14 and a value of 5
    // characters give 14 + 5 + 2 = 21.
    answer(packet, kPgpDone, length > kGpDataSize ? kGpDataSize : length);
}

void IioMgr::countReset(uint32_t c)
{
    static const uint32_t kAll[5] = {cKeyBpChannelResets1, cKeyBpChannelResets2, cKeyBpChannelResets3,
                                     cKeyBpChannelResets4, cKeyBpChannelResets7};
    // Channel 0 stands for the whole group and raises the five counters together.
    if (c == 0) {
        for (uint32_t k : kAll)
            dmIncrement(k, 1, 0);
        return;
    }
    // Channels 4 to 6 share one counter; from 8 on no counter is kept.
    uint32_t key = c == 1             ? kAll[0]
                   : c == 2           ? kAll[1]
                   : c == 3           ? kAll[2]
                   : c >= 4 && c <= 6 ? kAll[3]
                   : c == 7           ? kAll[4]
                                      : 0;
    if (key != 0)
        dmIncrement(key, 1, 0);
}

void IioMgr::iioProcessPgpIoControlReq(Packet *packet, const IioRequest &r)
{
    uint32_t n = transport->getNumberOfPrintChannels();
    uint32_t c = r.h.channel;
    switch (r.h.parameter) {
    case 0:
        // A channel beyond the print channels is not reset, yet the request is counted and
        // answered as done.
        if (c <= n)
            iioProcessStreamReset(c);
        countReset(c);
        answer(packet, kPgpDone, 0);
        return;
    case 1:
        // Resets the print channels one by one, while the counter still follows the channel number
        // given in the request.
        for (uint32_t k = 1; k <= n; k++)
            iioProcessStreamReset(k);
        countReset(c);
        answer(packet, kPgpDone, 0);
        return;
    case 4:
        // The careful form: the reset happens just for a print channel that is idle or has no
        // record yet. A busy one is refused and left as it is.
        if (c >= 1 && c <= n && (stream(c) == nullptr || stream(c)->busy == 0)) {
            iioProcessStreamReset(c);
            countReset(c);
            answer(packet, kPgpDone, 0);
        } else {
            answer(packet, kPgpRefused, 0);
        }
        return;
    default: answer(packet, kPgpBadParam, 0); return;
    }
}

void IioMgr::iioProcessPgpIoDescReq(Packet *packet, const IioRequest &r)
{
    // The request must come without data, but its packet needs a GP buffer, as the text is written
    // there.
    if (r.h.length != 0 || r.h.parameter > 1 || r.h.param1 != 0 || r.h.param2 != 0 || payloadOf(packet) == nullptr) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    char value[200] = "";
    uint32_t key = r.h.parameter == 0 ? mirlKeySuPartNum : mirlKeySuFwRev;
    // With the key missing the answer holds the prefix alone.
    if (dmGetString(key, value, sizeof value, 0) < 0)
        value[0] = 0;
    char *out = (char *)payloadOf(packet);
    int length = snprintf(out, kGpDataSize, "%s%s", r.h.parameter == 0 ? "QV Netvora " : "Revision ", value);
    // snprintf reports the length the full text would have had. If it was cut, the text in the
    // buffer is measured instead, so that the length plus terminator stays within the GP data.
    if (length < 0 || length >= (int)kGpDataSize)
        length = (int)strlen(out);
    // The terminator is counted: "Revision 1.2" has 12 characters and is sent with length 13.
    answer(packet, kPgpDone, (uint32_t)length + 1);
}

void IioMgr::iioProcessPgpChannelDescReq(Packet *packet, const IioRequest &r)
{
    if (r.h.parameter != 0 || r.h.length != 0 || r.h.param1 >= 2 || r.h.param2 != 0 || payloadOf(packet) == nullptr) {
        answer(packet, kPgpRefused, 0);
        return;
    }
    uint8_t *out = payloadOf(packet);
    memset(out, 0, 8);
    out[0] = 3;
    const char *name = nullptr;
    // Parameter 1 asks for no name lookup; it gets the same single blank as a channel without a
    // name.
    if (r.h.param1 != 1 && r.h.channel <= transport->getNumberOfPrintChannels())
        name = transport->getExtChannelName(r.h.channel);
    if (name == nullptr)
        name = " ";
    size_t n = strlen(name);
    memcpy(out + 8, name, n + 1);
    // Eight leading bytes, the text and its terminator: the blank name gives 1 + 9 = 10.
    answer(packet, kPgpDone, (uint32_t)n + 9);
}

// The job's record from the job maps of stream channels 1 to 15, lowest channel first.
void IioMgr::iioProcessPgpJobInformationReq(Packet *packet, const IioRequest &r)
{
    if (r.h.parameter != 0 || r.h.param1 == 0 || payloadOf(packet) == nullptr) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // The job record belongs to the stream's map, so the lock is held from the search to the end
    // of the copy; otherwise the record could go away in between.
    TaskLockHold hold;
    for (uint32_t c = 1; c <= 15; c++) {
        StreamChannel *s = stream(c);
        JobEvent *j = s != nullptr ? s->jobs.find(r.h.param1) : nullptr;
        if (j == nullptr)
            continue;
        uint8_t *out = payloadOf(packet);
        memcpy(out, j->jobInfo, 32);
        // Bytes 4 and 5 are cleared in the answer, not in the stored record.
        out[4] = out[5] = 0;
        answer(packet, kPgpDone, 32);
        return;
    }
    answer(packet, kPgpRefused, 0);
}

void IioMgr::iioProcessPgpJobStatusReq(Packet *packet, const IioRequest &r)
{
    uint32_t job = r.h.param1;
    // The state word below keeps four bits under the job number, so 0x0FFFFFFF is the largest
    // number that fits in 32 bits.
    if (job > 0x0FFFFFFFu)
        lmcReport(&kLog, 8, 0x0030, "iioProcessPgpJobStatusReq JobId exceeds maximum: 0x%x\n", (unsigned)job);
    DM_LIST_ID list = nullptr;
    if (dmListCreate(&list) != 0 || list == nullptr) {
        lmcReport(&kLog, 16, 0x0031, "Unable to dmListCreate  - error: 0x%x\n", (unsigned)errnoGet());
    } else {
        // Job 5 with parameter 3 gives 5 * 16 + 3 = 83, or 0x53. Both keys go into one list, so
        // state and page count are set by the same call.
        uint32_t state = job * 16 + r.h.parameter;
        uint32_t pages = r.h.param2;
        dmListAddUint32(list, cKeyBpCurrentJobState, &state, 0);
        dmListAddUint32(list, cKeyBpJobPageCount, &pages, 0);
        int count = 0;
        dmListSet(list, &count);
        dmListDestroy(list);
    }
    // Clears header bytes 24 to 31 for the answer, which must happen before the packet is sent.
    // Without a list this still runs and the printer gets its answer.
    memset((uint8_t *)packet->header + 24, 0, 8);
    answer(packet, kPgpDone, 0);
}

void IioMgr::iioProcessPgpAsyncPeriphStatusReq(Packet *packet, const IioRequest &r)
{
    if (r.h.parameter != 0 || r.h.param1 != 0 || r.h.param2 != 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // The list is created at the first changed byte that has a key. A status that repeats the last
    // one therefore writes nothing to the data manager.
    DM_LIST_ID list = nullptr;
    bool attention = false, changed = false;
    // An entry's value gets its own element, so the address given to the list keeps its content
    // until dmListSet. At most 15 bytes have a key and three values follow, so 18 of the 22 are
    // used.
    uint32_t values[22];
    int used = 0;
    for (uint32_t i = 0; i < r.payloadLength && i < 20; i++) {
        uint8_t b = r.payload[i];
        if (b == statusBytes[i])
            continue;
        // Remembered before the key test, so a byte without a key is also compared with its latest
        // value next time.
        statusBytes[i] = b;
        uint32_t key = kStatusKeys[i];
        if (key == 0)
            continue;
        if (list == nullptr && dmListCreate(&list) != 0)
            list = nullptr;
        if (list == nullptr)
            continue;
        values[used] = b;
        dmListAddUint32(list, key, &values[used++], 0);
        changed = true;
        if (key == cKeyBpPeriphStatNeedPaper || key == cKeyBpPeriphStatPaperJam ||
            key == cKeyBpPeriphStatPrintOverrun || key == cKeyBpPeriphStatMemoryOut)
            attention = true;
    }
    if (list != nullptr) {
        if (attention) {
            // Worked out from the present state of the four bytes, not from the change that led
            // here: when paper is back (byte 2 is 0) but the jam in byte 8 remains, attention
            // stays 1.
            values[used] = statusBytes[2] != 0 || statusBytes[8] != 0 || statusBytes[10] != 0 || statusBytes[11] != 0;
            dmListAddUint32(list, cKeyBpPeriphStatAttention, &values[used++], 0);
        }
        if (changed) {
            // The counter moves once per request with changes, however many bytes changed.
            uint32_t counter = 0;
            dmGetUint32(cKeyBpStatusChangeCount, &counter, 0);
            values[used] = counter + 1;
            dmListAddUint32(list, cKeyBpStatusChangeCount, &values[used++], 0);
            values[used] = r.h.length;
            dmListAddUint32(list, cKeyBpStatusLength, &values[used++], 0);
            int count = 0;
            dmListSet(list, &count);
        }
        dmListDestroy(list);
    }
    answer(packet, kPgpDone, 0);
}

// An index out of range gives 0, the same result as a byte without a key.
uint32_t IioMgr::iioGetApsDataManagerKey(uint32_t index) { return index < 20 ? kStatusKeys[index] : 0; }

void IioMgr::iioProcessPgpAsciiStatusReq(Packet *packet, const IioRequest &r)
{
    if (r.h.parameter > 4 || r.h.param1 != 0 || r.h.param2 != 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // One byte more than the GP data, so that a payload filling the buffer still gets its
    // terminator.
    char text[kGpDataSize + 1];
    iioPayloadText(r, text, sizeof text);
    // Parameter 4 carries the device id text, which is parsed in addition to being stored.
    if (r.h.parameter == 4)
        iioParseDeviceId(text);
    // The five texts have consecutive keys, parameter 3 going to cKeyBpStatusText0 + 3. The test
    // for parameters above 4 keeps the sum inside that group.
    dmSetString(cKeyBpStatusText0 + r.h.parameter, text, 0);
    answer(packet, kPgpDone, 0);
}

void IioMgr::iioProcessPgpSetNLSReq(Packet *packet, const IioRequest &r)
{
    uint32_t language = r.h.param1;
    uint32_t version = 0;
    dmGetUint32(cKeyBpPeripheralAttributeId, &version, 0);
    // Peripheral version 0x201 has languages 12 and 13 exchanged. The swap comes first, so the
    // stored key, the table check and the answer use the same number.
    if (version == 0x201 && (language == 12 || language == 13))
        language = language == 12 ? 13 : 12;
    // For this pair the language stays as it is; the key is written again with its present value.
    if (version == 0x140 && language == 239) {
        uint32_t current = 0;
        dmGetUint32(cKeyBpNlsLanguage, &current, 0);
        dmSetUint32(cKeyBpNlsLanguage, current, 0);
    } else {
        dmSetUint32(cKeyBpNlsLanguage, language, 0);
    }
    // The range is tested before the conversion to int. The answer then carries the language in
    // header bytes 24 to 27 if a table for it exists, or 0 if not.
    bool found = language <= 0xFFFF && nlsCheckLanguageTable((int)language) != 0;
    uint32_t words[2] = {found ? language : 0u, 0u};
    memcpy((uint8_t *)packet->header + 24, words, 8);
    answer(packet, kPgpDone, 0);
}

void IioMgr::iioProcessPgpPeripheralEventReq(Packet *packet, const IioRequest &r)
{
    if (r.h.length != 0) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // May be null: the printer can name an event the card doesn't hold, and the answer keys are
    // set all the same.
    CardEvent *event = cardEventList.find(r.h.param2);
    uint8_t status = kPgpDone;
    switch (r.h.parameter) {
    case 0: dmSetUint32(cKeyBpCardEventAnswer1, 1, 0); break;
    case 1: dmSetUint32(cKeyBpCardEventAnswer1, 2, 0); break;
    case 3: dmSetUint32(cKeyBpCardEventAnswer2, 1, 0); break;
    case 4: dmSetUint32(cKeyBpCardEventAnswer2, 2, 0); break;
    case 5: dmSetUint32(cKeyBpCardEventAnswer1, 3, 0); break;
    case 6: dmSetUint32(cKeyBpCardEventAnswer2, 3, 0); break;
    default: status = kPgpBadParam; break;
    }
    // Unlinked before the delete, so the list doesn't keep a pointer to freed memory. This also
    // happens for an unknown parameter, which ends the event although the status is kPgpBadParam.
    if (event != nullptr) {
        cardEventList.base_remove(static_cast<ListEntry *>(event));
        delete event;
    }
    answer(packet, status, 0);
}

void IioMgr::iioProcessPgpPeripheralDataChange(Packet *packet, const IioRequest &r)
{
    uint32_t item = r.h.param1, form = r.h.param2;
    // Items 1 to 12 and 18 are taken. This bound also protects the index into the text table
    // below.
    if (r.h.parameter != 0 || r.payloadLength == 0 || item < 1 || item > 18 || (item >= 13 && item <= 17)) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    // Indexed by the item number. The first four places are fillers, as item 3 is stored by
    // dmSetUniCode and the lower ones are numbers.
    static const uint32_t kText[] = {0,
                                     0,
                                     0,
                                     0,
                                     cKeyBpFaxModemNumber,
                                     cKeyBpFaxMediaDefault,
                                     cKeyBpFaxOrientationDefault,
                                     cKeyBpFaxModemStatus,
                                     cKeyBpMediaSizeDefault,
                                     cKeyBpMediaTypeDefault,
                                     cKeyBpOutputBinDefault,
                                     cKeyBpPrinterStateReasons};
    // The form must fit the item: 2 for item 3, 1 for the texts 4 to 11, 0 for the numbers. Item 8
    // sent with form 0 is a bad parameter.
    uint32_t wanted = item == 3 ? 2 : (item >= 4 && item <= 11) ? 1 : 0;
    if (form != wanted) {
        answer(packet, kPgpBadParam, 0);
        return;
    }
    int rc;
    if (wanted == 0) {
        if (r.payloadLength < 4) {
            answer(packet, kPgpBadParam, 0);
            return;
        }
        uint32_t key = item == 1    ? cKeyBpFaxOutSupported
                       : item == 2  ? cKeyBpFaxConfirmationSheet
                       : item == 12 ? cKeyBpPrinterConfigChanged
                                    : cKeyBpFormTokenSwitch;
        rc = dmSetUint32(key, iioPayloadU32(r, 0), 0);
    } else {
        char text[kGpDataSize + 1];
        uint32_t n = iioPayloadText(r, text, sizeof text);
        rc = wanted == 2 ? dmSetUniCode(cKeyBpFaxCompanyName, (const unsigned char *)text, n + 1, 0)
                         : dmSetString(kText[item], text, 0);
    }
    // A value the data manager doesn't take is reported on the card; the printer still gets
    // kPgpDone.
    if (rc < 0)
        lmcReport(&kLog, 8, 0x0040, "peripheral data item %u not stored: 0x%x", (unsigned)item, (unsigned)errnoGet());
    answer(packet, kPgpDone, 0);
}

void IioMgr::iioProcessPgpReclaimPacketsReq(Packet *packet, const IioRequest &r)
{
    uint8_t p = r.h.parameter;
    uint32_t c = r.h.channel, w = r.h.channel2;
    // One parameter picks one kind of packet, 255 runs through the kinds in turn. The request's
    // own packet is answered last, after the packets it asked for are on their way.
    if (p == 0 || p == 255)
        iioReturnReadPackets(c, w, true);
    if (p == 1 || p == 255)
        iioReturnWritePackets(c, w, true);
    if (p == 2 || p == 255)
        returnPgpPackets();
    if (p == 3 || p == 255)
        iioReturnCgpPackets();
    if (p == 5 || p == 255)
        iioReclaimDatagrams(c, 5);
    if (p == 4 || p == 255)
        iioReclaimDatagrams(c, 4);
    answer(packet, kPgpDone, 0);
}

// Every printer request the card holds goes back unanswered (status 3): the held PGP packets
// and the menu and configuration-page requests waiting for a reader or for an answer.
void IioMgr::returnPgpPackets()
{
    // The count is read once per queue, so packets queued meanwhile can't prolong the loop.
    for (PacketQueue *q : {&pgpQ, &menu.requestQ, &menu.replyQ, &config.requestQ, &config.replyQ})
        for (int k = q->count; k > 0; k--) {
            Packet *held = q->pop();
            if (held == nullptr)
                break;
            answer(held, kPgpReturned, 0);
        }
}

// ---------------------------------------------------------------- registration

void IioMgr::iioRegisterStreamChannels()
{
    // Done once; a stream mapped after this is not registered by a further call.
    if (streamsRegistered)
        return;
    for (uint32_t n = 1; n < kStreamSlots; n++) {
        StreamChannel *s = streams[n];
        if (s == nullptr || device == nullptr)
            continue;
        // Slot number and handler id are the same here, which is why handleIrp can use the id
        // directly as the stream number. A failure ends the pass with streamsRegistered still
        // false and the timers not started.
        if (device->registerHandler(s->name, n, this, 0, true) != 0) {
            lmcReport(&kLog, 16, 0x0050, "Received vude error 0x%x registering channel: 0x%x", (unsigned)errnoGet(),
                      (unsigned)n);
            return;
        }
        numStreamsRegistered++;
    }
    streamsRegistered = true;
    startTimers();
}

void IioMgr::iioRegisterChannels()
{
    iioRegisterStreamChannels();
    iioRegisterDatagramChannels();
    iioRegisterMappedChannels();
    // State and offline flag change after the three registrations, so whoever watches these keys
    // finds the channels already there.
    if (dmSetUint32(cKeyBpState, 4, 0) < 0)
        lmcReport(&kLog, 16, 0x0060, "Unable to set BpState - error: 0x%x\n", (unsigned)errnoGet());
    if (dmSetUint32(cKeyBpPeriphStatOffline, 0, 0) < 0)
        lmcReport(&kLog, 16, 0x0061, "Unable to set cKeyBpPeriphStatOffline - error: 0x%x\n", (unsigned)errnoGet());
}

// ---------------------------------------------------------------- shutdown and restart

// Every channel the manager registered goes from the channel device: descriptors still open
// on them lose their channel (their operations fail) instead of reaching a manager that is gone.
void IioMgr::unregisterAll()
{
    if (device == nullptr)
        return;
    // Name and number must be those used at registration; makeStream keeps the name fixed from
    // then on.
    for (uint32_t n = 1; n < kStreamSlots; n++)
        if (streams[n] != nullptr && streamsRegistered)
            device->unregisterHandler(streams[n]->name, n);
    for (int n = 0; n < kIioDgramSlots; n++)
        if (DgramChannel *c = dgMap->slot(n))
            if (c->registered) {
                device->unregisterHandler(c->name, c->handlerId);
                c->registered = false;
            }
    if (!mappedRegistered)
        return;
    // Repeats what iioRegisterMappedChannels registers on backplane types 3 and 5. A channel added
    // there needs its line here, or the device would keep pointing at a deleted manager.
    static const struct {
        const char *name;
        uint32_t id;
    } kMapped[] = {{"menu", 0x15000000u},          {"config", 0x16000000u},  {"lookupByName", 0x11000000u},
                   {"lookupById", 0x12000000u},    {"generic", 0x13000001u}, {"generic", 0x13000002u},
                   {"generic", 0x13000003u},       {"generic", 0x13000004u}, {"generic", 0x13000005u},
                   {"generic", 0x13000006u},       {"scan", 0x14000000u},    {"event", 0x17000000u},
                   {"notification.0", 0x18000000u}};
    for (const auto &m : kMapped)
        device->unregisterHandler(m.name, m.id);
    mappedRegistered = false;
}

void IioMgr::iioShutdown(uint32_t kind)
{
    // The clock rate in ticks, so taskDelay(second) waits one second. Neither kind of shutdown
    // returns to the caller.
    int second = sysClkRateGet();
    if (kind == 2) {
        // Restart: the printer is asked to restart the card; until it does, the card answers
        // the printer's traffic at the transport and dispatches nothing more.
        taskLock();
        iioSendCgpRestartReq();
        dmaMgr->dmaFlushQs();
        taskUnlock();
        for (;;) {
            dmaMgr->dmaServiceQs();
            taskDelay(second);
            transport->serviceTransport();
        }
    }
    // The lock is held until the manager is deleted, so entries that take it see either a whole
    // manager or a null pointer.
    taskLock();
    // Everything the printer lent goes back: stream packets, held requests, datagram packets,
    // and one retrieve-CSH request on each lent packet.
    iioReturnReadPackets(0, 0, false);
    iioReturnWritePackets(0, 0, false);
    returnPgpPackets();
    iioReclaimDatagrams(0, 5);
    iioReclaimDatagrams(0, 4);
    for (int k = cgpQ.count; k > 0; k--)
        iioSendCgpRetrieveCshReq();
    // Sends out what the steps above have queued. It needs the transport and the DMA manager, and
    // so comes before they are detached.
    dmaMgr->dmaFlushQs();
    // Must come before the deletes: the destructor frees the queues' owners but answers no Irp,
    // and callers waiting on one would hang.
    answerAllIrps(S_vude_UNREGISTERED);
    unregisterAll();
    // Kept in locals because the members are cleared first. The destructor then finds null and
    // leaves the two deleted objects alone.
    EioXportDriverIface *t = transport;
    EioDmaMgr *d = dmaMgr;
    t->setIioMgrPtr(nullptr);
    d->setIioPtr(nullptr);
    transport = nullptr;
    dmaMgr = nullptr;
    TransportPtr = nullptr;
    DmaMgrPtr = nullptr;
    delete t;
    delete d;
    // No member may be used from here on; what follows needs just the local variable.
    delete this;
    taskUnlock();
    for (;;)
        taskDelay(second);
}

// Every Irp the manager keeps, or that waits in an event, is answered with the status: the
// channel device gives them back to their descriptors.
void IioMgr::answerAllIrps(uint32_t status)
{
    auto end = [&](Irp *irp) {
        if (irp == nullptr)
            return;
        // Deleting a null record is harmless, so Irps with and without one take the same path. The
        // record goes before the answer, after which the Irp is no longer the manager's.
        delete static_cast<ListEntry *>(irp->record);
        irp->record = nullptr;
        answerWithStatus(irp, status);
    };
    auto endAll = [&](IrpQueue &q) {
        while (Irp *i = q.pop())
            end(i);
    };
    for (IioMgrEventQueue *q : {&resQ, &actQ})
        while (IioMgrEvent *e = q->pop()) {
            // Not every event carries an Irp; end() accepts null for this and for a stream without
            // a parked open.
            end(e->irp);
            freeIioMgrEvent(e);
        }
    for (StreamChannel *s : streams)
        if (s != nullptr) {
            endAll(s->irpQ);
            // Jobs keep Irps in queues of their own, apart from the stream's queue.
            s->jobs.forEach([&](JobEvent *j) { endAll(j->irpQ); });
            end(s->parkedOpen);
            s->parkedOpen = nullptr;
        }
    for (int n = 0; n < kIioDgramSlots; n++)
        if (DgramChannel *c = dgMap->slot(n)) {
            endAll(c->readIrps);
            endAll(c->writeIrps);
        }
    for (IrpQueue *q : {&lookupQ, &revLookupQ, &menu.readQ, &config.readQ, &eventIrpQ, &eventReadQ, &notificationIrpQ,
                        &notificationReadQ})
        endAll(*q);
}

IioMgr::Held IioMgr::held()
{
    // One lock over the whole count, so a packet moving between queues isn't counted twice or
    // missed. Irps inside waiting events and parked opens are not part of the sum.
    TaskLockHold hold;
    Held h = {};
    for (PacketQueue *q : {&pgpQ, &cgpQ, &menu.requestQ, &menu.replyQ, &config.requestQ, &config.replyQ})
        h.packets += q->count;
    for (StreamChannel *s : streams)
        if (s != nullptr) {
            h.packets += s->readPackets.count + s->writePackets.count;
            h.irps += s->irpQ.count;
            s->jobs.forEach([&](JobEvent *j) { h.irps += j->irpQ.count; });
        }
    for (int n = 0; n < kIioDgramSlots; n++)
        if (DgramChannel *c = dgMap->slot(n)) {
            h.packets += c->credits.count + c->data.count;
            h.irps += c->readIrps.count + c->writeIrps.count;
        }
    for (IrpQueue *q : {&lookupQ, &revLookupQ, &menu.readQ, &config.readQ, &eventIrpQ, &eventReadQ, &notificationIrpQ,
                        &notificationReadQ})
        h.irps += q->count;
    h.eventsMade = eventsMade;
    h.eventsFree = freeEvQ.count;
    h.cardEvents = cardEventList.count();
    h.pendingDatagramReads = pendingDgReadQ.count;
    return h;
}

// ---------------------------------------------------------------- C entries

extern "C" int iioInit(void)
{
    IioMgr *m = new IioMgr(vude);
    // The pointer equals m only if the constructor found both managers and ran to its end.
    return m != nullptr && IioMgrPtr == m ? 0 : -1;
}

extern "C" int iioSemGive(void)
{
    // Under the task lock: the shutdown takes the DMA manager down under it.
    taskLock();
    if (DmaMgrPtr != nullptr)
        DmaMgrPtr->giveSem();
    taskUnlock();
    return 0;
}

extern "C" int iioShutdown(int kind)
{
    if (IioMgrPtr != nullptr) {
        // Leaves the request and gives the DMA manager's semaphore; the teardown is not done here.
        // The calling task then sleeps for good.
        IioMgrPtr->shutdownRequest = kind & 0xFF;
        iioSemGive();
    }
    for (;;)
        taskDelay(100);
    return 0;
}

extern "C" void bpShutdown(int kind)
{
    // Two seconds of delay, then the file operations are closed before the card goes down, as
    // iioShutdown doesn't come back.
    taskDelay(2 * sysClkRateGet());
    dmFileOpsShutdown();
    iioShutdown(kind);
}

// The code is cut to its low 16 bits: 0x12345678 is passed on as 0x5678.
extern "C" int bpHandleException(uint32_t code, int kind) { return eioHandleException(code & 0xFFFF, kind); }

extern "C" int iioPrintException(const char *text, int length, uint16_t channel, int flag)
{
    // Keeps the manager from being deleted between the null test and the call.
    TaskLockHold hold;
    return IioMgrPtr != nullptr ? IioMgrPtr->iioPrintException(text, (uint32_t)length, channel, flag != 0) : -1;
}

extern "C" int bpPrintException(const char *text, int length, uint16_t channel, int flag)
{
    // iioPrintException takes the lock again inside this one, so this relies on taskLock nesting.
    TaskLockHold hold;
    return iioPrintException(text, length, (uint16_t)(channel & 0xFFFF), flag != 0);
}

extern "C" int iioCardEvent(int kind, const char *text, uint32_t *eventId)
{
    if (eventId == nullptr)
        return -1;
    VudeCardEventRecord record;
    memset(&record, 0, sizeof record);
    // The id goes both ways: the caller's value is sent in the record, and what the ioctl leaves
    // there is copied back on success. After a failure the caller's id is unchanged.
    record.eventId = *eventId;
    record.kind = (uint8_t)kind;
    if (text != nullptr)
        snprintf(record.text, sizeof record.text, "%s", text);
    int fd = open("/dev/vude/event", O_RDONLY);
    if (fd < 0)
        return fd;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    // Waits without a time limit until the event channel reports writable, so this must not be
    // called with the task lock held.
    int rc = select(fd + 1, nullptr, &writable, nullptr, nullptr);
    if (rc < 0) {
        close(fd);
        return rc;
    }
    rc = ioctl(fd, cVudeCardEvent, &record);
    close(fd);
    if (rc != 0)
        return rc;
    *eventId = record.eventId;
    return 0;
}

extern "C" int iioGetBackchannelCrcParsing(void) { return IioMgrPtr != nullptr && IioMgrPtr->crcParsing ? 1 : 0; }

extern "C" int iioSetBackchannelCrcParsing(int on)
{
    if (IioMgrPtr != nullptr)
        IioMgrPtr->crcParsing = on != 0;
    return 0;
}

// The result tells what was asked for, 1 or 0, even when there is no manager to take the flags.
static int setTraces(bool irp, bool iio)
{
    if (IioMgrPtr != nullptr) {
        IioMgrPtr->irpTrace = irp;
        IioMgrPtr->iioTrace = iio;
    }
    return irp ? 1 : 0;
}

extern "C" int iioEnableTracing(void) { return setTraces(true, true); }
extern "C" int iioDisableTracing(void) { return setTraces(false, false); }
extern "C" int iioSetEnableIrpTrace(int on)
{
    if (IioMgrPtr != nullptr)
        IioMgrPtr->irpTrace = on != 0;
    return 0;
}
extern "C" int iioGetEnableIrpTrace(void) { return IioMgrPtr != nullptr && IioMgrPtr->irpTrace ? 1 : 0; }
extern "C" int iioSetEnableIioTrace(int on)
{
    if (IioMgrPtr != nullptr)
        IioMgrPtr->iioTrace = on != 0;
    return 0;
}
extern "C" int iioGetEnableIioTrace(void) { return IioMgrPtr != nullptr && IioMgrPtr->iioTrace ? 1 : 0; }

extern "C" int iioModTest(void)
{
    taskLock();
    // The manager's test runs under the lock; the card event call then gets a null id and returns
    // -1, which is the result of this function.
    if (IioMgrPtr != nullptr)
        IioMgrPtr->modTest();
    taskUnlock();
    return iioCardEvent(0, nullptr, nullptr);
}

// Debug entries of the debug consoles: nothing to show.
extern "C" int iioModTestChannels(void) { return 0; }
extern "C" int iioShow(void) { return 0; }
extern "C" int BpShow(void) { return 0; }
extern "C" int iioShowStreamInfo(void) { return 0; }
extern "C" int iioShowDgFlex(int) { return 0; }
extern "C" int iioShowDgInfo(void) { return 0; }
extern "C" int hdump(void) { return 0; }
extern "C" int vudeModTest(void) { return 0; }
extern "C" int IioFreeTestBuffer(void) { return 0; }

namespace {
// Optional: while it is null, BpInit ends with 0.
int (*g_protocolReadyEntry)(void) = nullptr;
} // namespace

extern "C" void BpSetProtocolReadyEntry(int (*entry)(void)) { g_protocolReadyEntry = entry; }

extern "C" int BpInit(void)
{
    BpCrcMgrPtr = nullptr;
    // The data manager object comes first, as the identify request creates its keys through it.
    // iioInit follows eioInit because the IioMgr constructor expects the DMA manager and the
    // transport to be there already.
    BpDataMgrPtr = new BpDataMgr(1);
    if (BpDataMgrPtr != nullptr)
        BpDataMgrPtr->Register(3);
    eioInit(0);
    iioInit();
    // The entry runs last, after the setup calls, and its result becomes that of BpInit.
    return g_protocolReadyEntry != nullptr ? g_protocolReadyEntry() : 0;
}
