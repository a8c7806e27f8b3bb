/* The Kerberos agent's records: its configuration (784 bytes, key mirlKeyKrbConfigInfo) and
 * its SNTP settings (260 bytes, mirlKeyKrbSntpInfo); texts NUL-terminated. */
#ifndef KRB_TYPES_H
#define KRB_TYPES_H

#include <stdint.h>

typedef struct KrbConfigInfo {
    char kdcServer[256];
    char principalRealm[256]; /* name "@" realm */
    char keytabPassword[256];
    uint32_t encryptionType; /* 3, 17 or 18 */
    uint32_t keyVersion; /* 1 to 255 */
    uint32_t clockSkew; /* seconds, at most 86400 */
    uint32_t counter; /* AES iteration count, 1 to 100000; 0 with triple DES */
} KrbConfigInfo;

typedef struct KrbSntpInfo {
    char server[256]; /* empty: the KDC server */
    uint32_t period; /* minutes, 0 to 1440 */
} KrbSntpInfo;

#ifdef __cplusplus
static_assert(sizeof(KrbConfigInfo) == 784, "the Kerberos configuration record");
static_assert(sizeof(KrbSntpInfo) == 260, "the SNTP record");
#endif
#endif
