/* Kerberos for the card: the "krb5.conf" parser, the key-table reader and writer, the
 * validators of the agent's keys, the configuration state and reset, the FIPS check and the
 * SNTP client. Validators clear errno and OR their failure bits into it (KRB_ERR_*). */
#ifndef KRB_LIB_H
#define KRB_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "krbTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KRB_ERR_KDC = 0x1,
    KRB_ERR_PRINCIPAL = 0x2, /* also: triple DES (or a non-AES key table) in FIPS mode */
    KRB_ERR_PASSWORD = 0x4,
    KRB_ERR_KEY_VERSION = 0x8,
    KRB_ERR_CLOCK_SKEW = 0x10,
    KRB_ERR_ENCRYPTION = 0x20,
    KRB_ERR_ITERATIONS = 0x40,
    KRB_ERR_DES3_ITERATIONS = 0x80,
    KRB_ERR_CONFIG_FILE = 0x1000,
    KRB_ERR_KEYTAB = 0x2000,
    KRB_ERR_SNTP_SERVER = 0x10000,
    KRB_ERR_SNTP_INTERVAL = 0x20000,
    KRB_ERR_TIME_SYNC = 0x100000,
    KRB_ERR_TICKET = 0x200000,
    KRB_ERR_CALL = (int)0x80000000u
};

enum {
    KRB_FILE_MAX = 4096, /* the configuration file and the key table */
    KRB_KEYTAB_VERSION = 0x0502,
    KRB_ETYPE_DES3 = 3,
    KRB_ETYPE_AES128 = 17,
    KRB_ETYPE_AES256 = 18,
    KRB_KEYTYPE_DES3 = 16 /* the library's and the key table's number of des3-cbc-sha1 */
};

/* The password the record holds after it was rebuilt from uploaded files (no key table is
 * ever derived from it): seven asterisks, and eight after the start's rebuild. */
#define KRB_PLACEHOLDER_PASSWORD "*******"
#define KRB_PLACEHOLDER_PASSWORD_START "********"
int krbIsPlaceholderPassword(const char *password);

/* ---- "krb5.conf": only sections "libdefaults" (default_realm, clockskew) and "realms" (one
 * realm with one kdc). The text is changed in place (line ends). 0 with the KDC server and the
 * clock skew in out (other fields untouched), or -1. A text without clockskew gives 300, one
 * without kdc an empty KDC server. */
int validateConfigFile(char *text, KrbConfigInfo *out);

/* ---- the MIT key-table format, version 0x0502, big-endian. keytabValidate reads the first
 * entry of length bytes: principal (component "@" realm), key version and key type into out
 * (iteration count 0; the key type of des3-cbc-sha1, 16, reads as the record's 3) and the file version, component count, name type and time stamp; 0, or
 * -1 when the entry runs past the bytes (at most KRB_FILE_MAX) or its principal does not fit
 * the record. */
int keytabValidate(const unsigned char *bytes, size_t length, KrbConfigInfo *out, uint16_t *version,
                   uint16_t *components, uint32_t *nameType, uint32_t *timeStamp);
/* keytabValidate that also hands out the entry's key (it must lie within the bytes). */
int keytabFirstKey(const unsigned char *bytes, size_t length, KrbConfigInfo *out, uint16_t *version,
                   uint16_t *components, uint32_t *nameType, uint32_t *timeStamp, const unsigned char **key,
                   uint32_t *keyLength);
/* Writes a one-entry key table for name@realm (triple DES as key type 16, des3-cbc-sha1) with the key derived from the password (AES:
 * the iteration count as string-to-key parameter) into out (size bytes); 0 with its length in
 * *length, or -1 (then *length is untouched). */
int krbPasswordCreate(const char *name, const char *realm, const char *password, uint32_t keyVersion,
                      uint32_t encryptionType, uint32_t iterations, unsigned char *out, size_t size, uint32_t *length);

/* ---- the "krb5.conf" text the agent generates from a record (into out, size bytes); its length. */
int krbConfigText(const KrbConfigInfo *config, char *out, size_t size);
/* The record rebuilt from a "krb5.conf" text and a key table: KDC server, clock skew,
 * principal, key version and encryption type from the files, the placeholder as password,
 * iteration count 4096 for AES, else 0; 0 or -1. */
int krbConfigFromFiles(const char *text, const unsigned char *keytab, size_t keytabLength, KrbConfigInfo *out,
                       const char *placeholder);

/* ---- validators (data-manager signature; length is the value's) */
int krbValidateConfigInfo(uint32_t key, const void *value, uint32_t length);
int krbValidateConfigFile(uint32_t key, const void *value, uint32_t length);
int krbValidateKeytabFile(uint32_t key, const void *value, uint32_t length);
int krbValidateSNTPInfo(uint32_t key, const void *value, uint32_t length);
int krbValidateState(uint32_t key, const void *value, uint32_t length);
/* The rules they share: 0 or -1, no bit. */
int krbValidateKDCServer(const char *text);
int krbValidatePrincipalRealm(const char *text);
int krbValidateKeytabPwd(const char *text);
int krbValidateServerName(const char *text);
int krbValidateIPAddress(const void *socketAddress);
/* The lowest set bit of bits 0 to 23, or 0x80000000. */
uint32_t krbGetSingleErrno(uint32_t mask);
/* While 1 the validators accept everything (the agent writes its own keys). */
extern volatile int isKrbStartup;

/* ---- the two stored files as read from their keys: each read's result (the length, or -1) */
typedef struct KrbStoredFiles {
    char text[KRB_FILE_MAX];
    unsigned char keytab[KRB_FILE_MAX];
    int textRead;
    int keytabRead;
} KrbStoredFiles;
/* 0 when both were read, else -1 (the results say which). */
int krbReadStoredFiles(KrbStoredFiles *out);

/* ---- defaults, state, reset */
int krbGetDefaultConfigInfo(KrbConfigInfo *info);
int krbGetDefaultSNTPInfo(KrbSntpInfo *info);
/* Creates the five keys (with isKrbStartup 1); the result of the last creation. */
int krbCreateDmKeys(void);
int krbGetConfigurationState(void);
int krbResetKerberosSettings(void);
/* The record's encryption type, 0 when it cannot be read. */
uint32_t krbAppGetEncryptionType(void);
/* The FIPS check: mask | 2 when the session turns FIPS mode on with triple DES configured. */
int kerberosErrorCheck(int mask, void *session);

/* ---- the ticket: requested with the stored key table and "krb5.conf" for the principal into
 * the memory cache "MEMORY:/krb/krb5cc", on the card's clock; 0 or -1. */
#define KRB_CCACHE "MEMORY:/krb/krb5cc"
int krbKinit(const char *principal);
/* The end time of the cache's first ticket (its renewal limit when earlier) into *end; 0, or
 * -1 with *end unchanged. */
int kstatMain(void *unused, uint32_t *end);
/* Destroys the cache; 0 or -1. */
int krbKdestroy(void);

/* ---- the read-only device "/krb/": "krb5.conf" and "krb5.keytab" (a snapshot per open;
 * any other name an empty file); read, and ioctl 1 (bytes left), 7 (seek, within the file), 8
 * (position), 38 (the position). */
int krbDriverInit(void);

/* ---- the glue: the set-up once per start (usrKerberosInit: krbLibInit(102400)), the
 * partition "krbMem" of this module's own blocks with a tracking record (20 bytes) each, the
 * random seeding from the host's source, the user callbacks. */
int usrKerberosInit(void);
int krbLibInit(uint32_t partitionSize);
int krbLibExit(void);
void *krbMalloc(uint32_t size);
/* 0 (also for a block that is not the allocator's: nothing is freed), -1 when the free fails. */
int krbFree(void *block);
void *krbRealloc(void *block, uint32_t size);
void *krbCalloc(uint32_t count, uint32_t size);
char *krbStrDup(const char *text);
typedef struct KrbMemUsage {
    uint32_t curMemUsage; /* bytes in use, 20 more per block for its record */
    uint32_t maxMemUsage;
    uint32_t memCounter; /* blocks in use */
} KrbMemUsage;
void krbGetMemUsage(KrbMemUsage *out);
void *krbMemPartIdGet(void);
void krbMemPartIdSet(void *partition);
void krbRandSeed(void);
/* The cache callback names the default cache (else KRB_CCACHE); the domain and
 * authentication callbacks are kept for the IKE glue. Each setter answers 0. */
typedef const char *(*KrbUserRoutine)(void);
int krbUsrAuthRtnSet(KrbUserRoutine routine);
int krbUsrCacheRtnSet(KrbUserRoutine routine);
int krbUsrDomainRtnSet(KrbUserRoutine routine);
const char *krbDefaultCache(void);
void krbVersionShow(void);

/* ---- SNTP (one query from local port 123) */
typedef struct SntpcTime {
    uint32_t seconds; /* since 1970 */
    uint32_t nanoseconds;
} SntpcTime;
enum { SNTPC_E_TIMEOUT = 0x710003, SNTPC_E_VERSION = 0x710004, SNTPC_E_UNSYNCHRONISED = 0x710005, SNTP_MESSAGE = 48 };
/* Builds the request (first byte 0x0B, the transmit timestamp of our own clock). */
void sntpRequestBuild(unsigned char request[SNTP_MESSAGE], uint32_t seconds1900, uint32_t fraction);
/* Checks one answer to request: 0 with the time in out; 1 for an answer that is not ours
 * (not mode 4, too short, or without our transmit time as originate): ignored; or an SNTPC_E_
 * code for a refused answer of the server. */
int sntpReplyParse(const unsigned char *reply, size_t length, const unsigned char request[SNTP_MESSAGE],
                   SntpcTime *out);
/* One query; timeout in ticks (100 a second, -1 without limit). 0, or -1 with errno. */
int sntpcTimeGet(const char *server, int timeout, SntpcTime *out);
int sntpcInit(uint16_t port, const char *interfaceName);
/* Answers ignored or refused since the start (forged, wrong mode, not synchronised). */
uint32_t sntpcRefusedCount(void);

#ifdef __cplusplus
}
#endif
#endif
