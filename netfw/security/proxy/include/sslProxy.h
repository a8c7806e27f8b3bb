/* The TLS proxy for local clients ("tSslProx", TCP 52577) and the route validation
 * ("tRteVal", TCP 52578): their address checks and what their tests reach. Socket addresses
 * are in the stack's layout (sockLib.h), addresses in network order. */
#ifndef SSL_PROXY_H
#define SSL_PROXY_H

#include <stddef.h>
#include <stdint.h>

#include "ipv6Info.h"
#include "sockLib.h"

#define SSL_PROXY_PORT 52577
#define ROUTE_VALID_PORT 52578

#ifdef __cplusplus
extern "C" {
#endif

/* ---- address checks shared by both services */
/* Opens a listener (bound to 127.0.0.1 when loopback is not 0, else every address) on the
 * port into *socket, closing the one held there: 0, or -1 with *socket at -1. */
int initListenSocket(int *socket, int port, int loopback);
/* Peer admission: 0 admit (the loopback or the card's own IPv4 address, or any IPv4 or IPv6
 * peer in execution mode 2), 1 refuse. */
int isExternalIp(const struct rtos_sockaddr *peer);
/* A numeric address text, with an optional "/prefix", into the address (size in bytes in and
 * out; address and prefix may be null): 1 accepted, 0 refused (nothing written). */
int mirl_inet_verify_addr(const char *text, struct rtos_sockaddr *address, int *size, int *prefix);
/* 28 when IPv6 is configured, else 2. */
int mirl_inet_preferred_family(void);
/* 1 when the address can be a remote server, else 0. */
int validIp(const struct rtos_sockaddr *address);
int validIp4(uint32_t address);
int validIp6(const uint8_t *address);

/* ---- route validation */
/* The answer byte of a route request of count bytes. */
int processRouteBuffer(const uint8_t *bytes, int count);
int routeValidate(const struct rtos_sockaddr *address, const char *hostName);
int routeValidate4(uint32_t address);
int routeValidate6(const uint8_t *address);
int routeValidateServerName(const char *hostName);
/* 1 when the leading bits of the two addresses agree, else 0. */
int compare_prefix(const uint8_t *address, const uint8_t *prefix, int bits);
int route_valid_main(int argument);

/* ---- the proxy task */
int spi_main(int argument);

/* The listeners bind to the loopback address only (execution mode 1). */
extern int spiLoopback;

#ifdef __cplusplus
}

/* The IPv6 on-link prefixes and default routers the route service reads (the network
 * configuration's, ipv6Info.h); tests put their own in, null puts those back. */
typedef int (*RouteIpv6Prefixes)(qvInaddr6p_t *array, int size);
typedef int (*RouteIpv6Routers)(qvIPv6RouterInfo_t *array, int size);
void routeValidConnectIpv6(RouteIpv6Prefixes prefixes, RouteIpv6Routers routers);
#endif
#endif
