// The discovery responders' socket, timer and key helpers.
#include "discoveryNet.h"

#include <stdio.h>
#include <string.h>

#include "dmKeys0C.h"
#include "dmLib.h"
#include "lmLib.h"
#include "pmService.h"

namespace discovery {

// Wraps the portability API for the responders' tasks. A socket comes from udpOpen already bound,
// is joined to its group, is read and answered through the datagram helpers, and ends in udpClose.
// The helpers keep no state between calls, so the sockets and timers belong to the caller. The key
// readers turn a failed read into a fallback value or false, so a caller need not look at
// data-manager errors.
void interfaceName(char out[40])
{
    char device[33] = {0};
    // An unreadable or empty device name falls back to "umac", which with unit 0 gives "umac0".
    if (qvDataGet(cKeyFpDeviceName, QV_DATA_STRING, device, sizeof device) < 0 || device[0] == 0)
        snprintf(device, sizeof device, "umac");
    device[32] = 0;
    snprintf(out, 40, "%s%u", device, (unsigned)dmGetUint32Or(cKeyFpUnitNumber, 0, 0));
}

// Swaps unconditionally, which yields network order on a little-endian CPU: 5355 is 0x14EB and
// becomes 0xEB14.
uint16_t netOrder16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }

uint32_t ipv4Of(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t)a | (uint32_t)b << 8 | (uint32_t)c << 16 | (uint32_t)d << 24;
}

vantor_resource_t *udpOpen(int family, uint16_t port, bool v6Only)
{
    vantor_resource_t *s = nullptr;
    if (qvNetSocket(&s, family, RTOS_SOCK_DGRAM, 0) != 0)
        return nullptr;
    // The reuse options have to be set before the bind, as they decide whether the bind may share
    // the port.
    bool ok = qvNetIPSetReuseAddr(s, 1) == 0 && qvNetIPSetReusePort(s, 1) == 0;
    if (ok && family == RTOS_AF_INET6 && v6Only)
        ok = qvNetIPv6SetV6Only(s, 1) == 0;
    if (ok && family == RTOS_AF_INET) {
        struct rtos_sockaddr_in any;
        memset(&any, 0, sizeof any);
        any.sin_len = sizeof any;
        any.sin_family = RTOS_AF_INET;
        any.sin_port = netOrder16(port);
        ok = qvNetBind(s, (const struct sockaddr *)&any, sizeof any) == 0;
    } else if (ok) {
        struct rtos_sockaddr_in6 any;
        memset(&any, 0, sizeof any);
        any.sin6_len = sizeof any;
        any.sin6_family = RTOS_AF_INET6;
        any.sin6_port = netOrder16(port);
        ok = qvNetBind(s, (const struct sockaddr *)&any, sizeof any) == 0;
    }
    // The one exit for a failure after creation: whichever step cleared ok, the socket is closed
    // here and does not leak.
    if (!ok)
        qvNetClose(&s);
    return ok ? s : nullptr;
}

// Leaves the caller's pointer null, so a second call does nothing and the pointer can serve as an
// "is open" flag.
void udpClose(vantor_resource_t **socket)
{
    if (*socket != nullptr)
        qvNetClose(socket);
    *socket = nullptr;
}

bool joinV4(vantor_resource_t *socket, uint32_t group, const char *ifName, bool join)
{
    struct rtos_sockaddr_in g;
    memset(&g, 0, sizeof g);
    g.sin_len = sizeof g;
    g.sin_family = RTOS_AF_INET;
    g.sin_addr.s_addr = group;
    return (join ? qvNetIPSetMulticastJoin(socket, g, sizeof g, ifName)
                 : qvNetIPSetMulticastLeave(socket, g, sizeof g, ifName)) == 0;
}

bool joinV6(vantor_resource_t *socket, const uint8_t group[16], const char *ifName, bool join)
{
    struct rtos_sockaddr_in6 g;
    memset(&g, 0, sizeof g);
    g.sin6_len = sizeof g;
    g.sin6_family = RTOS_AF_INET6;
    memcpy(&g.sin6_addr, group, 16);
    return (join ? qvNetIPv6SetMulticastJoin(socket, g, sizeof g, ifName)
                 : qvNetIPv6SetMulticastLeave(socket, g, sizeof g, ifName)) == 0;
}

int readDatagram(vantor_resource_t *socket, uint8_t *buffer, int max, struct rtos_sockaddr_storage *from)
{
    memset(from, 0, sizeof *from);
    int length = sizeof *from;
    // Asks for one byte more than max, so an oversized datagram shows itself instead of passing as
    // a cut one: with max 512, a read of 513 is refused.
    int n = qvNetRecvFrom(socket, buffer, max + 1, 0, (struct sockaddr *)from, &length);
    if (n < 0 || n > max)
        return -1;
    return n;
}

int sendDatagram(vantor_resource_t *socket, const void *data, size_t length, const void *to)
{
    // The address begins with its length byte, so the family is byte 1. A family other than IPv6
    // is sent with the IPv4 size.
    const uint8_t *a = (const uint8_t *)to;
    int size = a[1] == RTOS_AF_INET6 ? (int)sizeof(struct rtos_sockaddr_in6) : (int)sizeof(struct rtos_sockaddr_in);
    return qvNetSendTo(socket, data, (int)length, 0, (const struct sockaddr *)to, size);
}

bool timerArm(vantor_resource_t *timer, uint32_t ms)
{
    if (timer == nullptr)
        return false;
    qvTimerCancel(timer);
    // Splits into seconds and microseconds: 1500 ms becomes {1, 500000}. Zero ms is raised to one
    // microsecond below, so the interval is not all zero.
    qvTimeout_t t = {ms / 1000, (ms % 1000) * 1000};
    if (ms == 0)
        t.microseconds = 1;
    return qvTimerSet(timer, &t) == 0;
}

uint32_t keyWord(uint32_t key, uint32_t fallback)
{
    uint32_t v = fallback;
    if (qvDataGet(key, QV_DATA_UINT32, &v, 4) < 0)
        return fallback;
    return v;
}

uint32_t keyAddress(uint32_t key) { return dmGetIpAddrOr(key, 0, 0); }

bool keyText(uint32_t key, char *out, size_t size)
{
    // Needs size of at least 1. The read is offered size - 1 bytes, which keeps the last one for
    // the terminator; after a failure out is an empty string.
    memset(out, 0, size);
    if (qvDataGet(key, QV_DATA_STRING, out, (int)size - 1) < 0) {
        out[0] = 0;
        return false;
    }
    out[size - 1] = 0;
    return true;
}

bool keyMac(uint32_t key, uint8_t out[6])
{
    // The length word takes bytes 0 to 3, so the address starts at byte 4. On failure out is left
    // untouched.
    uint8_t raw[12] = {0};
    if (qvDataGet(key, QV_DATA_STRUCT, raw, sizeof raw) < 0)
        return false;
    memcpy(out, raw + 4, 6);
    return true;
}

void registerUdpService(const char *name, uint16_t port)
{
    // Protocol 17 is UDP. An entry that exists already counts as success, so calling this again is
    // harmless; other failures are printed and not returned.
    PmService client, server;
    pmSetService(&client, 1, name, 17, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, port, 0, PM_STATUS_REGISTERED,
                 PM_SOURCE_FIRMWARE, 2049);
    pmSetSimpleService(&server, name, 0, port, port, 17, PM_SOURCE_FIRMWARE, 2049);
    PmService *entries[] = {&client, &server};
    for (PmService *s : entries) {
        int rc = pmRegisterService(s);
        if (rc != 0 && rc != PM_SVC_EXISTS)
            printf("%s: pmRegisterService failed (%d)\n", name, rc);
    }
}

void waitFailed()
{
    qvTimeout_t t = {0, 100000};
    qvOSThreadDelay(&t);
}

} // namespace discovery
