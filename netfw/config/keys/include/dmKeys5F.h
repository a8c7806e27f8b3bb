// Data-manager keys of group 0x5F: the syslog client.
#ifndef DM_KEYS_5F_H
#define DM_KEYS_5F_H

#include <stdint.h>

// Transport of the syslog client: 17 UDP, 6 TCP.
constexpr uint32_t mirlKeySyslogProtocol = 0x885F0001u;
// Port of the syslog server (1 to 65535).
constexpr uint32_t mirlKeySyslogPort = 0x885F0002u;
// Set-always: a security event is queued.
constexpr uint32_t mirlKeySyslogSecurityEvent = 0x485F0003u;
// Address text of the last configuring client (at most 45 characters).
constexpr uint32_t mirlKeySyslogLastClientIP = 0x185F0004u;
// 1 while the web bridge handles one posted event.
constexpr uint32_t mirlKeySyslogBridgeBusy = 0x085F0005u;
// Security audit (CCC) logging switched on (0 or 1).
constexpr uint32_t mirlKeySyslogLoggingStatus = 0x885F0006u;

#endif
