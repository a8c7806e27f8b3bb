/* The checks of the IPsec and firewall policy. A validator returns 0 to accept and -1 to refuse;
 * the reasons are PM_ERR_ codes ORed into the calling task's errno, so one call reports several
 * faults; pmGetOneErrorCode reduces such a mask to the one code a caller reports. The key and
 * record validators clear errno first; the part validators only add to it. While FIPS mode is
 * on (mirlKeyFipsModeStatus) null encryption under ESP, single DES, HMAC-MD5 and anti-replay off
 * with IKE keying are refused; the stored presets that use them stay selectable otherwise. */
#ifndef PM_VALIDATE_H
#define PM_VALIDATE_H

#include <stdint.h>

#include "pmPolicy.h"
#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PM_ERR_NO_NAME 0x1000008u
#define PM_ERR_NAME 0x1000010u
#define PM_ERR_MISMATCH 0x1000020u
#define PM_ERR_RANGE 0x1000040u
#define PM_ERR_ADDR 0x2000080u
#define PM_ERR_ADDR_RANGE 0x2000100u
#define PM_ERR_ADDR_PREFIX 0x2000200u
#define PM_ERR_ADDR_SAME 0x2000400u
#define PM_ERR_ADDR_FAMILY 0x2000800u
#define PM_ERR_ADDR_LINK_LOCAL 0x2001000u
#define PM_ERR_SVC_EMPTY 0x4000080u
#define PM_ERR_SVC_PORT 0x4000100u
#define PM_ERR_SVC_PORT_RANGE 0x4000200u
#define PM_ERR_SVC_NO_KIND 0x4000400u
#define PM_ERR_SVC_ICMP 0x4001000u
#define PM_ERR_IKE_PSK 0x8000080u
#define PM_ERR_IKE_ID_CERT 0x8000100u
#define PM_ERR_IKE_CA_CERT 0x8000200u
#define PM_ERR_IKE_DH 0x8000400u
#define PM_ERR_IKE_LIFETIME 0x8000800u
#define PM_ERR_IKE_ENC 0x8001000u
#define PM_ERR_IKE_INT 0x8002000u
#define PM_ERR_IKE_PFS 0x8004000u
#define PM_ERR_IKE_RETRIES 0x8008000u
#define PM_ERR_IKE_RETRY_TIMER 0x8010000u
#define PM_ERR_KERBEROS_IN_USE 0x8040000u // not a key
#define PM_ERR_PROTO_NONE 0x10000080u
#define PM_ERR_ENC 0x10000100u
#define PM_ERR_ESP_NONE 0x10000200u
#define PM_ERR_INT 0x10000400u
#define PM_ERR_LIFETIME 0x10000800u
#define PM_ERR_SPI 0x10001000u
#define PM_ERR_KEYS 0x10002000u
#define PM_ERR_KEY_LENGTH 0x10004000u
#define PM_ERR_ONE_ALG 0x10008000u
#define PM_ERR_DPD 0x10010000u
#define PM_ERR_TUNNEL_MISSING 0x10020000u
#define PM_ERR_TUNNEL_PEER 0x10040000u
#define PM_ERR_ESN_REPLAY 0x10080000u
#define PM_ERR_TUNNEL_LOCAL 0x10200000u
#define PM_ERR_TUNNEL_FAMILY 0x10400000u
#define PM_ERR_RULE 0x20000080u
#define PM_ERR_IKE_VERSION 0x40000080u
#define PM_ERR_REM_AUTH 0x40000100u
#define PM_ERR_LOCAL_PSK 0x40000200u
#define PM_ERR_REMOTE_PSK 0x40000400u
#define PM_ERR_LOCAL_ID 0x40000800u
#define PM_ERR_REMOTE_ID 0x40001000u
#define PM_ERR_ESN 0x40002000u

/* What the checks need of the security services above this library, connected at start
 * (pmPolicyConnect of netfw_netsec): the markup test of names (validateXSS: -1 when the text
 * holds none of the class's refused characters) and whether a secure item is present (0). Until
 * connected names pass the character-range checks alone and no certificate is present. */
typedef struct PmSecurityChecks {
    int (*markup)(const char *text, int mode);
    int (*itemExists)(uint32_t key, uint32_t size);
} PmSecurityChecks;
void pmConnectSecurityChecks(const PmSecurityChecks *checks);

/* While set (the IPsec manager creating its keys), the reserved IKE word may be 1. */
void pmSetKeysGettingCreated(int on);

/* ---- Key validators (data-manager signature). */
int validatePmIpsecState(uint32_t key, const void *value, uint32_t length);
int validatePmBool(uint32_t key, const void *value, uint32_t length);
int validatePmIkeRetries(uint32_t key, const void *value, uint32_t length);
int validatePmIkeRetryTimer(uint32_t key, const void *value, uint32_t length);
int validatePmDpdTimerValue(uint32_t key, const void *value, uint32_t length);
int validatePmLogCode(uint32_t key, const void *value, uint32_t length);

/* ---- Record validators (the key tells configured from high-level tables). */
int validatePmRule(uint32_t key, const PmRule *rule);
int validatePmIdPolicy(uint32_t key, const PmIdPolicy *policy);
int validatePmServicePolicy(uint32_t key, const PmServicePolicy *policy);
int validatePmService(uint32_t key, const PmService *service);
int validatePmIpsecPolicy(uint32_t key, const PmIpsecPolicy *policy);

/* ---- Part validators. */
int validatePmName(const char *text);
int validatePmIpId(const PmIpId *side);
int validatePmIkeP1Info(const PmIkeP1Info *ike);
int validatePmManualKeys(const PmManualKeys *keys);
int validatePmIpsecProtocols(const PmIpsecPolicy *policy);
/* purpose 1 the IKE SA, 2 an IPsec SA */
int validatePmSaLifetime(const PmSaLifetime *lifetime, uint32_t ikeVersion, int purpose);
int validatePmPfs(const PmPfs *pfs);
int validatePmNatt(const PmNatt *natt);
int validatePmPskAuth(const char *key); /* at most 128 characters, bounded by the field */
int validatePmCertificateAuth(uint32_t idCertKey, uint32_t caCertKey);
int validatePmIkePSK(const PmIkePsk *key); /* -1 without a code: the caller sets its own */
int validatePmIkeID(const PmIkeIdentity *id); /* likewise */
/* 1 when the domain has a dot, 0 when it has none, -1 for no address. */
int validateEmailAddress(const char *text);
int validatePmIkeVersion(uint32_t version);
int validatePmIkeRemAuthType(uint32_t type);
int validatePmESNFlag(uint32_t esn);
int validatePmIpsecFlags(uint32_t flags);
int pmValidateEncryptAlgs(uint32_t mask);
int pmValidateHashAlgs(uint32_t mask);
int pmValidateDHGroups(uint32_t mask);

/* The one code of a mask, or -1 for -1, 0 for none. */
int pmGetOneErrorCode(int mask);

#ifdef __cplusplus
}
#endif
#endif
