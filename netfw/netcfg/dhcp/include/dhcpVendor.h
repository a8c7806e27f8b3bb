/* The card's vendor options of DHCP and BOOTP replies (codes 144 to 154, also inside option 43,
 * and the options 54, 81 and 119 it treats specially): the process-wide block every received
 * reply is parsed into, its store into a lease's session, and the small method queries. */
#ifndef DHCP_VENDOR_H
#define DHCP_VENDOR_H

#include <stdint.h>

#include "dhcpcLib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_NONE16 0xFFFFu
#define ZV_NONE32 0xFFFFFFFFu
#define ZV_SEARCH_LIST_LEN 258

typedef struct ZVParams {
    char configFile[65]; /* option 144, at most 64 characters */
    uint16_t idleTimeout; /* 145 */
    uint32_t bufferPacking; /* 146 */
    uint32_t writeMode; /* 147 */
    uint32_t gatewayDisable; /* 148 */
    uint32_t interlock[3]; /* 149, per printer port */
    uint32_t tftpServer; /* 150, network order */
    uint32_t methodMode; /* 151: 0 DHCP only, 1 other methods too */
    uint32_t serverId; /* 54, network order */
    uint32_t prevLease; /* 152 (inside 43 only) */
    /* 119, as the resolver reads it: wire-format names, the first label of each tagged "@",
     * compression pointers as offsets into this field; first byte 0: no list */
    uint8_t searchList[ZV_SEARCH_LIST_LEN];
    uint8_t fqdnFlags, fqdnRcode1, fqdnRcode2; /* 81 */
    char fqdnHost[34]; /* up to 33 characters, as the FQDN option sends them */
    char fqdnDomain[258];
} ZVParams;

extern ZVParams dhcpZVParams;

/* Parses the options area (from the magic cookie on) into the block (null: dhcpZVParams):
 * 0, or -1 on a malformed option or on the first switch of the use-server-names flag. */
int tcpAutoConfigParseZVOptions(const uint8_t *area, int length, void *block);
/* Records the block's values in the session (failures ignored): 0. */
int tcpAutoConfigSaveZVOptions(void *session, const ZVParams *block, const DhcpParam *param);
/* The defaults, the FQDN fields excepted: 0. */
int tcpAutoConfigCleanZVOptions(ZVParams *block);
/* 0 when the method (1 BOOTP, else DHCP) is enabled, -1 when disabled or unreadable. */
int tcpAutoConfigEnabled(int method);
int tcpAutoConfigType(uint32_t *method);
int tcpAutoConfigStartType(void);
int tcpAutoConfigResetIP(void);

/* The domain search list of option 119 (RFC 3397 data of length bytes) in the stored form:
 * the bytes written (0: no list could be read; names that do not fit are left out). */
int zvSearchListStore(const uint8_t *data, int length, uint8_t out[ZV_SEARCH_LIST_LEN]);

#ifdef __cplusplus
}
#endif
#endif
