// Data-manager keys of group 0x01 (the TCP/IP configuration) that the services use.
// mirlKeyTcpConfigTCPIPState (0x08011024) is named in zvStartup.h.
#ifndef DM_KEYS_01_H
#define DM_KEYS_01_H

#include <stdint.h>

constexpr uint32_t mirlKeyTcpConfigPasswdAdmin = 0x98011020u; // text of at most 16 characters
// The stored-password protection (the security services create them).
constexpr uint32_t mirlKeySecUtilIntermediateKey = 0x90014011u; // 64 bytes
constexpr uint32_t mirlKeySecUtilEncryptedPassword = 0x90014012u; // 32 bytes
constexpr uint32_t mirlKeySecUtilAES256Key = 0x10014013u; // 32 bytes, not persistent
constexpr uint32_t mirlKeyTcpConfigIdleTimeout = 0x8801102Bu; // TCP idle limit in seconds
constexpr uint32_t mirlKeyTcpConfigReconfig = 0x0801102Au; // 1 asks for a TCP/IP reconfiguration
constexpr uint32_t cKeyTcpAppIPPCtrl = 0x88012006u; // 0 off, 1 IPP and IPPS, 2 IPPS, 3 IPP

#endif
