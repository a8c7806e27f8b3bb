/*
 * The socket offload's bookkeeping of one backplane port, without the platform: which
 * protocol families the formatter may use (the new-state exchange), the ids of the live
 * endpoints, how a request finds the endpoint it addresses, and the rules by which the
 * command endpoint answers a request. The manager's task owns all of it; nothing is locked.
 */
#ifndef XIP2_PORT_H
#define XIP2_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "xip2Msg.h"

// The protocol types the formatter names (the kind bit of each is also the endpoint's kind).
struct Xip2ProtocolType {
    uint32_t type;
    uint8_t bit;
    uint8_t stream; // 1 stream, 0 datagram
    uint16_t family; // the socket family of its descriptors
};
extern const Xip2ProtocolType kXip2ProtocolTypes[8];
// The entry of a type; null for a type the offload does not know.
const Xip2ProtocolType *Xip2FindProtocolType(uint32_t type);

enum : uint8_t {
    kXip2BitUdp4 = 0x01,
    kXip2BitTcp4 = 0x02,
    kXip2BitIpx = 0x04,
    kXip2BitIpxStream = 0x08,
    kXip2BitUdp6 = 0x10,
    kXip2BitTcp6 = 0x20,
    kXip2BitTcp4Any = 0x40, // not tied to the network state
    kXip2BitUdp4Any = 0x80,
};

// The families of a port, what its stack reports and what the formatter has acknowledged.
class Xip2PortState {
public:
    static constexpr int kFamilies = 5;
    // The five families in the order of every new-state indication.
    static const uint32_t kTypes[kFamilies]; // 6, 17, 1000, 4106, 4117
    static const uint8_t kBits[kFamilies]; // 0x02, 0x01, 0x04, 0x20, 0x10

    Xip2PortState();

    // A new-state indication in host order (64 bytes, header 0x10/0xFE/254/254/254); every
    // family reported down counts one more down indication waiting for its acknowledgement.
    void BuildNewState(x_new_state_ind_t *ind, uint32_t jobId);

    // The formatter's response (host order, its count already bounded by the datagram).
    struct ResponseResult {
        int unknownTypes; // entries whose type is none of the five ("XPort not found")
        int belowZero; // acknowledgements of downs never sent ("Protocol Down sync < 0")
        bool allDownsAcked; // no down indication waits any more: the shutdown check runs
    };
    ResponseResult ApplyResponse(const x_new_state_res_t *res);

    // Whether a stack event changes the state of the family bits: up while they are not up,
    // or down while they are; repeats are ignored.
    bool Changes(uint8_t bits, uint32_t value) const;

    // A family change: value 2 (IPv6 addresses changed), another non-zero value (up), 0 with
    // bits (down) or 0 without bits (shutdown: every family down). Answers the kinds whose
    // endpoints are to be terminated (0: none); a new-state indication follows every change.
    uint8_t NetState(uint8_t bits, uint32_t value);

    // Whether an open of the protocol type may create (or reuse) an endpoint now: 0, or the
    // offload's status (kXip2CannotOpen, kXip2FamilyDown).
    uint32_t MayOpen(uint32_t type, bool create) const;

    bool Active() const { return available != 0; }

    uint8_t available; // families new endpoints may be created for
    uint8_t up; // families the card's stack reports up
    bool ip6Changed;
    uint32_t acks[kFamilies]; // the formatter's last value for each family
    int32_t downs[kFamilies]; // down indications sent and not yet acknowledged
    uint32_t formatterValue; // the first word of the last response
};

// What the manager knows of an endpoint to address it.
struct Xip2Addressable {
    uint32_t id = 0; // handed out by the endpoint map
    uint32_t owner = 0; // the formatter's handle, recorded at open
    uint32_t state = kXip2StCreated; // one state bit
    uint8_t kind = 0; // the protocol type's bit (0 for the command endpoint)
    bool command = false;
};

// Every live endpoint by its id. Ids come from a counter that skips 0, 254 (the new-state
// indication's) and 0xFFFFFFFF (which matches any owner) and every id in use, so a stale id
// never names a newer endpoint until the counter has gone round.
class Xip2EndpointMap {
public:
    static constexpr int kSlots = 160; // 64 stream and 64 datagram endpoints, the command ones
    Xip2EndpointMap();
    // Gives the endpoint an id and holds it: 0, or -1 when the map is full.
    int Add(Xip2Addressable *endpoint);
    Xip2Addressable *Find(uint32_t id) const;
    void Remove(Xip2Addressable *endpoint);
    int Count() const { return count_; }
    Xip2Addressable *At(int slot) const { return slots_[slot]; }
    // The next id the counter would try (for tests).
    void SetNextId(uint32_t next) { next_ = next; }

private:
    Xip2Addressable *slots_[kSlots];
    int count_ = 0;
    uint32_t next_ = 1;
};

// The endpoint a request addresses (mask: the allowed states of its message): the command
// endpoint for a mask below 2; else the endpoint of the header's id whose owner matches
// (0xFFFFFFFF matches any) and whose state is in the mask. Null with the status otherwise.
Xip2Addressable *Xip2GetEndpoint(const Xip2EndpointMap &map, Xip2Addressable *command, uint32_t mask, uint32_t owner,
                                 uint32_t id, uint32_t *status);

// The command endpoint's side of a request: what runs a request and what receives the
// messages that are not answered.
class Xip2RequestSink {
public:
    virtual ~Xip2RequestSink() = default;
    // The request's handler for its endpoint (msg in host order); pending set when the
    // request is kept and answered later.
    virtual uint32_t Handle(const Xip2MsgEntry *entry, Xip2Addressable *endpoint, uint8_t *msg, size_t length,
                            bool *pending) = 0;
    virtual void NewStateResponse(const x_new_state_res_t *res) = 0;
    virtual void DatagramOut(uint8_t *msg, size_t length) = 0;
};

// One datagram read from the control channel, in a buffer of capacity bytes: converted,
// dispatched and, when it is answered now, turned into its answer in place. Answers the
// length to write back (0: nothing now).
size_t Xip2Dispatch(const Xip2EndpointMap &map, Xip2Addressable *command, Xip2RequestSink &sink, uint8_t *msg,
                    size_t length, size_t capacity);

#endif
