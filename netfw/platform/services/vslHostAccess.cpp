// The host access check services make on the peer of a new connection: the data-manager access
// list of IPv4 addresses and masks. A list that cannot be read refuses every peer but the
// card itself; an IPv6 peer is judged by its own address (an IPv4-mapped one by the IPv4
// address inside, any other one matches no element).
#include <string.h>

#include "qvApi.h"
#include "vslPeriph.h"
#include "dmKeys01.h"

namespace {
const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// 1 when the list is empty, 0 when it holds elements, -1 when it cannot be read.
int listEmpty()
{
    hostAccessElement e;
    if (qvDataMGet(mirlKeyAccessListEntries, QV_DATA_STRUCT, &e, sizeof e, 0) < 0)
        return -1;
    return e.address == 0 ? 1 : 0;
}
} // namespace

extern "C" {

uint32_t tcpClientIpAddress(int descriptor)
{
    struct rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    int length = (int)sizeof peer;
    if (qvBSDGetpeername(descriptor, (struct sockaddr *)&peer, &length) != 0)
        return 0;
    if (peer.ss_family == RTOS_AF_INET)
        return ((const struct rtos_sockaddr_in *)&peer)->sin_addr.s_addr;
    if (peer.ss_family == RTOS_AF_INET6) {
        const uint8_t *v6 = ((const struct rtos_sockaddr_in6 *)&peer)->sin6_addr.s6_bytes;
        if (memcmp(v6, kMappedPrefix, sizeof kMappedPrefix) == 0) {
            uint32_t v4;
            memcpy(&v4, v6 + 12, 4);
            return v4;
        }
    }
    return 0;
}

int tcpValidateHost(uint32_t address)
{
    if ((((const uint8_t *)&address)[0]) == 127)
        return 1;
    int elements = 0;
    for (uint32_t i = 0; i < HOST_ACCESS_LIST_SIZE; i++) {
        hostAccessElement e;
        if (qvDataMGet(mirlKeyAccessListEntries, QV_DATA_STRUCT, &e, sizeof e, i) < 0)
            return 0;
        if (e.address == 0)
            break;
        elements++;
        uint32_t mask = e.mask == 0 ? 0xFFFFFFFFu : e.mask;
        if ((address & mask) == (e.address & mask))
            return 1;
    }
    return elements == 0 ? 1 : 0;
}

int validateIpHost(struct rtos_sockaddr_storage address)
{
    if (address.ss_family == RTOS_AF_INET)
        return tcpValidateHost(((const struct rtos_sockaddr_in *)&address)->sin_addr.s_addr);
    if (address.ss_family == RTOS_AF_INET6) {
        const uint8_t *v6 = ((const struct rtos_sockaddr_in6 *)&address)->sin6_addr.s6_bytes;
        if (memcmp(v6, kMappedPrefix, sizeof kMappedPrefix) == 0) {
            uint32_t v4;
            memcpy(&v4, v6 + 12, 4);
            return tcpValidateHost(v4);
        }
        if (memcmp(v6, kLoopback6, sizeof kLoopback6) == 0)
            return 1;
        // No element of the IPv4 list matches an IPv6 address: admitted only while the list
        // is readable and empty.
        return listEmpty() == 1 ? 1 : 0;
    }
    return 1;
}

} // extern "C"
