// The stand-in of the default-address policy applies the host-mode address through the TCP/IP
// manager's tcpConfigureStack, which the manager connects when it starts (the stand-in sits
// below the manager and cannot link to it).
#ifndef NETCFG_STAND_IN_H
#define NETCFG_STAND_IN_H

#include <stdint.h>

typedef int (*TcpConfigureStackFunc)(uint32_t address, uint32_t mask, uint32_t gateway, uint32_t configurator);

extern "C" void tcpDefaultIPConnect(TcpConfigureStackFunc configure);

#endif
