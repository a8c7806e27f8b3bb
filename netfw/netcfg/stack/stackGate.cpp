// The stack's gate on TCP and UDP user requests: a protocol the configuration has not raised
// carries nothing but IPv4 loopback traffic.
#include "stackGate.h"

#include <string.h>

#include "netLib.h"

namespace {

// 127.0.0.1, an address in network order.
bool loopback(uint32_t address)
{
    static const uint8_t kLoopback[4] = {127, 0, 0, 1};
    return memcmp(&address, kLoopback, 4) == 0;
}

// The IPv4 address of an address the stack gave back (0 when it gave none).
uint32_t ipv4Of(const rtos_sockaddr_storage &a, rtos_socklen_t length)
{
    if (length < sizeof(rtos_sockaddr_in) || a.ss_family != RTOS_AF_INET)
        return 0;
    rtos_sockaddr_in in;
    memcpy(&in, &a, sizeof in);
    return in.sin_addr.s_addr;
}

} // namespace

extern "C" {

int zv_check_stack_state(int s, const struct rtos_sockaddr *destination)
{
    rtos_sockaddr_storage local, foreign;
    rtos_socklen_t localLength = sizeof local, foreignLength = sizeof foreign;
    memset(&local, 0, sizeof local);
    memset(&foreign, 0, sizeof foreign);
    if (rtosGetsockname(s, (rtos_sockaddr *)&local, &localLength) != 0)
        return RTOS_EAFNOSUPPORT;
    switch (local.ss_family) {
    case RTOS_AF_INET: {
        if (zvStackProtoState(RTOS_AF_INET))
            return 0;
        if (rtosGetpeername(s, (rtos_sockaddr *)&foreign, &foreignLength) != 0)
            foreignLength = 0;
        uint32_t localAddress = ipv4Of(local, localLength), foreignAddress = ipv4Of(foreign, foreignLength);
        if (localAddress != 0 && foreignAddress != 0)
            return loopback(localAddress) && loopback(foreignAddress) ? 0 : RTOS_EAFNOSUPPORT;
        if (destination != nullptr) {
            // The stack reads an IPv4 address from its first 8 bytes.
            rtos_sockaddr_in to = {};
            memcpy(&to, destination, 8);
            if (!loopback(to.sin_addr.s_addr))
                return RTOS_EAFNOSUPPORT;
        }
        return 0;
    }
    case RTOS_AF_INET6: return zvStackProtoState(RTOS_AF_INET6) ? 0 : RTOS_EAFNOSUPPORT;
    default: return RTOS_EAFNOSUPPORT;
    }
}

void zvStackGateInstall(void) { sockStackGateSet(zv_check_stack_state); }

} // extern "C"
