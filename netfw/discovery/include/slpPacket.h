/* SLP version 1 datagrams of the printer-discovery responder: the attribute request's checks,
 * the attribute list and the attribute reply. Pure functions over bounded buffers (no platform
 * call), so the fuzz target runs them as host code. Fields are big-endian on the wire. */
#ifndef SLP_PACKET_H
#define SLP_PACKET_H

#include <stddef.h>
#include <stdint.h>

#define SLP_MAX_DATAGRAM 1460
#define SLP_MAX_LIST 1442
#define SLP_HEADER 12
#define SLP_SERVICE_URL "service:x-qvnp-discover:"

#ifdef __cplusplus
#include <stdint.h>
/* Why a request gets no reply (Accepted: it does). */
enum class SlpVerdict : int {
    Accepted = 0,
    NotAttrRequest, /* version, function, dialect, language or encoding */
    BadLength, /* the length field, or a field past the datagram */
    BadResponderList,
    OtherUrl,
    NotEmpty, /* a scope list or a tag list, or the lengths do not add up */
    ListsUs, /* the previous-responder list holds our address, or is not of the dotted form */
};
extern "C" {
#endif

typedef struct SlpFacts {
    const char *partNumber;
    const uint8_t *defaultMac; /* 6 bytes */
    const uint8_t *currentMac; /* 6 bytes */
    unsigned ports; /* 1 to 3 */
    uint8_t ipv4[4]; /* network order */
    const char *hostName;
    const char *deviceId;
} SlpFacts;

/* The attribute request's checks: its verdict (an int of SlpVerdict) and, when accepted, the
 * XID into *xid. ownAddress in network order. */
int slpCheckRequest(const uint8_t *packet, size_t length, const uint8_t ownAddress[4], uint16_t *xid);

/* 1 when the comma-separated dotted-decimal list (n bytes) holds address or is not of that
 * form, 0 when it is well formed without it. */
int slpIPInList(const char *list, size_t n, const uint8_t address[4]);

/* The attribute list into out: its length, or -1 when it would pass SLP_MAX_LIST or size. */
int slpBuildAttributes(const SlpFacts *facts, char *out, size_t size);

/* The reply (function 7) with xid and the list into out: its length, or 0 when it does not fit. */
size_t slpBuildReply(uint16_t xid, const char *list, size_t n, uint8_t *out, size_t size);

#ifdef __cplusplus
}
#endif
#endif
