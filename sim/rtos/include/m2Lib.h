/*
 * The network stack's MIB-II library (RFC 1213), over the host's stack of the process's network
 * namespace: its interfaces as the kernel lists them (rtnetlink), in ifIndex order, and the
 * counters of its IP, ICMP, TCP and UDP layers.
 *
 * Lookups: M2_EXACT_VALUE finds the row whose index is the one given, M2_NEXT_VALUE the row
 * with the smallest index above it (index 0 finds the first row). Calls return 0, or -1 with
 * the stack's errno: RTOS_EINVAL for a null record or an unknown search, RTOS_ENOENT (no such
 * row) or RTOS_EIO (the kernel cannot be asked). Every call may come from any task; each one
 * asks the kernel afresh (a caller that answers many cells at once reads the interfaces once
 * with m2IfTblEach), but for a walk of tcpConnTable: a M2_NEXT_VALUE lookup from the row the
 * last lookup returned, within a second of the read, takes the next row of that read.
 */
#ifndef M2_LIB_H
#define M2_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define M2_EXACT_VALUE 0xA0
#define M2_NEXT_VALUE 0xA1

#define M2DISPLAYSTRSIZE 256
#define M2_MAX_PHYADDR 16
#define M2_MAX_OID 32

typedef struct M2_OBJECTID {
    uint32_t idLength;
    uint32_t idArray[M2_MAX_OID];
} M2_OBJECTID;

typedef struct M2_PHYADDR {
    uint32_t addrLength; /* 0 for an interface without a hardware address */
    uint8_t phyAddress[M2_MAX_PHYADDR];
} M2_PHYADDR;

/* ---- interfaces group */
typedef struct M2_INTERFACE {
    int32_t ifNumber; /* the interfaces there are */
} M2_INTERFACE;

/* ifType values used: 1 other, 6 ethernetCsmacd, 24 softwareLoopback. ifAdminStatus 1 up,
 * 2 down; ifOperStatus 1 up, 2 down, 5 dormant, 7 lowerLayerDown. Octet and packet counters
 * are the kernel's, cut to 32 bits; ifInNUcastPkts is its multicast count (ifInUcastPkts the
 * rest), ifOutNUcastPkts 0. ifSpeed in bit/s (0 where the kernel knows none), ifLastChange 0,
 * ifSpecific 0.0. */
typedef struct M2_INTERFACETBL {
    int32_t ifIndex;
    char ifDescr[M2DISPLAYSTRSIZE]; /* the interface's name */
    int32_t ifType;
    int32_t ifMtu;
    uint32_t ifSpeed;
    M2_PHYADDR ifPhysAddress;
    int32_t ifAdminStatus;
    int32_t ifOperStatus;
    uint32_t ifLastChange;
    uint32_t ifInOctets;
    uint32_t ifInUcastPkts;
    uint32_t ifInNUcastPkts;
    uint32_t ifInDiscards;
    uint32_t ifInErrors;
    uint32_t ifInUnknownProtos;
    uint32_t ifOutOctets;
    uint32_t ifOutUcastPkts;
    uint32_t ifOutNUcastPkts;
    uint32_t ifOutDiscards;
    uint32_t ifOutErrors;
    uint32_t ifOutQLen;
    M2_OBJECTID ifSpecific;
} M2_INTERFACETBL;

/* ---- ip, icmp, tcp and udp groups: the kernel's counters of the namespace (/proc/net/snmp),
 * cut to 32 bits; a counter the kernel does not keep reads 0. Fields in the order of their
 * RFC 1213 arcs. */
typedef struct M2_IP {
    int32_t ipForwarding; /* 1 forwarding, 2 not */
    int32_t ipDefaultTTL;
    uint32_t ipInReceives, ipInHdrErrors, ipInAddrErrors, ipForwDatagrams, ipInUnknownProtos, ipInDiscards,
        ipInDelivers, ipOutRequests, ipOutDiscards, ipOutNoRoutes;
    int32_t ipReasmTimeout;
    uint32_t ipReasmReqds, ipReasmOKs, ipReasmFails, ipFragOKs, ipFragFails, ipFragCreates;
    uint32_t ipRoutingDiscards; /* arc 23 */
} M2_IP;

typedef struct M2_ICMP {
    uint32_t icmpInMsgs, icmpInErrors, icmpInDestUnreachs, icmpInTimeExcds, icmpInParmProbs, icmpInSrcQuenchs,
        icmpInRedirects, icmpInEchos, icmpInEchoReps, icmpInTimestamps, icmpInTimestampReps, icmpInAddrMasks,
        icmpInAddrMaskReps, icmpOutMsgs, icmpOutErrors, icmpOutDestUnreachs, icmpOutTimeExcds, icmpOutParmProbs,
        icmpOutSrcQuenchs, icmpOutRedirects, icmpOutEchos, icmpOutEchoReps, icmpOutTimestamps, icmpOutTimestampReps,
        icmpOutAddrMasks, icmpOutAddrMaskReps;
} M2_ICMP;

typedef struct M2_TCPINFO {
    int32_t tcpRtoAlgorithm, tcpRtoMin, tcpRtoMax, tcpMaxConn; /* tcpMaxConn -1: no fixed limit */
    uint32_t tcpActiveOpens, tcpPassiveOpens, tcpAttemptFails, tcpEstabResets;
    uint32_t tcpCurrEstab; /* a gauge */
    uint32_t tcpInSegs, tcpOutSegs, tcpRetransSegs;
    uint32_t tcpInErrs, tcpOutRsts; /* arcs 14 and 15 */
} M2_TCPINFO;

typedef struct M2_UDP {
    uint32_t udpInDatagrams, udpNoPorts, udpInErrors, udpOutDatagrams;
} M2_UDP;

/* ---- tables. Addresses in host order. ipAddrTable by ipAdEntAddr; ipNetToMediaTable by
 * (ipNetToMediaIfIndex, ipNetToMediaNetAddress), its next lookup in the kernel's order (the
 * row after the given one, the first when the given one is not there), not in index order;
 * tcpConnTable by (local address, local port, remote address, remote port); udpTable by
 * (local address, local port). The IPv4 rows only. */
typedef struct M2_IPADDRTBL {
    uint32_t ipAdEntAddr;
    int32_t ipAdEntIfIndex;
    uint32_t ipAdEntNetMask;
    int32_t ipAdEntBcastAddr; /* 1 */
    int32_t ipAdEntReasmMaxSize;
} M2_IPADDRTBL;

typedef struct M2_IPATRANSTBL {
    int32_t ipNetToMediaIfIndex;
    M2_PHYADDR ipNetToMediaPhysAddress;
    uint32_t ipNetToMediaNetAddress;
    int32_t ipNetToMediaType; /* 1 other, 2 invalid, 3 dynamic, 4 static */
} M2_IPATRANSTBL;

typedef struct M2_TCPCONNTBL {
    int32_t tcpConnState; /* 1 closed ... 12 deleteTCB (RFC 1213) */
    uint32_t tcpConnLocalAddress;
    int32_t tcpConnLocalPort;
    uint32_t tcpConnRemAddress;
    int32_t tcpConnRemPort;
} M2_TCPCONNTBL;

typedef struct M2_UDPTBL {
    uint32_t udpLocalAddress;
    int32_t udpLocalPort;
} M2_UDPTBL;

/* ipRouteTable by ipRouteDest: the IPv4 unicast routes of the main table (one per destination,
 * the longest mask first). ipRouteNextHop is the gateway, or for a direct route the
 * interface's own address; ipRouteType 3 direct, 4 indirect; ipRouteProto 2 local (the
 * kernel's), 3 netmgmt (static or set by management), 1 other; ipRouteMetric1 the kernel's
 * priority, the other metrics -1; ipRouteAge 0; ipRouteInfo 0.0. */
typedef struct M2_IPROUTETBL {
    uint32_t ipRouteDest;
    int32_t ipRouteIfIndex;
    int32_t ipRouteMetric1, ipRouteMetric2, ipRouteMetric3, ipRouteMetric4;
    uint32_t ipRouteNextHop;
    int32_t ipRouteType; /* 1 other, 2 invalid, 3 direct, 4 indirect */
    int32_t ipRouteProto;
    int32_t ipRouteAge;
    uint32_t ipRouteMask;
    int32_t ipRouteMetric5;
    M2_OBJECTID ipRouteInfo;
} M2_IPROUTETBL;

int m2IpAddrTblEntryGet(int search, M2_IPADDRTBL *entry);
int m2IpRouteTblEntryGet(int search, M2_IPROUTETBL *entry);
int m2IpAtransTblEntryGet(int search, M2_IPATRANSTBL *entry);
int m2TcpConnEntryGet(int search, M2_TCPCONNTBL *entry);
int m2UdpTblEntryGet(int search, M2_UDPTBL *entry);

int m2IpGroupInfoGet(M2_IP *group);
int m2IcmpGroupInfoGet(M2_ICMP *group);
int m2TcpGroupInfoGet(M2_TCPINFO *group);
int m2UdpGroupInfoGet(M2_UDP *group);

/* The settable values of an interface: m2IfTblEntrySet applies those marked in varToSet to
 * the row entry->ifIndex. Only the card's own device, in the namespace it was attached in
 * (netLib.h netDevAttach), is changed: any other row, and every row in host mode, fails with
 * RTOS_ENXIO, so that no manager changes the interfaces of the machine the card runs on.
 * ifAdminStatus 1 sets the device up, 2 down; 3 (testing) fails with RTOS_EINVAL. */
#define M2_IF_SET_ADMIN_STATUS 0x1
typedef struct M2_IFSETTBL {
    int32_t ifIndex;
    int32_t ifAdminStatus;
} M2_IFSETTBL;

/* The library's changes of the ip group and its tables. Like m2IfTblEntrySet they change only
 * the stack of the namespace the card's device was attached in, and only through that device:
 * else RTOS_ENXIO. */
/* ipForwarding (1 forwarding, 2 not) and ipDefaultTTL (1 to 255), as varToSet marks them. */
#define M2_IP_SET_FORWARDING 0x1
#define M2_IP_SET_DEFAULT_TTL 0x2
int m2IpGroupInfoSet(int varToSet, M2_IP *group);
/* The route to entry->ipRouteDest, with the values varToSet marks: type invalid (2) removes it
 * (the mask marked or the existing route's), any other type adds it or replaces it, through
 * the card's device; a next hop of 0 or the card's own address makes it direct. Without a mask
 * mark a new route is a host route (the default route for destination 0). RTOS_EINVAL: a mask
 * that is no prefix, or a destination with bits outside its mask; RTOS_ENETUNREACH: the kernel
 * refused the route (a next hop off the card's networks). */
#define M2_IP_ROUTE_DESTINATION 0x1
#define M2_IP_ROUTE_NEXT_HOP 0x2
#define M2_IP_ROUTE_TYPE 0x4
#define M2_IP_ROUTE_MASK 0x8
int m2IpRouteTblEntrySet(int varToSet, M2_IPROUTETBL *entry);
/* The translation of entry's (ifIndex, net address): type invalid (2) removes it, static (4)
 * and other (1) make it permanent, dynamic (3) reachable; the physical address needs 6 bytes
 * (else RTOS_EINVAL). */
int m2IpAtransTblEntrySet(M2_IPATRANSTBL *entry);
/* tcpConnState deleteTCB (12) ends the connection entry names (RTOS_ENOENT when there is none;
 * RTOS_EINVAL for another state). */
int m2TcpConnEntrySet(M2_TCPCONNTBL *entry);

int m2IfGroupInfoGet(M2_INTERFACE *group);
int m2IfTblEntrySet(int varToSet, M2_IFSETTBL *entry);
/* The row of entry->ifIndex (exact) or the one after it (next), into entry. */
int m2IfTblEntryGet(int search, M2_INTERFACETBL *entry);
/* Every row of one moment, from one question to the kernel, in ifIndex order: each(row, arg)
 * for each (row lives until each returns). 0, or -1 (RTOS_EINVAL for a null each, RTOS_EIO). */
int m2IfTblEach(void (*each)(const M2_INTERFACETBL *row, void *arg), void *arg);
/* The kernel's link dumps the interface calls made so far, for tests that count them. */
uint32_t m2IfLinkDumps(void);

#ifdef __cplusplus
}
#endif
#endif
