/* The IPsec manager ("tPmIpsec"): the toolkit's start and event loop, the commit of the stored
 * policy into toolkit rules, and the builders of toolkit services, rules and tunnels. Every
 * toolkit call runs in "tPmIpsec" except where a routine says otherwise. Results: 0 or -1
 * unless stated. */
#ifndef PM_IPSEC_H
#define PM_IPSEC_H

#include <stddef.h>
#include <stdint.h>

#include "ipsecToolkit.h"
#include "pmPolicy.h"
#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PM_RULE_IDS 4736
#define PM_CONFIGURED_SLOTS 256
#define PM_HI_LVL_FIRST_SLOT 3072
#define PM_HI_LVL_SLOTS 128
#define PM_CERT_MAX 16347

/* ---- Module state (one instance). */
extern SshPm pm;
extern uint32_t pmRuleIds[PM_RULE_IDS];
extern uint32_t ipsecStartup;
extern uint32_t ipsecReconfig;
extern uint32_t certInUse;
extern uint32_t certChanged;
extern uint32_t certPrvKeyChanged;
extern uint32_t muxDisabledFlag;
extern uint32_t smAckKey;
extern void *pmIpsecStatisticsSem;

/* ---- The manager (start entries in netsecLib.h). */
int pmInit(void);
int pmActv(void);
void pmCreateCb(SshPm handle, void *context);
void pmQuitHandler(void);
void pmIpsecReconfigCb(unsigned int events, void *context);
/* Apply handler of configuration manager 4 (runs in the committing task). */
int pmEventHandle(void *session, unsigned phase, int *argument);
int pmIpsecDisable(void);
void pmUpdateIpsecMux(int on);
int pmRegisterFdToEventLoop(int fd, SshIoCallback callback, void *context);
/* 1 while the stack must drop every IP packet: a commit of the switched-on policy is under way. */
int pmIpsecTrafficGateClosed(void);
/* Stops "tPmIpsec" (its loop ends, the toolkit is shut down): for a restart of the card's manager. */
int pmIpsecStop(void);
const char *getMachineContext(void);

/* ---- The commit. */
int pmPreCommitPolicy(void *session, int *error);
int pmCommitPolicy(void *session);
int pmCommitRules(void *session, uint32_t ruleKey);
void pmCommitCb(SshPm handle, int success, void *context);
int pmPostCommitPolicy(int status, void *session);
int pmUpdateHiLvlRules(void *session);
int pmUpdateWithXipInfo(void);
/* The toolkit precedence of a rule's precedence and sub-index; 0xFFFFFFFF for none. */
uint32_t pmGetMappedPrecedence(uint32_t precedence, uint32_t subIndex);

/* ---- Builders. */
SshPmService pmCreateService(const PmService *service);
/* direction 1 inbound, 0 outbound; the address texts may be null (no selector). */
uint32_t pmCreateRule(const PmRule *rule, int direction, SshPmService toolkitService, const PmService *service,
                      SshPmTunnel tunnel, const char *localStart, const char *localEnd, const char *remoteStart,
                      const char *remoteEnd, uint32_t precedence);
SshPmTunnel pmCreateTunnel(const PmIpsecPolicy *policy);
int pmSetAlgProperties(SshPmTunnel tunnel, const PmIpsecPolicy *policy);
uint32_t pmGetEncryptFlag(uint32_t mask);
uint32_t pmGetHashFlag(uint32_t mask, uint32_t versions, uint32_t keying);
uint32_t pmGetDhGroupFlag(uint32_t mask);
uint32_t pmGetIkeVersionFlag(uint32_t mask);
uint32_t pmGetESNFlag(uint32_t esn);
uint32_t pmGetSecretEncoding(uint32_t encoding);
uint32_t pmGetIdentityType(uint32_t type);
/* 1 on success, 0 on failure. */
int pmDecodeServiceParams(const PmService *service, SshPmTunnel tunnel, uint8_t *protocol, uint16_t *remoteStart,
                          uint16_t *remoteEnd, uint16_t *localStart, uint16_t *localEnd);
int pmDecodeServicePortParams(const PmService *service, SshPmTunnel tunnel, int side, uint16_t *start, uint16_t *end);
int pmDecodeIpId(const PmIpId *id, char *start, char *end, size_t size);
/* side 1 local, else remote; kinds 0 and 1 set both texts to null. */
int pmDecodeServicePorts(const PmService *service, int side, char **start, char **end, size_t size);
int pmDecodeKeyToAscii(uint32_t encoding, const char *secret, size_t length, char *output);

typedef struct PmCertId {
    uint32_t kind; /* 1 distinguished name, 2 IP address, 3 to 5 further types, 0 unusable */
    uint32_t length;
    char data[128];
} PmCertId;
/* Five entries (680 bytes) for request kind 5: their count, or -1. */
int pmGetCertLocalId(PmCertId *out, int kind);
uint32_t pmGetSubnetBcastAddr(void);

uint32_t pmGetSupportedDHGroups(int version);
uint32_t pmGetSupportedEncryptionAlgs(int version);
uint32_t pmGetSupportedAuthenticationAlgs(int version);
uint32_t pmGetSupportedIkeIdType(int remote, uint32_t method);

/* ---- Statistics and security associations (the pages' calls, from their own tasks). */
#define PM_STAT_WORDS 96
/* A statistics key's value (the data manager's get hook of the statistics keys connects it):
 * 0 with the value, the cache refreshed when it is 6 seconds old or more (a wait of at most 2
 * seconds for "tPmIpsec"); 0 while the policy is switched off. */
int pmReadStat(uint32_t key, uint32_t *value);
void pmGetStatsCb(SshPm handle, const uint32_t *ike, const uint32_t *pmStats, const uint32_t *engine, void *context);
/* The SA tables' cursors pmGetSaInfo and pmGetIsakmpSaInfo are declared in netsecLib.h. The IPsec
 * SA walk hands each step to "tPmIpsec" and waits (at most 2 seconds a step): one reader at a
 * time; flows without SAs and flows of ESP or AH themselves are passed over. */
/* How often the toolkit's global statistics were fetched (tests). */
uint32_t pmStatFetches(void);

/* ESP and AH packets whose SPI no SA holds: the engine's report (in "tPmIpsec"), the audit line
 * through securityEventLog at severity 4. The text alone: 1 with it in text, 0 when no line is
 * due (audit off by flag bit 1, another event, no log flag, a packet too short for its header or
 * of another protocol). */
void ssh_engine_trigger_esp_ah_spi_failure_log(SshPm handle, uint32_t auditFlags, const SshEngineAuditEvent *event,
                                               const unsigned char *packet, size_t length, void *context);
void ssh_engine_esp_ah_spi_failure_log(uint32_t auditFlags, const SshEngineAuditEvent *event,
                                       const unsigned char *packet, size_t length);
int pmSpiFailureText(uint32_t auditFlags, const SshEngineAuditEvent *event, const unsigned char *packet, size_t length,
                     char *text, size_t size);
/* The audit lines made since start and the last one (tests). */
uint32_t pmSpiFailuresLogged(char *last, size_t size);

int startupIpsecTestUnit(void);
int VeskIpsecTest(void);

#ifdef __cplusplus
}
static_assert(sizeof(PmCertId) == 136, "an identity entry is 136 bytes");
#endif
#endif
