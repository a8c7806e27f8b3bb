/* Dynamic DNS: "tTcpDdns" registers the card's address and host name with the configured DNS
 * server by DNS UPDATE messages (RFC 2136): the A record in the domain's zone and the PTR
 * record in the address's reverse zone, sent again on a 10-second timer until both are
 * answered, first to the primary server and then to the secondary one.
 *
 * The message code (ddnsMessage.cpp) makes no platform calls. */
#ifndef DDNS_LIB_H
#define DDNS_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DDNS_PORT 53
#define DDNS_RECEIVE_SIZE 412
#define DDNS_EVENT_RETRANSMIT 1
#define DDNS_PIPE "/pipe/tcpddns"

int AppDdnsStart(void);
int DdnsInitialize(void);
int DdnsMain(void);
int DdnsMonitorFds(void);
/* 1 when the change ends the session (the stack went down), else 0. */
int DdnsHandleNotification(const void *record);
int DdnsSendUpdateRequest(void);
int DdnsHandleWDTimers(int event);
void DdnsHandleWDExpired(int event);
/* 0, 1 when the server answered with an error, -1 when nothing was read. */
int DdnsProcessUpdateResponse(void);
int DdnsModTest(void);

/* ---- messages (no platform calls) */
#define DDNS_MESSAGE_MAX 600
/* 1 when host is one DNS label (1 to 63 bytes, no ".") and domain one or more labels of 1 to
 * 63 bytes (a final "." allowed) whose wire form with the host's label stays within 255. */
int ddnsNamesValid(const char *host, const char *domain);
/* The reverse zone's name of an address: the octets the mask covers whole, last to first,
 * then "in-addr.arpa" (10.0.5.7/24: "5.0.10.in-addr.arpa"). 0, or -1 when the mask covers
 * no octet whole or size is too small. Addresses in network order. */
int ddnsReverseZone(char *out, size_t size, uint32_t address, uint32_t mask);
/* The two UPDATE messages: their lengths, 0 when the names are not valid or size too small. */
size_t ddnsForwardBuild(uint8_t *out, size_t size, uint16_t id, const char *host, const char *domain, uint32_t address);
size_t ddnsReverseBuild(uint8_t *out, size_t size, uint16_t id, const char *host, const char *domain, uint32_t address,
                        uint32_t mask);
/* A response's ID and flags: 0, or -1 when n is shorter than a DNS header. */
int ddnsResponseRead(const uint8_t *message, size_t n, uint16_t *id, uint16_t *flags);

#ifdef __cplusplus
}
#endif
#endif
