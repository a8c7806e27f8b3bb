/*
 * Datagram channels: whole messages between card applications and the printer on
 * "pmlRequest.0", "pmlTrap.0", "xipctrl.0" and "xipdg%02X.0". The printer's packets on them
 * (header types 4 and 5) are data packets (a datagram for the card) or credits (an empty
 * printer buffer the card may fill with a datagram for the printer). The IIO manager matches
 * them with the applications' read and write Irps (iioMgr.h); the classes here say which
 * packets a channel keeps and what becomes of a packet once its data was read.
 */
#ifndef IIO_DGRAM_H
#define IIO_DGRAM_H

#include <stdint.h>

#include "eio.h"
#include "iioPkt.h"
#include "vude.h"

typedef QueueTemplate<Packet> PacketQueue;

class IioMgr;

// Header fields of a datagram packet that the channels change.
uint16_t dgSubtype(const iioPktHdrType *h);
void dgSetSubtype(iioPktHdrType *h, uint16_t subtype);

class DgramChannel {
public:
    DgramChannel(IioMgr *manager, uint32_t handlerId, const char *name, uint32_t maxSize);
    virtual ~DgramChannel();

    // A packet of the printer for this channel: null when the channel kept it, else the
    // packet to hand back (changed as the channel answers it).
    virtual Packet *ProcessPacket(Packet *p) = 0;
    // A data packet whose datagram was read: the packet to hand back, or null (kept).
    virtual Packet *FinishReceiveData(Packet *p) = 0;
    virtual int getNumberOfHeaders() = 0;
    // A data packet still queued when the channel closes: the packet to hand back, or null.
    virtual Packet *discardData(Packet *p);
    // A datagram goes out.
    virtual void trackSends() {}
    // A reply came back (PML request channel); false when none was outstanding.
    virtual bool replyCame() { return true; }

    // 1 write (a write Irp, a credit, sending allowed), 2 read (a read Irp and a data packet,
    // not waiting for a buffer), 0 nothing to do.
    int WhichDirection();
    bool NeedsService() { return WhichDirection() != 0; }
    static int getCount() { return itsInstances; }

    IrpQueue readIrps{"Irp Read Requests -- get inbound data from periph"};
    IrpQueue writeIrps{"Irp Write Requests -- send outbound data to periph"};
    PacketQueue credits{"Packet Dg Credits -- send data to periph -- HD's or PD's"};
    PacketQueue data{"Packet Dg Data -- receive data from periph -- Requests and Replies"};
    uint32_t waitingForBuffer = 0;
    uint32_t awaitingReply = 0;
    uint32_t maySend = 1;
    uint16_t number;
    char name[16];
    uint32_t handlerId;
    uint32_t one = 1;
    uint32_t maxSize;
    uint16_t readsWithoutBuffer = 0;
    uint16_t idlePasses = 0;
    uint16_t refused = 0; // packets refused (tests and reports)
    uint32_t sent = 0, received = 0, dropped = 0;
    bool registered = false;

    static int itsInstances;

protected:
    // Status 1, the untaken mark, length 0: the caller hands it back.
    static Packet *refuse(Packet *p);
    // Onto the credit queue with request code 1, the subtype, the untaken mark and length 0.
    void recycleAsCredit(Packet *p, uint16_t subtype);

    IioMgr *mgr;
};

// The socket offload's control and data channels: type 4 data of subtype 1 is kept as data,
// other type 4 packets go back at once; type 5 packets become credits.
class XipGeneralDgramChannel : public DgramChannel {
public:
    using DgramChannel::DgramChannel;
    Packet *ProcessPacket(Packet *p) override;
    Packet *FinishReceiveData(Packet *p) override;
    int getNumberOfHeaders() override { return 3; }
};

// PML requests: one request in flight; the reply reaches a reader only while the application
// waits for one.
class PmlRequestDgramChannel : public DgramChannel {
public:
    using DgramChannel::DgramChannel;
    Packet *ProcessPacket(Packet *p) override;
    Packet *FinishReceiveData(Packet *p) override;
    int getNumberOfHeaders() override { return 1; }
    Packet *discardData(Packet *p) override { return FinishReceiveData(p); }
    void trackSends() override;
    bool replyCame() override;
    uint32_t outstandingSends = 0;
};

// PML traps: each trap is data; once read, its packet is the credit of the trap's answer.
class PmlTrapDgramChannel : public DgramChannel {
public:
    using DgramChannel::DgramChannel;
    Packet *ProcessPacket(Packet *p) override;
    Packet *FinishReceiveData(Packet *p) override;
    int getNumberOfHeaders() override { return 1; }
};

// The channels by slot (iioPkt.h names the slots).
class DgramMap {
public:
    int findSlot(uint32_t handlerId) const { return iioDgramSlotOfId(handlerId); }
    // Stores the channel in the slot of its handler id; false when there is none or it is taken.
    bool addChannel(uint32_t handlerId, DgramChannel *channel);
    DgramChannel *findChannel(uint32_t handlerId);
    // 10, 16..80, and 128 (the request channel).
    DgramChannel *findChannelByNumber(uint32_t number);
    DgramChannel *findChannelForPacket(const iioPktHdrType *h, uint16_t protocolVersion);
    DgramChannel *slot(int n) { return n >= 0 && n < kIioDgramSlots ? slots[n] : nullptr; }
    int count = 0;

private:
    DgramChannel *slots[kIioDgramSlots] = {};
};

extern DgramMap *DgramMapPtr;

#endif
