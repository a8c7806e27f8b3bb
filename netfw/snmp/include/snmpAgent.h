/* The SNMP agent's configuration objects (group 0x0A), their validators and the post-set
 * commit, the community and sender checks, and the community group ENT.2.15.
 *
 * Start-up order (the receive task): snmpDmInit first; snmpdValidateInstall(
 * snmpIoCommunityValidate, snmpIoAddressValidate), snmpdPostSetInstall(snmpHookPostSet),
 * snmpdInitFinish(snmpPrivRelease) and snmpAccessInit; registerDataObjectsWithTM last.
 *
 * Community check (SNMPv1 and SNMPv2c, every message): requests from 127.0.0.1 (the card
 * itself) are admitted. Otherwise cKeySnmpAccess decides first: 3 (SNMPv3 only) refuses every
 * request, 2 and 5 (read-only) refuse Sets. Reads: "public", the second default community and an
 * empty community while the default read switch is 1 (the empty one only while a community is
 * unconfigured), the configured get and set communities; with the switch 0 and no get community
 * nothing is read. Writes: only the configured set community, and on port 161 only from a
 * sender on the host access list; without a set community nothing is written from the
 * network. Every refusal but the two silent ones (an over-long community, closed reads) is
 * an authentication failure: cKeyAuthTrapEvent set to 1, snmpInBadCommunityNames and
 * snmpInBadCommunityUses counted. */
#ifndef SNMP_AGENT_H
#define SNMP_AGENT_H

#include <stdint.h>

#include "snmpEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values of cKeySnmpAccess. */
#define SNMP_ACCESS_V12_RW_V3 1
#define SNMP_ACCESS_V12_RO_V3 2
#define SNMP_ACCESS_V3_ONLY 3
#define SNMP_ACCESS_V12_RW 4
#define SNMP_ACCESS_V12_RO 5

/* ---- configuration objects */
/* Creates every object of the group with its default and callbacks; 1. */
int snmpDmInit(void);
/* Registers the writable objects with the transaction manager (manager 1); 0, or -1 when a
 * registration failed. */
int registerDataObjectsWithTM(void);
/* Commits the agent's session after the last set routine of a Set (installed in the engine). */
int snmpHookPostSet(SnmpPkt *pkt);
void generateTrap(void);

/* Read-only objects computed on each read. */
int snmpVersionsGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpSysUpTimeGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpInternalSetCommunityGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);

/* Data-manager validators: 0, or -1 with errno 0x3130015 (out of range), 0x3130002 (too long),
 * 0x3130005 (another key) or 0x3130011. */
int snmpAccessValidate(uint32_t key, const void *value, uint32_t length);
int snmpEnableDisableValidate(uint32_t key, const void *value, uint32_t length);
int snmpDefaultReadCmntyValidate(uint32_t key, const void *value, uint32_t length);
int snmpAssetTrackingValidate(uint32_t key, const void *value, uint32_t length);
int snmpCommunityNameValidate(uint32_t key, const void *value, uint32_t length);
int snmpCommunitySourceValidate(uint32_t key, const void *value, uint32_t length);
int snmpgdPasswordValidate(uint32_t key, const void *value, uint32_t length);

/* sysContact and sysLocation: texts of at most 255 characters without < > ! $ ( ) { } [ ] # \ " '
 * (0x3130015); another key 0x3130005. */
int snmpDmSystemGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpDmSystemSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpDmSysValidate(uint32_t key, const void *value, uint32_t length);

/* The card's default management URL, cKeySnmpQvHttpMgDefaultURL: "http://" + the card's IPv4
 * address + "/index.html", built afresh on every read (the last one built stands while the
 * address cannot be read). Another key 0x3130005. */
int snmpDmQvHttpMgGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
/* Appends the address (network order) to destination in dotted decimal. */
void snmpConvertInt32ToIpAddrStr(char *destination, uint32_t address);

/* The minimum SNMPv3 security level (1 no authentication, 2 authentication, 3 privacy) that
 * the versions text shows. The SNMPv3 tables bring it up to date; until they exist it is a
 * setting of its own (default 1). */
int snmpV3MinSecurityLevel(void);
void snmpV3MinSecurityLevelSet(int level);

/* ---- community and sender checks */
int snmpIoCommunityValidate(SnmpPkt *pkt, const void *sender, const void *local);
int snmpIoAddressValidate(SnmpPkt *pkt, const void *sender, const void *local);
/* Releases the request's private area and what it holds (installed with snmpdInitFinish). */
void snmpPrivRelease(SnmpPkt *pkt);
/* The second default read community, the setting cKeySnmpDefaultCommunity2 (default "vostrank",
 * at most 31 printable characters; empty: there is none). Set sets it as the data manager does;
 * 0 or -1. */
int snmpDefaultCommunity2Set(const char *name);
/* The setting's text, which its data-manager object keeps (32 bytes). */
char *snmpDefaultCommunity2Text(void);
/* Its data-manager validator: printable ASCII, at most 31 characters; empty is valid. */
int snmpDefaultCommunity2Validate(uint32_t key, const void *value, uint32_t flags);

/* ---- the community group ENT.2.15: setCommunityName .1.1, getCommunityName .1.2 */
int snmpAccessInit(void);
int snmpAccessRemove(void);
void snmpAccess_get(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void snmpAccess_next(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void snmpAccess_test(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void snmpAccess_set(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void snmpAccess_undo(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
int snmpAccess_value(int step, SnmpPkt *pkt, SnmpVb *vb);

#ifdef __cplusplus
}
#endif
#endif
