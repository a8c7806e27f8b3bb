/*
 * Reading the printer's IIO packets: the header's fields, the payload that goes with it, and
 * the request payloads whose lengths and counts come from the printer. Every routine here
 * checks what it reads against the bytes it was given; nothing outside them is touched.
 * Plain code without the platform, so it can be driven on its own.
 */
#ifndef IIO_PKT_H
#define IIO_PKT_H

#include <stddef.h>
#include <stdint.h>

// Header byte 4.
enum : uint8_t {
    kIioPktRead = 0,
    kIioPktWrite = 1,
    kIioPktPgp = 2,
    kIioPktCgp = 3,
    kIioPktDgram4 = 4,
    kIioPktDgram5 = 5,
};

// Answer status of a printer request (header byte 5).
enum : uint8_t {
    kPgpDone = 0,
    kPgpBadParam = 1,
    kPgpRefused = 2,
    kPgpReturned = 3,
};

// PGP request codes (header byte 7).
enum : uint8_t {
    kPgpAllocatedMemory = 0,
    kPgpAsciiStatus = 1,
    kPgpAsyncPeriphStatus = 2,
    kPgpChannelDesc = 3,
    kPgpChannelMapping = 4,
    kPgpConfigPageData = 5,
    kPgpIdentify = 6,
    kPgpMenuData = 7,
    kPgpReclaimPackets = 8,
    kPgpSetCardConfig = 9,
    kPgpSetNls = 10,
    kPgpIoDesc = 11,
    kPgpIoControl = 12,
    kPgpJobInformation = 14,
    kPgpPeripheralEvent = 15,
    kPgpJobStatus = 16,
    kPgpPeripheralDataChange = 17,
};

// The fields of one 32-byte header, read out of its bytes (little-endian, as the card's own).
struct IioHeaderFields {
    uint32_t tag;
    uint8_t type;
    uint8_t status;
    uint8_t parameter;
    uint8_t code;
    uint32_t address;
    uint32_t length;
    uint32_t capacity;
    uint16_t channel2;
    uint16_t channel;
    uint32_t param1;
    uint32_t param2;
};

// A request as the card handles it: its header and the payload bytes that are really there.
struct IioRequest {
    IioHeaderFields h;
    const uint8_t *payload; // null when there is none
    uint32_t payloadLength; // bytes of the payload that may be read: the announced length
};

// Reads a header. Returns 0, or -1 when bytes is null.
int iioReadHeader(const uint8_t *bytes, IioHeaderFields *out);

// A header with the payload that came with it (available bytes at payload). The announced
// length must fit what is available; -1 when it does not (or an argument is null), 0 otherwise.
int iioParseRequest(const uint8_t *header, const uint8_t *payload, uint32_t available, IioRequest *out);

// Little-endian reads within a payload; 0 for bytes beyond it.
uint32_t iioPayloadU32(const IioRequest &r, uint32_t offset);
uint16_t iioPayloadU16(const IioRequest &r, uint32_t offset);
uint8_t iioPayloadU8(const IioRequest &r, uint32_t offset);

// Channel mapping request (code 4).
struct IioMapRequest {
    uint8_t kind; // 0 stream, 1 datagram
    uint16_t requested; // requested channel number
    uint16_t minSize;
    uint16_t maxSize;
    const uint8_t *text; // bytes 12 .. end (stream kind, named request); null when none
    uint32_t textLength;
};
// -1 when the payload is shorter than the 12 bytes of the fixed part.
int iioParseMapRequest(const IioRequest &r, IioMapRequest *out);

// The descriptor of a named stream: ";" then the text with every NUL turned into ";", cut to
// fit size - 1 bytes and terminated. Returns its length.
uint32_t iioBuildDescriptor(const uint8_t *text, uint32_t length, char *out, uint32_t size);

// Set card configuration, parameter 0: a name, a NUL and a value (to the next NUL or the end).
// Both are copied, terminated, into the given buffers (cut to fit). -1 without a NUL after
// the name. nameLength and valueLength give the bytes the printer sent of each.
struct IioCardConfig {
    char name[64];
    char value[260];
    uint32_t nameLength;
    uint32_t valueLength;
};
int iioParseCardConfig(const IioRequest &r, IioCardConfig *out);

// A text payload of the header's length, terminated (cut to fit size - 1).
uint32_t iioPayloadText(const IioRequest &r, char *out, uint32_t size);

// ---- datagram packets (header types 4 and 5)

// The datagram map's slots: 0 the socket offload's control channel (number 10), 1 to 65 its
// data channels (16 to 80), 66 the PML request channel and 67 the PML trap channel (both 128).
constexpr int kIioDgramSlots = 68;
constexpr int kIioDgramSlotPmlRequest = 66;
constexpr int kIioDgramSlotPmlTrap = 67;
// The largest datagram a channel carries.
constexpr uint32_t kIioDgramMaxSize = 8192;

// The subtype of a datagram packet (u16 at 24).
inline uint16_t iioDgramSubtype(const IioHeaderFields &h) { return (uint16_t)(h.param1 & 0xFFFF); }
// Whether the card takes a datagram packet of the printer: type 4 with request code 1,
// parameter 0 and subtype 0, 1, 3 or 4; type 5 with request code 1 or 2, parameter 0 and
// subtype 0, 2, 3 or 4.
bool iioDgramAccepted(const IioHeaderFields &h);
// The slot a printer packet belongs to by its channel (and, on channel 128, its type and
// subtype: a type 4 trap of subtype 1, or of subtype 3 from a printer of protocol version 0,
// goes to the trap channel, everything else to the request channel); -1 for none.
int iioDgramSlotOfPacket(const IioHeaderFields &h, uint16_t protocolVersion);
// The slot of a handler id (kind in bits 24 to 27, number in the low 16 bits); -1 for none.
int iioDgramSlotOfId(uint32_t handlerId);
// The handler id and channel number of a slot (0 for a slot that does not exist).
uint32_t iioDgramSlotId(int slot);
uint16_t iioDgramSlotNumber(int slot);

// ---- menu and configuration-page requests (PGP codes 7 and 5) and their answers

constexpr uint32_t kIioMenuPayloadMax = 256;
constexpr uint32_t kIioMenuBlockSize = 32 + kIioMenuPayloadMax;
// The block a reader of the menu or configuration-page channel gets: the request's 32 header
// bytes, then its payload. Its length, or -1 when the payload is above 256 bytes or out is
// smaller than the block.
int iioMenuRequestBlock(const uint8_t *header, const uint8_t *payload, uint32_t payloadLength, uint8_t *out,
                        uint32_t size);
// An application's answer to a request: 32 bytes that become the answer's header, then its
// payload. Builds the header into out (the request's tag, type and peripheral address stay
// the request's) and gives the payload length (the header's length word). -1 when the answer
// is shorter than a header, its length word is beyond the payload written, or the payload is
// above maxPayload.
int iioMenuAnswer(const uint8_t *requestHeader, const uint8_t *answer, uint32_t length, uint32_t maxPayload,
                  uint8_t *out, uint32_t *payloadLength);

// ---- lookups by name and by number

// ";" + name + ";", the text a stream channel's descriptor holds: its length, or -1 when the
// name is longer than 37 bytes, holds a NUL or out has no room.
int iioLookupNameText(const uint8_t *name, uint32_t length, char *out, uint32_t size);
// A channel number written as text, read as strtoul with base 0 (decimal, "0x" hexadecimal,
// leading-zero octal; what is not a number reads 0): 0, or -1 when the text is longer than 39
// characters.
int iioLookupNumber(const uint8_t *text, uint32_t length, uint32_t *out);

// ---- device-ID text (IEEE 1284 "KEY:value;" fields)

// The value of the first field named key (exact, case-sensitive, after leading white space
// and before trailing white space of the name); copied untrimmed, at most size - 1 bytes.
// 0 found (or size < 1), -1 not found.
int deviceIdFieldIn(const char *id, const char *key, char *buffer, int size);
// Calls back for each field name (non-empty after leading white space); returns the sum of
// the results, or the count when callback is null.
typedef int (*DeviceIdCallback)(int port, const char *text, void *argument);
int deviceIdKeysIn(const char *id, int port, DeviceIdCallback callback, void *argument);
// Tokens split at ':', ',' and ';'.
int deviceIdTokensIn(const char *id, int port, DeviceIdCallback callback, void *argument);

#ifdef __cplusplus
extern "C" {
#endif
int deviceIdWildcardStrcmp(const char *a, const char *b, int n);
int deviceIdParseHex(const char **text, uint32_t *out);
#ifdef __cplusplus
}
#endif

#endif
