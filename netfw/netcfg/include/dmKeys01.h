// Data-manager keys of group 0x01 (the TCP/IP configuration) that the services use.
// mirlKeyTcpConfigTCPIPState (0x08011024) is named in zvStartup.h.
#ifndef DM_KEYS_01_H
#define DM_KEYS_01_H

#include <stdint.h>

constexpr uint32_t mirlKeyTcpConfigPasswdAdmin = 0x98011020u; // text of at most 16 characters
constexpr uint32_t mirlKeyTcpConfigIdleTimeout = 0x8801102Bu; // TCP idle limit in seconds
constexpr uint32_t mirlKeyTcpConfigRecvWindow = 0x0801201Cu; // TCP receive window in bytes
constexpr uint32_t mirlKeyTcpConfigReconfig = 0x0801102Au; // 1 asks for a TCP/IP reconfiguration
constexpr uint32_t cKeyTcpAppIPPCtrl = 0x88012006u; // 0 off, 1 IPP and IPPS, 2 IPPS, 3 IPP

#endif
