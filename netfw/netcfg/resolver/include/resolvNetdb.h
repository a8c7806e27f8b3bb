/* The card's address and service look-up (RFC 3493 in the stack's layout): the stack's host
 * table first, then the caches and DNS. The names the host's C library also has live in the
 * namespace resolv, so that the host's own calls in the same process stay the host's. */
#ifndef RESOLV_NETDB_H
#define RESOLV_NETDB_H

#include "resolvLib.h"
#include "sockLib.h"

#ifdef __cplusplus
namespace resolv {

/* Address records: one allocation each (the socket address behind it), the canonical name
 * apart. Results 0 or the codes of gai_strerror (1 to 12). */
int getaddrinfo(const char *host, const char *service, const struct rtos_addrinfo *hints,
                struct rtos_addrinfo **result);
void freeaddrinfo(struct rtos_addrinfo *list);
const char *gai_strerror(int code);
/* Flags 0x2 numeric host, 0x4 name required, 0x8 numeric service, 0x10 datagram, 0x20 scope. */
int getnameinfo(const struct rtos_sockaddr *address, rtos_socklen_t length, char *host, rtos_socklen_t hostSize,
                char *service, rtos_socklen_t serviceSize, int flags);

struct servent {
    const char *s_name;
    const char *const *s_aliases;
    int s_port; /* network order */
    const char *s_proto;
};
const servent *getservbyname(const char *name, const char *protocol);
const servent *getservbyport(int port, const char *protocol);

/* A host entry laid out in a caller's buffer with room for the given aliases and addresses,
 * or null when the buffer is too small. */
resolvHostent *hostEntFormat(char **buffer, size_t *size, int aliases, int addresses);
resolvHostent *hostentAlloc();
void hostentFree(resolvHostent *entry);
void freehostent(resolvHostent *entry);

} // namespace resolv

extern "C" {
#endif

/* Look-ups into a host entry laid out in the caller's buffer (query order of the resolver's
 * parameters: 1 the host table first, 2 DNS first, 3 DNS only). Errors: 0x6B0006 for a null or
 * unreadable argument, 0x6B0005 for a small buffer, else the look-up's code. A family of 28
 * put into the entry's place before the call asks for IPv6. */
resolvHostent *resolvGetHostByName(const char *name, char *buffer, int size);
resolvHostent *resolvGetHostByAddr(uint32_t address, char *buffer, int size);
resolvHostent *resolvGetHostByAnyAddr(const char *address, char *buffer, int size);
/* The stack's host table alone (IPv4 names): the entry filled in the caller's buffer, or null
 * (0x6B0005 for a small buffer). An IPv6 address is in no entry; an address text that is none
 * gives 0x6B0006. */
resolvHostent *resolvHostGetByName(const char *name, resolvHostent *result, char *buffer, int size);
resolvHostent *resolvHostGetByAddr(uint32_t address, resolvHostent *result, char *buffer, int size);
resolvHostent *resolvHostGetByAnyAddr(const char *address, resolvHostent *result, char *buffer, int size);
/* The routines through which the stack's host library resolves by DNS. */
int resolvHostLibGetByName(const char *name);
int resolvHostLibGetByAddr(uint32_t address, char *name);
/* Installs the look-ups in the stack's host library and the portability API (resolvInit). */
void resolvLookupInstall(void);

#ifdef __cplusplus
}
#endif
#endif
