/*
 * The system-information request (0x27) and its answer (0x26): the formatter asks the card for
 * configuration values, DNS and proxy settings, name lookups, port and interface state, and
 * sets the IPv4 configuration and firewall service entries, all through one message.
 *
 * This header's first half is plain code (no platform): the request's bounds and the
 * arguments of each id, read from the formatter's bytes with every length clamped to the
 * message and to the answer's room, and the answers that are built from lookup results. The
 * second half is the card's side: the id table with its readers, and the worker task
 * "tXip2Util" that runs every request off the offload task.
 *
 * Body (offsets from the message start, host order after the intake): 12 operation (1 get,
 * 2 set), 16 status, 20 id, 24 data length, 28 data. Data stays in the formatter's byte order.
 */
#ifndef XIP2_SYS_INFO_H
#define XIP2_SYS_INFO_H

#include <stddef.h>
#include <stdint.h>

// ---- statuses of the answer
enum : uint32_t {
    kSysInfoOk = 0,
    kSysInfoBadLength = 1, // the store refused the length
    kSysInfoUnknown = 2, // an unknown id, or the store has no such key or list
    kSysInfoSetFailed = 3, // a set failed inside a configuration session
    kSysInfoNoOperation = 4, // a set of an id that cannot be set
    kSysInfoFailed = 5, // any other failure (a request that does not fit its message too)
    kSysInfoLookupBase = 6, // plus the resolver's error (1 to 15)
    kSysInfoBadArgument = 10, // an address lookup's canonical-name length out of range
};

// The operations.
enum : uint32_t { kSysInfoGet = 1, kSysInfoSet = 2 };

// The ids that do not go through the table.
enum : uint32_t {
    kSysInfoIdTcpConfig = 0x19,
    kSysInfoIdSockOpt = 0x1B,
    kSysInfoIdSockFunc = 0x1C,
    kSysInfoIdServiceReg = 0x2E,
    kSysInfoIdServiceUnreg = 0x32,
};

// The card's copy of a request: the answer is written over it.
constexpr size_t kSysInfoCopy = 4096;
constexpr size_t kSysInfoHeader = 28;
constexpr size_t kSysInfoRoom = kSysInfoCopy - kSysInfoHeader;

// A request in the card's copy: what the formatter asked and where its data lies.
struct Xip2SysInfoView {
    uint32_t operation = 0;
    uint32_t id = 0;
    uint32_t length = 0; // the request's data length, within the message
    uint8_t *data = nullptr; // at byte 28 of the copy
    uint32_t room = 0; // what the answer's data may take
    // Reads the body of a request in host order; msg holds size bytes (at least 28) in a copy
    // of capacity bytes. 0, or kSysInfoFailed when the data length reaches past the message.
    uint32_t Decode(uint8_t *msg, size_t size, size_t capacity);
};

// Writes the answer's status and data length over the request (still host order).
void Xip2SysInfoAnswer(uint8_t *msg, uint32_t status, uint32_t length);

// ---- the arguments of the lookups
struct Xip2AddrInfoArgs {
    char node[256];
    char service[256];
    bool hasNode, hasService;
    int32_t flags, family, socktype, protocol;
    uint32_t canonLength;
};
// The node-name, service-name and canonical-name area lie from byte 56 of the data on. 0,
// kSysInfoBadArgument, or kSysInfoFailed when a length reaches past the data or a name is
// longer than 255 bytes.
uint32_t Xip2ParseAddrInfo(const uint8_t *data, uint32_t length, Xip2AddrInfoArgs *out);

struct Xip2NameInfoArgs {
    uint16_t hostLength, serviceLength; // the room the formatter asked for (0: not asked)
    uint32_t flags;
    bool inet6;
    uint16_t port; // host order
    uint8_t address[16]; // network order (4 bytes for IPv4)
    uint32_t scope;
};
uint32_t Xip2ParseNameInfo(const uint8_t *data, uint32_t length, Xip2NameInfoArgs *out);

struct Xip2ResQueryArgs {
    char name[256];
    uint32_t cls, type;
    uint32_t size; // the answer area, clamped to the answer's room
};
constexpr uint32_t kResQueryAnswerAt = 268;
uint32_t Xip2ParseResQuery(const uint8_t *data, uint32_t length, uint32_t room, Xip2ResQueryArgs *out);

// A name at the start of the data (up to its zero, at most 255 bytes and the data length).
uint32_t Xip2ParseName(const uint8_t *data, uint32_t length, char *name, size_t size);
// The port of a port-status request (a 16-bit word, then the port).
uint32_t Xip2ParsePortStatus(const uint8_t *data, uint32_t length, uint16_t *port);

// ---- the address lookup's answer records
struct Xip2AddrResult {
    int32_t flags, family, socktype, protocol;
    const uint8_t *address; // the socket address in the message form (family first, 16 bits)
    uint32_t addressLength; // at most 28
    const char *canonName; // or null
};
// Writes the records into out (room bytes): flags, family, socket type, protocol,
// canonical-name length, the address at 20, the name at 48, each record 48 bytes plus the
// name with its zero rounded up to 4; IPv6 results skipped while less than 30 % of the room
// is left. The bytes written.
uint32_t Xip2WriteAddrInfo(const Xip2AddrResult *results, size_t count, uint32_t canonRoom, uint8_t *out,
                           uint32_t room);
// The name lookup's answer: both lengths with their zero, then both names. The bytes written.
uint32_t Xip2WriteNameInfo(const char *host, const char *service, const Xip2NameInfoArgs &args, uint8_t *out,
                           uint32_t room);
// The resolver's errors of the name lookup to statuses.
uint32_t Xip2NameInfoStatus(int eai);

// ---- the firewall service record of ids 46 and 50
struct Xip2ServiceRecord {
    char name[65];
    uint32_t flags; // the direction's service flags
    uint16_t localLow, localHigh, remote, protocol;
    uint32_t word80;
};
// 0, or kSysInfoFailed for another version or direction, or a record shorter than 84 bytes.
uint32_t Xip2ParseServiceRecord(const uint8_t *data, uint32_t length, Xip2ServiceRecord *out);
// The ranges registered for a local range: the part below 137, the part above and 11137 for
// 137 itself. The count written into low and high (at most 3).
int Xip2SplitServiceRange(uint16_t low, uint16_t high, uint16_t *lows, uint16_t *highs);

// ---- configuration method numbers between the message and the store
uint32_t Xip2ConvertToNewConfigType(int32_t message);
int32_t Xip2ConvertToOldConfigType(uint32_t store);

// ---------------------------------------------------------------- the card's side
// Read kinds of the table.
enum class Xip2DmGetType : uint8_t { Handler = 0, Hex6 = 1, String = 2, Ip4 = 3, Uint32 = 4, Own = 5, Portable = 6 };

struct Xip2SysInfoEntry;
using Xip2SysInfoHandler = uint32_t (*)(const Xip2SysInfoEntry &entry, uint8_t *data, uint32_t *length,
                                        uint32_t requestLength);
struct Xip2SysInfoEntry {
    uint32_t id;
    uint32_t key; // 0 when the handler reads no key
    Xip2SysInfoHandler handler;
    uint32_t max;
    Xip2DmGetType kind;
};

class Xip2SysInfoProcessGet {
public:
    // The table's entries (ended by the id 0x31b00fe) and the map built from them.
    static const Xip2SysInfoEntry *Table();
    static const Xip2SysInfoEntry *Find(uint32_t id);
    static void SysInfoInitialize();
    // The get of an id by the table: data holds requestLength bytes of arguments and room
    // bytes in all; *length becomes the answer's length. The status.
    static uint32_t SysInfoReq(uint32_t id, uint8_t *data, uint32_t requestLength, uint32_t room, uint32_t *length);
    // The 32-bit handle that names the endpoint by-pass entry (never a host address).
    static uint32_t BypassHandle();
};

// Whether a request runs on the worker (the lookups, which may block) or at once on the
// offload task (store reads and sets, socket options).
bool Xip2SysInfoOnWorker(uint32_t operation, uint32_t id);

class Xip2DataManager;
// Runs a request in place: msg holds size bytes in a copy of capacity bytes (host order); the
// body's status and data length are written, the answer's data over the request's. The
// offload status for the header's error byte (0 for success). manager: where the socket
// options find their endpoint (null: none is found).
uint32_t Xip2SysInfoReqSynchronous(uint8_t *msg, size_t size, size_t capacity, Xip2DataManager *manager);
// The IPv4 set (id 25): address, mask, gateway, the fourth address, the idle time-out and the
// method (message numbering) through a configuration session of the printer's configurator.
uint32_t Xip2SysInfoReqSetIP(const uint32_t words[6]);
// Firewall entries of ids 46 (register) and 50 (unregister, unregister 1).
uint32_t Xip2SysInfoReqServiceReg(const uint8_t *data, uint32_t length, int unregister);

// The worker "tXip2Util": requests handed over by the offload task, answered in order.
class Xip2AsyncMsgPipe {
public:
    static constexpr int kDepth = 16; // requests waiting at most
    // notifyKey: incremented whenever an answer is ready.
    explicit Xip2AsyncMsgPipe(uint32_t notifyKey);
    // The worker goes on with a lookup under way and ends after it.
    ~Xip2AsyncMsgPipe();
    Xip2AsyncMsgPipe(const Xip2AsyncMsgPipe &) = delete;
    Xip2AsyncMsgPipe &operator=(const Xip2AsyncMsgPipe &) = delete;
    bool Running() const;
    // The offload task: a copy of the request (host order, size bytes; its answer may take
    // capacity bytes); false when the list is full or the worker does not run.
    bool SendRequest(const uint8_t *msg, size_t size, size_t capacity);
    // The offload task: the oldest request once answered, copied into out (host order); its
    // size, or 0 when the oldest is not answered yet.
    size_t RecvResponse(uint8_t *out, size_t capacity);
    // Requests on the list (waiting or answered, not yet taken back).
    int Pending() const;
    // While held the worker takes no request (tests stand for a lookup that hangs with it).
    void Hold(bool held);

    struct Shared;

private:
    Shared *shared_;
};

#endif
