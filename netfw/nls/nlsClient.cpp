// Client-connection details and the printer's date and time for the print and IPP servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "nls.h"
#include "sockLib.h"
#include "qvApi.h"
#include "snmpLib.h"
#include "vslBytes.h"

namespace {

const uint16_t kFamily4 = 2;
const uint16_t kFamily6 = 28; // the product stack's number for IPv6

bool isMapped4(const uint8_t *a)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(a, prefix, 12) == 0;
}

struct Zone {
    uint32_t number;
    uint16_t direction, hours, minutes;
};
// Printer time-zone values 1 to 74 (75 is never selected; index 0 is unused).
const Zone kZones[76] = {
    {0, '-', 0, 0},   {1, '-', 12, 0},  {2, '+', 13, 0},  {3, '-', 10, 0},  {4, '-', 9, 0},   {5, '-', 8, 0},
    {6, '-', 7, 0},   {7, '-', 7, 0},   {8, '-', 7, 0},   {9, '-', 6, 0},   {10, '-', 6, 0},  {11, '-', 6, 0},
    {12, '-', 6, 0},  {13, '-', 5, 0},  {14, '-', 5, 0},  {15, '-', 5, 0},  {16, '-', 4, 0},  {17, '-', 4, 0},
    {18, '-', 4, 0},  {19, '-', 3, 30}, {20, '-', 3, 0},  {21, '-', 3, 0},  {22, '-', 3, 0},  {23, '-', 2, 0},
    {24, '-', 1, 0},  {25, '-', 1, 0},  {26, '-', 0, 0},  {27, '-', 0, 0},  {28, '+', 1, 0},  {29, '+', 1, 0},
    {30, '+', 1, 0},  {31, '+', 1, 0},  {32, '+', 1, 0},  {33, '+', 2, 0},  {34, '+', 2, 0},  {35, '+', 2, 0},
    {36, '+', 2, 0},  {37, '+', 2, 0},  {38, '+', 2, 0},  {39, '+', 3, 0},  {40, '+', 3, 0},  {41, '+', 4, 0},
    {42, '+', 3, 0},  {43, '+', 3, 30}, {44, '+', 4, 0},  {45, '+', 4, 0},  {46, '+', 4, 30}, {47, '+', 6, 0},
    {48, '+', 5, 0},  {49, '+', 5, 30}, {50, '+', 5, 45}, {51, '+', 7, 0},  {52, '+', 6, 0},  {53, '+', 5, 30},
    {54, '+', 6, 30}, {55, '+', 7, 0},  {56, '+', 8, 0},  {57, '+', 8, 0},  {58, '+', 9, 0},  {59, '+', 8, 0},
    {60, '+', 8, 0},  {61, '+', 8, 0},  {62, '+', 9, 0},  {63, '+', 9, 0},  {64, '+', 10, 0}, {65, '+', 9, 30},
    {66, '+', 9, 30}, {67, '+', 10, 0}, {68, '+', 10, 0}, {69, '+', 10, 0}, {70, '+', 10, 0}, {71, '+', 11, 0},
    {72, '+', 11, 0}, {73, '+', 12, 0}, {74, '+', 12, 0}, {75, '+', 13, 0},
};
const int kUtcZone = 27;

} // namespace

static_assert(sizeof(SrcIpAddrInfo) == 32, "source-address record");

extern "C" {

int getSrcIpAddrInfo(int descriptor, SrcIpAddrInfo *info)
{
    if (info == nullptr)
        return -1;
    memset(info, 0, sizeof *info);
    info->one = 1;
    // Socket addresses are the network stack's: length byte, family byte (28 for IPv6).
    struct rtos_sockaddr_storage peer, local;
    rtos_socklen_t n = sizeof peer;
    if (rtosGetpeername(descriptor, (struct rtos_sockaddr *)&peer, &n) != 0)
        return -1;
    if (peer.ss_family == RTOS_AF_INET) {
        const struct rtos_sockaddr_in *p = (const struct rtos_sockaddr_in *)&peer;
        info->family = kFamily4;
        info->peerAddress = p->sin_addr.s_addr;
        info->peerPort = p->sin_port;
    } else if (peer.ss_family == RTOS_AF_INET6) {
        const struct rtos_sockaddr_in6 *p = (const struct rtos_sockaddr_in6 *)&peer;
        if (isMapped4(p->sin6_addr.s6_bytes)) {
            info->family = kFamily4;
            memcpy(&info->peerAddress, p->sin6_addr.s6_bytes + 12, 4);
        } else {
            info->family = kFamily6;
            memcpy(info->peerAddress6, p->sin6_addr.s6_bytes, 16);
        }
        info->peerPort = p->sin6_port;
    }
    n = sizeof local;
    if (rtosGetsockname(descriptor, (struct rtos_sockaddr *)&local, &n) != 0)
        return -1;
    bool local6Loopback = false;
    if (local.ss_family == RTOS_AF_INET)
        info->localPort = ((const struct rtos_sockaddr_in *)&local)->sin_port;
    else if (local.ss_family == RTOS_AF_INET6) {
        const struct rtos_sockaddr_in6 *l = (const struct rtos_sockaddr_in6 *)&local;
        static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        info->localPort = l->sin6_port;
        local6Loopback = memcmp(l->sin6_addr.s6_bytes, kLoopback6, 16) == 0;
    }
    bool loopback = (info->family == kFamily4 && info->peerAddress == htonl(INADDR_LOOPBACK)) ||
                    (info->family == kFamily6 && local6Loopback);
    info->kind = loopback ? 3 : 1;
    return 0;
}

int mirl_tcpClientInetAddress(int descriptor, char *text)
{
    if (text == nullptr || descriptor < 1)
        return -1;
    uint8_t storage[128];
    int length = sizeof storage;
    if (qvBSDGetpeername(descriptor, (struct sockaddr *)storage, &length) != 0)
        return -1;
    const struct rtos_sockaddr *a = (const struct rtos_sockaddr *)storage;
    if (a->sa_family == RTOS_AF_INET) {
        qvBSDInet_ntop(RTOS_AF_INET, &((const struct rtos_sockaddr_in *)a)->sin_addr, text, 46);
    } else if (a->sa_family == RTOS_AF_INET6) {
        const uint8_t *v6 = ((const struct rtos_sockaddr_in6 *)a)->sin6_addr.s6_bytes;
        if (isMapped4(v6))
            qvBSDInet_ntop(RTOS_AF_INET, v6 + 12, text, 46);
        else
            qvBSDInet_ntop(RTOS_AF_INET6, v6, text, 46);
    }
    return 0;
}

uint32_t mirl_tcpClientIpAddress(void *socketResource)
{
    uint8_t storage[128];
    memset(storage, 0, sizeof storage);
    int length = sizeof storage;
    if (qvNetGetPeerName(socketResource, (struct sockaddr *)storage, &length) != 0)
        return 0;
    const struct rtos_sockaddr *a = (const struct rtos_sockaddr *)storage;
    if (a->sa_family == RTOS_AF_INET)
        return ((const struct rtos_sockaddr_in *)a)->sin_addr.s_addr;
    if (a->sa_family == RTOS_AF_INET6) {
        const uint8_t *v6 = ((const struct rtos_sockaddr_in6 *)a)->sin6_addr.s6_bytes;
        if (isMapped4(v6)) {
            uint32_t v4;
            memcpy(&v4, v6 + 12, 4);
            return v4;
        }
    }
    return 0;
}

const uint8_t *getPrinterDateTime(void)
{
    static uint8_t value[11];
    static const uint32_t dateObject[4] = {1, 1, 2, 17};
    static const uint32_t zoneObject[4] = {1, 1, 2, 99};
    uint8_t date[8];
    memset(date, 0, sizeof date);
    if (pmlAccessGet(dateObject, 4, 16, date, sizeof date, 15000000u, 0) < 0)
        memset(date, 0, sizeof date);
    uint32_t v = 0; // the access calls give an enumeration as one word in host order
    int zoneIndex = kUtcZone;
    if (pmlAccessGet(zoneObject, 4, 4, &v, sizeof v, 15000000u, 0) >= 0) {
        if (v >= 1 && v <= 74)
            zoneIndex = (int)v;
    }
    uint32_t year = date[0] + 2000u;
    putBe16(value, year);
    value[2] = date[1];
    value[3] = date[2];
    value[4] = date[4];
    value[5] = date[5];
    value[6] = date[6];
    value[7] = 0;
    value[8] = (uint8_t)kZones[zoneIndex].direction;
    value[9] = (uint8_t)kZones[zoneIndex].hours;
    value[10] = (uint8_t)kZones[zoneIndex].minutes;
    return value;
}

} // extern "C"
