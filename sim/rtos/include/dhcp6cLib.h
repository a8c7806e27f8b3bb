/*
 * The stack's DHCPv6 client (task "tDhcp6c") on the card's interface "umac0" (netLib.h), and
 * its message codec. The client asks the glue above it through the hooks it was given
 * (dhcp6cHooksSet): the DUID, the Client FQDN option's data, what to do with each address of
 * identity association 2 (IA_NA), and it tells the glue when a reply was processed.
 *
 * Normal mode: Solicit, the first Advertise of a server that offers addresses, Request, Reply;
 * Renew to that server at the association's T1 until T2, then Rebind to all servers until the
 * addresses' valid lifetime ends (then the glue removes them and the client solicits again;
 * T1 and T2 of 0 are half and 0.8 of the shortest preferred lifetime). Information-only
 * mode (option bit 0x04): Information-Request, Reply. Requests ask for options 23 (name
 * servers), 24 (domain search list) and 39 (FQDN). Waits run on the card's clock.
 */
#ifndef DHCP6C_LIB_H
#define DHCP6C_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int length;
    uint8_t *bytes; /* made by the hook with malloc, freed by the client */
} Dhcp6Duid;

typedef struct {
    int (*getDuid)(Dhcp6Duid *duid); /* 0 or -1 */
    void (*getFqdn)(char *buffer); /* 258 bytes: the option data, its length the text's + 1 */
    int (*addAddress)(uint32_t preferred, uint32_t valid, const uint8_t address[16]);
    int (*renewAddress)(uint32_t preferred, uint32_t valid, const uint8_t address[16]);
    int (*removeAddress)(uint32_t preferred, uint32_t valid, const uint8_t address[16]);
    int (*isRelease)(const uint8_t address[16]); /* 1: release it */
    int (*isDecline)(const uint8_t address[16]); /* 1: decline it */
    int (*saveConfiguration)(void);
    int ticksPerSecond;
} Dhcp6cHooks;

#define DHCP6C_INFO_ONLY 0x04
#define DHCP6C_IA_ID 2

int dhcp6cHooksSet(const Dhcp6cHooks *hooks);
/* Remembers the interfaces and the task's priority; 0, or -1. */
int dhcp6cLibInit(const char *upName, const char *downName, int a, int b, int priority, int c);
/* Starts the client on the interface: 0, or -1 (RTOS_ENXIO: no such interface). */
int dhcp6c(const char *ifName, int options, int logLevel);
/* Stops it: its addresses stay where the glue put them. 0, or -1 when none runs. */
int dhcp6cStop(void);
/* What the last reply carried. kind 0: name servers into buffers (16 bytes each); kind 2: the
 * domain search list, one NUL-terminated name per 258-byte buffer; kind 4: the FQDN option's
 * data (a flags byte, then the name in labels) into one 258-byte buffer. The number copied. */
int dh6cInfoGet(int kind, void *buffers, int count, int unused);
/* A Release or a Decline for the association's addresses the glue names; 0, or -1. */
int release_ia_by_id(int id);
int decline_ia_by_id(int id);
/* Messages the client dropped: refused by dh6Parse, or not the answer of its exchange (type,
 * transaction id, its client id, a server id). */
uint32_t dhcp6cDropped(void);
/* A descriptor (the host's) that is readable while the client is being stopped. */
extern int sigStopSock;
extern int dhcp6cStackNum;

/* ---- the codec (outside input: every length is checked against the message's end) */
#define DH6_SOLICIT 1
#define DH6_ADVERTISE 2
#define DH6_REQUEST 3
#define DH6_RENEW 5
#define DH6_REBIND 6
#define DH6_REPLY 7
#define DH6_RELEASE 8
#define DH6_DECLINE 9
#define DH6_INFORM_REQ 11

#define DH6_MAX_ADDRS 5
#define DH6_MAX_DNS 8
#define DH6_MAX_NAMES 8
#define DH6_MAX_ID 130

typedef struct {
    uint8_t address[16];
    uint32_t preferred, valid;
} Dh6Addr;

typedef struct {
    int type;
    uint32_t xid; /* 24 bits */
    uint8_t clientId[DH6_MAX_ID];
    int clientIdLength;
    uint8_t serverId[DH6_MAX_ID];
    int serverIdLength;
    int status; /* the message's status code, 0 success (also when absent) */
    int hasIa;
    uint32_t iaid, t1, t2;
    int iaStatus;
    int addrCount; /* the first DH6_MAX_ADDRS */
    Dh6Addr addrs[DH6_MAX_ADDRS];
    int dnsCount;
    uint8_t dns[DH6_MAX_DNS][16];
    int nameCount;
    char names[DH6_MAX_NAMES][256]; /* dotted, no final dot */
    int fqdnLength; /* 0: none */
    uint8_t fqdn[256];
    int preference;
} Dh6Message;

/* 0 with out filled, or -1: too short, an option past the end, an IA_NA or address option
 * shorter than its fields, a DUID over DH6_MAX_ID bytes, a name that is no name. */
int dh6Parse(const uint8_t *message, size_t length, Dh6Message *out);

typedef struct {
    int type;
    uint32_t xid;
    const uint8_t *clientId;
    int clientIdLength;
    const uint8_t *serverId; /* null: none */
    int serverIdLength;
    uint16_t elapsed; /* hundredths of a second */
    int withIa;
    uint32_t iaid;
    int addrCount;
    const Dh6Addr *addrs;
    const uint8_t *fqdn; /* null: no option 39 */
    int fqdnLength;
} Dh6Request;

/* The message into out: its length, or -1 when it does not fit. */
int dh6Build(const Dh6Request *request, uint8_t *out, size_t size);

#ifdef __cplusplus
}
#endif
#endif
