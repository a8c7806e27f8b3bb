/* The network access security: what the rest of the card calls of it (the start entries, the
 * IPsec and firewall service table of pmService.h, the 802.1X and Kerberos start). */
#ifndef NETSEC_LIB_H
#define NETSEC_LIB_H

#include <stdint.h>

#include "krbLib.h"
#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kerberos */
int vantor_krbAppInit(void);
int vantor_krbAppActv(void);
/* The agent's keys, their defaults, validators, state and reset: krbLib.h (kerberos/). */

/* ---- IPsec: the manager's start (manager/, pmIpsec.h); it posts pmIpsecStartupSem (a binary
 * semaphore made empty by pmInitVantor) once the first policy is in force, or the card goes on
 * without one. */
int pmInitVantor(void);
int pmActvVantor(void);
extern void *pmIpsecStartupSem;
/* The card's addresses changed: the policies are applied to the new ones (pmKeys.h). */
int pmUpdatePmAfterIpReconfig(void);
/* The IPsec key provider: announces or withdraws the identity's keys to the toolkit; 0 or -1. */
int pmEkUpdateCertAndKeys(void);

/* The security associations for the security page. Each walk starts with the cursor
 * PM_SA_CURSOR_START; a call fills the record of the SA at the cursor and returns the cursor of
 * the next one, PM_SA_CURSOR_START after the last; 0 when there is no SA (or IPsec is off). */
enum { PM_SA_CURSOR_START = (int)0xddffffffu };
/* One IPsec SA pair (128 bytes): the two sides' addresses as texts, their ports, the protocol
 * and the pair's packet counters. */
typedef struct PmSaInfo {
    char source[46];
    char destination[46];
    uint16_t sourcePort;
    uint16_t destinationPort;
    uint32_t protocol; /* 0 any, 1 ICMP, 2 IGMP, 6 TCP, 17 UDP, 58 ICMPv6 */
    uint32_t packetsIn;
    uint32_t packetsOut;
    uint32_t packetsDropped;
    uint8_t reserved[16];
} PmSaInfo;
/* One IKE (ISAKMP) SA (108 bytes): the card's and the peer's addresses, the two cookies. */
typedef struct PmIsakmpSaInfo {
    char local[46];
    char peer[46];
    uint8_t initiatorCookie[8];
    uint8_t responderCookie[8];
} PmIsakmpSaInfo;
uint32_t pmGetSaInfo(uint32_t cursor, PmSaInfo *record);
uint32_t pmGetIsakmpSaInfo(uint32_t cursor, PmIsakmpSaInfo *record);

/* ---- 802.1X */
/* The 802.1X error log for printing: one allocated array of DOX_LOG_LINE-byte lines (each
 * zero-terminated) into *lines; the number of lines, or -1 when the log is empty or memory runs
 * out. The array is the caller's until doxLogPrintFreeData. */
enum { DOX_LOG_LINE = 96 };
int doxLogPrintInit(char **lines);
void doxLogPrintFreeData(char *lines);
int dot1xmgr_init(void);
int dot1x_init(void);
int dot1x_md5_init(void);
int dot1x_tls_init(void);
int dot1x_peap_init(void);
int dot1x_leap_init(void);
int dot1x_rc4_init(void);
int dot1x_rsnkey_init(void);
int dot1x_wpa2_init(void);
int dot1x_test_init(void);
int ipsecTestInit(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(PmSaInfo) == 128, "the IPsec SA record");
static_assert(sizeof(PmIsakmpSaInfo) == 108, "the ISAKMP SA record");
#endif
#endif
