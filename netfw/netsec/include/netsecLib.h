/* The network access security: what the rest of the card calls of it (the start entries, the
 * IPsec and firewall service table, the 802.1X and Kerberos start). */
#ifndef NETSEC_LIB_H
#define NETSEC_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kerberos */
int vantor_krbAppInit(void);
int vantor_krbAppActv(void);

/* ---- IPsec: the manager's start; it posts pmIpsecStartupSem (a counting semaphore made
 * empty by pmInitVantor) once the first policy is in force. */
int pmInitVantor(void);
int pmActvVantor(void);
extern void *pmIpsecStartupSem;

/* One record of the IPsec and firewall service table. */
typedef struct PmService {
    char name[80];
    int direction;
    int protocol;
    int remoteKind;
    uint32_t remoteLow;
    uint32_t remoteHigh;
    int localKind;
    uint32_t localLow;
    uint32_t localHigh;
    uint32_t flags[3];
} PmService;
enum { PM_RANGE_NONE = 0, PM_RANGE_ANY = 1, PM_RANGE_SINGLE = 2, PM_RANGE_RANGE = 3 };
/* Fills a record (direction 1 a client, 0 a server). */
void pmSetService(PmService *service, int direction, const char *name, int protocol, int remoteKind, uint32_t remoteLow,
                  uint32_t remoteHigh, int localKind, uint32_t localLow, uint32_t localHigh, uint32_t flags1,
                  uint32_t flags2, uint32_t flags3);
/* Fills a record of one port range on the remote (client) or the local (server) side. */
void pmSetSimpleService(PmService *service, const char *name, int direction, uint32_t lowPort, uint32_t highPort,
                        int protocol, uint32_t flags2, uint32_t flags3);
/* Adds the service to the table, or updates the entry of that name: 0, or -1. */
int pmRegisterService(PmService *service);
/* Removes the service of that name on the same local ports: 0, or -1. */
int pmUnregisterService(PmService *service);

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

#ifdef __cplusplus
}
#endif
#endif
