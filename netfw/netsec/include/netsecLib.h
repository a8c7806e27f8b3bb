/* The network access security: what the rest of the card calls of it (the start entries, the
 * IPsec and firewall service table of pmService.h, the 802.1X and Kerberos start). */
#ifndef NETSEC_LIB_H
#define NETSEC_LIB_H

#include <stdint.h>

#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kerberos */
int vantor_krbAppInit(void);
int vantor_krbAppActv(void);
/* The agent's configuration (784 bytes, key mirlKeyKrbConfigInfo) and its SNTP settings
 * (260 bytes, mirlKeyKrbSntpInfo); texts NUL-terminated. */
typedef struct KrbConfigInfo {
    char kdcServer[256];
    char principalRealm[256];
    char keytabPassword[256];
    uint32_t encryptionType; /* 3, 17 or 18 */
    uint32_t keyVersion;
    uint32_t clockSkew;
    uint32_t counter;
} KrbConfigInfo;
typedef struct KrbSNTPInfo {
    char server[256];
    uint32_t period;
} KrbSNTPInfo;
/* Creates the two records' keys (validated when set): 0 or -1. */
int krbCreateDmKeys(void);
/* The default SNTP settings: empty server, period 480. 0, or -1 for a null record. */
int krbGetDefaultSNTPInfo(KrbSNTPInfo *info);
/* The agent's configuration state, -1 when nothing is configured. */
int krbGetConfigurationState(void);
/* Clears the Kerberos settings: 0 or -1. */
int krbResetKerberosSettings(void);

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

/* ---- 802.1X */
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

/* The Kerberos entry of the FIPS check table: the mask with the agent's own bits added. */
int kerberosErrorCheck(int mask, void *session);

#ifdef __cplusplus
}
#endif
#endif
