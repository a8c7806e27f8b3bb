/* Editing the stored IPsec and firewall policy (pmPolicy.h) within a configuration session of
 * the transaction manager: reads with tmGet, writes with tmSet, nothing reaches the data manager
 * before the caller commits; on a failure the caller abandons the session. Operations that take
 * a session of 0 open a read-only one of the IPsec configurator of their own. Results are 0 or a
 * count, -1 on failure; PM_SVC_FULL (0x1000002) a full table, PM_SVC_IN_USE (0x1000004) an
 * element in use. */
#ifndef PM_POLICY_EDIT_H
#define PM_POLICY_EDIT_H

#include <stdint.h>

#include "pmPolicy.h"
#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connects the security services' markup and secure-item checks to the policy checks. */
void pmPolicyConnect(void);

/* ---- Storing. */
/* The template of the bit at index (0 to 9) of cKeyPmServiceTemplate (bits 1 to 2048) or
 * mirlKeyPmHiLvlServicePolicy (bit 1, bits 4096 to 32768); 0x10000000 the free one. 1 or -1. */
int pmAddServiceTemplate(void *session, int index, uint32_t bit, uint32_t key);
/* The records of the address template of the bit from index: their number, or -1. */
int pmAddIdTemplate(void *session, int index, uint32_t bit, uint32_t key);
/* Default rule 1 or 2 with the action, or the free rule (0x10000000), at index 0 to 11. */
int pmAddRuleTemplate(void *session, int index, uint32_t ruleBit, uint32_t action);
int pmAddServiceToTemplateByType(void *session, PmServicePolicy *policy, uint32_t bit, uint32_t key);
int pmAddServiceToTemplate(void *session, PmServicePolicy *policy, const char *name, uint32_t source, uint32_t key);
int pmAddOneServiceToTemplate(void *session, PmServicePolicy *policy, const PmService *service, uint32_t key);
int pmIsServiceIndexInTemplate(int index, const PmServicePolicy *policy);
int pmGetNumServicesByTemplate(uint32_t bit);

/* ---- Deleting. */
int pmDeleteTemplateByIndex(uint32_t key, void *session, int index, int count);
int pmDeleteTemplate(uint32_t key, void *session, const char *name);
int pmDeleteRule(void *session, uint32_t precedence);
/* The whole configured policy reset: the session, or 0 on the first failure. */
void *pmDeletePolicy(void *session);

/* ---- Queries. */
int pmUniqueNameTest(uint32_t key, int skipIndex, const char *name, uint32_t kind, void *session);
int pmIsFull(void *session, uint32_t key);
/* Read from the committed values. */
int pmGetDefaultRuleAction(void);
int pmIsKerberosInPolicy(void *session);
int isIPSecPolicyUsesCert(void);
int pmAreAllServicesSecure(void);
/* -1 with errno 0x8040000 while an IKE policy uses Kerberos; else the Kerberos reset's result. */
int pmResetKerberosSettings(void);

#ifdef __cplusplus
}
#endif
#endif
