/*
 * The IPv6 side of the network stack on the card's interface "umac0" (netLib.h: a host device
 * of the process's own network namespace). Addresses are changed through rtnetlink with
 * duplicate address detection (DAD) on, IPv6 and the acceptance of router advertisements
 * through the namespace's /proc/sys. Every call acts only on the attached device, in the
 * namespace it was attached in; otherwise it fails with RTOS_ENXIO (no device: the readers
 * answer an empty list). Results: 0, or -1 with the stack's errno.
 *
 * The stack reports what changes through the hooks it was given (ip6StackHooksSet), from its
 * own task "tNetIp6": the DAD of an address starting, passing or finding a duplicate (from the
 * kernel's address notifications: tentative, IFA_F_DADFAILED), an address added, updated,
 * deprecated or removed, the managed and other-configuration flags of a router advertisement
 * (an ICMPv6 raw socket; the first one and each change of the flags), and a router
 * solicitation (task "tRtSol") that ended without an answer.
 */
#ifndef IPV6_LIB_H
#define IPV6_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IPv6 on the interface: on leaves the link-local address to ip6LinkLocalStart and ignores
 * router advertisements until ip6AcceptRaSet; off drops every IPv6 address. */
int ip6IfEnable(const char *ifName, int on);
/* Removes every IPv6 address of the interface. */
int ip6IfFlush(const char *ifName);
/* Creates the link-local address from the interface's MAC address (EUI-64) afresh, any other
 * link-local address removed, and so starts its DAD. */
int ip6LinkLocalStart(const char *ifName);
/* Adds an address, or updates the lifetimes of one the interface holds (seconds, 0xFFFFFFFF
 * infinite); DAD runs on a new one. A prefix length of 0 is taken as 128. */
int ip6AddrAdd(const char *ifName, const uint8_t address[16], int prefixLen, uint32_t valid, uint32_t preferred);
/* Removes an address: RTOS_EADDRNOTAVAIL when the interface does not hold it. */
int ip6AddrDelete(const char *ifName, const uint8_t address[16]);
/* The interface's accept_ra: 0 ignores router advertisements, 1 takes their prefixes and
 * routers. */
int ip6AcceptRaSet(const char *ifName, int value);

/* Flags of a listed address. */
#define IP6_ADDR_TENTATIVE 0x02
#define IP6_ADDR_DUPLICATED 0x04
#define IP6_ADDR_DEPRECATED 0x10

typedef struct {
    uint8_t address[16];
    int prefixLen;
    uint32_t flags; /* IP6_ADDR_* */
    int32_t preferred; /* remaining seconds, -1 infinite */
    int32_t valid;
} Ip6IfAddr;

typedef struct {
    uint8_t prefix[16];
    int prefixLen;
} Ip6Prefix;

typedef struct {
    uint8_t address[16];
    int32_t lifetime; /* remaining seconds, 0 when it does not expire */
    char ifName[8];
} Ip6Router;

/* The interface's addresses, its on-link prefixes (link-local ones included, each once) and
 * its default routers, in the kernel's order: the number the interface has (the first max of
 * them copied into out), or -1. */
int ip6AddrList(const char *ifName, Ip6IfAddr *out, int max);
int ip6PrefixList(const char *ifName, Ip6Prefix *out, int max);
int ip6RouterList(Ip6Router *out, int max);

/* DAD codes: base + 0 started, + 1 passed, + 2 duplicate; the base by the kind of address. */
#define IP6_DAD_LINK_LOCAL 4
#define IP6_DAD_STATELESS 7
#define IP6_DAD_OTHER 10 /* added by ip6AddrAdd */
/* Address updates. */
#define IP6_ADDR_ADDED 13
#define IP6_ADDR_REMOVED 14
#define IP6_ADDR_DEPRECATED_NOW 15

typedef struct {
    int (*dadState)(const char *ifName, const char *address, int prefixLen, int code);
    int (*addressUpdate)(const char *ifName, const char *address, int code, int prefixLen, int status);
    int (*moFlags)(int managed, int other);
    int (*rsFinished)(const char *ifName);
    int ticksPerSecond; /* of the card's clock, for the solicitation's intervals */
} Ip6StackHooks;

/* Keeps hooks (not copied); null stops the reports. The stack's task starts with the first
 * hooks on an attached device. */
int ip6StackHooksSet(const Ip6StackHooks *hooks);
/* Router solicitation on the interface: up to 3 solicitations 4 seconds of the card's clock
 * apart; a router advertisement ends it, none reports rsFinished. rtsolStop ends it. */
int rtsolStart(const char *ifName);
int rtsolStop(void);

/* ---- a router advertisement (the ICMPv6 message from its type byte on), outside input */
#define RA6_MAX_PREFIXES 8
typedef struct {
    uint8_t prefix[16];
    uint8_t prefixLen;
    uint8_t onLink, autonomous;
    uint32_t valid, preferred;
} Ra6Prefix;

typedef struct {
    int managed, other;
    uint16_t routerLifetime;
    int prefixCount; /* the first RA6_MAX_PREFIXES prefix options */
    Ra6Prefix prefixes[RA6_MAX_PREFIXES];
} Ra6Info;

/* 0 with out filled, or -1 when the message is no router advertisement or an option runs past
 * its end or has length 0 (a prefix option of another length than 32 bytes is refused too). */
int ra6Parse(const uint8_t *message, size_t length, Ra6Info *out);
/* Router advertisements the stack dropped: not from a link-local address with hop limit 255,
 * or refused by ra6Parse. */
uint32_t ra6Dropped(void);

#ifdef __cplusplus
}
#endif
#endif
