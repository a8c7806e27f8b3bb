/* The card's private MIB under ENT (1.3.6.1.4.1.32473), first groups: each Init registers its
 * leaves in the engine's tree; 0, or -1 when a leaf could not be added.
 *
 * snmpPrivStatusInit: the device status group ENT.2.3.9.1.1 (status length, texts, device ID,
 * language, job time-out (writable), gdPassword 13 (reads "SET" or "NOT_SET", writable), the
 * peripheral name and type only while the backplane type is 6) and its entries .2.arc (the
 * backplane's status flags); the card system group ENT.2.4.3.1 with the status page table
 * .12.1 (the configuration page's lines); the fatal errors .2 and .3; the connection group .4
 * (npConnsAbortTime: hundredths of a second since the abort); the interface attributes .8
 * (warning codes converted by the language support); ports .13 and socket offload .14.
 *
 * snmpPrivCrcInit: the card-response messages ENT.2.4.3.15 (the last 20 of the backplane's
 * ring, rows numbered from the first message; crcNextMessage write-only, crcBpChannel) and the
 * legacy download table ENT.2.14.11.1.3.1.1 (written in the set step with undo; reads show no
 * instance). */
#ifndef SNMP_PRIV_MIB_H
#define SNMP_PRIV_MIB_H

#include <stdint.h>

#include "ipv6Info.h"
#include "snmpEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

int snmpPrivStatusInit(void);
int snmpPrivCrcInit(void);
/* The card control group ENT.2.4.3.7 (tested in a session of its own, recorded in the agent's
 * session; npCtlErrorBehavior 512 is the cold reset; close-connection and reconfiguration
 * record the manager's address and port) and the scan group ENT.2.4.3.17 (sets only on a
 * printer that scans). */
int snmpPrivControlInit(void);
/* The IEEE 802.3 group ENT.2.4.1 (the Ethernet port's MAC table, row 1; its multicast addresses,
 * at most 8; its scalars), read-only from the port's keys, walked column by column; and the
 * IEEE 802.5 group ENT.2.4.2, registered, with no instance. */
int snmpPrivIeeeInit(void);
/* The configuration group ENT.2.4.3.5 with its tables: the access list .9.1 (a write adds,
 * re-masks or clears the list whatever row it names), the addresses .53.1 (row 1 IPv4, rows
 * 2 to 8 the IPv6 addresses), the IPv6 default routers .58.1 and the DNS suffixes .61.1. The
 * administrator password pair .28 and .29 is written only over SNMPv3; the manual IPv6
 * address, the DHCPv6 policy, the IPv6 domain and the precedence table are written straight
 * and written back by undo; the rest take effect when the request is committed. */
int snmpPrivConfigInit(void);
/* The IPv6 manager's readers the configuration group calls (ipv6GetIPv6Info and
 * ipv6GetIPv6RouterInfo); tests put their own in, null puts those back. */
void snmpPrivIpv6ReadersSet(int (*info)(qvIPv6Info_t *records, int size),
                            int (*routers)(qvIPv6RouterInfo_t *records, int size));
/* The TCP group ENT.2.4.3.6 with the LPD queue table .16 (column.row: 1 row, 2 name, 3 prepend
 * string, 4 append string, 5 processing type 0 RAW to 3 BINPS; SNMP writes rows 5 to 10) and
 * the LPD string table .17 (1 row, 2 name, 3 value of at most 81 bytes; rows 1 to 8), both
 * walked column by column over the rows in use; the DHCP group .16 (written straight, undone
 * when a later var-bind fails) and the web group .18 (the proxy leaves 12 to 16 only while the
 * printer has a proxy). */
int snmpPrivTcpInit(void);
/* The printer port monitor MIB 1.3.6.1.4.1.2699.1.2 (five ports for printer 1: raw, LPD, IPP,
 * web services print, FTP; port 1 preferred) and the web management group ENT.2.36 (the default
 * management URL, ENT.2.36.1.1.1.1.0). */
int snmpPrivPortMonitorInit(void);
/* The security group ENT.2.4.3.20 with its FIPS error table .60.1: the 802.1X, TLS, FIPS and
 * IPP settings (tested in a session of their own, recorded in the agent's session); the card's
 * RSA public key (.4.0, PKCS#1 DER) and certificate chunks of 512 bytes (index .22, chunk .21;
 * CA certificate: index .49, chunk .50); secrets and the first SNMPv3 account written as
 * RSA-OAEP cipher texts of the modulus' length (the MD5 secret .6 reads "SET" or "NOT_SET"; the
 * user name .13 and the two parameters .14 and .15 are write-only and gathered per manager's
 * address until all three came, then the account is made; the IPP password .63 write-only). */
int snmpPrivSecurityInit(void);
/* The security services the group calls; tests put their own in, null puts the card's back. */
typedef struct SnmpPrivSecurity {
    int (*publicKey)(uint32_t item, unsigned char *out, int outMax);
    int (*modulusSize)(uint32_t item);
    /* RSA-OAEP: the plain length, or -1 */
    int (*decrypt)(uint32_t item, const unsigned char *in, int inLength, unsigned char *out, int outMax);
    int (*itemExists)(uint32_t item, uint32_t size);
    int (*reset)(void *session);
} SnmpPrivSecurity;
void snmpPrivSecuritySet(const SnmpPrivSecurity *services);
/* The chunk indexes back to 1 and every pending account piece wiped (a test's start). */
void snmpPrivSecurityReset(void);
/* The web management leaf's value (arc 1) into the buffer: 0, or -1 with the data manager's
 * errno (its missing-key error for any other arc). */
int snmpWebMgmtGetValue(const SnmpVb *vb, char *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
