/* LLMNR datagrams as the responder reads and answers them: the request check, the question's
 * name, the host name's wire form, the reverse names and the answer. Pure functions over
 * bounded buffers (no platform call), so the fuzz target runs them as host code. */
#ifndef LLMNR_PACKET_H
#define LLMNR_PACKET_H

#include <stddef.h>
#include <stdint.h>

#define LLMNR_MAX_REQUEST 512
#define LLMNR_MAX_ANSWER 1024
#define LLMNR_MAX_NAME 256
#define LLMNR_TTL 30
#define LLMNR_V6_ENTRIES 7

enum { LLMNR_TYPE_A = 1, LLMNR_TYPE_PTR = 12, LLMNR_TYPE_AAAA = 28 };

/* What the card answers for, read afresh for every query. */
typedef struct LlmnrIdentity {
    char hostName[LLMNR_MAX_NAME + 1];
    uint8_t ipv4[4]; /* network order; all zero: none */
    int autoIp; /* the IPv4 address came from Auto-IP */
    int v6TableRead; /* 0: the IPv6 table could not be read */
    uint8_t v6[LLMNR_V6_ENTRIES][16];
    uint8_t v6Usable[LLMNR_V6_ENTRIES];
} LlmnrIdentity;

/* Where the query came from. */
typedef struct LlmnrSource {
    int overIPv6;
    int linkLocal; /* the IPv6 source is in fe80::/10 */
} LlmnrSource;

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the datagram is a query the responder answers: QR 0, opcode 0, C clear, QDCOUNT 1,
 * ANCOUNT 0, NSCOUNT 0 (ARCOUNT any); 0 otherwise. */
int llmnrVerifyRequest(const uint8_t *packet, size_t length);

/* The question's name as dotted text into out (LLMNR_MAX_NAME + 1 bytes), one compression
 * pointer followed; *end is the offset past the question's type and class. 0, or -1 for a
 * name that is empty, longer than 256 characters or runs past the datagram. */
int llmnrQuestionName(const uint8_t *packet, size_t length, char *out, size_t *end);

/* The host name in wire form (labels, each after its length byte, then a zero byte; an empty
 * name gives an empty form): its length, or -1 when it does not fit size or a label is empty
 * or longer than 63. */
int llmnrDnsName(const char *name, uint8_t *out, size_t size);

/* "d.c.b.a.in-addr.arpa" of an IPv4 address (network order); size at least 30. */
void llmnrReverseV4(const uint8_t address[4], char *out, size_t size);
/* The 32 nibbles from the last, upper-case, each with a dot, then "ip6.arpa"; size at least 73. */
void llmnrReverseV6(const uint8_t address[16], char *out, size_t size);

/* The answer to a checked query into out (LLMNR_MAX_ANSWER bytes): its length, or 0 when
 * nothing is sent. */
size_t llmnrBuildAnswer(const uint8_t *packet, size_t length, const LlmnrIdentity *who, const LlmnrSource *from,
                        uint8_t *out, size_t size);

#ifdef __cplusplus
}
#endif
#endif
