/*
 * The network stack's calls beyond sockets, as the card firmware uses them: the stack's start,
 * the host table, interface settings and display, the stack's buffer pools and the SNMP
 * engine's start. On this host the stack is the host's own: there is nothing to bring up,
 * and what would change the host's interfaces is refused.
 */
#ifndef NET_LIB_H
#define NET_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct in_addr;

/* ---- start: nothing to bring up, 0. */
int usrNetInit(int unused);
int usrFacilitiesInit(void);
/* The stack's control requests on its TCP socket (0xC0047378 TCP, 0xC0047385 IPv6): 0. */
int zvStackControl(uint32_t request, uint32_t *value);
/* The SNMP engine: starts its tasks "tSnmpd" and "tSnmpTmr", which wait for ever until the
 * agent that serves them is built; 0. */
int snmpdInit(int a, int b, int c, int d);

/* ---- host table: hostTblInit 0; hostGetByName asks the host's resolver (IPv4 only) and
 * returns the address as a word in network order, or -1; hostAdd changes nothing, -1. */
int hostTblInit(void);
int hostGetByName(char *name);
int hostAdd(char *hostName, char *hostAddress);

/* ---- addresses: the dotted text of an address (at least 16 bytes), "0.0.0.0" when it has none. */
void inet_ntoa_b(struct in_addr address, char *text);

/* ---- interfaces: the address and mask of the host's interfaces are not changed (-1); the
 * interface information request (control 0xc004737c on an AF_INET stream socket) answers
 * non-zero for an interface the host has; the display prints "Not available". */
int ifAddrSet(char *interfaceName, char *interfaceAddress);
int ifMaskSet(char *interfaceName, int netMask);
int netIfInfoRequest(const char *name);
void ifShow(const char *name);

/* ---- buffer pools: the host stack keeps none, so the stack and the drivers report none; a
 * pool handed in is searched by its table (the cluster pool of exactly size, or with bestFit
 * the smallest larger one; null when none). The displays print nothing. */
typedef struct CL_POOL {
    int clSize;
    int clNum;
    int clNumFree;
    int clUsage;
} CL_POOL;
typedef CL_POOL *CL_POOL_ID;
typedef struct NET_POOL {
    int clLg2Min;
    int clLg2Max;
    CL_POOL *clTbl[32];
} NET_POOL;
typedef NET_POOL *NET_POOL_ID;
CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int size, int bestFit);
void netPoolShow(NET_POOL_ID pool);
void netStackSysPoolShow(void);
void netStackDataPoolShow(void);
NET_POOL_ID netStackSysPoolGet(void);
NET_POOL_ID netStackDataPoolGet(void);
/* The buffer pool of network interface driver index (null when it has none). */
NET_POOL_ID netDrvPoolGet(int index);

#ifdef __cplusplus
}
#endif
#endif
