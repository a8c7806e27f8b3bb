// The default-address policy in host mode (the stack has no interface "umac0": the host's own
// stack serves the card; on the card's own interface Auto IP and sensing, autoIp.cpp): unless the address is set by hand, the card applies the address it
// finds (one restored from the engine NVRAM, or kept from before), or 127.0.0.1/8 when none is
// set, through a configuration session of its own as the default-address configurator.
#include <arpa/inet.h>

#include "autoIpInternal.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "valLib.h"

bool netcfgHostMode()
{
    char name[32];
    return tcpGetFpDev(name) != 0 || netIfInfoRequest(name) == 0;
}

extern "C" void tcpDefaultIPStartSense(int)
{
    if (!netcfgHostMode()) {
        autoIpStartSense();
        return;
    }
    uint32_t method = 0;
    if (dmGetUint32(mirlKeyTcpConfigMethod, &method, 0) >= 0 && method == TCP_METHOD_MANUAL)
        return;
    uint32_t address = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) >= 0 && address != 0)
        tcpConfigureStack(address, 0, 0, TCP_METHOD_DEFAULT_IP);
    else
        tcpConfigureStack(htonl(INADDR_LOOPBACK), htonl(0xFF000000u), 0, TCP_METHOD_DEFAULT_IP);
}
