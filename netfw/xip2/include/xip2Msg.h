/*
 * The socket offload's message set on the control channel "/dev/vude/xipctrl.%X": the
 * 12-byte header, the bodies, the message table that drives the dispatch and the error map
 * that turns the offload's status codes into one-byte wire codes.
 *
 * Every multi-byte field is big-endian on the wire. A received message is converted in place
 * (Xip2MsgIntake); the answer or indication is converted in place before it is sent
 * (Xip2MsgOutbound), its length computed from the host-order fields first. Socket addresses
 * inside bodies start with their family as a 16-bit number (2 IPv4, 28 IPv6, 23 IPX); only
 * that number is converted, the rest stays in network order.
 *
 * Every routine checks what it reads against the bytes it was given: a count or length that
 * reaches past the datagram is bounded or refused, never followed. Plain code without the
 * platform, so it can be driven on its own; the one log line it writes goes through
 * xip2MsgLog (xip2Log.cpp).
 */
#ifndef XIP2_MSG_H
#define XIP2_MSG_H

#include <stddef.h>
#include <stdint.h>

// ---- status codes of the offload (module 0x31b in the upper half)
constexpr uint32_t kXip2Ok = 0x031B0000u;
constexpr uint32_t kXip2BadAddress = 0x031B0001u;
constexpr uint32_t kXip2BadOption = 0x031B0002u;
constexpr uint32_t kXip2BadEndpoint = 0x031B0004u;
constexpr uint32_t kXip2NoAddress = 0x031B0005u;
constexpr uint32_t kXip2OutOfState = 0x031B0006u;
constexpr uint32_t kXip2BadSequence = 0x031B0007u;
constexpr uint32_t kXip2SystemError = 0x031B0008u;
constexpr uint32_t kXip2BadData = 0x031B000Au;
constexpr uint32_t kXip2BadFlag = 0x031B0010u;
constexpr uint32_t kXip2NotSupported = 0x031B0012u;
constexpr uint32_t kXip2BadName = 0x031B0015u;
constexpr uint32_t kXip2AddressBusy = 0x031B0017u;
constexpr uint32_t kXip2Outstanding = 0x031B0018u;
constexpr uint32_t kXip2OtherTransport = 0x031B0019u;
constexpr uint32_t kXip2HasListenQueue = 0x031B001Au;
constexpr uint32_t kXip2OtherAddress = 0x031B001Bu;
constexpr uint32_t kXip2ProtocolError = 0x031B001Du;
constexpr uint32_t kXip2CannotOpen = 0x031B0031u;
constexpr uint32_t kXip2FamilyDown = 0x031B0034u;
constexpr uint32_t kXip2Aborted = 0x031B0035u;
// End marker of the message table and of the maps keyed like it.
constexpr uint32_t kXip2TableEnd = 0x031B00FEu;

// ---- message codes
enum : uint8_t {
    kXip2NewStateInd = 0x10,
    kXip2NewStateRes = 0x11,
    kXip2AcceptAck = 0x12,
    kXip2AcceptReq = 0x13,
    kXip2BindAck = 0x14,
    kXip2BindReq = 0x15,
    kXip2CloseAck = 0x16,
    kXip2CloseReq = 0x17,
    kXip2ConfInd = 0x18,
    kXip2ConnAck = 0x19,
    kXip2ConnInd = 0x1A,
    kXip2ConnReq = 0x1B,
    kXip2DisconAck = 0x1C,
    kXip2DisconInd = 0x1D,
    kXip2DisconReq = 0x1E,
    kXip2InfoAck = 0x1F,
    kXip2InfoReq = 0x20,
    kXip2OpenAck = 0x21,
    kXip2OpenReq = 0x22,
    kXip2OrdrelInd = 0x23,
    kXip2OrdrelAck = 0x24,
    kXip2OrdrelReq = 0x25,
    kXip2SysInfoAck = 0x26,
    kXip2SysInfoReq = 0x27,
    kXip2UnbindAck = 0x28,
    kXip2UnbindReq = 0x29,
    kXip2UnitdataIn = 0x2A,
    kXip2UnitdataOut = 0x2B,
};

// ---- endpoint state bits (the allowed-state masks of the table are sets of them)
enum : uint32_t {
    kXip2StCreated = 0x001,
    kXip2StUnbound = 0x002,
    kXip2StIdle = 0x008,
    kXip2StOutConnect = 0x010,
    kXip2StInConnect = 0x020,
    kXip2StDataXfer = 0x040,
    kXip2StLocalReleased = 0x080,
    kXip2StCardReleased = 0x100,
    kXip2StPeerReleased = 0x200,
    kXip2StListening = 0x800,
    kXip2StWaitChannel = 0x1000,
};

// ---- socket address families of the message form
enum : uint16_t { kXip2AfInet = 2, kXip2AfIpx = 23, kXip2AfInet6 = 28 };
// Room for an address in a body, and what each family's address may take of it.
constexpr uint32_t kXip2AddrMax = 32;
uint32_t Xip2FamilyAddrSize(uint16_t family); // 16, 28, 16; 32 for any other family

// The buffer the card builds its indications in.
constexpr size_t kXip2IndicationSize = 4096;

struct x_generic_msg_t {
    uint8_t code;
    uint8_t error;
    uint16_t word2; // carried back as received
    uint32_t owner; // the formatter's handle of the endpoint
    uint32_t endpoint; // the card's id of the endpoint
    void HostToNet();
    void NetToHost();
};
static_assert(sizeof(x_generic_msg_t) == 12, "the generic header is 12 bytes");

struct state_t {
    uint32_t type;
    uint32_t value;
    void HostToNet();
    void NetToHost();
};
static_assert(sizeof(state_t) == 8, "a state is two words");

struct x_new_state_ind_t {
    x_generic_msg_t h;
    uint32_t constant; // 1280
    uint32_t jobId;
    uint32_t count; // always 5
    state_t states[5];
};
static_assert(sizeof(x_new_state_ind_t) == 64, "a new-state indication is 64 bytes");

struct x_new_state_res_t {
    x_generic_msg_t h;
    uint32_t value;
    uint32_t word;
    uint32_t count;
    state_t states[1]; // count of them, as many as the datagram holds
};

struct x_open_req_t {
    x_generic_msg_t h;
    uint32_t protocol;
    uint32_t optLength; // low 16 bits: the create flag
    union {
        uint16_t opt16;
        uint32_t opt32;
    } opt;
};
using x_open_ack_t = x_open_req_t;

struct x_bind_req_t {
    x_generic_msg_t h;
    uint32_t handle;
    uint32_t queueLength;
    uint32_t addrLength;
    uint8_t addr[kXip2AddrMax];
};
using x_bind_ack_t = x_bind_req_t;

struct x_conn_req_t {
    x_generic_msg_t h;
    uint32_t addrLength;
    uint8_t addr[kXip2AddrMax];
};
using x_conf_ind_t = x_conn_req_t;

struct x_conn_ind_t {
    x_generic_msg_t h;
    uint32_t sequence;
    uint32_t addrLength;
    uint8_t addr[kXip2AddrMax];
};

struct x_info_ack_t {
    x_generic_msg_t h;
    uint32_t words[11]; // tsdu, etsdu, connect, discon, addr, opt, tidu, service, state, flags, family
};
static_assert(sizeof(x_info_ack_t) == 56, "an information answer is 56 bytes");

struct x_accept_req_t {
    x_generic_msg_t h;
    uint32_t sequence;
    uint32_t acceptor;
};

// Orderly release request and answer, orderly release indication: one word.
struct x_ordrel_req_t {
    x_generic_msg_t h;
    uint32_t jobId;
};

struct x_discon_req_t {
    x_generic_msg_t h;
    uint32_t sequence;
    uint32_t jobId; // in the answer
};

struct x_discon_ind_t {
    x_generic_msg_t h;
    uint32_t sequence;
    uint32_t jobId;
    uint32_t reason;
};

struct x_sys_info_req_t {
    x_generic_msg_t h;
    uint32_t operation; // 1 get, 2 set
    uint32_t status;
    uint32_t id;
    uint32_t dataLength;
    uint8_t data[1];
};

struct x_unitdata_t {
    x_generic_msg_t h;
    uint32_t word; // in a datagram in: the bind handle
    uint32_t more;
    uint32_t addrLength;
    uint32_t dataLength;
    uint8_t addr[1]; // the address, then the data
};

// ---- the message table
// Converts a received message in place: 0, or a status (the datagram was short, a length
// reached past it, an address did not fit); length is the datagram's.
typedef uint32_t (*Xip2ByteOrderIn)(uint8_t *msg, size_t length);
// Converts a message the card sends in place.
typedef void (*Xip2ByteOrderOut)(uint8_t *msg);
// The length of a message the card sends, from its host-order fields.
typedef size_t (*Xip2SizeOf)(const uint8_t *msg);

struct Xip2MsgEntry {
    uint32_t code;
    uint8_t response; // 0: none
    uint32_t states; // allowed-state mask; below 2: addressed to the command endpoint
    Xip2ByteOrderIn netToHost; // messages the formatter sends
    Xip2ByteOrderOut hostToNet; // messages the card sends
    Xip2SizeOf sizeOf; // messages the card sends
};

// The table: 28 codes, then the end marker (29 entries).
extern const Xip2MsgEntry kXip2MsgTable[];
extern const size_t kXip2MsgTableSize; // the entries without the end marker
// The entry of a code; the end marker for a code the table does not hold.
const Xip2MsgEntry *Xip2LookupMsgEntry(uint8_t code);

// A received datagram in place. The header is converted first (so an answer or a log line
// can name the endpoint), then the body by the entry of its code. Answers 0, or a status
// for a body that could not be read; entry is always set (the end marker for an unknown
// code, whose conversion writes "Bad Message" to the log). A datagram shorter than the
// header answers kXip2ProtocolError with entry null: there is nothing to answer.
uint32_t Xip2MsgIntake(uint8_t *msg, size_t length, const Xip2MsgEntry **entry);

// A message the card sends, in place in a buffer of capacity bytes: its length, or 0 when the
// code is not one the card sends or the message would not fit (nothing is converted then).
size_t Xip2MsgOutbound(uint8_t *msg, size_t capacity);

// ---- the error map
struct Xip2ErrorEntry {
    uint32_t internal;
    uint8_t wire;
};
extern const Xip2ErrorEntry kXip2ErrorMap[]; // 33 entries, then the end marker
extern const size_t kXip2ErrorMapSize;
// The wire code of an internal status: 8 for one the map does not hold.
uint8_t Xip2ErrorToWire(uint32_t status);

// The offload's one log line from here (level 8): "Bad Message %d to %d %d\n".
void xip2MsgLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
