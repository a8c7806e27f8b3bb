// The network stack's start calls (netLib.h), over the host's own stack: nothing to bring up.
// The stack keeps the IPv4 and IPv6 protocol states its control requests set.
#include <atomic>

#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

constexpr uint32_t kIpv4State = 0xC0047378u;
constexpr uint32_t kIpv6State = 0xC0047385u;

std::atomic<uint16_t> g_ipv4State{0};
std::atomic<uint16_t> g_ipv6State{0};

} // namespace

extern "C" {

int usrNetInit(int) { return 0; }
int usrFacilitiesInit(void) { return 0; }

int zvStackControl(uint32_t request, uint32_t *value)
{
    if (value == nullptr || (request != kIpv4State && request != kIpv6State)) {
        rtosKernel()->errnoSet(RTOS_EINVAL);
        return -1;
    }
    (request == kIpv4State ? g_ipv4State : g_ipv6State).store((uint16_t)*value);
    return 0;
}

int zvStackProtoState(int family)
{
    if (family == RTOS_AF_INET)
        return g_ipv4State.load() != 0 ? 1 : 0;
    if (family == RTOS_AF_INET6)
        return g_ipv6State.load() != 0 ? 1 : 0;
    return 0;
}

} // extern "C"
