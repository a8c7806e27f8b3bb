/* The network configuration's lowest layer: the configurators (the session word of the
 * configuration transactions) and their precedence, the status warning lists, the
 * configuration methods. */
#ifndef NETCFG_BASE_H
#define NETCFG_BASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Session word: mode bits 1 and 2, flag bit 30, one configurator bit. */
typedef uint32_t eSessionConfigurator;
enum {
    eCfgInternal = 0x1,
    eCfgReadWrite = 0x2,
    eCfgReadOnly = 0x4,
    eCfgBootp = 0x8,
    eCfgDhcp = 0x10,
    eCfgDefaultIp = 0x20,
    eCfgRarp = 0x40,
    eCfgAutoIp = 0x80,
    eCfgTftp = 0x100,
    eCfgTelnet = 0x200,
    eCfgWeb = 0x400,
    eCfgPanelMenu = 0x800,
    eCfgSnmp = 0x1000,
    eCfgPrintApp = 0x4000,
    eCfgUser = 0x8000,
    eCfgArpPing = 0x10000,
    eCfgDhcpv6 = 0x20000,
    eCfgDeviceMgmt = 0x40000,
    eCfgIpsec = 0x80000,
    eCfgUpdateOnly = 0x40000000
};

/* ---- status warning lists: the IPv4 list (cKeyTcpStatWarnIPv4) and the IPv6 list
 * (cKeyTcpStatWarnIPv6), at most 7 records each in ascending code order, the first one
 * published in its key. Aimed at any other key, a post writes the code into it and a clear
 * writes 0. Every call returns 0, statusClear -1 for a code above 254. */
#define WARN_LIST_MAX 7
#define WARN_TEXT_SIZE 32
typedef struct warn_node {
    uint32_t code;
    char text[WARN_TEXT_SIZE]; /* at most 30 characters, terminated */
} warn_node;
int statusWarn(uint32_t key, uint32_t code, uint32_t argument);
int statusWarnX(uint32_t key, uint32_t code, uint32_t argument, const char *text);
int statusClear(uint32_t key, uint32_t code, uint32_t argument);
int statusClearRange(uint32_t key, uint32_t low, uint32_t high, uint32_t argument);
/* ---- the TFTP configuration file a stored lease names: the DHCP policy and the BOOTP client
 * run it through the entry its library connects at start (tcpTftpConnect); the run's result,
 * 0 while nothing is connected. */
typedef int (*TcpTftpConfigRun)(void);
void tcpTftpConfigConnect(TcpTftpConfigRun run);
int tcpTftpConfigRun(void);

/* 1 for the DHCP error codes 85 to 88. */
int statWarnIsDhcpErrorCode(uint32_t code);
int initStatus(void);

/* ---- configurators and their precedence */
/* The precedence table (unsigned, one configurator mask per level, highest first) and its
 * defaults, which the table takes for an entry written as 0. */
#define TCP_PREC_LEVELS 5
extern const uint32_t tcpMgrPrecTableInit[TCP_PREC_LEVELS];

/* 1 for the configurators that configure by hand (0x200, web pages, panel, SNMP, 0x4000, user,
 * 0x10000, device management), respectively automatically (BOOTP, DHCP, RARP, Auto IP); else 0.
 * Mode and flag bits of a session word are ignored. */
int manualConfiged(eSessionConfigurator configurator);
int autoConfiged(eSessionConfigurator configurator);
/* 1 when configurator a outranks b in the stored precedence table (or neither is listed). */
int tcpMgrIsConfiguratorHigherPrecedence(uint32_t a, uint32_t b);

/* ---- configuration methods (the values of mirlKeyTcpConfigMethod and of the configured-by key) */
enum {
    TCP_METHOD_ERROR = 0,
    TCP_METHOD_NONE = 1,
    TCP_METHOD_BOOTP = 8,
    TCP_METHOD_DHCP = 16,
    TCP_METHOD_DEFAULT_IP = 32,
    TCP_METHOD_RARP = 64,
    TCP_METHOD_AUTO_IP = 128,
    TCP_METHOD_MANUAL = 32768
};

#ifdef __cplusplus
}

static_assert(sizeof(warn_node) == 36, "a warning record");
#endif
#endif
