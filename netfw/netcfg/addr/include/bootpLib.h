/* The BOOTP client: the library that asks a server through the BOOTP packet-filter device
 * ("/bpf/bootp0") and fills a request record from the reply, the vendor-area readers it shares
 * with the manager (bounded reads of what the network sent), and the manager "tcpBootpCfg"
 * that the TCP/IP configuration manager starts and stops. */
#ifndef BOOTP_LIB_H
#define BOOTP_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOOTP_MSG_SIZE 548
#define BOOTP_VENDOR_OFFSET 236
#define BOOTP_VENDOR_SIZE 312
#define BOOTP_FRAME_SIZE 576
#define BOOTP_SERVER_PORT 67
#define BOOTP_CLIENT_PORT 68

/* errno of the library. */
#define S_bootpLib_BAD_ARGUMENT 0x490001
#define S_bootpLib_INVALID_COOKIE 0x490002
#define S_bootpLib_BROADCAST_UNSUPPORTED 0x490003
#define S_bootpLib_OPTION_OVERRUN 0x490004
#define S_bootpLib_INVALID_TAG 0x490005
#define S_bootpLib_TIME_OUT 0x490006
#define S_bootpLib_BPF_OPEN 0x49000B
#define S_bootpLib_BPF_OP 0x49000C

/* The message (RFC 951): 548 bytes with the 312-byte vendor area. */
typedef struct BootpMsg {
    uint8_t op, htype, hlen, hops;
    uint32_t xid;
    uint16_t secs, unused;
    uint32_t ciaddr, yiaddr, siaddr, giaddr; /* network order */
    uint8_t chaddr[16];
    char sname[64];
    char file[128];
    uint8_t vend[BOOTP_VENDOR_SIZE];
} BootpMsg;

/* A list of addresses: capacity on input, addresses filled on output. */
typedef struct BootpAddrList {
    uint32_t count;
    uint32_t *list;
} BootpAddrList;
/* A text: buffer size on input (the text is cut to size - 1 and terminated). */
typedef struct BootpText {
    uint32_t size;
    char *text;
} BootpText;
/* Raw bytes: capacity on input, length on output. */
typedef struct BootpBytes {
    uint32_t size;
    uint8_t *data;
} BootpBytes;

/* The request record: one pointer per wanted value, null when not wanted. Numbers of 1, 2 or
 * 4 bytes are widened into 32 bits. */
typedef struct BootpParams {
    uint32_t *clientAddr; /* yiaddr */
    uint32_t *serverAddr; /* siaddr */
    BootpText *bootFile; /* file */
    BootpText *serverName; /* sname */
    uint32_t *netmask; /* 1 */
    uint32_t *timeOffset; /* 2 */
    BootpAddrList *routers; /* 3 */
    BootpAddrList *timeServers; /* 4 */
    BootpAddrList *nameServers; /* 5, IEN-116 */
    BootpAddrList *dnsServers; /* 6 */
    BootpAddrList *logServers; /* 7 */
    BootpAddrList *cookieServers; /* 8 */
    BootpAddrList *lprServers; /* 9 */
    BootpAddrList *impressServers; /* 10 */
    BootpAddrList *rlpServers; /* 11 */
    BootpText *hostName; /* 12 */
    uint32_t *bootSize; /* 13 */
    BootpText *mdumpFile; /* 14 */
    BootpText *domainName; /* 15 */
    uint32_t *swapServer; /* 16 */
    BootpText *rootPath; /* 17 */
    BootpText *extoptPath; /* 18 */
    uint32_t *ipForward; /* 19 */
    uint32_t *nonlocalSrcroute; /* 20 */
    BootpAddrList *policyFilter; /* 21 */
    uint32_t *maxDgramSize; /* 22 */
    uint32_t *ipTtl; /* 23 */
    uint32_t *mtuAgingTimeout; /* 24 */
    BootpBytes *mtuPlateauTable; /* 25 */
    uint32_t *intfMtu; /* 26 */
    uint32_t *allSubnetsLocal; /* 27 */
    uint32_t *broadcastAddr; /* 28 */
    uint32_t *maskDiscover; /* 29 */
    uint32_t *maskSupplier; /* 30 */
    uint32_t *routerDiscover; /* 31 */
    uint32_t *routerSolicit; /* 32 */
    BootpAddrList *staticRoutes; /* 33 */
    uint32_t *arpTrailers; /* 34 */
    uint32_t *arpTimeout; /* 35 */
    uint32_t *etherPacketType; /* 36 */
    uint32_t *tcpTtl; /* 37 */
    uint32_t *tcpInterval; /* 38 */
    uint32_t *tcpGarbage; /* 39 */
    BootpText *nisDomain; /* 40 */
    BootpAddrList *nisServers; /* 41 */
    BootpAddrList *ntpServers; /* 42 */
    BootpBytes *vendorInfo; /* 43 */
    BootpAddrList *nbnServers; /* 44 */
    BootpAddrList *nbddServers; /* 45 */
    uint32_t *nbNodeType; /* 46 */
    BootpText *nbScope; /* 47 */
    BootpAddrList *xFontServers; /* 48 */
    BootpAddrList *xDisplayManagers; /* 49 */
    BootpText *nispDomain; /* 64 */
    BootpAddrList *nispServers; /* 65 */
    BootpAddrList *ipAgents; /* 68 */
    BootpAddrList *smtpServers; /* 69 */
    BootpAddrList *pop3Servers; /* 70 */
    BootpAddrList *nntpServers; /* 71 */
    BootpAddrList *wwwServers; /* 72 */
    BootpAddrList *fingerServers; /* 73 */
    BootpAddrList *ircServers; /* 74 */
    BootpAddrList *stServers; /* 75 */
    BootpAddrList *stdaServers; /* 76 */
} BootpParams;

/* ---- the vendor area (no platform calls) */

/* The value of tag (1 to 254) in the 312-byte area that starts with the magic cookie: its
 * first byte and *length; null with errno S_bootpLib_BAD_ARGUMENT for a null argument,
 * S_bootpLib_INVALID_TAG, S_bootpLib_INVALID_COOKIE, S_bootpLib_OPTION_OVERRUN when an option
 * before it runs past the area; null with *length 0 at the end option or when absent. */
const uint8_t *bootpTagFind(const uint8_t *vendor, int tag, int *length);
/* The same search without errno: *error is 0 or the errno bootpTagFind would set. */
const uint8_t *bootpTagLookup(const uint8_t *vendor, int tag, int *length, int *error);
/* 1 when the record wants any tag value. */
int bootpOptionCheck(const BootpParams *params);
/* Fills every wanted value from a 548-byte message (bytes from the network). */
void bootpParamsFill(const BootpMsg *message, BootpParams *params);

/* The card's own vendor tags 144 to 151, read over the vendor area (also inside option 43,
 * whose tags are read as if they stood at the top level; 43 within 43 is not entered). */
#define BOOTP_UNSET 0xFFFFFFFFu
#define BOOTP_MAX_PORTS 3
typedef struct BootpZvOptions {
    char tftpFile[65]; /* 144, cut to 64; empty when none */
    uint32_t idleTimeout; /* 145 */
    uint32_t bufferPacking; /* 146 */
    uint32_t writeMode; /* 147 */
    uint32_t gwDisable; /* 148 */
    uint32_t interlock[BOOTP_MAX_PORTS]; /* 149, per print port */
    uint32_t tftpServer; /* 150, network order; 0 when none */
    uint32_t bootpMode; /* 151: 0 or 1; 65535 when absent */
    uint32_t badTag, badLength; /* of the option that rejected the area */
} BootpZvOptions;
/* 0, or -1 when an option has a zero length or runs past its area (badTag, badLength tell).
 * ports: the printer's port count (1 to 3); haveExtensionsPath: tag 18 named a file, so 144
 * is not taken. */
int bootpZvOptionsParse(const uint8_t vendor[BOOTP_VENDOR_SIZE], uint32_t ports, int haveExtensionsPath,
                        BootpZvOptions *options);
void bootpZvOptionsClear(BootpZvOptions *options);

/* ---- the wait cycle */
#define BOOTP_REXMIT_SECS 4
extern int bootpReXmitSecs;
/* (sum of the last three bytes of the hardware address) mod 5. */
int bootpCardOffset(const uint8_t *mac, int length);
/* Selects of one wait cycle: counter + 1, the counter the retransmission time (plus the
 * card's offset on the first cycle). */
int bootpCycleSelects(int rexmit, int first, int offset);
/* The retransmission time after a cycle: doubled, 300 when above 299. */
int bootpNextReXmit(int rexmit);

/* ---- the library */
/* 0 or -1 with errno. serverPort 0: 67; maxWait seconds, 0: no limit. */
int bootpParamsGet(const char *ifName, unsigned short serverPort, unsigned maxWait, BootpParams *params);
int bootpMsgSend(const char *ifName, uint32_t destination, unsigned short serverPort, BootpMsg *message,
                 unsigned maxWait, BootpParams *params);

/* 1 when the last call's request left (a call may fail before, while the interface is not
 * yet running). */
int bootpRequestSent(void);

/* ---- the manager */
int zv_bootp_init(void);
/* Spawns "tcpBootpCfg" (70, 17408) running tcpBootpCfgInit: its task id, or -1. */
int tcpBootpStart(int interfaceIndex);
int tcpBootpCfgInit(void);
int tcpBootpStop(int interfaceIndex);

/* What the library asks of the manager. */
int tcpBootpCheckRetrans(void);
int tcpBootpCheckIfStop(void);
void tcpBootpCopyVendorOptions(const uint8_t *vendor);
/* 0 takes the reply (vendor tags read, values saved), -1 rejects it. */
int tcpBootpValidateIP(void);

#ifdef __cplusplus
}
#endif
#endif
