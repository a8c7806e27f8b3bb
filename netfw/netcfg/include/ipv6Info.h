/* The interface's IPv6 addresses, on-link prefixes and default routers, as the IPv6 manager
 * holds them. Each reader fills the caller's array and answers the bytes written, the bytes
 * needed (writing nothing) when the array is too small, or -1 on failure. They run in the
 * caller's task. */
#ifndef IPV6_INFO_H
#define IPV6_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An address with its prefix length (20 bytes). */
typedef struct {
    uint8_t addr[16]; /* network order */
    uint16_t prefixLen;
    uint8_t pad[2];
} qvInaddr6p_t;

/* Kinds of an address record. */
enum {
    QV_IPV6_KIND_FREE = 0,
    QV_IPV6_KIND_LINK_LOCAL = 1,
    QV_IPV6_KIND_STATELESS = 2,
    QV_IPV6_KIND_DHCPV6 = 3,
    QV_IPV6_KIND_MANUAL = 4
};

/* An address-table record (24 bytes). */
typedef struct {
    qvInaddr6p_t addr;
    uint8_t state; /* 1 valid */
    uint8_t kind; /* QV_IPV6_KIND_* */
    uint8_t pad[2];
} qvIPv6AddrInfo_t;

/* An address of the interface with its remaining lifetimes (32 bytes; -1 infinite). */
typedef struct {
    qvIPv6AddrInfo_t info;
    int32_t preferred;
    int32_t valid;
} qvIPv6Info_t;

/* A default router (28 bytes). */
typedef struct {
    uint8_t addr[16];
    int32_t lifetime; /* remaining seconds, -1 when it does not expire */
    char ifName[8]; /* NUL-terminated */
} qvIPv6RouterInfo_t;

#ifdef __cplusplus
static_assert(sizeof(qvInaddr6p_t) == 20, "prefix record");
static_assert(sizeof(qvIPv6AddrInfo_t) == 24, "address-table record");
static_assert(sizeof(qvIPv6Info_t) == 32, "address record");
static_assert(sizeof(qvIPv6RouterInfo_t) == 28, "router record");
#endif

int ipv6GetIPv6Info(qvIPv6Info_t *array, int size);
int ipv6GetIPv6RouterInfo(qvIPv6RouterInfo_t *array, int size);
/* On-link prefixes, link-local ones left out. */
int ipv6GetIPv6PrefixInfo(qvInaddr6p_t *array, int size);

#ifdef __cplusplus
}
#endif

#endif
