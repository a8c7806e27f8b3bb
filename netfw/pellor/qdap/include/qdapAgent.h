/* The device-announcement agent: its keys, the request it sends to the management server, the
 * check of the server's answer and the resolver's results it keeps. */
#ifndef QDAP_AGENT_H
#define QDAP_AGENT_H

#include <stdint.h>

#include "sockLib.h"

/* The management server's port. */
#define QDAP_SERVER_PORT 3329
/* The request's and the answer's fixed sizes. */
#define QDAP_REQUEST_MAX 287
#define QDAP_RESPONSE_SIZE 12
/* An address text (IPv6 at most 45 characters) and the resolver results kept. */
#define QDAP_ADDR_TEXT 46
#define QDAP_ADDR_MAX 8

/* Values of the status record (0x10630006). */
enum class QdapStatus : uint32_t {
    Disabled = 1,
    Checking = 2,
    NoCaCertificate = 4,
    InProgress = 8,
    Failed = 16,
    FailedTrusted = 32,
    Succeeded = 64,
};

/* The status record (0x10630006) and the connected-IP record (0x10630005): an address text and
 * a word (the status, or the index in the IPv6 address table). */
struct QdapAddrRecord {
    char text[48];
    uint32_t value;
};
static_assert(sizeof(QdapAddrRecord) == 52, "the agent's address record");

/* What the request describes. Texts end with a zero byte; hostName null leaves item 0x0406
 * out; sendDigest false leaves the password digest (0x0456) out. */
struct QdapDeviceInfo {
    const char *product; /* at most 62 characters, not empty */
    uint8_t mac[6];
    const char *localAddress; /* the socket's local address as text */
    const char *serial; /* at most 30 characters */
    const char *hostName; /* at most 32 characters, or null */
    const char *password; /* the administrator password (at most 16 characters) */
    bool sendDigest;
};

/* Creates the agent's keys (group 0x63) with their validators; 0, or the data manager's
 * failure. */
int qdapAgentCreateDmKeys(void);
/* The validators of the agent's keys: 0 accepts, -1 refuses (errno 0x3130015, unless the
 * address text cannot be parsed). */
int qdapAgentValidateAnnounceState(uint32_t key, const void *value, uint32_t length);
int qdapAgentValidateRequireTrustedAuth(uint32_t key, const void *value, uint32_t length);
int qdapAgentValidateManualAddrInfo(uint32_t key, const void *value, uint32_t length);
int qdapAgentValidateConnectedIP(uint32_t key, const void *value, uint32_t length);
int qdapAgentValidateCurrentStatus(uint32_t key, const void *value, uint32_t length);
/* 1 when the text is an IPv4 address the card accepts or an IPv6 address that is not the
 * unspecified, loopback or a multicast one; else 0. */
int qdapAgentValidAddressText(const char *text);

/* The start entries: registers the log module "QDAP Agent"; allocates the buffers and starts
 * the task "mirlQdapAgent". 0 (or the task id), or -1. */
int qdapAgentAppInit(void);
int qdapAgentAppActv(void);

/* Builds the request into buffer (size at least QDAP_REQUEST_MAX): its length, or -1 when an
 * item is missing or does not fit. */
int qdapAgentBuildRequest(const QdapDeviceInfo *info, uint8_t *buffer, int size);
/* The answer's verdict: 1 accepted (byte 2 is 0), 0 refused, -1 when fewer than 12 bytes came. */
int qdapAgentCheckResponse(const uint8_t *answer, int length);
/* Keeps the stream addresses of a resolver list, in its order, as texts: at most max (at most
 * QDAP_ADDR_MAX) entries; entries of another family or a short address are skipped. The count. */
int qdapAgentKeepAddresses(const struct rtos_addrinfo *list, char (*texts)[QDAP_ADDR_TEXT], int max);

#endif
