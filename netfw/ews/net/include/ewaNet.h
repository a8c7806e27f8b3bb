/*
 * The web server's network side below the request runtime: the record of one connection
 * (EwaNetHandle_s), the pool of network buffers, the network interface the runtime calls and
 * the task's lock and wake-up. The engine is built on these calls alone; the web server's
 * task supplies them, a test of the engine its own fake.
 *
 * Only the task "VoraWebT" runs these calls (directly or from inside the runtime it drives);
 * the pool and the connection table are not locked.
 */
#ifndef EWA_NET_H
#define EWA_NET_H

#include <stdint.h>
#include <sys/select.h>

#include "sockLib.h"

struct ssl_st;
struct bio_st;

#ifdef __cplusplus
extern "C" {
#endif

/* A request context of the runtime (its layout is the runtime's). */
typedef struct EwsContext_s EwsContext_s;

/* Network buffer descriptor: a pool block (block index 0 and up), a big buffer of its own
 * (block index -2) or free (-1). length: capacity when handed out, valid bytes when filled,
 * bytes still to send on a transmit chain; data: the first valid or unsent byte. */
typedef struct EwaNetBuffer_s {
    struct EwaNetBuffer_s *next;
    int32_t block;
    uint32_t length;
    uint8_t *bigMemory;
    uint8_t *data;
} EwaNetBuffer_s;

#define EWA_BUFFER_BIG (-2)
#define EWA_BUFFER_NONE (-1)
#define EWA_BIG_BUFFER_SIZE 32120u
#define EWA_DEFAULT_BUFFERS 96u
#define EWA_DEFAULT_BUFFER_SIZE 5840u

/* Connection kinds (NetHandleType). */
#define EWA_KIND_HTTP 1u
#define EWA_KIND_HTTPS 2u
#define EWA_KIND_IPP 4u
#define EWA_KIND_WS_HTTPS 64u

/* The parameters of a reply served through a registered file system (the download pages). */
typedef struct EwsFileParams_s {
    char fileName[128];
    char mimeType[64];
    const char *contentEncoding;
    const char *attachmentName;
    const char *contentLanguage;
    const char *lastModified;
    const char *etag; /* the reply's entity tag, or null */
    int32_t contentLength; /* -1 unknown */
    uint32_t flags; /* method bits: 0x1 GET and HEAD, 0x2 POST, 0x20 PUT */
    uint32_t noCache; /* dynamic: never cached */
    const char *secondDate; /* a second last-modified form, or null */
    const char *realm; /* the realm that guards the file, or null */
    uint32_t headerLater; /* the status line waits for the first bytes; none: "202 Accepted" */
} EwsFileParams_s;

typedef struct EwaNetHandle_s EwaNetHandle_s;
typedef void (*EwaFdSetFn)(EwaNetHandle_s *connection, fd_set *readSet, fd_set *writeSet);
typedef void (*EwaNotifySetupFn)(EwaNetHandle_s *connection, int notifyFd);
typedef void (*EwaNotifyFn)(EwaNetHandle_s *connection, int notifyFd, uint32_t key, uint32_t value, uint32_t extra);

#define EWA_SERVICE_AREA 64
#define EWA_RESULT_TEXT 512
#define EWA_LOCAL_ADDRESS 42
#define EWA_SERVICE_TEXT 256

/* One connection: allocated zero-filled when accepted, freed when it ends. */
struct EwaNetHandle_s {
    int32_t socket;
    struct rtos_sockaddr_storage peer;
    EwsContext_s *context; /* null before a TLS connection's first request and after the runtime let go */
    uint32_t idleClockRunning;
    uint32_t ippDataChannel; /* 1 while the connection carries an IPP data channel */
    uint32_t ippDataState; /* 0 none, 1 streaming, 2 held for an orderly IPP close */
    uint32_t ippChannel; /* from 1 */
    uint32_t reserved1;
    uint32_t ippAuthenticated;
    EwaNetBuffer_s *txChain; /* oldest first */
    uint32_t closeAfterOutput;
    uint32_t rxFlowControl; /* the runtime wants no data: not polled, idle clock not started */
    uint32_t requestState[3]; /* [0], [1] cleared at a request's end; [1], [2] at accept */
    uint8_t serviceArea[EWA_SERVICE_AREA];
    uint32_t idleSeconds;
    uint32_t aborted; /* closed with a reset */
    uint16_t NetHandleType;
    int32_t serviceFd; /* -1 when none */
    EwaFdSetFn setFds;
    EwaFdSetFn checkFds;
    uint32_t idleLimit; /* of an attached service; 0: the TCP idle limit applies */
    uint32_t reserved2;
    EwaNotifySetupFn notifySetup;
    EwaNotifyFn notify;
    uint32_t reserved3;
    uint16_t IPConnectionType; /* 1 IPv4 (also IPv4-mapped), 2 IPv6 */
    char localAddress[EWA_LOCAL_ADDRESS]; /* the card's address the client reached, as text */
    char serviceText[EWA_SERVICE_TEXT]; /* emptied when a request ends */
    /* the pages' state of this connection */
    char resultText[EWA_RESULT_TEXT];
    uint32_t resultPage;
    uint32_t wizardId;
    uint32_t wizardRestore;
    uint32_t certViewSelector;
    EwsFileParams_s fileParams;
    int32_t pcapFd; /* -1 when none */
    /* TLS */
    struct bio_st *tlsBio;
    struct ssl_st *tlsSession;
    uint32_t httpStartedOverTls;
    uint32_t tlsActive;
    uint32_t bigBuffers;
    uint8_t upgradeState; /* 0 none, 1 accepted, 2 performed */
    uint32_t httpIdleExempt;
    uint32_t tlsDetection; /* IPP port: 0 undecided, 1 TLS, 2 plain */
    uint32_t requestSeen; /* data arrived: until then the HTTP idle limit applies to every kind */
    uint32_t headClock; /* the head time-out's clock runs (started at an accounting) */
    uint32_t headSince; /* the loop's second at which the connection began to owe a head */
    uint32_t headDone; /* a request head was complete on it */
    uint32_t loginHeld; /* its request waits for the source's login wait to end */
    uint32_t loginHeldUntilMs; /* of the card's clock in milliseconds */
};

/* ---- buffer pool (set up by the task) */
/* Descriptors and block table for count buffers of size bytes; 0, or -1 (1: the descriptors,
 * 2: the block table could not be allocated). */
int ewaNetBufferPoolInit(uint32_t count, uint32_t size);
/* A pool buffer (length = buffer size), or null when none is free. */
EwaNetBuffer_s *ewaNetBufferAlloc(void);
/* A 32120-byte heap buffer; a pool buffer when the heap refuses; null without a descriptor. */
EwaNetBuffer_s *ewaNetBufferAllocBig(void);
/* The bytes a buffer can hold from its data pointer on (its block's size). */
uint32_t ewaNetBufferCapacity(const EwaNetBuffer_s *buffer);
/* Frees the whole chain, the last buffer first. */
void ewaNetBufferFree(EwaNetBuffer_s *chain);
/* For reports and tests: descriptors free, pool blocks with memory, blocks on the free list. */
void ewaNetBufferCounts(uint32_t *descriptorsFree, uint32_t *blocksMade, uint32_t *blocksFree);

/* ---- the network interface the runtime calls */
/* Appends the chain to the transmit chain and sends what the socket takes (TransmitPending). */
int ewaNetHTTPSend(EwaNetHandle_s *connection, EwaNetBuffer_s *chain);
/* The runtime is done with the connection: ended now, or once its output is sent; 0. */
int ewaNetHTTPEnd(EwaNetHandle_s *connection);
/* With a request context the runtime aborts it (and then ends the connection); else ends it. */
int ewaNetHTTPAbortOrEnd(EwaNetHandle_s *connection);
void ewaNetHTTPCleanup(EwaNetHandle_s *connection);
/* The runtime is about to free the connection's request context: what the connection layer
 * bound to that request (an IPP data channel) lets it go first. */
void ewaNetHTTPRequestEnd(EwaNetHandle_s *connection, EwsContext_s *request);
void ewaNetFlowControl(EwaNetHandle_s *connection);
void ewaNetUnFlowControl(EwaNetHandle_s *connection);
/* The connection's local address text, by the request's connection. */
const char *ewaNetLocalHostName(EwaNetHandle_s *connection);
/* The peer's address text into clientAddress (at least 47 bytes); that buffer, or "" on failure. */
const char *ewaGetClientIp(EwaNetHandle_s *connection, char *clientAddress);
/* An "Upgrade" header value: 0 accepted (the protocol written to protocol, at least 8 bytes),
 * 2 refused. */
int ewaUpgradeConnection(EwaNetHandle_s *connection, char *protocol);
/* 1 for 127.x.x.x and ::1. */
int ewaIsPeerLoopBack(const struct rtos_sockaddr *address);
/* Guessing of realm passwords, per source address. Before the credentials of a request are
 * checked: 1 when the source must still wait (the layer holds the request and resumes it with
 * ewsResume when the wait is over, the runtime suspends it), else 0. A refused login: the
 * layer logs it; 1 when the refusal's answer waits likewise, else 0. */
int ewaNetLoginWait(EwaNetHandle_s *connection, EwsContext_s *request);
int ewaNetLoginFailed(EwaNetHandle_s *connection, EwsContext_s *request);

/* ---- the task's lock and wake-up */
/* The runtime lock (other tasks may call into the runtime under it). */
void ewaTaskLock(void);
void ewaTaskUnlock(void);
/* Wakes the task's select; never blocks (a full wake-up pipe already wakes it). */
void ewaResumeWakeup(void);

#ifdef __cplusplus
}
#endif
#endif
