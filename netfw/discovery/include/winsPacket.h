/* NetBIOS name-service datagrams of the WINS client: the encoded name, the registration and
 * refresh requests, the server's answers and the requests of other nodes with their answers.
 * Pure functions over bounded buffers (no platform call), so the fuzz target runs them as host
 * code. Fields are big-endian on the wire. */
#ifndef WINS_PACKET_H
#define WINS_PACKET_H

#include <stddef.h>
#include <stdint.h>

#define WINS_PACKET_SIZE 124
#define WINS_NAME_WIRE 34 /* length byte 32, 32 letters, zero byte */
#define WINS_REQUEST_SIZE 70
#define WINS_POSITIVE_SIZE 64
#define WINS_NEGATIVE_SIZE 58
#define WINS_STATUS_SIZE 121
#define WINS_MIN_TTL 2400

enum { WINS_KIND_REGISTER = 1, WINS_KIND_REFRESH = 2 };
enum { WINS_ANSWER_OTHER = 0, WINS_ANSWER_REGISTRATION = 1, WINS_ANSWER_WACK = 2 };
enum { WINS_ASK_NONE = 0, WINS_ASK_NODE_STATUS = 1, WINS_ASK_NAME_QUERY = 2 };

typedef struct WinsAnswer {
    int kind; /* WINS_ANSWER_ */
    uint16_t rcode;
    uint32_t ttl; /* registration: the granted TTL */
    uint8_t name[16]; /* registration: the decoded name (15 characters and the suffix) */
    uint8_t address[4]; /* registration: the address granted */
    uint8_t wackTtl; /* WACK: the first byte of its TTL field */
} WinsAnswer;

typedef struct WinsAsk {
    int kind; /* WINS_ASK_ */
    uint16_t id;
    int broadcast;
    uint8_t name[16]; /* decoded */
    uint8_t wire[WINS_NAME_WIRE]; /* the request's name as sent */
} WinsAsk;

#ifdef __cplusplus
extern "C" {
#endif

/* The host name upper-cased, cut or blank-padded to 15, then suffix: 16 bytes. */
void winsPlainName(const char *host, uint8_t suffix, uint8_t out[16]);
/* Those 16 bytes as 32 letters after the length byte 32, then a zero byte. */
void winsEncodeName(const uint8_t plain[16], uint8_t out[WINS_NAME_WIRE]);

/* A registration (kind 1: flags 0x2900) or refresh (kind 2: flags 0x4000) of the encoded name
 * for the address (network order) into out (WINS_REQUEST_SIZE bytes): its length, 0 for
 * another kind. */
size_t winsBuildRequest(int kind, uint16_t id, const uint8_t wire[WINS_NAME_WIRE], const uint8_t address[4],
                        uint8_t *out);

/* A response (R bit set) with the transaction id expected: 0 with *answer filled, -1 for
 * another id, a request or a datagram too short for what its kind carries. */
int winsParseAnswer(const uint8_t *packet, size_t length, uint16_t expected, WinsAnswer *answer);

/* A request of another node: 0 with *ask filled (kind NONE when it is neither a node status
 * nor a name query), -1 for a response or a datagram too short or with a name not of the
 * encoded form. primarySet: a broadcast is then ignored (kind NONE). */
int winsParseAsk(const uint8_t *packet, size_t length, int primarySet, WinsAsk *ask);

/* The answers, built into out (WINS_PACKET_SIZE bytes); each returns its length. */
size_t winsBuildPositive(uint16_t id, const uint8_t wire[WINS_NAME_WIRE], uint32_t ttl, int primarySet,
                         const uint8_t address[4], uint8_t *out);
size_t winsBuildNegative(uint16_t id, const uint8_t wire[WINS_NAME_WIRE], uint8_t *out);
size_t winsBuildNodeStatus(uint16_t id, const uint8_t wire[WINS_NAME_WIRE], const char *host, int primarySet,
                           const uint8_t mac[6], uint8_t *out);

#ifdef __cplusplus
}
#endif
#endif
