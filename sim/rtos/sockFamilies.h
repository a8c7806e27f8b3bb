// The families the host has no stack for (sockLib.h, "Link-level, IPX and AppleTalk"): what
// the socket layer calls for a socket of family RTOS_AF_LLC, RTOS_AF_IPX or RTOS_AF_APPLETALK.
// Each call returns what the socket call returns, or -1 with the task's errno set.
#ifndef SOCK_FAMILIES_H
#define SOCK_FAMILIES_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "rtosKernel.h"
#include "sockLib.h"

// What the socket layer and the families share: a failure, -1 with the task's errno set (from
// the host's errno for failHost); and, for the life of a call that may wait, the caller's task
// locks released and retaken to the same depth afterwards (the host errno survives).
namespace sockShared {
inline int fail(int rtos)
{
    rtosKernel()->errnoSet(rtos);
    return -1;
}
inline int failHost() { return fail(rtosErrnoFromLinux(errno)); }
struct Waiting {
    Waiting() { rtosKernel()->taskReleaseLock(); }
    ~Waiting()
    {
        int saved = errno;
        rtosKernel()->taskRelock();
        errno = saved;
    }
};
} // namespace sockShared

// What bind fixed: the address in the family's form and, for the link level, the host
// interface (0: every interface).
struct SockFamilyBinding {
    uint8_t address[16];
    int index;
    bool bound;
};

// The calls of a family's socket back end (sockProto.h), by the socket's host descriptor; each
// returns what the socket call returns, or -1 with the task's errno set.
struct SockBackEnd {
    int (*open)(int family, int type, int protocol);
    int (*bind)(int hostFd, const struct rtos_sockaddr *address, rtos_socklen_t length);
    int (*connect)(int hostFd, const struct rtos_sockaddr *address, rtos_socklen_t length);
    int (*sendto)(int hostFd, const void *buffer, size_t length, int hostFlags, const struct rtos_sockaddr *to,
                  rtos_socklen_t toLength);
    int (*recvfrom)(int hostFd, void *buffer, size_t length, int hostFlags, struct rtos_sockaddr *from,
                    rtos_socklen_t *fromLength);
    int (*name)(int hostFd, struct rtos_sockaddr *address, rtos_socklen_t *length);
    int (*peer)(int hostFd, struct rtos_sockaddr *address, rtos_socklen_t *length);
    int (*ioctl)(int hostFd, int code, int argument);
    int (*shutdown)(int hostFd, int how);
    void (*close)(int hostFd);
};
// The back end registered for the family, or null.
const SockBackEnd *sockProtoBackEnd(int family);

// Link-level, IPX and AppleTalk, and the families with a back end registered.
bool sockFamilyCarried(int family);
// The host socket of a new socket of the family (close-on-exec).
int sockFamilyOpen(int family, int type, int protocol);
int sockFamilyBind(int hostFd, int family, const struct rtos_sockaddr *address, rtos_socklen_t length,
                   SockFamilyBinding *binding);
// hostFlags: the MSG_* flags of the host.
int sockFamilyRecvfrom(int hostFd, int family, const SockFamilyBinding &binding, void *buffer, size_t length,
                       int hostFlags, struct rtos_sockaddr *from, rtos_socklen_t *fromLength);
int sockFamilySendto(int hostFd, int family, const SockFamilyBinding &binding, const void *buffer, size_t length,
                     int hostFlags, const struct rtos_sockaddr *to, rtos_socklen_t toLength);
int sockFamilyName(int hostFd, int family, const SockFamilyBinding &binding, struct rtos_sockaddr *address,
                   rtos_socklen_t *length);
// What only the registered families do (the others: RTOS_EOPNOTSUPP, or RTOS_ENOTCONN for the
// peer); sockFamilyIoctl answers false for a request the socket layer handles itself.
int sockFamilyConnect(int hostFd, int family, const struct rtos_sockaddr *address, rtos_socklen_t length);
int sockFamilySend(int hostFd, int family, const void *buffer, size_t length, int hostFlags);
int sockFamilyPeer(int hostFd, int family, struct rtos_sockaddr *address, rtos_socklen_t *length);
bool sockFamilyIoctl(int hostFd, int family, int code, int argument, int *result);
int sockFamilyShutdown(int hostFd, int family, int how);
void sockFamilyClose(int hostFd, int family);

// From the socket layer: host mode with the loopback only, and its rule for a bind to "any".
bool sockLoopbackOnly(void);
void sockLoopbackBind(int hostFd, struct sockaddr_storage *address);

#endif
